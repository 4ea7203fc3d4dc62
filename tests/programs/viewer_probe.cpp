// viewer_probe.cpp -- stands in for the help viewer: writes its argument
// vector (each argument followed by a NUL) and "stdin=<what fd 0 is>\n" in
// one write to the file or FIFO that VIEWER_PROBE_OUT names, then exits
// with VIEWER_PROBE_STATUS (default 0).
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

int main(int argc, char **argv) {
    const char *out = std::getenv("VIEWER_PROBE_OUT");
    if (out && *out) {
        std::string record;
        for (int i = 0; i < argc; ++i) {
            record += argv[i];
            record += '\0';
        }
        char link[PATH_MAX] = "";
        ssize_t n = readlink("/proc/self/fd/0", link, sizeof link - 1);
        record += "stdin=" + std::string(link, n > 0 ? static_cast<std::size_t>(n) : 0) + "\n";
        int fd = open(out, O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd >= 0) {
            if (write(fd, record.data(), record.size()) < 0) return 3;
            close(fd);
        }
    }
    const char *status = std::getenv("VIEWER_PROBE_STATUS");
    return status ? std::atoi(status) : 0;
}
