// thread_sanitizer.h -- what the tests must know about a ThreadSanitizer
// build.
//
// ThreadSanitizer runs an asynchronous signal's handler only when the
// thread next leaves one of its intercepted calls.  A thread that only
// computes, or sits in a restarted blocking read or poll, never does: the
// freeze signal stays pending and a freeze of that thread never completes.
// The tests that freeze such a thread cannot run under it; the freeze
// itself is covered by the other builds.
#pragma once

#include <gtest/gtest.h>

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderThreadSanitizer = true;
#define KIRV_SKIP_FREEZE_OF_A_BLOCKED_THREAD_UNDER_TSAN() \
    GTEST_SKIP() << "the freeze signal cannot reach a computing or blocked thread under ThreadSanitizer"
#else
inline constexpr bool kUnderThreadSanitizer = false;
#define KIRV_SKIP_FREEZE_OF_A_BLOCKED_THREAD_UNDER_TSAN() (void)0
#endif
