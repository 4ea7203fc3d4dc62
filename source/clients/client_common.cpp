// client_common.cpp -- handle checks, status and start-up shared by the server clients.
#include "clients/client_common.h"

#include <cstring>

#include "core/kirv_impl.h"

namespace kirv {

bool client_entry_runs(int handle, const char *program) {
    if (!handle_valid(handle)) return false;
    const KirvEntry &e = entry(handle);
    return e.state != KIRV_FREE && e.program && std::strcmp(e.program, program) == 0;
}

int client_query_status(int handle, int *status) {
    if (handle_valid(handle) && entry(handle).state == KIRV_DEADPEER) {
        *status = KIRV_DEAD;
        return 1;
    }
    char text[KIRV_TEXT_AREA];
    return kirv_query_status(handle, status, text);
}

int client_invoke(const char *program, int mode, int *handle) {
    char reason[KIRV_TEXT_AREA];
    reason[0] = '\0';
    return kirv_invoke(handle, program, nullptr, nullptr, mode, reason, nullptr);
}

}  // namespace kirv
