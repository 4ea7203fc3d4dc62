// channel.cpp -- raw byte reads and writes on the channel to the daemon
// (socket, pipes, console, none) and on sockets passed in explicitly.
//
// Reads block in the kernel: a pipe or console read sits in poll()/read(),
// a socket read in poll() with the socket lock released, so a send on the
// same socket never waits behind a blocked reader.  Channel reads also watch
// the input event's descriptor: an input change (attach, detach) wakes a
// reader that is blocked on the old channel, without closing it under it.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <mutex>

#include "channel/channel.h"

namespace {

enum class Ready { kData, kWoken, kFailed };

// wait_readable blocks until fd can be read.  With watch_input the input
// event's descriptor is watched too: kWoken when it fires while an input
// change is pending.  An event that is set without a pending change (left
// over from an earlier change) is ignored for the rest of the call instead
// of being reset here, so the call cannot spin on it and no other waiter
// loses it.  A failed readiness test (a closed descriptor, poll failing)
// is kFailed: the caller reports a failed read instead of polling for ever.
Ready wait_readable(int fd, bool watch_input) {
    if (fd < 0) return Ready::kFailed;
    int event_fd = watch_input ? kirv::input_event().fd() : -1;
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {event_fd, POLLIN, 0}};
        int n = ::poll(fds, event_fd >= 0 ? 2 : 1, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Ready::kFailed;
        }
        if (fds[0].revents & POLLNVAL) return Ready::kFailed;
        if (event_fd >= 0 && (fds[1].revents & POLLIN)) {
            if (kirv::load(KirvWinAddInput)) return Ready::kWoken;
            event_fd = -1;
        }
        // POLLHUP and POLLERR go on to the read, which reports EOF or the error.
        if (fds[0].revents) return Ready::kData;
    }
}

// read_descriptor waits and then reads at most count bytes.
int read_descriptor(int fd, void *buffer, unsigned count, unsigned *bytes_read, bool watch_input,
                    bool socket) {
    *bytes_read = 0;
    if (wait_readable(fd, watch_input) != Ready::kData) return 0;
    for (;;) {
        long n = socket ? static_cast<long>(::recv(fd, buffer, count, 0))
                        : kirv::platform::read_some(fd, buffer, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return 0;
        *bytes_read = static_cast<unsigned>(n);
        return 1;
    }
}

int socket_send(int socket, const void *data, unsigned count, unsigned *bytes_written) {
    *bytes_written = 0;
    if (socket < 0) return 0;
    long n;
    {
        std::lock_guard<std::mutex> guard(kirv::socket_lock());
        // A peer that has gone must fail the send, not kill the process.
        do {
            n = static_cast<long>(::send(socket, data, count, MSG_NOSIGNAL));
        } while (n < 0 && errno == EINTR);
    }
    if (n < 0 || n > static_cast<long>(count)) return 0;
    *bytes_written = static_cast<unsigned>(n);
    return 1;
}

// sigpipe_ignored is true while SIGPIPE's disposition is to ignore it, as
// kirv_init leaves it: a write to a pipe whose reader has gone then fails
// with EPIPE without any mask work.  One system call, against the three
// that holding the signal off takes.
bool sigpipe_ignored() {
    struct sigaction current {};
    return ::sigaction(SIGPIPE, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
           current.sa_handler == SIG_IGN;
}

// pipe_write writes so that a daemon that has gone makes the write fail
// (the send path's error 25) instead of ending the process: plainly while
// SIGPIPE is ignored, else with SIGPIPE held off for this thread, taking a
// SIGPIPE that this write raised out of the pending set (one that was
// pending before stays).
int pipe_write(int fd, const void *data, unsigned count, unsigned *bytes_written) {
    *bytes_written = 0;
    if (fd < 0) return 0;
    if (sigpipe_ignored()) {
        long n = kirv::platform::write_some(fd, data, count);
        if (n < 0) return 0;
        *bytes_written = static_cast<unsigned>(n);
        return 1;
    }
    sigset_t pipe_only, saved, pending;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &saved);
    long n = kirv::platform::write_some(fd, data, count);
    int saved_errno = errno;
    if (n < 0 && saved_errno == EPIPE && !was_pending) {
        timespec zero{0, 0};
        while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    errno = saved_errno;
    if (n < 0) return 0;
    *bytes_written = static_cast<unsigned>(n);
    return 1;
}

// The write lock keeps whole packets apart on the channel.  The send lock
// does too, but it is held for a whole handshake; the stderr forwarder
// takes only this one, so that a program that writes to stderr while it
// waits for an answer cannot fill the forwarder's pipe and block on it.
std::mutex g_write_lock;

}  // namespace

namespace kirv {

bool write_whole_packet(const char *bytes, std::size_t total) {
    platform::NoFreezeRegion region;
    std::lock_guard<std::mutex> guard(g_write_lock);
    std::size_t done = 0;
    while (done < total) {
        unsigned written = 0;
        std::size_t left = total - done;
        unsigned ask = left > 0x7fffffffu ? 0x7fffffffu : static_cast<unsigned>(left);
        if (!write_file_win(load(stdout_handle), bytes + done, ask, &written) || written == 0)
            return error(KIRV_E_WRITE);
        done += written;
    }
    return true;
}

}  // namespace kirv

extern "C" {

int read_file_none_win(void) {
    kirv::input_event().wait();
    kirv::input_event().reset();
    return 1;
}

int read_file_win(int handle, void *buffer, unsigned count, unsigned *bytes_read) {
    unsigned scratch = 0;
    if (!bytes_read) bytes_read = &scratch;
    switch (kirv::load(KirvChanType)) {
    case KIRV_CHAN_SOCKET:
        return read_descriptor(kirv::load(kirv::g_channel_socket), buffer, count, bytes_read, true,
                               true);
    case KIRV_CHAN_PIPE:
    case KIRV_CHAN_CONSOLE:
        // A terminal in canonical mode hands out one line per read, which is
        // the console read; a pipe hands out what it holds.
        return read_descriptor(handle, buffer, count, bytes_read, true, false);
    case KIRV_CHAN_NONE:
        // Without a channel only the console of debug mode is read (after a
        // detach); anything else waits for a new input.
        if (kirv_debug_true() && handle >= 0) return read_descriptor(handle, buffer, count, bytes_read, true, false);
        return read_file_none_win();
    default:
        return 0;
    }
}

int read_file_win_yav(int socket, void *buffer, unsigned count, unsigned *bytes_read) {
    unsigned scratch = 0;
    if (!bytes_read) bytes_read = &scratch;
    return read_descriptor(socket, buffer, count, bytes_read, false, true);
}

int write_file_win(int handle, const void *data, unsigned count, unsigned *bytes_written) {
    unsigned scratch = 0;
    if (!bytes_written) bytes_written = &scratch;
    switch (kirv::load(KirvChanType)) {
    case KIRV_CHAN_SOCKET:
        return socket_send(kirv::load(kirv::g_channel_socket), data, count, bytes_written);
    case KIRV_CHAN_PIPE:
    case KIRV_CHAN_CONSOLE:
        return pipe_write(handle, data, count, bytes_written);
    case KIRV_CHAN_NONE:
        *bytes_written = count;
        return 1;
    default:
        *bytes_written = 0;
        return 0;
    }
}

int write_file_win_yav(int socket, const void *data, unsigned count, unsigned *bytes_written) {
    unsigned scratch = 0;
    if (!bytes_written) bytes_written = &scratch;
    return socket_send(socket, data, count, bytes_written);
}

}  // extern "C"
