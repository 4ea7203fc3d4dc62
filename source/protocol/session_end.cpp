// session_end.cpp -- the end of the session: the farewell to the daemon,
// the release of the tables and the queue, and the end of the process.
// kirv_deinit and a KILL from a peer both end here; kirv_close leaves the
// session without ending the process.
#include <mutex>

#include "protocol/protocol.h"

namespace kirv {
namespace {

// say_farewell makes entry 0 the daemon's and sends it SRVR_ERR with the
// status text, unless a disabled entry stands for the same program.
void say_farewell() {
    KirvEntry &daemon = entry(0);
    activate_entry(daemon);
    if (!kirv_util_strcpy(&daemon.own_address, g_own_address) ||
        !kirv_util_strcpy(&daemon.address, "yav"))
        return;
    daemon.foreign = 0;
    daemon.auto_restart = 0;
    daemon.immediate_intr_kill_mode = 0;
    if (program_disabled(0)) return;
    std::lock_guard<platform::RecursiveLock> hold(send_lock());
    kirv_send_send_msg(0, KIRV_SRVR_ERR, g_status_text, 0);
}

void release_tables() {
    for (int handle = 0; handle < table_size(); ++handle) kirvP_deinit_entry(handle);
    free_option_copies();
    kirv_queue_deinit();
}

}  // namespace

void leave_session() {
    if (!g_initialized) return;
    // The farewell goes to a daemon on the channel, or to the console in
    // debug mode, which prints it and ends the process there.  On a plain
    // console or with no channel nobody could acknowledge it, and the wait
    // for that acknowledgement would never end: it is skipped.  After error
    // 43 the daemon is gone: the tables stay as they are.
    int channel = load(KirvChanType);
    if (!daemon_gone()) {
        store(KirvErrorNo, 0);
        g_initialized = false;
        if (channel == KIRV_CHAN_SOCKET || channel == KIRV_CHAN_PIPE || kirv_debug_true()) say_farewell();
        release_tables();
    }
    g_initialized = false;
}

int end_session() {
    if (!g_initialized) return 1;
    leave_session();
    say("Leaving KIRV kirv_deinit() routine\n");
    deinit_stdio();
}

}  // namespace kirv
