// status_client.cpp -- the status server client: finds or starts
// "vantixsess", opens numbered sessions and shows warnings, progress and
// information in the status window.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "clients/clients.h"

namespace kirv {
namespace {

constexpr const char *kProgram = "vantixsess";
constexpr int kSessionSlots = 200;
constexpr char kSeparator = 0x0f;
constexpr const char *kDisplayKeywords[] = {"DISPLAY_WARNING__DE", "DISPLAY_PROGRESS_DE", "DISPLAY_INFO_DE"};

struct StatusClient {
    int handle = -1;
    int session_index = -1;
    int sessions[kSessionSlots] = {};
} g;

// find_or_start makes the status handle known: a peer this process already
// knows by name, else the entry of the first status server the daemon lists
// (when this process holds one), else a newly started server.
bool find_or_start() {
    // A cached handle must still be the status server's (the slot may have
    // been freed and reused for another program).
    if (g.handle != -1 && client_entry_runs(g.handle, kProgram)) return true;
    g.handle = -1;
    int handle = -1;
    if (kirv_query_kirv_handle_byname(&handle, kProgram)) {
        g.handle = handle;
        return true;
    }
    char *list = nullptr, *cursor = nullptr;
    if (kirv_query_pg_process(&list) && kirv_prep_query_result(list, &cursor)) {
        char program[KIRV_QUERY_FIELD_SIZE], address[KIRV_QUERY_FIELD_SIZE], third[KIRV_QUERY_FIELD_SIZE];
        int number = 0;
        while (kirv_get_query_result(&cursor, program, address, third, &number)) {
            if (std::strcmp(program, kProgram) != 0) continue;
            if (kirv_query_kirv_handle(&handle, address)) g.handle = handle;
            break;
        }
    }
    if (g.handle != -1) return true;
    if (!client_invoke(kProgram, 1, &handle)) {
        kirv::say("kirv_invoke() failed. %d\n", kirv_get_error_no());
        return false;
    }
    g.handle = handle;
    return true;
}

// session_base is a number that depends only on the process id: the
// generator is private (seeded 13 each time, so the application's rand is
// never reseeded), the arithmetic is 64-bit and the divisor never 0.
int session_base() {
    unsigned seed = 13;
    std::int64_t p = static_cast<std::int64_t>(platform::process_id());
    std::int64_t r1 = rand_r(&seed), r2 = rand_r(&seed), r3 = rand_r(&seed);
    std::int64_t divisor = r3 - p;
    if (divisor == 0) divisor = 1;
    std::int64_t value = p + (r1 * r2) / divisor;
    int base = static_cast<int>(value % INT32_MAX);
    return base == 0 ? 1 : base;
}

// send_text sends one message to the status server; a handle whose entry
// no longer runs the status server is not used (its slot may serve another
// program now).
int send_text(const char *text) {
    if (g.handle != -1 && !client_entry_runs(g.handle, kProgram)) g.handle = -1;
    return kirv_send_msg(g.handle, KIRV_DATA, text, 0);
}

int send_numbered(const char *keyword, int session) {
    char text[64];
    std::snprintf(text, sizeof text, "%s %d", keyword, session);
    return send_text(text);
}

}  // namespace
}  // namespace kirv

using namespace kirv;

extern "C" {

int kirv_status_open_session(void) {
    if (!find_or_start()) return 0;
    if (g.session_index + 1 >= kSessionSlots) return 0;  // every slot taken
    int slot = ++g.session_index;
    int number = session_base();
    for (bool taken = true; taken;) {
        taken = number == 0;
        for (int i = 0; i <= slot && !taken; ++i) taken = g.sessions[i] == number;
        if (taken) ++number;
    }
    g.sessions[slot] = number;
    char text[1024];
    std::snprintf(text, sizeof text, "SS_NEW_STATUS_HANDLE %d", number);
    return send_text(text) ? number : 0;
}

int kirv_status_display_de(int session, int kind, const char *text1, const char *text2, const char *text3) {
    if (!find_or_start()) {
        if (text1) kirv::say("%s\n", text1);
        return 0;
    }
    if (kind < 0 || kind > 2) return 0;
    char text[KIRV_TEXT_AREA];
    int n = std::snprintf(text, sizeof text, "%s %d%c%s%c%s%c%s", kDisplayKeywords[kind], session, kSeparator,
                          text1 ? text1 : "", kSeparator, text2 ? text2 : "", kSeparator, text3 ? text3 : "");
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof text) return error(KIRV_E_TOO_LONG);
    return send_text(text);
}

int kirv_status_clear_de(int session) { return send_numbered("CLEAR", session); }
int kirv_status_show_session(int session) { return send_numbered("SS_SHOW_SESSION", session); }
int kirv_status_close_session(int session) { return send_numbered("SS_CLOSE_SESSION", session); }

int kirv_status_sync(void) {
    if (g.handle != -1 && !client_entry_runs(g.handle, kProgram)) g.handle = -1;
    if (!kirv_send_msg(g.handle, KIRV_CMD, "SYNC", 0)) return 0;
    int category = 0;
    char answer[KIRV_TEXT_AREA];
    if (!client_wait(g.handle, &category, answer, sizeof answer)) {
        kirv::say("kirv_wait() failed. %d\n", kirv_get_error_no());
        return 0;
    }
    return category == KIRV_DONE ? 1 : 0;
}

int kirv_status_map(void) { return send_text("MAP_WIN"); }
int kirv_status_unmap(void) { return send_text("UNMAP_WIN"); }
int kirv_status_map_to_front(int on) { return send_text(on ? "MAP_TO_FRONT_ON" : "MAP_TO_FRONT_OFF"); }

int kirv_status_get_kirvhandle(void) {
    if (g.handle == -1 || !client_entry_runs(g.handle, kProgram)) find_or_start();
    return g.handle;
}

}  // extern "C"
