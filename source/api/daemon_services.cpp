// daemon_services.cpp -- the daemon's own services besides process lists and
// attaching: commands, handles for running processes and for the daemon,
// broadcasts, status reports, trace lines, and this process's own address
// and parent.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/api.h"
#include "support/support.h"

namespace {

// The trace switch: -1 until the first trace line reads VYM_TRACE.
std::atomic<int> g_trace_switch{-1};

}  // namespace

extern "C" {

int kirv_send_yav_cmd(const char *command) { return kirv_yav_command(command, nullptr, 0); }

int kirv_yav_command(const char *command, char *reply, size_t capacity) {
    if (reply != nullptr && capacity > 0) reply[0] = '\0';
    if (kirv::daemon_gone()) return 0;
    kirv::store(KirvErrorNo, 0);
    int type = kirv::load(KirvChanType);
    if (type == KIRV_CHAN_CONSOLE || type == KIRV_CHAN_NONE) return kirv::error(KIRV_E_STANDALONE);
    if (!kirv::begin_daemon_request()) return kirv::error(KIRV_E_YAV_COMMAND);
    if (!kirv_send_packet("yav", kirv::g_own_address, KIRV_CMD, command != nullptr ? command : "", 0)) {
        kirv::end_daemon_request(0);
        return kirv::error(KIRV_E_YAV_COMMAND);
    }
    int answer = kirv::wait_channel_reply({KIRV_EDONE, KIRV_ENAK, KIRV_EERROR, KIRV_SRVR_ERR});
    const char *data = kirv::daemon_reply_data();
    const std::string text = data != nullptr ? data : "";
    kirv::end_daemon_request(0);
    // The answer's text, the result of a command or the reason of a refusal.
    bool fits = reply == nullptr || text.size() < capacity;
    if (fits && reply != nullptr) std::memcpy(reply, text.c_str(), text.size() + 1);
    if (answer == KIRV_EDONE) return fits ? 1 : kirv::error(KIRV_E_TOO_LONG);
    if (!fits && capacity > 0) {
        // A refusal's reason is cut to the room there is rather than lost.
        std::memcpy(reply, text.data(), capacity - 1);
        reply[capacity - 1] = '\0';
    }
    // Without an answer the receive path's error stands (43: the daemon went).
    if (answer != 0 || kirv::load(KirvErrorNo) == 0) kirv::error(KIRV_E_YAV_COMMAND);
    return 0;
}

int kirv_connect_process(int *handle, const char *program, const char *address, const char *host_address) {
    if (kirv::daemon_gone()) return 0;
    kirv::store(KirvErrorNo, 0);
    if (handle == nullptr) return 0;
    if (!kirv::valid_word(program) || !kirv::valid_word(address)) return kirv::error(KIRV_E_ADDRESS_FORMAT);
    int found = kirvP_is_connected(program, address);
    if (found >= 0) {
        *handle = found;
        return 1;
    }
    const char *host = kirv::g_host_name;
    if (host_address != nullptr) {
        const char *at = std::strchr(host_address, '@');
        if (at == nullptr) return 0;
        host = at + 1;
        if (std::strlen(host) > KIRV_ADDRESS_MAX) return kirv::error(KIRV_E_ADDRESS_FORMAT);
    }
    int fresh = -1;
    if (!kirvP_get_new_kirvHandle(&fresh)) return 0;
    kirv::KirvEntry &peer = kirv::entry(fresh);
    char own[KIRV_REQUEST_AREA];
    std::snprintf(own, sizeof own, "%s@%s", kirv::g_pid_text, kirv::g_host_name);
    bool remote_host = std::strcmp(host, kirv::g_host_name) != 0;
    if (!kirv_util_strcpy(&peer.address, address) || !kirv_util_strcpy(&peer.own_address, own) ||
        !kirv_util_strcpy(&peer.last_data, nullptr) ||
        !kirv_util_strcpy(&peer.host, remote_host ? host : nullptr) ||
        !kirv_util_strcpy(&peer.program, program))
        return kirv::error(KIRV_E_NO_MEMORY);
    peer.auto_restart = 0;
    peer.foreign = 0;
    peer.fMyChild = 1;
    peer.immediate_intr_kill_mode = 0;
    kirv::activate_entry(peer);
    *handle = fresh;
    return 1;
}

// The handle is written even when the lookup fails, so the caller may receive a negative value
// together with the return of 0.
int kirv_connect_to_daemon(int *handle) {
    int daemon = kirvP_find_entry_exact("yav", 0);
    if (handle != nullptr) *handle = daemon;
    if (daemon < 0) return 0;
    return kirvP_connect_to_daemon(daemon);
}

int kirv_broadcast(const char *text) {
    if (kirv::daemon_gone()) return 0;
    kirv::store(KirvErrorNo, 0);
    if (!kirv_send_packet("yav", kirv::g_own_address, KIRV_BROADCAST, text != nullptr ? text : "", 0))
        return kirv::error(KIRV_E_BROADCAST);
    return 1;
}

int kirv_send_status_to_daemon(int status) {
    if (status < KIRV_IDLE || status > KIRV_DEAD) return kirv::error(KIRV_E_STATUS_CODE);
    return kirv_send_packet("yav", kirv::g_own_address, KIRV_STATUS, KirvStatusFlagString[status], 0) ? 1 : 0;
}

int kirv_send_trace_msg(const char *text) {
    // The variable is read once and the result kept, so later changes to it have no effect. Unset
    // or empty stores 0; any other text, even "0", stores 1.
    if (g_trace_switch.load() < 0) {
        const char *value = sup_getenv("VYM_TRACE");
        g_trace_switch.store(value != nullptr && *value != '\0' ? 1 : 0);
    }
    if (g_trace_switch.load() == 0) return 1;
    // Nothing to trace is not a line to send.
    if (text == nullptr) return 0;
    long seconds = 0;
    unsigned milliseconds = 0;
    kirv::platform::wall_clock(&seconds, &milliseconds);
    // The 50 extra bytes hold the prefix and the NUL: 23 fixed characters, counting the six-digit
    // fraction, plus the seconds. Ten-digit seconds need 34 bytes with the NUL. A longer prefix
    // needs a larger number here.
    std::size_t size = std::strlen(text) + 50;
    char *line = static_cast<char *>(sup_malloc(size));
    if (line == nullptr) return 0;
    // Milliseconds are scaled to a six-digit fraction, so 7 ms prints as ".007000".
    std::snprintf(line, size, "*TRACEPOINT* (%ld.%06u) %s", seconds, milliseconds * 1000u, text);
    int sent = kirv_send_packet("yav", kirv::g_own_address, KIRV_STDERR, line, 0);
    sup_mem_free(line);
    return sent ? 1 : 0;
}

int kirv_query_own_address(char *buffer) {
    if (buffer == nullptr) return 0;
    std::string own = std::string(kirv::g_pid_text) + "@" + kirv::g_host_name;
    if (own.size() >= KIRV_QUERY_FIELD_SIZE) return 0;
    std::memcpy(buffer, own.c_str(), own.size() + 1);
    return 1;
}

// Each buffer given must hold KIRV_QUERY_FIELD_SIZE bytes. If either value is too long, both come
// back empty with 0. Missing options give empty texts and 1, so 1 does not prove that there is a
// parent.
int kirv_get_parent_info(char *name, char *address) {
    const char *parent_name = kirv::option_text(kirv::kOptParentName);
    const char *parent_id = kirv::option_text(kirv::kOptParentId);
    if (parent_name == nullptr) parent_name = "";
    if (parent_id == nullptr) parent_id = "";
    // Both come from the command line: a value longer than the caller's
    // buffer is refused, never written past it.
    bool fits = std::strlen(parent_name) < KIRV_QUERY_FIELD_SIZE && std::strlen(parent_id) < KIRV_QUERY_FIELD_SIZE;
    if (name != nullptr) std::snprintf(name, KIRV_QUERY_FIELD_SIZE, "%s", fits ? parent_name : "");
    if (address != nullptr) std::snprintf(address, KIRV_QUERY_FIELD_SIZE, "%s", fits ? parent_id : "");
    return fits ? 1 : 0;
}

int kirv_is_child_of_daemon(void) { return kirv::option_seen(kirv::kOptParentName) ? 1 : 0; }

}  // extern "C"
