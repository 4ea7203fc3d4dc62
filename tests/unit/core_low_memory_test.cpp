// core_low_memory_test.cpp -- the low-memory message, the reserve it hands
// back, and the handler as the support library calls it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/kirv_impl.h"
#include "support/support.h"
#include "support/child_process.h"

namespace {

int test_handler(unsigned, unsigned) { return 0; }

// HandlerSlot swaps a known handler into the support library for one test
// and puts the previous pair back afterwards.
class LowMemory : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_handler_ = test_handler;
        saved_reserve_ = 7;
        sup_mem_recover_func(&saved_handler_, &saved_reserve_);
        std::memcpy(saved_name_, kirv::g_program_name, sizeof saved_name_);
        std::snprintf(kirv::g_program_name, sizeof kirv::g_program_name, "%s", "sim");
    }
    void TearDown() override {
        sup_mem_recover_func(&saved_handler_, &saved_reserve_);
        std::memcpy(kirv::g_program_name, saved_name_, sizeof saved_name_);
        kirv::support::fail_next_allocations(0);
    }
    // installed gives back the pair now installed, leaving it in place.
    static void installed(SupMemRecoverFunc *handler, unsigned *reserve) {
        *handler = nullptr;
        *reserve = 0;
        sup_mem_recover_func(handler, reserve);
        SupMemRecoverFunc again = *handler;
        unsigned again_reserve = *reserve;
        sup_mem_recover_func(&again, &again_reserve);
    }

  private:
    SupMemRecoverFunc saved_handler_ = nullptr;
    unsigned saved_reserve_ = 0;
    char saved_name_[256];
};

TEST_F(LowMemory, MessagesReservesAndResults) {
    struct Case {
        unsigned reserve, request;
        int fail_allocations;
        int result;
        unsigned new_reserve;
        const char *message;
    };
    const Case cases[] = {
        {100000, 20000, 0, 1, 40000, "sim: Warning-- less than 100000 bytes of memory remain\n"},
        // No request: the reserve itself is tried, and nothing is left over.
        {3000, 0, 0, 1, 0, "sim: Warning-- less than 3000 bytes of memory remain\n"},
        {1000, 5000, 0, 1, 0, "sim: Warning-- less than 1000 bytes of memory remain\n"},
        {0, 0, 0, 0, 0, "sim: Error-- unable to allocate 2 bytes, process may terminate without further warning.\n"},
        {100000, 20000, 1, 0, 0,
         "sim: Error-- unable to allocate 20000 bytes, process may terminate without further warning.\n"},
    };
    for (const Case &c : cases) {
        kirv::support::fail_next_allocations(c.fail_allocations);
        char *message = nullptr;
        EXPECT_EQ(kirv_no_memory_msg(c.reserve, c.request, &message), c.result) << c.reserve << "/" << c.request;
        kirv::support::fail_next_allocations(0);
        ASSERT_NE(message, nullptr);
        EXPECT_STREQ(message, c.message);
        // The handler that was installed is back, with the new reserve.
        SupMemRecoverFunc handler;
        unsigned reserve;
        installed(&handler, &reserve);
        EXPECT_EQ(handler, test_handler);
        EXPECT_EQ(reserve, c.new_reserve) << c.reserve << "/" << c.request;
    }
}

TEST_F(LowMemory, AProgramNameWithPercentSignsShowsUnchanged) {
    std::snprintf(kirv::g_program_name, sizeof kirv::g_program_name, "%s", "50%s%n%d prog");
    char *message = nullptr;
    kirv_no_memory_msg(0, 0, &message);
    EXPECT_STREQ(message,
                 "50%s%n%d prog: Error-- unable to allocate 2 bytes, process may terminate without further warning.\n");
}

TEST_F(LowMemory, AnApplicationHandlerInstalledFirstStaysInForce) {
    kirv::install_low_memory_handler();
    SupMemRecoverFunc handler;
    unsigned reserve;
    installed(&handler, &reserve);
    EXPECT_EQ(handler, test_handler);
    EXPECT_EQ(reserve, 7u);
}

// The handler itself runs in a child without a controlling terminal (it
// would wait for Enter on one): a failed allocation reaches it, its warning
// goes to stderr as text, and the allocation is then retried and succeeds.
TEST(LowMemoryHandler, WarnsOnStderrAndLetsTheAllocationBeRetried) {
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setsid();
        dup2(err[1], 2);
        close(err[0]);
        std::snprintf(kirv::g_program_name, sizeof kirv::g_program_name, "%s", "100% sim");
        SupMemRecoverFunc none = nullptr;
        unsigned zero = 0;
        sup_mem_recover_func(&none, &zero);
        kirv::install_low_memory_handler();
        kirv::support::fail_next_allocations(1);
        void *block = sup_malloc(64);
        std::fprintf(stderr, "block=%s\n", block != nullptr ? "yes" : "no");
        std::fflush(stderr);
        _exit(0);
    }
    close(err[1]);
    std::string text;
    auto deadline = kirv::test::deadline_in(kirv::test::kDefaultWait);
    char buffer[512];
    bool ended = false;
    while (!ended && kirv::test::wait_readable(err[0], deadline)) {
        ssize_t n = read(err[0], buffer, sizeof buffer);
        if (n <= 0) ended = true;
        else text.append(buffer, static_cast<std::size_t>(n));
    }
    close(err[0]);
    if (!ended) kill(pid, SIGKILL);
    EXPECT_TRUE(ended) << "the child did not finish before the deadline";
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(text, "100% sim: Warning-- less than 100000 bytes of memory remain\nblock=yes\n");
}

}  // namespace
