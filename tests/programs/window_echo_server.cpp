// window_echo_server.cpp -- a server whose main loop is poll() on its
// window queue's descriptor: for each WM_STDIN it takes off the queue it
// calls kirv_vt_stdin_handler, which dispatches one message.  It answers
// every CMD with DONE echoing the command, "ask TEXT" first sending CMD TEXT
// back and waiting for its ACK (a synchronous wait, which takes that ACK's
// WM_STDIN off the queue), and "count" with the number of WM_STDIN taken by
// the loop so far; INTR and KILL with DATA "interrupted" and "killed".  It
// ends with 0 when the daemon is gone.
//
// Before that it registers the wrong way twice: a window before kirv_init
// (which must be closed, with WM_CLOSE, and not registered) and a null
// window; then it registers with QOvtMainLoopEx, which reports it idle.
#include <poll.h>

#include <cerrno>
#include <cstdio>

#include "kirv/kirv.h"
#include "echo_answers.h"

namespace {

int g_taken = 0;
bool g_gone = false;

int on_message(int handle) {
    if (handle < 0) {
        g_gone = true;
        return 0;
    }
    answer_echo_message(handle, [] { return g_taken; });
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    KirvWindowHandle early = kirv_window_create();
    if (QOvtMainLoop(early) != 0) return 5;
    KirvWindowMessage closed;
    if (!kirv_window_peek_message(early, &closed, 0, 0, 1) || closed.message != KIRV_WM_CLOSE) return 6;
    kirv_window_destroy(early);
    int parent = -1;
    if (!kirv_init(&argc, argv, &parent)) {
        std::fprintf(stderr, "kirv_init failed: %d\n", KirvErrorNo);
        return 2;
    }
    kirv_set_callback(on_message);
    if (QOvtMainLoop(nullptr) != 0) return 7;
    KirvWindowHandle window = kirv_window_create();
    if (!QOvtMainLoopEx(window)) return 3;
    while (!g_gone) {
        pollfd p{kirv_window_fd(window), POLLIN, 0};
        if (poll(&p, 1, -1) < 0 && errno != EINTR) return 4;
        KirvWindowMessage message;
        while (!g_gone && kirv_window_peek_message(window, &message, 0, 0, 1)) {
            if (message.message != WM_STDIN) continue;
            ++g_taken;
            kirv_vt_stdin_handler();
        }
    }
    std::fputs("window_echo_server: daemon gone\n", stderr);
    kirv_window_destroy(window);
    return 0;
}
