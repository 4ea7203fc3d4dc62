// engine_dispatch_test.cpp -- the receive path seen from the daemon's side:
// what each incoming category does, the automatic STATUS and QUERY answers,
// the incoming data stream, the queue rules while a wait is on, and bad
// input that must be reported and dropped without losing anything else,
// and a waiting thread's own read of the channel kept in step with what the
// reader thread has handed over.
#include <cstring>

#include "support/thread_sanitizer.h"
#include "wire/engine_peer_fixture.h"

namespace {

using kirv::test::EnginePeer;
using kirv::test::kParent;

std::string items(const std::vector<std::string> &parts) {
    std::string out;
    for (const auto &p : parts) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%06zu", p.size());
        out += digits + p;
    }
    return out;
}

std::string failed(int number) { return "FAILED: KirvErrorNo=" + std::to_string(number); }

class Dispatch : public EnginePeer {
  protected:
    // expect_only_callback is expect_line for a callback report that must be
    // the first callback since the last expectation.
    void expect_only_callback(const std::string &report) {
        std::size_t from = cursor();
        expect_line(report);
        std::string seen = stderr_read().substr(from, cursor() - from);
        std::size_t count = 0;
        for (std::size_t at = seen.find("cb "); at != std::string::npos; at = seen.find("cb ", at + 1)) ++count;
        EXPECT_EQ(count, 1u) << seen;
    }
};

TEST_F(Dispatch, StatusQuestionIsAnsweredByTheLibrary) {
    send(KIRV_STATUS_Q);
    expect_to_parent(KIRV_STATUS, "IDLE");
    // A command makes the process BUSY; the instruction then sets a text.
    instruct("status 1 working hard");
    expect_line("result status 1 0");
    send(KIRV_STATUS_Q);
    expect_to_parent(KIRV_STATUS, "BUSY working hard");
}

TEST_F(Dispatch, QueryQuestionNamesTheAddressOfAKnownProgram) {
    struct Case {
        std::string asked, answer;
    };
    for (const Case &c : {Case{"tester", kParent}, Case{"somehost:tester", kParent},
                          Case{"somehost:tester:extra", kParent}, Case{"nobody", ""}, Case{"", ""}}) {
        SCOPED_TRACE(c.asked);
        send(KIRV_QUERY_Q, c.asked);
        expect_to_parent(KIRV_QUERY, c.answer);
    }
}

TEST_F(Dispatch, MessagesFromThePeerReachTheCallback) {
    struct Case {
        int category;
        std::string data, report;
    };
    const Case cases[] = {
        {KIRV_DONE, "fine", "cb 0 8 4 [fine]"},
        {KIRV_ERROR, "bad", "cb 0 12 3 [bad]"},
        {KIRV_DATA, "plain", "cb 0 11 5 [plain]"},
        {KIRV_BROADCAST, "all", "cb 0 49 3 [all]"},
        {KIRV_STDERR, "line", "cb 0 28 4 [line]"},
        {KIRV_INTR, "wake", "cb 0 6 4 [wake]"},
    };
    for (const Case &c : cases) {
        // An INTR freezes the program's thread in its wait (see thread_sanitizer.h).
        if (kUnderThreadSanitizer && c.category == KIRV_INTR) continue;
        SCOPED_TRACE(c.report);
        send(c.category, c.data);
        expect_line(c.report);
    }
}

TEST_F(Dispatch, AnswersWithoutCallbackChangeNothingVisible) {
    // ACK, NAK, QUERY and STATUS are recorded without a callback; an ACK
    // from an unknown address is dropped.  The STATUS? that follows is the
    // next thing the child answers, and the next callback is the DONE.
    send(KIRV_ACK);
    send(KIRV_NAK, "BUSY");
    send(KIRV_STATUS, "BUSY");
    send(KIRV_ACK, "", "999@nowhere");
    send(KIRV_STATUS, "IDLE", "yav");
    send(KIRV_STATUS_Q);
    expect_to_parent(KIRV_STATUS, "IDLE");
    send(KIRV_DONE, "after");
    expect_only_callback("cb 0 8 5 [after]");
}

TEST_F(Dispatch, CommandIsAcknowledgedThenMakesTheProcessBusy) {
    instruct("noop");
    expect_line("cb 0 7 4 [noop]");
    send(KIRV_STATUS_Q);
    expect_to_parent(KIRV_STATUS, "BUSY");
}

TEST_F(Dispatch, CommandFromAnUnknownAddressCreatesAnEntry) {
    const std::string stranger = "777@elsewhere";
    send(KIRV_CMD, "lookup 777@elsewhere", stranger);
    // The new entry asks the daemon which program runs there.
    kirv::test::Packet query = next();
    EXPECT_EQ(query.code, KIRV_QUERYP_Q);
    EXPECT_EQ(query.destination, "yav");
    send(KIRV_QUERYP, "other 777@elsewhere IDLE 0", "yav");
    expect_packet(stranger, own(), KIRV_ACK);
    expect_line("cb 1 7");
    expect_line("lookup 1");
}

TEST_F(Dispatch, StreamItemsAreHandedOutThenTheEnd) {
    send(KIRV_BEGIN, "go");
    expect_to_parent(KIRV_ACK);
    expect_line("cb 0 9 2 [go]");
    send(KIRV_DATA, items({"one", "two"}));
    send(KIRV_DATA, items({"", "four"}));
    send(KIRV_DATA, items({std::string(40000, 'x'), "six"}));
    send(KIRV_END, "total 6");
    for (const char *line : {"item 3 [one]", "item 3 [two]", "item 0 []", "item 4 [four]", "item 40000 [xxx",
                             "item 3 [six]", "end [total 6]"})
        expect_line(line);
    expect_to_parent(KIRV_ACK);
}

TEST_F(Dispatch, DaemonNoticesChangeTheTable) {
    struct Step {
        int category;
        std::string data;
        std::string asked, answer;   // the QUERY? that shows the effect
    };
    const Step steps[] = {
        {KIRV_NOTIFY, "reinvoke " + kParent + " 5555@newhost", "tester", "5555@newhost"},
        {KIRV_NOTIFY, "restart 5555@newhost 6666@other", "tester", "5555@newhost"},
        {KIRV_DISABLE, "tester", "tester", ""},
        {KIRV_ENABLE, "tester default", "tester", "5555@newhost"},
        {KIRV_ENABLE, "srv 999@there", "srv", "999@there"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.data);
        send(step.category, step.data, "yav");
        send(KIRV_QUERY_Q, step.asked, "yav");
        expect_packet("yav", own(), KIRV_QUERY, step.answer);
    }
}

TEST_F(Dispatch, PeerThatGoesAwayIsReleased) {
    // Released before the callback: it sees SRVR_ERR on a free entry.
    send(KIRV_SRVR_ERR, "bye");
    expect_line("cb 0 13 0 []");
    // The entry is free: a DONE from that address finds nobody.
    send(KIRV_DONE, "late");
    send(KIRV_STATUS_Q);
    expect_to_parent(KIRV_STATUS, "IDLE");
    EXPECT_EQ(stderr_read().find("[late]"), std::string::npos);
}

TEST_F(Dispatch, DaemonThatGoesAwayCallsTheCallbackWithMinusOne) {
    send(KIRV_SRVR_ERR, "", "yav");
    expect_line("daemon gone");
}

TEST_F(Dispatch, KillCallsTheCallbackAndSaysFarewell) {
    KIRV_SKIP_FREEZE_OF_A_BLOCKED_THREAD_UNDER_TSAN();
    instruct("status 0 leaving");
    expect_line("result status 1 0");
    send(KIRV_KILL, "now");
    expect_line("cb 0 3 3 [now]");
    // The farewell carries the status text and waits for the daemon's ACK.
    expect_packet("yav", own(), KIRV_SRVR_ERR, "leaving");
    send(KIRV_ACK, "", "yav");
    EXPECT_EQ(child().exit_code(), 0);
}

TEST_F(Dispatch, BadInputIsReportedAndDropped) {
    KIRV_SKIP_FREEZE_OF_A_BLOCKED_THREAD_UNDER_TSAN();
    struct Case {
        const char *name;
        std::string bytes;
        std::string report;
    };
    auto body = [&](const std::string &text) {
        std::string b = text;
        b.append(kirv::packet::padding(b.size()), '\0');
        char digits[8];
        std::snprintf(digits, sizeof digits, "%06zu", b.size());
        return digits + b;
    };
    const Case cases[] = {
        {"unknown category name", body(own() + " " + kParent + " NOSUCH data"), failed(4)},
        {"category the dispatcher does not take", kirv::packet::frame_to_string(own(), kParent, KIRV_INVOKE, "x"),
         ""},
        {"interrupt text over 1023 bytes", kirv::packet::frame_to_string(own(), kParent, KIRV_INTR,
                                                                          std::string(1024, 'i')),
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        send_raw(c.bytes);
        if (!c.report.empty()) expect_line(c.report);
        // Nothing else was lost: the next message is handled as usual.
        send(KIRV_DONE, c.name);
        expect_only_callback(std::string("cb 0 8 ") + std::to_string(std::strlen(c.name)) + " [" + c.name + "]");
    }
}

using Queue = EnginePeer;

TEST_F(Queue, MessagesArrivingDuringAWaitAreAcknowledgedQueuedAndDeliveredLater) {
    instruct("send 7 hello");
    expect_to_parent(KIRV_CMD, "hello");
    // While the child waits for its ACK: a command, a stream start and a
    // plain message from the same peer are queued; the command and the
    // BEGIN are acknowledged at once.
    send(KIRV_CMD, "noop");
    expect_to_parent(KIRV_ACK);
    send(KIRV_DATA, "queued");
    send(KIRV_ACK);
    expect_line("result send 1 0");
    // Each queued message has its own notification and comes out in order;
    // the command is not acknowledged a second time.
    expect_line("cb 0 7 4 [noop]");
    expect_line("cb 0 11 6 [queued]");
    send(KIRV_STATUS_Q);
    expect_to_parent(KIRV_STATUS, "BUSY");
}

TEST_F(Queue, AMessageFromAnUnknownAddressDuringAWaitWaitsItsTurn) {
    const std::string stranger = "888@far";
    instruct("send 7 hello");
    expect_to_parent(KIRV_CMD, "hello");
    // Queued without an entry: nothing is asked of the daemon during the wait.
    send(KIRV_DATA, "early", stranger);
    send(KIRV_ACK);
    expect_line("result send 1 0");
    // Taken after the wait, it makes its entry then.
    kirv::test::Packet query = next();
    EXPECT_EQ(query.code, KIRV_QUERYP_Q);
    send(KIRV_QUERYP, "far 888@far IDLE 0", "yav");
    expect_line("cb 1 11 5 [early]");
}

TEST_F(Queue, StreamBoundariesQueuedDuringAWaitAreAcknowledgedOnce) {
    instruct("send 7 hello");
    expect_to_parent(KIRV_CMD, "hello");
    send(KIRV_BEGIN, "b");
    expect_to_parent(KIRV_ACK);
    send(KIRV_DATA, items({"q1"}));
    send(KIRV_END, "done");
    expect_to_parent(KIRV_ACK);
    send(KIRV_ACK);
    expect_line("result send 1 0");
    for (const char *line : {"cb 0 9 1 [b]", "item 2 [q1]", "end [done]"}) expect_line(line);
    send(KIRV_STATUS_Q);
    expect_to_parent(KIRV_STATUS, "BUSY");
}

// A wait with nothing handed over reads the channel itself; what it does
// not take stays for the reader thread and the event loop.
using WaitingThread = EnginePeer;

TEST_F(WaitingThread, TakesItsAnswerAndLeavesWhatFollowsInTheSameWrite) {
    instruct("send 7 hello");
    expect_to_parent(KIRV_CMD, "hello");
    send_raw(kirv::packet::frame_to_string(own(), kParent, KIRV_ACK, "") +
             kirv::packet::frame_to_string(own(), kParent, KIRV_DONE, "after"));
    expect_line("result send 1 0");
    // The DONE reaches the loop with its own notification.
    expect_line("cb 0 8 5 [after]");
}

TEST_F(WaitingThread, TakesWhatWasHandedOverBeforeItReadsTheChannel) {
    if (kUnderThreadSanitizer) GTEST_SKIP() << "the INTR freezes a thread blocked in a call (see thread_sanitizer.h)";
    instruct("compute");
    expect_line("computing");
    // Handed over while the program computes: the stream's start and two
    // items wait in the internal pipe.
    send(KIRV_BEGIN, "go");
    send(KIRV_DATA, items({"i1"}));
    send(KIRV_DATA, items({"i2"}));
    send(KIRV_INTR, "stop");
    expect_line("computed");
    // The BEGIN's callback reads the stream; these come while it reads.
    send(KIRV_DATA, items({"i3"}));
    send(KIRV_END, "e");
    for (const char *line : {"cb 0 9 2 [go]", "item 2 [i1]", "item 2 [i2]", "item 2 [i3]", "end [e]"})
        expect_line(line);
}

}  // namespace
