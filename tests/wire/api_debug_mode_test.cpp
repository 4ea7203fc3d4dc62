// api_debug_mode_test.cpp -- a program run with -yav_debug stands alone at
// a terminal: the test types lines on a pseudo-terminal as a user would and
// reads the screen.  Console lines are the program's incoming messages,
// what it sends is printed (and echoed into a file per invoked peer), and
// invoked programs are not started.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "support/child_process.h"

namespace {

using kirv::test::file_contents;
using kirv::test::Deadline;
using kirv::test::deadline_in;
using kirv::test::kDefaultWait;

// Terminal runs one program on a pseudo-terminal without echo, so the
// screen holds only what the program writes (stdout and stderr alike).
class Terminal {
  public:
    ~Terminal() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (master_ >= 0) ::close(master_);
    }
    bool start(const std::vector<std::string> &argv, const std::string &dir) {
        termios mode{};
        cfmakeraw(&mode);
        mode.c_iflag |= ICRNL;          // Enter gives a line feed, as at a shell
        mode.c_oflag |= OPOST | ONLCR;
        mode.c_lflag |= ICANON | ISIG;  // line editing, no echo
        pid_ = ::forkpty(&master_, nullptr, &mode, nullptr);
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            std::vector<char *> args;
            for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        return true;
    }
    void type(const std::string &line) {
        const std::string keys = line + "\r";
        ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // wait_for reads the screen until text shows after what was already
    // taken; it then takes everything up to the text's end.
    bool wait_for(const std::string &text, Deadline deadline = deadline_in(kDefaultWait)) {
        for (;;) {
            const std::size_t at = screen_.find(text, taken_);
            if (at != std::string::npos) {
                skipped_ = screen_.substr(taken_, at - taken_);
                taken_ = at + text.size();
                return true;
            }
            if (!read_some(deadline)) return false;
        }
    }
    // skipped is what the screen showed between the last two texts waited for.
    const std::string &skipped() const { return skipped_; }
    std::string screen() const { return screen_; }
    int exit_code(Deadline deadline = deadline_in(kDefaultWait)) {
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                reaped_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            // Wait on the terminal, which reports the program's end as a
            // hang-up, rather than on a clock.
            if (!read_some(deadline)) {
                const pid_t last = ::waitpid(pid_, &status, 0);
                reaped_ = last == pid_;
                return reaped_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
        }
        return -1;
    }

  private:
    bool read_some(Deadline deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;  // EIO once the program has closed the terminal
        screen_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    bool reaped_ = false;
    std::string screen_, skipped_;
    std::size_t taken_ = 0;
};

class DebugMode : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = kirv::test::temp_dir("api-debug");
        ASSERT_TRUE(term_.start({kirv::test::program_path("api_debug_app"), "-yav_debug", "-yav_outfile", "echo"},
                                dir_));
        ASSERT_TRUE(term_.wait_for("ready\r\n")) << term_.screen();
    }
    void TearDown() override { kirv::test::remove_tree(dir_); }
    std::string dir_;
    Terminal term_;
};

TEST_F(DebugMode, ConsoleLinesAreMessagesAndSendsArePrinted) {
    term_.type("CMD run fast");
    EXPECT_TRUE(term_.wait_for("DONE got run fast from KirvDebugSrcStr\r\n")) << term_.screen();

    // Comments, empty lines and blanks are no messages: the next answer
    // follows with nothing before it.
    term_.type("# a comment");
    term_.type("");
    term_.type("    ");
    term_.type("CMD second");
    EXPECT_TRUE(term_.wait_for("DONE got second from KirvDebugSrcStr\r\n")) << term_.screen();
    EXPECT_EQ(term_.skipped(), "");

    term_.type("ACK");
    EXPECT_TRUE(term_.wait_for("category ACK does not apply in debug mode line ignored\r\n")) << term_.screen();
    term_.type("FROB nicate");
    EXPECT_TRUE(term_.wait_for("invalid category FROB, line ignored\r\n")) << term_.screen();
    term_.type("CMD still here");
    EXPECT_TRUE(term_.wait_for("DONE got still here from KirvDebugSrcStr\r\n")) << term_.screen();

    term_.type("KILL");
    EXPECT_EQ(term_.exit_code(), 0) << term_.screen();
}

TEST_F(DebugMode, StreamsAreReadLineByLineUpToEnd) {
    struct Case {
        const char *name;
        std::vector<std::string> lines;
        const char *answer;
    };
    const Case cases[] = {
        {"END with a text", {"BEGIN numbers", "first", "second item", "third", "END total 3"},
         "DONE 3 items: first|second item|third; END total 3\r\n"},
        {"END alone", {"BEGIN empty", "only", "END"}, "DONE 1 items: only; END \r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto &line : c.lines) term_.type(line);
        EXPECT_TRUE(term_.wait_for(c.answer)) << term_.screen();
    }
}

TEST_F(DebugMode, InvokedProgramsAreNotStartedAndTheirInputGoesToAFile) {
    term_.type("CMD invoke sim");
    EXPECT_TRUE(term_.wait_for("Program sim's input goes to file: sim.echo\r\n")) << term_.screen();
    // The command to the peer is printed and counts as done at once.
    EXPECT_TRUE(term_.wait_for("CMD run fast\r\n")) << term_.screen();
    EXPECT_TRUE(term_.wait_for("DONE sim: DONE, In Debug Mode\r\n")) << term_.screen();
    EXPECT_EQ(file_contents(dir_ + "/sim.echo"), "CMD run fast\n");
    term_.type("KILL");
    EXPECT_EQ(term_.exit_code(), 0) << term_.screen();
}

TEST_F(DebugMode, EverySentMessageIsPrintedAndEndsItsLineInTheEchoFileToo) {
    term_.type("CMD each peer");
    EXPECT_TRUE(term_.wait_for("Program peer's input goes to file: peer.echo\r\n")) << term_.screen();
    EXPECT_TRUE(term_.wait_for("DONE sent\r\n")) << term_.screen();
    // One line per message: the stream's item alone, END without data as
    // the word alone, a message with nothing to print as an empty line.
    EXPECT_EQ(term_.skipped(),
              "CMD run\r\nINTR\r\nBEGIN list\r\nitem\r\nEND\r\nDATA loose\r\n\r\nDONE\r\nERROR broken\r\n"
              "KILL\r\n");
    // The echo file gets the texts of CMD, BEGIN, END, DATA outside a
    // stream and KILL; every other message leaves only its line end.
    EXPECT_EQ(file_contents(dir_ + "/peer.echo"), "CMD run\n\nBEGIN list\n\nEND\nDATA loose\n\n\n\nKILL\n");
    term_.type("KILL");
    EXPECT_EQ(term_.exit_code(), 0) << term_.screen();
}

TEST_F(DebugMode, ServerErrorToAPeerIsPrintedAndEndsTheProgram) {
    term_.type("CMD end sim");
    EXPECT_TRUE(term_.wait_for("Program sim's input goes to file: sim.echo\r\n")) << term_.screen();
    EXPECT_TRUE(term_.wait_for("SRVR_ERR\r\n")) << term_.screen();
    EXPECT_EQ(term_.exit_code(), 0) << term_.screen();
    EXPECT_EQ(term_.screen().find("still running"), std::string::npos) << term_.screen();
}

// The main loop comes back after each console line, a comment or a blank
// one too, without waiting for the next line; and a stream is over at its
// END: one more read finds no stream instead of taking the next line.
TEST(DebugModeLoop, EveryLineReturnsToTheLoopAndEndClosesTheStream) {
    const std::string dir = kirv::test::temp_dir("api-debug-loop");
    Terminal term;
    ASSERT_TRUE(term.start({kirv::test::program_path("api_debug_app"), "-yav_debug", "-yav_outfile", "echo", "-loop"},
                           dir));
    ASSERT_TRUE(term.wait_for("ready\r\n")) << term.screen();
    term.type("# a comment");
    EXPECT_TRUE(term.wait_for("handled 1\r\n")) << term.screen();
    term.type("    ");
    EXPECT_TRUE(term.wait_for("handled 2\r\n")) << term.screen();
    term.type("CMD still here");
    EXPECT_TRUE(term.wait_for("DONE got still here from KirvDebugSrcStr\r\nhandled 3\r\n")) << term.screen();
    for (const char *line : {"BEGIN numbers", "first", "END total 1"}) term.type(line);
    EXPECT_TRUE(term.wait_for("DONE 1 items: first; END total 1; then rc=0 err=37\r\n")) << term.screen();
    term.type("CMD after the stream");
    EXPECT_TRUE(term.wait_for("DONE got after the stream from KirvDebugSrcStr\r\n")) << term.screen();
    term.type("KILL");
    EXPECT_EQ(term.exit_code(), 0) << term.screen();
    kirv::test::remove_tree(dir);
}

TEST(DebugModeNoOutfile, WithoutASuffixTheEchoFileGetsAUniqueName) {
    const std::string dir = kirv::test::temp_dir("api-debug-unique");
    {
        Terminal term;
        ASSERT_TRUE(term.start({kirv::test::program_path("api_debug_app"), "-yav_debug"}, dir));
        ASSERT_TRUE(term.wait_for("ready\r\n")) << term.screen();
        term.type("CMD invoke sim");
        ASSERT_TRUE(term.wait_for("Program sim's input goes to file: sim.")) << term.screen();
        ASSERT_TRUE(term.wait_for("\r\n")) << term.screen();
        // The name is the program, a dot and six characters in place of the X's.
        const std::string suffix = term.skipped();
        EXPECT_EQ(suffix.size(), 6u) << suffix;
        EXPECT_NE(suffix, "XXXXXX");
        EXPECT_TRUE(term.wait_for("DONE sim: DONE, In Debug Mode\r\n")) << term.screen();
        EXPECT_EQ(file_contents(dir + "/sim." + suffix), "CMD run fast\n");
        term.type("KILL");
        EXPECT_EQ(term.exit_code(), 0) << term.screen();
    }
    kirv::test::remove_tree(dir);
}

}  // namespace
