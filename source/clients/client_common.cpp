// client_common.cpp -- handle checks, status, bounded answers and start-up
// shared by the server clients.
#include "clients/clients.h"

#include <cstring>


namespace kirv {

bool client_entry_runs(int handle, const char *program) {
    if (!handle_valid(handle)) return false;
    const KirvEntry &e = entry(handle);
    // An entry can be in use without a program name, so the pointer is tested before strcmp reads
    // it.
    return e.state != KIRV_FREE && e.program && std::strcmp(e.program, program) == 0;
}

bool client_entry_dead(int handle) { return handle_valid(handle) && entry(handle).state == KIRV_DEADPEER; }

int client_query_status(int handle, int *status) {
    if (client_entry_dead(handle)) {
        *status = KIRV_DEAD;
        return 1;
    }
    return kirv_query_status(handle, status, nullptr);
}

int client_wait(int handle, int *category, char *answer, std::size_t size) {
    // Terminated before the wait, so the caller finds an empty string when the wait fails or
    // brings no text.
    if (answer && size) answer[0] = '\0';
    unsigned length = 0;
    // No data buffer: the recorded message is copied below within the area.
    if (!kirv_wait(handle, category, nullptr, &length, KIRV_DONE, 0)) return 0;
    if (!answer || size == 0 || length == 0 || !handle_valid(handle)) return 1;
    const KirvEntry &e = entry(handle);
    const char *data = nullptr;
    std::size_t n = length;
    // For these three categories the text is taken from the shared control buffer, whose size also
    // bounds the length; other categories take it from the entry itself.
    if (*category == KIRV_KILL || *category == KIRV_INTR || *category == KIRV_SRVR_ERR) {
        data = g_control_buffer;
        if (n >= sizeof g_control_buffer) n = sizeof g_control_buffer - 1;
    } else {
        data = e.last_data;
    }
    if (!data) return 1;
    // A 200-byte message and an 80-byte answer give n = 79, which leaves answer[79] for the
    // terminator.
    if (n >= size) n = size - 1;
    std::memcpy(answer, data, n);
    answer[n] = '\0';
    return 1;
}

int client_invoke(const char *program, int mode, int *handle) {
    // Whatever kirv_invoke puts here is dropped on return.
    char reason[KIRV_TEXT_AREA];
    reason[0] = '\0';
    return kirv_invoke(handle, program, nullptr, nullptr, mode, reason, nullptr);
}

}  // namespace kirv
