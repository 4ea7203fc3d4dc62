// reader_forwarding_test.cpp -- the reader thread's hand-over, seen from the
// daemon's side of the pipes: every forwarded packet reaches the program's
// thread whole and in order with one notification, PING and packets without
// a category word never reach it, and a channel that ends or goes out of
// step becomes one SRVR_ERR from "yav" followed by the end of the internal
// pipe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packet/packet.h"
#include "support/played_daemon.h"

namespace {

using kirv::packet::frame_to_string;
using kirv::test::deadline_in;
using kirv::test::kDefaultWait;

using kirv::test::kParent;

// EchoChild is reader_echo started as a child of the test, the test
// playing its daemon.
class EchoChild : public ::testing::Test, public kirv::test::PlayedDaemon {
  protected:
    void SetUp() override { restart(); }
    void restart() {
        kirv::test::PlayedProgram program;
        program.program = "reader_echo";
        ASSERT_TRUE(start(program));
    }
    void expect_echo(const std::string &packet) {
        kirv::test::Packet got;
        ASSERT_TRUE(next(&got));
        EXPECT_EQ(got.raw, packet);
    }
    // expect_channel_lost: the program learns that the daemon is gone, then
    // finds the internal pipe ended, and exits.
    void expect_channel_lost() {
        expect_echo(frame_to_string(own(), "yav", 13));
        EXPECT_EQ(child().exit_code(), 0) << child().stderr_text();
        EXPECT_TRUE(child().wait_stderr_contains("internal pipe ended", deadline_in(kDefaultWait)));
    }
};

TEST_F(EchoChild, PacketsOfEverySizeArriveWholeAndInOrder) {
    std::vector<std::string> packets = {
        frame_to_string(own(), kParent, 7, "run"),
        frame_to_string(own(), kParent, 14),
        // Larger than one piece of the hand-over (30720 bytes): 30720 + 9280.
        frame_to_string(own(), kParent, 11, std::string(40000 - 6 - own().size() - kParent.size() - 8, 'd')),
        frame_to_string(own(), kParent, 11, std::string(200000, '\0')),
        frame_to_string(own(), "yav", 2, "IDLE"),
    };
    ASSERT_EQ(packets[2].size(), 40000u);
    // One at a time: the echo of one packet must not wait behind the test's
    // write of the next.
    for (const auto &p : packets) {
        ASSERT_TRUE(child().write_stdin(p));
        expect_echo(p);
    }
    child().close_stdin();
    expect_channel_lost();
}

TEST_F(EchoChild, PingAndPacketsWithoutACategoryWordAreDropped) {
    std::string no_category = "000006x y";
    no_category.append(3, '\0');
    std::string good = frame_to_string(own(), kParent, 11, "after");
    ASSERT_TRUE(child().write_stdin(frame_to_string(own(), "yav", 27) + no_category + good));
    expect_echo(good);
    EXPECT_TRUE(child().wait_stderr_contains("@@@ kirv_vt_thread(2): bad packet received : length=000006",
                                            deadline_in(kDefaultWait)));
    child().close_stdin();
    expect_channel_lost();
}

TEST_F(EchoChild, BrokenLengthFieldEndsTheChannelOnce) {
    struct Case {
        const char *name;
        std::string bytes;
    };
    // A cut-short body is the same as an end of input in the middle of a packet.
    std::string cut = frame_to_string(own(), kParent, 11, "0123456789");
    for (const Case &c : {Case{"not digits", "00a012xxxx"}, Case{"over the limit", "999999xx"},
                          Case{"cut short", cut.substr(0, cut.size() - 5)}}) {
        SCOPED_TRACE(c.name);
        restart();
        std::string good = frame_to_string(own(), kParent, 11, "before");
        ASSERT_TRUE(child().write_stdin(good + c.bytes));
        expect_echo(good);
        if (std::string(c.name) == "cut short") child().close_stdin();
        expect_channel_lost();
    }
}

}  // namespace
