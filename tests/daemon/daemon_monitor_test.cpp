// daemon_monitor_test.cpp -- the traffic monitor of yav: a subscriber sees
// one line per routed packet with its head and the start of its data, its
// filters, the refusals, and a subscriber that does not read is told how
// many copies it missed while routing goes on.
#include <sstream>

#include "daemon_fixture.h"

namespace kirv::test {
namespace {

const std::string kWatcher = "1000002@tester";

class MonitorTest : public DaemonTest {
  protected:
    // watch attaches the watcher and subscribes it with the given words.
    void watch(const std::string &filters = {}) {
        ASSERT_TRUE(watcher_.connect(yav_.port()));
        ASSERT_TRUE(watcher_.attach(kWatcher, "watcher"));
        Packet answer = request(watcher_, kWatcher, "CMD", "monitor" + (filters.empty() ? "" : " " + filters));
        ASSERT_EQ(answer.category, "EDONE") << answer.raw;
        ASSERT_EQ(answer.text(), "monitoring");
    }
    // next_line reads the watcher's next monitor line.
    std::string next_line() {
        Packet p;
        if (!watcher_.receive(&p)) return "(nothing)";
        EXPECT_EQ(p.source, "yav");
        EXPECT_EQ(p.category, "DATA");
        return p.text();
    }
    PacketClient watcher_;
};

// Fields splits "packet TIME FROM TO CATEGORY LENGTH PREFIX" into its words;
// the prefix is the rest of the line.
std::vector<std::string> fields(const std::string &line) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (int i = 0; i < 6; ++i) {
        std::size_t blank = line.find(' ', at);
        out.push_back(line.substr(at, blank - at));
        if (blank == std::string::npos) return out;
        at = blank + 1;
    }
    out.push_back(line.substr(at));
    return out;
}

TEST_F(MonitorTest, ARoutedPacketShowsOnceWithItsHeadAndData) {
    const std::string peer = start_peer();
    watch();
    ASSERT_TRUE(me_.send(peer, kMe, "DATA", "hello\tthere"));
    ASSERT_TRUE(me_.expect(kMe, peer, "DATA", "hello\tthere"));
    auto sent = fields(next_line());
    ASSERT_EQ(sent.size(), 7u);
    EXPECT_EQ(sent[0], "packet");
    EXPECT_NE(sent[1].find('.'), std::string::npos) << sent[1];
    const double when = std::stod(sent[1]);
    EXPECT_NEAR(when, static_cast<double>(::time(nullptr)), 60.0);
    EXPECT_EQ(sent[2], kMe);
    EXPECT_EQ(sent[3], peer);
    EXPECT_EQ(sent[4], "DATA");
    EXPECT_EQ(sent[5], "11");
    EXPECT_EQ(sent[6], "hello\\x09there");
    auto echoed = fields(next_line());
    ASSERT_EQ(echoed.size(), 7u);
    EXPECT_EQ(echoed[2], peer);
    EXPECT_EQ(echoed[3], kMe);
    // Nothing else was routed: the next line is the one of the next packet.
    ASSERT_TRUE(me_.send(peer, kMe, "DATA", std::string(100, 'x')));
    ASSERT_TRUE(me_.expect(kMe, peer, "DATA", std::string(100, 'x')));
    auto large = fields(next_line());
    ASSERT_EQ(large.size(), 7u);
    EXPECT_EQ(large[2], kMe);
    EXPECT_EQ(large[5], "100");
    EXPECT_EQ(large[6], std::string(64, 'x') + "...");
}

TEST_F(MonitorTest, FiltersChooseSourceDestinationAndCategory) {
    const std::string peer = start_peer();
    struct Case {
        std::string filters;
        std::string first_from;  // the source of the first line the watcher sees
        std::string category;
    };
    const std::vector<Case> cases = {
        {"from=" + peer, peer, "DATA"},
        {"to=" + peer + " category=CMD", kMe, "CMD"},
        {"from=tester", kMe, "DATA"},  // a program name matches too
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.filters);
        watcher_.close();
        watch(c.filters);
        ASSERT_TRUE(me_.send(peer, kMe, "DATA", "one"));
        ASSERT_TRUE(me_.expect(kMe, peer, "DATA", "one"));
        ASSERT_TRUE(tell(peer, "send " + kMe + " DATA two"));
        ASSERT_TRUE(me_.expect(kMe, peer, "DATA", "two"));
        auto line = fields(next_line());
        ASSERT_EQ(line.size(), 7u);
        EXPECT_EQ(line[2], c.first_from);
        EXPECT_EQ(line[4], c.category);
    }
}

TEST_F(MonitorTest, BadSubscriptionsAreRefusedWithAReason) {
    struct Case {
        std::string command;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"monitor category=BOGUS", "unknown category: BOGUS"},
        {"monitor sideways", "monitor wants from=X, to=Y or category=NAME, not sideways"},
        {"monitor from=", "monitor wants from=X, to=Y or category=NAME, not from="},
        {"unmonitor now", "wrong number of arguments: unmonitor now"},
    };
    for (const auto &c : cases) {
        Packet answer = request("CMD", c.command);
        EXPECT_EQ(answer.category, "EERROR") << c.command;
        EXPECT_EQ(answer.text(), c.reason);
    }
    // Not attached: no subscription.
    PacketClient stranger;
    ASSERT_TRUE(stranger.connect(yav_.port()));
    EXPECT_EQ(request(stranger, "5@nowhere", "CMD", "monitor").category, "ENAK");
}

TEST(MonitorAccessTest, APeerOfAnotherInterfaceMayNotWatch) {
    // A peer let in by --allow is not known to be the daemon's user.
    const std::string ip = non_loopback_ipv4();
    if (ip.empty()) GTEST_SKIP() << "no non-loopback IPv4 interface";
    YavDaemon yav;
    YavOptions options;
    options.options = {"--listen", ip, "--allow", ip};
    ASSERT_TRUE(yav.start(options)) << yav.error();
    PacketClient remote;
    ASSERT_TRUE(remote.connect(yav.port(), ip));
    ASSERT_TRUE(remote.attach(kWatcher, "remote watcher"));
    ASSERT_TRUE(remote.send("yav", kWatcher, "CMD", "monitor"));
    Packet answer;
    ASSERT_TRUE(remote.receive(&answer));
    EXPECT_EQ(answer.category, "EERROR");
    EXPECT_EQ(answer.text(), "only the daemon's own user may watch the traffic");
}

TEST_F(MonitorTest, UnmonitorEndsTheCopies) {
    const std::string peer = start_peer();
    watch();
    EXPECT_EQ(request(watcher_, kWatcher, "CMD", "unmonitor").category, "EDONE");
    ASSERT_TRUE(me_.send(peer, kMe, "DATA", "unseen"));
    ASSERT_TRUE(me_.expect(kMe, peer, "DATA", "unseen"));
    // The watcher's next packet is the answer to its own request, no copy.
    EXPECT_EQ(request(watcher_, kWatcher, "CMD", "list").category, "EDONE");
}

TEST_F(MonitorTest, ASubscriberThatDoesNotReadIsToldWhatItMissed) {
    const std::string a = start_peer();
    const std::string b = start_peer();
    watch("from=" + a);
    // The watcher reads nothing while a streams to b; b's report says the
    // whole stream was routed, in order, without waiting for the watcher.
    constexpr long kCount = 200000;
    ASSERT_TRUE(tell(a, "stream " + b + " " + std::to_string(kCount)));
    ASSERT_TRUE(me_.expect(kMe, b, "DATA", "ok " + a + " " + std::to_string(kCount),
                           deadline_in(std::chrono::seconds(60))));
    long lines = 0, missed = 0;
    while (lines + missed < kCount + 1) {
        const std::string line = next_line();
        if (line.rfind("missed ", 0) == 0) {
            missed += std::stol(line.substr(7));
        } else {
            ASSERT_EQ(line.rfind("packet ", 0), 0u) << line;
            ++lines;
        }
    }
    EXPECT_EQ(lines + missed, kCount + 1);
    EXPECT_GT(missed, 0);
    EXPECT_GT(lines, 0);
}

}  // namespace
}  // namespace kirv::test
