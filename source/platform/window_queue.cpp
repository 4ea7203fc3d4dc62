// window_queue.cpp -- the window that stands in for window messages: a queue
// of messages with an eventfd whose count is the number queued, so a
// poll/epoll loop can wait on it, and filtered blocking takes.
//
// Handles are checked against the table of live windows on every call, so a
// destroyed or made-up handle is refused instead of followed.
//
// The program's thread, which takes messages, can be frozen at any point
// while the reader thread handles an interrupt, and that handler may itself
// take or post messages of the same window.  So the window's mutex is held
// only inside no-freeze regions, and a getter waits for the next post on a
// counter outside both, never in a frozen hold of the mutex.  The table
// holds shared ownership: a getter blocked in one window keeps it alive
// while kirv_window_destroy wakes it, and the last user frees it.
#include "platform/platform.h"

#include <kirv/kirv.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

struct KirvWindow {
    std::mutex mutex;
    std::deque<KirvWindowMessage> messages;
    bool destroyed = false;
    int fd = -1;
    // Raised by every post and by the destroy; getters wait for a change.
    std::atomic<unsigned> changes{0};

    ~KirvWindow() {
        if (fd >= 0) ::close(fd);
    }
};

namespace {

std::mutex table_mutex;
std::unordered_map<KirvWindow *, std::shared_ptr<KirvWindow>> &live_windows() {
    static auto *table = new std::unordered_map<KirvWindow *, std::shared_ptr<KirvWindow>>;
    return *table;
}

std::shared_ptr<KirvWindow> find(KirvWindowHandle handle) {
    if (handle == nullptr) return nullptr;
    kirv::platform::NoFreezeRegion region;
    std::lock_guard<std::mutex> guard(table_mutex);
    auto found = live_windows().find(handle);
    return found == live_windows().end() ? nullptr : found->second;
}

bool wanted(const KirvWindowMessage &message, unsigned first, unsigned last) {
    if (first == 0 && last == 0) return true;
    return message.message >= first && message.message <= last;
}

// take moves the first wanted message out; the descriptor's count goes down
// by one with it (semaphore mode), keeping the two in step.
bool take(KirvWindow &window, KirvWindowMessage *out, unsigned first, unsigned last, bool remove) {
    for (auto it = window.messages.begin(); it != window.messages.end(); ++it) {
        if (!wanted(*it, first, last)) continue;
        if (out) *out = *it;
        if (remove) {
            window.messages.erase(it);
            std::uint64_t one;
            (void)!::read(window.fd, &one, sizeof one);
        }
        return true;
    }
    return false;
}

}  // namespace

extern "C" {

KirvWindowHandle kirv_window_create(void) {
    auto window = std::make_shared<KirvWindow>();
    window->fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
    if (window->fd < 0) return nullptr;
    kirv::platform::NoFreezeRegion region;
    std::lock_guard<std::mutex> guard(table_mutex);
    live_windows().emplace(window.get(), window);
    return window.get();
}

void kirv_window_destroy(KirvWindowHandle handle) {
    std::shared_ptr<KirvWindow> window;
    {
        kirv::platform::NoFreezeRegion region;
        std::lock_guard<std::mutex> guard(table_mutex);
        auto found = live_windows().find(handle);
        if (found == live_windows().end()) return;
        window = std::move(found->second);
        live_windows().erase(found);
    }
    {
        kirv::platform::NoFreezeRegion region;
        std::lock_guard<std::mutex> guard(window->mutex);
        window->destroyed = true;
        window->messages.clear();
        window->changes.fetch_add(1);
    }
    window->changes.notify_all();
}

int kirv_window_fd(KirvWindowHandle handle) {
    auto window = find(handle);
    return window ? window->fd : -1;
}

int kirv_window_post(KirvWindowHandle handle, unsigned message, intptr_t wparam, intptr_t lparam) {
    auto window = find(handle);
    if (!window) return 0;
    {
        kirv::platform::NoFreezeRegion region;
        std::lock_guard<std::mutex> guard(window->mutex);
        if (window->destroyed) return 0;
        std::uint64_t one = 1;
        if (::write(window->fd, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) return 0;
        window->messages.push_back(KirvWindowMessage{handle, message, wparam, lparam});
        window->changes.fetch_add(1);
    }
    window->changes.notify_all();
    return 1;
}

int kirv_window_get_message(KirvWindowHandle handle, KirvWindowMessage *message, unsigned first, unsigned last) {
    auto window = find(handle);
    if (!window) return 0;
    for (;;) {
        unsigned seen;
        {
            kirv::platform::NoFreezeRegion region;
            std::lock_guard<std::mutex> guard(window->mutex);
            if (window->destroyed) return 0;
            if (take(*window, message, first, last, true)) return 1;
            seen = window->changes.load();
        }
        // A post between the take above and this wait has changed the
        // counter already, and the wait returns at once.
        window->changes.wait(seen);
    }
}

int kirv_window_peek_message(KirvWindowHandle handle, KirvWindowMessage *message, unsigned first, unsigned last,
                             int remove) {
    auto window = find(handle);
    if (!window) return 0;
    kirv::platform::NoFreezeRegion region;
    std::lock_guard<std::mutex> guard(window->mutex);
    if (window->destroyed) return 0;
    return take(*window, message, first, last, remove != 0) ? 1 : 0;
}

}  // extern "C"
