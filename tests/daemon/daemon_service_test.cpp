// daemon_service_test.cpp -- yav run as a service: its log lines (time stamps,
// levels, the programs' output under its own switch, journal prefixes),
// signals from an operator, short options and one-line usage errors, and a
// first program that does not use the library.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "daemon_fixture.h"

namespace kirv::test {
namespace {

// A path that cannot be opened gives an empty string, the same as an empty file.
// wait_file_contains relies on this to poll for a log that does not exist yet.
std::string read_file(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// wait_file_contains polls path until it holds text or the deadline passes.
bool wait_file_contains(const std::string &path, const std::string &text, Deadline deadline) {
    // The file is read in full on each round and before the clock is looked at, so text that is
    // already there counts even when the deadline has passed.
    while (read_file(path).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // There is no descriptor to wait for: the call with -1 only spaces the reads about 20 ms
        // apart.
        wait_readable(-1, deadline_in(std::chrono::milliseconds(20)));
    }
    return true;
}

// Line ends are dropped, and a final newline adds no empty line: "a\nb\n" gives two lines, as does
// "a\nb". Empty text gives no lines at all, so callers check the count before they loop over the
// result.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(ServiceOptionsTest, UsageErrorsAreOneLineThatPointsAtTheHelp) {
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    // An unknown option is quoted whole, with its "=1" if it has one. A bad value, as in the last
    // case, is answered with the accepted values instead of the hint at --help.
    const std::vector<Case> cases = {
        {{"--bogus"}, "yav: unknown option --bogus; try yav --help"},
        {{"--bogus=1", "prog"}, "yav: unknown option --bogus=1; try yav --help"},
        {{"-x"}, "yav: unknown option -x; try yav --help"},
        {{"--log"}, "yav: --log wants a value; try yav --help"},
        {{"--foreign"}, "yav: --foreign wants a first program; try yav --help"},
        {{"--program-output", "maybe"}, "yav: --program-output wants on or off, not \"maybe\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        YavRun run = run_yav(c.args);
        EXPECT_EQ(run.code, 2);
        // The whole of standard error is compared, so a second line or a log line before the
        // message fails the case too.
        EXPECT_EQ(run.err, c.line + "\n");
        EXPECT_EQ(run.out, "");
    }
}

TEST(ServiceOptionsTest, ShortOptionsAndTheBuildsVersion) {
    YavRun help = run_yav({"-h"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out, run_yav({"--help"}).out);
    for (const char *option : {"--program-output", "--foreign", "warning"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    // The expected version comes from the build's macro, so a new version needs no change here.
    EXPECT_EQ(run_yav({"-V"}).out, std::string("yav ") + KIRV_PROJECT_VERSION + "\n");
    EXPECT_EQ(run_yav({"--version"}).out, std::string("yav ") + KIRV_PROJECT_VERSION + "\n");
}

TEST(ServiceLogTest, EveryLineHasADateTimeZoneAndALevel) {
    YavRun run = run_yav({"--no-tcp", "--log-level", "debug", "sh", "-c", "echo to-stderr >&2"},
                      {{"YAV_PATH", "/bin:/usr/bin"}});
    EXPECT_EQ(run.code, 0);
    // The pattern must match the whole line. The zone has to be a numeric offset such as +00:00,
    // so a "Z" would fail, and so would a line of the program that came through without yav's
    // head.
    const std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d yav (error|warning|info|debug|output): .*)");
    const auto lines = lines_of(run.err);
    // Without this check a run that logged nothing would pass, since the loop below would have
    // nothing to test.
    ASSERT_GT(lines.size(), 3u) << run.err;
    for (const auto &l : lines) EXPECT_TRUE(std::regex_match(l, line)) << l;
    EXPECT_NE(run.err.find(" yav output: ["), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("] to-stderr\n"), std::string::npos) << run.err;
}

TEST(ServiceLogTest, TheProgramsOutputHasItsOwnSwitch) {
    struct Case {
        std::vector<std::string> options;
        bool output_logged;
        bool info_logged;
    };
    // The two switches are independent: level "error" hides the info lines but not the program's
    // output, and "off" hides the output while the info lines stay. With no options both are
    // shown.
    const std::vector<Case> cases = {
        {{"--log-level", "error"}, true, false},
        {{"--log-level", "warning", "--program-output", "on"}, true, false},
        {{"--program-output", "off"}, false, true},
        {{}, true, true},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.options;
        // yav's own options have to stand before "sh"; what follows it belongs to the program.
        args.insert(args.end(), {"--no-tcp", "sh", "-c", "echo from-the-program >&2"});
        SCOPED_TRACE(::testing::PrintToString(c.options));
        YavRun run = run_yav(args, {{"YAV_PATH", "/bin:/usr/bin"}});
        EXPECT_EQ(run.code, 0);
        // The text is searched in the whole log, so where output is off, a log line that quoted
        // the program's command would fail the case as well.
        EXPECT_EQ(run.err.find("from-the-program") != std::string::npos, c.output_logged) << run.err;
        EXPECT_EQ(run.err.find(" yav info: ") != std::string::npos, c.info_logged) << run.err;
    }
}

TEST(ServiceLogTest, UnderAJournalLinesCarryPriorityPrefixes) {
    // The shell names its own standard error (the pipe to this test) in
    // JOURNAL_STREAM, as the service manager does for a service's journal.
    ChildOptions options;
    // yav's path is the argument after the script, so the shell sees it as $0. stat -L follows the
    // link to the pipe itself and prints its device and inode, and exec then puts yav in the
    // shell's place with the same standard error, so the numbers still fit.
    options.argv = {"/bin/sh", "-c",
                    "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec \"$0\" --no-tcp "
                    "sh -c 'echo journal-line >&2; exit 5'",
                    yav_path()};
    // A bad INI line gives a warning.
    const std::string dir = temp_dir("yav-journal");
    { std::ofstream(dir + "/suite.ini") << "no key value line\n"; }
    options.environment = {{"YAV_PATH", "/bin:/usr/bin"}, {"KIRV_CONFIG_DIR", dir}};
    options.pipe_stdin = false;
    ChildProcess yav;
    ASSERT_TRUE(yav.start(options));
    // 5 is the status of the inner sh, handed on by yav; the outer shell is gone after exec and
    // adds nothing.
    EXPECT_EQ(yav.exit_code(), 5);
    const std::string err = yav.stderr_text();
    const auto lines = lines_of(err);
    ASSERT_FALSE(lines.empty());
    // The digits are syslog priorities: 3 error, 4 warning, 6 info, 7 debug. "yav" must follow the
    // prefix directly, so a time stamp fails the match. The pattern does not tie a digit to its
    // level; the two checks below do that for info and warning.
    for (const auto &l : lines) EXPECT_TRUE(std::regex_match(l, std::regex(R"(<[3467]>yav (error|warning|info|debug|output): .*)"))) << l;
    EXPECT_NE(err.find("<6>yav info: ready: "), std::string::npos) << err;
    EXPECT_NE(err.find("<4>yav warning: " + dir + "/suite.ini:1: not a key = value line"), std::string::npos) << err;
    remove_tree(dir);
    EXPECT_NE(err.find("] journal-line\n"), std::string::npos) << err;
    // A JOURNAL_STREAM that names another file is not the journal.
    YavRun other = run_yav({"--no-tcp", "sh", "-c", "true"}, {{"YAV_PATH", "/bin:/usr/bin"}, {"JOURNAL_STREAM", "1:1"}});
    EXPECT_EQ(other.err.find("<6>"), std::string::npos) << other.err;
    EXPECT_EQ(other.code, 0);
}

TEST(ServiceLogTest, IniWarningsGoToTheLog) {
    const std::string dir = temp_dir("yav-ini");
    { std::ofstream(dir + "/suite.ini") << "[suite]\nthis is no key value line\nDODUZIDI_SOCKET = 0\n"; }
    YavRun run = run_yav({"--no-tcp", "--log", dir + "/yav.log", "sh", "-c", "true"},
                      {{"KIRV_CONFIG_DIR", dir}, {"YAV_PATH", "/bin:/usr/bin"}});
    EXPECT_EQ(run.code, 0);
    // With --log even the warnings about the configuration belong in the file, and nothing may
    // reach standard error.
    EXPECT_EQ(run.err, "");
    const std::string log = read_file(dir + "/yav.log");
    // Lines are counted from 1 and the section head counts, so the bad line is number 2.
    EXPECT_NE(log.find("yav warning: " + dir + "/suite.ini:2: not a key = value line, ignored"), std::string::npos) << log;
    EXPECT_NE(log.find("yav warning: suite value DODUZIDI_SOCKET \"0\" is no port 1..65535; ignored"), std::string::npos) << log;
    remove_tree(dir);
}

// A daemon whose log is a file, for the signal tests.
class LogFileDaemon {
  public:
    // Waits for the ready line before a test may send signals: SIGHUP, SIGUSR1 and SIGUSR2 end a
    // process that has not set up their handling yet. started_ stays false if the start fails or
    // the line does not come in time. No first program is given, so the daemon runs until it is
    // signalled.
    explicit LogFileDaemon(const std::string &dir) : log_(dir + "/yav.log") {
        ChildOptions options;
        options.argv = {yav_path(), "--port", "0", "--log", log_};
        options.pipe_stdin = false;
        started_ = yav_.start(options) && wait_file_contains(log_, "info: ready: ", deadline_in(kDefaultWait));
    }
    bool started() const { return started_; }
    const std::string &log() const { return log_; }
    ChildProcess &process() { return yav_; }

  private:
    std::string log_;
    ChildProcess yav_;
    bool started_ = false;
};

TEST(ServiceSignalsTest, SighupReopensTheLogFile) {
    const std::string dir = temp_dir("yav-hup");
    LogFileDaemon yav(dir);
    ASSERT_TRUE(yav.started()) << read_file(yav.log());
    // A rename does not touch the open file: yav goes on writing to the renamed one until SIGHUP
    // makes it open the old path again.
    ASSERT_EQ(std::rename(yav.log().c_str(), (yav.log() + ".1").c_str()), 0);
    yav.process().kill(SIGHUP);
    // This waits for a file that is created only by the reopening. SIGTERM must not be sent
    // earlier, or the shutdown line might not land in the new file.
    ASSERT_TRUE(wait_file_contains(yav.log(), "info: log reopened on SIGHUP", deadline_in(kDefaultWait)));
    yav.process().kill(SIGTERM);
    EXPECT_EQ(yav.process().exit_code(), 0);
    // What came before stays in the rotated file; what came after is in the new one.
    EXPECT_NE(read_file(yav.log() + ".1").find("info: ready: "), std::string::npos);
    EXPECT_EQ(read_file(yav.log() + ".1").find("shutting down"), std::string::npos);
    EXPECT_NE(read_file(yav.log()).find("shutting down (SIGTERM)"), std::string::npos);
    remove_tree(dir);
}

TEST(ServiceSignalsTest, Sigusr1ListsTheProcessesAndSigusr2IsIgnored) {
    const std::string dir = temp_dir("yav-usr");
    LogFileDaemon yav(dir);
    ASSERT_TRUE(yav.started()) << read_file(yav.log());
    yav.process().kill(SIGUSR1);
    // Nothing has attached and no first program was started, hence both counts are 0.
    ASSERT_TRUE(wait_file_contains(yav.log(), "info: SIGUSR1: 0 members, 0 children running", deadline_in(kDefaultWait)));
    yav.process().kill(SIGUSR2);
    // 12 is the number of SIGUSR2 on common Linux platforms. Its default action would end the
    // process, so the check that yav still runs shows that the signal was handled.
    ASSERT_TRUE(wait_file_contains(yav.log(), "warning: signal 12 ignored", deadline_in(kDefaultWait)));
    EXPECT_TRUE(yav.process().running());
    yav.process().kill(SIGTERM);
    EXPECT_EQ(yav.process().exit_code(), 0);
    remove_tree(dir);
}

TEST(ServiceForeignTest, AForeignFirstProgramKeepsYavsStandardStreams) {
    YavRun run = run_yav({"--no-tcp", "--foreign", "sh", "-c", "echo out-line; echo err-line >&2; exit 3"},
                      {{"YAV_PATH", "/bin:/usr/bin"}});
    EXPECT_EQ(run.code, 3);
    EXPECT_EQ(run.out, "out-line\n");
    EXPECT_NE(run.err.find("yav output: ["), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("] err-line\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("bad length field"), std::string::npos) << run.err;
    // Without --foreign the same program's output is no packet stream.
    YavRun library = run_yav({"--no-tcp", "sh", "-c", "echo out-line; exit 3"}, {{"YAV_PATH", "/bin:/usr/bin"}});
    // Here standard output is read as packets, which begin with a six-digit length; "out-li"
    // stands in its place.
    EXPECT_NE(library.err.find("bad length field"), std::string::npos) << library.err;
}

TEST(ServiceForeignTest, TheDaemonServesWhileAForeignFirstProgramRuns) {
    // A script that is no library program runs yav's session: the daemon
    // listens (its port file is there) while the script lives.
    const std::string dir = temp_dir("yav-script");
    // The script looks once and does not wait, so the port file must be complete before the
    // program starts. If it is missing or empty, test fails, nothing is printed and the status is
    // not 0.
    YavRun run = run_yav({"--port", "0", "--port-file", dir + "/port", "--foreign", "sh", "-c",
                       "test -s " + dir + "/port && echo port-written"},
                      {{"YAV_PATH", "/bin:/usr/bin"}});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "port-written\n") << run.err;
    remove_tree(dir);
}

TEST(ServiceManagerTest, ReadinessIsToldAndTheSocketIsNotPassedOn) {
    // The service manager's side: a datagram socket named by NOTIFY_SOCKET.
    const std::string dir = temp_dir("yav-notify");
    const std::string path = dir + "/notify";
    int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    // The socket must be bound before yav starts, or there would be no one to take the readiness
    // message.
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ChildOptions options;
    // The inner shell prints the variable as it received it, in brackets so that an empty value
    // shows as "[]". The read then keeps the program alive until the test sends SIGTERM.
    options.argv = {yav_path(), "--no-tcp", "sh", "-c", "echo \"socket=[$NOTIFY_SOCKET]\" >&2; read line; exit 0"};
    options.environment = {{"NOTIFY_SOCKET", path}, {"YAV_PATH", "/bin:/usr/bin"}};
    ChildProcess yav;
    ASSERT_TRUE(yav.start(options));
    ASSERT_TRUE(wait_readable(s, deadline_in(kDefaultWait)));
    // The zeroed buffer and the one byte held back from recv keep the text terminated. One recv
    // takes one datagram, so both fields must come in the same message.
    char message[256] = {};
    ASSERT_GT(::recv(s, message, sizeof message - 1, 0), 0);
    EXPECT_EQ(std::string(message), "READY=1\nSTATUS=serving on no TCP");
    EXPECT_TRUE(yav.wait_stderr_contains("] socket=[]", deadline_in(kDefaultWait))) << yav.stderr_text();
    yav.kill(SIGTERM);
    EXPECT_EQ(yav.exit_code(), 0);
    ::close(s);
    remove_tree(dir);
}

// Starts the fixture's daemon at level debug, where the route lines are logged.
class RouteLogTest : public DaemonTest {
  protected:
    void SetUp() override {
        YavOptions options;
        options.options = {"--log-level", "debug"};
        start_daemon(options);
    }
};

TEST_F(RouteLogTest, DebugLogsTheHeadOfEveryRoutedPacket) {
    const std::string peer = start_peer();
    ASSERT_TRUE(me_.send(peer, kMe, "DATA", "hello there"));
    ASSERT_TRUE(me_.expect(kMe, peer, "DATA", "hello there"));
    // The peer echoes the packet, so one send gives a route line for each direction. The text
    // stops after the category and leaves the rest of the line open.
    EXPECT_TRUE(yav_.wait_log_contains("debug: route " + kMe + " -> " + peer + " DATA, "));
    EXPECT_TRUE(yav_.wait_log_contains("debug: route " + peer + " -> " + kMe + " DATA, "));
}

}  // namespace
}  // namespace kirv::test
