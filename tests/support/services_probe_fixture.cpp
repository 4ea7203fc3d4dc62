// services_probe_fixture.cpp -- the services probe as a child of the test,
// its report lines, its channel pipes, and a loopback listener that plays a
// daemon reached over TCP.
#include "support/services_probe_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "packet/packet.h"

namespace kirv::test {

namespace {

// Runs the services_probe program as a child and exchanges packets with it over its stdout pipe,
// or with a peer over a loopback TCP connection. Both channels keep unread bytes in their own
// pending_ string between calls to read_packet, and expect compares a packet's raw bytes with a
// frame built from the expected fields. Step reports are text lines, found by prefix in the
// child's stderr or the daemon's log, and ProbeResult picks values out of them. Poll timeouts are
// worked out from a deadline and stop at 0, since a negative one would wait without limit.
int ms_until(Deadline deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

// ---- ProbeResult -------------------------------------------------------------

std::string ProbeResult::get(const std::string &key) const {
    // The leading space keeps a key from matching the tail of a longer one, such as "id" inside
    // "pid". In "probe[2] r=1 text=a b", the key "r" is found at 8, and adding 1 + 2 gives 11,
    // where the value "1" starts.
    std::size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return "<missing " + key + ">";
    at += key.size() + 2;
    // Values of these keys may contain spaces, so they run to the end of the line; a field placed
    // after one of them would be read as part of it.
    bool to_end = key == "list" || key == "data" || key == "text" || key == "line";
    std::size_t end = to_end ? line.size() : line.find(' ', at);
    return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

int ProbeResult::num(const std::string &key) const {
    std::string value = get(key);
    // A missing or empty value gives -999, which keeps it apart from a reported 0. Text that does
    // not start with a number gives 0, as atoi does.
    return value.empty() || value[0] == '<' ? -999 : std::atoi(value.c_str());
}

// ---- SyncFifo and reports in a log ---------------------------------------------

SyncFifo::SyncFifo() {
    dir_ = temp_dir("services_sync");
    path_ = dir_ + "/sync";
    // Opening for both reading and writing does not wait for a reader on Linux. It also keeps a
    // write end open, so a reader sees no end of file between two lines.
    if (::mkfifo(path_.c_str(), 0600) != 0 || (fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC)) < 0)
        ADD_FAILURE() << "cannot make the FIFO " << path_;
}

SyncFifo::~SyncFifo() {
    if (fd_ >= 0) ::close(fd_);
    remove_tree(dir_);
}

bool SyncFifo::go(const std::string &line) {
    std::string bytes = line + "\n";
    // The line and its newline go out in one write, and a short write counts as failure.
    return fd_ >= 0 && ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

ProbeResult report_from_log(YavDaemon &yav, int step, Deadline deadline) {
    ProbeResult result;
    // The bracket after the number keeps step 1 from matching step 12. The "] " in front is the
    // end of what the log puts before the report.
    std::string prefix = "] probe[" + std::to_string(step) + "] ";
    result.found = yav.wait_log_contains(prefix, deadline);
    std::string log = yav.log();
    std::size_t at = log.find(prefix);
    if (!result.found || at == std::string::npos) {
        ADD_FAILURE() << "no report of step " << step << " in the daemon's log:\n" << log;
        return result;
    }
    std::size_t end = log.find('\n', at);
    // Skips the two characters "] ", so the line starts at "probe[", the same form that
    // Probe::result gives.
    result.line = log.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
    return result;
}

// ---- Probe -------------------------------------------------------------------

bool Probe::start(const std::vector<std::string> &options, const std::vector<std::string> &steps,
                  const std::map<std::string, std::string> &environment, bool stdin_ended) {
    PlayedProgram probe;
    probe.program = "services_probe";
    probe.channel = false;
    probe.stdin_ended = stdin_ended;
    probe.arguments = options;
    probe.trailing = steps;
    probe.environment = environment;
    probe.environment["SERVICES_PROBE_IN"] = fifo_.path();
    if (!probe.environment.count("VYM_TRACE")) probe.unset_environment.push_back("VYM_TRACE");
    probe.unset_environment.push_back("VANTIX_DEBUG_MODE");
    auto started = PlayedDaemon::start(probe);
    if (!started) ADD_FAILURE() << started.message();
    return started;
}

ProbeResult Probe::result(int step, Deadline deadline) {
    ProbeResult result;
    std::string prefix = "probe[" + std::to_string(step) + "] ";
    result.found = child().wait_stderr_contains(prefix, deadline);
    std::string text = child().stderr_text();
    std::size_t at = text.find(prefix);
    if (!result.found || at == std::string::npos) {
        ADD_FAILURE() << "no report of step " << step << "; stderr so far:\n" << text;
        return result;
    }
    // Each report is one write, so the whole line is there with its start.
    std::size_t end = text.find('\n', at);
    result.line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    return result;
}

// ---- TcpListener -------------------------------------------------------------

TcpListener::TcpListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which lets the system choose a free one; getsockname below reads it back
    // into port_.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0) {
        ADD_FAILURE() << "cannot listen on loopback";
        return;
    }
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &size);
    port_ = ntohs(address.sin_port);
}

TcpListener::~TcpListener() {
    close_connection();
    close_listener();
}

bool TcpListener::accept(Deadline deadline) {
    close_connection();
    for (;;) {
        pollfd p{listener_, POLLIN, 0};
        int r = ::poll(&p, 1, ms_until(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection_ < 0) return false;
        stream_.use(connection_, connection_);
        return true;
    }
}

// Stops new connections only; one already accepted stays open and usable.
void TcpListener::close_listener() {
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
}

void TcpListener::close_connection() {
    if (connection_ >= 0) ::close(connection_);
    connection_ = -1;
    stream_.forget();
}

}  // namespace kirv::test
