/*
    A small synchronous event layer: subjects, behaviours and observables with the
    handful of operators the application uses (just, iterate, concat, filter, map,
    scan, take_while). Everything runs on the thread that publishes.

    Thread rules:
    - subscribing on one thread while another publishes is safe;
    - an observer may unsubscribe itself, or any other subscription, while an item
      is being delivered;
    - once unsubscribe() has returned, the observer is never called again:
      unsubscribing waits for a delivery to it in progress on another thread. The
      one exception is a thread that is itself delivering an item (of any subject or
      behaviour, a behaviour's replay included): it does not wait, as the other
      thread may be waiting for it in turn. Then the call the other thread has
      under way may still run after unsubscribe() returned, so what that observer
      writes to must outlive it; no item published after unsubscribe() was called
      reaches the observer;
    - a subject or behaviour delivers under its own lock (for a behaviour, so that
      a newcomer's replay and the values that follow stay in order), which
      publishing to it, subscribing to a behaviour and unsubscribing outside a
      delivery wait for: an observer must not block waiting for another thread that
      publishes to, subscribes to or unsubscribes from the same subject or
      behaviour, and observers on two threads must not each publish to (or
      subscribe to a behaviour that is) the source the other thread delivers.

    A subject or behaviour that has ended tells a late subscriber at once how it ended.
*/

#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace events
{

//==============================================================================
/** A handle on the lifetime of one subscription. Copies share the same state. */
class subscription
{
public:
    subscription()
        : state (std::make_shared<State>())
    {
    }

    bool is_subscribed() const noexcept { return state->subscribed.load(); }

    /** Ends the subscription and runs its teardowns, once. Safe from any thread. */
    void unsubscribe() const
    {
        if (! state->subscribed.exchange (false))
            return;

        std::vector<Teardown> toRun;
        {
            const std::lock_guard<std::mutex> sl (state->lock);
            toRun.swap (state->teardowns);
        }

        for (auto& t : toRun)
            t.second();
    }

    /** Adds work to run when this subscription ends; runs it at once if it already has. */
    void add (std::function<void()> teardown) const
    {
        addTeardown (std::move (teardown));
    }

    /** Ties another subscription's end to this one's. A child that ends first is
        forgotten, so a long-lived parent does not gather dead children. */
    void add (const subscription& child) const
    {
        if (child.state == state || ! child.is_subscribed())
            return;

        std::weak_ptr<State> weakChild = child.state;
        const auto key = addTeardown ([weakChild]
                                      {
                                          if (auto s = weakChild.lock())
                                              subscription (s).unsubscribe(); });

        if (key == 0)
            return;

        std::weak_ptr<State> weakParent = state;
        child.addTeardown ([weakParent, key]
                           {
                               if (auto p = weakParent.lock())
                                   subscription (p).removeTeardown (key); });
    }

    /** Identifies the shared state without keeping it alive. */
    const void* id() const noexcept { return state.get(); }

    bool operator== (const subscription& other) const noexcept { return state == other.state; }
    bool operator!= (const subscription& other) const noexcept { return state != other.state; }

private:
    using Teardown = std::pair<std::uint64_t, std::function<void()>>;

    struct State
    {
        std::atomic<bool> subscribed { true };
        std::mutex lock;
        std::vector<Teardown> teardowns;
        std::uint64_t lastKey = 0;
    };

    explicit subscription (std::shared_ptr<State> s)
        : state (std::move (s))
    {
    }

    /** Returns the teardown's key, or 0 when it ran at once because this has ended. */
    std::uint64_t addTeardown (std::function<void()> teardown) const
    {
        {
            const std::lock_guard<std::mutex> sl (state->lock);

            if (state->subscribed.load())
            {
                state->teardowns.emplace_back (++state->lastKey, std::move (teardown));
                return state->lastKey;
            }
        }

        teardown();
        return 0;
    }

    void removeTeardown (std::uint64_t key) const
    {
        std::function<void()> removed; // destroyed after the lock is released
        const std::lock_guard<std::mutex> sl (state->lock);
        auto& t = state->teardowns;
        const auto it = std::find_if (t.begin(), t.end(), [key] (const Teardown& e)
                                      { return e.first == key; });

        if (it != t.end())
        {
            removed = std::move (it->second);
            t.erase (it);
        }
    }

    std::shared_ptr<State> state;
};

/** A subscription that gathers others and ends them all together, typically held
    by an object whose destructor must cut every observer it registered. */
class composite_subscription : public subscription
{
public:
    using subscription::add;

    /** Adds a child and returns it, so that one call can both subscribe and keep. */
    subscription add (const subscription& child) const
    {
        subscription::add (child);
        return child;
    }
};

//==============================================================================
/** The receiving end of a stream: three callbacks and the lifetime that gates them. */
template <typename T>
class subscriber
{
public:
    using OnNext = std::function<void (const T&)>;
    using OnError = std::function<void (std::exception_ptr)>;
    using OnCompleted = std::function<void()>;

    subscriber (subscription life, OnNext n, OnError e = {}, OnCompleted c = {})
        : lifetime (std::move (life))
        , callbacks (std::make_shared<Callbacks> (Callbacks { std::move (n), std::move (e), std::move (c) }))
    {
    }

    void on_next (const T& value) const
    {
        if (lifetime.is_subscribed() && callbacks->next)
            callbacks->next (value);
    }

    void on_error (std::exception_ptr error) const
    {
        if (! lifetime.is_subscribed())
            return;

        if (callbacks->error)
            callbacks->error (error);

        lifetime.unsubscribe();
    }

    void on_completed() const
    {
        if (! lifetime.is_subscribed())
            return;

        if (callbacks->completed)
            callbacks->completed();

        lifetime.unsubscribe();
    }

    bool is_subscribed() const noexcept { return lifetime.is_subscribed(); }
    const subscription& get_subscription() const noexcept { return lifetime; }

private:
    struct Callbacks
    {
        OnNext next;
        OnError error;
        OnCompleted completed;
    };

    subscription lifetime;
    std::shared_ptr<Callbacks> callbacks;
};

template <typename T>
class observable;

namespace detail
{
    template <typename T>
    struct is_observable : std::false_type
    {
    };

    template <typename T>
    struct is_observable<observable<T>> : std::true_type
    {
    };

    template <typename T>
    struct is_subscriber : std::false_type
    {
    };

    template <typename T>
    struct is_subscriber<subscriber<T>> : std::true_type
    {
    };

    /** How many deliveries this thread is inside, of any subject or behaviour. */
    inline int& deliveryDepth() noexcept
    {
        static thread_local int depth = 0;
        return depth;
    }

    /** Holds a subject's delivery lock and counts this thread as delivering meanwhile. */
    class DeliveryLock
    {
    public:
        explicit DeliveryLock (std::recursive_mutex& m)
            : held (m)
        {
            ++deliveryDepth();
        }

        ~DeliveryLock() { --deliveryDepth(); }

        DeliveryLock (const DeliveryLock&) = delete;
        DeliveryLock& operator= (const DeliveryLock&) = delete;

    private:
        std::lock_guard<std::recursive_mutex> held;
    };
} // namespace detail

//==============================================================================
/** A source of values. Subscribing runs the source's subscribe function. */
template <typename T>
class observable
{
public:
    using value_type = T;
    using SubscribeFn = std::function<void (subscriber<T>)>;

    explicit observable (SubscribeFn fn)
        : onSubscribe (std::make_shared<SubscribeFn> (std::move (fn)))
    {
    }

    subscription subscribe (const subscriber<T>& s) const
    {
        if (s.is_subscribed())
        {
            try
            {
                (*onSubscribe) (s);
            }
            catch (...)
            {
                s.on_error (std::current_exception());
            }
        }

        return s.get_subscription();
    }

    template <typename OnNext, std::enable_if_t<! detail::is_subscriber<std::decay_t<OnNext>>::value, int> = 0>
    subscription subscribe (OnNext&& next) const
    {
        return subscribe (subscriber<T> (subscription(), std::forward<OnNext> (next)));
    }

    /** The second callback is taken as on_error when it accepts an exception_ptr,
        otherwise as on_completed. */
    template <typename OnNext, typename Second>
    subscription subscribe (OnNext&& next, Second&& second) const
    {
        if constexpr (std::is_invocable_v<Second, std::exception_ptr>)
            return subscribe (subscriber<T> (subscription(), std::forward<OnNext> (next), std::forward<Second> (second)));
        else
            return subscribe (subscriber<T> (subscription(), std::forward<OnNext> (next), {}, std::forward<Second> (second)));
    }

    template <typename OnNext, typename OnError, typename OnCompleted>
    subscription subscribe (OnNext&& next, OnError&& error, OnCompleted&& completed) const
    {
        return subscribe (subscriber<T> (subscription(),
                                         std::forward<OnNext> (next),
                                         std::forward<OnError> (error),
                                         std::forward<OnCompleted> (completed)));
    }

    //==============================================================================
    /** Passes the values for which the predicate holds and drops the others. */
    template <typename Predicate>
    observable<T> filter (Predicate predicate) const
    {
        return passWhile (predicate, [] (const subscriber<T>&) {});
    }

    template <typename Fn>
    auto map (Fn fn) const
    {
        using R = std::decay_t<std::invoke_result_t<Fn, const T&>>;
        auto source = *this;

        return observable<R> ([source, fn] (subscriber<R> out)
                              { source.subscribe (subscriber<T> (
                                    out.get_subscription(),
                                    [out, fn] (const T& v)
                                    {
                std::optional<R> mapped;

                try
                {
                    mapped.emplace (fn (v));
                }
                catch (...)
                {
                    out.on_error (std::current_exception());
                    return;
                }

                out.on_next (*mapped);
                                    },
                                    [out] (std::exception_ptr e)
                                    { out.on_error (e); },
                                    [out]
                                    { out.on_completed(); })); });
    }

    /** Emits the running accumulation of every value, starting from the seed. */
    template <typename A, typename Fn>
    observable<A> scan (A seed, Fn fn) const
    {
        auto source = *this;

        return observable<A> ([source, seed, fn] (subscriber<A> out)
                              {
                                  auto acc = std::make_shared<std::pair<std::mutex, A>> (std::piecewise_construct, std::forward_as_tuple(), std::forward_as_tuple (seed));

                                  source.subscribe (subscriber<T> (
                                      out.get_subscription(),
                                      [out, fn, acc] (const T& v)
                                      {
                                          std::optional<A> next;

                                          try
                                          {
                                              const std::lock_guard<std::mutex> sl (acc->first);
                                              acc->second = fn (acc->second, v);
                                              next.emplace (acc->second);
                                          }
                                          catch (...)
                                          {
                                              out.on_error (std::current_exception());
                                              return;
                                          }

                                          out.on_next (*next);
                                      },
                                      [out] (std::exception_ptr e) { out.on_error (e); },
                                      [out] { out.on_completed(); })); });
    }

    /** Passes values while the predicate holds; the first one that fails completes
        the stream, which ends the subscription to the source. */
    template <typename Predicate>
    observable<T> take_while (Predicate predicate) const
    {
        return passWhile (predicate, [] (const subscriber<T>& out)
                          { out.on_completed(); });
    }

    /** Emits this stream's values, then, once it completes, the other's. */
    observable<T> concat (const observable<T>& next) const
    {
        auto first = *this;

        return observable<T> ([first, next] (subscriber<T> out)
                              {
                                  subscription inner;
                                  out.get_subscription().add (inner);

                                  first.subscribe (subscriber<T> (
                                      inner,
                                      [out] (const T& v) { out.on_next (v); },
                                      [out] (std::exception_ptr e) { out.on_error (e); },
                                      [out, next] { next.subscribe (out); })); });
    }

private:
    /** Passes each value for which the predicate holds; a value that fails it is
        handed to onFail with the downstream subscriber. A predicate that throws
        ends the stream with its exception. */
    template <typename Predicate, typename OnFail>
    observable<T> passWhile (Predicate predicate, OnFail onFail) const
    {
        auto source = *this;

        return observable<T> ([source, predicate, onFail] (subscriber<T> out)
                              { source.subscribe (subscriber<T> (
                                    out.get_subscription(),
                                    [out, predicate, onFail] (const T& v)
                                    {
                bool pass = false;

                try
                {
                    pass = predicate (v);
                }
                catch (...)
                {
                    out.on_error (std::current_exception());
                    return;
                }

                if (pass)
                    out.on_next (v);
                else
                    onFail (out);
                                    },
                                    [out] (std::exception_ptr e)
                                    { out.on_error (e); },
                                    [out]
                                    { out.on_completed(); })); });
    }

    std::shared_ptr<SubscribeFn> onSubscribe;
};

//==============================================================================
/** A cold source that emits one value and completes. */
template <typename T>
observable<std::decay_t<T>> just (T&& value)
{
    using V = std::decay_t<T>;
    return observable<V> ([v = V (std::forward<T> (value))] (subscriber<V> out)
                          {
                              out.on_next (v);
                              out.on_completed(); });
}

/** A cold source that emits each element of a copy of the container, then completes. */
template <typename Container>
auto iterate (Container items)
{
    using V = std::decay_t<decltype (*std::begin (items))>;
    return observable<V> ([items = std::move (items)] (subscriber<V> out)
                          {
                              for (const auto& v : items)
                              {
                                  if (! out.is_subscribed())
                                      return;

                                  out.on_next (v);
                              }

                              out.on_completed(); });
}

template <typename T>
observable<T> concat (const observable<T>& first, const observable<T>& second)
{
    return first.concat (second);
}

//==============================================================================
/** A hot source: values published through get_subscriber() reach the observers
    subscribed at that moment. */
template <typename T>
class subject
{
public:
    subject()
        : state (std::make_shared<State>())
    {
    }

    subscriber<T> get_subscriber() const
    {
        std::weak_ptr<State> weak = state;
        return subscriber<T> (
            publisherLifetime,
            [weak] (const T& v)
            {
            if (auto s = weak.lock())
            {
                const detail::DeliveryLock pl (s->publishLock);

                for (auto& o : s->snapshot())
                    o.on_next (v);
            }
            },
            [weak] (std::exception_ptr e)
            {
            if (auto s = weak.lock())
            {
                const detail::DeliveryLock pl (s->publishLock);

                for (auto& o : s->finish (e))
                    o.on_error (e);
            }
        },
            [weak]
        {
            if (auto s = weak.lock())
            {
                const detail::DeliveryLock pl (s->publishLock);

                for (auto& o : s->finish (nullptr))
                    o.on_completed();
            }
            });
    }

    observable<T> get_observable() const
    {
        std::weak_ptr<State> weak = state;
        return observable<T> ([weak] (subscriber<T> out)
                              {
                                  auto s = weak.lock();

                                  if (s == nullptr)
                                      out.on_completed();
                                  else if (! s->add (out))
                                      s->replayEnd (out); });
    }

    bool has_observers() const
    {
        const std::lock_guard<std::mutex> sl (state->lock);
        return ! state->observers.empty();
    }

protected:
    template <typename>
    friend class behavior;

    struct State : std::enable_shared_from_this<State>
    {
        /** Held while an item is delivered; recursive, so that an observer may
            publish, subscribe or unsubscribe from within its delivery. Taken
            before lock, never while holding it. */
        std::recursive_mutex publishLock;
        std::mutex lock;
        std::vector<subscriber<T>> observers;
        bool finished = false;
        std::exception_ptr error;

        std::vector<subscriber<T>> snapshot()
        {
            const std::lock_guard<std::mutex> sl (lock);
            return observers;
        }

        /** Marks the subject ended (the first end wins) and hands back the observers to tell. */
        std::vector<subscriber<T>> finish (std::exception_ptr e)
        {
            const std::lock_guard<std::mutex> sl (lock);

            if (finished)
                return {};

            finished = true;
            error = e;
            return std::exchange (observers, {});
        }

        /** Tells a latecomer how the subject ended. */
        void replayEnd (const subscriber<T>& out)
        {
            std::exception_ptr e;
            {
                const std::lock_guard<std::mutex> sl (lock);
                e = error;
            }

            if (e != nullptr)
                out.on_error (e);
            else
                out.on_completed();
        }

        /** Adds an observer; returns false (and adds nothing) once the subject has finished. */
        bool add (const subscriber<T>& out)
        {
            {
                const std::lock_guard<std::mutex> sl (lock);

                if (finished)
                    return false;

                observers.push_back (out);
            }

            // The teardown must not hold the subscription itself: that would be a cycle.
            std::weak_ptr<State> weak = this->shared_from_this();
            const auto* id = out.get_subscription().id();

            out.get_subscription().add ([weak, id]
                                        {
                                            if (auto s = weak.lock())
                                            {
                                                // Released after the lock: dropping an observer's callbacks may
                                                // end other subscriptions to this same subject.
                                                std::vector<subscriber<T>> removed;
                                                const std::lock_guard<std::mutex> sl (s->lock);
                                                auto& v = s->observers;
                                                const auto it = std::stable_partition (v.begin(), v.end(), [id] (const subscriber<T>& o) { return o.get_subscription().id() != id; });
                                                removed.assign (std::make_move_iterator (it), std::make_move_iterator (v.end()));
                                                v.erase (it, v.end());
                                            } });

            endWaitsForDelivery (out.get_subscription());
            return true;
        }

        /** Makes ending the subscription wait for a delivery in progress on another
            thread: once unsubscribe() has returned, the observer is never called
            again, so it may free what it writes to. A thread that is itself
            delivering does not wait: holding its delivery lock while waiting for
            another could close a circle of waits between two threads. */
        void endWaitsForDelivery (const subscription& life)
        {
            std::weak_ptr<State> weak = this->shared_from_this();

            life.add ([weak]
                      {
                          if (detail::deliveryDepth() > 0)
                              return;

                          if (auto s = weak.lock())
                          {
                              const std::lock_guard<std::recursive_mutex> wait (s->publishLock);
                          } });
        }
    };

    std::shared_ptr<State> state;
    subscription publisherLifetime;
};

/** A subject that holds a current value and replays it to each new observer. */
template <typename T>
class behavior
{
public:
    explicit behavior (T initial)
        : state (std::make_shared<State> (std::move (initial)))
    {
    }

    subscriber<T> get_subscriber() const
    {
        std::weak_ptr<State> weak = state;
        return subscriber<T> (
            state->publisherLifetime,
            [weak] (const T& v)
            {
            if (auto s = weak.lock())
            {
                const detail::DeliveryLock pl (s->publishLock());
                {
                    const std::lock_guard<std::mutex> sl (s->valueLock);
                    s->value = v;
                }

                s->hot.get_subscriber().on_next (v);
            }
            },
            [weak] (std::exception_ptr e)
            {
            if (auto s = weak.lock())
            {
                const detail::DeliveryLock pl (s->publishLock());
                s->ended = true;
                s->hot.get_subscriber().on_error (e);
            }
        },
            [weak]
        {
            if (auto s = weak.lock())
            {
                const detail::DeliveryLock pl (s->publishLock());
                s->ended = true;
                s->hot.get_subscriber().on_completed();
            }
            });
    }

    observable<T> get_observable() const
    {
        std::weak_ptr<State> weak = state;
        return observable<T> ([weak] (subscriber<T> out)
                              {
                                  auto s = weak.lock();

                                  if (s == nullptr)
                                  {
                                      out.on_completed();
                                      return;
                                  }

                                  // Replay and join under the publish lock, so no value is missed or reordered.
                                  const detail::DeliveryLock pl (s->publishLock());

                                  // From before the replay, so that ending the subscription on another thread
                                  // waits for the replay too (and a newcomer reusing freed memory never finds
                                  // a stale value before its replay).
                                  s->hot.state->endWaitsForDelivery (out.get_subscription());

                                  if (! s->ended)
                                      out.on_next (s->current());

                                  s->hot.get_observable().subscribe (out); });
    }

    T get_value() const { return state->current(); }

private:
    struct State
    {
        explicit State (T initial)
            : value (std::move (initial))
        {
        }

        T current()
        {
            const std::lock_guard<std::mutex> sl (valueLock);
            return value;
        }

        /** The hot subject's delivery lock: replays and deliveries share it. */
        std::recursive_mutex& publishLock() { return hot.state->publishLock; }

        std::mutex valueLock;
        T value;
        bool ended = false; // guarded by publishLock()
        subject<T> hot;
        subscription publisherLifetime;
    };

    std::shared_ptr<State> state;
};

} // namespace events
