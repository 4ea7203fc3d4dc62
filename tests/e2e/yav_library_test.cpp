// yav_library_test.cpp -- the real yav with children linked with libkirv
// (engine_peer): their handshakes pass through the daemon, their ends are
// reported once whether the library says goodbye or the process is killed,
// and fifty of them stream to one member at once with nothing lost or
// reordered.  The test is an attached member at byte level and the parent
// of the children.
#include <signal.h>

#include <map>

#include "packet/packet.h"
#include "support/thread_sanitizer.h"
#include "support/yav_fixture.h"

namespace kirv::test {
namespace {

const std::string kMe = "1000001@tester";

class YavLibraryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(yav_.start({})) << yav_.error();
        ASSERT_TRUE(me_.connect(yav_.port()));
        ASSERT_TRUE(me_.attach(kMe, "tester"));
    }
    void TearDown() override {
        if (HasFailure()) {
            const std::string log = yav_.log();
            std::fprintf(stderr, "---- yav log (end) ----\n%s\n", log.substr(log.size() > 8000 ? log.size() - 8000 : 0).c_str());
        }
    }

    // start_child invokes engine_peer and waits until its library is ready.
    std::string start_child() {
        EXPECT_TRUE(me_.send("yav", kMe, "INVOKE", "/tmp engine_peer"));
        Packet accept;
        EXPECT_TRUE(me_.receive(&accept));
        EXPECT_EQ(accept.category, "ACCEPT") << accept.raw;
        const std::string child = accept.text();
        EXPECT_TRUE(yav_.wait_log_contains("[" + child + "] ready 0"));
        return child;
    }

    // next_from reads until a packet from source comes, skipping none: any
    // other packet is a failure.
    ::testing::AssertionResult next(const std::string &source, const std::string &category, Packet *p) {
        if (!me_.receive(p)) return ::testing::AssertionFailure() << "nothing from " << source;
        if (p->source != source || p->category != category)
            return ::testing::AssertionFailure() << "expected " << category << " from " << source << ", got [" << p->raw << "]";
        return ::testing::AssertionSuccess();
    }

    YavDaemon yav_;
    PacketClient me_;
};

TEST_F(YavLibraryTest, ACommandIsAcknowledgedThroughTheDaemon) {
    const std::string child = start_child();
    ASSERT_TRUE(me_.send(child, kMe, "CMD", "status 1 working"));
    Packet p;
    ASSERT_TRUE(next(child, "ACK", &p));
    EXPECT_TRUE(yav_.wait_log_contains("[" + child + "] result status 1 0"));
}

TEST_F(YavLibraryTest, EndsAreReportedOnceWhetherSaidOrKilled) {
    // The KILL is handled with the program's thread frozen in its wait.
    KIRV_SKIP_FREEZE_OF_A_BLOCKED_THREAD_UNDER_TSAN();
    // KILL: the library ends the process itself and says goodbye first.
    const std::string said = start_child();
    ASSERT_TRUE(me_.send(said, kMe, "KILL"));
    Packet p;
    ASSERT_TRUE(next(said, "SRVR_ERR", &p));
    EXPECT_TRUE(yav_.wait_log_contains("end of " + said + " (engine_peer): said goodbye"));
    EXPECT_TRUE(yav_.wait_log_contains(said + " (engine_peer) exited with status 0"));

    const std::string killed = start_child();
    ::kill(static_cast<pid_t>(std::stol(killed)), SIGKILL);
    ASSERT_TRUE(next(killed, "SRVR_ERR", &p));
    EXPECT_TRUE(yav_.wait_log_contains(killed + " (engine_peer) was killed by signal 9"));

    // Nothing more: the next packet is the answer to a list command.
    ASSERT_TRUE(me_.send("yav", kMe, "CMD", "list"));
    ASSERT_TRUE(next("yav", "EDONE", &p));
    EXPECT_EQ(p.text(), "tester " + kMe + " IDLE 0");
}

TEST_F(YavLibraryTest, FiftyLibraryChildrenStreamInOrderAtOnce) {
    constexpr int kChildren = 50, kItems = 100, kSize = 40;
    std::vector<std::string> children;
    for (int i = 0; i < kChildren; ++i) children.push_back(start_child());
    for (const auto &child : children)
        ASSERT_TRUE(me_.send(child, kMe, "CMD", "flood " + std::to_string(kItems) + " " + std::to_string(kSize)));
    // Each child's items carry its own sequence (engine_peer's pattern: item
    // i starts with the letter 'a' + i mod 26).
    std::map<std::string, int> next_item;
    int data = 0, acks = 0;
    while (data < kChildren * kItems || acks < kChildren) {
        Packet p;
        ASSERT_TRUE(me_.receive(&p, deadline_in(std::chrono::seconds(30)))) << data << " items, " << acks << " acks";
        if (p.category == "ACK") {
            ++acks;
            continue;
        }
        ASSERT_EQ(p.category, "DATA") << p.raw;
        int &expected = next_item[p.source];
        ASSERT_LT(expected, kItems) << p.source;
        ASSERT_EQ(p.data.substr(0, 1), std::string(1, static_cast<char>('a' + expected % 26))) << p.source;
        ASSERT_EQ(p.data.find('\0') == std::string::npos ? p.data.size() : p.data.find('\0'),
                  static_cast<std::size_t>(kSize));
        ++expected;
        ++data;
    }
    EXPECT_EQ(next_item.size(), static_cast<std::size_t>(kChildren));
}

TEST_F(YavLibraryTest, ShutdownEndsLibraryChildren) {
    const std::string child = start_child();
    yav_.signal(SIGTERM);
    Packet p;
    EXPECT_TRUE(next("yav", "SRVR_ERR", &p));
    EXPECT_EQ(yav_.exit_code(deadline_in(std::chrono::seconds(20))), 0);
    EXPECT_TRUE(yav_.wait_log_contains("every process has ended"));
}

}  // namespace
}  // namespace kirv::test
