// dispatch.cpp -- the dispatcher: each incoming category applied to the
// handle table, the recording of a message on its peer's entry (or on the
// control buffer, or the stream buffer), the acknowledgements of commands
// and stream boundaries, the automatic STATUS and QUERY answers, the
// daemon's replies into the remote-file table, and the callbacks.
//
// The texts handed in are the caller's for the length of the call; what is
// kept is copied.
#include <cstring>
#include <string>

#include "protocol/protocol.h"
#include "packet/packet.h"
#include "support/support.h"

namespace kirv {

char g_control_buffer[1024];

namespace {

bool is_daemon(const char *address) { return address != nullptr && std::strcmp(address, "yav") == 0; }

const char *text_of(const char *data) { return data != nullptr ? data : ""; }

// store_last keeps a NUL-terminated copy of the data as last_data.
bool store_last(KirvEntry &e, const char *data, int length) {
    sup_mem_free(e.last_data);
    e.last_data = nullptr;
    if (data == nullptr || length <= 0) {
        e.last_length = 0;
        return true;
    }
    auto *copy = static_cast<char *>(sup_malloc(static_cast<std::size_t>(length) + 1));
    if (copy == nullptr) {
        e.last_length = 0;
        return error(KIRV_E_NO_MEMORY);
    }
    std::memcpy(copy, data, static_cast<std::size_t>(length));
    copy[length] = '\0';
    e.last_data = copy;
    e.last_length = length;
    return true;
}

// saved_for_debug hands a message to the debug-mode store instead of the
// entry, and is true, when debug mode is on.
bool saved_for_debug(int handle, const char *source, const char *destination, int category, const char *data,
                     int recv_state, int send_state) {
    if (!kirv_debug_true()) return false;
    kirv_debug_save_data(handle, destination, source, category, const_cast<char *>(data), recv_state, send_state);
    return true;
}

// record stores a message on the entry of handle.  Data inside a stream
// goes to the stream buffer; last_data then no longer describes it, so it
// is emptied with last_length, and a later read of the last message never
// reads past the copy it holds.
bool record(int handle, const char *source, const char *destination, int category, const char *data,
            int length, int recv_state, int send_state) {
    if (!handle_valid(handle)) return false;
    if (saved_for_debug(handle, source, destination, category, data, recv_state, send_state)) return true;
    KirvEntry &e = entry(handle);
    if (!kirv_util_strcpy(&e.address, source) || !kirv_util_strcpy(&e.own_address, destination)) return error(KIRV_E_NO_MEMORY);
    e.last_category = category;
    e.last_length = length;
    bool stored;
    if (e.recv_state == 2 && category != KIRV_END) {
        stored = stream_append(source, data, length);
        sup_mem_free(e.last_data);
        e.last_data = nullptr;
        e.last_length = 0;
    } else {
        stored = store_last(e, data, length);
    }
    e.recv_state = recv_state;
    e.send_state = send_state;
    return stored;
}

bool record_keeping_states(int handle, const char *source, const char *destination, int category,
                           const char *data, int length) {
    if (!handle_valid(handle)) return false;
    return record(handle, source, destination, category, data, length, entry(handle).recv_state,
                  entry(handle).send_state);
}

// record_control stores the data of KILL, INTR and SRVR_ERR in the control
// buffer; data that does not fit is not recorded.
bool record_control(int handle, const char *source, const char *destination, int category, const char *data,
                    int length, int recv_state, int send_state) {
    if (!handle_valid(handle)) return false;
    if (saved_for_debug(handle, source, destination, category, data, recv_state, send_state)) return true;
    if (length < 0) length = 0;
    if (static_cast<std::size_t>(length) + 1 > sizeof g_control_buffer) return false;
    if (data != nullptr && length > 0) std::memcpy(g_control_buffer, data, static_cast<std::size_t>(length));
    g_control_buffer[data != nullptr ? length : 0] = '\0';
    KirvEntry &e = entry(handle);
    e.last_category = category;
    e.last_length = data != nullptr ? length : 0;
    e.recv_state = recv_state;
    e.send_state = send_state;
    return true;
}

void acknowledge(const char *source, const char *destination) {
    kirv_send_packet(source, destination, KIRV_ACK, nullptr, 0);
}

// lookup finds the entry without making one.  The daemon's answers, which
// all come from "yav", go to the entry that asked (reply_entry); a
// SRVR_ERR's source is matched ignoring "!x" markers.
int lookup(const char *source, int category) { return reply_entry(source, category); }

// lookup_or_create may make an entry for an unknown source, unless a
// detach is under way.
int lookup_or_create(const char *source) { return kirv_recv_find_entry_exact(source, 0); }

// record_answer records an answer (a status, an invocation's answer, an
// acknowledgement, a query result) for the entry it answers, keeping the
// entry's states; an answer no entry waits for is dropped without an error.
// It returns the entry's handle, or -1 for a dropped answer.
int record_answer(const char *source, const char *destination, int category, const char *data, int length) {
    int handle = lookup(source, category);
    if (handle < 0) {
        store(KirvErrorNo, 0);
        return -1;
    }
    record_keeping_states(handle, source, destination, category, data, length);
    return handle;
}

void answer_status(const char *source, const char *destination) {
    int code = load(g_status_code);
    const char *word = KirvStatusFlagString[code >= 0 && code <= 2 ? code : 0];
    std::string answer = word;
    if (g_status_text[0] != '\0') {
        answer += ' ';
        answer += g_status_text;
    }
    if (answer.size() > KIRV_TEXT_AREA - 1) answer.resize(KIRV_TEXT_AREA - 1);
    kirv_send_packet_signal(source, destination, KIRV_STATUS, answer.c_str(), 0);
}

// answer_query gives the address of the active entry of the program named
// ("program", "host:program", a colon after the program ends it).
void answer_query(const char *source, const char *destination, const char *data) {
    const char *answer = nullptr;
    if (data != nullptr && data[0] != '\0') {
        const char *colon = std::strchr(data, ':');
        std::string name = colon != nullptr ? colon + 1 : data;
        std::size_t next = name.find(':');
        if (next != std::string::npos) name.resize(next);
        for (int h = 0; h < table_size() && !name.empty(); ++h) {
            const KirvEntry &e = g_table[h];
            if (e.state == KIRV_ACTIVE && e.program != nullptr && name == e.program) {
                answer = e.address;
                break;
            }
        }
    }
    kirv_send_packet_signal(source, destination, KIRV_QUERY, answer, 0);
}

void enable(const char *data) {
    std::string text = text_of(data);
    std::size_t space = text.find(' ');
    if (space == std::string::npos) {
        kirvP_enable_server_protocal(text.c_str(), nullptr);
        store(KirvErrorNo, KIRV_E_DAEMON);
        return;
    }
    std::string name = text.substr(0, space);
    kirvP_enable_server_protocal(name.c_str(), text.c_str() + space + 1);
}

void invocation_answered(KirvEntry &e, int category) {
    if (e.state != KIRV_INVOKING) return;
    e.invoke_sequence = 0;
    if (category == KIRV_ACCEPT) {
        e.state = KIRV_ACTIVE;
        return;
    }
    int handle = static_cast<int>(&e - g_table);
    // The refusal's text stays recorded for kirv_wait_until_invoked.
    const int refusal_length = category == KIRV_REJECT ? e.last_length : 0;
    kirvP_deinit_entry(handle);
    e.last_category = KIRV_REJECT;
    e.last_length = refusal_length;
    store(KirvErrorNo, KIRV_E_INVOKE);
}

// peer_gone handles a peer's SRVR_ERR: its entry is released, or made dead
// to be started again on the next send.
void peer_gone(int handle, const char *source, const char *destination, const char *data, int length) {
    if (!record_control(handle, source, destination, KIRV_SRVR_ERR, data, length, 0, 0)) return;
    KirvEntry &e = entry(handle);
    e.handshake_answer = KIRV_SRVR_ERR;
    if (!e.auto_restart) {
        kirvP_deinit_entry(handle);
        e.last_category = KIRV_SRVR_ERR;
    } else if (e.state != KIRV_DISABLED) {
        e.state = KIRV_DEADPEER;
    }
    kirvP_call_callback(handle);
}

}  // namespace

namespace {

// An INTR that came while no wait was on for its peer, kept for the next
// kirv_wait of the handle.  Fixed storage: the reader thread records it
// with the program's thread frozen, and must not allocate.
struct UnwaitedInterrupt {
    bool kept;
    char address[KIRV_ADDRESS_MAX + 1];
    char data[sizeof g_control_buffer];
    int length;
};
UnwaitedInterrupt g_unwaited[KIRV_MAX_HANDLES];

}  // namespace

void keep_unwaited_interrupt(int handle, const char *data, int length) {
    const KirvEntry &e = entry(handle);
    UnwaitedInterrupt &kept = g_unwaited[handle];
    const std::size_t n = length > 0 && data != nullptr ? static_cast<std::size_t>(length) : 0;
    if (e.address == nullptr || std::strlen(e.address) > KIRV_ADDRESS_MAX || n >= sizeof kept.data) return;
    std::memcpy(kept.address, e.address, std::strlen(e.address) + 1);
    if (n > 0) std::memcpy(kept.data, data, n);
    kept.data[n] = '\0';
    kept.length = static_cast<int>(n);
    kept.kept = true;
}

bool take_unwaited_interrupt(int handle, std::string *data) {
    UnwaitedInterrupt &kept = g_unwaited[handle];
    if (!kept.kept) return false;
    kept.kept = false;
    const KirvEntry &e = entry(handle);
    if (e.state == KIRV_FREE || e.address == nullptr || std::strcmp(e.address, kept.address) != 0) return false;
    data->assign(kept.data, static_cast<std::size_t>(kept.length));
    return true;
}

void forget_unwaited_interrupt(int handle) { g_unwaited[handle].kept = false; }

}  // namespace kirv

using namespace kirv;

extern "C" {

int kirv_parse_message(char *source, char *destination, char *data, int category, int length) {
    // The event loop's own take of a message (not a dispatch inside one of
    // its callbacks) is noted for kirv_take_dispatched.
    static int depth = 0;  // program's thread only
    const bool program_thread = interrupt_handed_over_to_wait();
    const bool noted = program_thread && depth == 0 && loop_take_active();
    if (program_thread) ++depth;
    int handle = -1;
    const int result = dispatch_message(source, destination, data, category, length, &handle);
    if (program_thread) --depth;
    if (noted && handle >= 0) note_dispatched(handle, category);
    return result;
}

}  // extern "C"

namespace kirv {

int dispatch_message(char *source, char *destination, char *data, int category, int length, int *handle_out) {
    store(KirvErrorNo, 0);
    if (length < 0) length = 0;
    int &handle = *handle_out;
    switch (category) {
    case KIRV_STATUS_Q:
        answer_status(source, destination);
        return 1;

    case KIRV_STATUS:
        if (is_daemon(source) && length > 0 && data != nullptr && std::strcmp(data, "IDLE") == 0) {
            if (!load(MultipleIntr)) store(KirvRecvedYavStatusIdle, 1);
            return 1;
        }
        record_answer(source, destination, category, data, length);
        return 1;

    case KIRV_KILL: {
        interrupt_dispatched();
        handle = lookup_or_create(source);
        if (handle < 0) {
            end_session();
            return 1;
        }
        // A kirv_wait on the program's thread for this peer hands the KILL
        // back instead, so that the program's clean-up after the wait runs;
        // the daemon's kill grace ends a program that does not end itself.
        const KirvEntry &e = entry(handle);
        const bool handed_to_wait =
            interrupt_handed_over_to_wait() && e.waiting && !e.immediate_intr_kill_mode;
        if (record_control(handle, source, destination, category, data, length, e.recv_state, e.send_state))
            kirvP_call_callback(handle);
        if (handed_to_wait) return 1;
        // Delivered to the program's loop, the KILL is the program's to act
        // on (its callback may clean up and call kirv_close); one that does
        // not is ended by the daemon's kill grace.
        if (interrupts_delivered_to_program() && interrupt_handed_over_to_wait()) return 1;
        end_session();
        return 0;
    }

    case KIRV_ACCEPT:
    case KIRV_REJECT: {
        handle = record_answer(source, destination, category, data, length);
        if (handle < 0) return 1;
        KirvEntry &e = entry(handle);
        if (category == KIRV_ACCEPT && e.state == KIRV_INVOKING && e.last_data != nullptr &&
            e.last_data[0] != '\0') {
            std::string address = e.last_data;
            if (!kirv_util_strcpy(&e.address, address.c_str())) return 0;
        }
        invocation_answered(e, category);
        return 1;
    }

    case KIRV_INTR: {
        interrupt_dispatched();
        handle = lookup(source, category);
        if (handle < 0) return 1;
        const KirvEntry &e = entry(handle);
        const bool unwaited = !e.waiting && !e.immediate_intr_kill_mode;
        if (record_control(handle, source, destination, category, data, length, e.recv_state, e.send_state)) {
            if (unwaited) keep_unwaited_interrupt(handle, data, length);
            kirvP_call_callback(handle);
        }
        return 1;
    }

    case KIRV_CMD:
    case KIRV_CMD_ACKSENT:
        handle = lookup_or_create(source);
        if (handle < 0) return 1;
        if (category == KIRV_CMD) acknowledge(source, destination);
        if (record_keeping_states(handle, source, destination, KIRV_CMD, data, length)) {
            kirv_set_status(KIRV_BUSY, "");
            kirvP_call_callback(handle);
        }
        return 1;

    case KIRV_DONE:
    case KIRV_ERROR:
        handle = lookup(source, category);
        if (handle < 0) return 1;
        if (record_keeping_states(handle, source, destination, category, data, length)) kirvP_call_callback(handle);
        return 1;

    case KIRV_BEGIN:
    case KIRV_BEGIN_ACKSENT:
        handle = lookup_or_create(source);
        if (handle < 0) return 1;
        if (category == KIRV_BEGIN) acknowledge(source, destination);
        if (record(handle, source, destination, KIRV_BEGIN, data, length, 2, entry(handle).send_state)) {
            stream_reset();
            stream_set_source(source);
            kirv_set_status(KIRV_BUSY, "");
            kirvP_call_callback(handle);
        }
        return 1;

    case KIRV_END:
    case KIRV_END_ACKSENT: {
        handle = lookup(source, category);
        if (handle < 0) return 1;
        record(handle, source, destination, KIRV_END, data, length, 1, entry(handle).send_state);
        const KirvEntry &e = entry(handle);
        bool text = e.last_data != nullptr && e.last_length > 0 && e.last_data[0] != '\0';
        stream_set_end_text(text ? e.last_data : nullptr);
        if (category == KIRV_END) acknowledge(source, destination);
        return 1;
    }

    case KIRV_DATA:
    case KIRV_STDERR:
    case KIRV_BROADCAST:
        handle = lookup_or_create(source);
        if (handle < 0) return 1;
        if (record_keeping_states(handle, source, destination, category, data, length) &&
            entry(handle).recv_state != 2)
            kirvP_call_callback(handle);
        return 1;

    case KIRV_SRVR_ERR:
        if (is_daemon(source)) {
            kirvP_call_callback(-1);
            store(KirvErrorNo, KIRV_E_DAEMON_GONE);
            return 0;
        }
        handle = lookup(source, category);
        if (handle < 0) return 1;
        peer_gone(handle, source, destination, data, length);
        return 1;

    case KIRV_ACK:
    case KIRV_NAK:
    case KIRV_QUERY:
        handle = record_answer(source, destination, category, data, length);
        if (handle >= 0 && category != KIRV_QUERY) entry(handle).handshake_answer = category;
        return 1;

    case KIRV_QUERY_Q:
        answer_query(source, destination, data);
        return 1;

    case KIRV_ENABLE:
        enable(data);
        return 1;

    case KIRV_DISABLE:
        kirvP_disable_server_protocal(text_of(data));
        return 1;

    case KIRV_NOTIFY:
        kirvP_notify(text_of(data));
        return 1;

    case KIRV_FACK:
    case KIRV_FNAK:
    case KIRV_QUERYP:
    case KIRV_AACK:
    case KIRV_ANAK:
    case KIRV_DACK:
    case KIRV_DNAK:
    case KIRV_EACK:
    case KIRV_ENAK:
    case KIRV_EDONE:
    case KIRV_EERROR:
        record_reply(category, data, length);
        return 1;

    case KIRV_DETACH:
        handle = lookup(source, category);
        if (handle < 0) return 1;
        if (record_keeping_states(handle, source, destination, category, data, length)) {
            kirvP_disconnect_process(handle);
            kirvP_call_callback(handle);
        }
        return 1;

    default:
        store(KirvErrorNo, KIRV_E_CATEGORY);
        return 1;
    }
}

}  // namespace kirv
