// services_attach_test.cpp -- a standalone program and the real yav: it
// attaches over TCP, a child of the daemon finds it by name in the process
// list and talks to it like to any peer, its stderr lands in the daemon's
// log, broadcasts reach it, and after detaching it runs on alone, gone from
// the daemon's list.  And the same-user rule: a program of another user on
// loopback is turned away before it can attach or query.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kirv/kirv.h"
#include "support/services_probe_fixture.h"
#include "support/yav_fixture.h"

namespace {

using kirv::test::deadline_in;
using kirv::test::Probe;
using kirv::test::report_from_log;
using kirv::test::SyncFifo;
using kirv::test::YavDaemon;
using kirv::test::YavOptions;

constexpr uid_t kNobody = 65534;

class ServicesAttach : public ::testing::Test {
  protected:
    // start_yav runs yav with a client probe as its first program; the
    // client's reports come through the daemon's log.
    void start_yav(const std::vector<std::string> &client_steps) {
        YavOptions options;
        options.program = {kirv::test::program_path("services_probe")};
        options.program.insert(options.program.end(), client_steps.begin(), client_steps.end());
        options.environment = {{"SERVICES_PROBE_IN", client_sync_.path()}};
        ASSERT_TRUE(yav_.start(options)) << yav_.error();
        port_ = std::to_string(yav_.port());
    }
    SyncFifo client_sync_;
    YavDaemon yav_;
    std::string port_;
};

TEST_F(ServicesAttach, AStandaloneProgramJoinsIsTalkedToAndGoesOnAlone) {
    start_yav({"sync", "find", "svcprobe", "connect", "svcprobe", "found", "send", "last", "ping", "broadcast",
               "hello everyone", "sync", "find", "svcprobe"});
    // It starts on a console: standard input an open pipe that says nothing.
    Probe standalone;
    ASSERT_TRUE(standalone.start({}, {"attach", "svcprobe", "(null)", "1@127.0.0.1", port_, "stderr",
                                      "a line from the standalone program", "serve", "1", "broadcasts", "1",
                                      "detach", "cmd", "list", "stderr", "alone now"}));
    auto attached = standalone.result(1);
    ASSERT_EQ(attached.num("rc"), 1) << attached.line << "\nyav log:\n" << yav_.log();
    EXPECT_EQ(attached.num("chan"), KIRV_CHAN_SOCKET);
    const std::string address = standalone.address();
    EXPECT_TRUE(yav_.wait_log_contains("[" + address + "] a line from the standalone program")) << yav_.log();

    // The daemon's child finds it by program name and sends it a command.
    ASSERT_TRUE(client_sync_.go());
    auto found = report_from_log(yav_, 2);
    EXPECT_EQ(found.get("addr"), address) << found.line;
    EXPECT_EQ(report_from_log(yav_, 3).num("rc"), 1);
    auto sent = report_from_log(yav_, 4);
    EXPECT_EQ(sent.num("rc"), 1) << sent.line;
    EXPECT_EQ(sent.num("cat"), KIRV_DONE);
    EXPECT_EQ(sent.get("data"), "ping");
    EXPECT_EQ(standalone.result(3).num("rc"), 1);

    // The client's broadcast reaches it as well.
    EXPECT_EQ(report_from_log(yav_, 5).num("rc"), 1);
    auto heard = standalone.result(4);
    EXPECT_EQ(heard.num("rc"), 1) << heard.line;
    EXPECT_NE(standalone.child().stderr_text().find("broadcast-received text=hello everyone"), std::string::npos);

    // Detached, it is standalone again: out of the daemon's list, its
    // requests refused at once, its stderr its own.
    auto detached = standalone.result(5);
    EXPECT_EQ(detached.num("rc"), 1) << detached.line;
    EXPECT_EQ(detached.num("chan"), KIRV_CHAN_NONE);
    EXPECT_EQ(standalone.result(6).num("err"), 65);
    EXPECT_TRUE(standalone.child().wait_stderr_contains("alone now\n", deadline_in(kirv::test::kDefaultWait)));
    EXPECT_EQ(standalone.child().exit_code(), 0);
    EXPECT_EQ(yav_.log_count("alone now"), 0u);

    ASSERT_TRUE(client_sync_.go());
    EXPECT_EQ(report_from_log(yav_, 7).get("addr"), "(none)");
    EXPECT_EQ(yav_.exit_code(), 0) << yav_.log();
}

// Detached, a program that started on a console is in debug mode again, and
// its console is read again: a command typed there (after a comment line)
// is answered.
TEST_F(ServicesAttach, AfterADetachTheConsoleIsReadAgain) {
    YavOptions options;
    ASSERT_TRUE(yav_.start(options)) << yav_.error();
    port_ = std::to_string(yav_.port());
    Probe standalone;
    ASSERT_TRUE(standalone.start({}, {"attach", "svcprobe", "(null)", "1@127.0.0.1", port_, "detach", "serve", "1"}));
    ASSERT_EQ(standalone.result(1).num("rc"), 1) << yav_.log();
    auto detached = standalone.result(2);
    ASSERT_EQ(detached.num("rc"), 1) << detached.line;
    ASSERT_TRUE(standalone.send("# typed after the detach\nCMD ping\n"));
    auto served = standalone.result(3);
    EXPECT_EQ(served.num("rc"), 1) << served.line;
    EXPECT_EQ(served.num("answered"), 1) << served.line;
}

// A program whose standard input is at its end before it attaches has
// lost its console channel: the reader has handed the program that
// channel's end.  That end belongs to the old channel.  Once attached, the
// first daemon request must be answered over the new one, and no message of
// the old channel may be left counted as pending.  Whether the program's
// thread or the reader gets to the internal pipe first after the attach is
// a race, so the start is repeated.
TEST_F(ServicesAttach, AProgramWhoseConsoleHasEndedAttachesAndItsFirstRequestIsAnswered) {
    YavOptions options;
    ASSERT_TRUE(yav_.start(options)) << yav_.error();
    port_ = std::to_string(yav_.port());
    constexpr int kRuns = 40;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        Probe probe;
        ASSERT_TRUE(probe.start({}, {"attach", "svcended", "(null)", "1@127.0.0.1", port_, "pg", "pending", "cmd",
                                     "list", "pending"},
                                {}, true));
        auto attached = probe.result(1);
        ASSERT_EQ(attached.num("rc"), 1) << attached.line << "\nyav log:\n" << yav_.log();
        auto listed = probe.result(2);
        ASSERT_EQ(listed.num("rc"), 1) << listed.line;
        EXPECT_GE(listed.num("records"), 1) << listed.line;
        auto pending = probe.result(3);
        ASSERT_EQ(pending.num("stdin"), 0) << pending.line;
        EXPECT_EQ(pending.num("queue"), 0) << pending.line;
        ASSERT_EQ(probe.result(4).num("rc"), 1) << probe.result(4).line;
        ASSERT_EQ(probe.result(5).num("stdin"), 0) << probe.result(5).line;
        ASSERT_EQ(probe.child().exit_code(), 0);
    }
}

TEST_F(ServicesAttach, AnotherUserOnLoopbackIsTurnedAway) {
    YavOptions options;
    ASSERT_TRUE(yav_.start(options)) << yav_.error();
    port_ = std::to_string(yav_.port());
    const std::string daemon = "1@127.0.0.1#" + port_;
    Probe other;
    ASSERT_TRUE(other.start({"-yav_nochan"}, {"setuid", std::to_string(kNobody), "attach", "svcprobe", "(null)",
                                              "1@127.0.0.1", port_, "byname", daemon, "(null)", "1"}));
    ASSERT_EQ(other.result(1).num("rc"), 1) << "cannot become uid " << kNobody;
    auto attach = other.result(2);
    EXPECT_EQ(attach.num("rc"), 0) << attach.line;
    EXPECT_EQ(attach.num("err"), 66);
    EXPECT_EQ(attach.num("chan"), KIRV_CHAN_NONE);
    auto query = other.result(3);
    EXPECT_EQ(query.num("rc"), 0) << query.line;
    EXPECT_EQ(query.num("err"), 63);
    EXPECT_TRUE(yav_.wait_log_contains("the peer socket belongs to uid " + std::to_string(kNobody))) << yav_.log();
    EXPECT_EQ(other.child().exit_code(), 0);

    // The daemon's own user is let in on the same port.
    Probe own;
    ASSERT_TRUE(own.start({"-yav_nochan"}, {"byname", daemon, "(null)", "1", "attach", "svcprobe", "(null)",
                                            "1@127.0.0.1", port_}));
    EXPECT_EQ(own.result(1).num("rc"), 1) << own.result(1).line;
    EXPECT_EQ(own.result(2).num("rc"), 1) << own.result(2).line;
}

TEST_F(ServicesAttach, AChildOfTheDaemonDetachesAndRunsOnAlone) {
    start_yav({"detach", "cmd", "list", "pg", "sync", "own"});
    auto detached = report_from_log(yav_, 1);
    EXPECT_EQ(detached.num("rc"), 1) << detached.line;
    EXPECT_EQ(detached.num("chan"), KIRV_CHAN_NONE);
    EXPECT_EQ(report_from_log(yav_, 2).num("err"), 65);
    EXPECT_EQ(report_from_log(yav_, 3).num("err"), 64);
    // Its end is reported once, as a detach; it still runs and ends normally.
    EXPECT_TRUE(yav_.wait_log_contains("detached")) << yav_.log();
    ASSERT_TRUE(client_sync_.go());
    EXPECT_EQ(report_from_log(yav_, 5).num("rc"), 1);
    EXPECT_EQ(yav_.exit_code(), 0) << yav_.log();
}

}  // namespace
