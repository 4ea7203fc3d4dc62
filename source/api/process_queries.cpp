// process_queries.cpp -- the daemon's process lists: asking this process's
// daemon or any daemon over a connection of the query's own, and walking a
// list record by record.
//
// A list handed to the application is a library-owned copy kept per public
// call, so it stays valid until the application's next query of the same
// kind, whatever the library's own lookups ask the daemon meanwhile.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/api.h"
#include "support/support.h"

namespace {

constexpr const char *kModeWords[] = {"FirstProcess", "AllProcess", "FirstPkirv", "AllPkirv"};

// The lists last handed out by each public query; null when none matched.
// An answer without records is a null list however the packet was padded:
// the split counts padding NULs after the category as data.
struct HandedList {
    std::string text;
    bool present = false;
    char *hand_out() { return present ? text.data() : nullptr; }
    void set(const char *data) {
        present = data != nullptr && *data != '\0';
        text = present ? data : "";
    }
};
HandedList g_by_name_list, g_by_addr_list, g_daemon_list;

// DaemonTarget is a daemon address taken apart: "pid@host" or "pid@host#port".
struct DaemonTarget {
    char address[KIRV_REQUEST_AREA];  // cut at the "#"
    const char *host = nullptr;       // inside address, after the "@"
    int port = 0;                     // network byte order
};

// parse_target checks a daemon address and finds its port: "#N" names the
// port (1..65535), else the daemon's port lookup.  0 with error 62 for a
// malformed address, 61 for a port out of range or not found.
int parse_target(const char *daemon_address, DaemonTarget *target) {
    if (daemon_address == nullptr) return kirv::error(KIRV_E_ADDRESS_FORMAT);
    std::size_t length = std::strlen(daemon_address);
    if (length >= sizeof target->address) return kirv::error(KIRV_E_ADDRESS_FORMAT);
    std::memcpy(target->address, daemon_address, length + 1);
    char *at = std::strchr(target->address, '@');
    if (at == nullptr) return kirv::error(KIRV_E_ADDRESS_FORMAT);
    char *hash = std::strchr(at + 1, '#');
    if (hash != nullptr) *hash = '\0';
    if (!kirv::valid_word(target->address) || at[1] == '\0') return kirv::error(KIRV_E_ADDRESS_FORMAT);
    if (hash != nullptr) {
        const char *digits = hash + 1;
        if (*digits == '\0' || std::strspn(digits, "0123456789") != std::strlen(digits))
            return kirv::error(KIRV_E_ADDRESS_FORMAT);
        if (!kirv::port_from_decimal(digits, &target->port)) return kirv::error(KIRV_E_CONNECT);
    } else {
        target->port = kirv_sock_pmyav_port();
        if (target->port <= 0) return kirv::error(KIRV_E_CONNECT);
    }
    target->host = at + 1;
    return 1;
}

// query_remote sends the request text to the daemon of target over a socket
// of its own and keeps the answer in handed.
int query_remote(const DaemonTarget &target, const char *request, HandedList *handed, char **list) {
    int sock = -1;
    if (!kirv_sock_create(&sock)) return 0;
    if (!kirv_sock_connect(sock, target.host, target.port)) {
        kirv_sock_close(sock);
        return 0;
    }
    if (!kirv::begin_daemon_request()) {
        kirv_sock_close(sock);
        return kirv::error(KIRV_E_QUERY);
    }
    bool sent = false;
    int reply = kirv::socket_request(sock, KIRV_QUERYP_Q, request, {KIRV_QUERYP, KIRV_SRVR_ERR}, &sent);
    if (reply == KIRV_QUERYP) handed->set(kirv::daemon_reply_data());
    kirv::end_daemon_request(1);
    kirv_sock_close(sock);
    if (reply != KIRV_QUERYP) return kirv::error(KIRV_E_QUERY);
    if (list != nullptr) *list = handed->hand_out();
    return 1;
}

int query_remote_common(const char *daemon_address, int mode, char **list, bool by_name,
                        const char *name_or_address, HandedList *handed) {
    if (list != nullptr) *list = nullptr;
    if (kirv::daemon_gone()) return 0;
    kirv::store(KirvErrorNo, 0);
    DaemonTarget target;
    if (!parse_target(daemon_address, &target)) return 0;
    if (mode < 0 || mode > 3) return kirv::error(KIRV_E_QUERY);
    char request[KIRV_REQUEST_AREA];
    int written;
    if (by_name) {
        const char *program = name_or_address;
        if (program == nullptr || *program == '\0') program = "NULL";
        if (!kirv::valid_word(program)) return kirv::error(KIRV_E_QUERY);
        written = std::snprintf(request, sizeof request, "%s %s NULL %s ByName", target.address, program,
                                kModeWords[mode]);
    } else {
        if (!kirv::valid_word(name_or_address)) return kirv::error(KIRV_E_ADDRESS_FORMAT);
        written = std::snprintf(request, sizeof request, "%s NULL %s %s ByAddr", target.address,
                                name_or_address, kModeWords[mode]);
    }
    if (written < 0 || static_cast<std::size_t>(written) >= sizeof request) return kirv::error(KIRV_E_QUERY);
    return query_remote(target, request, handed, list);
}

// copy_field copies [begin, end) into a caller's field buffer; false when it
// does not fit KIRV_QUERY_FIELD_SIZE bytes with its terminator.
bool copy_field(const char *begin, const char *end, char *out) {
    std::size_t length = static_cast<std::size_t>(end - begin);
    if (length >= KIRV_QUERY_FIELD_SIZE) return false;
    if (out != nullptr) {
        std::memcpy(out, begin, length);
        out[length] = '\0';
    }
    return true;
}

// whole_number reads a record's number: an optional sign and decimal digits
// that fit an int, nothing else.
bool whole_number(const char *begin, const char *end, int *value) {
    const char *p = begin;
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    if (p == end) return false;
    long long number = 0;
    for (; p < end; ++p) {
        if (*p < '0' || *p > '9') return false;
        number = number * 10 + (*p - '0');
        if (number > 2147483648LL) return false;
    }
    if (negative) number = -number;
    if (number > 2147483647LL) return false;
    *value = static_cast<int>(number);
    return true;
}

// ask_own_daemon sends the all-process query on the channel and waits for
// the answer; *data is the slot's reply data (nullptr when none matched),
// valid until the next daemon request.
bool ask_own_daemon(const char **data) {
    int type = kirv::load(KirvChanType);
    if (type == KIRV_CHAN_CONSOLE || type == KIRV_CHAN_NONE) return kirv::error(KIRV_E_NOT_STANDALONE) != 0;
    // One daemon request at a time: a lookup made while another request
    // waits would take its reply.
    if (!kirv::begin_daemon_request()) return kirv::error(KIRV_E_QUERY) != 0;
    if (!kirv_send_packet("yav", kirv::g_own_address, KIRV_QUERYP_Q, "NULL@NULL NULL NULL AllProcess ByName", 0)) {
        kirv::end_daemon_request(1);
        return kirv::error(KIRV_E_QUERY) != 0;
    }
    int reply = kirv::wait_channel_reply({KIRV_QUERYP, KIRV_SRVR_ERR});
    kirv::end_daemon_request(1);
    if (reply == KIRV_QUERYP) {
        *data = kirv::daemon_reply_data();
        return true;
    }
    // A wait that ended with the daemon gone keeps its error 43.
    if (reply == KIRV_SRVR_ERR || kirv::load(KirvErrorNo) == 0) kirv::error(KIRV_E_QUERY);
    return false;
}

}  // namespace

namespace kirv {

bool query_daemon_processes(std::string *list) {
    // The same refusal and start as the public call.
    if (daemon_gone()) return false;
    store(KirvErrorNo, 0);
    const char *data = nullptr;
    if (!ask_own_daemon(&data)) return false;
    if (list != nullptr) *list = data != nullptr ? data : "";
    return true;
}

bool name_from_process_list(const char *address, char *program, std::size_t size) {
    // The library's own copy of the list: the one kirv_query_pg_process
    // handed to the application stays valid across this lookup.
    std::string list;
    if (!query_daemon_processes(&list)) return error(KIRV_E_QUERY);
    char *cursor = nullptr;
    if (!kirv_prep_query_result(list.data(), &cursor)) return false;
    char name[KIRV_QUERY_FIELD_SIZE], at[KIRV_QUERY_FIELD_SIZE], third[KIRV_QUERY_FIELD_SIZE];
    int number = 0;
    while (kirv_get_query_result(&cursor, name, at, third, &number)) {
        if (std::strcmp(at, address) != 0) continue;
        sup_strncpy(program, name, size);
        return true;
    }
    return false;
}

}  // namespace kirv

extern "C" {

int kirv_query_process_by_name(const char *daemon_address, const char *program, int mode, char **list) {
    return query_remote_common(daemon_address, mode, list, true, program, &g_by_name_list);
}

int kirv_query_process_by_addr(const char *daemon_address, const char *address, int mode, char **list) {
    return query_remote_common(daemon_address, mode, list, false, address, &g_by_addr_list);
}

int kirv_query_pg_process(char **list) {
    if (list != nullptr) *list = nullptr;
    if (kirv::daemon_gone()) return 0;
    kirv::store(KirvErrorNo, 0);
    const char *data = nullptr;
    if (!ask_own_daemon(&data)) return 0;
    g_daemon_list.set(data);
    if (list != nullptr) *list = g_daemon_list.hand_out();
    return 1;
}

int kirv_prep_query_result(char *list, char **cursor) {
    if (cursor != nullptr) *cursor = list;
    return list != nullptr && cursor != nullptr ? 1 : 0;
}

int kirv_get_query_result(char **cursor, char *program, char *address, char *third, int *number) {
    if (cursor == nullptr || *cursor == nullptr || **cursor == '\0') return 0;
    const char *at = *cursor;
    char *fields[3] = {program, address, third};
    for (char *field : fields) {
        const char *blank = std::strchr(at, ' ');
        if (blank == nullptr || !copy_field(at, blank, field)) {
            *cursor = nullptr;
            return 0;
        }
        at = blank + 1;
    }
    const char *blank = std::strchr(at, ' ');
    const char *end = blank != nullptr ? blank : at + std::strlen(at);
    // A last record without its number is no record.  Elsewhere a number
    // field that is empty or not a plain integer is unknown (-1): the record
    // and those after it are still handed out.
    if (at == end && blank == nullptr) {
        *cursor = nullptr;
        return 0;
    }
    int value = 0;
    if (!whole_number(at, end, &value)) value = -1;
    if (number != nullptr) *number = value;
    *cursor = const_cast<char *>(blank != nullptr ? blank + 1 : end);
    return 1;
}

}  // extern "C"
