// services_daemon_test.cpp -- the daemon's services through the library and
// the real yav: commands and their answers (a kill that ends a member), a
// broadcast that reaches every other library process exactly once, and
// process queries of "another host", a second yav on another loopback port,
// which neither disturb the asking process's own daemon nor outlive the
// remote daemon's end.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "kirv/kirv.h"
#include "support/services_probe_fixture.h"
#include "support/thread_sanitizer.h"
#include "support/yav_fixture.h"

namespace {

using kirv::test::Probe;
using kirv::test::ProbeResult;
using kirv::test::report_from_log;
using kirv::test::SyncFifo;
using kirv::test::YavDaemon;
using kirv::test::YavOptions;

// start_with_client runs yav with a client probe as its first program.
::testing::AssertionResult start_with_client(YavDaemon &yav, SyncFifo &sync, const std::vector<std::string> &steps) {
    YavOptions options;
    options.program = {kirv::test::program_path("services_probe")};
    options.program.insert(options.program.end(), steps.begin(), steps.end());
    options.environment = {{"SERVICES_PROBE_IN", sync.path()}};
    if (!yav.start(options)) return ::testing::AssertionFailure() << yav.error();
    return ::testing::AssertionSuccess();
}

// attach_steps joins the yav on port as program, then the given steps.
std::vector<std::string> attach_steps(const std::string &program, int port, std::vector<std::string> then) {
    std::vector<std::string> steps = {"attach", program, "(null)", "1@127.0.0.1", std::to_string(port)};
    steps.insert(steps.end(), then.begin(), then.end());
    return steps;
}

std::size_t count(const std::string &text, const std::string &what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(ServicesDaemon, CommandsAreAnsweredAndAKillEndsTheMember) {
    // The KILL is handled with the member's thread frozen in its wait.
    KIRV_SKIP_FREEZE_OF_A_BLOCKED_THREAD_UNDER_TSAN();
    YavDaemon yav;
    SyncFifo client_sync;
    struct Case {
        const char *command;
        int rc, error;
    } cases[] = {
        {"list", 1, 0},
        {"set_chan_mode 3", 1, 0},
        {"enable zuvovaz default", 1, 0},
        {"disable zuvovaz", 1, 0},
        {"set_chan_mode x", 0, 69},     // EERROR
        {"kill 999@nowhere", 0, 69},    // EERROR
        {"no_such_command", 0, 69},     // ENAK
        {"kill {found}", 1, 0},
    };
    std::vector<std::string> steps = {"sync", "find", "svcvictim"};
    for (const Case &each : cases) steps.insert(steps.end(), {"cmd", each.command});
    ASSERT_TRUE(start_with_client(yav, client_sync, steps));

    Probe victim;
    ASSERT_TRUE(victim.start({"-yav_nochan"}, attach_steps("svcvictim", yav.port(), {"serve", "1000"})));
    ASSERT_EQ(victim.result(1).num("rc"), 1) << victim.result(1).line << yav.log();
    ASSERT_TRUE(client_sync.go());
    EXPECT_EQ(report_from_log(yav, 2).get("addr"), victim.address());
    int step = 2;
    for (const Case &each : cases) {
        SCOPED_TRACE(each.command);
        ProbeResult result = report_from_log(yav, ++step);
        EXPECT_EQ(result.num("rc"), each.rc) << result.line;
        EXPECT_EQ(result.num("err"), each.error) << result.line;
    }
    // A KILL ends a library process the orderly way: exit code 0.
    EXPECT_EQ(victim.child().exit_code(), 0) << victim.child().stderr_text();
    EXPECT_EQ(yav.exit_code(), 0) << yav.log();
}

TEST(ServicesDaemon, ABroadcastReachesEveryOtherLibraryProcessOnce) {
    YavDaemon yav;
    SyncFifo client_sync;
    // The daemon's child broadcasts twice, then waits for one broadcast; it
    // ends (and with it the session) only when the test says so.
    ASSERT_TRUE(start_with_client(yav, client_sync,
                                  {"sync", "broadcast", "first", "broadcast", "second", "broadcasts", "1", "sync"}));
    Probe one, two;
    // A receiver learns who sent a broadcast from the daemon's list, so
    // every sender stays until the others have heard it.
    ASSERT_TRUE(one.start({"-yav_nochan"},
                          attach_steps("svcone", yav.port(), {"broadcasts", "2", "sync", "broadcast", "third", "sync"})));
    ASSERT_TRUE(two.start({}, attach_steps("svctwo", yav.port(), {"broadcasts", "3"})));
    ASSERT_EQ(one.result(1).num("rc"), 1) << one.result(1).line;
    ASSERT_EQ(two.result(1).num("rc"), 1) << two.result(1).line;
    ASSERT_TRUE(client_sync.go());
    EXPECT_EQ(one.result(2).num("seen"), 2);
    ASSERT_TRUE(one.sync());
    EXPECT_EQ(two.result(2).num("seen"), 3) << two.child().stderr_text();
    EXPECT_EQ(report_from_log(yav, 4).num("seen"), 1);

    // Each receiver saw each broadcast once and in order; nobody heard its own.
    std::string heard_by_one = one.child().stderr_text();
    std::string heard_by_two = two.child().stderr_text();
    for (const char *text : {"first", "second"}) {
        EXPECT_EQ(count(heard_by_one, std::string("broadcast-received text=") + text + "\n"), 1u) << heard_by_one;
        EXPECT_EQ(count(heard_by_two, std::string("broadcast-received text=") + text + "\n"), 1u) << heard_by_two;
    }
    EXPECT_LT(heard_by_two.find("text=first"), heard_by_two.find("text=second"));
    EXPECT_LT(heard_by_two.find("text=second"), heard_by_two.find("text=third"));
    EXPECT_EQ(count(heard_by_one, "text=third"), 0u);
    std::string log = yav.log();
    EXPECT_EQ(count(log, "broadcast-received text=third"), 1u) << log;
    EXPECT_EQ(count(log, "broadcast-received text=first"), 0u) << log;
    ASSERT_TRUE(one.sync());
    ASSERT_TRUE(client_sync.go());
    EXPECT_EQ(yav.exit_code(), 0) << log;
}

TEST(ServicesDaemon, QueriesOfAnotherHostLeaveTheOwnDaemonAlone) {
    // "Another host": a second yav on its own loopback port, with a member.
    YavDaemon remote;
    ASSERT_TRUE(remote.start(YavOptions{})) << remote.error();
    Probe member;
    ASSERT_TRUE(member.start({"-yav_nochan"}, attach_steps("svcremote", remote.port(), {"sync"})));
    ASSERT_EQ(member.result(1).num("rc"), 1) << member.result(1).line;
    const std::string there = "1@127.0.0.1#" + std::to_string(remote.port());
    const std::string remote_record = "svcremote " + member.address() + " IDLE 0";

    YavDaemon own;
    SyncFifo client_sync;
    ASSERT_TRUE(start_with_client(own, client_sync,
                                  {"byname", there, "svcremote", "0", "byaddr", there, "found", "0", "byname", there,
                                   "(null)", "1", "pg", "cmd", "list", "sync", "byname", there, "(null)", "1", "cmd",
                                   "list"}));
    struct Case {
        int step;
        const char *what;
        int records;
    } cases[] = {{1, "by name", 1}, {2, "by address", 1}, {3, "every process there", 1}};
    for (const Case &each : cases) {
        SCOPED_TRACE(each.what);
        ProbeResult result = report_from_log(own, each.step);
        EXPECT_EQ(result.num("rc"), 1) << result.line;
        EXPECT_EQ(result.num("records"), each.records) << result.line;
        EXPECT_EQ(result.get("list"), remote_record);
    }
    // The own daemon lists only its own processes and still answers.
    ProbeResult listed = report_from_log(own, 4);
    EXPECT_EQ(listed.num("rc"), 1) << listed.line;
    EXPECT_EQ(listed.get("list").find("svcremote"), std::string::npos) << listed.line;
    EXPECT_EQ(report_from_log(own, 5).num("rc"), 1);

    // The remote daemon goes away: the next query fails with the socket
    // layer's error, and the own daemon is as reachable as before.
    remote.signal(SIGTERM);
    EXPECT_EQ(remote.exit_code(), 0) << remote.log();
    ASSERT_TRUE(client_sync.go());
    ProbeResult gone = report_from_log(own, 7);
    EXPECT_EQ(gone.num("rc"), 0) << gone.line;
    EXPECT_EQ(gone.num("err"), 61);
    ProbeResult after = report_from_log(own, 8);
    EXPECT_EQ(after.num("rc"), 1) << after.line;
    EXPECT_EQ(after.num("err"), 0);
    EXPECT_EQ(own.exit_code(), 0) << own.log();
}

}  // namespace
