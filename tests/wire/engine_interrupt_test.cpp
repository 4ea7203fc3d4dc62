// engine_interrupt_test.cpp -- INTR and KILL reaching a program that is busy
// or waiting, the freeze of its thread made safe (callbacks that send, the
// send lock held by the frozen thread, packets never interleaved), large
// packets, and a channel that dies while the program waits.
#include <sys/wait.h>

#include "wire/engine_peer_fixture.h"

namespace {

using kirv::test::EnginePeer;
using kirv::test::kParent;

// ThreadSanitizer hands a signal to a thread only when it leaves an
// intercepted call; a thread blocked in a restarted read() never does, so
// a freeze of it never completes.  The tests that freeze a blocked thread
// more than once cannot run under it.
#if defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_THREAD_SANITIZER() GTEST_SKIP() << "the freeze signal cannot reach a blocked thread under TSan"
#else
#define SKIP_UNDER_THREAD_SANITIZER() (void)0
#endif

using Interrupt = EnginePeer;

TEST_F(Interrupt, ReachesALongComputationAtOnceAndTheProgramGoesOn) {
    instruct("compute");
    expect_line("computing");
    // Only the reader thread can see this: the program's thread never
    // returns to its loop until the callback has run.
    send(KIRV_INTR, "stop");
    expect_line("cb 0 6 4 [stop]");
    expect_line("computed");
    send(KIRV_STATUS_Q);
    expect_to_parent(KIRV_STATUS, "BUSY");
}

TEST_F(Interrupt, WithMultipleInterruptsTheProgramStaysFrozen) {
    instruct("multi");
    expect_line("result multi 1 0");
    instruct("compute");
    expect_line("computing");
    send(KIRV_INTR, "count");
    expect_line("counter moved");
    send(KIRV_INTR, "count");
    expect_line("counter still");
    // The stop is seen by a thread that is never let go again.
    send(KIRV_INTR, "stop");
    expect_line("cb 0 6 4 [stop]");
    send(KIRV_INTR, "count");
    expect_line("counter still");
    send(KIRV_KILL);
    expect_line("cb 0 3");
    expect_packet("yav", own(), KIRV_SRVR_ERR);
    send(KIRV_ACK, "", "yav");
    EXPECT_EQ(child().exit_code(), 0);
    EXPECT_EQ(rest_of_stderr().find("computed"), std::string::npos);
}

TEST_F(Interrupt, StatusReportsAreDroppedOnlyInMultipleInterruptMode) {
    struct Case {
        bool multiple;
        int forwarded;  // trace lines of the reader handing the STATUS over
    };
    for (const Case c : {Case{false, 1}, Case{true, 0}}) {
        SCOPED_TRACE(c.multiple);
        start({}, {{"VANTIX_DEBUG_MODE", "ipc"}});
        if (c.multiple) {
            instruct("multi");
            expect_line("result multi 1 0");
        }
        send(KIRV_STATUS, "BUSY marker");
        // The reader takes packets in order: once the next command's
        // callback has run, the STATUS has been forwarded or dropped.
        instruct("noop");
        expect_line("cb 0 7 4 [noop]");
        int handed_over = 0, read = 0;
        std::size_t at = 0;
        while (at < stderr_read().size()) {
            std::size_t end = stderr_read().find('\n', at);
            if (end == std::string::npos) end = stderr_read().size();
            const std::string line = stderr_read().substr(at, end - at);
            if (line.find("STATUS BUSY marker") != std::string::npos) {
                if (line.rfind("@@@ + WriteFile[", 0) == 0) ++handed_over;
                if (line.rfind("@@@ + inComing[", 0) == 0) ++read;
            }
            at = end + 1;
        }
        EXPECT_EQ(read, 1) << stderr_read();
        EXPECT_EQ(handed_over, c.forwarded) << stderr_read();
    }
}

TEST_F(Interrupt, TheReaderThreadSuspendsAndResumesWithItsPreviousCount) {
    instruct("suspend");
    expect_line("suspend 0 1 2 1 0");
    // Resumed: the reader takes packets again.
    send(KIRV_STATUS_Q);
    expect_to_parent(KIRV_STATUS, "BUSY");
}

TEST_F(Interrupt, KillEndsABusyProgramWithAFarewell) {
    instruct("compute");
    expect_line("computing");
    send(KIRV_KILL, "enough");
    expect_line("cb 0 3 6 [enough]");
    expect_packet("yav", own(), KIRV_SRVR_ERR);
    send(KIRV_ACK, "", "yav");
    EXPECT_EQ(child().exit_code(), 0);
}

TEST_F(Interrupt, CallbackMaySendWhileTheProgramComputes) {
    SKIP_UNDER_THREAD_SANITIZER();
    instruct("compute");
    expect_line("computing");
    send(KIRV_INTR, "send 7 from the callback");
    expect_to_parent(KIRV_CMD, "from the callback");
    send(KIRV_ACK);
    expect_line("result send 1 0");
    send(KIRV_INTR, "stop");
    expect_line("computed");
}

TEST_F(Interrupt, CallbackMaySendWhileTheFrozenThreadHoldsTheSendLock) {
    SKIP_UNDER_THREAD_SANITIZER();
    // The program's thread waits for an ACK inside the send lock.
    instruct("send 7 outer");
    expect_to_parent(KIRV_CMD, "outer");
    send(KIRV_INTR, "send 11 plain");
    expect_to_parent(KIRV_DATA, "plain");
    expect_line("result send 1 0");
    // A handshake of its own to the same peer: the first ACK is the
    // callback's, the second the frozen wait's.
    send(KIRV_INTR, "send 7 inner");
    expect_to_parent(KIRV_CMD, "inner");
    send(KIRV_ACK);
    expect_line("result send 1 0");
    send(KIRV_ACK);
    expect_line("result send 1 0");
}

TEST_F(Interrupt, PacketsNeverInterleave) {
    SKIP_UNDER_THREAD_SANITIZER();
    constexpr int kFlood = 300, kSize = 5000, kInterrupts = 30;
    instruct("flood " + std::to_string(kFlood) + " " + std::to_string(kSize));
    int flood = 0, from_callback = 0, sent = 0;
    while (flood < kFlood || from_callback < kInterrupts) {
        if (sent < kInterrupts && flood >= sent * (kFlood / kInterrupts)) {
            send(KIRV_INTR, "send 11 !" + std::to_string(sent));
            ++sent;
        }
        kirv::test::Packet p = next();
        ASSERT_FALSE(p.raw.empty());
        ASSERT_EQ(p.destination, kParent);
        ASSERT_EQ(p.source, own());
        ASSERT_EQ(p.code, KIRV_DATA);
        if (p.data.compare(0, 1, "!") == 0) {
            ++from_callback;
            continue;
        }
        ASSERT_TRUE(p.data.substr(0, kSize) == item_pattern(flood, kSize)) << "packet " << flood;
        ++flood;
    }
    expect_line("result flood 1 0");
}

using LargeAndBroken = EnginePeer;

TEST_F(LargeAndBroken, APacketOfFortyThousandBytesArrivesWhole) {
    const std::string data(40000 - 6 - own().size() - kParent.size() - 8, 'd');
    std::string packet = kirv::packet::frame_to_string(own(), kParent, KIRV_DATA, data);
    ASSERT_EQ(packet.size(), 40000u);
    send_raw(packet);
    expect_line("cb 0 11 " + std::to_string(data.size()) + " [ddd");
}

TEST_F(LargeAndBroken, ChannelDyingMidWaitEndsTheWaitWithError43) {
    instruct("send 7 hello");
    expect_to_parent(KIRV_CMD, "hello");
    child().close_stdin();
    expect_line("daemon gone");
    expect_line("result send 0 43");
}

TEST_F(LargeAndBroken, LengthOverTheLimitEndsTheWaitLikeALostChannel) {
    instruct("send 7 hello");
    expect_to_parent(KIRV_CMD, "hello");
    send_raw("999999xxxx");
    expect_line("daemon gone");
    expect_line("result send 0 43");
}

}  // namespace
