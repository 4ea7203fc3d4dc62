// yavctl.h -- what the parts of yavctl share: the saved standard streams,
// the session with the daemon, the commands and their exit codes.
#pragma once

#include <string>
#include <vector>

namespace yavctl {

// Exit codes: the command did what was asked, the daemon or the program
// answered no (ERROR, no such process, a refused start), or yavctl was
// used wrongly or lost (or never reached) the daemon.
constexpr int kOk = 0;
constexpr int kRefused = 1;
constexpr int kUsage = 2;

// ---- output.cpp ---------------------------------------------------------------

// keep_standard_streams saves descriptors 1 and 2 before the library takes
// them over: yavctl's output stays on the standard output it was given.
void keep_standard_streams();
void out(const std::string &text);
// fail prints "yavctl: reason" as one line on the saved standard error.
int fail(int code, const std::string &reason);
// finish flushes nothing (every write is direct) and ends the process with
// code, without the library's own end, which would always exit 0.
[[noreturn]] void finish(int code);

// ---- session.cpp --------------------------------------------------------------

struct Target {
    std::string program;
    std::string address;
    bool speaks_packets = false;  // a library program, not a foreign one
    std::string status;           // the daemon's record: IDLE, BUSY or DEAD
    int parent_pid = 0;
};

// connect_daemon starts the library and attaches to the daemon at host and
// port (0: the library's port lookup); false with *reason.
bool connect_daemon(const std::string &host, int port, const std::string &purpose, std::string *reason);
// processes lists the daemon's members (without yavctl itself); false with *reason.
bool processes(std::vector<Target> *list, std::string *reason);
// find_target resolves an address (with "@") or a program name.
bool find_target(const std::string &which, Target *target, std::string *reason);
// error_text is the library's message for its last error.
std::string error_text();

// ---- commands.cpp -------------------------------------------------------------

int run_list(bool json);
int run_status(const std::string &which);
int run_send(const std::string &which, const std::string &category, const std::string &text);
int run_kill(const std::string &which);
int run_broadcast(const std::string &text);
int run_start(const std::string &program, const std::string &args);

// ---- monitor.cpp --------------------------------------------------------------

struct MonitorFilter {
    std::string from, to, category;
};
int run_monitor(const MonitorFilter &filter, bool json);
// monitor_line turns one line of the daemon's monitor into yavctl's output
// line (text or JSON); empty for a line it does not know.
std::string monitor_line(const std::string &line, bool json);

}  // namespace yavctl
