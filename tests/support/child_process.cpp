// child_process.cpp -- fork/exec with pipes, deadline reads, reaping.
#include "support/child_process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// Runs programs as child processes for the tests: start forks and executes one with the chosen
// pipes, the read and wait methods take its output and its end within a deadline, and the
// destructor kills what still runs. stderr gathers in one buffer that several methods add to and
// search. An exit status can be fetched from the system only once, so it is kept with a flag that
// also guards against signalling a pid no longer owned. Beside the class stand a runner for a
// function in a forked child and helpers for files and process memory.
extern char **environ;

namespace kirv::test {

namespace {

// A deadline that has passed gives 0, so poll looks once and returns; a negative value would make
// it wait for ever.
int remaining_ms(Deadline deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Resetting to -1 makes a second call harmless, as when the destructor follows close_stdin.
void close_fd(int &fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

// True also on hang-up or error, so that the caller's read finds out which it is. False means the
// time is over or poll failed.
bool wait_readable(int fd, Deadline deadline) {
    for (;;) {
        struct pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, remaining_ms(deadline));
        if (r > 0) return true;
        if (r == 0) return false;
        // After a signal the loop polls again with the time that is left, not with the full wait.
        if (errno != EINTR) return false;
    }
}

std::string read_available(int fd) {
    std::string out;
    pollfd p{fd, POLLIN, 0};
    // A timeout of 0 takes only what is there now; the loop stops when the pipe is empty, closed
    // or failing.
    while (::poll(&p, 1, 0) == 1) {
        char buffer[4096];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// On false, *out keeps the bytes that did arrive. With n == 0 it succeeds without reading.
bool read_exactly(int fd, std::string *out, std::size_t n, Deadline deadline) {
    out->clear();
    char buffer[65536];
    while (out->size() < n) {
        if (!wait_readable(fd, deadline)) return false;
        // Never asks for more than is missing, so later bytes stay in the pipe: for n = 70000 the
        // first read takes at most 65536, and if it gets them the next asks for 4464.
        std::size_t want = std::min(sizeof buffer, n - out->size());
        ssize_t r = ::read(fd, buffer, want);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        out->append(buffer, static_cast<std::size_t>(r));
    }
    return true;
}

ChildProcess::~ChildProcess() {
    // A reaped pid may belong to another process by now, so only an unreaped child is killed. The
    // wait after it leaves no zombie.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        int status;
        waitpid(pid_, &status, 0);
    }
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
}

// Returns once the program is running or has failed to start. The child sends errno through the
// report pipe if chdir or execve fails; on success, close-on-exec shuts that pipe and the parent
// reads end of file.
bool ChildProcess::start(const ChildOptions &options) {
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, report[2];
    // O_CLOEXEC keeps the pipe ends out of the executed program, where a stray write end would
    // hold back end of file. The copies that dup2 makes on 0, 1 and 2 do not carry the flag.
    if ((options.pipe_stdin && pipe2(in, O_CLOEXEC) != 0) || (options.pipe_stdout && pipe2(out, O_CLOEXEC) != 0) ||
        (options.pipe_stderr && pipe2(err, O_CLOEXEC) != 0) || pipe2(report, O_CLOEXEC) != 0) {
        error_ = std::strerror(errno);
        return false;
    }
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string kv(*e);
        std::string key = kv.substr(0, kv.find('='));
        // Variables the caller sets are dropped here and added below, so that no name appears
        // twice.
        bool dropped = options.environment.count(key) != 0;
        for (const auto &u : options.unset_environment) dropped = dropped || u == key;
        if (!dropped) env.push_back(kv);
    }
    for (const auto &[k, v] : options.environment) env.push_back(k + "=" + v);
    // Packet boundaries of gathered stream items are exact only without the
    // stream flush timer: children run with it off unless the test sets or
    // unsets the variable itself (or its own environment has it).
    const std::string timer = "KIRV_STREAM_FLUSH_MS";
    bool chosen = options.environment.count(timer) != 0 || std::getenv(timer.c_str()) != nullptr;
    for (const auto &u : options.unset_environment) chosen = chosen || u == timer;
    if (!chosen) env.push_back(timer + "=0");
    // These arrays point into options.argv and env, which must stay unchanged until execve. They
    // are built before the fork, so the child has no memory to allocate.
    std::vector<char *> argv, envp;
    for (const auto &a : options.argv) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto &e : env) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0) {
        error_ = std::strerror(errno);
        return false;
    }
    if (pid_ == 0) {
        // A test that dies (a crash, a ctest time-out) takes its children
        // along instead of leaving a daemon running.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // An ignored signal stays ignored across execve, so the default is restored for the
        // program.
        signal(SIGPIPE, SIG_DFL);
        int devnull = ::open("/dev/null", O_RDWR);
        dup2(options.pipe_stdin ? in[0] : devnull, 0);
        // Without a pipe, stdout goes to the test's own stderr. This must come before the next
        // line, which may turn descriptor 2 into the error pipe.
        dup2(options.pipe_stdout ? out[1] : 2, 1);
        if (options.pipe_stderr) dup2(err[1], 2);
        // Done before execve, so a relative argv[0] is looked up from work_dir.
        if (!options.work_dir.empty() && chdir(options.work_dir.c_str()) != 0) {
            int e = errno;
            (void)!::write(report[1], &e, sizeof e);
            _exit(127);
        }
        // Returns only on failure. It does not search PATH, so argv[0] must be a path.
        execve(argv[0], argv.data(), envp.data());
        int e = errno;
        (void)!::write(report[1], &e, sizeof e);
        // _exit skips the exit handlers and stdio buffers copied from the test process.
        _exit(127);
    }
    // With its own write end open, the parent would never see end of file below.
    close_fd(report[1]);
    int child_errno = 0;
    ssize_t r;
    while ((r = ::read(report[0], &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
    }
    close_fd(report[0]);
    if (options.pipe_stdin) { ::close(in[0]); in_ = in[1]; }
    if (options.pipe_stdout) { ::close(out[1]); out_ = out[0]; }
    if (options.pipe_stderr) { ::close(err[1]); err_ = err[0]; }
    // Bytes came, so the start failed. pid_ stays set, and the destructor or wait_exit collects
    // the child.
    if (r > 0) {
        error_ = std::string("exec ") + options.argv[0] + ": " + std::strerror(child_errno);
        return false;
    }
    return true;
}

// Repeats after partial writes. There is no deadline: it blocks while the pipe is full and the
// child does not read.
bool ChildProcess::write_stdin(const std::string &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = ::write(in_, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<std::size_t>(w);
    }
    return true;
}

void ChildProcess::close_stdin() { close_fd(in_); }

bool ChildProcess::read_stdout(std::string *out, std::size_t n, Deadline deadline) {
    return read_exactly(out_, out, n, deadline);
}

// Returns what one read gives. Time-out, end of file and error all come back as an empty string.
std::string ChildProcess::read_stdout_some(Deadline deadline) {
    char buffer[65536];
    if (!wait_readable(out_, deadline)) return {};
    ssize_t r;
    while ((r = ::read(out_, buffer, sizeof buffer)) < 0 && errno == EINTR) {
    }
    return r > 0 ? std::string(buffer, static_cast<std::size_t>(r)) : std::string();
}

// Adds what is ready without waiting and returns everything gathered since the start, not just the
// new part.
std::string ChildProcess::stderr_text() {
    if (err_ < 0) return stderr_buffer_;
    char buffer[65536];
    for (;;) {
        struct pollfd p{err_, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) break;
        ssize_t r = ::read(err_, buffer, sizeof buffer);
        if (r <= 0) break;
        stderr_buffer_.append(buffer, static_cast<std::size_t>(r));
    }
    return stderr_buffer_;
}

// Adds one chunk to the buffer; false when there is no pipe, the time is over or the stream has
// ended.
bool ChildProcess::read_stderr(Deadline deadline) {
    char buffer[65536];
    for (;;) {
        if (err_ < 0 || !wait_readable(err_, deadline)) return false;
        ssize_t r = ::read(err_, buffer, sizeof buffer);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        stderr_buffer_.append(buffer, static_cast<std::size_t>(r));
        return true;
    }
}

bool ChildProcess::wait_stderr_contains(const std::string &text, Deadline deadline) {
    // Searches the whole buffer each time, so text that came earlier or was split between two
    // reads is found.
    while (stderr_buffer_.find(text) == std::string::npos) {
        if (!read_stderr(deadline)) return false;
    }
    return true;
}

bool ChildProcess::wait_exit(int *status, Deadline deadline) {
    // waitpid gives a status only once; later calls answer from the stored one.
    if (reaped_) {
        *status = status_;
        return true;
    }
    if (pid_ <= 0) return false;
    // A pidfd turns the child's end into an event the test can poll with a deadline.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    // Where no pidfd can be had, the waitpid below blocks without regard to the deadline.
    if (pidfd >= 0) {
        bool ended = wait_readable(pidfd, deadline);
        ::close(pidfd);
        // The child is not reaped on a time-out, so the caller may wait again or kill it.
        if (!ended) return false;
    }
    if (waitpid(pid_, &status_, 0) != pid_) return false;
    reaped_ = true;
    *status = status_;
    return true;
}

int ChildProcess::exit_code(Deadline deadline) {
    int status;
    if (!wait_exit(&status, deadline)) return -1;
    // -1 also stands for a child ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ChildProcess::kill(int signal) {
    if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

bool ChildProcess::running() {
    if (pid_ <= 0 || reaped_) return false;
    int status;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    // Asking may reap the child; its status is stored so that wait_exit can still give it.
    if (r == pid_) {
        reaped_ = true;
        status_ = status;
        return false;
    }
    return true;
}

// body runs in a forked copy of this process: what it changes in memory is not seen here, only its
// stderr and exit code come back.
ChildRun run_in_child(const std::function<int()> &body, Deadline deadline) {
    ChildRun run;
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) {
        run.stderr_text = std::strerror(errno);
        return run;
    }
    pid_t pid = fork();
    if (pid < 0) {
        run.stderr_text = std::strerror(errno);
        close_fd(err[0]);
        close_fd(err[1]);
        return run;
    }
    if (pid == 0) {
        dup2(err[1], 2);
        // Ends the child here, so it does not go on into the rest of the test program.
        _exit(body());
    }
    close_fd(err[1]);
    // The pipe ends when the child (and whatever it started) has let go of it.
    char buffer[4096];
    while (wait_readable(err[0], deadline)) {
        ssize_t n = ::read(err[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        run.stderr_text.append(buffer, static_cast<std::size_t>(n));
    }
    close_fd(err[0]);
    // A pidfd turns the child's end into an event the test can poll with a deadline.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    run.finished = true;
    if (pidfd >= 0) {
        run.finished = wait_readable(pidfd, deadline);
        ::close(pidfd);
    }
    // Killing it lets the blocking waitpid below return.
    if (!run.finished) ::kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // exit_code keeps its initial value when the child was killed or died by a signal.
    if (run.finished && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    return run;
}

std::string program_path(const std::string &name) {
#ifdef KIRV_TEST_PROGRAMS_DIR
    return std::string(KIRV_TEST_PROGRAMS_DIR) + "/" + name;
#else
    return name;
#endif
}

std::string temp_dir(const std::string &prefix) {
    std::string t = "/tmp/" + prefix + "XXXXXX";
    // mkdtemp writes the final name over the X's in t itself.
    if (!mkdtemp(t.data())) return {};
    return t;
}

std::string file_contents(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

void remove_tree(const std::string &path) {
    std::error_code ec;
    // Errors go to ec and are ignored, so a path that does not exist is no failure.
    if (!path.empty()) std::filesystem::remove_all(path, ec);
}

long resident_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // From "VmRSS:   1234 kB" the part after the colon is parsed; stol skips the blanks and stops
    // before "kB", giving 1234. -1 means no such line, as for a process that is gone.
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

}  // namespace kirv::test
