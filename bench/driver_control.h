// driver_control.h -- one yav whose first program is api_bench_driver,
// asked one request line at a time through a pair of FIFOs.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/yav_fixture.h"

namespace kirv::bench {

class DriverYav {
  public:
    // name names the temporary directory; yav_options go to yav as they are,
    // environment is added to yav's (and so to its programs').
    explicit DriverYav(const std::string &name, std::vector<std::string> yav_options = {},
                       std::map<std::string, std::string> environment = {}) {
        dir_ = kirv::test::temp_dir(name);
        const std::string in = dir_ + "/in", out = dir_ + "/out";
        if (::mkfifo(in.c_str(), 0600) || ::mkfifo(out.c_str(), 0600)) return;
        answers_ = ::open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        kirv::test::YavOptions options;
        options.tcp = false;
        // No line per routed packet: the debug level the tests use would put
        // a log write (and the fixture's reader) on every packet's path.
        options.options = {"--log-level", "info"};
        options.options.insert(options.options.end(), yav_options.begin(), yav_options.end());
        options.environment = std::move(environment);
        options.program = {kirv::test::program_path("api_bench_driver"), "-control", in, out};
        if (answers_ < 0 || !yav_.start(options)) return;
        if (answer(std::chrono::minutes(1)) != "ready") return;
        requests_ = ::open(in.c_str(), O_WRONLY | O_CLOEXEC);
    }
    ~DriverYav() {
        if (requests_ >= 0) {
            // The daemon ends when its first program does and tells every
            // other process; the fixture's destructor kills what is left.
            send("quit\n");
            ::close(requests_);
            yav_.exit_code(kirv::test::deadline_in(std::chrono::minutes(1)));
        }
        if (answers_ >= 0) ::close(answers_);
        kirv::test::remove_tree(dir_);
    }
    DriverYav(const DriverYav &) = delete;
    DriverYav &operator=(const DriverYav &) = delete;

    bool ok() const { return requests_ >= 0; }
    pid_t pid() const { return yav_.pid(); }

    // ask sends one request line and returns the driver's answer ("" on a
    // failure or after limit).
    std::string ask(const std::string &request, std::chrono::milliseconds limit = std::chrono::minutes(2)) {
        if (!send(request + "\n")) return "";
        return answer(limit);
    }

  private:
    bool send(const std::string &text) {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(requests_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    std::string answer(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const std::size_t nl = pending_.find('\n');
            if (nl != std::string::npos) {
                std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{answers_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
            char buffer[512];
            const ssize_t n = ::read(answers_, buffer, sizeof buffer);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) return "";
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    kirv::test::YavDaemon yav_;
    std::string dir_, pending_;
    int answers_ = -1, requests_ = -1;
};

}  // namespace kirv::bench
