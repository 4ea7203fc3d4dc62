// child_process.h -- start a program as a child with pipes the test holds,
// read what it writes with a deadline, and reap it.  Tests wait on events
// (bytes arriving, the child ending), never on sleeps; every wait has a
// deadline that fails the test instead of hanging it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kirv::test {

using Deadline = std::chrono::steady_clock::time_point;
inline Deadline deadline_in(std::chrono::milliseconds ms) { return std::chrono::steady_clock::now() + ms; }
// kDefaultWait guards a wait against a hang; a passing test never reaches
// it, so it is generous: a loaded two-core machine running the sanitizer
// build can take seconds to start a process.
constexpr std::chrono::milliseconds kDefaultWait{30000};

struct ChildOptions {
    std::vector<std::string> argv;                  // argv[0] is the program path
    // Added to (or replacing in) the test's environment.  KIRV_STREAM_FLUSH_MS
    // is 0 (no stream flush timer) unless set or unset here.
    std::map<std::string, std::string> environment;
    std::vector<std::string> unset_environment;
    std::string work_dir;                           // empty: the test's directory
    bool pipe_stdin = true;                         // else /dev/null
    bool pipe_stdout = true;                        // else the test's stderr
    bool pipe_stderr = true;                        // else the test's stderr
};

class ChildProcess {
  public:
    ChildProcess() = default;
    explicit ChildProcess(const ChildOptions &options) { start(options); }
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // start forks and execs; false (with a message in error()) when exec fails.
    bool start(const ChildOptions &options);
    pid_t pid() const { return pid_; }
    int stdout_fd() const { return out_; }
    int stderr_fd() const { return err_; }

    // write_stdin writes every byte to the child's stdin.
    bool write_stdin(const std::string &bytes);
    void close_stdin();
    // read_stdout reads exactly n bytes from stdout before the deadline; false on EOF or time-out.
    bool read_stdout(std::string *out, std::size_t n, Deadline deadline);
    // read_stdout_some waits for at least one byte; empty on EOF or time-out.
    std::string read_stdout_some(Deadline deadline);
    // stderr_read is what the reads so far took from stderr (nothing new is read).
    const std::string &stderr_read() const { return stderr_buffer_; }
    // stderr_text drains what the child wrote to stderr so far (non-blocking).
    std::string stderr_text();
    // read_stderr waits for more of stderr and keeps it; false at its end or the deadline.
    bool read_stderr(Deadline deadline);
    // wait_stderr_contains reads stderr until text appears or the deadline passes.
    bool wait_stderr_contains(const std::string &text, Deadline deadline);
    // wait_exit reaps the child; returns true with the raw wait status in *status.
    bool wait_exit(int *status, Deadline deadline);
    // exit_code waits and returns the exit code, or -1 (signal, time-out).
    int exit_code(Deadline deadline = deadline_in(kDefaultWait));
    void kill(int signal);
    bool running();
    const std::string &error() const { return error_; }

  private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::string stderr_buffer_;
    std::string error_;
};

// ChildRun is how a function run in a forked child ended.
struct ChildRun {
    bool finished = false;    // it ended before the deadline; else it was killed
    int exit_code = -1;       // -1 when a signal ended it
    std::string stderr_text;  // what it wrote to stderr
};
// run_in_child forks and runs body in the child, with its stderr on a pipe
// to the test, and ends the child with body's return as its exit code.  The
// test reads that stderr and waits for the child's end until the deadline,
// then kills it: a body that blocks for ever fails the test instead of
// hanging it.
ChildRun run_in_child(const std::function<int()> &body, Deadline deadline = deadline_in(kDefaultWait));

// wait_readable polls fd until readable or the deadline; false on time-out.
bool wait_readable(int fd, Deadline deadline);
// read_exactly reads n bytes from fd before the deadline.
bool read_exactly(int fd, std::string *out, std::size_t n, Deadline deadline);
// read_available is everything fd holds right now, without waiting.
std::string read_available(int fd);
// resident_kib is the resident memory (VmRSS) of process pid in KiB, -1
// when it cannot be read.
long resident_kib(pid_t pid);

// program_path is KIRV_TEST_PROGRAMS_DIR/name.
std::string program_path(const std::string &name);
// file_contents is the whole content of the file at path ("" when it cannot be read).
std::string file_contents(const std::string &path);
// write_file replaces the file at path with bytes.
void write_file(const std::string &path, const std::string &bytes);
// temp_dir makes a fresh directory under /tmp that the caller removes (remove_tree).
std::string temp_dir(const std::string &prefix);
void remove_tree(const std::string &path);

}  // namespace kirv::test
