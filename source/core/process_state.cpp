// process_state.cpp -- the process-wide state every module reads: the
// exported switches, this process's name, address and status, the debug
// mode switch, the locks and the input event.
#include "core/core.h"

#include <cstdio>
#include <cstring>

#include "support/support.h"

extern "C" {

int KirvChanType = KIRV_CHAN_CONSOLE;
int KirvChanMode = 0;
int KirvSleepSecond = 0;
int KirvWinAddInput = 0;
int MultipleIntr = 0;
int IfDetachProtocol = 0;
int KirvIntrSignal = 0;
int KirvRecvedYavStatusIdle = 0;
int KirvSigusr1Caught = 0;
int KirvSigusr1Count = 0;
const char *KirvStatusFlagString[3] = {"IDLE", "BUSY", "DEAD"};

}  // extern "C"

namespace kirv {

char g_program_name[256];
char g_host_name[256];
char g_pid_text[32];
char g_own_address[512];
bool g_initialized = false;
int g_parent_handle = -1;
int g_channel_socket = -1;
pthread_t g_main_thread;

// This process's status code and text: answered to STATUS?, sent with the
// farewell, made BUSY by an incoming CMD or BEGIN and IDLE by DONE or ERROR.
int g_status_code = KIRV_IDLE;
char g_status_text[KIRV_TEXT_AREA];

namespace {
// Debug mode (-yav_debug): console lines stand in for the daemon and every
// peer.  Read by the stderr forwarder's sends too: atomic accesses.
int g_debug_mode = 0;
}  // namespace

// Invocations rebuild the address each time; it is only written when it
// changes, because the reader thread reads it (its farewell on a lost
// channel) while the program's thread runs.
void build_own_address() {
    char address[sizeof g_own_address];
    std::snprintf(address, sizeof address, "%s@%s", g_pid_text, g_host_name);
    if (std::strcmp(address, g_own_address) != 0) std::memcpy(g_own_address, address, sizeof address);
}

// The locks and the event are function-local statics: kirv_init touches
// each of them before it starts the reader thread, so they exist before any
// second thread can ask for them, and modules that run before kirv_init
// (unit tests, debug helpers) still get a valid object.
//
// They are never destroyed: the reader thread may still wait on the event
// (or a forwarder hold a lock) when the program returns from main, and a
// condition variable destroyed under a waiter hangs the exit.
platform::RecursiveLock &send_lock() {
    static auto *lock = new platform::RecursiveLock;
    return *lock;
}

std::mutex &socket_lock() {
    static auto *lock = new std::mutex;
    return *lock;
}

platform::Event &input_event() {
    static auto *event = new platform::Event;
    return *event;
}

}  // namespace kirv

extern "C" {

int kirv_set_status(int code, const char *text) {
    if (code < 0 || code > 3) return kirv::error(KIRV_E_STATUS_CODE);
    if (code != 3) kirv::g_status_code = code;
    if (text == nullptr || text[0] == '\0')
        kirv::g_status_text[0] = '\0';
    else
        sup_strncpy(kirv::g_status_text, text, sizeof kirv::g_status_text);
    return 1;
}

int kirv_debug_init(int value) {
    kirv::store(kirv::g_debug_mode, value);
    return value;
}

int kirv_debug_true(void) { return kirv::load(kirv::g_debug_mode); }

}  // extern "C"
