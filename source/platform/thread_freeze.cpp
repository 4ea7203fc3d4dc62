// thread_freeze.cpp -- stopping another thread where it stands and letting it
// go on: a real-time signal parks the target in sigsuspend until resumed.
//
// Handshake: the freezer fills a slot, sends the freeze signal with the
// slot's address as the signal value, and waits on the slot's "parked"
// semaphore.  The target's handler posts it and sleeps in sigsuspend until
// the slot says "resumed"; resume_thread sets that, sends the wake signal
// and waits for "left", so a slot is never reused while its target is still
// inside the handler.  Only async-signal-safe calls (sem_post, sigsuspend,
// lock-free atomics) are made inside the handler.
#include "platform/platform.h"

#include <semaphore.h>
#include <signal.h>

#include <array>
#include <cerrno>
#include <mutex>

namespace kirv::platform {

namespace {

// Offsets from SIGRTMIN that no common library in this suite's processes
// uses (glibc keeps the two below SIGRTMIN for itself).
int freeze_signal() { return SIGRTMIN + 6; }
int wake_signal() { return SIGRTMIN + 7; }

struct FreezeSlot {
    bool in_use = false;  // guarded by registry_mutex
    pthread_t target{};
    pthread_t freezer{};
    std::atomic<bool> resumed{false};
    sem_t parked;
    sem_t left;
};

constexpr std::size_t kSlots = 16;
std::array<FreezeSlot, kSlots> slots;
std::mutex registry_mutex;
std::once_flag install_once;
bool installed = false;

// The region depth and a freeze that arrived inside the region.  Read by the
// signal handler, so the TLS model must not allocate on first touch.
thread_local std::atomic<int> no_freeze_depth __attribute__((tls_model("initial-exec"))){0};
thread_local std::atomic<FreezeSlot *> deferred_freeze __attribute__((tls_model("initial-exec"))){nullptr};

// park posts "parked" and sleeps until the slot is resumed.  Both signals are
// blocked across the check of "resumed" and released only inside sigsuspend,
// so a wake that lands between the check and the sleep is kept pending and
// ends the sleep instead of being lost.  Called from the handler and, for a
// deferred freeze, from ordinary code.
void park(FreezeSlot *slot) {
    int saved = errno;
    sigset_t both, previous;
    sigemptyset(&both);
    sigaddset(&both, freeze_signal());
    sigaddset(&both, wake_signal());
    pthread_sigmask(SIG_BLOCK, &both, &previous);
    sigset_t wait_mask = previous;
    sigaddset(&wait_mask, freeze_signal());
    sigdelset(&wait_mask, wake_signal());
    sem_post(&slot->parked);
    while (!slot->resumed.load(std::memory_order_acquire)) sigsuspend(&wait_mask);
    sem_post(&slot->left);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = saved;
}

void on_freeze(int, siginfo_t *info, void *) {
    auto *slot = static_cast<FreezeSlot *>(info->si_value.sival_ptr);
    if (slot == nullptr) return;
    if (no_freeze_depth.load(std::memory_order_relaxed) > 0) {
        deferred_freeze.store(slot, std::memory_order_relaxed);
        return;
    }
    park(slot);
}

void on_wake(int) {}

void install() {
    for (auto &slot : slots) {
        sem_init(&slot.parked, 0, 0);
        sem_init(&slot.left, 0, 0);
    }
    struct sigaction freeze{};
    freeze.sa_sigaction = on_freeze;
    freeze.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&freeze.sa_mask);
    // The wake signal stays blocked until the handler's sigsuspend, so a
    // resume that comes early is kept pending rather than lost.
    sigaddset(&freeze.sa_mask, wake_signal());
    struct sigaction wake{};
    wake.sa_handler = on_wake;
    wake.sa_flags = SA_RESTART;
    sigemptyset(&wake.sa_mask);
    installed = sigaction(freeze_signal(), &freeze, nullptr) == 0 && sigaction(wake_signal(), &wake, nullptr) == 0;
}

void wait_on(sem_t *semaphore) {
    while (sem_wait(semaphore) != 0 && errno == EINTR) {
    }
}

FreezeSlot *find_slot(pthread_t target) {
    for (auto &slot : slots)
        if (slot.in_use && pthread_equal(slot.target, target)) return &slot;
    return nullptr;
}

}  // namespace

bool freeze_install() {
    std::call_once(install_once, install);
    return installed;
}

bool freeze_thread(pthread_t target) {
    if (!freeze_install() || pthread_equal(target, pthread_self())) return false;
    FreezeSlot *slot = nullptr;
    {
        std::lock_guard<std::mutex> guard(registry_mutex);
        if (find_slot(target) != nullptr) return false;  // one freezer at a time
        for (auto &candidate : slots) {
            if (!candidate.in_use) {
                slot = &candidate;
                break;
            }
        }
        if (slot == nullptr) return false;
        slot->in_use = true;
        slot->target = target;
        slot->freezer = pthread_self();
        slot->resumed.store(false, std::memory_order_relaxed);
    }
    union sigval value;
    value.sival_ptr = slot;
    if (pthread_sigqueue(target, freeze_signal(), value) != 0) {
        std::lock_guard<std::mutex> guard(registry_mutex);
        slot->in_use = false;
        return false;
    }
    wait_on(&slot->parked);
    return true;
}

bool resume_thread(pthread_t target) {
    FreezeSlot *slot;
    {
        std::lock_guard<std::mutex> guard(registry_mutex);
        slot = find_slot(target);
        if (slot == nullptr) return false;
    }
    slot->resumed.store(true, std::memory_order_release);
    if (pthread_kill(target, wake_signal()) != 0) return false;
    wait_on(&slot->left);
    std::lock_guard<std::mutex> guard(registry_mutex);
    slot->in_use = false;
    return true;
}

bool is_frozen_by_me(pthread_t target) {
    std::lock_guard<std::mutex> guard(registry_mutex);
    FreezeSlot *slot = find_slot(target);
    return slot != nullptr && pthread_equal(slot->freezer, pthread_self());
}

NoFreezeRegion::NoFreezeRegion() {
    no_freeze_depth.fetch_add(1, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

NoFreezeRegion::~NoFreezeRegion() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (no_freeze_depth.fetch_sub(1, std::memory_order_relaxed) != 1) return;
    // Leaving the outermost level: a freeze that was held back is granted
    // now, by parking here exactly as the handler would have.
    FreezeSlot *slot = deferred_freeze.exchange(nullptr, std::memory_order_relaxed);
    if (slot != nullptr) park(slot);
}

}  // namespace kirv::platform
