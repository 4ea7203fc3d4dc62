// core_startup_test.cpp -- kirv_init and kirv_deinit in real processes: the
// options_probe program starts the library with a given command line and
// environment and reports what start-up left behind, one "probe.KEY=VALUE"
// line each on stderr.  Each case is a fresh process because start-up
// happens once per process and kirv_deinit ends it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "packet/packet.h"
#include "support/child_process.h"

namespace {

using kirv::test::ChildOptions;
using kirv::test::ChildProcess;
using kirv::test::deadline_in;
using Words = std::vector<std::string>;
using Environment = std::map<std::string, std::string>;

struct ProbeRun {
    std::map<std::string, std::string> probe;  // KEY -> VALUE of the probe lines
    std::string stderr_text;                    // everything on stderr, probe lines included
    std::string stdout_text;                    // everything on the channel side of stdout
    int exit_code = -1;

    std::string operator[](const std::string &key) const {
        auto found = probe.find(key);
        return found != probe.end() ? found->second : "(missing)";
    }
};

// read_to_end drains fd until its end or the deadline.
std::string read_to_end(int fd, kirv::test::Deadline deadline) {
    std::string text;
    char buffer[4096];
    while (fd >= 0 && kirv::test::wait_readable(fd, deadline)) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// run_probe starts the probe with the words after argv[0] and the extra
// environment, waits for it to end (stdin stays open meanwhile, so a pipe
// channel reads nothing, unless close_stdin ends the channel at once) and
// collects what it wrote.
ProbeRun run_probe(const Words &words, const Environment &environment = {}, bool close_stdin = false) {
    ChildOptions options;
    options.argv.push_back(kirv::test::program_path("options_probe"));
    options.argv.insert(options.argv.end(), words.begin(), words.end());
    options.environment = environment;
    // Start-up reads these; the test's own environment must not decide.
    for (const char *name : {"VANTIX_DEBUG_MODE", "WAIT_PERIOD", "PROBE_ARGC0", "PROBE_CLOSE", "PROBE_SECOND",
                             "PROBE_GRANDCHILD", "PROBE_DEINIT"})
        if (environment.count(name) == 0) options.unset_environment.push_back(name);
    ChildProcess child(options);
    ProbeRun run;
    EXPECT_GT(child.pid(), 0) << child.error();
    if (close_stdin) child.close_stdin();
    auto deadline = deadline_in(kirv::test::kDefaultWait);
    // The probe ends by itself; the end of stderr comes with its end (a
    // grandchild it starts is reaped before).
    child.wait_stderr_contains("\x01 never written", deadline);
    run.stderr_text = child.stderr_text();
    run.stdout_text = read_to_end(child.stdout_fd(), deadline);
    run.exit_code = child.exit_code(deadline);
    std::istringstream lines(run.stderr_text);
    for (std::string line; std::getline(lines, line);) {
        // Unbuffered output of a grandchild may share a line with a probe line.
        std::size_t start = line.find("probe.");
        if (start == std::string::npos) continue;
        std::size_t equals = line.find('=', start);
        if (equals == std::string::npos) continue;
        run.probe[line.substr(start + 6, equals - start - 6)] = line.substr(equals + 1);
    }
    return run;
}

std::string program() { return kirv::test::program_path("options_probe"); }

TEST(Startup, TheCommandLineAsKirvInitLeavesIt) {
    struct Case {
        const char *name;
        Words words;
        std::map<std::string, std::string> expected;
    };
    const std::string prog = program();
    const Case cases[] = {
        {"an option in the middle goes, the rest stays in order",
         {"-x", "-yav_nochan", "-y"},
         {{"init", "1"}, {"argc", "3"}, {"argv", prog + "|-x|-y"}, {"argv_terminated", "1"}, {"chan", "3"},
          {"chan_type", "3"}, {"parent", "-1"}, {"errno", "0"}}},
        {"a missing argument stops the walk, start-up still succeeds",
         {"-yav_nochan", "-yav_enable", "srv"},
         {{"init", "1"}, {"argc", "3"}, {"argv", prog + "|-yav_enable|srv"}, {"chan", "3"}, {"errno", "0"}}},
        {"the last channel option decides; the socket option's copy stays",
         {"-yav_sockfd", "7", "-yav_debug", "-yav_noconsole"},
         {{"init", "1"}, {"argc", "2"}, {"argv", prog + "|-yav_noconsole"}, {"chan", "2"}, {"opt-yav_sockfd", "7"},
          {"debug", "1"}, {"yav_debug", "1"}, {"asciionly", "1"}}},
        {"a table smaller than 40 is 40", {"-yav_channels", "10", "-yav_nochan"}, {{"table", "40"}, {"argc", "1"}}},
        {"a table larger than 256 is 256", {"-yav_channels", "1000", "-yav_nochan"}, {{"table", "256"}}},
        {"a count that is no number gives the smallest table",
         {"-yav_nochan", "-yav_channels", "many"},
         {{"table", "40"}, {"argc", "1"}, {"opt-yav_channels", "many"}}},
        {"the daemon as parent gives no parent handle",
         {"-yav_parentid", "yav", "-yav_nochan"},
         {{"init", "1"}, {"parent", "-1"}, {"chan", "3"}, {"opt-yav_parentid", "yav"}}},
        {"a parent address makes handle 0 the parent's entry",
         {"-yav_parentid", "1234@hostb", "-yav_parentname", "sim"},
         {{"init", "1"}, {"parent", "0"}, {"chan", "1"}, {"argc", "1"}, {"parent_entry.found", "1"},
          {"parent_entry.address", "1234@hostb"}, {"parent_entry.program", "sim"}}},
        {"a server disabled first keeps entry 0, the parent gets handle 1",
         {"-yav_disable", "srv", "-yav_parentid", "1234@hostb"},
         {{"init", "1"}, {"parent", "1"}, {"parent_entry.address", "1234@hostb"}}},
        {"switches are 1, the debug switch alone turns debug mode on",
         {"-yav_asciionly", "-yav_noheader", "-yav_stderr", "-yav_nochan"},
         {{"asciionly", "1"}, {"debug", "0"}, {"opt-yav_asciionly", "1"}, {"opt-yav_noheader", "1"},
          {"opt-yav_stderr", "1"}, {"opt-yav_debug", "0"}, {"argc", "1"}}},
        {"an argument is kept as a copy of its first word",
         {"-yav_nochan", "-yav_outfile", "log", "-yav_display", ":1", "-yav_enable", "srv", "default"},
         {{"opt-yav_outfile", "log"}, {"opt-yav_display", ":1"}, {"opt-yav_enable", "srv"}, {"argc", "1"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ProbeRun run = run_probe(c.words);
        EXPECT_EQ(run.exit_code, 0);
        for (const auto &[key, value] : c.expected) EXPECT_EQ(run[key], value) << key;
    }
}

TEST(Startup, TheOwnAddressIsTheDecimalProcessIdAtTheHostName) {
    ProbeRun run = run_probe({"-yav_nochan"});
    const std::string address = run["own_address"];
    std::size_t at = address.find('@');
    ASSERT_NE(at, std::string::npos) << address;
    EXPECT_GT(at, 0u);
    EXPECT_EQ(address.substr(0, at).find_first_not_of("0123456789"), std::string::npos) << address;
    EXPECT_GT(address.size(), at + 1);
    EXPECT_EQ(address.find(' '), std::string::npos);
}

TEST(Startup, ACountOfZeroParsesNothingAndNamesTheProcessById) {
    ProbeRun run = run_probe({"-yav_nochan"}, {{"PROBE_ARGC0", "1"}});
    EXPECT_EQ(run["init"], "1");
    EXPECT_EQ(run["argc"], "0");
    EXPECT_EQ(run["chan"], "2");  // nothing was parsed
    const std::string address = run["own_address"];
    const std::string pid = address.substr(0, address.find('@'));
    EXPECT_EQ(run["lowmem"], "Process " + pid + ": Error-- unable to allocate 2 bytes, process may terminate "
                                                "without further warning.");
}

TEST(Startup, ASecondInitReturnsTheSameParentWithoutTouchingTheVector) {
    ProbeRun run = run_probe({"-yav_disable", "srv", "-yav_parentid", "1234@hostb"}, {{"PROBE_SECOND", "1"}});
    EXPECT_EQ(run["parent"], "1");
    EXPECT_EQ(run["second.init"], "1");
    EXPECT_EQ(run["second.parent"], "1");
    EXPECT_EQ(run["second.argc"], "2");
    EXPECT_EQ(run["second.argv1"], "-yav_nochan");
    EXPECT_EQ(run["second.chan"], "1");
}

TEST(Startup, AMissingStandardDescriptorFailsWithError6AndIsNamed) {
    struct Case {
        const char *close;
        const char *named;
    };
    const Case cases[] = {{"0", "stdin \n"}, {"1", "stdout \n"}, {"01", "stdin stdout \n"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.close);
        ProbeRun run = run_probe({"-yav_nochan"}, {{"PROBE_CLOSE", c.close}});
        EXPECT_EQ(run["init"], "0");
        EXPECT_EQ(run["errno"], "6");
        EXPECT_NE(run.stderr_text.find(c.named), std::string::npos) << run.stderr_text;
    }
}

TEST(Startup, TheLastConsoleOptionDecidesWhetherTheStreamsAreRebound) {
    // With the console, the run-time descriptors are the channel's private
    // ones; without it they stay 0, 1 and 2.
    ProbeRun without = run_probe({"-yav_nochan", "-yav_noconsole"});
    EXPECT_EQ(without["init"], "1");
    EXPECT_EQ(without["stdin_fildes"], "0");
    EXPECT_EQ(without["stdout_fildes"], "1");
    EXPECT_EQ(without["argv"], program() + "|-yav_noconsole");
    ProbeRun with = run_probe({"-yav_noconsole", "-yav_nochan"});
    EXPECT_EQ(with["init"], "1");
    EXPECT_EQ(with["stdin_fildes"], with["stdin_handle"]);
    EXPECT_EQ(with["stdout_fildes"], with["stdout_handle"]);
    EXPECT_NE(with["stdin_fildes"], "0");
}

TEST(Startup, VerboseTracingIsChosenByTheDebugVariable) {
    struct Case {
        const char *value;
        const char *trace;
        bool line;
    };
    const Case cases[] = {{"ipc", "1", true}, {"files,IPC", "1", true}, {"all", "1", true}, {"files", "0", false},
                          {"", "0", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        ProbeRun run = run_probe({"-yav_nochan"}, {{"VANTIX_DEBUG_MODE", c.value}});
        EXPECT_EQ(run["trace"], c.trace);
        std::string line = std::string("(1) VANTIX_DEBUG_MODE=") + c.value + "\n";
        EXPECT_EQ(run.stderr_text.find(line) != std::string::npos, c.line) << run.stderr_text;
    }
}

TEST(Startup, TheWaitTopicDelaysStartUpByWaitPeriodSeconds) {
    ProbeRun run = run_probe({"-yav_nochan"}, {{"VANTIX_DEBUG_MODE", "wait"}, {"WAIT_PERIOD", "2"}});
    EXPECT_EQ(run["init"], "1");
    const std::string lines =
        "...waiting to start for 2 seconds\n...waiting to start for 1 second\n...starting now!\n";
    std::size_t at = run.stderr_text.find(lines);
    ASSERT_NE(at, std::string::npos) << run.stderr_text;
    EXPECT_LT(at, run.stderr_text.find("probe.init=")) << "the delay comes before kirv_init returns";
    // Without WAIT_PERIOD there is no delay, only the start line.
    ProbeRun none = run_probe({"-yav_nochan"}, {{"VANTIX_DEBUG_MODE", "wait"}});
    EXPECT_EQ(none.stderr_text.find("...waiting"), std::string::npos);
    EXPECT_NE(none.stderr_text.find("...starting now!\n"), std::string::npos);
}

TEST(Startup, NothingElseInTheProcessOrItsChildrenWritesIntoThePipeChannel) {
    ProbeRun run = run_probe({"-yav_parentid", "1234@hostb"}, {{"PROBE_GRANDCHILD", "1"}});
    EXPECT_EQ(run["init"], "1");
    EXPECT_EQ(run["grandchild.status"], "0");
    EXPECT_EQ(run["chan.write"], "4");
    // Only what the library writes on the channel reaches the daemon's side.
    EXPECT_EQ(run.stdout_text, "CHAN");
    EXPECT_NE(run.stderr_text.find("grandchild-stdout"), std::string::npos);
    EXPECT_NE(run.stderr_text.find("probe-stdout"), std::string::npos);
}

TEST(Startup, TheStopwatchReadBeforeAnyStartCountsFromTheEpoch) {
    ProbeRun run = run_probe({"-yav_nochan"});
    long total = std::stol(run["before.total_time"]);
    long clock_before = std::stol(run["before.clock_before"]);
    long clock_after = std::stol(run["before.clock"]);
    // Whole seconds of two clocks: one second either way is a boundary
    // crossed between the readings, or time()'s coarser clock.
    EXPECT_GE(total, clock_before - 1);
    EXPECT_LE(total, clock_after + 1);
}

TEST(Shutdown, AFarewellThatNobodyCanAcknowledgeStillEnds) {
    // The daemon's side of the pipe channel ends at once: the farewell is
    // written, its acknowledgement never comes, and the process still ends.
    ProbeRun run = run_probe({"-yav_parentid", "1234@hostb"}, {{"PROBE_DEINIT", "1"}}, true);
    EXPECT_EQ(run["done"], "1");
    EXPECT_EQ(run.exit_code, 0);
    const std::string own = run["own_address"];
    EXPECT_EQ(run.stdout_text, kirv::packet::frame_to_string("yav", own, 13));
    EXPECT_NE(run.stderr_text.find("Leaving KIRV kirv_deinit() routine\n"), std::string::npos) << run.stderr_text;
}

TEST(Shutdown, DeinitEndsTheProcessWithExitCodeZero) {
    struct Case {
        const char *name;
        Words words;
        std::string stdout_text;
        bool leaving_line;
    };
    const Case cases[] = {
        // Nobody can acknowledge a farewell: none is sent.
        {"no channel", {"-yav_nochan"}, "", true},
        // The console stands in for the daemon: the farewell is printed and
        // ends the process there.
        {"debug mode", {"-yav_debug", "-yav_noconsole"}, "SRVR_ERR\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ProbeRun run = run_probe(c.words, {{"PROBE_DEINIT", "1"}});
        EXPECT_EQ(run["done"], "1");
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.stdout_text, c.stdout_text);
        EXPECT_EQ(run.stderr_text.find("Leaving KIRV kirv_deinit() routine\n") != std::string::npos,
                  c.leaving_line)
            << run.stderr_text;
    }
}

}  // namespace
