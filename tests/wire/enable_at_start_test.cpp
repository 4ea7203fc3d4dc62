// enable_at_start_test.cpp -- a server that the command line enables
// without an address is started by kirv_init only once the reader thread
// can bring the daemon's answer: its invocation is answered and its entry
// holds the address the daemon gave.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <string>

#include "packet/packet.h"
#include "support/child_process.h"
#include "support/yav_fixture.h"

namespace {

using kirv::test::deadline_in;
using kirv::test::kDefaultWait;

TEST(EnableAtStart, ADefaultEnabledServerIsInvokedOnceTheReaderRuns) {
    kirv::test::ChildOptions options;
    options.argv = {kirv::test::program_path("enable_at_start"), "-yav_parentid", "4242@testhost",
                    "-yav_parentname", "tester", "-yav_disable", "srv", "-yav_enable", "srv", "default"};
    kirv::test::ChildProcess child;
    ASSERT_TRUE(child.start(options)) << child.error();
    std::string pending;
    kirv::test::Packet invoke;
    ASSERT_TRUE(kirv::test::read_packet(child.stdout_fd(), &pending, &invoke, deadline_in(kDefaultWait)))
        << child.stderr_text();
    ASSERT_EQ(invoke.category, "INVOKE");
    EXPECT_NE(invoke.text().find(" srv"), std::string::npos) << invoke.text();
    ASSERT_TRUE(child.write_stdin(kirv::packet::frame_to_string(invoke.source, "yav", KIRV_ACCEPT, "77@testhost")));
    EXPECT_TRUE(child.wait_stderr_contains("init 1 0", deadline_in(kDefaultWait))) << child.stderr_text();
    EXPECT_TRUE(child.wait_stderr_contains("srv 77@testhost", deadline_in(kDefaultWait))) << child.stderr_text();
    child.close_stdin();
    EXPECT_EQ(child.exit_code(), 0);
}

}  // namespace
