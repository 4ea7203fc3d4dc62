// session.cpp -- yavctl's one session with the daemon: the library started as
// a standalone program, attached over TCP, and the process list it reads.
#include <arpa/inet.h>
#include <kirv/kirv.h>

#include <cstring>

#include "yavctl.h"

namespace yavctl {

namespace {

std::string g_own_address;
std::string g_daemon;  // "yav@HOST#PORT", for the queries on a connection of their own

}  // namespace

std::string error_text() {
    const int number = kirv_get_error_no();
    const char *message = kirv_get_error_message(number);
    return (message && *message ? std::string(message) : "error") + " (" + std::to_string(number) + ")";
}

bool connect_daemon(const std::string &host, int port, const std::string &purpose, std::string *reason) {
    // The library sees none of yavctl's own arguments.
    char name[] = "yavctl";
    char *argv[] = {name, nullptr};
    int argc = 1;
    int parent = -1;
    if (!kirv_init(&argc, argv, &parent)) {
        *reason = "cannot start the library: " + error_text();
        return false;
    }
    // Notifications need a place to go, although yavctl only ever waits.
    QOvtMainLoop(kirv_window_create());
    const int network_port = port > 0 ? htons(static_cast<uint16_t>(port)) : kirv_sock_pmyav_port();
    const std::string daemon = "yav@" + host;
    g_daemon = daemon + "#" + std::to_string(ntohs(static_cast<uint16_t>(network_port)));
    if (!kirv_attach_process_to_yav("yavctl", purpose.c_str(), daemon.c_str(), network_port)) {
        *reason = "cannot reach the daemon at " + host + " port " + std::to_string(ntohs(network_port)) + ": " +
                  error_text();
        return false;
    }
    char own[KIRV_QUERY_FIELD_SIZE] = {};
    kirv_query_own_address(own);
    g_own_address = own;
    // An attach the daemon refused leaves the process without a place in
    // the list: a list that does not name it shows the refusal.
    std::vector<Target> list;
    std::string why;
    if (!processes(&list, &why)) {
        *reason = why;
        return false;
    }
    return true;
}

// records walks a process list of the daemon.
std::vector<Target> records(char *list) {
    std::vector<Target> out;
    char *cursor = nullptr;
    char program[KIRV_QUERY_FIELD_SIZE], address[KIRV_QUERY_FIELD_SIZE], third[KIRV_QUERY_FIELD_SIZE];
    int number = 0;
    if (!kirv_prep_query_result(list, &cursor)) return out;
    while (kirv_get_query_result(&cursor, program, address, third, &number)) {
        Target t;
        t.program = program;
        t.address = address;
        t.status = third;
        t.parent_pid = number;
        out.push_back(t);
    }
    return out;
}

bool processes(std::vector<Target> *list, std::string *reason) {
    list->clear();
    // Two lists: every process, and the library's programs among them
    // (the others are foreign programs, which answer no packets).
    char *all = nullptr;
    char *library = nullptr;
    if (!kirv_query_process_by_name(g_daemon.c_str(), nullptr, 1, &all)) {
        *reason = "the daemon did not list its processes: " + error_text();
        return false;
    }
    std::vector<Target> every = records(all);
    if (!kirv_query_process_by_name(g_daemon.c_str(), nullptr, 3, &library)) {
        *reason = "the daemon did not list its processes: " + error_text();
        return false;
    }
    std::vector<Target> speaking = records(library);
    bool self_seen = false;
    for (auto &t : every) {
        if (t.address == g_own_address) {
            self_seen = true;
            continue;
        }
        for (const auto &s : speaking)
            if (s.address == t.address) t.speaks_packets = true;
        list->push_back(t);
    }
    if (!self_seen) {
        *reason = "the daemon did not take yavctl as a member";
        return false;
    }
    return true;
}

bool find_target(const std::string &which, Target *target, std::string *reason) {
    std::vector<Target> list;
    if (!processes(&list, reason)) return false;
    const bool by_address = which.find('@') != std::string::npos;
    for (const auto &t : list) {
        if ((by_address ? t.address : t.program) == which) {
            *target = t;
            return true;
        }
    }
    *reason = "no such process: " + which;
    return false;
}

}  // namespace yavctl
