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
#include "support/child_process.h"
#include "support/yav_fixture.h"

namespace {

using kirv::packet::frame_to_string;
using kirv::test::ChildProcess;
using kirv::test::deadline_in;
using kirv::test::kDefaultWait;
using kirv::test::Packet;

const std::string kParent = "4242@testhost";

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

class EventLoop : public ::testing::TestWithParam<Loop> {
  protected:
    void SetUp() override {
        kirv::test::ChildOptions options;
        options.argv = {kirv::test::program_path(GetParam().program), "-yav_parentid", kParent, "-yav_parentname",
                        "tester"};
        options.environment["QT_QPA_PLATFORM"] = "offscreen";
        ASSERT_TRUE(child_.start(options)) << child_.error();
        own_ = kirv::test::address_of(child_.pid());
        if (GetParam().window_registration) expect("STATUS", "IDLE", "yav");
    }
    void send(int category, const std::string &text) {
        std::string data = text;
        data.push_back('\0');
        ASSERT_TRUE(child_.write_stdin(frame_to_string(own_, kParent, category, data)));
    }
    void expect(const std::string &category, const std::string &text, const std::string &destination = kParent) {
        Packet p;
        ASSERT_TRUE(kirv::test::read_packet(child_.stdout_fd(), &pending_, &p, deadline_in(kDefaultWait)))
            << "expected " << category << " \"" << text << "\"; stderr: " << child_.stderr_text();
        EXPECT_EQ(p.destination, destination);
        EXPECT_EQ(p.source, own_);
        EXPECT_EQ(p.category, category);
        EXPECT_EQ(p.text(), text);
    }
    // command sends CMD text and expects the library's ACK, then the answer.
    void command(const std::string &text, const std::string &answer) {
        SCOPED_TRACE(text);
        send(KIRV_CMD, text);
        expect("ACK", "");
        expect("DONE", answer);
    }
    ChildProcess child_;
    std::string own_;
    std::string pending_;
};

TEST_P(EventLoop, KillRunsTheCallbackAndEndsTheProgram) {
    command("hello", "hello");
    ASSERT_TRUE(child_.write_stdin(frame_to_string(own_, kParent, KIRV_KILL)));
    expect("DATA", "killed");
    // The farewell waits for the daemon's acknowledgement.
    expect("SRVR_ERR", "", "yav");
    ASSERT_TRUE(child_.write_stdin(frame_to_string(own_, "yav", KIRV_ACK)));
    EXPECT_EQ(child_.exit_code(), 0) << child_.stderr_text();
}

TEST_P(EventLoop, EveryPacketIsDispatchedOnceAndWithdrawnNotificationsStayAway) {
    if (GetParam().window_registration) {
        for (const char *refusal : {"QOvtMainLoop: invalid stdio redirection, use -yav_debug or qodaemon, aborting...\n",
                                    "QOvtMainLoop: Window handle = (null), aborting...\n"})
            EXPECT_TRUE(child_.wait_stderr_contains(refusal, deadline_in(kDefaultWait))) << refusal;
    }
    command("hello", "hello");
    send(KIRV_CMD, "ask question");
    expect("ACK", "");
    expect("CMD", "question");
    // The program waits for this ACK inside its callback: the wait takes it
    // from the internal pipe and withdraws its notification.
    ASSERT_TRUE(child_.write_stdin(frame_to_string(own_, kParent, KIRV_ACK)));
    expect("DONE", "asked");
    command("count", GetParam().count_after_ask);
    command(std::string(3000, 'x'), std::string(3000, 'x'));
    // An interrupt reaches the callback while the loop is idle, and the
    // loop goes on afterwards.
    ASSERT_TRUE(child_.write_stdin(frame_to_string(own_, kParent, KIRV_INTR)));
    expect("DATA", "interrupted");
    command("after the interrupt", "after the interrupt");

    // The daemon going away ends the loop.
    child_.close_stdin();
    EXPECT_TRUE(child_.wait_stderr_contains("daemon gone", deadline_in(kDefaultWait))) << child_.stderr_text();
    EXPECT_EQ(child_.exit_code(), 0) << child_.stderr_text();
}

INSTANTIATE_TEST_SUITE_P(Loops, EventLoop,
                         ::testing::Values(Loop{"qt_echo_server", "2", false}, Loop{"window_echo_server", "3", true}),
                         [](const auto &info) { return std::string(info.param.program); });

}  // namespace
