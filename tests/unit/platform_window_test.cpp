// The window queue: filtered takes that leave other messages in order, a
// descriptor that is readable exactly while messages are queued, posts from
// any thread, and destruction that wakes a blocked getter.
#include <kirv/kirv.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/child_process.h"

namespace {

bool readable(int fd, int timeout_ms = 0) {
    struct pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN);
}

struct Window {
    KirvWindowHandle handle = kirv_window_create();
    ~Window() { kirv_window_destroy(handle); }
};

}  // namespace

TEST(PlatformWindow, FilteredGetLeavesOtherMessagesInOrder) {
    Window w;
    ASSERT_NE(w.handle, nullptr);
    const unsigned posted[] = {10, WM_STDIN, 20, WM_STDIN, 30};
    for (unsigned i = 0; i < 5; ++i) ASSERT_EQ(kirv_window_post(w.handle, posted[i], i, -static_cast<intptr_t>(i)), 1);

    struct Take { unsigned first, last; int remove; int result; unsigned message; intptr_t wparam; bool readable_after; };
    const Take takes[] = {
        {WM_STDIN, WM_STDIN, 1, 1, WM_STDIN, 1, true},  // get: first WM_STDIN
        {40, 50, 0, 0, 0, 0, true},                     // peek: nothing in range
        {0, 0, 0, 1, 10, 0, true},                      // peek without removing
        {WM_STDIN, WM_STDIN, 1, 1, WM_STDIN, 3, true},  // get: the second WM_STDIN
        {15, 25, 1, 1, 20, 2, true},                    // peek removing, by range
        {0, 0, 1, 1, 10, 0, true},
        {0, 0, 1, 1, 30, 4, false},
        {0, 0, 1, 0, 0, 0, false},                      // empty
    };
    int index = 0;
    for (const auto &t : takes) {
        KirvWindowMessage m{};
        int result = (t.remove && t.result && index % 3 == 0)
                         ? kirv_window_get_message(w.handle, &m, t.first, t.last)
                         : kirv_window_peek_message(w.handle, &m, t.first, t.last, t.remove);
        EXPECT_EQ(result, t.result) << "take " << index;
        if (t.result) {
            EXPECT_EQ(m.message, t.message) << "take " << index;
            EXPECT_EQ(m.wparam, t.wparam) << "take " << index;
            EXPECT_EQ(m.lparam, -t.wparam) << "take " << index;
            EXPECT_EQ(m.window, w.handle) << "take " << index;
        }
        EXPECT_EQ(readable(kirv_window_fd(w.handle)), t.readable_after) << "take " << index;
        ++index;
    }
}

TEST(PlatformWindow, GetBlocksUntilAMatchingMessageArrives) {
    Window w;
    std::atomic<bool> got{false};
    KirvWindowMessage m{};
    std::thread getter([&] {
        got = kirv_window_get_message(w.handle, &m, WM_STDIN, WM_STDIN) == 1;
    });
    ASSERT_EQ(kirv_window_post(w.handle, KIRV_WM_CLOSE, 0, 0), 1);
    ASSERT_EQ(kirv_window_post(w.handle, WM_STDIN, 7, 0), 1);
    getter.join();
    EXPECT_TRUE(got.load());
    EXPECT_EQ(m.message, static_cast<unsigned>(WM_STDIN));
    EXPECT_EQ(m.wparam, 7);
    // The message it skipped is still there, and the descriptor says so.
    EXPECT_TRUE(readable(kirv_window_fd(w.handle)));
    ASSERT_EQ(kirv_window_peek_message(w.handle, &m, 0, 0, 1), 1);
    EXPECT_EQ(m.message, static_cast<unsigned>(KIRV_WM_CLOSE));
    EXPECT_FALSE(readable(kirv_window_fd(w.handle)));
}

TEST(PlatformWindow, PostFromAnotherThreadWakesAPollOnTheDescriptor) {
    Window w;
    int fd = kirv_window_fd(w.handle);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(readable(fd));
    std::thread poster([&] { kirv_window_post(w.handle, WM_STDIN, 0, 0); });
    EXPECT_TRUE(readable(fd, 10000));
    poster.join();
}

// One notification per message: many posters, one consumer driven by poll,
// and at the end every message taken and the descriptor quiet.
TEST(PlatformWindow, CountsStayInStepUnderConcurrentPosts) {
    Window w;
    constexpr int kPosters = 4, kEach = 500;
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
        posters.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) ASSERT_EQ(kirv_window_post(w.handle, WM_STDIN, p, i), 1);
        });
    int fd = kirv_window_fd(w.handle);
    std::vector<int> next(kPosters, 0);
    int taken = 0;
    while (taken < kPosters * kEach) {
        ASSERT_TRUE(readable(fd, 10000)) << "after " << taken;
        KirvWindowMessage m{};
        while (kirv_window_peek_message(w.handle, &m, 0, 0, 1) == 1) {
            // Each poster's messages come out in the order it posted them.
            ASSERT_EQ(m.lparam, next[m.wparam]++);
            ++taken;
        }
    }
    for (auto &t : posters) t.join();
    EXPECT_EQ(taken, kPosters * kEach);
    EXPECT_FALSE(readable(fd));
}

TEST(PlatformWindow, DestroyWakesABlockedGetterAndRetiresTheHandle) {
    KirvWindowHandle handle = kirv_window_create();
    ASSERT_NE(handle, nullptr);
    std::atomic<int> result{-1};
    std::atomic<bool> entered{false};
    std::thread getter([&] {
        KirvWindowMessage m{};
        entered = true;
        result = kirv_window_get_message(handle, &m, WM_STDIN, WM_STDIN);
    });
    while (!entered.load()) std::this_thread::yield();
    kirv_window_post(handle, 99, 0, 0);  // not wanted: the getter keeps waiting
    kirv_window_destroy(handle);
    getter.join();
    EXPECT_EQ(result.load(), 0);

    KirvWindowMessage m{};
    EXPECT_EQ(kirv_window_fd(handle), -1);
    EXPECT_EQ(kirv_window_post(handle, WM_STDIN, 0, 0), 0);
    EXPECT_EQ(kirv_window_get_message(handle, &m, 0, 0), 0);
    EXPECT_EQ(kirv_window_peek_message(handle, &m, 0, 0, 1), 0);
    kirv_window_destroy(handle);  // twice: ignored
    EXPECT_EQ(kirv_window_fd(nullptr), -1);
    EXPECT_EQ(kirv_window_post(nullptr, WM_STDIN, 0, 0), 0);
    EXPECT_EQ(kirv_window_get_message(nullptr, &m, 0, 0), 0);
}

// The reader thread freezes the program's thread wherever it is and may then
// post to and take from the same window.  A program's thread frozen while it
// held the window's lock would stop the freezer for ever: each freeze here
// finds the target posting, taking or waiting in a loop.  Run in a child,
// so that a deadlock ends in a failed test rather than a hung one.
TEST(PlatformWindow, AThreadFrozenAnywhereInTheQueueNeverBlocksTheFreezer) {
#if defined(__SANITIZE_THREAD__)
    // In a forked child under ThreadSanitizer, freeze signals were seen to
    // go unhandled (the target ran on and never parked), so this stress
    // runs only outside it; the freeze itself is tested there in-process.
    GTEST_SKIP() << "freeze stress in a forked child is not run under ThreadSanitizer";
#endif
    // A failed freeze or resume ends the child at once: the target thread
    // is still running then, so the child cannot return.
    kirv::test::ChildRun run = kirv::test::run_in_child([] {
        KirvWindowHandle handle = kirv_window_create();
        std::atomic<bool> stop{false};
        std::atomic<long> rounds{0};
        std::atomic<bool> started{false};
        pthread_t target_id{};
        std::thread target([&] {
            target_id = pthread_self();
            started = true;
            KirvWindowMessage m{};
            while (!stop.load()) {
                kirv_window_post(handle, 1, 0, 0);
                kirv_window_get_message(handle, &m, 1, 1);
                kirv_window_peek_message(handle, &m, 3, 3, 1);
                rounds.fetch_add(1);
            }
        });
        while (!started.load()) std::this_thread::yield();
        KirvWindowMessage m{};
        for (int i = 0; i < 3000; ++i) {
            if (!kirv::platform::freeze_thread(target_id)) _exit(2);
            kirv_window_post(handle, 2, 0, 0);
            if (kirv_window_peek_message(handle, &m, 2, 2, 1) != 1) _exit(3);
            (void)kirv_window_fd(handle);
            if (!kirv::platform::resume_thread(target_id)) _exit(4);
        }
        stop = true;
        // A getter waiting for message 1 is released by one more.
        kirv_window_post(handle, 1, 0, 0);
        target.join();
        return rounds.load() > 0 ? 0 : 5;
    }, kirv::test::deadline_in(std::chrono::milliseconds(60000)));
    ASSERT_TRUE(run.finished) << "the freezer was blocked: a frozen thread held the window's lock";
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
}
