// The freeze of another thread, no-freeze regions, and the re-entrant lock
// that the freezer may borrow from the frozen owner.  Progress is observed
// through counters and handshakes, never through sleeps.
#include "platform/platform.h"

#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/thread_sanitizer.h"

using namespace kirv::platform;

namespace {

using Clock = std::chrono::steady_clock;

// wait_until polls a condition (yielding) and fails the test at the deadline.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
    auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        sched_yield();
    }
    return true;
}

// busy_work gives the machine time to run a thread that is not frozen: many
// scheduler passes, each a chance for the target to advance its counter.
void busy_work() {
    for (int i = 0; i < 2000; ++i) sched_yield();
}

// Worker counts as fast as it can until told to stop; the yield is a system
// call, so signals reach it promptly even under instrumentation.
struct Worker {
    std::atomic<long> counter{0};
    std::atomic<bool> stop{false};
    std::thread thread;
    template <typename Body>
    explicit Worker(Body body) : thread([this, body] { body(*this); }) {}
    Worker() : Worker([](Worker &self) { self.count_until_stopped(); }) {}
    void count_until_stopped() {
        while (!stop.load()) {
            counter.fetch_add(1);
            sched_yield();
        }
    }
    ~Worker() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
};

}  // namespace

TEST(PlatformFreeze, FrozenThreadMakesNoProgressAndContinuesAfterResume) {
    KIRV_SKIP_FREEZE_OF_A_BLOCKED_THREAD_UNDER_TSAN();
    ASSERT_TRUE(freeze_install());
    Worker worker;
    ASSERT_TRUE(wait_until([&] { return worker.counter.load() > 100; }));
    pthread_t target = worker.thread.native_handle();
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(freeze_thread(target));
        EXPECT_TRUE(is_frozen_by_me(target));
        long frozen_at = worker.counter.load();
        busy_work();
        EXPECT_EQ(worker.counter.load(), frozen_at) << "round " << round;
        ASSERT_TRUE(resume_thread(target));
        EXPECT_FALSE(is_frozen_by_me(target));
        EXPECT_TRUE(wait_until([&] { return worker.counter.load() > frozen_at + 100; })) << "round " << round;
    }
}

TEST(PlatformFreeze, RefusesSelfDoubleAndUnfrozenRequests) {
    ASSERT_TRUE(freeze_install());
    EXPECT_FALSE(freeze_thread(pthread_self()));
    Worker worker;
    pthread_t target = worker.thread.native_handle();
    EXPECT_FALSE(resume_thread(target));  // not frozen
    ASSERT_TRUE(freeze_thread(target));
    std::atomic<int> second{-1};
    std::thread other([&] { second = freeze_thread(target) ? 1 : 0; });
    other.join();
    EXPECT_EQ(second.load(), 0);  // one freezer at a time
    std::atomic<bool> other_holds{true};
    std::thread([&] { other_holds = is_frozen_by_me(target); }).join();
    EXPECT_FALSE(other_holds.load());
    ASSERT_TRUE(resume_thread(target));
}

// A system call the target was blocked in goes on after the freeze: the
// handler is installed with SA_RESTART, so the read is not cut short.
TEST(PlatformFreeze, BlockedReadContinuesAcrossAFreeze) {
    KIRV_SKIP_FREEZE_OF_A_BLOCKED_THREAD_UNDER_TSAN();
    ASSERT_TRUE(freeze_install());
    int fds[2];
    ASSERT_TRUE(make_pipe(fds, 0));
    std::atomic<bool> reading{false};
    std::atomic<long> result{-2};
    std::atomic<int> error{0};
    char got = 0;
    std::thread reader([&] {
        reading = true;
        long n = ::read(fds[0], &got, 1);
        error = n < 0 ? errno : 0;
        result = n;
    });
    ASSERT_TRUE(wait_until([&] { return reading.load(); }));
    ASSERT_TRUE(freeze_thread(reader.native_handle()));
    ASSERT_TRUE(resume_thread(reader.native_handle()));
    EXPECT_EQ(result.load(), -2);  // still reading
    ASSERT_TRUE(write_all(fds[1], "x", 1));
    reader.join();
    EXPECT_EQ(result.load(), 1) << "errno " << error.load();
    EXPECT_EQ(got, 'x');
    ::close(fds[0]);
    ::close(fds[1]);
}

// The target sits in two nested regions while counting.  A freeze asked for
// meanwhile is not granted while it is inside either level; it is granted
// at the end of the outer level, before the code after the region runs.
TEST(PlatformFreeze, FreezeInsideNoFreezeRegionIsGrantedWhenTheRegionEnds) {
    ASSERT_TRUE(freeze_install());
    std::atomic<int> leave_level{0};  // 1: leave the inner level, 2: the outer too
    std::atomic<int> level{0};
    std::atomic<long> after_region{0};
    Worker worker([&](Worker &self) {
        {
            NoFreezeRegion outer;
            {
                NoFreezeRegion inner;
                level = 2;
                while (leave_level.load() < 1) {
                    self.counter.fetch_add(1);
                    sched_yield();
                }
            }
            level = 1;
            while (leave_level.load() < 2) {
                self.counter.fetch_add(1);
                sched_yield();
            }
        }
        while (!self.stop.load()) {
            after_region.fetch_add(1);
            sched_yield();
        }
    });
    ASSERT_TRUE(wait_until([&] { return level.load() == 2; }));
    pthread_t target = worker.thread.native_handle();
    std::atomic<bool> requested{false}, granted{false}, release{false};
    std::thread freezer([&] {
        requested = true;
        granted = freeze_thread(target);
        // Holds the freeze until the test has looked, then lets go.
        while (!release.load()) sched_yield();
        resume_thread(target);
    });
    ASSERT_TRUE(wait_until([&] { return requested.load(); }));
    for (int wanted : {1, 2}) {
        long seen = worker.counter.load();
        // Still counting inside the region: the request did not park it.
        EXPECT_TRUE(wait_until([&] { return worker.counter.load() > seen + 2000; })) << "level " << level.load();
        EXPECT_FALSE(granted.load()) << "level " << level.load();
        if (wanted == 1) {
            leave_level = 1;
            ASSERT_TRUE(wait_until([&] { return level.load() == 1; }));
        }
    }
    leave_level = 2;
    ASSERT_TRUE(wait_until([&] { return granted.load(); }));
    long frozen_after = after_region.load();
    busy_work();
    EXPECT_EQ(after_region.load(), frozen_after);
    release = true;
    freezer.join();
    EXPECT_TRUE(wait_until([&] { return after_region.load() > frozen_after; }));
}

TEST(PlatformRecursiveLock, FreezerBorrowsTheLockTheFrozenOwnerHolds) {
    ASSERT_TRUE(freeze_install());
    RecursiveLock lock;
    std::atomic<bool> holding{false};
    Worker owner([&](Worker &self) {
        lock.lock();
        lock.lock();
        holding = true;
        self.count_until_stopped();
        lock.unlock();
        lock.unlock();
    });
    ASSERT_TRUE(wait_until([&] { return holding.load(); }));
    pthread_t target = owner.thread.native_handle();

    // A bystander is excluded before and during the freeze.
    auto bystander_gets_it = [&] {
        std::atomic<bool> got{false};
        std::thread([&] { if ((got = lock.try_lock())) lock.unlock(); }).join();
        return got.load();
    };
    EXPECT_FALSE(bystander_gets_it());
    EXPECT_FALSE(lock.try_lock());

    ASSERT_TRUE(freeze_thread(target));
    lock.lock();  // would deadlock without borrowing
    EXPECT_TRUE(lock.try_lock());
    EXPECT_FALSE(bystander_gets_it());
    lock.unlock();
    lock.unlock();
    ASSERT_TRUE(resume_thread(target));

    // Borrowing gave nothing away: the owner still holds it afterwards.
    EXPECT_FALSE(lock.try_lock());
    owner.stop = true;
    owner.thread.join();
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

TEST(PlatformRecursiveLock, ExcludesBetweenUnfrozenThreadsAndReenters) {
    RecursiveLock lock;
    long shared = 0;
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    constexpr int kRounds = 20000;
    auto body = [&] {
        for (int i = 0; i < kRounds; ++i) {
            lock.lock();
            lock.lock();
            if (inside.fetch_add(1) != 0) overlap = true;
            ++shared;
            inside.fetch_sub(1);
            lock.unlock();
            lock.unlock();
        }
    };
    std::thread a(body), b(body);
    a.join();
    b.join();
    EXPECT_FALSE(overlap.load());
    EXPECT_EQ(shared, 2L * kRounds);
    // An unlock by a thread that does not hold it changes nothing.
    lock.lock();
    std::thread([&] { lock.unlock(); }).join();
    std::atomic<bool> got{true};
    std::thread([&] { got = lock.try_lock(); }).join();
    EXPECT_FALSE(got.load());
    lock.unlock();
}
