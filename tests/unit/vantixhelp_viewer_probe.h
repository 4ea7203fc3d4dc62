// vantixhelp_viewer_probe.h -- the help server's tests read what the
// viewer stand-in (tests/programs/viewer_probe) was started with, through a
// FIFO, with a deadline.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/child_process.h"

namespace vantixhelp_test {

struct ViewerStart {
    std::vector<std::string> argv;
    std::string stdin_is;
};

class ViewerProbe {
  public:
    explicit ViewerProbe(const std::string &folder) : path_(folder + "/viewer.fifo") {
        mkfifo(path_.c_str(), 0600);
        read_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // A writer of our own keeps the FIFO from reporting hang-up between
        // the viewer's starts, so the poll waits for the next record.
        hold_ = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~ViewerProbe() {
        close(read_);
        close(hold_);
    }
    const std::string &path() const { return path_; }

    // next waits for the next start of the viewer; false at the deadline.
    bool next(ViewerStart *start, kirv::test::Deadline deadline = kirv::test::deadline_in(kirv::test::kDefaultWait)) {
        for (;;) {
            std::size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string record = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                std::size_t marker = record.rfind("stdin=");
                start->stdin_is = record.substr(marker + 6);
                start->argv.clear();
                std::size_t at = 0;
                while (at < marker) {
                    std::size_t nul = record.find('\0', at);
                    start->argv.push_back(record.substr(at, nul - at));
                    at = nul + 1;
                }
                return true;
            }
            if (!kirv::test::wait_readable(read_, deadline)) return false;
            char buffer[4096];
            ssize_t n = read(read_, buffer, sizeof buffer);
            if (n > 0) pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // nothing_pending is true when no start has been recorded (not waiting).
    bool nothing_pending() {
        char buffer[4096];
        ssize_t n = read(read_, buffer, sizeof buffer);
        if (n > 0) pending_.append(buffer, static_cast<std::size_t>(n));
        return pending_.empty();
    }

  private:
    std::string path_;
    int read_ = -1, hold_ = -1;
    std::string pending_;
};

}  // namespace vantixhelp_test
