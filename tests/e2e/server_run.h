// server_run.h -- one run of a reference server's driver program as the
// first program of a private yav: the driver reports into a FIFO whose read
// end is open before the driver exists, and ends with "PASS".  Every wait
// has a deadline that fails the test.  The reading of such a report FIFO
// serves the other e2e runs too.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/yav_fixture.h"

namespace kirv::test {

// read_report_until appends what the non-blocking report FIFO fd brings to
// *report until it holds text or the writer closes the FIFO (*closed);
// false when the text did not come before the deadline.
inline bool read_report_until(int fd, std::string *report, bool *closed, const std::string &text,
                              Deadline deadline) {
    while (report->find(text) == std::string::npos && !*closed) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buffer[4096];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {
            *closed = true;
            break;
        }
        report->append(buffer, static_cast<std::size_t>(n));
    }
    return report->find(text) != std::string::npos;
}

class ServerRun {
  public:
    static constexpr std::chrono::milliseconds kWait{60000};

    explicit ServerRun(const std::string &prefix) : dir_(temp_dir(prefix)) {}
    ~ServerRun() {
        if (fd_ >= 0) ::close(fd_);
        remove_tree(dir_);
    }
    const std::string &dir() const { return dir_; }

    // start runs yav with the driver (program path, then its arguments; the
    // report FIFO is added as "-report PATH"); path_prepend is searched
    // before the build's programs.
    ::testing::AssertionResult start(std::vector<std::string> program,
                                     const std::map<std::string, std::string> &environment,
                                     const std::vector<std::string> &path_prepend = {}) {
        const std::string fifo = dir_ + "/report";
        if (::mkfifo(fifo.c_str(), 0600) != 0) return ::testing::AssertionFailure() << "mkfifo failed";
        fd_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) return ::testing::AssertionFailure() << "cannot open the report FIFO";
        program.push_back("-report");
        program.push_back(fifo);
        YavOptions options;
        options.program = program;
        options.environment = environment;
        options.path_prepend = path_prepend;
        options.work_dir = dir_;
        if (!yav.start(options)) return ::testing::AssertionFailure() << yav.error();
        return ::testing::AssertionSuccess();
    }

    // read_until reads the report until it holds text or the driver closes it.
    bool read_until(const std::string &text, Deadline deadline) {
        return read_report_until(fd_, &report, &closed_, text, deadline);
    }

    // finish: the driver passed (its report line pass) and yav, which ends
    // with it, exited 0.
    ::testing::AssertionResult finish(const std::string &pass = "PASS") {
        bool passed = read_until(pass + "\n", deadline_in(kWait));
        int code = yav.exit_code(deadline_in(kWait));
        if (passed && code == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "yav exit code " << code << "\nreport:\n" << report << "\nyav log:\n"
                                             << yav.log();
    }

    // line is the rest of the report line that starts with key and a blank.
    std::string line(const std::string &key) const {
        const std::string text = "\n" + report;
        std::size_t at = text.find("\n" + key + " ");
        if (at == std::string::npos) return "(no " + key + " line)";
        std::size_t begin = at + key.size() + 2;
        return text.substr(begin, text.find('\n', begin) - begin);
    }

    YavDaemon yav;
    std::string report;

  private:
    std::string dir_;
    int fd_ = -1;
    bool closed_ = false;
};

}  // namespace kirv::test
