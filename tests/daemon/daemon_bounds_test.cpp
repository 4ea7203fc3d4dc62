// daemon_bounds_test.cpp -- what one connection can cost the daemon: its own
// answers wait under the queue cap, the number of connections has a limit,
// silent and unfinished connections are closed after the idle time-out.
#include <sys/resource.h>

#include <fstream>

#include "daemon_fixture.h"
#include "support/child_process.h"

namespace kirv::test {
namespace {

std::string framed(const std::string &source, const std::string &category, const std::string &data) {
    return packet::frame_to_string("yav", source, packet::category_code(category), data, true);
}

// admitted is true when a new connection gets an answer to a list request.
bool admitted(int port) {
    PacketClient c;
    if (!c.connect(port) || !c.send("yav", "9@elsewhere", "QUERYP?", "x@y NULL NULL FirstProcess ByName")) return false;
    Packet answer;
    return c.receive(&answer) && answer.category == "QUERYP";
}

class BoundsTest : public DaemonTest {
  protected:
    void SetUp() override {}
    void start(std::vector<std::string> options) {
        YavOptions o;
        o.options = std::move(options);
        start_daemon(o);
    }
};

TEST_F(BoundsTest, AnswersToARequesterThatDoesNotReadWaitUnderTheCap) {
    start({"--log-level", "debug"});
    const std::string dir = temp_dir("yav-bounds");
    const std::string name = dir + "/quarter";
    write_file(name, std::string(1 << 18, 'q'));
    PacketClient asker;
    ASSERT_TRUE(asker.connect(yav_.port()));
    Packet opened = request(asker, "9@elsewhere", "FOPEN", name + " READ BINARY");
    ASSERT_EQ(opened.category, "FACK");
    const std::string h = opened.text();
    const std::size_t before = static_cast<std::size_t>(resident_kib(yav_.pid())) * 1024;

    // 400 requests for 256 KiB each: 100 MiB of answers, asked for in 27 KB.
    constexpr int kRounds = 400;
    std::string requests;
    for (int i = 0; i < kRounds; ++i)
        requests += framed("9@elsewhere", "FREWIND", h) + framed("9@elsewhere", "FREAD", h + " 262144");
    ASSERT_TRUE(asker.send_raw(requests));
    EXPECT_TRUE(yav_.wait_log_contains("a connection waits: "));
    // Others are served meanwhile, and the daemon did not grow by the answers.
    EXPECT_TRUE(admitted(yav_.port()));
    EXPECT_LT(static_cast<std::size_t>(resident_kib(yav_.pid())) * 1024, before + (32u << 20));

    // Nothing is lost: every answer comes, in order, once the asker reads.
    for (int i = 0; i < kRounds; ++i) {
        Packet rewound, read;
        ASSERT_TRUE(asker.receive(&rewound)) << i;
        ASSERT_EQ(rewound.category, "FACK") << i;
        ASSERT_TRUE(asker.receive(&read)) << i;
        ASSERT_EQ(read.category, "FACK") << i;
        ASSERT_EQ(read.data.substr(0, 8), "262144 q") << i;
    }
    remove_tree(dir);
}

TEST_F(BoundsTest, ConnectionsBeyondTheLimitAreRefused) {
    start({"--max-connections", "3"});
    PacketClient second, third, fourth;
    ASSERT_TRUE(second.connect(yav_.port()));
    ASSERT_TRUE(second.attach("1000002@tester", "second"));
    ASSERT_TRUE(third.connect(yav_.port()));
    ASSERT_TRUE(third.attach("1000003@tester", "third"));
    ASSERT_TRUE(fourth.connect(yav_.port()));
    EXPECT_TRUE(fourth.wait_closed());
    EXPECT_TRUE(yav_.wait_log_contains("refused a connection from 127.0.0.1: 3 connections are open already"));
    // A place that comes free is taken again.
    third.close();
    const Deadline deadline = deadline_in(kDefaultWait);
    bool again = false;
    while (!again && std::chrono::steady_clock::now() < deadline) again = admitted(yav_.port());
    EXPECT_TRUE(again);
}

TEST_F(BoundsTest, SilentAndUnfinishedConnectionsAreClosedAfterTheIdleTimeOut) {
    start({"--idle-timeout", "300"});
    struct Case {
        std::string name, bytes, log;
        bool attach;
    };
    const std::string half = framed("1000007@tester", "DATA", "half a packet").substr(0, 12);
    const std::vector<Case> cases = {
        {"silent before attaching", "", "closed a connection: silent before attaching for 300 ms", false},
        {"half a packet, unattached", half, "closed a connection: a packet unfinished for 300 ms", false},
        {"half a packet, attached", half, "closed 1000007@tester: a packet unfinished for 300 ms", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PacketClient client;
        ASSERT_TRUE(client.connect(yav_.port()));
        if (c.attach) {
            ASSERT_TRUE(client.attach("1000007@tester", "slow"));
        }
        ASSERT_TRUE(client.send_raw(c.bytes));
        EXPECT_TRUE(client.wait_closed());
        EXPECT_TRUE(yav_.wait_log_contains(c.log));
    }
    // The test's own member, attached and silent all along, is still served.
    EXPECT_TRUE(expect_quiet());
}

TEST_F(BoundsTest, NamesEnteringTheProcessTableAreAtMost255Bytes) {
    start({});
    struct Case {
        std::string address, text, answer;
    };
    const std::string long_name(600000, 'n');
    const std::vector<Case> cases = {
        {"1000010@tester", long_name + " text", "ANAK program name longer than 255 bytes"},
        {"1000011@tester", std::string(256, 'n'), "ANAK program name longer than 255 bytes"},
        {std::string(249, '1') + "@tester", "x", "ANAK address longer than 255 bytes"},
        {"1000012@tester", std::string(255, 'n'), "AACK "},
        {std::string(248, '1') + "@tester", "x", "AACK "},
    };
    std::vector<std::unique_ptr<PacketClient>> clients;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer + " for " + c.address.substr(0, 20));
        clients.push_back(std::make_unique<PacketClient>());
        ASSERT_TRUE(clients.back()->connect(yav_.port()));
        Packet answer = request(*clients.back(), c.address, "ATTACH", c.text);
        EXPECT_EQ(answer.category + " " + answer.text(), c.answer);
    }
    // The list still fits its packet and shows what was taken.
    Packet list = request("QUERYP?", "NULL@NULL NULL NULL AllProcess ByName");
    EXPECT_EQ(list.text(), "tester " + kMe + " IDLE 0 " + std::string(255, 'n') + " 1000012@tester IDLE 0 x " +
                               std::string(248, '1') + "@tester IDLE 0");
    ASSERT_TRUE(me_.send("yav", kMe, "STATUS", "BUSY " + std::string(300, 'b')));
    EXPECT_TRUE(yav_.wait_log_contains("STATUS from " + kMe + " refused: longer than 255 bytes"));
}

TEST_F(BoundsTest, AListLongerThanAPacketEndsWithAMarker) {
    // 2000 members with the longest names and addresses: about 1 MB of records.
    constexpr int kMembers = 2000;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < kMembers + 200) GTEST_SKIP() << "needs " << kMembers + 200 << " descriptors";
    const rlimit raised{std::max<rlim_t>(limit.rlim_cur, kMembers + 200), limit.rlim_max};
    ::setrlimit(RLIMIT_NOFILE, &raised);
    start({"--max-connections", std::to_string(kMembers + 10)});
    std::vector<std::unique_ptr<PacketClient>> members;
    for (int i = 0; i < kMembers; ++i) {
        char number[256];
        std::snprintf(number, sizeof number, "%0248d", i + 1);
        const std::string address = std::string(number) + "@tester";
        members.push_back(std::make_unique<PacketClient>());
        ASSERT_TRUE(members.back()->connect(yav_.port())) << i;
        ASSERT_TRUE(members.back()->attach(address, std::string(255, 'n'))) << i;
    }
    for (const std::string query : {"NULL@NULL NULL NULL AllProcess ByName", ""}) {
        Packet list = query.empty() ? request("CMD", "list") : request("QUERYP?", query);
        const std::string text = list.text();
        SCOPED_TRACE(list.category);
        ASSERT_GT(text.size(), 900000u);
        EXPECT_LT(list.raw.size(), packet::kLimit);
        EXPECT_EQ(text.substr(text.size() - 4), " ...");
        // Whole records before the marker, first the test's own.
        EXPECT_EQ(text.substr(0, kMe.size() + 7), "tester " + kMe);
        EXPECT_EQ(std::count(text.begin(), text.end(), ' ') % 4, 0);
    }
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(DescriptorsTest, OutOfDescriptorsTheOwnUserIsStillKnown) {
    // yav inherits a small descriptor limit; the test's own is restored at once.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const rlimit small{48, limit.rlim_max};
    ::setrlimit(RLIMIT_NOFILE, &small);
    YavDaemon yav;
    const bool started = yav.start({});
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ASSERT_TRUE(started) << yav.error();
    const std::string dir = temp_dir("yav-descriptors");
    write_file(dir + "/f", "f");
    // Files opened through two connections take every descriptor yav has.
    PacketClient first, second;
    ASSERT_TRUE(first.connect(yav.port()));
    ASSERT_TRUE(second.connect(yav.port()));
    std::string last_handle;
    PacketClient *holder = &first;
    for (int i = 0; i < 100; ++i) {
        if (i == 60) holder = &second;
        ASSERT_TRUE(holder->send("yav", "9@elsewhere", "FOPEN", dir + "/f READ BINARY"));
        Packet answer;
        ASSERT_TRUE(holder->receive(&answer));
        if (answer.category == "FNAK") {
            ASSERT_NE(answer.text().find("Too many open files"), std::string::npos) << answer.text();
            break;
        }
        last_handle = answer.text();
    }
    ASSERT_FALSE(last_handle.empty());
    // None left: the connection is closed at once, not left hanging.
    PacketClient refused;
    ASSERT_TRUE(refused.connect(yav.port()));
    EXPECT_TRUE(refused.wait_closed());
    // One left: the connection takes it and is known as the daemon's own user.
    ASSERT_TRUE(holder->send("yav", "9@elsewhere", "FCLOSE", last_handle));
    Packet closed;
    ASSERT_TRUE(holder->receive(&closed));
    ASSERT_EQ(closed.category, "FACK");
    EXPECT_TRUE(admitted(yav.port())) << yav.log();
    EXPECT_EQ(yav.log_count("owner of the peer socket is unknown"), 0u);
    remove_tree(dir);
}

}  // namespace
}  // namespace kirv::test
