// core_timers_test.cpp -- the stopwatch arithmetic with injected marks, and
// the processor-time stopwatch's lap rule.
#include <gtest/gtest.h>

#include "core/core.h"

namespace {

TEST(WallStopwatch, DifferenceBorrowsASecondWhenTheMillisecondsWrap) {
    struct Case {
        long now_s;
        unsigned now_ms;
        long mark_s;
        unsigned mark_ms;
        int seconds;
        int microseconds;
    };
    const Case cases[] = {
        {12, 100, 10, 900, 1, 200000},  // the lap mark at 10.900, now at 12.100
        {12, 900, 10, 100, 2, 800000},
        {10, 500, 10, 500, 0, 0},
        {11, 0, 10, 999, 0, 1000},
        {5, 999, 5, 0, 0, 999000},
        {1766000000, 250, 0, 0, 1766000000, 250000},  // marks still zero: time since the epoch
    };
    for (const Case &c : cases) {
        int seconds = -1, microseconds = -1;
        kirv::wall_difference(c.now_s, c.now_ms, c.mark_s, c.mark_ms, &seconds, &microseconds);
        EXPECT_EQ(seconds, c.seconds) << c.now_s << "." << c.now_ms << " - " << c.mark_s << "." << c.mark_ms;
        EXPECT_EQ(microseconds, c.microseconds) << c.now_s << "." << c.now_ms << " - " << c.mark_s << "." << c.mark_ms;
    }
}

TEST(WallStopwatch, ReadingsAreInWholeMilliseconds) {
    ASSERT_EQ(kirv_start_time(), 1);
    int seconds = -1, microseconds = -1;
    ASSERT_EQ(kirv_elapsed_time(&seconds, &microseconds), 1);
    EXPECT_GE(seconds, 0);
    EXPECT_EQ(microseconds % 1000, 0);
    EXPECT_LT(microseconds, 1000000);
    ASSERT_EQ(kirv_total_time(&seconds, &microseconds), 1);
    EXPECT_EQ(microseconds % 1000, 0);
}

// burn spends at least ms milliseconds of processor time.
void burn(long ms) {
    long until = kirv::platform::processor_ms() + ms;
    volatile unsigned sink = 0;
    while (kirv::platform::processor_ms() < until) sink = sink + 1;
}

TEST(CpuStopwatch, EachReadingMovesTheLapMark) {
    ASSERT_EQ(kirv_start_cpu_time(), 1);
    burn(60);
    double first = -1, second = -1, total = -1;
    ASSERT_EQ(kirv_elapsed_cpu_time(&first), 1);
    ASSERT_EQ(kirv_elapsed_cpu_time(&second), 1);
    EXPECT_GE(first, 0.06);
    // The second reading counts only the time between the two calls.
    EXPECT_LT(second, 0.02);
    EXPECT_GE(second, 0.0);
    burn(30);
    ASSERT_EQ(kirv_total_cpu_time(&total), 1);
    EXPECT_GE(total, 0.09);
    // kirv_total_cpu_time moved the lap mark too.
    ASSERT_EQ(kirv_elapsed_cpu_time(&second), 1);
    EXPECT_LT(second, 0.02);
}

}  // namespace
