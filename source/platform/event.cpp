// event.cpp -- the manual-reset event: a condition variable for threads and
// an eventfd that is readable while the event is set, for poll loops.
//
// set, reset and is_set hold the mutex inside a no-freeze region: the
// program's thread sets the event, and a freeze there must not leave the
// mutex held while the freezing reader thread needs the event.
#include "platform/platform.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

namespace kirv::platform {

Event::Event() { fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

Event::~Event() {
    if (fd_ >= 0) ::close(fd_);
}

void Event::set() {
    NoFreezeRegion region;
    std::lock_guard<std::mutex> guard(mutex_);
    if (!set_) {
        set_ = true;
        // The counter stays at 1 while set, so the descriptor polls readable.
        std::uint64_t one = 1;
        if (fd_ >= 0) (void)!::write(fd_, &one, sizeof one);
    }
    cv_.notify_all();
}

void Event::reset() {
    NoFreezeRegion region;
    std::lock_guard<std::mutex> guard(mutex_);
    if (set_) {
        set_ = false;
        std::uint64_t value;
        if (fd_ >= 0) (void)!::read(fd_, &value, sizeof value);
    }
}

void Event::wait() {
    std::unique_lock<std::mutex> guard(mutex_);
    cv_.wait(guard, [this] { return set_; });
}

bool Event::wait_for(int ms) {
    std::unique_lock<std::mutex> guard(mutex_);
    return cv_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return set_; });
}

bool Event::is_set() const {
    NoFreezeRegion region;
    std::lock_guard<std::mutex> guard(mutex_);
    return set_;
}

}  // namespace kirv::platform
