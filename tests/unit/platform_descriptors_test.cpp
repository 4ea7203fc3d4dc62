// Pipes, whole reads and writes, and the move of the daemon channel off the
// standard descriptors (run in a forked child, since it rewires 0 and 1).
#include "platform/platform.h"
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

using namespace kirv::platform;
using kirv::test::deadline_in;

namespace {

// Checks the descriptor helpers against real pipes and files: close-on-exec flags, pipe capacity,
// whole reads and writes, and the errors given for closed ends. The last two tests call
// take_standard_channel in a forked child, which reports through its exit code and its captured
// stderr. Descriptors are shared with whoever inherits them, so several tests depend on which
// write ends are closed before a reader expects end of file.
bool is_cloexec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Owns both ends. Closing sets the number to -1, so the destructor does not close it a second
// time, when the number might already belong to another file.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_TRUE(make_pipe(fds, 0)); }
    ~Pipe() { close_read(); close_write(); }
    void close_read() { if (fds[0] >= 0) ::close(fds[0]); fds[0] = -1; }
    void close_write() { if (fds[1] >= 0) ::close(fds[1]); fds[1] = -1; }
};

}  // namespace

TEST(PlatformDescriptors, PipeIsCloseOnExecAndTakesTheAskedCapacity) {
    int fds[2];
    ASSERT_TRUE(make_pipe(fds, 1 << 17));
    EXPECT_TRUE(is_cloexec(fds[0]));
    EXPECT_TRUE(is_cloexec(fds[1]));
    // The kernel may round a requested capacity up, so the test asks for at least 131072 bytes,
    // not exactly that.
    EXPECT_GE(fcntl(fds[1], F_GETPIPE_SZ), 1 << 17);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(PlatformDescriptors, ReadExactJoinsShortWritesAndFailsOnEarlyEof) {
    Pipe p;
    const std::string message = "000026yav 123@hosta CMD hello";
    std::thread writer([&] {
        // One byte per write makes it likely that a read returns less than asked, which read_exact
        // has to make up for by reading on.
        for (char c : message) ASSERT_TRUE(write_all(p.fds[1], &c, 1));
        // Without this close the one-byte read at the end would block forever instead of meeting
        // end of file.
        p.close_write();
    });
    std::string got(message.size(), '\0');
    EXPECT_TRUE(read_exact(p.fds[0], got.data(), got.size()));
    EXPECT_EQ(got, message);
    writer.join();
    char more;
    EXPECT_FALSE(read_exact(p.fds[0], &more, 1));  // EOF before the byte
}

TEST(PlatformDescriptors, WriteAllReportsABrokenPipe) {
    struct sigaction ignore{}, previous{};
    // The default action of SIGPIPE ends the process, so it must be ignored for the write to
    // return with EPIPE.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);
    Pipe p;
    p.close_read();
    EXPECT_FALSE(write_all(p.fds[1], "abc", 3));
    EXPECT_EQ(errno, EPIPE);
    EXPECT_EQ(write_some(p.fds[1], "abc", 3), -1);
    sigaction(SIGPIPE, &previous, nullptr);
}

TEST(PlatformDescriptors, SetCloexecMarksAndRefusesClosedDescriptors) {
    int fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    // The file was opened without O_CLOEXEC, so the flag seen below can only come from
    // set_cloexec.
    EXPECT_FALSE(is_cloexec(fd));
    EXPECT_TRUE(set_cloexec(fd));
    EXPECT_TRUE(is_cloexec(fd));
    ::close(fd);
    EXPECT_FALSE(set_cloexec(fd));
    EXPECT_FALSE(standard_descriptor_open(fd));
    EXPECT_TRUE(standard_descriptor_open(2));
}

// The child is started with descriptors 0 and 1 as the "daemon" pipes.  After
// take_standard_channel only the private descriptors reach them: stray output
// on 1, and the output of a program the child runs, go to stderr instead.
TEST(PlatformDescriptors, TakeStandardChannelLeavesNothingElseOnTheChannel) {
    Pipe to_child, from_child;
    ASSERT_TRUE(write_all(to_child.fds[1], "ping", 4));
    to_child.close_write();
    kirv::test::ChildRun run = kirv::test::run_in_child([&] {
        // dup2 clears close-on-exec on the copy, so until the channel is taken, 0 and 1 would pass
        // to programs the child starts.
        dup2(to_child.fds[0], 0);
        dup2(from_child.fds[1], 1);
        ::close(to_child.fds[0]);
        ::close(from_child.fds[0]);
        ::close(from_child.fds[1]);
        int in = -1, out = -1;
        // Each step returns its own code from 10 to 16, so the parent's exit code check names the
        // step that failed.
        if (!take_standard_channel(&in, &out)) return 10;
        if (in <= 2 || out <= 2 || !is_cloexec(in) || !is_cloexec(out)) return 11;
        char buffer[4];
        if (!read_exact(in, buffer, 4) || std::string(buffer, 4) != "ping") return 12;
        if (read_some(0, buffer, 1) != 0) return 13;  // /dev/null: EOF at once
        if (!write_all(1, "stray\n", 6)) return 14;
        if (std::system("echo child-output") != 0) return 15;
        if (!write_all(out, "pong", 4)) return 16;
        return 0;
    });
    const std::string &err = run.stderr_text;
    EXPECT_EQ(run.exit_code, 0) << err;
    EXPECT_NE(err.find("stray\n"), std::string::npos) << err;
    EXPECT_NE(err.find("child-output\n"), std::string::npos) << err;
    // The parent's own write end must go first, or the loop below would never reach end of file.
    from_child.close_write();
    std::string channel;
    char buffer[64];
    long n;
    while ((n = read_some(from_child.fds[0], buffer, sizeof buffer)) > 0) channel.append(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(channel, "pong");
}

TEST(PlatformDescriptors, TakeStandardChannelRefusesAMissingDescriptor) {
    for (int missing : {0, 1}) {
        kirv::test::ChildRun run = kirv::test::run_in_child([&] {
            ::close(missing);
            // The odd starting value shows that a refused call leaves both outputs untouched, even
            // when only one descriptor is missing.
            int in = -7, out = -7;
            if (take_standard_channel(&in, &out)) return 1;
            if (errno != EBADF) return 2;
            return in == -7 && out == -7 ? 0 : 3;
        });
        EXPECT_EQ(run.exit_code, 0) << "missing descriptor " << missing;
    }
}
