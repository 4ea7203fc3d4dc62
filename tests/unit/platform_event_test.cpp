// The manual-reset event: set releases every waiter, and every later wait,
// until reset; its descriptor polls readable exactly while it is set.
#include "platform/platform.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/child_process.h"

using kirv::platform::Event;

namespace {

bool readable_now(int fd) {
    struct pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

}  // namespace

TEST(PlatformEvent, SetReleasesEveryWaiterUntilReset) {
    Event event;
    constexpr int kWaiters = 4;
    std::atomic<int> started{0}, released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i)
        waiters.emplace_back([&] {
            ++started;
            if (event.wait_for(10000)) ++released;
        });
    while (started.load() < kWaiters) std::this_thread::yield();
    EXPECT_EQ(released.load(), 0);
    event.set();
    for (auto &t : waiters) t.join();
    EXPECT_EQ(released.load(), kWaiters);

    // Still set: a later wait passes at once, as often as it is asked.
    event.wait();
    EXPECT_TRUE(event.wait_for(0));
    EXPECT_TRUE(event.is_set());

    event.reset();
    EXPECT_FALSE(event.is_set());
    EXPECT_FALSE(event.wait_for(0));
    EXPECT_FALSE(event.wait_for(20));
}

TEST(PlatformEvent, DescriptorIsReadableExactlyWhileSet) {
    Event event;
    ASSERT_GE(event.fd(), 0);
    struct Step { enum { kSet, kReset } action; bool readable; };
    // Setting twice must not leave a count behind that one reset cannot take.
    const Step steps[] = {{Step::kSet, true}, {Step::kSet, true}, {Step::kReset, false},
                          {Step::kReset, false}, {Step::kSet, true}, {Step::kReset, false}};
    EXPECT_FALSE(readable_now(event.fd()));
    int index = 0;
    for (const auto &step : steps) {
        if (step.action == Step::kSet) event.set(); else event.reset();
        EXPECT_EQ(readable_now(event.fd()), step.readable) << "step " << index;
        EXPECT_EQ(event.is_set(), step.readable) << "step " << index;
        ++index;
    }
}

TEST(PlatformEvent, SetFromAnotherThreadWakesAPoll) {
    Event event;
    std::thread setter([&] { event.set(); });
    struct pollfd p{event.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    setter.join();
    EXPECT_TRUE(event.is_set());
}

// The program's thread sets and resets the event; the reader thread may
// freeze it at any point and then use the event itself.  Run in a child, so
// that a freezer blocked on a lock the frozen thread holds fails the test
// instead of hanging it.
TEST(PlatformEvent, AThreadFrozenWhileItSetsOrResetsNeverBlocksTheFreezer) {
#if defined(__SANITIZE_THREAD__)
    // In a forked child under ThreadSanitizer, freeze signals were seen to
    // go unhandled (the target ran on and never parked), so this stress
    // runs only outside it; the freeze itself is tested there in-process.
    GTEST_SKIP() << "freeze stress in a forked child is not run under ThreadSanitizer";
#endif
    // A failed freeze or resume ends the child at once: the target thread
    // is still running then, so the child cannot return.
    kirv::test::ChildRun run = kirv::test::run_in_child([] {
        Event event;
        std::atomic<bool> stop{false};
        std::atomic<bool> started{false};
        pthread_t target_id{};
        std::thread target([&] {
            target_id = pthread_self();
            started = true;
            while (!stop.load()) {
                event.set();
                event.reset();
                (void)event.is_set();
            }
        });
        while (!started.load()) std::this_thread::yield();
        for (int i = 0; i < 3000; ++i) {
            if (!kirv::platform::freeze_thread(target_id)) _exit(2);
            event.set();
            if (!event.is_set()) _exit(3);
            event.reset();
            if (!kirv::platform::resume_thread(target_id)) _exit(4);
        }
        stop = true;
        target.join();
        return 0;
    }, kirv::test::deadline_in(std::chrono::milliseconds(60000)));
    ASSERT_TRUE(run.finished) << "the freezer was blocked: a frozen thread held the event's lock";
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
}
