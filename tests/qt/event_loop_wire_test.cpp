// event_loop_wire_test.cpp -- notifications driving a real event loop, seen
// from the daemon's side of the pipes: a Qt program (its KirvQtC filter
// calls kirv_vt_stdin_handler) and a poll() program (on its window queue's
// descriptor) each dispatch every packet the test writes, and the
// notification of a message that a synchronous wait took is withdrawn, so
// the loop does not come back for it.
#include <gtest/gtest.h>

#include <string>

#include "kirv/kirv.h"
#include "packet/packet.h"
#include "support/played_daemon.h"
#include "support/yav_fixture.h"

namespace {

using kirv::test::deadline_in;
using kirv::test::kDefaultWait;
using kirv::test::Packet;

using kirv::test::kParent;

struct Loop {
    const char *program;
    // What "count" answers after "hello" and "ask": the Qt root object has
    // seen the events of hello and ask (count's own reaches it after the
    // filter has run the handler); the poll loop has taken the WM_STDIN of
    // hello, ask and count.  The ACK taken inside "ask" adds none.
    const char *count_after_ask;
    // The poll program registers with QOvtMainLoopEx, after a window given
    // before kirv_init and a null one, both refused.
    bool window_registration;
};

class EventLoop : public ::testing::TestWithParam<Loop>, public kirv::test::PlayedDaemon {
  protected:
    void SetUp() override {
        kirv::test::PlayedProgram program;
        program.program = GetParam().program;
        program.environment["QT_QPA_PLATFORM"] = "offscreen";
        ASSERT_TRUE(start(program));
        if (GetParam().window_registration) expect("STATUS", "IDLE", "yav");
    }
    // say sends text with its NUL as the parent's packet.
    void say(int category, const std::string &text) {
        std::string data = text;
        data.push_back('\0');
        send(category, data);
    }
    void expect(const std::string &category, const std::string &text, const std::string &destination = kParent) {
        Packet p;
        ASSERT_TRUE(next(&p)) << "expected " << category << " \"" << text << "\"";
        EXPECT_EQ(p.destination, destination);
        EXPECT_EQ(p.source, own());
        EXPECT_EQ(p.category, category);
        EXPECT_EQ(p.text(), text);
    }
    // command sends CMD text and expects the library's ACK, then the answer.
    void command(const std::string &text, const std::string &answer) {
        SCOPED_TRACE(text);
        say(KIRV_CMD, text);
        expect("ACK", "");
        expect("DONE", answer);
    }
};

TEST_P(EventLoop, KillRunsTheCallbackAndEndsTheProgram) {
    command("hello", "hello");
    send(KIRV_KILL);
    expect("DATA", "killed");
    // The farewell waits for the daemon's acknowledgement.
    expect("SRVR_ERR", "", "yav");
    send_from("yav", KIRV_ACK);
    EXPECT_EQ(child().exit_code(), 0) << child().stderr_text();
}

TEST_P(EventLoop, EveryPacketIsDispatchedOnceAndWithdrawnNotificationsStayAway) {
    if (GetParam().window_registration) {
        for (const char *refusal : {"QOvtMainLoop: invalid stdio redirection, use -yav_debug or qodaemon, aborting...\n",
                                    "QOvtMainLoop: Window handle = (null), aborting...\n"})
            EXPECT_TRUE(child().wait_stderr_contains(refusal, deadline_in(kDefaultWait))) << refusal;
    }
    command("hello", "hello");
    say(KIRV_CMD, "ask question");
    expect("ACK", "");
    expect("CMD", "question");
    // The program waits for this ACK inside its callback: the wait takes it
    // from the internal pipe and withdraws its notification.
    send(KIRV_ACK);
    expect("DONE", "asked");
    command("count", GetParam().count_after_ask);
    command(std::string(3000, 'x'), std::string(3000, 'x'));
    // An interrupt reaches the callback while the loop is idle, and the
    // loop goes on afterwards.
    send(KIRV_INTR);
    expect("DATA", "interrupted");
    command("after the interrupt", "after the interrupt");

    // The daemon going away ends the loop.
    child().close_stdin();
    EXPECT_TRUE(child().wait_stderr_contains("daemon gone", deadline_in(kDefaultWait))) << child().stderr_text();
    EXPECT_EQ(child().exit_code(), 0) << child().stderr_text();
}

INSTANTIATE_TEST_SUITE_P(Loops, EventLoop,
                         ::testing::Values(Loop{"qt_echo_server", "2", false}, Loop{"window_echo_server", "3", true}),
                         [](const auto &info) { return std::string(info.param.program); });

}  // namespace
