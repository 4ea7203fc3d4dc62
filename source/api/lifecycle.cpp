// lifecycle.cpp -- the public calls that start peers, ask for their status,
// wait for their messages, kill them, point them at servers, connect to
// servers others started, and look entries up.
#include "api/api.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "support/support.h"

namespace kirv {
namespace {

constexpr int kDefaultPathArea = 512;


bool is_empty(const char *text) { return text == nullptr || text[0] == '\0'; }

// begin runs the common steps: a pending error 43 refuses the call, any
// other error number is cleared, and a handle must lie inside the table.
bool begin() {
    if (daemon_gone()) return false;
    store(KirvErrorNo, 0);
    return true;
}
bool begin(int handle) {
    if (!begin()) return false;
    if (!handle_valid(handle)) return error(KIRV_E_HANDLE) != 0;
    return true;
}

// A null name matches nothing, not even another null, so entries without a program are passed
// over.
bool same_program(const char *a, const char *b) { return a != nullptr && b != nullptr && sup_strcmp(a, b) == 0; }

int find_program(const char *program, int state) {
    for (int i = 0; i < table_size(); ++i)
        if (g_table[i].state == state && same_program(g_table[i].program, program)) return i;
    return -1;
}

// recorded_data is a recorded message's data; KILL, INTR and SRVR_ERR keep
// theirs in the control buffer.
std::string recorded_data(const KirvEntry &e) {
    if (e.last_length <= 0) return {};
    const std::size_t n = static_cast<std::size_t>(e.last_length);
    const int category = e.last_category;
    if (category == KIRV_KILL || category == KIRV_INTR || category == KIRV_SRVR_ERR)
        return std::string(g_control_buffer, n < sizeof g_control_buffer ? n : sizeof g_control_buffer - 1);
    if (e.last_data == nullptr) return {};
    return std::string(e.last_data, n);
}

// copy_out copies text and its NUL into buffer of capacity bytes; false
// (the buffer untouched) when they do not fit.
bool copy_out(const std::string &text, char *buffer, std::size_t capacity) {
    if (buffer == nullptr) return true;
    if (text.size() >= capacity) return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

// A message a wait could not hand over for want of room, kept for the next
// wait of its handle.  It belongs to the peer at address: an entry used for
// another peer meanwhile drops it.
struct HeldMessage {
    bool held = false;
    int category = 0;
    std::string data;
    std::string address;
};
HeldMessage g_held[KIRV_MAX_HANDLES];

std::string address_of(const KirvEntry &e) { return e.address != nullptr ? e.address : ""; }

// hand_over gives a waited-for message to the caller, or keeps it with
// error 34 when its data does not fit.
int hand_over(int handle, int got, const std::string &text, int *category, char *data, std::size_t capacity,
              unsigned *length) {
    *category = got;
    *length = static_cast<unsigned>(text.size());
    HeldMessage &held = g_held[handle];
    if (!copy_out(text, data, capacity)) {
        held.held = true;
        held.category = got;
        held.data = text;
        held.address = address_of(entry(handle));
        return error(KIRV_E_TOO_LONG);
    }
    held = HeldMessage{};
    return 1;
}

// record_disabled keeps an invocation's details in the disabled entry of
// its program without starting anything.
int record_disabled(int handle, const char *host, const char *args, int mode, const char *work_dir,
                    bool foreign) {
    KirvEntry &e = entry(handle);
    e.auto_restart = mode;
    e.fMyChild = 0;
    e.immediate_intr_kill_mode = 0;
    char path[kDefaultPathArea];
    if (is_empty(work_dir)) {
        if (!sup_getdefpath(path, sizeof path)) return error(KIRV_E_INVOKE);
        work_dir = path;
    }
    if (!kirv_util_strcpy(&e.host, host != nullptr ? host : g_host_name) || !kirv_util_strcpy(&e.args, args) ||
        !kirv_util_strcpy(&e.work_dir, work_dir))
        return error(KIRV_E_NO_MEMORY);
    if (foreign) {
        e.foreign = 1;
    } else if (!kirv_util_strcpy(&e.address, nullptr) || !kirv_util_strcpy(&e.own_address, nullptr)) {
        return error(KIRV_E_NO_MEMORY);
    }
    return 1;
}

enum class InvokeKind { kWait, kNoWait, kForeign };

// Tries three ways in order: a disabled entry of the program only records the details, an active
// entry enabled by address is taken over, and otherwise a new entry is started. Only the last way
// passes reason on, so the other two leave it untouched.
int invoke(int *handle_out, const char *program, const char *host, const char *args, int mode, char *reason,
           int io_mode, const char *work_dir, InvokeKind kind) {
    // Set before the first check, so a refused call or a failed start leaves -1 and not an old
    // handle.
    if (handle_out != nullptr) *handle_out = -1;
    if (!begin()) return 0;
    const bool foreign = kind == InvokeKind::kForeign;
    int handle = find_program(program, KIRV_DISABLED);
    if (handle >= 0) {
        if (handle_out != nullptr) *handle_out = handle;
        return record_disabled(handle, host, args, mode, work_dir, foreign);
    }
    for (int i = 0; i < table_size(); ++i) {
        KirvEntry &e = g_table[i];
        // The program is already running, so only its mode and flags change; the host, arguments
        // and directory of this call are not used.
        if (e.state == KIRV_ACTIVE && e.enabled_by_address && same_program(e.program, program)) {
            e.auto_restart = mode;
            e.fMyChild = 0;
            if (foreign) e.foreign = 1;
            if (handle_out != nullptr) *handle_out = i;
            return 1;
        }
    }
    if (!kirvP_get_new_kirvHandle(&handle)) return 0;
    int ok = kind == InvokeKind::kNoWait
                 ? kirvP_invoke_entry_ex(handle, program, host, args, mode, 0, reason, 0, work_dir)
                 : kirvP_invoke_entry(handle, program, host, args, mode, foreign ? 1 : 0, reason,
                                      foreign ? io_mode : 0, work_dir);
    if (ok && handle_out != nullptr) *handle_out = handle;
    return ok;
}

// send_under_lock holds the send lock around a whole send and handshake.
int send_under_lock(int handle, int category, const char *data) {
    // The lock is recursive, so the thread that holds it can take it again further down in the
    // send without blocking itself.
    std::lock_guard<platform::RecursiveLock> hold(send_lock());
    return kirv_send_send_msg(handle, category, data, 0);
}

// revive starts a dead entry's program again; false with error 29.
bool revive(KirvEntry &e, int handle) { return e.state != KIRV_DEADPEER || kirvP_reinvoke_process(handle) != 0; }

int server_order(int handle, int category, const char *text) {
    if (program_disabled(handle)) return 1;
    KirvEntry &e = entry(handle);
    if (!revive(e, handle)) return 0;
    if (e.foreign) return error(KIRV_E_FOREIGN);
    if (e.state != KIRV_ACTIVE) return error(KIRV_E_HANDLE);
    return send_under_lock(handle, category, text);
}

}  // namespace
}  // namespace kirv

using namespace kirv;

extern "C" {

int kirv_invoke(int *handle, const char *program, const char *host, const char *args, int mode, char *reason,
                const char *work_dir) {
    return invoke(handle, program, host, args, mode, reason, 0, work_dir, InvokeKind::kWait);
}

// Differs from kirv_invoke only for a fresh entry, which goes through kirvP_invoke_entry_ex. An
// entry still in KIRV_INVOKING afterwards is settled by kirv_wait_until_invoked.
int kirv_invoke_ex(int *handle, const char *program, const char *host, const char *args, int mode, char *reason,
                   const char *work_dir) {
    return invoke(handle, program, host, args, mode, reason, 0, work_dir, InvokeKind::kNoWait);
}

int kirv_invoke_noncorvel_program(int *handle, const char *program, const char *host, const char *args, int mode,
                                  char *reason, int io_mode, const char *work_dir) {
    // Emptied here because invoke does not touch reason when it finds a disabled or an already
    // active entry.
    if (reason != nullptr) reason[0] = '\0';
    return invoke(handle, program, host, args, mode, reason, io_mode, work_dir, InvokeKind::kForeign);
}

int kirv_wait_until_invoked(int handle, char *reason) {
    if (!begin(handle)) return 0;
    KirvEntry &e = entry(handle);
    // A disabled program's invocation was only recorded: there is nothing
    // to wait for, as with every other call on it.
    if (e.state == KIRV_ACTIVE || e.state == KIRV_DISABLED) return 1;
    if (e.state != KIRV_INVOKING) return error(KIRV_E_HANDLE);
    wait_for_invocation_answer(handle);
    e.invoke_sequence = 0;

    if (load(KirvErrorNo) != 0) {
        // The daemon's reason reaches the caller: the dispatcher recorded it
        // before it released the entry.
        if (e.last_category == KIRV_REJECT && reason != nullptr && e.last_data != nullptr && e.last_length > 0)
            sup_strncpy(reason, e.last_data, KIRV_TEXT_AREA);
        e.state = KIRV_FREE;
        return 0;
    }
    if (e.last_category == KIRV_SRVR_ERR) return error(KIRV_E_INVOKE);
    if (e.last_data != nullptr && e.last_length > 0 && e.last_data[0] != '\0') return 1;
    e.state = KIRV_FREE;
    return error(KIRV_E_DAEMON);
}

int kirv_query_status(int handle, int *status, char *text) {
    return kirv_query_status_n(handle, status, text, text != nullptr ? KIRV_TEXT_AREA : 0);
}

int kirv_query_status_n(int handle, int *status, char *text, size_t capacity) {
    if (status != nullptr) *status = KIRV_DEAD;
    if (text != nullptr && capacity > 0) text[0] = '\0';
    if (text != nullptr && capacity == 0) text = nullptr;
    if (!begin(handle)) return 0;
    KirvEntry &e = entry(handle);
    int ignored_status = 0;
    if (status == nullptr) status = &ignored_status;
    if (e.state == KIRV_FREE) return error(KIRV_E_CLOSED);
    if (program_disabled(handle)) {
        *status = KIRV_IDLE;
        return 1;
    }
    if (e.send_state == 2) {
        *status = KIRV_BUSY;
        return copy_out("sending data", text, capacity) ? 1 : error(KIRV_E_TOO_LONG);
    }
    if (kirv_debug_true()) {
        char answer[KIRV_TEXT_AREA] = "";
        if (!kirv_debug_query_status(handle, status, answer)) return 0;
        return copy_out(answer, text, capacity) ? 1 : error(KIRV_E_TOO_LONG);
    }
    if (!kirv_send_packet(e.address, e.own_address, KIRV_STATUS_Q, nullptr, 0)) return 0;
    e.last_category = 0;
    e.last_length = 0;
    kirv_queue_set_outband(handle, nullptr);
    bool read_ok = true;
    reader::WaitScope waiting;
    while ((read_ok = kirv_recv_read_and_parse_message(1) != 0)) {
        if (e.last_category == KIRV_STATUS || e.last_category == KIRV_SRVR_ERR) break;
    }
    kirv_queue_reset_outband();
    if (!read_ok) return 0;
    if (e.last_category == KIRV_SRVR_ERR) {
        *status = KIRV_DEAD;
        return copy_out(recorded_data(e), text, capacity) ? 1 : error(KIRV_E_TOO_LONG);
    }
    if (e.last_data == nullptr || e.last_length <= 0 || e.last_data[0] == '\0') return error(KIRV_E_DAEMON);
    std::string reply(e.last_data);
    const std::size_t blank = reply.find(' ');
    const std::string word = reply.substr(0, blank);
    int code = 0;
    const bool known = kirv_util_status_string_to_code(word.c_str(), &code) != 0;
    if (known) *status = code;
    if (blank != std::string::npos && !copy_out(reply.substr(blank + 1), text, capacity)) return error(KIRV_E_TOO_LONG);
    return known ? 1 : error(KIRV_E_DAEMON);
}

int kirv_connect_server(int *new_handle, int handle, const char *server) {
    if (kirv_debug_true()) return 1;
    if (!begin(handle)) return 0;
    if (program_disabled(handle)) return error(KIRV_E_DISABLED);
    KirvEntry &peer = entry(handle);
    if (peer.state == KIRV_FREE) return error(KIRV_E_CLOSED);
    char request[KIRV_TEXT_AREA];
    const int n = std::snprintf(request, sizeof request, "%s:%s", peer.address ? peer.address : "",
                                server ? server : "");
    if (n < 0 || n >= KIRV_TEXT_AREA) return error(KIRV_E_TOO_LONG);
    int fresh = -1;
    if (!kirvP_get_new_kirvHandle(&fresh)) return 0;
    KirvEntry &e = entry(fresh);
    if (!kirv_util_strcpy(&e.address, "yav")) return 0;
    e.state = KIRV_ACTIVE;
    e.last_category = 0;
    // The daemon's QUERY comes from "yav" and is recorded on the first entry
    // with that address, which is the parent's when the daemon started this
    // process; watch that entry, whichever it is.
    const int answered = kirvP_find_entry_exact("yav", 1);
    KirvEntry &watched = entry(answered >= 0 ? answered : fresh);
    watched.last_category = 0;
    store(KirvErrorNo, 0);
    if (!kirv_send_packet("yav", g_own_address, KIRV_QUERY_Q, request, 0)) {
        e.state = KIRV_FREE;
        return 0;
    }
    bool read_ok = true;
    reader::WaitScope waiting;
    while ((read_ok = kirv_recv_read_and_parse_message(1) != 0)) {
        if (watched.last_category == KIRV_QUERY || watched.last_category == KIRV_SRVR_ERR) break;
    }
    if (!read_ok) {
        e.state = KIRV_FREE;
        return 0;
    }
    if (watched.last_category == KIRV_SRVR_ERR) {
        e.state = KIRV_FREE;
        return error(KIRV_E_CLOSED);
    }
    if (watched.last_data == nullptr || watched.last_length <= 0 || watched.last_data[0] == '\0') {
        e.state = KIRV_FREE;
        return error(KIRV_E_SERVER_NOT_FOUND);
    }
    const std::string address = watched.last_data;
    if (!kirv_util_strcpy(&e.address, address.c_str()) || !kirv_util_strcpy(&e.own_address, g_own_address)) {
        e.state = KIRV_FREE;
        return 0;
    }
    activate_entry(e);
    e.recv_state = 1;
    e.auto_restart = 0;
    e.fMyChild = 0;
    e.immediate_intr_kill_mode = 0;
    if (new_handle != nullptr) *new_handle = fresh;
    return 1;
}

int kirv_query_server_address(const char *program, char **address) {
    for (int i = 0; i < table_size(); ++i) {
        KirvEntry &e = g_table[i];
        if ((e.state != KIRV_ACTIVE && e.state != KIRV_DEADPEER) || !same_program(e.program, program)) continue;
        if (e.state == KIRV_DEADPEER && !kirvP_reinvoke_process(i)) return error(KIRV_E_SERVER_NOT_FOUND);
        if (address != nullptr) *address = e.address;
        return 1;
    }
    return error(KIRV_E_SERVER_NOT_FOUND);
}

int kirv_kill(int handle) {
    if (!begin(handle)) return 0;
    if (program_disabled(handle)) return 1;
    KirvEntry &e = entry(handle);
    if (e.state == KIRV_DEADPEER) {
        e.send_state = 0;
        e.recv_state = 0;
        e.state = KIRV_FREE;
        return 1;
    }
    if (e.state != KIRV_ACTIVE) return error(KIRV_E_HANDLE);
    return send_under_lock(handle, KIRV_KILL, nullptr);
}

int kirv_wait(int handle, int *category, char *data, unsigned *length, int default_category, int flag) {
    return kirv_wait_n(handle, category, data, data != nullptr ? KIRV_MAX_PACKET : 0, length, default_category,
                       flag);
}

int kirv_wait_n(int handle, int *category, char *data, size_t capacity, unsigned *length, int default_category,
                int flag) {
    if (!begin(handle)) return 0;
    int ignored_category = 0;
    unsigned ignored_length = 0;
    if (category == nullptr) category = &ignored_category;
    if (length == nullptr) length = &ignored_length;
    if (program_disabled(handle) || (kirv_debug_true() && flag == 0)) {
        *category = default_category;
        if (data != nullptr && capacity > 0) data[0] = '\0';
        *length = 0;
        return 1;
    }
    KirvEntry &e = entry(handle);
    HeldMessage &held = g_held[handle];
    if (held.held) {
        if (held.address == address_of(e)) {
            const std::string text = held.data;
            return hand_over(handle, held.category, text, category, data, capacity, length);
        }
        held = HeldMessage{};
    }
    // An INTR that came before this wait is the peer's next message, unless
    // the immediate mode gives INTR to the callbacks only.
    if (std::string early; take_unwaited_interrupt(handle, &early) && !e.immediate_intr_kill_mode)
        return hand_over(handle, KIRV_INTR, early, category, data, capacity, length);
    e.last_category = 0;
    e.waiting = 1;
    kirv_queue_set_outband(handle, nullptr);
    reader::WaitScope waiting;
    for (;;) {
        if (!kirv_recv_read_and_parse_message(1)) {
            kirv_queue_reset_outband();
            // No callback cleared it: a flag left set would swallow the
            // entry's next message.
            e.waiting = 0;
            return 0;
        }
        const int got = e.last_category;
        if (got == 0) continue;
        if (e.immediate_intr_kill_mode && (got == KIRV_KILL || got == KIRV_INTR)) continue;
        break;
    }
    kirv_queue_reset_outband();
    e.waiting = 0;
    switch (e.last_category) {
    case KIRV_KILL: case KIRV_INTR: case KIRV_CMD: case KIRV_DONE: case KIRV_BEGIN:
    case KIRV_DATA: case KIRV_ERROR: case KIRV_SRVR_ERR:
        return hand_over(handle, e.last_category, recorded_data(e), category, data, capacity, length);
    default:
        return error(KIRV_E_CATEGORY);
    }
}

int kirv_enable_server(int handle, const char *server, const char *address) {
    if (!begin(handle)) return 0;
    char text[KIRV_TEXT_AREA];
    const int n = std::snprintf(text, sizeof text, "%s %s", server ? server : "", address ? address : "");
    if (n < 0 || n >= KIRV_TEXT_AREA) return error(KIRV_E_TOO_LONG);
    return server_order(handle, KIRV_ENABLE, text);
}

int kirv_disable_server(int handle, const char *server) {
    if (!begin(handle)) return 0;
    if (server != nullptr && std::strlen(server) >= KIRV_TEXT_AREA) return error(KIRV_E_TOO_LONG);
    return server_order(handle, KIRV_DISABLE, server);
}

int kirv_get_identification(int handle, int *real_handle, int *kind) {
    if (kind != nullptr) *kind = 0;
    if (!handle_valid(handle)) return error(KIRV_E_HANDLE);
    const KirvEntry &e = entry(handle);
    if (e.state == KIRV_FREE || is_empty(e.address)) return error(KIRV_E_HANDLE);
    if (e.address[0] != '!') {
        if (real_handle != nullptr) *real_handle = handle;
        return 1;
    }
    static constexpr char kKinds[] = "gskhd";
    const char letter = e.address[1];
    const char *found = letter != '\0' ? std::strchr(kKinds, letter) : nullptr;
    if (kind != nullptr) *kind = found != nullptr ? static_cast<int>(found - kKinds) + 1 : 0;
    const char *real = letter != '\0' ? e.address + 2 : e.address + 1;
    for (int i = 0; i < table_size(); ++i) {
        const KirvEntry &other = g_table[i];
        if (other.state != KIRV_FREE && other.address != nullptr && std::strcmp(other.address, real) == 0) {
            if (real_handle != nullptr) *real_handle = i;
            return 1;
        }
    }
    return error(KIRV_E_HANDLE);
}

int kirv_query_handle_address(int handle, char **program, char **address) {
    if (!handle_valid(handle)) return error(KIRV_E_HANDLE);
    KirvEntry &e = entry(handle);
    if (e.state == KIRV_FREE || is_empty(e.address)) return error(KIRV_E_HANDLE);
    if (program != nullptr) *program = e.program;
    if (address != nullptr) *address = e.address;
    return 1;
}

int kirv_query_kirv_handle(int *handle, const char *address) {
    if (handle != nullptr) *handle = -1;
    if (address == nullptr) return 0;
    for (int i = 0; i < table_size(); ++i) {
        const KirvEntry &e = g_table[i];
        // Dead peers are found as well as active ones, since other calls can start them again. A
        // miss returns 0 and sets no error number.
        if ((e.state == KIRV_ACTIVE || e.state == KIRV_DEADPEER) && e.address != nullptr &&
            std::strcmp(e.address, address) == 0) {
            if (handle != nullptr) *handle = i;
            return 1;
        }
    }
    return 0;
}

// When several entries run the same program, the lowest handle wins.
int kirv_query_kirv_handle_byname(int *handle, const char *program) {
    if (handle != nullptr) *handle = -1;
    for (int i = 0; i < table_size(); ++i) {
        const KirvEntry &e = g_table[i];
        if ((e.state == KIRV_ACTIVE || e.state == KIRV_DEADPEER) && same_program(e.program, program)) {
            if (handle != nullptr) *handle = i;
            return 1;
        }
    }
    return 0;
}

}  // extern "C"
