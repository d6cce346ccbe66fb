/*
 * Saves the process-wide default thread attributes, then installs a default whose stack size is
 * half of SIZE_MAX so that thread creation fails. The destructor reinstates the saved attributes
 * and frees them.
 */
#include "support/ThreadStartFailure.h"

#include <gtest/gtest.h>

#include <limits>

namespace vesktest
{
ThreadStartFailure::ThreadStartFailure()
{
    ::pthread_getattr_default_np (&previous);

    pthread_attr_t huge;
    ::pthread_attr_init (&huge);
    ::pthread_attr_setstacksize (&huge, std::numeric_limits<size_t>::max() / 2);
    EXPECT_EQ (::pthread_setattr_default_np (&huge), 0);
    ::pthread_attr_destroy (&huge);
}

ThreadStartFailure::~ThreadStartFailure()
{
    ::pthread_setattr_default_np (&previous);
    ::pthread_attr_destroy (&previous);
}
} // namespace vesktest
