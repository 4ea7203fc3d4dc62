// stderr_forwarder.cpp -- socket mode's stderr forwarder: descriptor 2 (and
// so the C library's stderr) becomes a pipe whose lines go to the daemon as
// STDERR packets, until the process leaves the daemon again.
//
// The process's original descriptor 2 is kept aside and put back when the
// forwarder stops (a detach, a failed send, the pipe failing): otherwise
// every later write to stderr would fill a pipe nobody reads and then block
// its writer for ever, or, after a detach, vanish into a channel that is gone.
//
// The forwarder waits on its pipe and on a wake-up pipe together.  A stop
// cannot rely on the stderr pipe reaching its end: a child started meanwhile
// may hold its write end as the child's own stderr.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "channel/channel.h"
#include "packet/packet.h"

namespace kirv {
namespace {

constexpr int kStderrPipeSize = 32768;
constexpr std::size_t kLineMax = 511;

std::mutex g_start_lock;
bool g_started = false;  // a forwarder was started and not stopped (g_start_lock)
std::atomic<bool> g_running{false};  // cleared by the thread when it ends

// The forwarder thread runs detached: the process may end (return from
// main, exit, kirv_deinit's _exit) while it runs, or after it has ended on
// its own, and nobody would join it then.  It tells its end through
// ForwarderEnd instead; a stop or a restart waits for that.  Never
// destroyed, since the thread may still signal it while the process ends.
struct ForwarderEnd {
    std::mutex lock;
    std::condition_variable signal;
    bool ended = true;
};
ForwarderEnd &g_end = *new ForwarderEnd;

void wait_for_end() {
    std::unique_lock<std::mutex> guard(g_end.lock);
    g_end.signal.wait(guard, [] { return g_end.ended; });
}
int g_read_end = -1;
int g_wake[2] = {-1, -1};
int g_original_stderr = -1;

// send_stderr_line frames one line as a STDERR packet to the daemon and
// writes it under the write lock alone (see write_whole_packet).
bool send_stderr_line(const char *line, std::size_t length) {
    if (kirv_debug_true()) return true;
    std::string packet;
    try {
        packet = packet::frame_to_string("yav", g_own_address, KIRV_STDERR, std::string_view(line, length));
    } catch (...) {
        return error(KIRV_E_NO_MEMORY);
    }
    return !packet.empty() && write_whole_packet(packet.data(), packet.size());
}

// LineSplitter cuts the byte stream into STDERR packets: a carriage return
// is dropped, a line feed ends a line (and is not part of it), a line that
// reaches 511 characters ends there.
struct LineSplitter {
    char line[kLineMax + 1];
    std::size_t length = 0;

    bool send_line() {
        // Until the options have made the socket the channel (start-up
        // writes to stderr before that), a line cannot reach the daemon: it
        // goes to the original stderr instead of ending the forwarder.  The
        // channel type is stored after the own address is built, so once it
        // says socket the address is there to be read.
        bool sent;
        if (load(KirvChanType) != KIRV_CHAN_SOCKET && g_original_stderr >= 0) {
            line[length] = '\n';
            sent = platform::write_all(g_original_stderr, line, length + 1);
        } else {
            sent = send_stderr_line(line, length);
        }
        length = 0;
        return sent;
    }
    bool take(const char *bytes, long count) {
        for (long i = 0; i < count; ++i) {
            char c = bytes[i];
            if (c == '\r') continue;
            if (c != '\n') line[length++] = c;
            if (c != '\n' && length < kLineMax) continue;
            if (!send_line()) return false;
        }
        return true;
    }
};

// drain forwards what is still in the pipe once a stop was asked for, and
// the last unfinished line with it.
void drain(int fd, LineSplitter *splitter) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    char chunk[4096];
    long n;
    while ((n = platform::read_some(fd, chunk, sizeof chunk)) > 0)
        if (!splitter->take(chunk, n)) return;
    if (splitter->length > 0) splitter->send_line();
}

void forward_lines() {
    LineSplitter splitter;
    char chunk[4096];
    for (;;) {
        pollfd fds[2] = {{g_read_end, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return drain(g_read_end, &splitter);
        long n = platform::read_some(g_read_end, chunk, sizeof chunk);
        if (n <= 0 || !splitter.take(chunk, n)) return;
    }
}

void restore_stderr() {
    std::fflush(stderr);
    if (g_original_stderr >= 0) ::dup2(g_original_stderr, 2);
}

void close_pipes() {
    for (int *fd : {&g_read_end, &g_wake[0], &g_wake[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

}  // namespace

bool start_stderr_forwarder() {
    std::lock_guard<std::mutex> guard(g_start_lock);
    if (g_running) return true;
    // A forwarder that ended on its own (a failed send) is done with the
    // pipes before they are closed.
    wait_for_end();
    close_pipes();
    int fds[2];
    if (!platform::make_pipe(fds, kStderrPipeSize)) return false;
    if (!platform::make_pipe(g_wake, 0)) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    std::fflush(stderr);
    if (g_original_stderr < 0) g_original_stderr = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    // The write end is descriptor 2 and nothing else: it stays inheritable,
    // since a child's stderr is the process's stderr.
    if (::dup2(fds[1], 2) < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        close_pipes();
        return false;
    }
    ::close(fds[1]);
    g_read_end = fds[0];
    // Both are set before the thread starts: a forwarder that ends at once
    // clears them after this, never before.
    {
        std::lock_guard<std::mutex> end_guard(g_end.lock);
        g_end.ended = false;
    }
    g_running = true;
    try {
        std::thread(kirv_vt_sock_thread, nullptr).detach();
    } catch (...) {
        {
            std::lock_guard<std::mutex> end_guard(g_end.lock);
            g_end.ended = true;
        }
        g_running = false;
        restore_stderr();
        close_pipes();
        return false;
    }
    g_started = true;
    return true;
}

void stop_stderr_forwarder() {
    std::lock_guard<std::mutex> guard(g_start_lock);
    if (!g_started) return;
    restore_stderr();
    char wake = 1;
    (void)platform::write_all(g_wake[1], &wake, 1);
    wait_for_end();
    close_pipes();
    g_started = false;
}

}  // namespace kirv

extern "C" unsigned kirv_vt_sock_thread(void *) {
    if (!yav_debugMode()) kirv::forward_lines();
    // Ended by itself (a failed send, the pipe failing): stderr is the
    // process's own again.  After a stop this has been done already.
    kirv::restore_stderr();
    {
        std::lock_guard<std::mutex> guard(kirv::g_end.lock);
        kirv::g_end.ended = true;
        kirv::g_running = false;
    }
    kirv::g_end.signal.notify_all();
    return 0;
}
