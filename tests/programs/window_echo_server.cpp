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
#include <string>
#include <vector>

#include "kirv/kirv.h"

namespace {

int g_taken = 0;
bool g_gone = false;

int on_message(int handle) {
    if (handle < 0) {
        g_gone = true;
        return 0;
    }
    static std::vector<char> buffer(KIRV_MAX_PACKET + 1);
    int category = 0;
    buffer[0] = '\0';
    if (!kirv_recv_msg(handle, &category, buffer.data())) return 0;
    // INTR and KILL run on the reader thread with the program's thread
    // frozen wherever its loop is; the answer goes out from there.
    if (category == KIRV_INTR || category == KIRV_KILL) {
        kirv_send_msg(handle, KIRV_DATA, category == KIRV_INTR ? "interrupted" : "killed", 0);
        return 0;
    }
    if (category != KIRV_CMD) return 0;
    std::string command(buffer.data());
    std::string answer = command;
    if (command.rfind("ask ", 0) == 0) {
        if (!kirv_send_msg(handle, KIRV_CMD, command.substr(4).c_str(), 0)) return 0;
        answer = "asked";
    } else if (command == "count") {
        answer = std::to_string(g_taken);
    }
    kirv_send_msg(handle, KIRV_DONE, answer.c_str(), 0);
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
