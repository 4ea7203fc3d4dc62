// help_log.cpp -- opening and writing the help server's log.
#include "help_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace vantixhelp {

int open_log(const std::string &path, std::string *error) {
    // O_NOFOLLOW refuses a symbolic link in the last component; O_NONBLOCK
    // keeps a FIFO planted there from stopping the server in open().
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        // ENXIO: a FIFO without a reader (O_NONBLOCK) -- not a log either.
        *error = errno == ELOOP   ? path + " is a symbolic link; not following it"
                 : errno == ENXIO ? path + " is not a regular file; not using it"
                                  : path + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st {};
    const char *refusal = nullptr;
    if (::fstat(fd, &st) != 0)
        refusal = "cannot be examined";
    else if (!S_ISREG(st.st_mode))
        refusal = "is not a regular file";
    else if (st.st_uid != ::geteuid())
        refusal = "belongs to another user";
    else if (st.st_nlink != 1)
        refusal = "has other hard links";
    else if ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)
        refusal = "cannot be made private (mode 0600)";
    if (refusal) {
        ::close(fd);
        *error = path + " " + refusal + "; not using it";
        return -1;
    }
    ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
    return fd;
}

void Log::line(const std::string &text) const {
    char stamp[32];
    std::time_t now = std::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string out = std::string(stamp) + " vantixhelp: " + text + "\n";
    int fd = fd_ >= 0 ? fd_ : 2;
    const char *p = out.data();
    std::size_t left = out.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace vantixhelp
