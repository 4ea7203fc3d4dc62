// server_loop.cpp -- the poll loop over the window queue's descriptor that
// the reference servers run, and the dispatch of commands to their handlers.
#include "servers/server_loop.h"

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kirv/kirv.h"

namespace kirv::servers {
namespace {

// Connects the message library to a server's handlers. run_server stores the hooks here, starts
// the library, registers on_message and then sleeps in poll until the window's descriptor is
// ready, draining the queued messages after each wake-up. on_message reads one packet and routes
// it by category to the command or data hook. The callback receives only a handle, so the hooks
// have to be global and set before it is registered; a process therefore serves one set at a time.
ServerHooks g_hooks;


int on_message(int handle) {
    if (handle < 0) return 0;  // the daemon is gone; the loop ends on the error
    int category = 0;
    // Allocated once and reused by later calls, with one byte beyond the largest packet for the
    // terminator. The text is copied into a std::string before a hook runs, so a nested call
    // cannot change it under the hook.
    static std::vector<char> buffer(KIRV_MAX_PACKET + 1, '\0');
    buffer[0] = '\0';
    if (!kirv_recv_msg(handle, &category, buffer.data())) return 0;
    if (category == KIRV_CMD) {
        std::string command(buffer.data());
        std::string answer;
        // Without a command hook done stays false, so the client still gets an ERROR reply instead
        // of waiting for one.
        bool done = g_hooks.command ? g_hooks.command(handle, command, &answer) : false;
        if (!g_hooks.command) answer = "this server takes no commands";
        kirv_send_msg(handle, done ? KIRV_DONE : KIRV_ERROR, answer.c_str(), 0);
    } else if (category == KIRV_DATA && g_hooks.data) {
        g_hooks.data(handle, std::string(buffer.data()));
    }
    return 0;
}

}  // namespace

void split_command(const std::string &command, std::string *keyword, std::string *rest) {
    // With no blank, substr(0, npos) takes the whole text and rest is empty. Later blanks stay in
    // rest: "NWA_S1P my file" gives "my file".
    std::size_t blank = command.find(' ');
    *keyword = command.substr(0, blank);
    *rest = blank == std::string::npos ? std::string() : command.substr(blank + 1);
}

int run_server(int argc, char **argv, const ServerHooks &hooks) {
    g_hooks = hooks;
    int parent = -1;
    if (!kirv_init(&argc, argv, &parent)) {
        std::fprintf(stderr, "%s: cannot start the message library: %s\n", argv[0],
                     kirv_get_error_message(kirv_get_error_no()));
        return 1;
    }
    kirv_set_callback(on_message);
    KirvWindowHandle window = kirv_window_create();
    if (!window) return 1;
    QOvtMainLoopEx(window);
    for (;;) {
        struct pollfd p{kirv_window_fd(window), POLLIN, 0};
        if (poll(&p, 1, -1) < 0 && errno != EINTR) break;
        KirvWindowMessage message;
        while (kirv_window_peek_message(window, &message, 0, 0, 1)) {
            if (message.message == WM_STDIN) kirv_vt_stdin_handler();
            if (message.message == KIRV_WM_CLOSE) {
                kirv_window_destroy(window);
                kirv_deinit();
            }
        }
        if (kirv_get_error_no() == 43) break;  // the daemon is gone: nobody left to serve
    }
    kirv_window_destroy(window);
    return kirv_deinit() ? 0 : 1;
}

}  // namespace kirv::servers
