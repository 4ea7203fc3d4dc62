// yavctl_test.cpp -- yavctl against the real yav and the real example
// server: each command's output and exit code, the usage and connection
// errors, and the traffic monitor showing a packet between two programs once.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/yav_fixture.h"

#ifdef KIRV_YAVCTL_PATH

namespace kirv::test {
namespace {

struct CtlRun {
    int code = -1;
    std::string out, err;
};

class YavctlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        YavOptions options;
        ASSERT_TRUE(yav_.start(options)) << yav_.error();
        port_ = std::to_string(yav_.port());
    }
    void TearDown() override {
        if (HasFailure()) std::fprintf(stderr, "---- yav log ----\n%s\n", yav_.log().c_str());
    }

    ChildOptions ctl_options(const std::vector<std::string> &args) {
        ChildOptions options;
        options.argv = {KIRV_YAVCTL_PATH, "--port", port_};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.pipe_stdin = false;
        return options;
    }
    CtlRun ctl(const std::vector<std::string> &args) {
        ChildProcess child;
        CtlRun run;
        if (!child.start(ctl_options(args))) return run;
        for (std::string got; !(got = child.read_stdout_some(deadline_in(kDefaultWait))).empty();) run.out += got;
        run.code = child.exit_code();
        run.err = child.stderr_text();
        return run;
    }
    // start_server starts the example server with yavctl; its address.
    std::string start_server() {
        CtlRun run = ctl({"start", "kirv_example_server"});
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        std::string address = run.out.substr(0, run.out.find('\n'));
        EXPECT_NE(address.find('@'), std::string::npos) << run.out;
        return address;
    }

    YavDaemon yav_;
    std::string port_;
};

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(YavctlTest, ListShowsEachProcessAsTextAndAsJson) {
    const std::string server = start_server();
    CtlRun text = ctl({"list"});
    EXPECT_EQ(text.code, 0) << text.err;
    auto lines = lines_of(text.out);
    ASSERT_EQ(lines.size(), 2u) << text.out;  // the header and the server; yavctl leaves itself out
    EXPECT_EQ(lines[0].rfind("PROGRAM ", 0), 0u) << lines[0];
    std::istringstream row(lines[1]);
    std::string program, address, status, parent;
    row >> program >> address >> status >> parent;
    EXPECT_EQ(program, "kirv_example_server");
    EXPECT_EQ(address, server);
    EXPECT_EQ(status, "IDLE");
    EXPECT_GT(std::stol(parent), 0);  // the yavctl that started it

    // The daemon named by its host gives the same list.
    EXPECT_EQ(ctl({"--daemon", "127.0.0.1", "list"}).out, text.out);

    CtlRun json = ctl({"list", "--json"});
    EXPECT_EQ(json.code, 0) << json.err;
    auto all = nlohmann::json::parse(json.out);
    ASSERT_EQ(all.size(), 1u) << json.out;
    EXPECT_EQ(all[0]["program"], "kirv_example_server");
    EXPECT_EQ(all[0]["address"], server);
    EXPECT_EQ(all[0]["status"], "IDLE");
    EXPECT_EQ(all[0]["library"], true);
    EXPECT_EQ(all[0]["parent_pid"], std::stol(parent));
}

TEST_F(YavctlTest, StatusSendAndKillReachTheProgram) {
    const std::string server = start_server();
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"status", server}, 0, "0 IDLE\n", ""},
        {{"status", "kirv_example_server"}, 0, "0 IDLE\n", ""},
        {{"send", "kirv_example_server", "hello", "you", "there"}, 0, "hello, you there\n", ""},
        {{"send", server, "squares", "3"}, 0, "1 1\n2 4\n3 9\n3 squares\nsquares sent\n", ""},
        {{"send", server, "frobnicate"}, 1, "unknown command: frobnicate\n", ""},
        {{"send", "--category", "DATA", server, "just data"}, 0, "", ""},
        {{"status", "no_such_program"}, 1, "", "yavctl: no such process: no_such_program\n"},
        {{"send", "1@nowhere", "hello"}, 1, "", "yavctl: no such process: 1@nowhere\n"},
        {{"kill", "no_such_program"}, 1, "", "yavctl: no such process: no_such_program\n"},
        {{"start", "no_such_program"}, 1, "", "yavctl: cannot start no_such_program: program not found: no_such_program\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        CtlRun run = ctl(c.args);
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
    CtlRun kill = ctl({"kill", server});
    EXPECT_EQ(kill.code, 0) << kill.err;
    EXPECT_TRUE(yav_.wait_log_contains("end of " + server + " (kirv_example_server)"));
    EXPECT_EQ(lines_of(ctl({"list"}).out).size(), 1u);
}

TEST_F(YavctlTest, AForeignProgramIsListedAndItsStatusIsTheDaemonsRecord) {
    // A foreign program answers no status question: yavctl must not wait for one.
    PacketClient member;
    ASSERT_TRUE(member.connect(yav_.port()));
    ASSERT_TRUE(member.attach("1000009@tester", "tester"));
    ASSERT_TRUE(member.send("yav", "1000009@tester", "INVOKER", "/tmp /bin/cat"));
    Packet accept;
    ASSERT_TRUE(member.receive(&accept));
    ASSERT_EQ(accept.category, "ACCEPT") << accept.raw;
    CtlRun status = ctl({"status", accept.text()});
    EXPECT_EQ(status.code, 0) << status.err;
    EXPECT_EQ(status.out, "0 IDLE\n");
    auto all = nlohmann::json::parse(ctl({"list", "--json"}).out);
    bool seen = false;
    for (const auto &p : all)
        if (p["address"] == accept.text()) {
            seen = true;
            EXPECT_EQ(p["program"], "cat");
            EXPECT_EQ(p["library"], false);
        }
    EXPECT_TRUE(seen) << all.dump();
}

TEST_F(YavctlTest, UsageAndConnectionErrorsAreOneLineWithExitCodeTwo) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{}, "yavctl: no command; try yavctl --help\n"},
        {{"frob"}, "yavctl: unknown command frob; try yavctl --help\n"},
        {{"list", "extra"}, "yavctl: usage: yavctl list [--json]; try yavctl --help\n"},
        {{"send", "x"}, "yavctl: usage: yavctl send [--category NAME] ADDRESS|PROGRAM TEXT...; try yavctl --help\n"},
        {{"send", "--category", "NOPE", "x", "y"}, "yavctl: unknown category: NOPE; try yavctl --help\n"},
        {{"status", "--json", "x"}, "yavctl: unknown option --json for status; try yavctl --help\n"},
        {{"monitor", "--from"}, "yavctl: --from wants a value; try yavctl --help\n"},
        {{"--bogus", "list"}, "yavctl: unknown option --bogus; try yavctl --help\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        CtlRun run = ctl(c.args);
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
    // A port nobody listens on: yav's own port is closed once yav has ended.
    yav_.signal(SIGTERM);
    ASSERT_EQ(yav_.exit_code(), 0);
    CtlRun lost = ctl({"list"});
    EXPECT_EQ(lost.code, 2);
    EXPECT_EQ(lost.out, "");
    EXPECT_EQ(lost.err.rfind("yavctl: cannot reach the daemon at 127.0.0.1 port " + port_ + ": ", 0), 0u) << lost.err;
    EXPECT_EQ(lines_of(lost.err).size(), 1u) << lost.err;
    CtlRun help = ctl({"--help"});
    EXPECT_EQ(help.code, 0);
    for (const char *word : {"list", "status", "send", "kill", "broadcast", "start", "monitor", "exit status"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    EXPECT_EQ(ctl({"-V"}).out.rfind("yavctl ", 0), 0u);
}

// Monitor runs `yavctl monitor` until the test ends and reads its lines.
class Monitor {
  public:
    bool start(const ChildOptions &options) { return child_.start(options); }
    // next_line waits for the monitor's next output line.
    std::string next_line() {
        for (;;) {
            const std::size_t newline = pending_.find('\n');
            if (newline != std::string::npos) {
                std::string line = pending_.substr(0, newline);
                pending_.erase(0, newline + 1);
                return line;
            }
            std::string got = child_.read_stdout_some(deadline_in(kDefaultWait));
            if (got.empty()) return "(no line)";
            pending_ += got;
        }
    }
    ChildProcess &process() { return child_; }

  private:
    ChildProcess child_;
    std::string pending_;
};

TEST_F(YavctlTest, MonitorShowsAPacketBetweenTwoProgramsOnce) {
    const std::string server = start_server();
    Monitor text, json;
    ASSERT_TRUE(text.start(ctl_options({"monitor", "--to", server, "--category", "CMD"})));
    ASSERT_TRUE(json.start(ctl_options({"monitor", "--json", "--to", "kirv_example_server"})));
    ASSERT_TRUE(yav_.wait_log_count(" watches the traffic", 2));

    CtlRun sent = ctl({"send", server, "hello", "monitor"});
    ASSERT_EQ(sent.code, 0) << sent.err;
    CtlRun second = ctl({"send", server, "hello", "again"});
    ASSERT_EQ(second.code, 0) << second.err;

    // TIME SOURCE -> DESTINATION CATEGORY LENGTH DATA
    const std::regex shape(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}[+-]\d\d:\d\d) (\S+) -> (\S+) CMD (\d+) (.*))");
    std::smatch m;
    const std::string first = text.next_line();
    ASSERT_TRUE(std::regex_match(first, m, shape)) << first;
    const std::string sender = m[2];
    EXPECT_NE(sender.find('@'), std::string::npos);
    EXPECT_NE(sender, server);
    EXPECT_EQ(m[3], server);
    EXPECT_EQ(m[4], "13");
    EXPECT_EQ(m[5], "hello monitor");
    // Once: the next line is the second command's, from another yavctl.
    const std::string next = text.next_line();
    ASSERT_TRUE(std::regex_match(next, m, shape)) << next;
    EXPECT_EQ(m[5], "hello again");
    EXPECT_NE(m[2], sender);

    // The JSON monitor has every packet to the server; the first is the same CMD.
    auto packet = nlohmann::json::parse(json.next_line());
    EXPECT_EQ(packet["source"], sender);
    EXPECT_EQ(packet["destination"], server);
    EXPECT_EQ(packet["category"], "CMD");
    EXPECT_EQ(packet["length"], 13);
    EXPECT_EQ(packet["data"], "hello monitor");
    EXPECT_TRUE(packet["time"].is_string());

    // A broadcast reaches the server through the daemon and shows as well.
    CtlRun broadcast = ctl({"broadcast", "to", "everyone"});
    EXPECT_EQ(broadcast.code, 0) << broadcast.err;
    for (;;) {
        auto seen = nlohmann::json::parse(json.next_line(), nullptr, false);
        ASSERT_FALSE(seen.is_discarded());
        if (seen["category"] == "BROADCAST") {
            EXPECT_EQ(seen["data"], "to everyone");
            break;
        }
    }
    text.process().kill(SIGTERM);
    json.process().kill(SIGTERM);
}

}  // namespace
}  // namespace kirv::test

#endif
