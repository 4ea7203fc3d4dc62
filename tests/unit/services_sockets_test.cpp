// services_sockets_test.cpp -- the socket layer on real loopback sockets:
// close-on-exec sockets, refused and unresolvable connects, a connect that
// would hang (bounded by the time-out), ports in network byte order, buffer
// sizes, and the daemon's port from the suite environment, the services
// database and the default, in that order.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "api/api.h"
#include "support/child_process.h"

namespace {

using namespace std::chrono_literals;

// listen_loopback opens a listener on 127.0.0.1 with a kernel-chosen port.
int listen_loopback(int backlog, int *port_host_order) {
    // The address leaves its port at 0, which asks the kernel to choose a free one; getsockname
    // reads the choice back below. Callers check for the -1 of a failure.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0)
        return -1;
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    *port_host_order = ntohs(address.sin_port);
    return fd;
}

// Owns the descriptors the tests open: whatever goes through keep() is closed in TearDown, even
// when a failed assertion leaves the test early.
class ServicesSockets : public ::testing::Test {
  protected:
    void SetUp() override { kirv::store(KirvErrorNo, 0); }
    void TearDown() override {
        // One test shortens this global time-out; putting it back here keeps the short value from
        // the tests that follow.
        kirv::g_socket_timeout_ms = kirv::kSocketTimeoutMs;
        for (int fd : fds_) ::close(fd);
    }
    // Hands a failed descriptor back without recording it, so the caller's assertion sees the -1
    // and TearDown closes real descriptors only.
    int keep(int fd) {
        if (fd >= 0) fds_.push_back(fd);
        return fd;
    }
    int new_socket() {
        int sock = -1;
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. On failure the caller gets -1.
        EXPECT_EQ(kirv_sock_create(&sock), 1);
        return keep(sock);
    }
    std::vector<int> fds_;
};

TEST_F(ServicesSockets, CreatedSocketsAreCloseOnExec) {
    int sock = new_socket();
    ASSERT_GE(sock, 0);
    EXPECT_NE(::fcntl(sock, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(kirv_sock_set_buf(sock), 1);
    EXPECT_EQ(kirv_sock_get_buf(sock), 1);
    EXPECT_EQ(kirv_sock_set_buf(-1), 0);
    EXPECT_EQ(kirv_sock_get_buf(-1), 0);
    // Holds after the two failed calls on descriptor -1 as well as the good ones.
    EXPECT_EQ(KirvErrorNo, 0) << "the buffer calls leave the error number alone";
}

TEST_F(ServicesSockets, ConnectsWithThePortInNetworkByteOrder) {
    int port = 0;
    int listener = keep(listen_loopback(4, &port));
    ASSERT_GE(listener, 0);
    int sock = new_socket();
    // The port goes in already swapped. On a little-endian machine 8080 (0x1F90) is passed as
    // 36895 (0x901F), and a second swap inside the call would reach another port, which
    // getpeername below would show.
    ASSERT_EQ(kirv_sock_connect(sock, "localhost", htons(port)), 1) << KirvErrorNo;
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    ASSERT_EQ(::getpeername(sock, reinterpret_cast<sockaddr *>(&peer), &size), 0);
    EXPECT_EQ(ntohs(peer.sin_port), port);
}

TEST_F(ServicesSockets, FailuresGiveTheirErrorNumbers) {
    int port = 0;
    // Not passed to keep(), since it is closed by hand: a second close in TearDown could hit a
    // newer socket that was given the same number.
    int closed = listen_loopback(1, &port);
    ASSERT_GE(closed, 0);
    ::close(closed);  // nothing listens there now: the connect is refused
    // 60 means the host gives no address, 61 that the connect failed or the port is out of range.
    // The range has to be checked before the value is narrowed to 16 bits: 70000 would otherwise
    // become 4464 and -1 would become 65535.
    struct Case {
        const char *name;
        const char *host;
        int port;
        int error;
    } cases[] = {
        {"refused", "127.0.0.1", htons(port), 61},
        {"host does not resolve", "no-such-host.invalid", htons(port), 60},
        {"empty host", "", htons(port), 60},
        {"null host", nullptr, htons(port), 60},
        {"port 0", "127.0.0.1", 0, 61},
        {"port above 16 bits", "127.0.0.1", 70000, 61},
        {"negative port", "127.0.0.1", -1, 61},
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.name);
        kirv::store(KirvErrorNo, 0);
        int sock = new_socket();
        EXPECT_EQ(kirv_sock_connect(sock, each.host, each.port), 0);
        EXPECT_EQ(KirvErrorNo, each.error);
    }
    kirv::store(KirvErrorNo, 0);
    // An invalid socket counts as a failed connect, not as a host error.
    EXPECT_EQ(kirv_sock_connect(-1, "127.0.0.1", htons(port)), 0);
    EXPECT_EQ(KirvErrorNo, 61);
}

TEST_F(ServicesSockets, AConnectThatWouldHangEndsAtTheTimeOut) {
    // A listener whose accept queue is full drops further SYNs, so a
    // connect to it stays in progress until the caller gives up.
    int port = 0;
    // Backlog 0 keeps the accept queue as short as the kernel allows, and nothing here ever
    // accepts, so the fillers below stay in it.
    int listener = keep(listen_loopback(0, &port));
    ASSERT_GE(listener, 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, so that a filler that finds the queue full returns at once instead of
        // hanging the test. Their results do not matter.
        int filler = keep(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        ::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address);
    }
    // Set before the connect and short, to keep the test quick.
    kirv::g_socket_timeout_ms = 300;
    int sock = new_socket();
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(kirv_sock_connect(sock, "127.0.0.1", htons(port)), 0);
    EXPECT_EQ(KirvErrorNo, 61);
    // A loose bound: far above 300 ms to allow for a slow machine, yet well below the time the
    // kernel itself would go on retrying.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// The suite environment of one test: KIRV_CONFIG_DIR names a fresh directory.
class ServicesPort : public ::testing::Test {
  protected:
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    // had_old_ tells an unset variable from an empty one, so that TearDown can restore either.
    void SetUp() override {
        dir_ = kirv::test::temp_dir("services_port");
        const char *old = std::getenv("KIRV_CONFIG_DIR");
        had_old_ = old != nullptr;
        if (had_old_) old_ = old;
        ::setenv("KIRV_CONFIG_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (had_old_)
            ::setenv("KIRV_CONFIG_DIR", old_.c_str(), 1);
        else
            ::unsetenv("KIRV_CONFIG_DIR");
        ::unsetenv("SERVICES_TEST_PORT");
        kirv::test::remove_tree(dir_);
    }
    // The temporary stream is closed at the end of the statement, so the text is on file before
    // the lookup reads it.
    void write_suite(const std::string &text) { std::ofstream(dir_ + "/suite.ini") << text; }
    std::string dir_, old_;
    bool had_old_ = false;
};

// fallback_port is what the lookup gives without a suite value: the services
// database's "doduzidi" when this machine has one, else 1537.
int fallback_port() {
    servent *entry = ::getservbyname("doduzidi", "tcp");
    // s_port is already in network byte order and must not be swapped again; only the default
    // needs htons. The cast keeps the 16 port bits as a non-negative int.
    return entry != nullptr ? static_cast<uint16_t>(entry->s_port) : htons(1537);
}

// A value that is not a whole port number counts as no value: "1600x" must not be read as 1600,
// nor 70000 cut down to 4464. The rows rewrite suite.ini within one process, so they pass only if
// the lookup reads the file afresh on each call.
TEST_F(ServicesPort, SuiteValueComesFirstAndBadValuesAreSkipped) {
    ::setenv("SERVICES_TEST_PORT", "1700", 1);
    struct Case {
        const char *name;
        const char *suite;  // nullptr: no suite.ini
        int port;
    } cases[] = {
        {"no suite file", nullptr, fallback_port()},
        {"plain value", "DODUZIDI_SOCKET=1600\n", htons(1600)},
        {"in the suite section", "[suite]\nDODUZIDI_SOCKET = 40000\n", htons(40000)},
        {"highest port", "DODUZIDI_SOCKET=65535\n", htons(65535)},
        {"expanded variable", "DODUZIDI_SOCKET=$SERVICES_TEST_PORT\n", htons(1700)},
        {"above 16 bits", "DODUZIDI_SOCKET=70000\n", fallback_port()},
        {"zero", "DODUZIDI_SOCKET=0\n", fallback_port()},
        {"negative", "DODUZIDI_SOCKET=-5\n", fallback_port()},
        {"not a number", "DODUZIDI_SOCKET=port\n", fallback_port()},
        {"trailing junk", "DODUZIDI_SOCKET=1600x\n", fallback_port()},
        {"empty", "DODUZIDI_SOCKET=\n", fallback_port()},
        {"other key only", "OTHER=1600\n", fallback_port()},
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.name);
        ::unlink((dir_ + "/suite.ini").c_str());
        if (each.suite != nullptr) write_suite(each.suite);
        kirv::store(KirvErrorNo, 0);
        EXPECT_EQ(kirv_sock_pmyav_port(), each.port);
        EXPECT_EQ(KirvErrorNo, 0) << "the port lookup never sets an error";
    }
}

// Accepts digits alone, from 1 to 65535, and gives the port in network byte order. The row of
// twenty nines is too large even for 64 bits, so an overflow has to be refused and not wrapped
// into range.
TEST(ServicesPortText, DecimalPortsInRangeOnly) {
    struct Case {
        const char *text;
        bool ok;
        int port;
    } cases[] = {
        {"1600", true, htons(1600)}, {"1", true, htons(1)},    {"65535", true, htons(65535)},
        {"0", false, 0},             {"65536", false, 0},      {"", false, 0},
        {"16a", false, 0},           {"-1", false, 0},         {"99999999999999999999", false, 0},
        {" 1600", false, 0},
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.text);
        int port = -7;
        EXPECT_EQ(kirv::port_from_decimal(each.text, &port), each.ok);
        // The output is compared only on success; what a refused text leaves in it is not laid
        // down here.
        if (each.ok) {
            EXPECT_EQ(port, each.port);
        }
    }
    int port = 0;
    EXPECT_FALSE(kirv::port_from_decimal(nullptr, &port));
}

}  // namespace
