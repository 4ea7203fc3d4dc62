// output.cpp -- yavctl's own standard output and error, kept aside before the
// library moves the standard streams of a standalone program.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "yavctl.h"

namespace yavctl {

namespace {

int g_out = 1;
int g_err = 2;

void write_all(int fd, const std::string &text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) finish(kUsage);  // a closed output (a pipe to head) ends yavctl
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

void keep_standard_streams() {
    int out = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    int err = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (out >= 0) g_out = out;
    if (err >= 0) g_err = err;
}

void out(const std::string &text) { write_all(g_out, text); }

int fail(int code, const std::string &reason) {
    write_all(g_err, "yavctl: " + reason + "\n");
    return code;
}

void finish(int code) { ::_exit(code); }

}  // namespace yavctl
