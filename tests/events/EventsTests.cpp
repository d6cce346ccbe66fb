/*
 * Unit tests for the events library: subjects, which deliver only to current observers,
 * behaviours, which also replay their current value, the chaining operators, plain and composite
 * subscriptions, a paced chain that sends one slot per matching reply, and a set of multi-threaded
 * cases. Recorder subscribes with all three callbacks and keeps what arrives, so most tests
 * compare its vectors and counters with the values they expect. Cases that could deadlock run in a
 * forked child through runInChild, so a hang shows up as a result instead of stopping the test
 * program.
 */
#include "events/Events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Rethrows the stored exception to read its what() text, so tests can compare error messages as
// strings; an exception not derived from std::exception gives "?".
std::string messageOf (std::exception_ptr e)
{
    try
    {
        std::rethrow_exception (e);
    }
    catch (const std::exception& x)
    {
        return x.what();
    }
    catch (...)
    {
        return "?";
    }
}

/** Records everything a stream delivers. */
template <typename T>
struct Recorder
{
    std::vector<T> values;
    std::vector<std::string> errors;
    int completions = 0;

    // The callbacks capture this, so the Recorder must outlive any delivery the returned
    // subscription can still make; the error callback stores only the message text.
    events::subscription subscribeTo (const events::observable<T>& o)
    {
        return o.subscribe ([this] (const T& v)
                            { values.push_back (v); },
                            [this] (std::exception_ptr e)
                            { errors.push_back (messageOf (e)); },
                            [this]
                            { ++completions; });
    }
};
} // namespace

//==============================================================================
TEST (Subject, IsHotAndDeliversToEveryObserverInOrder)
{
    events::subject<int> s;
    auto out = s.get_subscriber();

    out.on_next (1); // nobody listens yet: lost
    Recorder<int> a, b;
    // a joins before value 2 and b before value 3, so a gets { 2, 3 } and b gets { 3 }: a subject
    // replays nothing to a new observer.
    auto subA = a.subscribeTo (s.get_observable());
    out.on_next (2);
    auto subB = b.subscribeTo (s.get_observable());
    out.on_next (3);

    EXPECT_EQ (a.values, (std::vector<int> { 2, 3 }));
    EXPECT_EQ (b.values, (std::vector<int> { 3 }));
    EXPECT_TRUE (s.has_observers());

    // has_observers() turns false only once both subscriptions have ended.
    subA.unsubscribe();
    subB.unsubscribe();
    EXPECT_FALSE (s.has_observers());
    EXPECT_FALSE (subA.is_subscribed());
}

TEST (Subject, CompletionAndErrorReachObserversAndLatecomers)
{
    {
        events::subject<int> s;
        Recorder<int> early, late;
        auto sub = early.subscribeTo (s.get_observable());
        // Completing the subject also ends the observer's subscription, which is why sub and
        // has_observers() both read false afterwards.
        s.get_subscriber().on_completed();
        s.get_subscriber().on_next (5); // after the end: ignored

        EXPECT_EQ (early.completions, 1);
        EXPECT_TRUE (early.values.empty());
        EXPECT_FALSE (sub.is_subscribed());
        EXPECT_FALSE (s.has_observers());

        // A subscriber that arrives after the end gets on_completed at once, and the subscription
        // it gets back has already ended.
        const auto lateSub = late.subscribeTo (s.get_observable());
        EXPECT_EQ (late.completions, 1);
        EXPECT_FALSE (lateSub.is_subscribed());
    }
    {
        events::subject<int> s;
        Recorder<int> early, late;
        auto sub = early.subscribeTo (s.get_observable());
        s.get_subscriber().on_error (std::make_exception_ptr (std::runtime_error ("port gone")));
        s.get_subscriber().on_completed(); // the first end wins

        EXPECT_EQ (early.errors, (std::vector<std::string> { "port gone" }));
        EXPECT_EQ (early.completions, 0);

        // A latecomer after an error gets that same error, not a completion, and it is not kept as
        // an observer.
        late.subscribeTo (s.get_observable());
        EXPECT_EQ (late.errors, (std::vector<std::string> { "port gone" }));
        EXPECT_FALSE (s.has_observers());
    }
}

TEST (Subject, ObserverMayUnsubscribeItselfDuringDelivery)
{
    events::subject<int> s;
    std::vector<int> got, other;
    events::subscription self;
    // The callback reads self by reference; by the time the first value arrives, the result of
    // subscribe has already been stored in it.
    self = s.get_observable().subscribe ([&] (int v)
                                         {
                                             got.push_back (v);
                                             self.unsubscribe(); });
    auto otherSub = s.get_observable().subscribe ([&] (int v)
                                                  { other.push_back (v); });

    // The second value reaches only the other observer, because the first one ended itself during
    // delivery 1.
    s.get_subscriber().on_next (1);
    s.get_subscriber().on_next (2);

    EXPECT_EQ (got, (std::vector<int> { 1 }));
    EXPECT_EQ (other, (std::vector<int> { 1, 2 }));
    EXPECT_FALSE (self.is_subscribed());
}

TEST (Subject, ObserverMayUnsubscribeAnotherDuringDelivery)
{
    // victimGets is what the victim should receive, given whether it subscribed before or after
    // the killer.
    struct Case
    {
        const char* name;
        bool victimFirst;
        std::vector<int> victimGets;
    };

    // Subscribed first, the victim gets 1 before the killer ends it; subscribed after, the killer
    // ends it earlier in the same delivery, so it gets nothing: an observer ended mid-delivery is
    // skipped for the rest of that delivery.
    for (const auto& c : { Case { "victim subscribed after", false, {} }, Case { "victim subscribed before", true, { 1 } } })
    {
        SCOPED_TRACE (c.name);
        events::subject<int> s;
        std::vector<int> victimGot, killerGot;
        events::subscription victim;

        const auto subscribeVictim = [&]
        { victim = s.get_observable().subscribe ([&] (int v)
                                                 { victimGot.push_back (v); }); };

        if (c.victimFirst)
            subscribeVictim();

        auto killer = s.get_observable().subscribe ([&] (int v)
                                                    {
                                                        killerGot.push_back (v);
                                                        victim.unsubscribe(); });

        if (! c.victimFirst)
            subscribeVictim();

        s.get_subscriber().on_next (1);
        s.get_subscriber().on_next (2);

        EXPECT_EQ (victimGot, c.victimGets);
        EXPECT_EQ (killerGot, (std::vector<int> { 1, 2 }));
    }
}

TEST (Subject, ObserverSubscribedDuringDeliveryStartsWithTheNextValue)
{
    events::subject<int> s;
    std::vector<int> late;
    std::vector<events::subscription> subs;

    // On value 1 the observer adds a new subscription; late ending as { 2 } shows the delivery
    // already in progress does not reach an observer added during it.
    subs.push_back (s.get_observable().subscribe ([&] (int v)
                                                  {
                                                      if (v == 1)
                                                          subs.push_back (s.get_observable().subscribe ([&] (int w) { late.push_back (w); })); }));

    s.get_subscriber().on_next (1);
    s.get_subscriber().on_next (2);

    EXPECT_EQ (late, (std::vector<int> { 2 }));
}

TEST (Subject, ObserverMayPublishDuringDelivery)
{
    events::subject<int> s;
    std::vector<int> got;
    // Publishing from inside the callback nests deliveries: 1 publishes 2, 2 publishes 3, and 3
    // stops, so the values arrive in order three levels deep.
    auto sub = s.get_observable().subscribe ([&] (int v)
                                             {
                                                 got.push_back (v);

                                                 if (v < 3)
                                                     s.get_subscriber().on_next (v + 1); });

    s.get_subscriber().on_next (1);
    EXPECT_EQ (got, (std::vector<int> { 1, 2, 3 }));
}

TEST (Subject, DroppingAnObserverThatEndsAnotherDoesNotDeadlock)
{
    // The first observer's callback owns a guard that ends the second subscription
    // when the callback is destroyed, which happens as the first one is removed.
    events::subject<int> s;
    // Shared so that the guard's deleter can reach the second subscription, which is only stored
    // after the guard exists.
    auto secondSlot = std::make_shared<events::subscription>();
    // A null shared_ptr with a custom deleter: the deleter still runs when the last copy goes, and
    // that copy lives only inside the first observer's callback.
    auto guard = std::shared_ptr<void> (nullptr, [secondSlot] (void*)
                                        { secondSlot->unsubscribe(); });

    // The guard is moved into the callback, leaving the callback as its only owner.
    auto first = s.get_observable().subscribe ([g = std::move (guard)] (int) {});
    *secondSlot = s.get_observable().subscribe ([] (int) {});
    EXPECT_TRUE (secondSlot->is_subscribed());

    // Removing the first observer destroys its callback, whose guard then ends the second
    // subscription from within that removal; both must end without deadlock.
    first.unsubscribe();
    EXPECT_FALSE (secondSlot->is_subscribed());
    EXPECT_FALSE (s.has_observers());
}

//==============================================================================
TEST (Behavior, ReplaysItsCurrentValueThenFollows)
{
    // The behaviour holds 7 from construction, so the first subscriber receives 7 as soon as it
    // subscribes.
    events::behavior<int> b (7);
    Recorder<int> first;
    auto sub1 = first.subscribeTo (b.get_observable());
    b.get_subscriber().on_next (8);
    b.get_subscriber().on_next (9);

    Recorder<int> second;
    // The second subscriber gets the current value 9 first, then 10; earlier values are not
    // replayed.
    auto sub2 = second.subscribeTo (b.get_observable());
    b.get_subscriber().on_next (10);

    EXPECT_EQ (first.values, (std::vector<int> { 7, 8, 9, 10 }));
    EXPECT_EQ (second.values, (std::vector<int> { 9, 10 }));
    EXPECT_EQ (b.get_value(), 10);
}

TEST (Behavior, ObserverMayUnsubscribeDuringReplayAndPublishDuringDelivery)
{
    events::behavior<int> b (1);
    std::vector<int> once;
    events::subscription life;
    // The subscriber is built around the existing life, so life is already attached when the
    // replay of 1 arrives, and the callback can end it during that replay.
    b.get_observable().subscribe (events::subscriber<int> (life, [&] (int v)
                                                           {
                                                               once.push_back (v);
                                                               life.unsubscribe(); }));
    EXPECT_EQ (once, (std::vector<int> { 1 }));
    EXPECT_FALSE (life.is_subscribed());

    std::vector<int> got;
    // This observer is replayed 1, then on 2 publishes 3 from inside the delivery, so got becomes
    // { 1, 2, 3 } while once stays at { 1 }.
    auto sub = b.get_observable().subscribe ([&] (int v)
                                             {
                                                 got.push_back (v);

                                                 if (v == 2)
                                                     b.get_subscriber().on_next (3); });
    b.get_subscriber().on_next (2);

    EXPECT_EQ (got, (std::vector<int> { 1, 2, 3 }));
    EXPECT_EQ (once, (std::vector<int> { 1 }));
    EXPECT_EQ (b.get_value(), 3);
}

TEST (Behavior, CompletionEndsObserversAndLatecomersGetNoReplay)
{
    events::behavior<int> b (4);
    Recorder<int> early, late;
    auto sub = early.subscribeTo (b.get_observable());
    // After completion, 5 is ignored: get_value() stays 4, and a latecomer receives only the
    // completion, with no replay.
    b.get_subscriber().on_completed();
    b.get_subscriber().on_next (5);

    late.subscribeTo (b.get_observable());

    EXPECT_EQ (early.values, (std::vector<int> { 4 }));
    EXPECT_EQ (early.completions, 1);
    EXPECT_TRUE (late.values.empty());
    EXPECT_EQ (late.completions, 1);
    EXPECT_EQ (b.get_value(), 4);
}

//==============================================================================
TEST (Operators, SourcesAndConcatEmitInOrderThenComplete)
{
    Recorder<int> r;
    // iterate gives 1, 2, 3 and concat appends 4; map makes 10, 20, 30, 40; filter drops 20,
    // leaving { 10, 30, 40 }, followed by a single completion.
    r.subscribeTo (events::iterate (std::vector<int> { 1, 2, 3 }).concat (events::just (4)).map ([] (int v)
                                                                                                 { return v * 10; })
                       .filter ([] (int v)
                                { return v != 20; }));

    EXPECT_EQ (r.values, (std::vector<int> { 10, 30, 40 }));
    EXPECT_EQ (r.completions, 1);

    Recorder<int> sums;
    // scan emits each running total but not the seed: 100 + 1 = 101, + 2 = 103, + 3 = 106.
    sums.subscribeTo (events::concat (events::just (1), events::iterate (std::vector<int> { 2, 3 })).scan (100, [] (int acc, int v)
                                                                                                           { return acc + v; }));
    EXPECT_EQ (sums.values, (std::vector<int> { 101, 103, 106 }));
    EXPECT_EQ (sums.completions, 1);
}

TEST (Operators, TakeWhileCompletesAtTheFirstFailingValue)
{
    Recorder<int> r;
    // The first failing value, 3, completes the stream and ends the subscription, so the trailing
    // 1 is never delivered even though it would pass.
    const auto sub = r.subscribeTo (events::iterate (std::vector<int> { 1, 2, 3, 4, 1 }).take_while ([] (int v)
                                                                                                     { return v < 3; }));

    EXPECT_EQ (r.values, (std::vector<int> { 1, 2 }));
    EXPECT_EQ (r.completions, 1);
    EXPECT_FALSE (sub.is_subscribed());
}

TEST (Operators, ScanNeedsNoDefaultConstructibleAccumulator)
{
    // Count has no default constructor, so scan has to build every accumulator from the seed and
    // the function's results.
    struct Count
    {
        explicit Count (int n)
            : value (n)
        {
        }
        int value;
    };

    std::vector<int> got;
    // Two source values give the counts 1 and 2; the values themselves are ignored.
    events::iterate (std::vector<int> { 5, 6 }).scan (Count (0), [] (Count c, int)
                                                      { return Count (c.value + 1); })
        .subscribe ([&] (const Count& c)
                    { got.push_back (c.value); });
    EXPECT_EQ (got, (std::vector<int> { 1, 2 }));
}

TEST (Operators, ThrowingFunctionsReachOnErrorAndEndTheSubscription)
{
    using Chain = std::function<events::observable<int> (events::observable<int>)>;
    // Throws only on 2; every other value passes through unchanged.
    const auto boom = [] (int v) -> int
    {
        if (v == 2)
            throw std::runtime_error ("bad value");
        return v;
    };

    // Each case calls boom inside one operator, and the first value gets through unchanged:
    // filter's 1 > 0 passes, scan gives 0 + 1 = 1, and take_while's 1 < 10 holds.
    const std::vector<std::pair<const char*, Chain>> cases {
        { "map", [boom] (auto o)
          { return o.map (boom); } },
        { "filter", [boom] (auto o)
          { return o.filter ([boom] (int v)
                             { return boom (v) > 0; }); } },
        { "scan", [boom] (auto o)
          { return o.scan (0, [boom] (int acc, int v)
                           { return acc + boom (v); }); } },
        { "take_while", [boom] (auto o)
          { return o.take_while ([boom] (int v)
                                 { return boom (v) < 10; }); } },
    };

    for (const auto& [name, chain] : cases)
    {
        SCOPED_TRACE (name);
        events::subject<int> s;
        Recorder<int> r;
        const auto sub = r.subscribeTo (chain (s.get_observable()));

        // Value 1 is delivered, 2 throws and reaches on_error, and 3 finds the subscription
        // already ended and the subject without observers.
        for (int v = 1; v <= 3; ++v)
            s.get_subscriber().on_next (v);

        EXPECT_EQ (r.values, (std::vector<int> { 1 }));
        EXPECT_EQ (r.errors, (std::vector<std::string> { "bad value" }));
        EXPECT_EQ (r.completions, 0);
        EXPECT_FALSE (sub.is_subscribed());
        EXPECT_FALSE (s.has_observers());
    }
}

TEST (Operators, ThrowingSubscribeFunctionReachesOnError)
{
    // The observable is built straight from a subscribe function; its exception has to pass
    // through map to reach the subscriber's on_error.
    events::observable<int> failing ([] (events::subscriber<int>)
                                     { throw std::runtime_error ("no source"); });
    Recorder<int> r;
    r.subscribeTo (failing.map ([] (int v)
                                { return v; }));
    EXPECT_EQ (r.errors, (std::vector<std::string> { "no source" }));
}

//==============================================================================
TEST (Subscriptions, CompositeEndsEveryChildAndChildrenEndOnTheirOwn)
{
    events::subject<int> s;
    events::composite_subscription all;
    int count = 0;

    // add returns the child subscription, so each child can also be ended on its own.
    const auto a = all.add (s.get_observable().subscribe ([&] (int)
                                                          { ++count; }));
    const auto b = all.add (s.get_observable().subscribe ([&] (int)
                                                          { ++count; }));
    s.get_subscriber().on_next (1);
    EXPECT_EQ (count, 2);

    a.unsubscribe(); // one child ends first
    // A child ending on its own leaves the composite subscribed; only b sees value 2, so count
    // goes from 2 to 3.
    EXPECT_TRUE (all.is_subscribed());
    s.get_subscriber().on_next (2);
    EXPECT_EQ (count, 3);

    // Ending the composite ends b and leaves the subject with no observers.
    all.unsubscribe();
    EXPECT_FALSE (b.is_subscribed());
    EXPECT_FALSE (s.has_observers());

    // A child added to an ended composite ends at once.
    const auto c = all.add (s.get_observable().subscribe ([&] (int)
                                                          { ++count; }));
    EXPECT_FALSE (c.is_subscribed());
    EXPECT_FALSE (s.has_observers());

    int torn = 0;
    // add also takes a plain function; since the composite has already ended, the function runs at
    // once and torn becomes 1.
    all.add ([&]
             { ++torn; });
    EXPECT_EQ (torn, 1);
}

TEST (Subscriptions, ManyShortLivedChildrenOfOneCompositeAllEnd)
{
    events::subject<int> s;
    events::composite_subscription all;

    // A thousand children are added and ended straight away; the composite must still end a child
    // added after all of them.
    for (int i = 0; i < 1000; ++i)
        all.add (s.get_observable().subscribe ([] (int) {})).unsubscribe();

    const auto live = all.add (s.get_observable().subscribe ([] (int) {}));
    EXPECT_TRUE (s.has_observers());
    all.unsubscribe();
    EXPECT_FALSE (live.is_subscribed());
    EXPECT_FALSE (s.has_observers());
}

TEST (Subscriptions, ObserverHoldingItsOwnSubscriptionIsFreedWhenItEnds)
{
    // LeakSanitizer checks this: the observer's callback keeps its subscription.
    events::subject<int> s;
    // The callback keeps a copy of token, so watch expires only once the callback itself has been
    // destroyed.
    auto token = std::make_shared<int> (0);
    std::weak_ptr<int> watch = token;
    // The callback captures life, the very subscription it belongs to; after the two resets below,
    // the weak watch is the test's only handle on either.
    auto life = std::make_shared<events::subscription>();
    *life = s.get_observable().subscribe ([life, token] (int v)
                                          {
                                              *token = v;
                                              life->unsubscribe(); });
    token.reset();
    life.reset();

    // The delivery stores 1 and unsubscribes; that has to free the callback, and the token it
    // holds, even though the callback held its own subscription.
    s.get_subscriber().on_next (1);
    EXPECT_TRUE (watch.expired());
    EXPECT_FALSE (s.has_observers());
}

//==============================================================================
namespace
{
using Reply = std::pair<std::string, std::string>;

/** The paced chain of a bank upload: slot 0 at once, each later slot on one more
    "quadState" reply, complete once count slots are out. */
events::observable<int> pacedSlots (const events::subject<Reply>& replies, int count, std::function<void (int)> send)
{
    // just(0) sends slot 0 at subscribe time; matching replies are then counted 1, 2, 3 and so on
    // by scan; take_while completes when the count reaches count (with count 4, slots 0 to 3 are
    // sent and the fourth quadState yields 4); map calls send for each slot that passes.
    return events::just (0)
        .concat (replies.get_observable()
                     .filter ([] (const Reply& r)
                              { return r.first == "quadState"; })
                     .scan (0, [] (int n, const Reply&)
                            { return n + 1; }))
        .take_while ([count] (int slot)
                     { return slot < count; })
        .map ([send] (int slot)
              {
                  send (slot);
                  return slot; });
}
} // namespace

TEST (BankChain, SendsOneSlotPerQuadStateReplyAndLetsGoAtTheEnd)
{
    constexpr int count = 4;
    events::subject<Reply> replies;
    std::vector<int> sent;
    int completions = 0;

    const auto sub = pacedSlots (replies, count, [&] (int slot)
                                 { sent.push_back (slot); })
                         .subscribe ([] (int) {}, [&]
                                     { ++completions; });

    // Slot 0 has gone out at subscribe time, before any reply, and the chain is now listening to
    // replies.
    EXPECT_EQ (sent, (std::vector<int> { 0 }));
    EXPECT_TRUE (replies.has_observers());

    auto publish = replies.get_subscriber();

    for (int reply = 1; reply <= count; ++reply)
    {
        // "sd" and "quadStateX" fail the exact-name filter, so the number sent still equals the
        // loop counter (slot 0 plus the earlier matches).
        publish.on_next ({ "sd", "1" });
        publish.on_next ({ "quadStateX", "0" });
        EXPECT_EQ ((int) sent.size(), reply);

        // The k-th quadState sends slot k while k < 4; the fourth produces 4, which fails
        // take_while, so the chain completes and drops its subscription to replies.
        publish.on_next ({ "quadState", "3" });
    }

    EXPECT_EQ (sent, (std::vector<int> { 0, 1, 2, 3 }));
    EXPECT_EQ (completions, 1);
    EXPECT_FALSE (sub.is_subscribed());
    EXPECT_FALSE (replies.has_observers());

    // Once the chain has completed, further matching replies send nothing.
    publish.on_next ({ "quadState", "3" });
    EXPECT_EQ (sent.size(), 4u);
}

TEST (BankChain, EmptyBankCompletesBeforeSendingAnything)
{
    events::subject<Reply> replies;
    std::vector<int> sent;
    int completions = 0;

    // With count 0, slot 0 already fails 0 < 0, so the chain completes during subscribe without
    // sending anything or staying subscribed to replies.
    const auto sub = pacedSlots (replies, 0, [&] (int slot)
                                 { sent.push_back (slot); })
                         .subscribe ([] (int) {}, [&]
                                     { ++completions; });

    EXPECT_TRUE (sent.empty());
    EXPECT_EQ (completions, 1);
    EXPECT_FALSE (replies.has_observers());
}

TEST (BankChain, SubscribedOnAWorkerWhileRepliesArriveOnAnother)
{
    constexpr int count = 50;
    events::subject<Reply> replies;
    std::atomic<int> sentCount { 0 };
    std::atomic<bool> completed { false };
    std::vector<int> sent;
    std::mutex sentLock;

    std::atomic<bool> stopNoise { false };
    // Keeps publishing non-matching replies from another thread for the whole test, so the filter
    // runs concurrently with the main thread's replies.
    std::thread noise ([&]
                       {
                           while (! stopNoise.load())
                               replies.get_subscriber().on_next ({ "sd", "1" }); });

    events::subscription sub;
    // The chain is subscribed, and slot 0 sent, on a worker thread; after join, the main thread
    // drives the matching replies.
    std::thread worker ([&]
                        { sub = pacedSlots (replies, count, [&] (int slot)
                                            {
                                                  const std::lock_guard<std::mutex> sl (sentLock);
                                                  sent.push_back (slot);
                                                  ++sentCount; })
                                    .subscribe ([] (int) {}, [&]
                                                { completed = true; }); });
    worker.join();

    while (! completed.load())
    {
        const int before = sentCount.load();
        replies.get_subscriber().on_next ({ "quadState", "1" });
        // Each quadState sends exactly one slot before on_next returns, except the 50th, which
        // yields 50, fails take_while and completes without sending.
        ASSERT_EQ (sentCount.load(), completed.load() ? before : before + 1);
    }

    stopNoise = true;
    noise.join();

    // iota fills 0 to 49: every slot is sent exactly once and in order, despite the noise thread.
    std::vector<int> expected (count);
    std::iota (expected.begin(), expected.end(), 0);
    EXPECT_EQ (sent, expected);
    EXPECT_FALSE (sub.is_subscribed());
    EXPECT_FALSE (replies.has_observers());
}

//==============================================================================
TEST (Threads, SubscribersComeAndGoWhilePublishersPublish)
{
    events::subject<int> s;
    std::atomic<bool> stop { false };
    std::vector<std::thread> publishers;

    // Two publishers run flat out while subscriber threads attach and detach chains, stressing
    // concurrent subscribe, unsubscribe and delivery.
    for (int p = 0; p < 2; ++p)
        publishers.emplace_back ([&]
                                 {
                                     int v = 0;

                                     while (! stop.load())
                                         s.get_subscriber().on_next (++v); });

    std::vector<std::thread> subscribers;
    std::atomic<int> deliveries { 0 };

    for (int t = 0; t < 3; ++t)
        subscribers.emplace_back ([&]
                                  {
                                      for (int i = 0; i < 200; ++i)
                                      {
                                          events::composite_subscription group;
                                          // The map and filter chains each subscribe to the
                                          // subject; the group ends both together after a yield
                                          // gives the publishers a chance to deliver to them.
                                          group.add (s.get_observable().map ([] (int v) { return v * 2; }).subscribe ([&] (int) { ++deliveries; }));
                                          group.add (s.get_observable().filter ([] (int v) { return v % 2 == 0; }).subscribe ([&] (int) { ++deliveries; }));
                                          std::this_thread::yield();
                                          group.unsubscribe();
                                      } });

    for (auto& t : subscribers)
        t.join();

    stop = true;

    for (auto& t : publishers)
        t.join();

    // deliveries is not checked; the test requires only that every observer is gone and that
    // nothing crashed or hung.
    EXPECT_FALSE (s.has_observers());
}

TEST (Threads, NothingPublishedAfterUnsubscribeReturnsIsDelivered)
{
    for (int round = 0; round < 20; ++round)
    {
        events::subject<int> s;
        std::atomic<int> lastPublished { 0 };
        std::atomic<int> maxReceived { 0 };
        std::atomic<bool> stop { false };

        auto sub = s.get_observable().subscribe ([&] (int v)
                                                 {
                                                     if (v > maxReceived.load())
                                                         maxReceived = v; });

        std::thread publisher ([&]
                               {
                                   for (int v = 1; ! stop.load(); ++v)
                                   {
                                       lastPublished = v;
                                       s.get_subscriber().on_next (v);
                                   } });

        // Waits until at least 100 values are out, so a delivery is likely in progress when
        // unsubscribe is called.
        while (lastPublished.load() < 100)
            std::this_thread::yield();

        sub.unsubscribe();
        // Read after unsubscribe returns. lastPublished is set before each on_next, so values up
        // to this one may still have been in flight, while anything larger was published
        // afterwards and must not arrive.
        const int publishedBeforeReturn = lastPublished.load();

        // Gives another 100 values the chance to reach the ended observer before the check.
        while (lastPublished.load() < publishedBeforeReturn + 100)
            std::this_thread::yield();

        stop = true;
        publisher.join();

        EXPECT_LE (maxReceived.load(), publishedBeforeReturn);
    }
}

namespace
{
/** Subscribes, unsubscribes while another thread publishes, and counts the calls
    that began or were still running after unsubscribe() returned. The observer
    takes a little time before looking, as one that writes to its owner would. */
template <typename Source>
int callsAfterUnsubscribeReturned (Source& source, int rounds)
{
    std::atomic<int> late { 0 };

    for (int round = 0; round < rounds; ++round)
    {
        std::atomic<bool> returned { false };
        std::atomic<int> calls { 0 };
        std::atomic<bool> stop { false };

        // The sleep keeps a call in progress long enough that, if unsubscribe returned while it
        // was still running, the call would see returned set and count as late.
        auto sub = source.get_observable().subscribe ([&] (int)
                                                      {
                                                          ++calls;
                                                          std::this_thread::sleep_for (std::chrono::microseconds (20));

                                                          if (returned.load())
                                                              ++late; });

        std::thread publisher ([&]
                               {
                                   for (int v = 1; ! stop.load(); ++v)
                                       source.get_subscriber().on_next (v); });

        // Waits for three calls so that the publisher is in the middle of delivering when
        // unsubscribe is called.
        while (calls.load() < 3)
            std::this_thread::yield();

        sub.unsubscribe();
        returned = true;
        // A window ten times the observer's sleep, during which any call running after the return
        // would show up.
        std::this_thread::sleep_for (std::chrono::microseconds (200));

        stop = true;
        publisher.join();
    }

    return late.load();
}
} // namespace

TEST (Threads, NoObserverRunsAfterItsUnsubscribeReturned)
{
    events::subject<int> s;
    // Zero late calls for both types means unsubscribe does not return while a call to that
    // observer is still running.
    EXPECT_EQ (callsAfterUnsubscribeReturned (s, 50), 0) << "subject";

    events::behavior<int> b (0);
    EXPECT_EQ (callsAfterUnsubscribeReturned (b, 50), 0) << "behavior";
}

namespace
{
/** Runs the scenario in a forked child, so that a deadlock cannot hang the test
    program, and says how it ended: "passed", "failed", or "hung" for a child still
    running at the deadline, which is then killed. */
std::string runInChild (const std::function<bool()>& scenario)
{
    // Flushes buffered stdio so the child does not write a second copy of output buffered before
    // the fork.
    std::fflush (nullptr);
    const pid_t child = ::fork();

    if (child < 0)
        return "failed";

    // The child runs the scenario and leaves through _exit, skipping atexit handlers and the test
    // framework's teardown; 0 means the scenario returned true.
    if (child == 0)
        ::_exit (scenario() ? 0 : 1);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    int status = 0;

    // Polls with WNOHANG every 10 ms until the child is reaped or the 60-second deadline passes.
    while (::waitpid (child, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            ::kill (child, SIGKILL);
            ::waitpid (child, &status, 0);
            return "hung";
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    // A child ended by a signal, or exiting with a non-zero status, counts as "failed".
    return WIFEXITED (status) && WEXITSTATUS (status) == 0 ? "passed" : "failed";
}

/** Two sources delivering on two threads at once, each delivery ending a subscription
    to the other source; afterwards, nothing published reaches the ended observers. */
template <typename Source>
bool crossedEndsFinish (Source& a, Source& b)
{
    std::atomic<int> victimCallsA { 0 }, victimCallsB { 0 };
    auto victimA = a.get_observable().subscribe ([&] (int)
                                                 { ++victimCallsA; });
    auto victimB = b.get_observable().subscribe ([&] (int)
                                                 { ++victimCallsB; });

    // Each killer ends its victim on the value 1 (not on a behaviour's replay of 0),
    // once both threads are inside a delivery.
    std::atomic<int> inside { 0 };
    // Each killer waits until both threads are inside a delivery, then ends the victim on the
    // other source, so each thread is mid-delivery on its own source while ending a subscription
    // on the other.
    const auto meetThenEnd = [&inside] (int v, const events::subscription& victim)
    {
        if (v != 1)
            return;

        ++inside;

        while (inside.load() < 2)
            std::this_thread::yield();

        victim.unsubscribe();
    };

    auto killerA = a.get_observable().subscribe ([&] (int v)
                                                 { meetThenEnd (v, victimB); });
    auto killerB = b.get_observable().subscribe ([&] (int v)
                                                 { meetThenEnd (v, victimA); });

    std::thread onA ([&]
                     { a.get_subscriber().on_next (1); });
    std::thread onB ([&]
                     { b.get_subscriber().on_next (1); });
    onA.join();
    onB.join();

    // Whether each victim saw value 1 depends on the order of the two deliveries, so the counts
    // are taken here; value 2 must not change them.
    const int callsA = victimCallsA.load(), callsB = victimCallsB.load();
    killerA.unsubscribe();
    killerB.unsubscribe();
    a.get_subscriber().on_next (2);
    b.get_subscriber().on_next (2);

    return ! victimA.is_subscribed() && ! victimB.is_subscribed()
           && victimCallsA.load() == callsA && victimCallsB.load() == callsB;
}
} // namespace

TEST (Threads, EndingASubscriptionToAnotherSourceInsideADeliveryDoesNotDeadlock)
{
    // Run once with subjects and once with behaviours, whose replay of 0 at subscribe time
    // meetThenEnd ignores.
    EXPECT_EQ (runInChild ([]
                           {
                               events::subject<int> a, b;
                               return crossedEndsFinish (a, b); }),
               "passed")
        << "subjects";

    EXPECT_EQ (runInChild ([]
                           {
                               events::behavior<int> a (0), b (0);
                               return crossedEndsFinish (a, b); }),
               "passed")
        << "behaviours";
}

TEST (Threads, UnsubscribingInsideADeliveryStopsWhatAnotherThreadPublishesAfterwards)
{
    for (int round = 0; round < 20; ++round)
    {
        events::subject<int> other, own;
        std::atomic<int> lastPublished { 0 };
        std::atomic<int> maxReceived { 0 };
        std::atomic<bool> stop { false };

        auto victim = other.get_observable().subscribe ([&] (int v)
                                                        {
                                                            if (v > maxReceived.load())
                                                                maxReceived = v; });

        std::thread publisher ([&]
                               {
                                   for (int v = 1; ! stop.load(); ++v)
                                   {
                                       lastPublished = v;
                                       other.get_subscriber().on_next (v);
                                   } });

        while (lastPublished.load() < 100)
            std::this_thread::yield();

        // Ended from inside a delivery of another subject on this thread.
        int publishedBeforeReturn = 0;
        // The victim is ended from inside a delivery of own, and the last published value is read
        // right after unsubscribe returns.
        auto killer = own.get_observable().subscribe ([&] (int)
                                                      {
                                                          victim.unsubscribe();
                                                          publishedBeforeReturn = lastPublished.load(); });
        // Delivers synchronously on this thread, so publishedBeforeReturn is set once this
        // returns.
        own.get_subscriber().on_next (1);

        // Lets 100 more values pass so that any delivery wrongly reaching the victim would raise
        // maxReceived above the bound.
        while (lastPublished.load() < publishedBeforeReturn + 100)
            std::this_thread::yield();

        stop = true;
        publisher.join();

        EXPECT_FALSE (victim.is_subscribed());
        EXPECT_FALSE (other.has_observers());
        EXPECT_LE (maxReceived.load(), publishedBeforeReturn);
    }
}

TEST (Threads, BehaviorLatecomersSeeAnUnbrokenRunFromTheCurrentValue)
{
    events::behavior<int> b (0);
    constexpr int last = 20000;

    std::thread publisher ([&]
                           {
                               for (int v = 1; v <= last; ++v)
                                   b.get_subscriber().on_next (v); });

    std::vector<std::thread> watchers;
    std::atomic<int> broken { 0 };

    for (int t = 0; t < 3; ++t)
        watchers.emplace_back ([&]
                               {
                                   for (int i = 0; i < 20; ++i)
                                   {
                                       std::vector<int> got;
                                       std::mutex lock;
                                       // Deliveries may come from the publisher thread while this
                                       // thread reads got after unsubscribing, so got is guarded
                                       // by the lock.
                                       auto sub = b.get_observable().subscribe ([&] (int v)
                                                                                {
                                                                                    const std::lock_guard<std::mutex> sl (lock);
                                                                                    got.push_back (v);
                                                                                });
                                       std::this_thread::yield();
                                       sub.unsubscribe();

                                       const std::lock_guard<std::mutex> sl (lock);

                                       // Each subscription must see one unbroken run starting at
                                       // the value current when it subscribed: 41, 42, 43 passes,
                                       // while a gap (41, 43) or a repeat (41, 41) counts as
                                       // broken.
                                       for (size_t k = 1; k < got.size(); ++k)
                                           if (got[k] != got[k - 1] + 1)
                                               ++broken;
                                   } });

    for (auto& w : watchers)
        w.join();

    publisher.join();
    EXPECT_EQ (broken.load(), 0);
    // The publisher sent 1 to 20000 in order, so the behaviour's value ends at the last one.
    EXPECT_EQ (b.get_value(), last);
}
