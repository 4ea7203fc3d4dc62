// recursive_lock.cpp -- the re-entrant critical section, which the thread
// holding the owner frozen may borrow.
//
// The bookkeeping runs inside a no-freeze region: a thread frozen while it
// held the internal mutex would block every later lock(), the freezer's
// included.  The region ends after the mutex is released (the guard is
// declared after it), so a deferred freeze parks the thread outside it.  A
// thread waiting for the lock is therefore not freezable until it has it.
#include "platform/platform.h"

namespace kirv::platform {

void RecursiveLock::lock() {
    NoFreezeRegion region;
    std::unique_lock<std::mutex> guard(mutex_);
    pthread_t self = pthread_self();
    for (;;) {
        if (!owned_) {
            owned_ = true;
            owner_ = self;
            depth_ = 1;
            return;
        }
        if (pthread_equal(owner_, self)) {
            ++depth_;
            return;
        }
        // The owner is parked at a safe point and this thread acts for it.
        if (is_frozen_by_me(owner_)) {
            ++borrowed_depth_;
            return;
        }
        cv_.wait(guard);
    }
}

bool RecursiveLock::try_lock() {
    NoFreezeRegion region;
    std::lock_guard<std::mutex> guard(mutex_);
    pthread_t self = pthread_self();
    if (!owned_) {
        owned_ = true;
        owner_ = self;
        depth_ = 1;
        return true;
    }
    if (pthread_equal(owner_, self)) {
        ++depth_;
        return true;
    }
    if (is_frozen_by_me(owner_)) {
        ++borrowed_depth_;
        return true;
    }
    return false;
}

void RecursiveLock::unlock() {
    NoFreezeRegion region;
    std::lock_guard<std::mutex> guard(mutex_);
    if (!owned_) return;
    if (!pthread_equal(owner_, pthread_self())) {
        // Only a borrower releases a lock it does not own; anyone else's
        // unlock is a caller fault and changes nothing.
        if (borrowed_depth_ > 0 && is_frozen_by_me(owner_)) --borrowed_depth_;
        return;
    }
    if (--depth_ == 0) {
        owned_ = false;
        cv_.notify_all();
    }
}

}  // namespace kirv::platform
