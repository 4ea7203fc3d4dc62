// descriptors.cpp -- pipes, whole reads and writes, close-on-exec, and the
// move of the daemon channel off descriptors 0 and 1.
#include "platform/platform.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace kirv::platform {

bool make_pipe(int fds[2], int size) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    // The capacity is a hint: a smaller pipe still carries every byte, only
    // with more round trips, so a refusal (EPERM above the user limit) is not
    // a failure.
    if (size > 0) {
        int saved = errno;
        (void)::fcntl(fds[1], F_SETPIPE_SZ, size);
        errno = saved;
    }
    return true;
}

long read_some(int fd, void *buffer, std::size_t count) {
    for (;;) {
        ssize_t n = ::read(fd, buffer, count);
        if (n >= 0 || errno != EINTR) return static_cast<long>(n);
    }
}

bool wait_readable(int fd, int ms) {
    if (fd < 0) return false;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, ms);
        if (n < 0 && errno == EINTR) continue;
        return n > 0 && (p.revents & POLLNVAL) == 0;
    }
}

long write_some(int fd, const void *data, std::size_t count) {
    for (;;) {
        ssize_t n = ::write(fd, data, count);
        if (n >= 0 || errno != EINTR) return static_cast<long>(n);
    }
}

bool read_exact(int fd, void *buffer, std::size_t count) {
    auto *at = static_cast<char *>(buffer);
    while (count > 0) {
        long n = read_some(fd, at, count);
        if (n <= 0) return false;
        at += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool write_all(int fd, const void *data, std::size_t count) {
    const auto *at = static_cast<const char *>(data);
    while (count > 0) {
        long n = write_some(fd, at, count);
        if (n < 0) return false;
        // A zero-byte write of a non-empty buffer makes no progress; treat it
        // as an error instead of spinning.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        at += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool set_cloexec(int fd) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0) return false;
    return (flags & FD_CLOEXEC) || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

bool standard_descriptor_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

namespace {

// point_at makes target a copy of source; dup2 leaves the copy inheritable,
// which is what a standard descriptor must be.
bool point_at(int source, int target) {
    for (;;) {
        if (::dup2(source, target) >= 0) return true;
        if (errno != EINTR && errno != EBUSY) return false;
    }
}

bool open_null_onto(int target, int flags) {
    int null = ::open("/dev/null", flags | O_CLOEXEC);
    if (null < 0) return false;
    bool ok = null == target || point_at(null, target);
    if (null != target) ::close(null);
    return ok;
}

}  // namespace

bool take_standard_channel(int *in, int *out, bool keep_output) {
    if (!standard_descriptor_open(0) || !standard_descriptor_open(1)) {
        errno = EBADF;
        return false;
    }
    // The private copies sit above 2 so that a later open() cannot land on a
    // standard number, and are close-on-exec so that no child inherits the
    // channel.
    int private_in = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    if (private_in < 0) return false;
    int private_out = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (private_out < 0) {
        int saved = errno;
        ::close(private_in);
        errno = saved;
        return false;
    }
    // Descriptor 0 reads nothing; descriptor 1 joins stderr, or the void when
    // there is no stderr, so stray output of the process never reaches the
    // daemon as packet bytes (unless the output is kept).
    bool ok = open_null_onto(0, O_RDONLY);
    if (ok && !keep_output) ok = standard_descriptor_open(2) ? point_at(2, 1) : open_null_onto(1, O_WRONLY);
    if (!ok) {
        int saved = errno;
        (void)point_at(private_in, 0);
        (void)point_at(private_out, 1);
        ::close(private_in);
        ::close(private_out);
        errno = saved;
        return false;
    }
    *in = private_in;
    *out = private_out;
    return true;
}

}  // namespace kirv::platform
