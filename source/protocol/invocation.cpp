// invocation.cpp -- filling peer entries by asking the daemon to start
// programs (waiting or not), starting a dead peer again, and enabling or
// disabling servers by name.
#include "protocol/protocol.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "support/support.h"

namespace kirv {
namespace {
// The serial-protocol word for calls whose handle is outside the table.
int g_serial_protocol = 0;


constexpr int kSpecArea = 1024;      // the program name "host:program"
constexpr int kDefaultPathArea = 512;

bool is_empty(const char *text) { return text == nullptr || text[0] == '\0'; }
const char *or_null(const std::string &text) { return text.empty() ? nullptr : text.c_str(); }

// The foreign categories by I/O mode; modes other than 0, 1 and 3 have none.
int foreign_category(int io_mode) {
    switch (io_mode) {
    case 0: return KIRV_INVOKER;
    case 1: return KIRV_INVOKERE;
    case 3: return KIRV_INVOKERN;
    default: return 0;
    }
}

// Request holds copies of the caller's texts, taken before the entry's own
// texts are replaced: re-invocation and enabling pass the entry's fields.
struct Request {
    std::string program, host, args, work_dir;
    char spec[kSpecArea];
    char text[KIRV_TEXT_AREA];
};

// EntryTexts copies an entry's invocation texts, which invoking the entry
// again replaces while they are in use.
struct EntryTexts {
    explicit EntryTexts(const KirvEntry &e)
        : program(e.program ? e.program : ""), host(e.host ? e.host : ""), args(e.args ? e.args : ""),
          work_dir(e.work_dir ? e.work_dir : "") {}
    std::string program, host, args, work_dir;
};

// prepare runs the steps both invocations share once debug mode is ruled
// out: the own address, the stored texts, the program name and the
// request text.  Nothing is stored when a text does not fit, so a refused
// request leaves the entry as it was.
bool prepare(int handle, const char *program, const char *host, const char *args,
             const char *work_dir, Request *request) {
    if (!handle_valid(handle)) return error(KIRV_E_HANDLE) != 0;
    if (is_empty(program)) return error(KIRV_E_INVOKE) != 0;
    build_own_address();
    request->program = program;
    request->host = is_empty(host) ? "" : host;
    request->args = is_empty(args) ? "" : args;
    if (!is_empty(work_dir)) {
        request->work_dir = work_dir;
    } else {
        char path[kDefaultPathArea];
        if (!sup_getdefpath(path, sizeof path)) return error(KIRV_E_INVOKE) != 0;
        request->work_dir = path;
    }
    int n = request->host.empty()
                ? std::snprintf(request->spec, sizeof request->spec, "%s", program)
                : std::snprintf(request->spec, sizeof request->spec, "%s:%s", request->host.c_str(), program);
    if (n < 0 || n >= kSpecArea) return error(KIRV_E_TOO_LONG) != 0;
    n = request->args.empty()
            ? std::snprintf(request->text, sizeof request->text, "%s %s", request->work_dir.c_str(), request->spec)
            : std::snprintf(request->text, sizeof request->text, "%s %s %s", request->work_dir.c_str(),
                            request->spec, request->args.c_str());
    if (n < 0 || n >= KIRV_TEXT_AREA) return error(KIRV_E_TOO_LONG) != 0;

    KirvEntry &e = entry(handle);
    // The host is cleared when none is given: a re-invocation must not start
    // the program on the host of an entry's earlier peer.
    return kirv_util_strcpy(&e.program, request->program.c_str()) &&
           kirv_util_strcpy(&e.host, or_null(request->host)) &&
           kirv_util_strcpy(&e.args, or_null(request->args)) &&
           kirv_util_strcpy(&e.work_dir, request->work_dir.c_str());
}

// begin_request picks the request's category (a foreign program's by its
// I/O mode, else library_category) and prepares the request.  It returns
// the category, or 0 with the error set.
int begin_request(int library_category, int handle, const char *program, const char *host, const char *args,
                  int foreign, int io_mode, const char *work_dir, Request *request) {
    int category = foreign ? foreign_category(io_mode) : library_category;
    if (category == 0) return error(KIRV_E_INVOKE);
    if (!prepare(handle, program, host, args, work_dir, request)) return 0;
    return category;
}

// accepted fills the entry of an invocation the daemon accepted, or of one
// left to be answered later.
void accepted(KirvEntry &e, int auto_restart, int foreign, int io_mode) {
    e.last_length = 0;
    e.send_state = 1;
    e.recv_state = 1;
    e.fMyChild = 1;
    e.auto_restart = auto_restart;
    e.foreign = foreign;
    e.io_mode = io_mode;
    e.enabled_by_address = 0;
    e.serial_protocol = 0;
    e.immediate_intr_kill_mode = 0;
}

// has_text is true for recorded data that holds a text; padding NULs alone
// (an answer without data) are no text.
bool has_text(const KirvEntry &e) { return e.last_data != nullptr && e.last_length > 0 && e.last_data[0] != '\0'; }

bool answer_recorded(const KirvEntry &e) {
    return e.last_category == KIRV_ACCEPT || e.last_category == KIRV_REJECT || e.last_category == KIRV_SRVR_ERR;
}

}  // namespace

bool wait_for_invocation_answer(int handle) {
    KirvEntry &e = entry(handle);
    int *categories = nullptr;
    kirv_queue_set_waitcat(&categories, KIRV_ACCEPT, KIRV_REJECT, KIRV_SRVR_ERR, 0);
    e.last_category = 0;
    bool read_ok = true;
    reader::WaitScope waiting;
    while (!answer_recorded(e)) {
        // The daemon answers in request order: while an older invocation
        // waits for an answer from the same source, the next answer is its
        // own, so the wait takes it for that entry rather than queue it
        // (queued, it would stand before this entry's answer for ever).
        const int target = next_answered_invocation(handle);
        kirv_queue_set_outband(target, categories);
        read_ok = kirv_recv_read_and_parse_message(1) != 0;
        if (target != handle && load(KirvErrorNo) == KIRV_E_INVOKE && entry(target).state == KIRV_FREE) {
            // The other entry was refused; the error is its own, and its
            // caller finds the entry free.
            store(KirvErrorNo, 0);
        }
        if (!read_ok) break;
    }
    kirv_queue_reset_outband();
    kirv_queue_free_waitcat(&categories);
    return read_ok;
}

namespace {

int find_by_program(const char *name, int wanted_state) {
    for (int i = 0; i < table_size(); ++i) {
        const KirvEntry &e = g_table[i];
        if (e.state == wanted_state && e.program != nullptr && name != nullptr && sup_strcmp(e.program, name) == 0)
            return i;
    }
    return -1;
}

}  // namespace
}  // namespace kirv

using namespace kirv;

extern "C" {

int kirvP_invoke_entry(int handle, const char *program, const char *host, const char *args, int auto_restart,
                       int foreign, char *reason, int io_mode, const char *work_dir) {
    if (reason != nullptr) reason[0] = '\0';
    if (kirv_debug_true())
        return kirv_debug_invoke_entry(handle, program, host, args, auto_restart, option_text(kOptOutfile), foreign);
    Request request;
    int category = begin_request(KIRV_INVOKE, handle, program, host, args, foreign, io_mode, work_dir, &request);
    if (category == 0) return 0;

    KirvEntry &e = entry(handle);
    e.state = KIRV_ACTIVE;
    if (!kirv_util_strcpy(&e.address, "yav")) {
        e.state = KIRV_FREE;
        return 0;
    }
    e.last_category = 0;
    // The daemon answers waiting invocations from "yav" in request order;
    // the sequence lets the dispatcher give each answer to its entry.
    e.invoke_sequence = next_invoke_sequence();
    if (!kirv_send_packet("yav", g_own_address, category, request.text, 0)) {
        e.invoke_sequence = 0;
        e.state = KIRV_FREE;
        return 0;
    }
    wait_for_invocation_answer(handle);
    e.invoke_sequence = 0;

    if (load(KirvErrorNo) != 0) {
        e.state = KIRV_FREE;
        return 0;
    }
    switch (e.last_category) {
    case KIRV_SRVR_ERR:
        e.state = KIRV_FREE;
        return error(KIRV_E_INVOKE);
    case KIRV_REJECT:
        if (reason != nullptr && has_text(e)) sup_strncpy(reason, e.last_data, KIRV_TEXT_AREA);
        e.state = KIRV_FREE;
        return error(KIRV_E_INVOKE);
    case KIRV_ACCEPT:
        if (!has_text(e)) {
            e.state = KIRV_FREE;
            return error(KIRV_E_DAEMON);
        }
        if (!kirv_util_strcpy(&e.address, e.last_data)) {
            e.state = KIRV_FREE;
            return 0;
        }
        e.state = KIRV_ACTIVE;
        accepted(e, auto_restart, foreign, io_mode);
        return 1;
    default:
        e.state = KIRV_FREE;
        return error(KIRV_E_INVOKE);
    }
}

int kirvP_invoke_entry_ex(int handle, const char *program, const char *host, const char *args, int auto_restart,
                          int foreign, char *reason, int io_mode, const char *work_dir) {
    if (reason != nullptr) reason[0] = '\0';
    if (kirv_debug_true())
        return kirv_debug_invoke_entry(handle, program, host, args, auto_restart, option_text(kOptOutfile), foreign);
    Request request;
    int category = begin_request(KIRV_INVOKE_EX, handle, program, host, args, foreign, io_mode, work_dir, &request);
    if (category == 0) return 0;

    KirvEntry &e = entry(handle);
    // A library program's answer comes from its program name, which is
    // therefore the entry's address until then; a foreign program's answer
    // comes from "yav", like a waiting invocation's.  Either way answers
    // from one source come in request order, which the sequence records.
    if (!kirv_util_strcpy(&e.address, request.spec)) return 0;
    e.state = KIRV_INVOKING;
    e.last_category = 0;
    e.invoke_sequence = next_invoke_sequence();
    if (!kirv_send_packet("yav", g_own_address, category, request.text, 0)) {
        e.invoke_sequence = 0;
        e.state = KIRV_FREE;
        return 0;
    }
    accepted(e, auto_restart, foreign, io_mode);
    return 1;
}

int kirvP_reinvoke_process(int handle) {
    if (!handle_valid(handle)) return error(KIRV_E_HANDLE);
    KirvEntry &e = entry(handle);
    const std::string old_address = e.address ? e.address : "";
    const EntryTexts texts(e);
    const int serial_protocol = e.serial_protocol;
    const int old_state = e.state;
    char reason[KIRV_TEXT_AREA];
    if (!kirvP_invoke_entry(handle, texts.program.c_str(), or_null(texts.host), or_null(texts.args), 1, e.foreign,
                            reason, e.io_mode, or_null(texts.work_dir))) {
        // The entry stays as it was: dead, under its old address.
        e.state = old_state;
        kirv_util_strcpy(&e.address, or_null(old_address));
        return error(KIRV_E_REINVOKE);
    }
    char notice[2 * KIRV_TEXT_AREA];
    std::snprintf(notice, sizeof notice, "reinvoke %s %s", old_address.c_str(), e.address);
    const char *source = e.own_address ? e.own_address : g_own_address;
    if (!kirv_send_packet("yav", source, KIRV_NOTIFY, notice, 0)) return 0;
    return kirv_serial_protocol(handle, serial_protocol);
}

int kirvP_enable_server_protocal(const char *name, const char *address) {
    int handle = find_by_program(name, KIRV_DISABLED);
    if (!is_empty(address) && std::strcmp(address, "default") != 0) {
        if (handle < 0 && !kirvP_get_new_kirvHandle(&handle)) return 0;
        KirvEntry &e = entry(handle);
        e.state = KIRV_ACTIVE;
        e.send_state = 1;
        e.recv_state = 1;
        e.enabled_by_address = 1;
        return kirv_util_strcpy(&e.own_address, g_own_address) && kirv_util_strcpy(&e.address, address) &&
               kirv_util_strcpy(&e.program, name);
    }
    if (handle < 0) return 1;
    KirvEntry &e = entry(handle);
    e.state = KIRV_ACTIVE;
    if (!is_empty(e.address)) return 1;
    const EntryTexts texts(e);
    char reason[KIRV_TEXT_AREA];
    return kirvP_invoke_entry(handle, texts.program.c_str(), or_null(texts.host), or_null(texts.args), e.auto_restart,
                              e.foreign, reason, 0, or_null(texts.work_dir));
}

int kirvP_disable_server_protocal(const char *name) {
    for (int i = 0; i < table_size(); ++i) {
        KirvEntry &e = g_table[i];
        if ((e.state == KIRV_ACTIVE || e.state == KIRV_DISABLED) && e.program != nullptr && name != nullptr &&
            sup_strcmp(e.program, name) == 0) {
            e.state = KIRV_DISABLED;
            return 1;
        }
    }
    int handle = -1;
    if (!kirvP_get_new_kirvHandle(&handle)) return 0;
    KirvEntry &e = entry(handle);
    e.state = KIRV_DISABLED;
    return kirv_util_strcpy(&e.program, name);
}

int kirv_serial_protocol(int handle, int value) {
    const char *text;
    if (handle_valid(handle)) {
        entry(handle).serial_protocol = value;
        text = entry(handle).address;
    } else {
        g_serial_protocol = value;
        text = handle == -2 ? g_own_address : "NULL";
    }
    return kirv_send_packet("yav", g_own_address, value != 0 ? KIRV_ASYNC_ENABLE : KIRV_ASYNC_DISABLE, text, 0);
}

int kirv_get_serial_protocol_state(int handle) {
    return handle_valid(handle) ? entry(handle).serial_protocol : g_serial_protocol;
}

}  // extern "C"
