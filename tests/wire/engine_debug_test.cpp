// engine_debug_test.cpp -- the receive and send paths in debug mode, where
// console lines stand in for the daemon and every peer and sent messages
// are printed instead of written as packets.
#include <gtest/gtest.h>

#include "support/child_process.h"

namespace {

using kirv::test::ChildOptions;
using kirv::test::ChildProcess;
using kirv::test::deadline_in;
using kirv::test::kDefaultWait;

TEST(DebugConsole, LinesAreMessagesAndSentMessagesArePrinted) {
    ChildOptions options;
    options.argv = {kirv::test::program_path("engine_peer"), "-yav_debug"};
    ChildProcess child;
    ASSERT_TRUE(child.start(options)) << child.error();
    ASSERT_TRUE(child.wait_stderr_contains("ready -1", deadline_in(kDefaultWait)));
    // Comments and blank lines are no messages; a category that does not
    // apply is reported and ignored; a CMD reaches the callback, whose
    // instruction sends a DONE that is printed.
    ASSERT_TRUE(child.write_stdin("# a comment\n\n   \nACK\nNOSUCH x\nCMD send 8 all done\n"));
    EXPECT_TRUE(child.wait_stderr_contains("category ACK does not apply in debug mode line ignored",
                                           deadline_in(kDefaultWait)));
    EXPECT_TRUE(child.wait_stderr_contains("invalid category NOSUCH, line ignored", deadline_in(kDefaultWait)));
    EXPECT_TRUE(child.wait_stderr_contains("cb 0 7 15 [send 8 all done]", deadline_in(kDefaultWait)));
    std::string printed;
    ASSERT_TRUE(child.read_stdout(&printed, std::string("DONE all done\n").size(), deadline_in(kDefaultWait)))
        << child.stderr_text();
    EXPECT_EQ(printed, "DONE all done\n");
    EXPECT_TRUE(child.wait_stderr_contains("result send 1 0", deadline_in(kDefaultWait)));
}

}  // namespace
