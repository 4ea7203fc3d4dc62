// internal_fallbacks.cpp -- weak stand-ins for the internal calls of
// kirv_impl.h, so the library links while its modules are being written.
// Each module's real definition wins.  Removed once every module has landed.
#include "core/kirv_impl.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace kirv {

__attribute__((weak)) bool option_seen(OptionIndex) { return false; }
// With nullptr for the parent id, make_parent_handle reports -1, the same result as for a process
// started by the daemon.
__attribute__((weak)) const char *option_text(OptionIndex) { return nullptr; }
// Must be true: kirv_init gives up at this step on false.
__attribute__((weak)) bool parse_options(int *, char **) { return true; }
__attribute__((weak)) void free_option_copies() {}
__attribute__((weak)) char g_program_name[256];
__attribute__((weak)) char g_host_name[256];
__attribute__((weak)) char g_pid_text[32];
__attribute__((weak)) char g_own_address[512];
__attribute__((weak)) bool g_initialized;
__attribute__((weak)) int g_parent_handle = -1;
__attribute__((weak)) int g_channel_socket = -1;
__attribute__((weak)) pthread_t g_main_thread;
__attribute__((weak)) void build_own_address() {}
__attribute__((weak)) int g_status_code;
__attribute__((weak)) char g_status_text[KIRV_TEXT_AREA];
__attribute__((weak)) KirvCallback g_callback;
__attribute__((weak)) char *g_line_buffer;
__attribute__((weak)) std::size_t g_line_capacity;
// The static inside the function is built on the first call and shared by all later ones.
// kirv_init makes that call before the reader thread starts, and the two functions below follow
// the same pattern.
__attribute__((weak)) platform::RecursiveLock &send_lock() {
    static platform::RecursiveLock lock;
    return lock;
}
__attribute__((weak)) std::mutex &socket_lock() {
    static std::mutex lock;
    return lock;
}
__attribute__((weak)) platform::Event &input_event() {
    static platform::Event event;
    return event;
}
__attribute__((weak)) void trace(const char *, ...) {}
__attribute__((weak)) bool stdio_ready() { return false; }
__attribute__((weak)) KirvEntry g_table[KIRV_MAX_HANDLES];
// Bounds handle_valid and the loops over g_table, so it must not exceed KIRV_MAX_HANDLES.
__attribute__((weak)) int table_size() { return KIRV_DEFAULT_HANDLES; }
__attribute__((weak)) void reset_table() {}
// False lets say_farewell go on to send its message.
__attribute__((weak)) bool program_disabled(int) { return false; }
__attribute__((weak)) int find_entry_ignoring_marker(const char *) { return -1; }
__attribute__((weak)) int find_invocation_waiter() { return -1; }
// Not 0, because 0 in invoke_sequence means that no invocation waits.
__attribute__((weak)) unsigned next_invoke_sequence() { return 1; }
__attribute__((weak)) RemoteFileSlot g_remote_files[KIRV_REMOTE_FILES + 1];
__attribute__((weak)) void reset_remote_files() {}
// False tells the receive path that no slot was waiting for the reply.
__attribute__((weak)) bool record_reply(int, const char *, int) { return false; }
__attribute__((weak)) char g_control_buffer[1024];
__attribute__((weak)) void notify_from_reader() {}
// True would make waits end with error 43.
__attribute__((weak)) bool channel_dead() { return false; }
__attribute__((weak)) bool start_stderr_forwarder() { return false; }
__attribute__((weak)) int g_socket_timeout_ms = kSocketTimeoutMs;
// False reads as a time-out or a failed wait, so a caller does not go on to read from the socket.
__attribute__((weak)) bool socket_wait_readable(int, int) { return false; }
__attribute__((weak)) bool port_from_decimal(const char *, int *) { return false; }
__attribute__((weak)) bool query_daemon_processes(std::string *) { return false; }

}  // namespace kirv
