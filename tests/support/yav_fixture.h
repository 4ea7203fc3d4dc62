// yav_fixture.h -- starts the real daemon yav on a private port with its log
// captured, and speaks to it byte by byte over TCP as a client or an attached
// member.  Every wait has a deadline that fails the test instead of hanging.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/packet_stream.h"

namespace kirv::test {

// yav_path is the daemon under test: KIRV_YAV_PATH when the build names it,
// else KIRV_BUILD_DIR "/daemon/yav".
std::string yav_path();
// default_search_path covers the build's tests/programs, servers and examples.
std::string default_search_path();
// host_name is gethostname(), the host part of every address.
std::string host_name();
// address_of is "pid@host".
std::string address_of(pid_t pid);

struct YavOptions {
    std::vector<std::string> program;               // first program and its arguments; empty: none
    std::vector<std::string> options;               // further yav options, e.g. {"--kill-grace", "200"}
    std::vector<std::string> path_prepend;          // searched before default_search_path()
    std::map<std::string, std::string> environment; // added to yav's environment
    std::string work_dir;                           // yav's directory; empty: the test's
    bool tcp = true;                                // false: --no-tcp, port() is 0
    std::vector<std::string> launcher;              // words yav is started under (a test host's namespaces)
};

// YavDaemon runs one yav.  The destructor ends it (SIGTERM, then SIGKILL).
class YavDaemon {
  public:
    YavDaemon() = default;
    ~YavDaemon();
    YavDaemon(const YavDaemon &) = delete;
    YavDaemon &operator=(const YavDaemon &) = delete;

    // start launches yav and waits until it is ready (its "ready" log line).
    bool start(const YavOptions &options, Deadline deadline = deadline_in(kDefaultWait));
    int port() const { return port_; }
    pid_t pid() const { return child_.pid(); }
    const std::string &error() const { return error_; }

    // log is the daemon's log text so far.
    std::string log() const;
    // wait_log_contains waits until the log contains text.
    bool wait_log_contains(const std::string &text, Deadline deadline = deadline_in(kDefaultWait));
    // log_count counts the occurrences of text in the log so far.
    std::size_t log_count(const std::string &text) const;
    // wait_log_count waits until text occurs at least count times in the log.
    bool wait_log_count(const std::string &text, std::size_t count, Deadline deadline = deadline_in(kDefaultWait));

    void signal(int signal_number) { child_.kill(signal_number); }
    // wait_exit reaps yav; the raw wait status goes to *status.
    bool wait_exit(int *status, Deadline deadline = deadline_in(kDefaultWait));
    // exit_code waits for yav to end: its exit code, or -1 (signal, time-out).
    int exit_code(Deadline deadline = deadline_in(kDefaultWait));

  private:
    void drain_log();

    ChildProcess child_;
    std::string dir_;
    int port_ = 0;
    std::string error_;
    mutable std::mutex mutex_;
    std::condition_variable grew_;
    std::string log_;
    bool log_closed_ = false;
    std::thread log_reader_;
};

// PacketClient is a byte-level TCP client of yav.
class PacketClient {
  public:
    PacketClient() = default;
    ~PacketClient() { close(); }
    PacketClient(const PacketClient &) = delete;
    PacketClient &operator=(const PacketClient &) = delete;

    bool connect(int port, const std::string &ip = "127.0.0.1");
    // attach sends ATTACH from address with program_text and expects AACK.
    ::testing::AssertionResult attach(const std::string &address, const std::string &program_text,
                                      Deadline deadline = deadline_in(kDefaultWait));
    // send frames one packet; data given means data present.
    bool send(const std::string &destination, const std::string &source, const std::string &category);
    bool send(const std::string &destination, const std::string &source, const std::string &category,
              const std::string &data);
    bool send_raw(const std::string &bytes);
    // receive reads one whole packet.
    bool receive(Packet *packet, Deadline deadline = deadline_in(kDefaultWait));
    // expect reads one packet and compares its bytes with the framed expectation.
    ::testing::AssertionResult expect(const std::string &destination, const std::string &source,
                                      const std::string &category,
                                      Deadline deadline = deadline_in(kDefaultWait));
    ::testing::AssertionResult expect(const std::string &destination, const std::string &source,
                                      const std::string &category, const std::string &data,
                                      Deadline deadline = deadline_in(kDefaultWait));
    // wait_closed is true once the daemon closes the connection.
    bool wait_closed(Deadline deadline = deadline_in(kDefaultWait));
    void close();
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
    PacketStream stream_;
};

// expect_nothing_pending proves that no packet waits for the member me on
// client: a list command sent now is the next thing answered.
::testing::AssertionResult expect_nothing_pending(PacketClient &client, const std::string &me);

}  // namespace kirv::test
