// queue_cap_test.cpp -- a wait that other peers flood never lets the queue
// grow past its cap, and loses nothing: the wait ends with error 75, the
// program's loop takes what was queued, and the next wait goes on reading
// until the answer it wants comes.
#include "wire/engine_peer_fixture.h"

#include <thread>

namespace {

using kirv::test::ChildProcess;
using kirv::test::deadline_in;
using kirv::test::kDefaultWait;
using kirv::test::kParent;
using kirv::packet::frame_to_string;

TEST(QueueCap, AFloodedWaitEndsWithErrorSeventyFiveAndNothingIsLost) {
    kirv::test::PlayedDaemon played;
    kirv::test::PlayedProgram program;
    program.program = "queue_cap_probe";
    program.environment = {{"KIRV_QUEUE_CAP", "65536"}};
    ASSERT_TRUE(played.start(program));
    ChildProcess &child = played.child();
    ASSERT_TRUE(child.wait_stderr_contains("ready", deadline_in(kDefaultWait)));
    const std::string &own = played.own();
    const std::string other = "77@other";

    // 1 MiB in 1000-byte messages from another peer, sixteen times the cap,
    // then the parent's answer; each packet is one write, shorter than a pipe
    // buffer, so the answers this thread writes meanwhile never cut one.
    const int flood = 1024;
    std::thread writer([&] {
        const std::string item(1000, 'd');
        for (int i = 0; i < flood; ++i)
            if (!child.write_stdin(frame_to_string(own, other, KIRV_DATA, item))) return;
        child.write_stdin(frame_to_string(own, kParent, KIRV_DONE, "answer"));
    });
    // The first DATA the loop takes makes an entry for the peer, named from
    // the daemon's process list.
    kirv::test::Packet query;
    EXPECT_TRUE(played.next(&query));
    EXPECT_EQ(query.category, "QUERYP?");
    child.write_stdin(frame_to_string(own, "yav", KIRV_QUERYP, "other 77@other IDLE 0"));
    writer.join();

    ASSERT_TRUE(child.wait_stderr_contains("done " + std::to_string(flood), deadline_in(kDefaultWait)))
        << child.stderr_text();
    // The cap was reached: some wait ended with error 75 instead of queueing on.
    EXPECT_NE(child.stderr_text().find("full\n"), std::string::npos);
    EXPECT_EQ(child.exit_code(), 0);
}

}  // namespace
