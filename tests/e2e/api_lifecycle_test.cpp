// api_lifecycle_test.cpp -- the public calls end to end with the real yav:
// api_client (the first program of a private yav) drives api_server and
// cat through the daemon, checks each result itself and writes a report
// into a FIFO that the test reads; the daemon's log shows the other side.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "server_run.h"
#include "support/child_process.h"
#include "support/yav_fixture.h"

namespace {

using kirv::test::deadline_in;

constexpr std::chrono::milliseconds kScenarioWait{30000};

// ApiRun is api_client as the first program of a private yav, reporting
// into a FIFO and ending with "PASS <scenario>".
class ApiRun : public kirv::test::ServerRun {
  public:
    ApiRun() : ServerRun("api-e2e") {}

    ::testing::AssertionResult start(const std::string &scenario, const std::vector<std::string> &args = {}) {
        std::vector<std::string> program = {kirv::test::program_path("api_client"), "-scenario", scenario};
        program.insert(program.end(), args.begin(), args.end());
        // cat is the foreign program some scenarios start.
        return ServerRun::start(program, {}, {"/usr/bin", "/bin"});
    }
    ::testing::AssertionResult finish(const std::string &scenario) { return ServerRun::finish("PASS " + scenario); }
};

struct Scenario {
    const char *name;
    const char *shows;
    std::vector<std::string> log_texts;  // what the daemon's log must show afterwards
    std::vector<std::string> args = {};  // the client's further arguments
};

void PrintTo(const Scenario &scenario, std::ostream *out) { *out << scenario.name; }

class ApiScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(ApiScenario, Passes) {
    const Scenario &scenario = GetParam();
    SCOPED_TRACE(scenario.shows);
    ApiRun run;
    ASSERT_TRUE(run.start(scenario.name, scenario.args));
    ASSERT_TRUE(run.finish(scenario.name));
    for (const auto &text : scenario.log_texts)
        EXPECT_TRUE(run.yav.wait_log_contains(text, deadline_in(kirv::test::kDefaultWait)))
            << "missing in the log: " << text << "\n" << run.yav.log();
}

const Scenario kScenarios[] = {
    {"commands", "CMD answered ACK then DONE or ERROR; streams of 64 B to 40 KB items read back item by item "
                 "with the END text, also after the END was recorded", {}},
    {"interrupt", "INTR reaches a server that computes without reading its channel; it carries on", {}},
    {"status", "kirv_query_status IDLE, BUSY with the server's text, and BUSY \"sending data\" while streaming",
     {}},
    {"kill", "kirv_kill returns 1 once the server has ended; its entry is free",
     {"api_server: KILL received", "(api_server): said goodbye"}},
    {"restart", "auto-restart after SIGKILL with the reinvoke notice; without it the entry is freed", {}},
    {"callbacks", "process-wide then local callback; exclusive local only; none for a message a wait takes", {}},
    {"send_as", "kirv_send_msg_as: a forged source is dropped by the daemon, the own address is back at once",
     {"under the address"}},
    {"query", "QUERY? answered by the server's library from servers enabled and disabled by message", {}},
    {"invoke_ex", "kirv_invoke_ex and kirv_wait_until_invoked for library and foreign programs; refusals", {}},
    {"disabled", "-yav_disable: invoking starts nothing and calls succeed; enabling by name starts it",
     {}, {"-yav_disable", "api_server"}},
};

INSTANTIATE_TEST_SUITE_P(EndToEnd, ApiScenario, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario> &info) { return std::string(info.param.name); });

TEST(ApiDaemonGone, EveryWaitEndsWith43AndLaterCallsReturnAtOnce) {
    ApiRun run;
    ASSERT_TRUE(run.start("daemon_gone"));
    ASSERT_TRUE(run.read_until("waiting\n", deadline_in(kScenarioWait))) << run.report << run.yav.log();
    // The client is in kirv_wait (or about to be) for a server that computes.
    run.yav.signal(SIGKILL);
    EXPECT_TRUE(run.read_until("PASS daemon_gone\n", deadline_in(kScenarioWait))) << run.report;
}

}  // namespace
