// stdio.cpp -- the standard streams at start-up: the console decision, the
// channel taken off descriptors 0 and 1, the trace switch and the start
// delay; and the end of the process at shut-down.
//
// "Console" here is what the process's user sees: the standard streams, and
// the controlling terminal (when there is one) for titles, beeps and for
// standard descriptors that are missing.  A program started without a
// terminal (by the daemon, a test, a build job) still starts in every
// console mode.
#include "channel/channel.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/support.h"

extern "C" {

int stdin_handle = -1;
int stdout_handle = -1;
int stderr_handle = -1;
int stdin_fildes = 0;
int stdout_fildes = 1;
int stderr_fildes = 2;

}  // extern "C"

namespace {

constexpr char kDebugVariable[] = "VANTIX_DEBUG_MODE";
constexpr char kBadDescriptors[] = "kirv_init_stdio(): invlaid file descriptor(s) for stdin, stdout or stderr\n";
// Missing standard descriptors stay on show this long, so that a user at a
// terminal can read which ones; without a terminal nobody is there to read.
constexpr int kMissingHandleSeconds = 100;

std::atomic<bool> g_debug_console{false};
std::atomic<bool> g_ready{false};
bool g_exit_beeps = false;
int g_wait_period = 0;

// What the command line asks of the standard streams, read in command-line
// order so that the last option that touches a setting wins.
struct StreamChoice {
    bool console = false;
    bool debug = false;
    bool missing_stderr_allowed = false;
    bool socket = false;
    bool started_by_daemon = false;  // the daemon's options are there: 0 and 1 are its pipes
};

bool is(const char *word, const char *option) { return word != nullptr && std::strcmp(word, option) == 0; }

StreamChoice read_choice(int argc, char **argv) {
    StreamChoice choice;
    choice.console = argc == 1;
    if (argv == nullptr) return choice;
    for (int i = 0; i < argc; ++i) {
        const char *word = argv[i];
        if (is(word, "-yav_nochan")) {
            choice.console = true;
            choice.socket = false;
        } else if (is(word, "-yav_debug")) {
            choice.console = true;
            choice.debug = true;
            choice.socket = false;
        } else if (is(word, "-yav_stderr")) {
            choice.console = true;
        } else if (is(word, "-yav_noconsole")) {
            choice.console = false;
            choice.missing_stderr_allowed = true;
        } else if (is(word, "-yav_sockfd")) {
            choice.socket = true;
            choice.started_by_daemon = true;
            ++i;
        } else if (is(word, "-yav_parentname")) {
            choice.started_by_daemon = true;
        } else if (is(word, "-yav_parentid")) {
            choice.started_by_daemon = true;
            // The socket serves only when it is the channel the options end
            // with: a later -yav_parentid, -yav_nochan or -yav_debug means
            // the channel is elsewhere, and stderr must not go into a
            // forwarder nobody reads.
            choice.socket = false;
        }
    }
    return choice;
}

std::string base_name(const char *path) {
    if (path == nullptr) return {};
    const char *slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

void write_stderr(const char *text) {
    if (kirv::platform::standard_descriptor_open(2)) kirv::say("%s", text);
}

// give_console lends the terminal to every standard descriptor that is
// missing, the way a console of its own gives a process its handles.
void give_console(const char *program) {
    kirv::platform::set_terminal_title("(" + base_name(program) + ") " + kirv::g_own_address);
    for (int fd = 0; fd <= 2; ++fd) {
        if (kirv::platform::standard_descriptor_open(fd)) continue;
        int terminal = kirv::platform::terminal_fd();
        if (terminal < 0) return;
        if (terminal != fd) {
            ::dup2(terminal, fd);
            ::close(terminal);
        } else {
            // It landed on the free standard number itself; a standard
            // descriptor must survive exec.
            int copy = ::dup(terminal);
            ::dup2(copy, fd);
            ::close(copy);
        }
    }
}

// report_missing shows which standard descriptors are missing; 0 for init_stdio.
int report_missing(bool in, bool out, bool err) {
    std::string words;
    if (in) words += "stdin ";
    if (out) words += "stdout ";
    if (err) words += "stderr ";
    kirv::platform::beep();
    kirv::platform::set_terminal_title(words);
    write_stderr((words + "\n").c_str());
    if (kirv::platform::has_terminal()) kirv_util_sleep(kMissingHandleSeconds, 0);
    return 0;
}

// read_wait_period takes WAIT_PERIOD as a decimal number; an absent
// variable keeps the value read before.
int read_wait_period() {
    const char *text = sup_getenv("WAIT_PERIOD");
    if (text != nullptr) g_wait_period = static_cast<int>(std::strtol(text, nullptr, 10));
    return g_wait_period;
}

void start_delay() {
    for (int n = read_wait_period(); n >= 1; --n) {
        kirv::say(n == 1 ? "...waiting to start for %d second\n" : "...waiting to start for %d seconds\n",
                     n);
        kirv_util_sleep(1, 0);
    }
    kirv::say("...starting now!\n");
}

void exit_beeps() {
    if (!g_exit_beeps) return;
    g_exit_beeps = false;
    for (int n = read_wait_period(); n >= 1; --n) {
        kirv::platform::beep();
        if (n > 1) kirv_util_sleep(1, 0);
    }
}

}  // namespace

namespace kirv {

bool stdio_ready() { return g_ready.load(); }

void clear_debug_console() { g_debug_console.store(false); }

}  // namespace kirv

extern "C" {

int yav_debugMode(void) { return g_debug_console.load() ? 1 : 0; }

int init_stdio(int argc, char **argv) {
    StreamChoice choice = read_choice(argc, argv);
    if (choice.debug) g_debug_console.store(true);
    if (choice.console) give_console(argc >= 1 && argv != nullptr ? argv[0] : nullptr);

    if (choice.socket) {
        // The channel is the socket; stderr becomes the forwarder's pipe and
        // the standard handles stay unset.
        (void)kirv::start_stderr_forwarder();
    } else {
        bool in = kirv::platform::standard_descriptor_open(0);
        bool out = kirv::platform::standard_descriptor_open(1);
        bool err = kirv::platform::standard_descriptor_open(2);
        stdin_handle = in ? 0 : -1;
        stdout_handle = out ? 1 : -1;
        stderr_handle = err ? 2 : -1;
        if (!in || !out || (!err && !choice.missing_stderr_allowed)) return report_missing(!in, !out, !err);

        // Unless the console itself is the debug channel, the channel moves
        // to private close-on-exec descriptors: nothing else in the process,
        // nor a program it starts, can read it or write packet bytes into it.
        if (!choice.debug) {
            int private_in = -1, private_out = -1;
            // A program the daemon did not start keeps its standard output:
            // nothing reads packets from it, and "tool > file" must fill
            // the file.
            if (!kirv::platform::take_standard_channel(&private_in, &private_out, !choice.started_by_daemon)) {
                kirv::platform::beep();
                write_stderr(kBadDescriptors);
                return 0;
            }
            stdin_handle = private_in;
            stdout_handle = private_out;
        }
        if (choice.console) {
            stdin_fildes = stdin_handle;
            stdout_fildes = stdout_handle;
            stderr_fildes = stderr_handle;
        }
    }

    if (sup_is_debug_mode_active_for(kDebugVariable, "ipc", "all", 0)) {
        kirv::set_ipc_trace(true);
        const char *value = sup_getenv(kDebugVariable);
        if (value != nullptr && value[0] != '\0') kirv::say("(1) VANTIX_DEBUG_MODE=%s\n", value);
    }
    if (sup_is_debug_mode_active_for(kDebugVariable, "wait", "all", 0)) {
        start_delay();
        if (!g_exit_beeps) std::atexit(exit_beeps);
        g_exit_beeps = true;
    }
    g_ready.store(true);
    return 1;
}

void deinit_stdio(void) {
    // The process ends here without static destructors, which would race
    // the reader thread that may still be blocked on the channel.
    std::fflush(nullptr);
    exit_beeps();
    ::_exit(0);
}

}  // extern "C"
