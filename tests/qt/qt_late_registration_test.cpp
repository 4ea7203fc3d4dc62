// qt_late_registration_test.cpp -- a message that arrives before a Qt
// program registers its KirvQtC still reaches the program's callback: the
// registration announces what is already waiting.
#include <gtest/gtest.h>

#include <string>

#include "kirv/kirv.h"
#include "support/played_daemon.h"

namespace {

using namespace kirv::test;

TEST(QtLateRegistration, AMessageWaitingBeforeTheRegistrationIsAnnounced) {
    PlayedDaemon played;
    PlayedProgram program;
    program.program = "qt_late_registration";
    program.environment = {{"QT_QPA_PLATFORM", "offscreen"}};
    ASSERT_TRUE(played.start(program));
    played.send(KIRV_DATA, "hello");
    Packet p;
    // The program reports its status to the daemon first; then the answer.
    do {
        ASSERT_TRUE(played.next(&p)) << "no answer";
    } while (p.destination != kParent);
    EXPECT_EQ(p.category, "DATA");
    EXPECT_EQ(p.text(), "seen");
    played.child().close_stdin();
    EXPECT_EQ(played.child().exit_code(), 0) << played.child().stderr_text();
}

}  // namespace
