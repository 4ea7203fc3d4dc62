// memory.cpp -- allocation with the low-memory handler and its reserve.
//
// The handler is read afresh for every round, outside the lock: the library's
// own handler exchanges itself out while it builds its message and allocates
// meanwhile, and that allocation must find no handler rather than recurse or
// deadlock.
#include "support/support.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace {

std::mutex handler_mutex;
SupMemRecoverFunc installed_handler = nullptr;
unsigned installed_reserve = 0;
std::atomic<int> failures_to_inject{0};

// A handler that keeps saying "try again" while memory stays short must not
// make an allocation spin.
constexpr int kMaxRecoveryRounds = 16;

bool injected_failure() {
    int left = failures_to_inject.load();
    while (left > 0 && !failures_to_inject.compare_exchange_weak(left, left - 1)) {
    }
    return left > 0;
}

template <typename Allocate>
void *allocate_with_recovery(std::size_t size, Allocate allocate) {
    for (int round = 0;; ++round) {
        void *block = injected_failure() ? nullptr : allocate();
        if (block != nullptr || round == kMaxRecoveryRounds) return block;
        SupMemRecoverFunc handler;
        unsigned reserve;
        {
            std::lock_guard<std::mutex> guard(handler_mutex);
            handler = installed_handler;
            reserve = installed_reserve;
        }
        unsigned request = size > 0xffffffffu ? 0xffffffffu : static_cast<unsigned>(size);
        if (handler == nullptr || handler(reserve, request) != 1) return nullptr;
    }
}

}  // namespace

namespace kirv::support {

void fail_next_allocations(int count) { failures_to_inject.store(count > 0 ? count : 0); }

}  // namespace kirv::support

extern "C" {

void *sup_malloc(size_t size) {
    std::size_t n = size ? size : 1;
    return allocate_with_recovery(size, [n] { return std::malloc(n); });
}

void *sup_realloc(void *block, size_t size) {
    std::size_t n = size ? size : 1;
    return allocate_with_recovery(size, [block, n] { return std::realloc(block, n); });
}

void *sup_mem_alloc(int, size_t size) { return sup_malloc(size); }

void sup_mem_free(void *block) { std::free(block); }

void sup_mem_recover_func(SupMemRecoverFunc *handler, unsigned *reserve) {
    std::lock_guard<std::mutex> guard(handler_mutex);
    if (handler != nullptr) {
        SupMemRecoverFunc previous = installed_handler;
        installed_handler = *handler;
        *handler = previous;
    }
    if (reserve != nullptr) {
        unsigned previous = installed_reserve;
        installed_reserve = *reserve;
        *reserve = previous;
    }
}

}  // extern "C"
