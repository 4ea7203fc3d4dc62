// daemon_lifecycle_test.cpp -- yav as a program: its options, the port from
// the suite environment, the first program and its exit status, who may
// connect over TCP, and shutdown on SIGTERM.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <fstream>

#include "daemon_fixture.h"

namespace kirv::test {
namespace {

using ShutdownTest = DaemonTest;

// Two peers take the two ways out: the first ends when its input ends, the second is set to resist
// until SIGKILL. The log lines checked at the end tell the two apart by child address.
TEST_F(ShutdownTest, SigtermTellsEveryProcessAndEndsCleanly) {
    const std::string reader = start_peer();
    const std::string stubborn = start_peer();
    ASSERT_TRUE(tell(stubborn, "ignore-term"));
    // The answer shows that SIGTERM is already ignored before the shutdown starts. Without this
    // wait the signal could arrive first and end the child with signal 15, and the check for
    // signal 9 would fail.
    ASSERT_TRUE(me_.expect(kMe, stubborn, "DATA", "ignoring"));
    ASSERT_TRUE(tell(stubborn, "stall"));
    yav_.signal(SIGTERM);
    EXPECT_TRUE(me_.expect(kMe, "yav", "SRVR_ERR"));
    EXPECT_TRUE(me_.wait_closed());
    // The limit has to cover the kill grace, which the stubborn child uses up in full before
    // SIGKILL is sent.
    EXPECT_EQ(yav_.exit_code(deadline_in(std::chrono::seconds(20))), 0);
    // daemon_peer ends with 0 at the end of its input; the stalled one
    // ignores that and SIGTERM, and is killed.
    EXPECT_TRUE(yav_.wait_log_contains(reader + " (daemon_peer) exited with status 0"));
    EXPECT_TRUE(yav_.wait_log_contains("children still run after SIGTERM; sending SIGKILL"));
    EXPECT_TRUE(yav_.wait_log_contains(stubborn + " (daemon_peer) was killed by signal 9"));
    EXPECT_TRUE(yav_.wait_log_contains("every process has ended; exiting with status 0"));
}

TEST(FirstProgramTest, YavEndsWithTheFirstProgramsStatus) {
    YavDaemon yav;
    YavOptions options;
    // Each element is one argument, so the whole script stays a single word after -c. The program
    // writes to stderr, which the daemon copies to its log.
    options.program = {"sh", "-c", "echo \"to the log\" >&2; exit 7"};
    // "sh" is given without a slash and so must be found on the search path.
    options.path_prepend = {"/bin"};
    ASSERT_TRUE(yav.start(options)) << yav.error();
    EXPECT_EQ(yav.exit_code(), 7);
    // The leading "] " ties the match to a log line whose prefix ends there. The script's own text
    // has a quote before "to" and would not match.
    EXPECT_TRUE(yav.wait_log_contains("] to the log"));
    EXPECT_TRUE(yav.wait_log_contains("(sh) exited with status 7"));
}

TEST(FirstProgramTest, AGrandchildHoldingTheOutputsDoesNotKeepYavRunning) {
    YavDaemon yav;
    YavOptions options;
    // The program closes its stdout first (yav then closes its stdin, which
    // ends cat), so the end of its output comes before its exit; the
    // grandchild keeps only stderr open, for 20 s.
    options.program = {"sh", "-c", "exec >/dev/null; sleep 20 & cat; exit 4"};
    options.path_prepend = {"/bin"};
    ASSERT_TRUE(yav.start(options)) << yav.error();
    // The limit lies below the grandchild's 20 s of sleep: a daemon that waited for stderr to
    // close would miss it. Status 4 is that of sh, not of the sleep it left behind.
    EXPECT_EQ(yav.exit_code(deadline_in(std::chrono::seconds(10))), 4);
    EXPECT_TRUE(yav.wait_log_contains("every process has ended; exiting with status 4"));
}

TEST(FirstProgramTest, AFirstProgramThatCannotStartIsAnError) {
    YavDaemon yav;
    YavOptions options;
    options.program = {"no_such_first_program"};
    // A daemon that ends before it is ready makes start return false, yet its exit status and log
    // can still be read from the same object. 127 is also what a shell returns for a command it
    // cannot find.
    EXPECT_FALSE(yav.start(options));
    EXPECT_EQ(yav.exit_code(), 127);
    EXPECT_TRUE(yav.wait_log_contains("cannot start the first program: program not found: no_such_first_program"));
}

TEST(OptionsTest, BadOptionsAreRefusedWithAReason) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Values sit at or near the edge of what is accepted: 65536 is one above the highest port, 0
    // one below the shortest grace, and "[::1" lacks its closing bracket.
    const std::vector<Case> cases = {
        {{"--port", "http"}, "yav: --port wants 0..65535, not \"http\""},
        {{"--port", "65536"}, "yav: --port wants 0..65535, not \"65536\""},
        {{"--kill-grace", "0"}, "yav: --kill-grace wants milliseconds 1..3600000, not \"0\""},
        {{"--queue-cap", "12"}, "yav: --queue-cap wants bytes, at least 4096, not \"12\""},
        {{"--log-level", "loud"}, "yav: --log-level wants error, warning, info or debug, not \"loud\""},
        {{"--listen", "[::1"}, "yav: --listen wants ADDR[:PORT], not \"[::1\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        YavRun run = run_yav(c.args);
        EXPECT_EQ(run.code, 2);
        // A search rather than a comparison, so further text on stderr does not matter.
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    YavRun help = run_yav({"--help"});
    EXPECT_EQ(help.code, 0);
    for (const char *option : {"--listen", "--port", "--port-file", "--no-tcp", "--allow", "--path", "--log",
                               "--log-level", "--kill-grace", "--queue-cap", "--max-processes", "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    EXPECT_EQ(run_yav({"--version"}).out, "yav 1.0.0\n");
}

// Binds to port 0, which makes the kernel pick an unused port, then reads the choice back with
// getsockname and returns it in host byte order.
int free_port() {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &length);
    ::close(s);
    return ntohs(a.sin_port);
}

TEST(OptionsTest, ThePortComesFromTheSuiteEnvironment) {
    const std::string config = temp_dir("yav-suite");
    const int port = free_port();
    { std::ofstream(config + "/suite.ini") << "[suite]\nDODUZIDI_SOCKET = ${YAV_TEST_PORT}\n"; }
    ChildOptions options;
    // No --port is passed, so the expected number can only come from suite.ini, found through
    // KIRV_CONFIG_DIR, with ${YAV_TEST_PORT} filled in from the child's environment.
    options.argv = {yav_path(), "--port-file", config + "/port"};
    options.environment = {{"KIRV_CONFIG_DIR", config}, {"YAV_TEST_PORT", std::to_string(port)}};
    options.pipe_stdin = false;
    ChildProcess yav;
    ASSERT_TRUE(yav.start(options));
    // The port file is read only after the ready line; read earlier, it might not exist yet and
    // bound would stay 0.
    ASSERT_TRUE(yav.wait_stderr_contains("ready: ", deadline_in(kDefaultWait))) << yav.stderr_text();
    int bound = 0;
    std::ifstream(config + "/port") >> bound;
    EXPECT_EQ(bound, port);
    PacketClient client;
    EXPECT_TRUE(client.connect(port));
    yav.kill(SIGTERM);
    EXPECT_EQ(yav.exit_code(), 0);
    remove_tree(config);
}

// connect_as connects from a child process running as uid and reports
// whether the daemon closed the connection without answering its ATTACH.
bool refused_for_uid(int port, uid_t uid) {
    // The work runs in a child because a root process that calls setuid cannot go back, and the
    // test itself must keep its uid. Exit codes keep the outcomes apart: 0 is a refusal, 1 a
    // reply, 3 a failed setuid, 4 a failed connect. Only 0 counts, so a broken setup is not taken
    // for a refusal.
    ChildRun run = run_in_child([&] {
        if (::setuid(uid) != 0) return 3;
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return 4;
        const std::string attach = packet::frame_to_string("1@other", "yav", packet::category_code("ATTACH"), "x", true);
        // Either the write fails or the read sees the end; a reply is a failure.
        if (::send(s, attach.data(), attach.size(), MSG_NOSIGNAL) < 0) return 0;
        char byte;
        // Zero is an orderly close and -1 a reset; both mean the daemon hung up without a reply.
        return ::recv(s, &byte, 1, 0) <= 0 ? 0 : 1;
    });
    return run.exit_code == 0;
}

TEST_F(ShutdownTest, AThousandConnectionsComeAndGoWithoutALeak) {
    // The baseline already includes the connection of me_, and the entries "." and ".." are in
    // both counts, so they cancel out.
    const std::size_t before = open_descriptors(yav_.pid());
    for (int i = 0; i < 1000; ++i) {
        PacketClient c;
        ASSERT_TRUE(c.connect(yav_.port())) << i;
        // Waiting for the answer makes sure the daemon has really accepted and served this
        // connection, not merely left it in the listen queue. The query is answered without an
        // ATTACH.
        Packet p = request(c, "9@elsewhere", "QUERYP?", "x@y NULL NULL FirstProcess ByName");
        ASSERT_EQ(p.category, "QUERYP") << i;
    }
    // The last few closes may still be on their way; a leak would be hundreds.
    EXPECT_TRUE(expect_quiet());
    // One descriptor leaked per connection would add 1000, far beyond the margin of 10.
    EXPECT_LT(open_descriptors(yav_.pid()), before + 10);
}

TEST_F(ShutdownTest, OnLoopbackOnlyTheDaemonsOwnUserIsAccepted) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another uid";
    // The uid only has to differ from the daemon's, which is 0 here because the test runs as root.
    EXPECT_TRUE(refused_for_uid(yav_.port(), 65534));
    EXPECT_TRUE(yav_.wait_log_contains("refused a connection from 127.0.0.1: the peer socket belongs to uid 65534"));
    // The daemon's own user is still welcome.
    PacketClient again;
    ASSERT_TRUE(again.connect(yav_.port()));
    EXPECT_TRUE(again.attach("1000004@tester", "again"));
}

TEST(AllowListTest, AnIpv6LoopbackListenerKnowsTheOwnUser) {
    YavDaemon yav;
    YavOptions options;
    options.options = {"--listen", "[::1]"};
    // A daemon that cannot start is taken as a host without IPv6, so the test is skipped rather
    // than failed.
    if (!yav.start(options)) GTEST_SKIP() << "no IPv6 loopback: " << yav.error();
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(yav.port()));
    a.sin6_addr = in6addr_loopback;
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    // The owner is found in the IPv6 socket table: the attach is taken.
    PacketStream v6(fd, fd);
    ASSERT_TRUE(v6.send("yav", "1000006@tester", packet::category_code("ATTACH"), "v6"));
    Packet answer;
    ASSERT_TRUE(v6.receive(&answer)) << yav.log();
    EXPECT_EQ(answer.category, "AACK");
    ::close(fd);
}

TEST(AllowListTest, OtherInterfacesAcceptOnlyListedPeers) {
    const std::string ip = non_loopback_ipv4();
    if (ip.empty()) GTEST_SKIP() << "no non-loopback IPv4 interface";
    // Each round starts a fresh daemon, first without --allow and then with this host's address on
    // the list. The client connects from the same host and user both times, so only the list
    // decides.
    for (bool listed : {false, true}) {
        SCOPED_TRACE(listed ? "listed" : "not listed");
        YavDaemon yav;
        YavOptions options;
        options.options = {"--listen", ip};
        if (listed) options.options.insert(options.options.end(), {"--allow", ip});
        ASSERT_TRUE(yav.start(options)) << yav.error();
        PacketClient client;
        // The connect succeeds even for an unlisted peer, since the kernel completes the TCP
        // handshake before the daemon can judge the address. The refusal shows only afterwards, as
        // a close.
        ASSERT_TRUE(client.connect(yav.port(), ip));
        if (listed) {
            EXPECT_TRUE(client.attach("1000005@tester", "remote"));
        } else {
            EXPECT_TRUE(client.wait_closed());
            EXPECT_TRUE(yav.wait_log_contains("refused a connection from " + ip + ": not on the allow-list"));
        }
    }
}

}  // namespace
}  // namespace kirv::test
