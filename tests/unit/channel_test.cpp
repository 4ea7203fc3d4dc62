// channel_test.cpp -- the channel's raw reads and writes on real pipes and
// sockets: which descriptor each channel type uses, end of input, short
// reads, a send while a reader is blocked, a peer that has gone, and the
// wake-up of a blocked reader by an input change.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "channel/channel.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kDeadline = 10s;

// finish waits for a read started on another thread.  A read that never
// returns would make the future's destructor wait for ever, so a missed
// deadline ends the test binary instead.
int finish(std::future<int> &reading) {
    if (reading.wait_for(kDeadline) != std::future_status::ready) {
        ADD_FAILURE() << "a channel read did not return";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    return reading.get();
}

// ChannelTest saves and restores the process-wide channel state.
class ChannelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_type_ = kirv::load(KirvChanType);
        saved_socket_ = kirv::load(kirv::g_channel_socket);
        kirv::store(KirvWinAddInput, 0);
        kirv::input_event().reset();
    }
    void TearDown() override {
        kirv::store(KirvChanType, saved_type_);
        kirv::store(kirv::g_channel_socket, saved_socket_);
        kirv::store(KirvWinAddInput, 0);
        kirv::input_event().reset();
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
    }
    void make_pipe(int fds[2]) {
        ASSERT_EQ(::pipe(fds), 0);
        fds_.push_back(fds[0]);
        fds_.push_back(fds[1]);
    }
    void make_socket_pair(int fds[2]) {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        fds_.push_back(fds[0]);
        fds_.push_back(fds[1]);
    }
    void close_now(int fd) {
        for (int &kept : fds_)
            if (kept == fd) kept = -1;
        ::close(fd);
    }

  private:
    int saved_type_ = 0;
    int saved_socket_ = -1;
    std::vector<int> fds_;
};

TEST_F(ChannelTest, PipeAndConsoleChannelsReadAndWriteTheGivenDescriptor) {
    for (int type : {KIRV_CHAN_PIPE, KIRV_CHAN_CONSOLE}) {
        SCOPED_TRACE(type);
        int fds[2];
        make_pipe(fds);
        kirv::store(KirvChanType, type);
        unsigned written = 0;
        ASSERT_EQ(write_file_win(fds[1], "abc", 3, &written), 1);
        EXPECT_EQ(written, 3u);
        // A read asking for more than the pipe holds returns what is there.
        char buffer[16] = {};
        unsigned got = 0;
        ASSERT_EQ(read_file_win(fds[0], buffer, sizeof buffer, &got), 1);
        EXPECT_EQ(got, 3u);
        EXPECT_EQ(std::string(buffer, got), "abc");
        // End of input is a successful read of 0 bytes.
        close_now(fds[1]);
        got = 99;
        EXPECT_EQ(read_file_win(fds[0], buffer, sizeof buffer, &got), 1);
        EXPECT_EQ(got, 0u);
    }
}

TEST_F(ChannelTest, SocketChannelIgnoresTheHandleAndUsesTheChannelSocket) {
    int pair[2], decoy[2];
    make_socket_pair(pair);
    make_pipe(decoy);
    kirv::store(KirvChanType, KIRV_CHAN_SOCKET);
    kirv::store(kirv::g_channel_socket, pair[0]);
    unsigned written = 0;
    ASSERT_EQ(write_file_win(decoy[1], "ping", 4, &written), 1);
    EXPECT_EQ(written, 4u);
    char buffer[8] = {};
    ASSERT_EQ(::read(pair[1], buffer, sizeof buffer), 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");

    ASSERT_EQ(::write(pair[1], "pong", 4), 4);
    unsigned got = 0;
    ASSERT_EQ(read_file_win(decoy[0], buffer, sizeof buffer, &got), 1);
    EXPECT_EQ(std::string(buffer, got), "pong");
    // A peer that has closed reads as success with 0 bytes ...
    close_now(pair[1]);
    EXPECT_EQ(read_file_win(-1, buffer, sizeof buffer, &got), 1);
    EXPECT_EQ(got, 0u);
    // ... and a send to it fails instead of raising SIGPIPE.
    EXPECT_EQ(write_file_win(-1, "x", 1, &written), 0);
    EXPECT_EQ(written, 0u);
}

TEST_F(ChannelTest, PipeWriteToAGoneReaderFailsAndTheProcessSurvives) {
    int fds[2];
    make_pipe(fds);
    close_now(fds[0]);
    kirv::store(KirvChanType, KIRV_CHAN_PIPE);
    unsigned written = 7;
    EXPECT_EQ(write_file_win(fds[1], "abc", 3, &written), 0);
    EXPECT_EQ(written, 0u);
}

TEST_F(ChannelTest, NoneChannelWritesNothingAndReadsOnlyAfterTheInputEvent) {
    kirv::store(KirvChanType, KIRV_CHAN_NONE);
    unsigned written = 0;
    EXPECT_EQ(write_file_win(-1, "abcdef", 6, &written), 1);
    EXPECT_EQ(written, 6u);

    char buffer[4] = {'k', 'e', 'e', 'p'};
    unsigned got = 1234;
    auto reading = std::async(std::launch::async, [&] { return read_file_win(-1, buffer, 4, &got); });
    kirv::input_event().set();
    EXPECT_EQ(finish(reading), 1);
    EXPECT_EQ(got, 1234u);
    EXPECT_EQ(std::memcmp(buffer, "keep", 4), 0);
    // The read resets the event: a second read would wait again.
    EXPECT_FALSE(kirv::input_event().is_set());
}

TEST_F(ChannelTest, UnknownChannelTypeAndBadDescriptorsFail) {
    char buffer[4];
    unsigned count = 5;
    kirv::store(KirvChanType, 7);
    EXPECT_EQ(read_file_win(0, buffer, 4, &count), 0);
    EXPECT_EQ(write_file_win(1, buffer, 4, &count), 0);
    // A readiness test that cannot succeed is a failed read, not a poll for ever.
    int fds[2];
    make_pipe(fds);
    int closed = fds[0];
    close_now(closed);
    kirv::store(KirvChanType, KIRV_CHAN_PIPE);
    EXPECT_EQ(read_file_win(closed, buffer, 4, &count), 0);
    EXPECT_EQ(read_file_win(-1, buffer, 4, &count), 0);
    EXPECT_EQ(read_file_win_yav(-1, buffer, 4, &count), 0);
    EXPECT_EQ(write_file_win_yav(-1, buffer, 4, &count), 0);
}

TEST_F(ChannelTest, SendIsNotHeldUpByAReaderBlockedOnTheSameSocket) {
    int pair[2];
    make_socket_pair(pair);
    char buffer[8] = {};
    unsigned got = 0;
    auto reading = std::async(std::launch::async,
                              [&] { return read_file_win_yav(pair[0], buffer, sizeof buffer, &got); });
    // Whatever the reader is doing, the send completes; the peer answers
    // only after it has seen the send, so the reader is blocked meanwhile.
    unsigned written = 0;
    ASSERT_EQ(write_file_win_yav(pair[0], "req", 3, &written), 1);
    char seen[3];
    ASSERT_EQ(::read(pair[1], seen, 3), 3);
    ASSERT_EQ(::write(pair[1], "answer", 6), 6);
    EXPECT_EQ(finish(reading), 1);
    EXPECT_EQ(std::string(buffer, got), "answer");
}

TEST_F(ChannelTest, InputChangeWakesABlockedChannelRead) {
    for (int type : {KIRV_CHAN_PIPE, KIRV_CHAN_SOCKET}) {
        SCOPED_TRACE(type);
        int fds[2];
        if (type == KIRV_CHAN_PIPE)
            make_pipe(fds);
        else
            make_socket_pair(fds);
        kirv::store(KirvChanType, type);
        kirv::store(kirv::g_channel_socket, fds[0]);
        char buffer[8];
        unsigned got = 9;
        auto reading = std::async(std::launch::async, [&] { return read_file_win(fds[0], buffer, 8, &got); });
        kirv::store(KirvWinAddInput, 1);
        kirv::input_event().set();
        EXPECT_EQ(finish(reading), 0);
        EXPECT_EQ(got, 0u);
        kirv::store(KirvWinAddInput, 0);
        kirv::input_event().reset();
    }
}

TEST_F(ChannelTest, LeftoverInputEventWithoutAChangeDoesNotEndOrSpinARead) {
    int fds[2];
    make_pipe(fds);
    kirv::store(KirvChanType, KIRV_CHAN_PIPE);
    kirv::input_event().set();
    char buffer[8];
    unsigned got = 0;
    auto reading = std::async(std::launch::async, [&] { return read_file_win(fds[0], buffer, 8, &got); });
    ASSERT_EQ(::write(fds[1], "late", 4), 4);
    EXPECT_EQ(finish(reading), 1);
    EXPECT_EQ(std::string(buffer, got), "late");
}

}  // namespace
