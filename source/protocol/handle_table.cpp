// handle_table.cpp -- the table of peer entries: handles, lookups by address
// (with creation, ignoring markers, by program), the daemon entry, the
// "reinvoke" notices, disconnection and the callback dispatch.
//
// No lock: only the program's thread touches the table, except while the
// reader thread handles INTR/KILL with the program's thread frozen.
#include <unistd.h>

#include <cstring>

#include "protocol/protocol.h"
#include "support/support.h"

namespace kirv {

KirvEntry g_table[KIRV_MAX_HANDLES];
KirvCallback g_callback = nullptr;

namespace {

int g_table_size = -1;           // unset until first use
unsigned g_invoke_sequence = 0;
EntryNamer g_entry_namer = nullptr;

bool same(const char *a, const char *b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

// without_marker skips a leading two-character marker "!x".
const char *without_marker(const char *address) {
    if (address != nullptr && address[0] == '!' && address[1] != '\0') return address + 2;
    return address;
}

void forget_entry_texts(KirvEntry &e) {
    char **texts[] = {&e.address, &e.own_address, &e.last_data, &e.host, &e.program, &e.args, &e.work_dir};
    for (char **text : texts) {
        sup_mem_free(*text);
        *text = nullptr;
    }
}

// fill_new_entry gives a fresh entry its program name: "yav" for the
// daemon, otherwise the daemon's process list says.  While a daemon request
// already waits for its reply, a nested query would take that reply, so
// the entry is made without a program name.
bool fill_new_entry(int handle, const char *address) {
    KirvEntry &e = entry(handle);
    if (std::strcmp(address, "yav") == 0) return kirv_util_strcpy(&e.program, "yav");
    if (g_remote_files[KIRV_DAEMON_SLOT].state == 2) return true;
    if (g_entry_namer == nullptr) return true;
    char program[KIRV_QUERY_FIELD_SIZE];
    if (!g_entry_namer(address, program, sizeof program)) return false;
    return kirv_util_strcpy(&e.program, program);
}

}  // namespace

void set_entry_namer(EntryNamer namer) { g_entry_namer = namer; }

void activate_entry(KirvEntry &e) {
    e.last_category = 0;
    e.last_length = 0;
    e.send_state = kSendReady;
    e.recv_state = kRecvReady;
    e.waiting = 0;
    e.invoke_sequence = 0;
    // Last: the entry counts as in use only once it is whole.
    e.state = KIRV_ACTIVE;
}

int table_size() {
    if (g_table_size < 0) g_table_size = KIRV_DEFAULT_HANDLES;
    return g_table_size;
}

void reset_table() {
    for (KirvEntry &e : g_table) {
        forget_entry_texts(e);
        e = KirvEntry{};
    }
    g_invoke_sequence = 0;
}

bool program_disabled(int handle) {
    if (!handle_valid(handle) || entry(handle).program == nullptr) return false;
    for (int h = 0; h < table_size(); ++h)
        // The handle's own entry counts: kirv_invoke of a disabled program
        // hands back the disabled entry itself, and calls on it must do
        // nothing rather than send to an entry without an address.
        if (g_table[h].state == KIRV_DISABLED && same(g_table[h].program, entry(handle).program))
            return true;
    return false;
}

int find_entry_ignoring_marker(const char *address) {
    if (address == nullptr) return -1;
    for (int h = 0; h < table_size(); ++h) {
        const KirvEntry &e = g_table[h];
        if (e.state == KIRV_FREE || e.address == nullptr) continue;
        if (std::strcmp(without_marker(e.address), address) == 0) return h;
    }
    return -1;
}

namespace {

// answered_by_daemon is true for an invocation that "yav" answers: a waiting
// one (its entry stands for "yav" until the answer) and a foreign program's
// asynchronous one.  A library program's asynchronous invocation is
// answered from its program name ("host:program") instead.
bool answered_by_daemon(const KirvEntry &e) {
    return e.invoke_sequence != 0 &&
           ((e.state == KIRV_ACTIVE && same(e.address, "yav")) || (e.state == KIRV_INVOKING && e.foreign));
}

// find_program_name_waiter is the oldest asynchronous library invocation
// whose answers come from program_name, or -1.  Two invocations of one program share
// the source of their answers, which the daemon sends in request order.
int find_program_name_waiter(const char *program_name) {
    int found = -1;
    for (int h = 0; h < table_size(); ++h) {
        const KirvEntry &e = g_table[h];
        if (e.invoke_sequence == 0 || e.state != KIRV_INVOKING || e.foreign || !same(e.address, program_name)) continue;
        if (found < 0 || e.invoke_sequence < g_table[found].invoke_sequence) found = h;
    }
    return found;
}

}  // namespace

int find_invocation_waiter() {
    int found = -1;
    for (int h = 0; h < table_size(); ++h)
        if (answered_by_daemon(g_table[h]) &&
            (found < 0 || g_table[h].invoke_sequence < g_table[found].invoke_sequence))
            found = h;
    return found;
}

int next_answered_invocation(int handle) {
    if (!handle_valid(handle)) return handle;
    const KirvEntry &e = entry(handle);
    const int found = e.state == KIRV_INVOKING && !e.foreign ? find_program_name_waiter(e.address)
                                                               : find_invocation_waiter();
    return found >= 0 ? found : handle;
}

unsigned next_invoke_sequence() {
    if (++g_invoke_sequence == 0) ++g_invoke_sequence;
    return g_invoke_sequence;
}

int reply_entry(const char *source, int category) {
    if (same(source, "yav")) {
        if (category == KIRV_ACCEPT || category == KIRV_REJECT) return find_invocation_waiter();
        if (category == KIRV_QUERY) {
            int outband = outband_handle();
            if (handle_valid(outband) && same(entry(outband).address, "yav")) return outband;
            for (int h = 0; h < table_size(); ++h)
                if (g_table[h].state == KIRV_ACTIVE && same(g_table[h].address, "yav") &&
                    g_table[h].last_category == 0)
                    return h;
            return -1;
        }
    }
    if (category == KIRV_ACCEPT || category == KIRV_REJECT) {
        const int waiter = find_program_name_waiter(source);
        if (waiter >= 0) return waiter;
    }
    if (category == KIRV_SRVR_ERR) return find_entry_ignoring_marker(source);
    return kirvP_find_entry_exact(source, 1);
}

}  // namespace kirv

using namespace kirv;

extern "C" {

int kirv_num_chan(int size) {
    int current = table_size();
    if (size == -1) return current;
    g_table_size = size < KIRV_DEFAULT_HANDLES ? KIRV_DEFAULT_HANDLES
                   : size > KIRV_MAX_HANDLES   ? KIRV_MAX_HANDLES
                                               : size;
    return g_table_size;
}

int kirvP_get_new_kirvHandle(int *handle) {
    store(KirvErrorNo, 0);
    for (int h = 0; h < table_size(); ++h) {
        if (g_table[h].state != KIRV_FREE) continue;
        // A freed entry keeps its callbacks (its peer may be started again),
        // but a slot handed out for a new peer must not run the callback an
        // earlier peer of the slot installed, nor hide the process-wide one
        // behind that peer's exclusive flag.
        g_table[h].local_callback = nullptr;
        g_table[h].exclusive_callback = 0;
        if (handle != nullptr) *handle = h;
        return 1;
    }
    if (handle != nullptr) *handle = -1;
    return error(KIRV_E_TABLE_FULL);
}

int kirvP_deinit_entry(int handle) {
    if (handle < 0 || handle >= KIRV_MAX_HANDLES) return 0;
    KirvEntry &e = g_table[handle];
    e.state = KIRV_FREE;
    e.last_length = 0;
    e.auto_restart = 0;
    e.foreign = 0;
    e.send_state = 0;
    e.recv_state = 0;
    e.fMyChild = 0;
    e.io_mode = 0;
    e.last_category = 0;
    e.immediate_intr_kill_mode = 0;
    return 1;
}

int kirvP_find_entry_exact(const char *address, int no_create) {
    store(KirvErrorNo, 0);
    if (address != nullptr) {
        for (int h = 0; h < table_size(); ++h)
            if (g_table[h].state != KIRV_FREE && same(g_table[h].address, address)) return h;
    }
    if (no_create) {
        error(KIRV_E_SOURCE);
        return -1;
    }
    int handle = -1;
    if (!kirvP_get_new_kirvHandle(&handle)) return -1;
    activate_entry(entry(handle));
    int channel = load(KirvChanType);
    if (channel == KIRV_CHAN_CONSOLE || channel == KIRV_CHAN_NONE) return handle;
    if (address == nullptr || !fill_new_entry(handle, address)) {
        kirvP_deinit_entry(handle);
        return -1;
    }
    return handle;
}

int kirv_recv_find_entry_exact(const char *address, int no_create) {
    return kirvP_find_entry_exact(address, no_create || load(IfDetachProtocol));
}

int kirvP_is_connected(const char *program, const char *address) {
    store(KirvErrorNo, 0);
    if (program == nullptr || address == nullptr) return -1;
    // The program is compared without a drive prefix and without its extension.
    auto stem = [](const char *path) {
        int drive = 0, dot = -1;
        if (sup_hasdrv(path, &drive) && drive > 0) path += drive;
        std::string s(path);
        if (sup_hasext(s.c_str(), &dot) && dot >= 0) s.resize(static_cast<std::size_t>(dot));
        return s;
    };
    std::string wanted = stem(program);
    for (int h = 0; h < table_size(); ++h) {
        const KirvEntry &e = g_table[h];
        if (e.state == KIRV_FREE || !same(e.address, address) || e.program == nullptr) continue;
        if (stem(e.program) == wanted) return h;
    }
    return -1;
}

int kirvP_connect_to_daemon(int handle) {
    if (!handle_valid(handle)) return error(KIRV_E_HANDLE);
    if (kirv_debug_true())
        return kirv_debug_invoke_entry(handle, "doduzidi", nullptr, nullptr, 0, option_text(kOptOutfile), 0);
    KirvEntry &e = entry(handle);
    if (!kirv_util_strcpy(&e.program, "doduzidi") || !kirv_util_strcpy(&e.args, nullptr) ||
        !kirv_util_strcpy(&e.address, "yav") || !kirv_util_strcpy(&e.own_address, g_own_address))
        return 0;
    e.fMyChild = 1;
    e.auto_restart = 0;
    e.foreign = 0;
    e.enabled_by_address = 0;
    e.serial_protocol = 0;
    e.immediate_intr_kill_mode = 0;
    activate_entry(e);
    return 1;
}

int kirvP_notify(const char *text) {
    if (text == nullptr) return 1;
    const char *first = std::strchr(text, ' ');
    if (first == nullptr || std::string(text, first) != "reinvoke") return 1;
    const char *second = std::strchr(first + 1, ' ');
    if (second == nullptr) return 1;
    std::string old_address(first + 1, second);
    std::string new_address(second + 1);
    const char *old_bare = without_marker(old_address.c_str());

    for (int h = 0; h < table_size(); ++h) {
        KirvEntry &e = g_table[h];
        if (e.state == KIRV_FREE) continue;
        if (e.address != nullptr && std::strcmp(without_marker(e.address), old_bare) == 0) {
            std::string marker(e.address, static_cast<std::size_t>(without_marker(e.address) - e.address));
            if (!kirv_util_strcpy(&e.address, (marker + new_address).c_str())) return 0;
            e.state = KIRV_ACTIVE;
            e.last_length = 0;
            e.send_state = 1;
            e.recv_state = 1;
        }
        // An enabled server named by address in the arguments follows the move:
        // "... -yav_enable NAME ADDRESS ..." gets the new address.
        const char *option = e.args != nullptr ? std::strstr(e.args, "-yav_enable") : nullptr;
        if (option == nullptr) continue;
        const char *cursor = option + std::strlen("-yav_enable");
        while (*cursor == ' ') ++cursor;
        while (*cursor != '\0' && *cursor != ' ') ++cursor;  // the server name
        while (*cursor == ' ') ++cursor;
        const char *word = cursor;
        while (*cursor != '\0' && *cursor != ' ') ++cursor;
        if (word == cursor) continue;
        std::string found(word, static_cast<std::size_t>(cursor - word));
        if (std::strcmp(without_marker(found.c_str()), old_bare) != 0) continue;
        std::string before(e.args, static_cast<std::size_t>(word - e.args));
        while (!before.empty() && before.back() == ' ') before.pop_back();
        std::string rebuilt = before + " " + new_address;
        while (*cursor == ' ') ++cursor;
        if (*cursor != '\0') rebuilt += std::string(" ") + cursor;
        if (!kirv_util_strcpy(&e.args, rebuilt.c_str())) return 0;
    }
    return 1;
}

int kirvP_disconnect_process(int handle) {
    if (daemon_gone()) return 0;
    if (!handle_valid(handle)) return error(KIRV_E_HANDLE);
    KirvEntry &e = entry(handle);
    e.state = KIRV_FREE;
    e.last_category = KIRV_DETACH;
    e.send_state = 0;
    e.recv_state = 0;
    store(KirvErrorNo, 0);
    return 1;
}

int kirvP_close_chan(void) {
    switch (load(KirvChanType)) {
    case KIRV_CHAN_PIPE: {
        // The numbers are forgotten before the descriptors go, so that no
        // later write can reach whatever reuses them.
        int in = load(stdin_handle), out = load(stdout_handle);
        store(stdin_handle, -1);
        store(stdout_handle, -1);
        if (in >= 0) ::close(in);
        if (out >= 0) ::close(out);
        break;
    }
    case KIRV_CHAN_SOCKET: {
        int socket = load(g_channel_socket);
        store(g_channel_socket, -1);
        if (socket >= 0) kirv_sock_close(socket);
        break;
    }
    default:
        break;
    }
    return 1;
}

KirvCallback kirvP_set_callback(KirvCallback callback) {
    g_callback = callback;
    return callback;
}

int kirvP_call_callback(int handle) {
    KirvCallback global = g_callback;
    if (handle < 0) return global != nullptr ? global(handle) : 0;
    if (!handle_valid(handle)) return 0;
    KirvEntry &e = entry(handle);
    if (e.waiting) {
        if (!e.immediate_intr_kill_mode) {
            e.waiting = 0;
            return 0;
        }
        if (e.last_category != KIRV_INTR && e.last_category != KIRV_KILL) {
            e.waiting = 0;
            return e.last_category;
        }
    }
    int result = e.exclusive_callback;
    if (!e.exclusive_callback && global != nullptr) result = global(handle);
    if (e.local_callback != nullptr) result = e.local_callback(handle);
    return result;
}

}  // extern "C"
