// hosts_link_test.cpp -- linked daemons on real test hosts: programs started
// on another host, packets both ways, chains, and every end reported once,
// also when the link is lost (the daemon killed, the remote shell killed, a
// partition).
#include <algorithm>
#include <random>

#include "hosts_fixture.h"

namespace kirv::test {
namespace {

TEST_F(HostsTest, AProgramStartedOnAnotherHostTalksBothWaysAndItsEndComesOnce) {
    const std::string child = start_peer("hostb", "report");
    EXPECT_EQ(child.substr(child.find('@')), "@hostb");
    // DATA echoed back, unchanged both ways.
    ASSERT_TRUE(me_.send(child, kMe, "DATA", "hello across"));
    ASSERT_TRUE(me_.expect(kMe, child, "DATA", "got DATA from " + kMe));
    ASSERT_TRUE(me_.expect(kMe, child, "DATA", "hello across"));
    // INTR crosses as it is.
    ASSERT_TRUE(me_.send(child, kMe, "INTR"));
    ASSERT_TRUE(me_.expect(kMe, child, "DATA", "got INTR from " + kMe));
    // The process list of hosta shows the program it started on hostb.
    Packet list = request("CMD", "list");
    EXPECT_EQ(list.category, "EDONE");
    EXPECT_NE(list.text().find("daemon_peer " + child + " IDLE 1000001"), std::string::npos) << list.text();
    // KILL crosses too; the program ignores it, so hostb's daemon ends it
    // after its kill grace, and the end comes back once.
    ASSERT_TRUE(me_.send(child, kMe, "KILL"));
    ASSERT_TRUE(me_.expect(kMe, child, "DATA", "got KILL from " + kMe));
    ASSERT_TRUE(expect_ends({child}, deadline_in(kDefaultWait)));
    EXPECT_TRUE(expect_quiet());
}

TEST_F(HostsTest, AStreamAcrossTheLinkArrivesWholeAndInOrder) {
    const std::string child = start_peer("hostb");
    ASSERT_TRUE(tell(child, "stream " + kMe + " 5000"));
    for (int i = 0; i < 5000; ++i) ASSERT_TRUE(me_.expect(kMe, child, "DATA", "seq " + std::to_string(i)));
    ASSERT_TRUE(me_.expect(kMe, child, "DATA", "seq-end 5000"));
    EXPECT_TRUE(expect_quiet());
}

TEST_F(HostsTest, AChainOfHostsStartsAndEndsAProgramOnTheThird) {
    const std::string b = start_peer("hostb", "report");
    // b asks its own daemon for a program on hostc.
    ASSERT_TRUE(tell(b, "send yav INVOKE /tmp hostc:daemon_peer"));
    ASSERT_TRUE(me_.expect(kMe, b, "DATA", "got CMD from " + kMe));
    ASSERT_TRUE(me_.expect(kMe, b, "DATA", "got ACCEPT from yav"));
    Packet up;
    ASSERT_TRUE(me_.receive(&up));
    ASSERT_EQ(up.text().rfind("got DATA from ", 0), 0u) << up.raw;
    const std::string c = up.text().substr(std::string("got DATA from ").size());
    EXPECT_EQ(c.substr(c.find('@')), "@hostc");
    // b tells c to end; c's end reaches b once, over the link of hostb and hostc.
    ASSERT_TRUE(tell(b, "send " + c + " CMD exit 3"));
    ASSERT_TRUE(me_.expect(kMe, b, "DATA", "got CMD from " + kMe));
    ASSERT_TRUE(me_.expect(kMe, b, "DATA", "got SRVR_ERR from " + c));
    EXPECT_TRUE(expect_quiet());
}

TEST_F(HostsTest, HostsThatCannotBeLinkedAnswerAtOnce) {
    // Not a host name: nothing is started, the sender hears at once.
    ASSERT_TRUE(me_.send("5@-oProxyCommand=x", kMe, "DATA", "x"));
    ASSERT_TRUE(me_.expect(kMe, "5@-oProxyCommand=x", "SRVR_ERR"));
    // A host the remote shell cannot reach: the invocation is refused once
    // the link fails, and a packet there is answered by its end.
    ASSERT_TRUE(me_.send("yav", kMe, "INVOKE", "/tmp nohost:daemon_peer"));
    ASSERT_TRUE(me_.send("7@nohost", kMe, "DATA", "x"));
    Packet first, second;
    ASSERT_TRUE(me_.receive(&first));
    ASSERT_TRUE(me_.receive(&second));
    std::set<std::string> seen = {first.category + " " + first.source, second.category + " " + second.source};
    EXPECT_EQ(seen, (std::set<std::string>{"REJECT yav", "SRVR_ERR 7@nohost"}));
    EXPECT_TRUE(expect_quiet());
}

// The three ways a link is lost, each reported once within the bound.
enum class Loss { kDaemonKilled, kRemoteShellKilled, kPartition };

class LinkLossTest : public HostsTest, public ::testing::WithParamInterface<Loss> {};

TEST_P(LinkLossTest, EveryProcessOverThereEndsOnceAndANewLinkStartsClean) {
    const std::string one = start_peer("hostb");
    const std::string two = start_peer("hostb");
    ASSERT_TRUE(me_.send(two, kMe, "DATA", "talk"));
    ASSERT_TRUE(me_.expect(kMe, two, "DATA", "talk"));
    std::string error;
    switch (GetParam()) {
    case Loss::kDaemonKilled: {
        auto daemons = hosts_.processes("hostb", "yav");
        ASSERT_EQ(daemons.size(), 1u);
        ::kill(daemons[0], SIGKILL);
        break;
    }
    case Loss::kRemoteShellKilled: {
        auto shells = hosts_.processes_in_network("hosta", "ssh");
        ASSERT_EQ(shells.size(), 1u);
        ::kill(shells[0], SIGKILL);
        break;
    }
    case Loss::kPartition:
        ASSERT_TRUE(hosts_.partition("hosta", "hostb", &error)) << error;
        break;
    }
    // How soon they come is a figure of the benchmark; here, that they come once.
    ASSERT_TRUE(expect_ends({one, two}, deadline_in(kDefaultWait)));
    // Over there, the programs lose their invoker and are ended.
    EXPECT_TRUE(wait_gone("hostb", "daemon_peer", deadline_in(kDefaultWait)));
    EXPECT_TRUE(wait_gone("hostb", "yav", deadline_in(kDefaultWait)));
    if (GetParam() == Loss::kPartition) {
        ASSERT_TRUE(hosts_.heal("hosta", "hostb", &error)) << error;
    }
    // A new link knows nothing of the old one.
    const std::string three = start_peer("hostb");
    ASSERT_TRUE(me_.send(three, kMe, "DATA", "again"));
    ASSERT_TRUE(me_.expect(kMe, three, "DATA", "again"));
    EXPECT_TRUE(expect_quiet());
}

INSTANTIATE_TEST_SUITE_P(Losses, LinkLossTest,
                         ::testing::Values(Loss::kDaemonKilled, Loss::kRemoteShellKilled, Loss::kPartition),
                         [](const auto &info) {
                             switch (info.param) {
                             case Loss::kDaemonKilled: return std::string("DaemonKilled");
                             case Loss::kRemoteShellKilled: return std::string("RemoteShellKilled");
                             default: return std::string("Partition");
                             }
                         });

}  // namespace
}  // namespace kirv::test

namespace kirv::test {
namespace {

// hostb's daemon logs to a file: a stalled link holds back its standard
// error too, which the remote shell carries in the same channel.
class FloodTest : public HostsTest {
  protected:
    void SetUp() override {
        if (auto why = TestHosts::unavailable(); !why.empty()) GTEST_SKIP() << why;
        std::string error;
        ASSERT_TRUE(hosts_.start({"hosta", "hostb"}, &error)) << error;
        start_a({}, "--log " + hosts_.dir() + "/hostb.log");
    }
};

TEST_F(FloodTest, AFloodTowardAProgramThatDoesNotReadGrowsNeitherDaemon) {
    const std::string child = start_peer("hostb");
    // 30 MB toward the test, which reads nothing for now.
    ASSERT_TRUE(tell(child, "flood " + kMe + " 3000 10000"));
    // The queue for me fills, the link waits, then the program on hostb.
    ASSERT_TRUE(yav_.wait_log_contains("link hostb waits: "));
    const Deadline deadline = deadline_in(kDefaultWait);
    while (file_contents(hosts_.dir() + "/hostb.log").find(child + " waits: ") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        ::usleep(20000);  // polling a condition with a deadline
    ASSERT_NE(file_contents(hosts_.dir() + "/hostb.log").find(child + " waits: "), std::string::npos);
    // Sanitizer builds carry shadow memory: resident sizes say nothing there.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    auto remote = hosts_.processes("hostb", "yav");
    ASSERT_EQ(remote.size(), 1u);
    // Each daemon holds at most a few queues' worth (the cap is 4 MiB), not
    // the 30 MB.  (AddressSanitizer keeps freed memory aside: no measure there.)
    EXPECT_LT(resident_kib(yav_.pid()), 24 * 1024);
    EXPECT_LT(resident_kib(remote[0]), 24 * 1024);
#endif
    const std::string data(10000, 'f');
    for (int i = 0; i < 3000; ++i) ASSERT_TRUE(me_.expect(kMe, child, "DATA", data)) << i;
    EXPECT_TRUE(expect_quiet());
}

// 100 programs on each of three hosts talk with the test; a third end by
// themselves, then hostc is cut off: every end arrives exactly once.
TEST_F(HostsTest, ThreeHundredProcessesOnThreeHostsEndExactlyOnceThroughAPartition) {
    constexpr int kPerHost = 100;
    std::vector<std::string> all;
    for (const std::string host : {"hosta", "hostb", "hostc"}) {
        for (int i = 0; i < kPerHost; ++i)
            ASSERT_TRUE(me_.send("yav", kMe, "INVOKE", "/tmp " + host + ":daemon_peer"));
        std::set<std::string> up;
        std::vector<std::string> accepted;
        while (accepted.size() < kPerHost || up.size() < kPerHost) {
            Packet p;
            ASSERT_TRUE(me_.receive(&p));
            if (p.category == "ACCEPT") accepted.push_back(p.text());
            else if (p.category == "DATA" && p.text() == "up tester") up.insert(p.source);
            else FAIL() << "unexpected [" << p.raw << "]";
        }
        EXPECT_EQ(std::set<std::string>(accepted.begin(), accepted.end()), up);
        all.insert(all.end(), accepted.begin(), accepted.end());
    }
    // Every one answers across, so each has talked with the test.
    for (const auto &address : all) ASSERT_TRUE(me_.send(address, kMe, "DATA", "ping " + address));
    for (std::size_t i = 0; i < all.size(); ++i) {
        Packet p;
        ASSERT_TRUE(me_.receive(&p));
        ASSERT_EQ(p.text(), "ping " + p.source);
    }
    // A random third end by themselves.
    std::vector<std::string> order = all;
    std::shuffle(order.begin(), order.end(), std::mt19937(::getpid()));
    std::set<std::string> ending(order.begin(), order.begin() + static_cast<long>(order.size() / 3));
    for (const auto &address : ending) ASSERT_TRUE(tell(address, "exit 0"));
    // Some of them may still be ending when hostc is cut off.
    std::string error;
    ASSERT_TRUE(hosts_.partition("hosta", "hostc", &error)) << error;
    std::set<std::string> expected = ending;
    for (const auto &address : all)
        if (address.find("@hostc") != std::string::npos) expected.insert(address);
    ASSERT_TRUE(expect_ends(expected, deadline_in(kDefaultWait)));
    // The rest end when told; nothing comes twice.
    std::set<std::string> rest;
    for (const auto &address : all)
        if (!expected.count(address)) rest.insert(address);
    for (const auto &address : rest) ASSERT_TRUE(tell(address, "exit 0"));
    ASSERT_TRUE(expect_ends(rest, deadline_in(kDefaultWait)));
    EXPECT_TRUE(expect_quiet());
}

}  // namespace
}  // namespace kirv::test

namespace kirv::test {
namespace {

TEST_F(HostsTest, TheKillCommandReachesAProgramOnAnotherHost) {
    const std::string child = start_peer("hostb", "report");
    Packet done = request("CMD", "kill " + child);
    EXPECT_EQ(done.category, "EDONE") << done.raw;
    ASSERT_TRUE(me_.expect(kMe, child, "DATA", "got KILL from yav"));
    ASSERT_TRUE(expect_ends({child}, deadline_in(kDefaultWait)));
    EXPECT_TRUE(expect_quiet());
}

TEST_F(HostsTest, AForeignProgramOnAnotherHostTalksThroughItsDaemon) {
    Packet accept = request("INVOKER", "/tmp hostb:daemon_foreign");
    ASSERT_EQ(accept.category, "ACCEPT") << accept.raw;
    const std::string child = accept.text();
    // Its output comes as DATA, in as many pieces as it was read.
    auto read_until = [&](const std::string &text) {
        std::string seen;
        while (seen.find(text) == std::string::npos) {
            Packet p;
            if (!me_.receive(&p) || p.source != child || p.category != "DATA") return seen + " [" + p.raw + "]";
            seen += p.text();
        }
        return std::string("found");
    };
    EXPECT_EQ(read_until("ready\n"), "found");
    ASSERT_TRUE(me_.send(child, kMe, "DATA", "across\n"));
    EXPECT_EQ(read_until("in:across\n"), "found");
    ASSERT_TRUE(me_.send(child, kMe, "KILL"));
    EXPECT_EQ(read_until("term\n"), "found");
    ASSERT_TRUE(expect_ends({child}, deadline_in(kDefaultWait)));
}

class KeptChildrenTest : public HostsTest {
  protected:
    void SetUp() override {
        if (auto why = TestHosts::unavailable(); !why.empty()) GTEST_SKIP() << why;
        std::string error;
        ASSERT_TRUE(hosts_.start({"hosta", "hostb"}, &error)) << error;
        // hostb's daemon logs to a file: its standard error goes with the link.
        start_a({}, "--keep-remote-children --log " + hosts_.dir() + "/hostb.log");
    }
};

TEST_F(KeptChildrenTest, ProgramsOfALostHostRunOnUntilTheyEnd) {
    const std::string child = start_peer("hostb");
    std::string error;
    ASSERT_TRUE(hosts_.partition("hosta", "hostb", &error)) << error;
    ASSERT_TRUE(expect_ends({child}, deadline_in(kDefaultWait)));
    const std::string log = hosts_.dir() + "/hostb.log";
    const Deadline deadline = deadline_in(kDefaultWait);
    while (file_contents(log).find("ends reported") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        ::usleep(20000);  // polling a condition with a deadline
    const std::string text = file_contents(log);
    ASSERT_NE(text.find("link to hosta lost"), std::string::npos) << text;
    EXPECT_EQ(text.find("killing it"), std::string::npos) << text;
    auto programs = hosts_.processes("hostb", "daemon_peer");
    ASSERT_EQ(programs.size(), 1u);
    // Its daemon stays for it, and goes once it has ended.
    EXPECT_EQ(hosts_.processes("hostb", "yav").size(), 1u);
    ::kill(programs[0], SIGKILL);
    EXPECT_TRUE(wait_gone("hostb", "yav", deadline_in(kDefaultWait)));
}

}  // namespace
}  // namespace kirv::test
