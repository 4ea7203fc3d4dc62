// startup.cpp -- start-up and shut-down of the library (kirv_init,
// kirv_deinit) in their fixed order, the one place that wires the layers
// together (the hooks the lower layers call up through), and the small
// calls on process-wide switches.
#include "api/api.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/support.h"

namespace {

using kirv::entry;

constexpr std::size_t kStreamBuffer = 32768;

void set_program_name(int argc, char **argv) {
    if (argc >= 1 && argv != nullptr && argv[0] != nullptr)
        sup_strncpy(kirv::g_program_name, argv[0], sizeof kirv::g_program_name);
    else
        std::snprintf(kirv::g_program_name, sizeof kirv::g_program_name, "Process %ld",
                      kirv::platform::process_id());
}

// find_host_name fills g_host_name; false when no name can be had (error 9).
bool find_host_name() {
    char *name = kirv::g_host_name;
    std::size_t size = sizeof kirv::g_host_name;
    // gethostname does not promise a terminator when it truncates.
    if (::gethostname(name, size) == 0) {
        name[size - 1] = '\0';
        if (name[0] != '\0') return true;
    }
    return kirv::platform::computer_name(name, size) && name[0] != '\0';
}

// record_parent makes handle the entry of the process that started this
// one; false with error 35 when a text cannot be stored.
bool record_parent(int handle) {
    kirv::KirvEntry &parent = entry(handle);
    if (!kirv_util_strcpy(&parent.address, kirv::option_text(kirv::kOptParentId)) ||
        !kirv_util_strcpy(&parent.own_address, kirv::g_own_address) ||
        !kirv_util_strcpy(&parent.program, kirv::option_text(kirv::kOptParentName)))
        return false;
    kirv::activate_entry(parent);
    return true;
}

// make_parent_handle makes the parent's handle, or -1 when the parent is
// the daemon itself or there is none.
bool make_parent_handle(int *parent) {
    int handle = -1;
    if (!kirvP_get_new_kirvHandle(&handle)) return false;
    const char *parent_id = kirv::option_text(kirv::kOptParentId);
    if (parent_id == nullptr || sup_strcmp(parent_id, "yav") == 0) {
        *parent = -1;
        return true;
    }
    if (!record_parent(handle)) return false;
    *parent = handle;
    return true;
}

// Servers that -yav_enable names without an address ("default") are
// started through the daemon; their invocation waits for the daemon's
// answer, which only the reader thread can bring, so it is made once the
// reader runs, in command-line order.
std::vector<std::string> g_deferred_enables;

bool invokes(const char *address) {
    return address == nullptr || address[0] == '\0' || std::strcmp(address, "default") == 0;
}

// apply_option is the core's OptionEffect: the options whose effect lies in
// the protocol layer, applied in command-line order as they are read.
void apply_option(kirv::OptionIndex option, char **arguments) {
    switch (option) {
    case kirv::kOptDisable: kirvP_disable_server_protocal(arguments[0]); break;
    case kirv::kOptEnable:
        if (invokes(arguments[1]))
            g_deferred_enables.emplace_back(arguments[0]);
        else
            kirvP_enable_server_protocal(arguments[0], arguments[1]);
        break;
    case kirv::kOptChannels: kirv_num_chan(kirv::leading_decimal(arguments[0])); break;
    default: break;
    }
}

}  // namespace

namespace kirv {

void install_hooks() {
    set_option_effect(apply_option);
    set_entry_namer(name_from_process_list);
    set_interrupt_handler(handle_interrupt);
}

}  // namespace kirv

extern "C" {

int kirv_init(int *argc, char **argv, int *parent) {
    if (kirv::g_initialized) {
        if (parent != nullptr) *parent = kirv::g_parent_handle;
        return 1;
    }
    int no_count = 0;
    if (argc == nullptr) argc = &no_count;

    kirv::install_hooks();
    set_program_name(*argc, argv);
    kirv::install_low_memory_handler();
    kirvP_init_sleep(*argc, argv);
    std::setvbuf(stdin, nullptr, _IOLBF, kStreamBuffer);
    std::setvbuf(stdout, nullptr, _IOLBF, kStreamBuffer);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    if (!init_stdio(*argc, argv)) return kirv::error(KIRV_E_ALREADY_INIT);

    // The locks and the event exist before the reader thread can ask for them.
    kirv::g_main_thread = pthread_self();
    (void)kirv::socket_lock();
    (void)kirv::send_lock();
    kirv::input_event().reset();
    // A peer or the daemon that goes away must show as EPIPE on the write,
    // not end this process.
    ::signal(SIGPIPE, SIG_IGN);

    if (!find_host_name()) return kirv::error(KIRV_E_HOSTNAME);
    std::snprintf(kirv::g_pid_text, sizeof kirv::g_pid_text, "%ld", kirv::platform::process_id());
    kirv::build_own_address();

    kirv::reset_table();
    kirv::reset_remote_files();
    kirv::g_status_text[0] = '\0';
    kirv::store(KirvErrorNo, 0);

    if (!kirv::parse_options(argc, argv)) return 0;
    kirv_debug_init(kirv::option_seen(kirv::kOptDebug) ? 1 : 0);

    int parent_handle = -1;
    if (!make_parent_handle(&parent_handle)) return 0;

    kirv_send_init();
    kirv_recv_init();

    kirv::g_initialized = true;
    kirv::g_parent_handle = parent_handle;
    if (parent != nullptr) *parent = parent_handle;

    if (!kirv_queue_init()) return 0;
    if (!kirv_init_kirv_line()) return kirv::error(KIRV_E_NO_MEMORY);
    if (!startStdinThread2()) return 0;
    std::vector<std::string> enables;
    enables.swap(g_deferred_enables);
    for (const std::string &name : enables) kirvP_enable_server_protocal(name.c_str(), "default");
    return 1;
}

int kirv_deinit(void) { return kirv::end_session(); }

int kirv_close(void) {
    if (!kirv::g_initialized) return 1;
    kirv::leave_session();
    // The process goes on without the library: nothing is acknowledged or
    // answered any more, and the C library's streams are flushed so that
    // the program's output so far is out before its own exit.
    std::fflush(nullptr);
    return 1;
}

const char *kirv_version(void) { return KIRV_VERSION_TEXT; }

int kirv_chan_type(void) { return kirv::load(KirvChanType); }

int kirv_set_chan_mode(int mode) {
    char command[64];
    std::snprintf(command, sizeof command, "set_chan_mode %d", mode);
    if (!kirv_send_yav_cmd(command)) return 0;
    KirvChanMode = mode;
    return 1;
}

int kirv_get_chan_mode(void) { return KirvChanMode; }

int kirv_init_multiple_intr_handler(void) {
    kirv::store(MultipleIntr, 1);
    return 1;
}

int kirv_deinit_multiple_intr_handler(void) {
    kirv::store(MultipleIntr, 0);
    return 1;
}

int kirv_set_immediate_intr_kill_mode(int handle, int mode) {
    if (!kirv::handle_valid(handle)) return kirv::error(KIRV_E_HANDLE);
    entry(handle).immediate_intr_kill_mode = mode;
    return 1;
}

void kirv_set_fMyChild(int handle, int value) {
    // Handle 0 is the parent's or the daemon's entry: never this process's child.
    if (handle >= 1 && handle < kirv::table_size()) entry(handle).fMyChild = value;
}

int kirv_deinit_entry(int handle) {
    if (!kirv::handle_valid(handle)) return 0;
    kirvP_deinit_entry(handle);
    return 1;
}

}  // extern "C"
