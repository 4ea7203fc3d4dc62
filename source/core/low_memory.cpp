// low_memory.cpp -- the low-memory message and the handler that the support
// library calls when an allocation fails.
#include "core/core.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "support/support.h"

namespace {

constexpr unsigned kStartReserve = 100000;
constexpr char kPrompt[] = "<Press <Enter> key to continue>";

// The last message built; the program name is at most 255 characters.
char g_message[512];

// tell_terminal shows the message on the controlling terminal and waits for
// the user to confirm, for a process whose stderr the user does not see
// (a program started by the daemon, whose stderr goes to a log).  When
// stderr is itself a terminal the user has already read the message there,
// and without a terminal there is nobody to confirm.
void tell_terminal(const char *message) {
    if (kirv::platform::is_terminal(2)) return;
    int terminal = kirv::platform::terminal_fd();
    if (terminal < 0) return;
    kirv::platform::write_all(terminal, message, std::strlen(message));
    kirv::platform::write_all(terminal, kPrompt, sizeof kPrompt - 1);
    char answer;
    (void)kirv::platform::read_some(terminal, &answer, 1);
    ::close(terminal);
}

int low_memory_handler(unsigned reserve, unsigned request) {
    char *message = nullptr;
    int result = kirv_no_memory_msg(reserve, request, &message);
    if (message != nullptr && message[0] != '\0') {
        // Written as text: the program name may hold a '%'.
        kirv::say("%s", message);
        std::fflush(stderr);
        tell_terminal(message);
    }
    return result;
}

}  // namespace

namespace kirv {

void install_low_memory_handler() {
    SupMemRecoverFunc handler = low_memory_handler;
    unsigned reserve = kStartReserve;
    sup_mem_recover_func(&handler, &reserve);
    // An application that installed its own handler first keeps it, with
    // the reserve it chose.
    if (handler != nullptr && handler != low_memory_handler) sup_mem_recover_func(&handler, &reserve);
}

}  // namespace kirv

extern "C" int kirv_no_memory_msg(unsigned reserve, unsigned request, char **message) {
    g_message[0] = '\0';
    // The handler stays out while the message is built, so the trial
    // allocation below cannot call it again.
    SupMemRecoverFunc kept = nullptr;
    unsigned kept_reserve = 0;
    sup_mem_recover_func(&kept, &kept_reserve);

    unsigned size = request != 0 ? request : reserve;
    unsigned new_reserve = 0;
    int result = 0;
    void *trial = size != 0 ? sup_malloc(size) : nullptr;
    if (size == 0) size = 2;
    if (trial != nullptr) {
        sup_mem_free(trial);
        std::snprintf(g_message, sizeof g_message, "%s: Warning-- less than %d bytes of memory remain\n",
                      kirv::g_program_name, static_cast<int>(reserve));
        new_reserve = size < reserve ? (reserve - size) / 2 : 0;
        result = 1;
    } else {
        std::snprintf(g_message, sizeof g_message,
                      "%s: Error-- unable to allocate %u bytes, process may terminate without further warning.\n",
                      kirv::g_program_name, size);
    }

    sup_mem_recover_func(&kept, &new_reserve);
    if (message != nullptr) *message = g_message;
    return result;
}
