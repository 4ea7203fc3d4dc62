// core_low_memory_test.cpp -- the low-memory message, the reserve it hands
// back, and the handler as the support library calls it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/core.h"
#include "support/support.h"
#include "support/child_process.h"

namespace {

int test_handler(unsigned, unsigned) { return 0; }

// allocated_after_one_failure runs in a child: with the library's low-memory
// handler installed and no recovery function, the next allocation fails
// once; true when sup_malloc still got its block.
bool allocated_after_one_failure() {
    SupMemRecoverFunc none = nullptr;
    unsigned zero = 0;
    sup_mem_recover_func(&none, &zero);
    kirv::install_low_memory_handler();
    kirv::support::fail_next_allocations(1);
    return sup_malloc(64) != nullptr;
}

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
    kirv::test::ChildRun run = kirv::test::run_in_child([] {
        setsid();
        std::snprintf(kirv::g_program_name, sizeof kirv::g_program_name, "%s", "100% sim");
        std::fprintf(stderr, "block=%s\n", allocated_after_one_failure() ? "yes" : "no");
        std::fflush(stderr);
        return 0;
    });
    EXPECT_TRUE(run.finished) << "the child did not finish before the deadline";
    EXPECT_EQ(run.exit_code, 0);
    const std::string &text = run.stderr_text;
    EXPECT_EQ(text, "100% sim: Warning-- less than 100000 bytes of memory remain\nblock=yes\n");
}

// A child in a session of its own whose controlling terminal is a pseudo
// terminal the test holds.  Its stderr is either a pipe to the test or the
// terminal itself; a failed allocation then reaches the library's handler.
class LowMemoryOnTerminal : public ::testing::Test {
  protected:
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
        if (err_ >= 0) close(err_);
    }

    void start(bool stderr_on_terminal) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0) GTEST_SKIP() << "no pseudo terminals here";
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        std::string slave_name = ptsname(master_);
        int err[2];
        ASSERT_EQ(pipe(err), 0);
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            setsid();
            // Opened by a session leader without O_NOCTTY: the controlling terminal.
            int slave = open(slave_name.c_str(), O_RDWR);
            if (slave < 0) _exit(3);
            dup2(stderr_on_terminal ? slave : err[1], 2);
            close(err[0]);
            std::snprintf(kirv::g_program_name, sizeof kirv::g_program_name, "%s", "sim");
            dprintf(err[1], "block=%s\n", allocated_after_one_failure() ? "yes" : "no");
            _exit(0);
        }
        close(err[1]);
        err_ = err[0];
    }

    // read_terminal collects what the child writes on its terminal until
    // text has appeared (carriage returns dropped); false at the deadline.
    bool read_terminal_until(const std::string &text, kirv::test::Deadline deadline) {
        char buffer[512];
        while (terminal_.find(text) == std::string::npos) {
            if (!kirv::test::wait_readable(master_, deadline)) return false;
            ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) return false;
            terminal_.append(buffer, static_cast<std::size_t>(n));
            terminal_.erase(std::remove(terminal_.begin(), terminal_.end(), '\r'), terminal_.end());
        }
        return true;
    }

    std::string read_stderr_pipe(kirv::test::Deadline deadline) {
        std::string text;
        char buffer[512];
        while (kirv::test::wait_readable(err_, deadline)) {
            ssize_t n = read(err_, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

    int exit_status(kirv::test::Deadline deadline) {
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            // Nothing to wait on but the child's end: the terminal's end
            // comes with it.
            char buffer[256];
            if (kirv::test::wait_readable(master_, deadline) && read(master_, buffer, sizeof buffer) <= 0)
                continue;
        }
        return -1;
    }

    static constexpr char kWarning[] = "sim: Warning-- less than 100000 bytes of memory remain\n";
    pid_t pid_ = -1;
    int master_ = -1;
    int err_ = -1;
    std::string terminal_;
};

TEST_F(LowMemoryOnTerminal, AProcessWhoseStderrIsElsewhereAsksOnTheTerminalAndWaitsForEnter) {
    start(false);
    if (IsSkipped() || HasFatalFailure()) return;
    auto deadline = kirv::test::deadline_in(kirv::test::kDefaultWait);
    ASSERT_TRUE(read_terminal_until(std::string(kWarning) + "<Press <Enter> key to continue>", deadline))
        << terminal_;
    ASSERT_EQ(write(master_, "\n", 1), 1);
    // Confirmed: the allocation is tried again and succeeds.
    EXPECT_EQ(read_stderr_pipe(deadline), std::string(kWarning) + "block=yes\n");
    EXPECT_EQ(exit_status(deadline), 0);
}

TEST_F(LowMemoryOnTerminal, AProcessWhoseStderrIsTheTerminalIsToldThereOnlyAndGoesOn) {
    start(true);
    if (IsSkipped() || HasFatalFailure()) return;
    auto deadline = kirv::test::deadline_in(kirv::test::kDefaultWait);
    // Nobody presses Enter: the process must not wait for it.
    EXPECT_EQ(read_stderr_pipe(deadline), "block=yes\n");
    ASSERT_TRUE(read_terminal_until(kWarning, deadline)) << terminal_;
    EXPECT_EQ(exit_status(deadline), 0);
    EXPECT_EQ(terminal_.find("<Press"), std::string::npos) << terminal_;
}

}  // namespace
