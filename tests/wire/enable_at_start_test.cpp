// enable_at_start_test.cpp -- a server that the command line enables
// without an address is started by kirv_init only once the reader thread
// can bring the daemon's answer: its invocation is answered and its entry
// holds the address the daemon gave.
#include <gtest/gtest.h>

#include <string>

#include "kirv/kirv.h"
#include "support/played_daemon.h"

namespace {

using kirv::test::deadline_in;
using kirv::test::kDefaultWait;

TEST(EnableAtStart, ADefaultEnabledServerIsInvokedOnceTheReaderRuns) {
    kirv::test::PlayedDaemon played;
    kirv::test::PlayedProgram program;
    program.program = "enable_at_start";
    program.trailing = {"-yav_disable", "srv", "-yav_enable", "srv", "default"};
    ASSERT_TRUE(played.start(program));
    kirv::test::ChildProcess &child = played.child();
    kirv::test::Packet invoke;
    ASSERT_TRUE(played.next(&invoke));
    ASSERT_EQ(invoke.category, "INVOKE");
    EXPECT_NE(invoke.text().find(" srv"), std::string::npos) << invoke.text();
    played.send_from("yav", KIRV_ACCEPT, "77@testhost");
    EXPECT_TRUE(child.wait_stderr_contains("init 1 0", deadline_in(kDefaultWait))) << child.stderr_text();
    EXPECT_TRUE(child.wait_stderr_contains("srv 77@testhost", deadline_in(kDefaultWait))) << child.stderr_text();
    child.close_stdin();
    EXPECT_EQ(child.exit_code(), 0);
}

}  // namespace
