#include "events/Events.h"

#include <gtest/gtest.h>

TEST (Events, Smoke)
{
    events::subject<int> s;
    int got = 0;
    auto sub = s.get_observable().subscribe ([&] (int v) { got = v; });
    s.get_subscriber().on_next (3);
    EXPECT_EQ (got, 3);
}
