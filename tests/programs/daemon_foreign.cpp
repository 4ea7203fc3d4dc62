// daemon_foreign.cpp -- a program that does not speak packets, for yav's
// foreign-program tests.  It writes "args A|B|...|" with its own arguments
// and "ready" on stdout and "err-line" on stderr, echoes each stdin line as
// "in:LINE", writes "int" on SIGINT and "term" on SIGTERM (then ends with 0,
// unless started with "ignore-term"), and ends with 5 at the end of stdin.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// The handlers only write the signal's number into a pipe that the main
// loop polls with stdin: no signal is lost between a check and a read.
int g_signal_pipe[2];
bool g_ignore_term = false;

void on_signal(int number) {
    char byte = static_cast<char>(number);
    (void)!::write(g_signal_pipe[1], &byte, 1);
}

void say(int fd, const std::string &text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) _exit(3);
        done += static_cast<std::size_t>(n);
    }
}

// signals reports the signals that arrived; true when the program must end.
bool signals() {
    char numbers[16];
    ssize_t got = ::read(g_signal_pipe[0], numbers, sizeof numbers);
    for (ssize_t i = 0; i < got; ++i) {
        if (numbers[i] == SIGINT) {
            say(1, "int\n");
        } else {
            say(1, "term\n");
            if (!g_ignore_term) return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    std::string args = "args ";
    for (int i = 1; i < argc; ++i) {
        args += argv[i] + std::string("|");
        if (!std::strcmp(argv[i], "ignore-term")) g_ignore_term = true;
    }
    if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return 2;
    struct sigaction action {};
    action.sa_flags = SA_RESTART;
    action.sa_handler = on_signal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    say(1, args + "\nready\n");
    say(2, "err-line\n");
    std::string line;
    char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{g_signal_pipe[0], POLLIN, 0}, {0, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (signals()) return 0;
        if (!fds[1].revents) continue;
        ssize_t got = ::read(0, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return 5;
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] != '\n') {
                line.push_back(buffer[i]);
                continue;
            }
            say(1, "in:" + line + "\n");
            line.clear();
        }
    }
}
