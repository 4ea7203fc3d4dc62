// kirv_impl.h -- the library's internal state and the calls its modules make
// of each other beyond the exported interface.  Not for outside use.
//
// Ownership: each block names the file that defines it.  Only the program's
// thread touches the handle table, the queue and the stream buffers, except
// while the reader thread handles INTR/KILL with the program's thread frozen.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>

#include "kirv/kirv.h"
#include "platform/platform.h"

namespace kirv {

// ---- options (core/options.cpp) ------------------------------------------------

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
// parse_options walks argv as kirv_init's option step; false with error 35.
bool parse_options(int *argc, char **argv);
// free_option_copies releases the copies of -yav_outfile, -yav_parentid, -yav_parentname.
void free_option_copies();

// ---- process state (core/process_state.cpp) ------------------------------------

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

// install_low_memory_handler puts the library's handler into the support
// library with a reserve of 100000 bytes, unless another was there (core/low_memory.cpp).
void install_low_memory_handler();
// wall_difference is the stopwatch arithmetic of kirv_elapsed_time and
// kirv_total_time: the time from mark to now in seconds and microseconds
// (whole milliseconds times 1000) (core/timers.cpp).
void wall_difference(long now_seconds, unsigned now_ms, long mark_seconds, unsigned mark_ms,
                     int *seconds, int *microseconds);

// Status of this process (api/messaging.cpp owns kirv_set_status).
extern int g_status_code;
extern char g_status_text[KIRV_TEXT_AREA];

// The process-wide callback (protocol/handle_table.cpp).
extern KirvCallback g_callback;

// Shared line buffer of the line readers (core/line_buffer.cpp).
extern char *g_line_buffer;
extern std::size_t g_line_capacity;

// Locks and the input event (core/process_state.cpp), made by kirv_init.
platform::RecursiveLock &send_lock();
std::mutex &socket_lock();
platform::Event &input_event();

// Shared words read by two threads: always access through these.
inline int load(const int &word) { return std::atomic_ref<int>(const_cast<int &>(word)).load(); }
inline void store(int &word, int value) { std::atomic_ref<int>(word).store(value); }

// error sets KirvErrorNo and returns 0, for "return error(31);".
inline int error(int number) {
    store(KirvErrorNo, number);
    return 0;
}

// ---- tracing (kirv_qt/stdio.cpp) -------------------------------------------------

// ipc_trace is true when VANTIX_DEBUG_MODE selects "ipc" or "all".
inline bool ipc_trace() { return kirvDebugMode() != 0; }
// trace writes a formatted line to stderr when the IPC trace is on.
void trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
// write_formatted_to_stderr formats into line (size bytes, a longer text is
// cut) and writes it to descriptor 2 with one write, without the C
// library's stream lock, which a frozen program's thread may hold: the
// reader thread writes its diagnostics this way.
void write_formatted_to_stderr(char *line, std::size_t size, const char *format, va_list args);
// stdio_ready is true once init_stdio succeeded.
bool stdio_ready();
// clear_debug_console turns the debug-console flag (yav_debugMode) off; the
// line reader does so when its input source changes.
void clear_debug_console();

// ---- handle table (protocol/handle_table.cpp) ------------------------------------

struct KirvEntry {
    int state;
    char *address;
    char *own_address;
    int last_category;
    char *last_data;
    int last_length;
    int auto_restart;
    int foreign;
    int send_state;
    int recv_state;
    int fMyChild;
    char *host;
    char *program;
    char *args;
    FILE *debug_log;
    int enabled_by_address;
    int waiting;
    KirvCallback local_callback;
    int exclusive_callback;
    int serial_protocol;
    int io_mode;
    char *work_dir;
    int immediate_intr_kill_mode;
    // Ours, not part of the entry's classic 23 words: the order in which an
    // invocation answered by "yav" was sent (0 when none waits), so that the
    // daemon's answers, which come in request order, reach the right entry.
    unsigned invoke_sequence;
};

extern KirvEntry g_table[KIRV_MAX_HANDLES];

// table_size makes an unset size 40 and returns the size in use.
int table_size();
// handle_valid is true for 0 <= handle < table_size().
inline bool handle_valid(int handle) { return handle >= 0 && handle < table_size(); }
inline KirvEntry &entry(int handle) { return g_table[handle]; }
// reset_table zeroes every entry of the size in use (kirv_init).
void reset_table();
// program_disabled is true when some disabled entry has the handle's program.
bool program_disabled(int handle);
// find_entry_ignoring_marker is the SRVR_ERR lookup: "!x" markers are skipped.
int find_entry_ignoring_marker(const char *address);
// find_invocation_waiter returns the entry that waits longest for an
// invocation answer from "yav" (a waiting invocation, a foreign program's
// asynchronous one), or -1.
int find_invocation_waiter();
// next_invoke_sequence numbers invocations in request order.
unsigned next_invoke_sequence();
// next_answered_invocation is the entry the daemon's next answer for the
// invocation of handle goes to: an older invocation answered from the same
// source comes first (handle itself when none).
int next_answered_invocation(int handle);

// ---- invocation (protocol/invocation.cpp) ------------------------------------------

// wait_for_invocation_answer reads and dispatches until the entry of
// handle records ACCEPT, REJECT or SRVR_ERR; false when a read failed.
bool wait_for_invocation_answer(int handle);

// ---- remote-file table (files/remote_file_table.cpp) ---------------------------------

struct RemoteFileSlot {
    int state;           // 0 free, 1 open, 2 waiting for a reply
    char *name;
    int remote_handle;
    int mode;
    int type;
    int reply_category;
    char *reply_data;
    int reply_length;
    int write_flag;
    int read_flag;
};
extern RemoteFileSlot g_remote_files[KIRV_REMOTE_FILES + 1];
// reset_remote_files frees slots 0..29 (kirv_init); the daemon-request slot stays.
void reset_remote_files();
// record_reply stores a daemon reply in the slot that waits for it (receive
// path): F* replies in the waiting file slot, QUERYP and A*/D*/E* replies in
// the daemon-request slot.  Returns false when no slot waits.
bool record_reply(int category, const char *data, int length);

// ---- receive path (protocol/receive.cpp) ---------------------------------------------

// The data of the last KILL, INTR or SRVR_ERR recorded.
extern char g_control_buffer[1024];

// ---- reader thread and notifications (kirv_qt/reader_thread.cpp, event_loop.cpp) ----

// notify_from_reader posts one notification the reader thread's way
// (window first, then the Qt object) and raises the pending count with it.
void notify_from_reader();
// channel_dead is set by the reader once the channel has ended; waits then
// end with error 43.
bool channel_dead();
// internal_pipe_replaced is true while the internal pipe being read belongs
// to a channel that has ended and been replaced: what it still holds came
// from the old channel.  Program's thread only.
bool internal_pipe_replaced();
// take_next_internal_pipe moves reading on to the next internal pipe once
// the old one has ended; false when none waits.  Program's thread only.
bool take_next_internal_pipe();
// start_stderr_forwarder starts, once, the socket mode's stderr forwarder
// (its pipe becomes descriptor 2 and the C library's stderr); false on failure.
bool start_stderr_forwarder();
// stop_stderr_forwarder forwards what stderr still holds, gives the process
// its own descriptor 2 back and ends the forwarder (detach).
void stop_stderr_forwarder();

// ---- sockets (transport/sockets.cpp) ---------------------------------------------------

// The bound, in milliseconds, on a socket connect and on the wait for the
// daemon's reply on a query or attach socket, so that a peer that accepts and
// never answers cannot hang the caller.  Tests may lower g_socket_timeout_ms.
constexpr int kSocketTimeoutMs = 10000;
extern int g_socket_timeout_ms;
// socket_wait_readable waits at most ms milliseconds until sock has data or
// its end; false on time-out or a failed wait.
bool socket_wait_readable(int sock, int ms);
// port_from_decimal turns a text of decimal digits in 1..65535 into a port in
// network byte order; false for anything else.
bool port_from_decimal(const char *text, int *port);

// ---- daemon services (api/process_queries.cpp) -----------------------------------------

// query_daemon_processes asks this process's daemon for every process, as
// kirv_query_pg_process does, for the library's own lookups: *list receives
// a copy ("" when none matched) and the list handed to the application stays
// valid.  false with KirvErrorNo set.
bool query_daemon_processes(std::string *list);

}  // namespace kirv
