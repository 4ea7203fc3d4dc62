// core.h -- the core layer: this process's state and status, the error
// number, the option table, diagnostics, timers, strings and the locks the
// layers above share.  Not for outside use.
//
// Layers, lowest first: platform, support, packet, core, channel, reader,
// protocol, files, api, clients.  A layer calls only the layers below it;
// where a lower one must reach up, the upper one installs a hook here.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <mutex>

#include "kirv/kirv.h"
#include "platform/platform.h"

namespace kirv {

// ---- shared words (read by two threads) -----------------------------------------

// Words that the reader thread and the program's thread both touch are
// always accessed through these.
inline int load(const int &word) { return std::atomic_ref<int>(const_cast<int &>(word)).load(); }
inline void store(int &word, int value) { std::atomic_ref<int>(word).store(value); }

// ---- the error number (errors.cpp) ---------------------------------------------

// error sets KirvErrorNo and returns 0, for "return error(KIRV_E_HANDLE);".
inline int error(int number) {
    store(KirvErrorNo, number);
    return 0;
}
// daemon_gone is true while error 43 is pending: the daemon has gone, and
// most calls that would talk to it return 0 at once.
inline bool daemon_gone() { return load(KirvErrorNo) == KIRV_E_DAEMON_GONE; }

// ---- options (options.cpp) -----------------------------------------------------

enum OptionIndex {
    kOptAsciiOnly = 0,
    kOptDebug,
    kOptDisable,
    kOptEnable,
    kOptNoHeader,
    kOptOutfile,
    kOptParentId,
    kOptParentName,
    kOptDisplay,
    kOptSockFd,
    kOptNoChan,
    kOptSleep,
    kOptStderr,
    kOptChannels,
};
// option_seen is true when the option appeared on the command line.
bool option_seen(OptionIndex option);
// option_text is the kept argument copy of an option with an argument, or nullptr.
const char *option_text(OptionIndex option);
// OptionEffect applies an option whose effect lies in a layer above the core
// (enabling or disabling a server, the handle-table size); arguments are the
// option's own.  The api layer installs it before the options are parsed.
using OptionEffect = void (*)(OptionIndex option, char **arguments);
void set_option_effect(OptionEffect effect);
// parse_options walks argv as kirv_init's option step, applying each option
// as it is read; false with error 35.
bool parse_options(int *argc, char **argv);
// free_option_copies releases the copies of -yav_outfile, -yav_parentid, -yav_parentname.
void free_option_copies();
// leading_decimal reads a number as atoi does, clamped to int (0 for none).
int leading_decimal(const char *text);

// ---- process state and status (process_state.cpp) ------------------------------

extern char g_program_name[256];
extern char g_host_name[256];
extern char g_pid_text[32];
extern char g_own_address[512];
extern bool g_initialized;
extern int g_parent_handle;
extern int g_channel_socket;        // the channel's socket when KirvChanType is 0, else -1
extern pthread_t g_main_thread;     // the thread that called kirv_init

// build_own_address rebuilds g_own_address from the pid text and the host name.
void build_own_address();

// This process's status, answered to STATUS? (kirv_set_status sets it).
extern int g_status_code;
extern char g_status_text[KIRV_TEXT_AREA];

// Locks and the input event, made by kirv_init before the reader thread.
platform::RecursiveLock &send_lock();
std::mutex &socket_lock();
platform::Event &input_event();

// install_low_memory_handler puts the library's handler into the support
// library with a reserve of 100000 bytes, unless another was there (low_memory.cpp).
void install_low_memory_handler();
// wall_difference is the stopwatch arithmetic of kirv_elapsed_time and
// kirv_total_time: the time from mark to now in seconds and microseconds
// (whole milliseconds times 1000) (timers.cpp).
void wall_difference(long now_seconds, unsigned now_ms, long mark_seconds, unsigned mark_ms,
                     int *seconds, int *microseconds);

// Shared line buffer of the line readers (line_buffer.cpp).
extern char *g_line_buffer;
extern std::size_t g_line_capacity;

// ---- diagnostics (diagnostics.cpp) -----------------------------------------------
//
// Every diagnostic and trace line is formatted into a buffer of its own and
// written to descriptor 2 with one write(2): no C library stream lock, which
// a program's thread frozen by the reader thread may hold, and no
// allocation.  A line longer than the buffer is cut.

// ipc_trace is true when VANTIX_DEBUG_MODE selects "ipc" or "all".
bool ipc_trace();
// set_ipc_trace turns the IPC trace on or off (standard streams at start-up).
void set_ipc_trace(bool on);
// say writes one diagnostic line.
void say(const char *format, ...) __attribute__((format(printf, 1, 2)));
// trace writes one line when the IPC trace is on.
void trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
// vsay is say with a va_list.
void vsay(const char *format, va_list args);

}  // namespace kirv
