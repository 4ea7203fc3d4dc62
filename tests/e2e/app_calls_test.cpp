// app_calls_test.cpp -- the calls an application leans on, end to end with
// the real yav: app_client (the daemon's first program) drives app_server,
// checks each result itself and reports into a FIFO; the test reads the
// report, the daemon's exit code (the client's status) and its log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "server_run.h"
#include "support/child_process.h"
#include "support/yav_fixture.h"

namespace {

using kirv::test::deadline_in;
using kirv::test::YavOptions;

constexpr std::chrono::milliseconds kWait{30000};

struct Scenario {
    const char *name;
    const char *shows;
    int exit_code = 0;                    // the client's own status, which yav exits with
    std::vector<std::string> client_args = {};
    std::vector<std::string> log_in_order = {};  // texts the daemon's log shows, in this order
    std::vector<std::string> report_texts = {};  // further texts of the report
    std::map<std::string, std::string> environment = {};
    std::vector<std::string> log_absent = {};    // texts the daemon's log must not show; CLIENT stands
                                                 // for the client's address (its report's "address" line)
};

void PrintTo(const Scenario &scenario, std::ostream *out) { *out << scenario.name; }

class AppCalls : public ::testing::TestWithParam<Scenario> {};

TEST_P(AppCalls, Passes) {
    const Scenario &scenario = GetParam();
    SCOPED_TRACE(scenario.shows);
    const std::string dir = kirv::test::temp_dir("app-e2e");
    const std::string fifo = dir + "/report";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    kirv::test::YavDaemon yav;
    YavOptions options;
    options.program = {kirv::test::program_path("app_client"), "-scenario", scenario.name, "-report", fifo};
    options.program.insert(options.program.end(), scenario.client_args.begin(), scenario.client_args.end());
    // A long grace: a KILL the server does not act on would be ended by it,
    // which must not hide a KILL that overtook what came before it.
    options.options = {"--kill-grace", "20000"};
    options.environment = scenario.environment;
    ASSERT_TRUE(yav.start(options)) << yav.error();

    std::string report;
    bool closed = false;
    const bool passed = kirv::test::read_report_until(fd, &report, &closed, std::string("PASS ") + scenario.name + "\n",
                                                      deadline_in(kWait));
    for (const auto &text : scenario.report_texts)
        kirv::test::read_report_until(fd, &report, &closed, text, deadline_in(kWait));
    const int code = yav.exit_code(deadline_in(kWait));
    ::close(fd);
    kirv::test::remove_tree(dir);
    EXPECT_TRUE(passed) << "report:\n" << report << "\nyav log:\n" << yav.log();
    EXPECT_EQ(code, scenario.exit_code) << report << yav.log();
    for (const auto &text : scenario.report_texts) EXPECT_NE(report.find(text), std::string::npos) << text;
    std::size_t at = 0;
    const std::string log = yav.log();
    const std::size_t address_at = report.find("address ");
    const std::string client =
        address_at == std::string::npos ? "?" : report.substr(address_at + 8, report.find('\n', address_at) - address_at - 8);
    for (std::string text : scenario.log_absent) {
        if (const std::size_t mark = text.find("CLIENT"); mark != std::string::npos) text.replace(mark, 6, client);
        EXPECT_EQ(log.find(text), std::string::npos) << "in the log: " << text << "\n" << log;
    }
    for (const auto &text : scenario.log_in_order) {
        at = log.find(text, at);
        EXPECT_NE(at, std::string::npos) << "missing, or out of order, in the log: " << text << "\n" << log;
        if (at == std::string::npos) break;
    }
}

const Scenario kScenarios[] = {
    {"buffers", "capacity forms: a message, item, END text or status text that does not fit fails with 34 and "
                "stays for a retry with room"},
    {"daemon", "the daemon answers STATUS?; kirv_yav_command gives EDONE's text and the refusal's reason; "
               "the version macros and call agree"},
    {"refusal", "kirv_wait_until_invoked copies the daemon's reason for refusing"},
    {"disabled", "kirv_wait_until_invoked of a disabled program's invocation succeeds", 0,
     {"-yav_disable", "app_server"}},
    {"wait_kill", "a KILL ends the kirv_wait with category KILL; kirv_close lets main return its own status "
                  "and destructors run", 5, {}, {"(app_client): said goodbye"}, {"destructor ran\n"}},
    {"kill_order", "a KILL does not overtake the DATA sent before it to a busy server", 0, {},
     {"app_server: DATA before the kill", "app_server: KILL"}},
    {"delivery", "delivery mode: INTR announced by kirv_interrupt_pending, then dispatched on the program's "
                 "thread"},
    {"log", "the log handler takes the trace lines and the farewell's diagnostic; none reach stderr", 0, {}, {},
     {"log 1 Leaving KIRV kirv_deinit() routine\n"}, {{"VANTIX_DEBUG_MODE", "ipc"}},
     {"[CLIENT] "}},
    {"intr_before_wait", "an INTR between a send's acknowledgement and the next kirv_wait is what that wait "
                         "hands back"},
    {"peer_ended", "a sender ending mid-stream ends kirv_read_data_n with KIRV_E_PEER_ENDED and SRVR_ERR"},
};

INSTANTIATE_TEST_SUITE_P(EndToEnd, AppCalls, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario> &info) { return std::string(info.param.name); });

}  // namespace
