// window_loop.h -- the event loop of the test servers: a window registered
// with the library, a poll on its descriptor, and kirv_vt_stdin_handler for
// each WM_STDIN, as a console server's loop would be.
#pragma once

#include <kirv/kirv.h>
#include <poll.h>

namespace programs {

// serve_window serves the library's notifications until gone turns true
// (the callback sets it when the daemon has gone).  After each round step()
// runs; while busy() is true the poll does not block.  3 when no window
// could be registered, else 0.
template <typename Busy, typename Step>
int serve_window(const bool &gone, Busy busy, Step step) {
    KirvWindowHandle window = kirv_window_create();
    if (window == nullptr || !QOvtMainLoop(window)) return 3;
    pollfd input{kirv_window_fd(window), POLLIN, 0};
    while (!gone) {
        if (::poll(&input, 1, busy() ? 0 : -1) < 0) continue;
        KirvWindowMessage message;
        while (!gone && kirv_window_peek_message(window, &message, 0, 0, 1))
            if (message.message == WM_STDIN) kirv_vt_stdin_handler();
        step();
    }
    return 0;
}

inline int serve_window(const bool &gone) {
    return serve_window(gone, [] { return false; }, [] {});
}

}  // namespace programs
