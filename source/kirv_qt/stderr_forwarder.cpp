// stderr_forwarder.cpp -- socket mode's stderr forwarder: descriptor 2 (and
// so the C library's stderr) becomes a pipe whose lines go to the daemon as
// STDERR packets.
//
// The process's original descriptor 2 is kept aside.  When the forwarder
// stops (a failed send, the pipe failing), it is put back on descriptor 2:
// otherwise every later write to stderr would fill a pipe nobody reads and
// then block its writer for ever.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <thread>

#include "core/kirv_impl.h"

namespace kirv {
namespace {

constexpr int kStderrPipeSize = 32768;
constexpr std::size_t kLineMax = 511;

std::mutex g_start_lock;
bool g_started = false;
int g_read_end = -1;
int g_original_stderr = -1;

void forward_lines() {
    char line[kLineMax + 1];
    std::size_t length = 0;
    char chunk[4096];
    for (;;) {
        long n = platform::read_some(g_read_end, chunk, sizeof chunk);
        if (n <= 0) return;
        for (long i = 0; i < n; ++i) {
            char c = chunk[i];
            if (c == '\r') continue;
            if (c != '\n') line[length++] = c;
            if (c != '\n' && length < kLineMax) continue;
            line[length] = '\0';
            if (!kirv_send_packet("yav", g_own_address, KIRV_STDERR, line, static_cast<int>(length)))
                return;
            length = 0;
        }
    }
}

}  // namespace

bool start_stderr_forwarder() {
    std::lock_guard<std::mutex> guard(g_start_lock);
    if (g_started) return true;
    int fds[2];
    if (!platform::make_pipe(fds, kStderrPipeSize)) return false;
    std::fflush(stderr);
    g_original_stderr = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (::dup2(fds[1], 2) < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        if (g_original_stderr >= 0) ::close(g_original_stderr);
        g_original_stderr = -1;
        return false;
    }
    ::close(fds[1]);
    g_read_end = fds[0];
    try {
        std::thread(kirv_vt_sock_thread, nullptr).detach();
    } catch (...) {
        if (g_original_stderr >= 0) ::dup2(g_original_stderr, 2);
        return false;
    }
    g_started = true;
    return true;
}

}  // namespace kirv

extern "C" unsigned kirv_vt_sock_thread(void *) {
    if (!yav_debugMode()) kirv::forward_lines();
    if (kirv::g_original_stderr >= 0) ::dup2(kirv::g_original_stderr, 2);
    return 0;
}
