// yav_fixture.cpp -- the real daemon under test and a byte-level TCP client of it.
#include "support/yav_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "packet/packet.h"

namespace kirv::test {

namespace {

std::string build_dir() {
#ifdef KIRV_BUILD_DIR
    return KIRV_BUILD_DIR;
#else
    // Without the macro the paths are relative, so they depend on the directory the test is run
    // from.
    return ".";
#endif
}

}  // namespace

std::string yav_path() {
#ifdef KIRV_YAV_PATH
    return KIRV_YAV_PATH;
#else
    return build_dir() + "/daemon/yav";
#endif
}

std::string default_search_path() {
    const std::string b = build_dir();
    return b + "/tests/programs:" + b + "/servers:" + b + "/examples";
}

std::string host_name() {
    // The buffer is zeroed and gethostname gets one byte less than its size, so a name cut short
    // still ends in a NUL.
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

std::string address_of(pid_t pid) { return std::to_string(pid) + "@" + host_name(); }

// ---- YavDaemon -------------------------------------------------------------

YavDaemon::~YavDaemon() {
    // The order matters: the reader thread leaves its loop when the log pipe ends, so the daemon
    // is stopped before the join, and the join comes before the mutex and log it uses are
    // destroyed.
    if (child_.running()) {
        child_.kill(SIGTERM);
        int status = 0;
        // A daemon that ignores SIGTERM for the whole default wait is killed outright; the wait
        // below then reaps it.
        if (!child_.wait_exit(&status, deadline_in(kDefaultWait))) child_.kill(SIGKILL);
        child_.wait_exit(&status, deadline_in(kDefaultWait));
    }
    if (log_reader_.joinable()) log_reader_.join();
    if (!dir_.empty()) remove_tree(dir_);
}

bool YavDaemon::start(const YavOptions &options, Deadline deadline) {
    dir_ = temp_dir("yav-fixture");
    const std::string port_file = dir_ + "/port";
    std::string path;
    for (const auto &d : options.path_prepend) path += d + ":";
    path += default_search_path();

    ChildOptions child;
    child.argv = options.launcher;
    child.argv.insert(child.argv.end(), {yav_path(), "--path", path, "--log-level", "debug", "--kill-grace", "1000"});
    // No test reaches for another host unless it says how: an empty link
    // command answers a packet for one at once.  A later option wins.
    child.argv.insert(child.argv.end(), {"--link-command", ""});
    if (options.tcp) {
        child.argv.insert(child.argv.end(), {"--port", "0", "--port-file", port_file});
    } else {
        child.argv.push_back("--no-tcp");
    }
    child.argv.insert(child.argv.end(), options.options.begin(), options.options.end());
    if (!options.program.empty()) {
        child.argv.push_back("--");
        child.argv.insert(child.argv.end(), options.program.begin(), options.program.end());
    }
    child.environment = options.environment;
    child.work_dir = options.work_dir;
    child.pipe_stdin = false;
    child.pipe_stdout = false;
    child.pipe_stderr = true;
    if (!child_.start(child)) {
        error_ = child_.error();
        return false;
    }
    log_reader_ = std::thread([this] { drain_log(); });
    if (!wait_log_contains("info: ready: ", deadline)) {
        error_ = "yav did not become ready; log:\n" + log();
        return false;
    }
    if (options.tcp) {
        std::ifstream in(port_file);
        if (!(in >> port_) || port_ <= 0) {
            error_ = "no port in " + port_file;
            return false;
        }
    }
    return true;
}

void YavDaemon::drain_log() {
    const int fd = child_.stderr_fd();
    char buffer[8192];
    for (;;) {
        ssize_t r = ::read(fd, buffer, sizeof buffer);
        if (r < 0 && errno == EINTR) continue;
        // Taken after the read, so tests can look at the log while this thread is blocked waiting
        // for more output.
        std::lock_guard<std::mutex> lock(mutex_);
        // A read error is treated like the end of the pipe: waiters are woken in both cases, or
        // they would sleep until their deadline.
        if (r <= 0) {
            log_closed_ = true;
            grew_.notify_all();
            return;
        }
        log_.append(buffer, static_cast<std::size_t>(r));
        grew_.notify_all();
    }
}

std::string YavDaemon::log() const {
    // The text is copied under the lock, so the caller's string does not change while the reader
    // goes on appending.
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

namespace {

std::size_t occurrences(const std::string &log, const std::string &text) {
    std::size_t count = 0;
    // Goes on behind each match, so overlapping matches are not counted: "aa" occurs twice in
    // "aaaa" and once in "aaa". The text must not be empty, as the search moves on by its length.
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
    return count;
}

}  // namespace

std::size_t YavDaemon::log_count(const std::string &text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return occurrences(log_, text);
}

bool YavDaemon::wait_log_count(const std::string &text, std::size_t count, Deadline deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait also ends when the log closes, hence the second count: with 1 match of 2 at the end
    // of the log, the wait succeeds but the result is false.
    return grew_.wait_until(lock, deadline, [&] { return occurrences(log_, text) >= count || log_closed_; }) &&
           occurrences(log_, text) >= count;
}

bool YavDaemon::wait_log_contains(const std::string &text, Deadline deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return grew_.wait_until(lock, deadline, [&] { return log_.find(text) != std::string::npos || log_closed_; }) &&
           log_.find(text) != std::string::npos;
}

bool YavDaemon::wait_exit(int *status, Deadline deadline) {
    if (!child_.wait_exit(status, deadline)) return false;
    // The log's last lines may still be in the pipe: once yav has ended,
    // its log is whole only when the reader has seen the end of it.
    std::unique_lock<std::mutex> lock(mutex_);
    // The result is ignored on purpose of the contract: the exit is already known, so the answer
    // stays true even if the deadline passes before the log ends.
    grew_.wait_until(lock, deadline, [&] { return log_closed_; });
    return true;
}

int YavDaemon::exit_code(Deadline deadline) {
    int status = 0;
    if (!wait_exit(&status, deadline)) return -1;
    // Death by a signal gives -1, the same as a time-out; use wait_exit to tell them apart.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

::testing::AssertionResult expect_nothing_pending(PacketClient &client, const std::string &me) {
    if (!client.send("yav", me, "CMD", "list")) return ::testing::AssertionFailure() << "not sent";
    Packet next;
    if (!client.receive(&next)) return ::testing::AssertionFailure() << "no answer";
    if (next.category != "EDONE") return ::testing::AssertionFailure() << "unexpected packet [" << next.raw << "]";
    return ::testing::AssertionSuccess();
}

// ---- PacketClient ----------------------------------------------------------

bool PacketClient::connect(int port, const std::string &ip) {
    close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1) return false;
    if (::connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close();
        return false;
    }
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    stream_.use(fd_, fd_);
    return true;
}

void PacketClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    stream_.forget();
}

bool PacketClient::send_raw(const std::string &bytes) { return stream_.send_raw(bytes); }

bool PacketClient::send(const std::string &destination, const std::string &source, const std::string &category) {
    return stream_.send(destination, source, packet::category_code(category));
}

bool PacketClient::send(const std::string &destination, const std::string &source, const std::string &category,
                        const std::string &data) {
    return stream_.send(destination, source, packet::category_code(category), data);
}

bool PacketClient::receive(Packet *packet, Deadline deadline) { return stream_.receive(packet, deadline); }

::testing::AssertionResult PacketClient::expect(const std::string &destination, const std::string &source,
                                                const std::string &category, Deadline deadline) {
    return stream_.expect(destination, source, packet::category_code(category), {}, false, deadline);
}

::testing::AssertionResult PacketClient::expect(const std::string &destination, const std::string &source,
                                                const std::string &category, const std::string &data,
                                                Deadline deadline) {
    return stream_.expect(destination, source, packet::category_code(category), data, true, deadline);
}

::testing::AssertionResult PacketClient::attach(const std::string &address, const std::string &program_text,
                                                Deadline deadline) {
    if (!send("yav", address, "ATTACH", program_text)) return ::testing::AssertionFailure() << "ATTACH not sent";
    // The answer comes with the two addresses swapped, and it must be the very next packet on the
    // connection.
    return expect(address, "yav", "AACK", deadline);
}

bool PacketClient::wait_closed(Deadline deadline) { return stream_.wait_closed(deadline); }

}  // namespace kirv::test
