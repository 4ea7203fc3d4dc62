// event_loop.cpp -- the notifications that bring the program's event loop
// back for a message: WM_STDIN on the registered window's queue, or the
// poster that libkirv_qt installs for a registered Qt object.
//
// libkirv does not link Qt: the Qt object is an opaque pointer with a poster
// and a remover supplied by libkirv_qt.  The registration is read by the
// reader thread while the program's thread may change it, so both sides go
// through one lock; its critical sections are no-freeze regions, because an
// INTR callback that queues a message posts from the reader thread while the
// program's thread is frozen.
#include <cstdio>
#include <mutex>

#include "reader/reader.h"

namespace kirv {
namespace {

struct QtNotifier {
    void *object = nullptr;
    void (*post)(void *object) = nullptr;
    void (*remove)(void *object) = nullptr;
};

std::mutex g_registration_lock;
KirvWindowHandle g_window = nullptr;
QtNotifier g_qt;
int g_posts = 0;                    // reader thread only: WM_STDIN posted, for the trace

bool post_to_qt() {
    if (!g_qt.object || !g_qt.post) return false;
    g_qt.post(g_qt.object);
    return true;
}

}  // namespace

// The pending count is raised under the registration lock together with
// the post, so that a window registered meanwhile either got this
// notification or counts the message as waiting and posts for it itself.
// It is raised before the post: the handler woken by the notification
// returns at once when it finds no pending message, and the message would
// then wait for a notification that never comes.
void notify_from_reader() {
    platform::NoFreezeRegion region;
    std::lock_guard<std::mutex> guard(g_registration_lock);
    kirv_stdinMsgCount(1);
    if (g_window) {
        kirv_window_post(g_window, WM_STDIN, 0, 0);
        trace("@@@ + PostMessage(%d) ===> WM_STDIN\n", ++g_posts);
    } else {
        post_to_qt();
    }
}

}  // namespace kirv

using namespace kirv;

extern "C" {

int QOvtMainLoop(KirvWindowHandle window) {
    if (!stdio_ready()) {
        kirv::say("QOvtMainLoop: invalid stdio redirection, use -yav_debug or qodaemon, aborting...\n");
        if (window) kirv_window_post(window, KIRV_WM_CLOSE, 0, 0);
        return 0;
    }
    if (!window) {
        kirv::say("QOvtMainLoop: Window handle = (null), aborting...\n");
        return 0;
    }
    platform::NoFreezeRegion region;
    std::lock_guard<std::mutex> guard(g_registration_lock);
    bool first = !g_window && !g_qt.object;
    g_window = window;
    // Messages that arrived between kirv_init and this registration were
    // announced to nobody: each gets its notification now, or the loop
    // would never come back for them.
    if (first) {
        int waiting = kirv_stdinMsgCount(0) + kirv_queueMsgCount(0);
        for (int i = 0; i < waiting; ++i) kirv_window_post(window, WM_STDIN, 0, 0);
    }
    return 1;
}

int kirvP_set_qt_notifier(void *object, void (*post)(void *object), void (*remove)(void *object)) {
    platform::NoFreezeRegion region;
    std::lock_guard<std::mutex> guard(g_registration_lock);
    if (!object || !post) {
        g_qt = QtNotifier{};
        return 1;
    }
    bool first = !g_window && !g_qt.object;
    g_qt = QtNotifier{object, post, remove};
    // As for a window: what arrived before anything was registered was
    // announced to nobody, and the loop would never come back for it.
    if (first) {
        int waiting = kirv_stdinMsgCount(0) + kirv_queueMsgCount(0);
        for (int i = 0; i < waiting; ++i) post(object);
    }
    return 1;
}

int kirv_post_stdin_msg(void) {
    platform::NoFreezeRegion region;
    std::lock_guard<std::mutex> guard(g_registration_lock);
    if (!post_to_qt() && g_window) kirv_window_post(g_window, WM_STDIN, 0, 0);
    return 1;
}

int kirv_remove_stdin_msg(void) {
    KirvWindowHandle window;
    {
        platform::NoFreezeRegion region;
        std::lock_guard<std::mutex> guard(g_registration_lock);
        if (g_qt.object) {
            if (g_qt.remove) g_qt.remove(g_qt.object);
            return 1;
        }
        window = g_window;
    }
    if (!window) return 1;
    // Outside the lock: the take waits until the notification is there, and
    // the reader thread must be able to post it meanwhile.
    KirvWindowMessage message;
    return kirv_window_get_message(window, &message, WM_STDIN, WM_STDIN);
}

}  // extern "C"
