// qt_late_registration_test.cpp -- a message that arrives before a Qt
// program registers its KirvQtC still reaches the program's callback: the
// registration announces what is already waiting.
#include <gtest/gtest.h>

#include <string>

#include "packet/packet.h"
#include "support/child_process.h"
#include "support/yav_fixture.h"

namespace {

using namespace kirv::test;

TEST(QtLateRegistration, AMessageWaitingBeforeTheRegistrationIsAnnounced) {
    const std::string parent = "4242@testhost";
    ChildOptions options;
    options.argv = {program_path("qt_late_registration"), "-yav_parentid", parent, "-yav_parentname", "tester"};
    options.environment = {{"QT_QPA_PLATFORM", "offscreen"}};
    ChildProcess child;
    ASSERT_TRUE(child.start(options)) << child.error();
    const std::string own = address_of(child.pid());
    ASSERT_TRUE(child.write_stdin(kirv::packet::frame_to_string(own, parent, 11, "hello", true)));
    std::string pending;
    Packet p;
    // The program reports its status to the daemon first; then the answer.
    do {
        ASSERT_TRUE(read_packet(child.stdout_fd(), &pending, &p, deadline_in(kDefaultWait)))
            << "no answer; stderr:\n" << child.stderr_text();
    } while (p.destination != parent);
    EXPECT_EQ(p.category, "DATA");
    EXPECT_EQ(p.text(), "seen");
    child.close_stdin();
    EXPECT_EQ(child.exit_code(), 0) << child.stderr_text();
}

}  // namespace
