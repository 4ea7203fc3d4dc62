// daemon_routing_test.cpp -- delivery by address, SRVR_ERR for addresses that
// are not there, ends of processes reported once to everyone concerned, the
// kill grace, garbage on a child's stream, and backpressure.
#include <poll.h>
#include <sys/socket.h>

#include <fstream>
#include <set>

#include "daemon_fixture.h"

namespace kirv::test {
namespace {

using RoutingTest = DaemonTest;

std::string framed(const std::string &destination, const std::string &source, const std::string &category,
                   const std::string &data) {
    return packet::frame_to_string(destination, source, packet::category_code(category), data, true);
}

// unframed builds a packet by hand, for bodies the packet module would not make.
std::string unframed(const std::string &body) {
    char length[8];
    std::snprintf(length, sizeof length, "%06zu", body.size());
    return length + body;
}

TEST_F(RoutingTest, PacketsArriveUnchangedBothWays) {
    const std::string peer = start_peer();
    ASSERT_TRUE(tell(peer, "send " + kMe + " DATA two  blanks and more"));
    EXPECT_TRUE(me_.expect(kMe, peer, "DATA", "two  blanks and more"));
    // To the child and back: it echoes its parent's DATA.
    ASSERT_TRUE(me_.send(peer, kMe, "DATA", "echo me"));
    EXPECT_TRUE(me_.expect(kMe, peer, "DATA", "echo me"));
    ASSERT_TRUE(tell(peer, "send " + kMe + " END"));
    EXPECT_TRUE(me_.expect(kMe, peer, "END"));
}

TEST_F(RoutingTest, PacketsOfEverySizeUpToTheLimitPassWhole) {
    const std::string peer = start_peer();
    // The largest data that fits the packet limit with these two addresses.
    const std::size_t header = packet::framed_size(peer.size(), kMe.size(), 4, true, 0);
    const std::size_t largest = packet::kMaxPacket - header;
    for (std::size_t size : {std::size_t(1), std::size_t(3), std::size_t(4096), std::size_t(65543), largest - 3, largest}) {
        SCOPED_TRACE(size);
        const std::string data(size, 'z');
        ASSERT_TRUE(me_.send(peer, kMe, "DATA", data));
        EXPECT_TRUE(me_.expect(kMe, peer, "DATA", data));
    }
    // One byte more is not a packet: the sending side refuses to frame it.
    EXPECT_TRUE(packet::frame_to_string(peer, kMe, packet::category_code("DATA"), std::string(largest + 4, 'z'), true)
                    .empty());
}

TEST_F(RoutingTest, AnAddressThatIsNotThereAnswersSrvrErr) {
    ASSERT_TRUE(me_.send("4242@nowhere", kMe, "CMD", "anyone?"));
    EXPECT_TRUE(me_.expect(kMe, "4242@nowhere", "SRVR_ERR"));
    const std::string peer = start_peer("report");
    ASSERT_TRUE(tell(peer, "send 77@nowhere DATA x"));
    EXPECT_TRUE(me_.expect(kMe, peer, "DATA", "got CMD from " + kMe));
    EXPECT_TRUE(me_.expect(kMe, peer, "DATA", "got SRVR_ERR from 77@nowhere"));
    // A SRVR_ERR to a missing address is not answered with another one.
    ASSERT_TRUE(me_.send("4242@nowhere", kMe, "SRVR_ERR"));
    EXPECT_TRUE(expect_quiet());
}

TEST_F(RoutingTest, AForgedSourceIsDropped) {
    const std::string peer = start_peer();
    ASSERT_TRUE(tell(peer, "raw " + unframed(kMe + " 666@forged DATA forged")));
    ASSERT_TRUE(tell(peer, "send " + kMe + " DATA after"));
    EXPECT_TRUE(me_.expect(kMe, peer, "DATA", "after"));
    EXPECT_TRUE(yav_.wait_log_contains("under the address \"666@forged\"; dropped"));
}

TEST_F(RoutingTest, EveryEndIsReportedExactlyOnce) {
    struct Case {
        const char *name;
        std::function<void(const std::string &)> end;
    };
    const std::vector<Case> cases = {
        {"exit", [&](const std::string &peer) { tell(peer, "exit 3"); }},
        {"SIGKILL", [&](const std::string &peer) { ::kill(pid_of(peer), SIGKILL); }},
        {"farewell", [&](const std::string &peer) { tell(peer, "bye"); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string peer = start_peer();
        c.end(peer);
        EXPECT_TRUE(me_.expect(kMe, peer, "SRVR_ERR"));
        EXPECT_TRUE(expect_quiet());
    }
    // The farewell was acknowledged: the child ends with 0 only on the ACK.
    EXPECT_TRUE(yav_.wait_log_contains("(daemon_peer) exited with status 0"));
    EXPECT_TRUE(yav_.wait_log_contains("(daemon_peer) was killed by signal 9"));
    EXPECT_TRUE(yav_.wait_log_contains("(daemon_peer) exited with status 3"));
}

TEST_F(RoutingTest, ThoseWhoTalkedToAProcessHearOfItsEnd) {
    const std::string listener = start_peer("report");
    const std::string talker = start_peer();
    ASSERT_TRUE(tell(talker, "send " + listener + " DATA hello"));
    EXPECT_TRUE(me_.expect(kMe, listener, "DATA", "got DATA from " + talker));
    ::kill(pid_of(talker), SIGKILL);
    std::set<std::string> got;
    for (int i = 0; i < 2; ++i) {
        Packet p;
        ASSERT_TRUE(me_.receive(&p));
        got.insert(p.raw);
    }
    EXPECT_EQ(got, (std::set<std::string>{framed(kMe, listener, "DATA", "got SRVR_ERR from " + talker),
                                          packet::frame_to_string(kMe, talker, packet::category_code("SRVR_ERR"))}));
    EXPECT_TRUE(expect_quiet());
}

TEST_F(RoutingTest, AKillThatIsIgnoredStillEndsTheProcess) {
    const std::string peer = start_peer();
    ASSERT_TRUE(tell(peer, "ignore-term"));
    ASSERT_TRUE(me_.expect(kMe, peer, "DATA", "ignoring"));
    // daemon_peer takes no notice of KILL; the grace (1000 ms in the
    // fixture) runs out, SIGTERM is ignored too, SIGKILL ends it.
    ASSERT_TRUE(me_.send(peer, kMe, "KILL"));
    EXPECT_TRUE(me_.expect(kMe, peer, "SRVR_ERR", deadline_in(std::chrono::seconds(20))));
    EXPECT_TRUE(yav_.wait_log_contains(peer + " did not end 1000 ms after KILL; sending SIGTERM"));
    EXPECT_TRUE(yav_.wait_log_contains(peer + " did not end after SIGTERM; sending SIGKILL"));
    EXPECT_TRUE(expect_quiet());
}

TEST_F(RoutingTest, GarbageEndsOnlyTheStreamThatIsOutOfStep) {
    const std::string bystander = start_peer();
    struct Case {
        const char *name;
        std::string bytes;
    };
    const std::vector<Case> out_of_step = {
        {"letters in the length", "abcdefgh"},
        {"length at the limit", "999488xxxxxxxx"},
        {"a sign in the length", "-00010yav x PING"},
    };
    for (const auto &c : out_of_step) {
        SCOPED_TRACE(c.name);
        const std::string peer = start_peer();
        ASSERT_TRUE(tell(peer, "raw " + c.bytes));
        EXPECT_TRUE(me_.expect(kMe, peer, "SRVR_ERR"));
        // The log reaches the test through a pipe of its own: the line may
        // still be on its way when the SRVR_ERR is here.
        EXPECT_TRUE(yav_.wait_log_contains(peer + " sent a bad length field; its stream is out of step"));
        ASSERT_TRUE(me_.send(bystander, kMe, "DATA", "still there?"));
        EXPECT_TRUE(me_.expect(kMe, bystander, "DATA", "still there?"));
    }
    EXPECT_TRUE(yav_.wait_log_count("bad length field; its stream is out of step", out_of_step.size()));

    // Whole packets with a bad inside keep the stream in step: logged, dropped.
    const std::string peer = start_peer();
    ASSERT_TRUE(tell(peer, "raw " + unframed("ab cd   ")));
    ASSERT_TRUE(tell(peer, "raw " + unframed("yav " + peer + " BOGUS")));
    ASSERT_TRUE(tell(peer, "raw " + unframed(kMe + " " + peer + " NOSUCH")));
    PacketClient stranger;
    ASSERT_TRUE(stranger.connect(yav_.port()));
    ASSERT_TRUE(stranger.send("yav", "x\ninjected@host", "QUERYP?", "x@y NULL NULL AllProcess ByName"));
    ASSERT_TRUE(tell(peer, "send " + kMe + " DATA in step"));
    EXPECT_TRUE(me_.expect(kMe, peer, "DATA", "in step"));
    EXPECT_TRUE(yav_.wait_log_contains("sent a packet without a category word"));
    EXPECT_TRUE(yav_.wait_log_contains("sent an unknown category \"BOGUS\"; dropped"));
    EXPECT_TRUE(yav_.wait_log_contains("sent an unknown category \"NOSUCH\"; dropped"));
    EXPECT_TRUE(yav_.wait_log_contains("the source \"x\\x0ainjected@host\" (bytes outside the address alphabet"));
    EXPECT_EQ(yav_.log().find("\ninjected"), std::string::npos);
}

// flood_until_blocked writes packets without waiting until the socket stops
// taking them; the daemon stopped reading us.  Returns the bytes taken.
std::size_t flood_until_blocked(PacketClient &client, const std::string &to, std::size_t limit) {
    const std::string bytes = framed(to, kMe, "DATA", std::string(60000, 'x'));
    std::size_t sent = 0, offset = 0;
    while (sent < limit) {
        ssize_t n = ::send(client.fd(), bytes.data() + offset, bytes.size() - offset, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            offset = (offset + static_cast<std::size_t>(n)) % bytes.size();
            continue;
        }
        pollfd p{client.fd(), POLLOUT, 0};
        if (::poll(&p, 1, 500) == 0) break;  // nothing was taken for half a second
    }
    return sent;
}

// A small cap makes the stall show after a few packets.
class BackpressureTest : public DaemonTest {
  protected:
    void SetUp() override {
        YavOptions options;
        options.options = {"--queue-cap", "65536"};
        start_daemon(options);
    }
};

TEST_F(BackpressureTest, AProcessThatStopsReadingStallsOnlyItsSenders) {
    const std::string stalled = start_peer();
    const std::string helper = start_peer();
    const std::string flooder = start_peer();
    ASSERT_TRUE(tell(stalled, "stall"));
    PacketClient other, silent;
    ASSERT_TRUE(silent.connect(yav_.port()));  // connects and never says a word
    ASSERT_TRUE(other.connect(yav_.port()));
    const std::string kOther = "1000002@tester";
    ASSERT_TRUE(other.attach(kOther, "other"));

    const long before = resident_kib(yav_.pid());
    const std::size_t sent = flood_until_blocked(me_, stalled, std::size_t(512) << 20);
    EXPECT_LT(sent, std::size_t(512) << 20) << "the daemon never stopped reading";
    EXPECT_TRUE(yav_.wait_log_contains(kMe + " waits: "));
    const long growth = resident_kib(yav_.pid()) - before;
    EXPECT_LT(growth, 16 * 1024) << "KiB grown while " << sent << " bytes were taken";

    // Others are served meanwhile, and a flood towards a member that does
    // not read arrives whole and in order once it reads.
    ASSERT_TRUE(other.send(helper, kOther, "CMD", "send " + kOther + " DATA alive"));
    EXPECT_TRUE(other.expect(kOther, helper, "DATA", "alive"));
    ASSERT_TRUE(other.send(flooder, kOther, "CMD", "flood " + kOther + " 400 30000"));
    for (int i = 0; i < 400; ++i) ASSERT_TRUE(other.expect(kOther, flooder, "DATA", std::string(30000, 'f'))) << i;

    // The stalled process's end lets its sender go on.
    ::kill(pid_of(stalled), SIGKILL);
    EXPECT_TRUE(yav_.wait_log_contains(kMe + " goes on"));
}

TEST_F(RoutingTest, FiftyChildrenStreamToEachOtherWithNothingLostOrReordered) {
    constexpr int kChildren = 50, kItems = 300;
    std::vector<std::string> peers;
    for (int i = 0; i < kChildren; ++i) peers.push_back(start_peer());
    for (int i = 0; i < kChildren; ++i)
        ASSERT_TRUE(tell(peers[i], "stream " + peers[(i + 1) % kChildren] + " " + std::to_string(kItems)));
    std::set<std::string> reports, expected;
    for (int i = 0; i < kChildren; ++i)
        expected.insert(framed(kMe, peers[(i + 1) % kChildren], "DATA",
                               "ok " + peers[i] + " " + std::to_string(kItems)));
    for (int i = 0; i < kChildren; ++i) {
        Packet p;
        ASSERT_TRUE(me_.receive(&p, deadline_in(std::chrono::seconds(30))));
        reports.insert(p.raw);
    }
    EXPECT_EQ(reports, expected);
}

}  // namespace
}  // namespace kirv::test
