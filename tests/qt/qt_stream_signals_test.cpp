// qt_stream_signals_test.cpp -- KirvQtC's signals in a real QCoreApplication
// loop under the real yav: a client receives a 100 000-item stream item by
// item from its loop, and then a stream whose sender ends mid-way.
#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/yav_fixture.h"

namespace {

using kirv::test::deadline_in;

TEST(QtStreamSignals, ItemsEndAndAPeerEndingMidStreamReachTheLoop) {
    kirv::test::YavDaemon yav;
    kirv::test::YavOptions options;
    options.program = {kirv::test::program_path("qt_stream_client")};
    options.tcp = false;
    ASSERT_TRUE(yav.start(options)) << yav.error();
    EXPECT_EQ(yav.exit_code(deadline_in(std::chrono::milliseconds(120000))), 0) << yav.log();
    EXPECT_TRUE(yav.wait_log_contains("qt_stream_client: 100000 items in order, END \"100000 items\"")) << yav.log();
    EXPECT_TRUE(yav.wait_log_contains("qt_stream_client: DONE after the stream")) << yav.log();
    EXPECT_TRUE(yav.wait_log_contains("qt_stream_client: the sender ended mid-stream after")) << yav.log();
    EXPECT_EQ(yav.log_count("FAIL"), 0u) << yav.log();
}

}  // namespace
