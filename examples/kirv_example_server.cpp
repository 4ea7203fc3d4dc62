// kirv_example_server.cpp -- a server whose main loop is a poll loop on the
// library's window queue: one WM_STDIN per message, each handed to
// kirv_vt_stdin_handler(); a long command runs in slices between messages.
#include <poll.h>

#include <cstdio>

#include "kirv/kirv.h"
#include "server_commands.h"

int main(int argc, char **argv) {
    int parent = -1;
    if (!kirv_init(&argc, argv, &parent)) {
        std::fprintf(stderr, "example server: %s\n", kirv_get_error_message(kirv_get_error_no()));
        return 1;
    }
    KirvWindowHandle window = kirv_window_create();
    if (window == nullptr || !QOvtMainLoop(window)) return 1;
    example::install_commands(nullptr);

    pollfd input{kirv_window_fd(window), POLLIN, 0};
    for (;;) {
        // While a computation runs, only look for messages; otherwise sleep
        // until one comes.
        int ready = poll(&input, 1, example::has_work() ? 0 : -1);
        if (ready < 0) continue;
        KirvWindowMessage message;
        while (kirv_window_peek_message(window, &message, 0, 0, 1)) {
            if (message.message == WM_STDIN) kirv_vt_stdin_handler();
            if (message.message == KIRV_WM_CLOSE) kirv_deinit();
        }
        if (example::daemon_gone()) break;
        example::work_step();
    }
    kirv_window_destroy(window);
    return 0;
}
