// idle_member.cpp -- a library program that connects to the daemon and then
// sits in its loop doing nothing: the daemon-at-scale benchmark connects a
// thousand of them.  Asked "spawn K" by its parent, it first starts K more
// of itself (as the daemon's children, each idle) and answers DONE, so that
// no one process needs more handles than its table holds.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kirv/kirv.h"
#include "window_loop.h"

namespace {

char g_message[KIRV_MAX_PACKET];
bool g_daemon_gone = false;

void spawn(int parent, long count) {
    char reason[KIRV_TEXT_AREA] = "";
    // The table holds KIRV_DEFAULT_HANDLES entries unless told otherwise.
    kirv_num_chan(KIRV_MAX_HANDLES);
    for (long i = 0; i < count; ++i) {
        int handle = -1;
        if (!kirv_invoke(&handle, "idle_member", nullptr, nullptr, 0, reason, nullptr)) {
            const std::string text = "spawned " + std::to_string(i) + " of " + std::to_string(count) + ", error " +
                                     std::to_string(kirv_get_error_no()) + " " + reason;
            kirv_send_msg(parent, KIRV_ERROR, text.c_str(), 0);
            return;
        }
    }
    kirv_send_msg(parent, KIRV_DONE, ("spawned " + std::to_string(count)).c_str(), 0);
}

int on_message(int handle) {
    if (handle < 0) {
        g_daemon_gone = true;
        return 0;
    }
    int category = 0;
    if (!kirv_recv_msg(handle, &category, nullptr)) return 0;
    if (category != KIRV_CMD || !kirv_recv_msg(handle, &category, g_message)) return 0;
    long count = 0;
    if (std::sscanf(g_message, "spawn %ld", &count) == 1 && count >= 0 && count < KIRV_MAX_HANDLES)
        spawn(handle, count);
    else
        kirv_send_msg(handle, KIRV_ERROR, "usage: spawn K (K < the handle table's room)", 0);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    int parent = -1;
    if (!kirv_init(&argc, argv, &parent)) {
        std::fprintf(stderr, "idle_member: kirv_init failed: %d\n", kirv_get_error_no());
        return 2;
    }
    kirv_set_callback(on_message);
    return programs::serve_window(g_daemon_gone);
}
