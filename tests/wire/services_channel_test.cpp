// services_channel_test.cpp -- the daemon services over a pipe channel, the
// test playing the daemon byte by byte: commands succeed only on EDONE, the
// process list only on QUERYP, detach only on DACK; failed sends return at
// once; standalone processes are refused without a word on the wire; status
// codes, trace lines, broadcasts and the parent's details.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kirv/kirv.h"
#include "packet/packet.h"
#include "support/services_probe_fixture.h"
#include "support/thread_sanitizer.h"

namespace {

using kirv::packet::frame_to_string;
using kirv::test::Packet;
using kirv::test::Probe;

const std::string kParent = "4242@testhost";
const std::vector<std::string> kPipes = {"-yav_parentid", kParent, "-yav_parentname", "tester"};
constexpr const char *kAllProcesses = "NULL@NULL NULL NULL AllProcess ByName";

class ServicesChannel : public ::testing::Test {
  public:
    void start(const std::vector<std::string> &steps, const std::vector<std::string> &options = kPipes,
               const std::map<std::string, std::string> &environment = {}) {
        probe_ = std::make_unique<Probe>();
        ASSERT_TRUE(probe_->start(options, steps, environment));
        own_ = probe_->address();
    }
    // from_yav frames a daemon reply to the probe.
    std::string from_yav(int category, const std::string &data = {}) {
        return frame_to_string(own_, "yav", category, data, !data.empty());
    }
    // cut_channel makes every later write of the probe fail: the read end
    // of its output pipe is replaced, so no reader is left.
    void cut_channel() {
        int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(::dup2(null, probe_->child().stdout_fd()), 0);
        ::close(null);
    }
    std::unique_ptr<Probe> probe_;
    std::string own_;
};

// An answer the daemon gives (or the way it fails to give one).
struct Answer {
    const char *name;
    std::function<void(ServicesChannel &, Probe &)> give;
    int rc;
    int error;
};

TEST_F(ServicesChannel, CommandSucceedsOnlyOnEdone) {
    auto reply = [](int category, std::string data) {
        return [category, data](ServicesChannel &t, Probe &p) { ASSERT_TRUE(p.send(t.from_yav(category, data))); };
    };
    std::vector<Answer> answers = {
        {"EDONE", reply(KIRV_EDONE, ""), 1, 0},
        {"EDONE with a result", reply(KIRV_EDONE, "tester 4242@testhost IDLE 0"), 1, 0},
        {"ENAK with a reason", reply(KIRV_ENAK, "unknown command: list"), 0, 69},
        {"EERROR with a reason", reply(KIRV_EERROR, "wrong number of arguments"), 0, 69},
        {"peer data first, then EDONE",
         [](ServicesChannel &t, Probe &p) {
             ASSERT_TRUE(p.send(frame_to_string(t.own_, kParent, KIRV_DATA, "unrelated", true)));
             ASSERT_TRUE(p.send(t.from_yav(KIRV_EDONE)));
         },
         1, 0},
        // The daemon going away ends the wait with its own error, not a success.
        {"SRVR_ERR from yav", reply(KIRV_SRVR_ERR, ""), 0, 43},
        {"channel ends", [](ServicesChannel &, Probe &p) { p.child().close_stdin(); }, 0, 43},
    };
    for (const Answer &answer : answers) {
        SCOPED_TRACE(answer.name);
        start({"cmd", "list"});
        ASSERT_TRUE(probe_->expect("yav", own_, KIRV_CMD, "list", true));
        answer.give(*this, *probe_);
        auto result = probe_->result(1);
        EXPECT_EQ(result.num("rc"), answer.rc) << result.line;
        EXPECT_EQ(result.num("err"), answer.error) << result.line;
    }
}

// A daemon that takes a request and says nothing more cannot hang the
// caller: the wait ends with error 76 once the channel has been silent for
// the bound (lowered here from its 10 seconds).
TEST_F(ServicesChannel, ARequestTheDaemonNeverAnswersEndsWithErrorSeventySix) {
    struct Case {
        const char *step, *argument;
        int category;
    };
    const Case cases[] = {{"cmd", "list", KIRV_CMD}, {"pg", nullptr, KIRV_QUERYP_Q}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        std::vector<std::string> steps = {c.step};
        if (c.argument) steps.push_back(c.argument);
        start(steps, kPipes, {{"KIRV_DAEMON_TIMEOUT_MS", "300"}});
        Packet request;
        ASSERT_TRUE(probe_->receive(&request));
        EXPECT_EQ(kirv::packet::category_code(request.category), c.category);
        auto result = probe_->result(1);
        EXPECT_EQ(result.num("rc"), 0) << result.line;
        EXPECT_EQ(result.num("err"), KIRV_E_NO_ANSWER) << result.line;
    }
}

TEST_F(ServicesChannel, FailedSendsReturnAtOnce) {
    start({"sync", "cmd", "list", "pg", "detach", "broadcast", "hello"});
    cut_channel();
    ASSERT_TRUE(probe_->sync());
    struct Case {
        int step;
        int error;
    } cases[] = {{2, 69}, {3, 63}, {4, 67}, {5, 70}};
    for (const Case &each : cases) {
        auto result = probe_->result(each.step);
        EXPECT_EQ(result.num("rc"), 0) << result.line;
        EXPECT_EQ(result.num("err"), each.error) << result.line;
    }
    EXPECT_EQ(probe_->result(4).num("chan"), KIRV_CHAN_PIPE);
    EXPECT_EQ(probe_->child().exit_code(), 0);
}

TEST_F(ServicesChannel, ProcessListIsTheQuerypDataAndStaysValidForTheCaller) {
    // An unknown peer's command in between makes the library ask the daemon
    // for the peer's name itself; the caller's list must survive that.
    start({"pg-keep", "serve", "1", "show-kept", "pg", "pg"});
    const std::string list = "tester " + kParent + " IDLE 0 svcprobe " + own_ + " BUSY 4242";
    ASSERT_TRUE(probe_->expect("yav", own_, KIRV_QUERYP_Q, kAllProcesses, true));
    ASSERT_TRUE(probe_->send(from_yav(KIRV_QUERYP, list)));
    auto kept = probe_->result(1);
    EXPECT_EQ(kept.num("rc"), 1) << kept.line;
    EXPECT_EQ(kept.get("list"), list);

    const std::string peer = "77@testhost";
    ASSERT_TRUE(probe_->send(frame_to_string(own_, peer, KIRV_CMD, "hi", true)));
    bool acked = false, done = false;
    for (int packets = 0; packets < 6 && !done; ++packets) {
        Packet p;
        ASSERT_TRUE(probe_->receive(&p)) << probe_->child().stderr_text();
        if (p.category == "QUERYP?") {
            ASSERT_TRUE(probe_->send(from_yav(KIRV_QUERYP, "peer " + peer + " IDLE 0")));
        } else if (p.category == "ACK") {
            EXPECT_EQ(p.destination, peer);
            acked = true;
        } else {
            ASSERT_EQ(p.category, "DONE");
            EXPECT_EQ(p.destination, peer);
            EXPECT_EQ(p.text(), "hi");
            done = true;
        }
    }
    EXPECT_TRUE(acked && done);
    auto shown = probe_->result(3);
    EXPECT_EQ(shown.num("intact"), 1) << shown.line;

    // A failed query hands out no list, neither null-terminated garbage nor
    // the previous answer; an answer without data is an empty result.
    ASSERT_TRUE(probe_->expect("yav", own_, KIRV_QUERYP_Q, kAllProcesses, true));
    ASSERT_TRUE(probe_->send(from_yav(KIRV_QUERYP)));
    auto empty = probe_->result(4);
    EXPECT_EQ(empty.num("rc"), 1) << empty.line;
    EXPECT_EQ(empty.get("list"), "(null)") << empty.line;
    ASSERT_TRUE(probe_->expect("yav", own_, KIRV_QUERYP_Q, kAllProcesses, true));
    ASSERT_TRUE(probe_->send(from_yav(KIRV_SRVR_ERR)));
    auto failed = probe_->result(5);
    EXPECT_EQ(failed.num("rc"), 0) << failed.line;
    EXPECT_EQ(failed.num("err"), 43);
    EXPECT_EQ(failed.get("list"), "(null)");
}

TEST_F(ServicesChannel, StandaloneProcessesAreRefusedWithoutAWordOnTheWire) {
    struct Mode {
        const char *name;
        std::vector<std::string> options;
    } modes[] = {{"console", {}}, {"no channel", {"-yav_nochan"}}};
    for (const Mode &mode : modes) {
        SCOPED_TRACE(mode.name);
        start({"cmd", "list", "pg", "detach", "sync"}, mode.options);
        struct Case {
            int step;
            int error;
        } cases[] = {{1, 65}, {2, 64}, {3, 65}};
        for (const Case &each : cases) {
            auto result = probe_->result(each.step);
            EXPECT_EQ(result.num("rc"), 0) << result.line;
            EXPECT_EQ(result.num("err"), each.error) << result.line;
        }
        EXPECT_TRUE(probe_->nothing_more());
        ASSERT_TRUE(probe_->sync());
        EXPECT_EQ(probe_->child().exit_code(), 0);
    }
}

TEST_F(ServicesChannel, AttachIsRefusedWithAChannelAlready) {
    start({"attach", "svcprobe", "(null)", "1@127.0.0.1", "1537", "broadcast", "after"});
    auto result = probe_->result(1);
    EXPECT_EQ(result.num("rc"), 0) << result.line;
    EXPECT_EQ(result.num("err"), 64);
    EXPECT_EQ(result.num("chan"), KIRV_CHAN_PIPE);
    ASSERT_TRUE(probe_->expect("yav", own_, KIRV_BROADCAST, "after", true));
}

TEST_F(ServicesChannel, DetachSucceedsOnlyOnDack) {
    auto reply = [](int category, std::string data) {
        return [category, data](ServicesChannel &t, Probe &p) { ASSERT_TRUE(p.send(t.from_yav(category, data))); };
    };
    std::vector<Answer> answers = {
        // Members of the daemon have no entries here; their packets are
        // dropped while the detach waits, and they are no failure.
        {"DACK after a packet of an unknown source",
         [](ServicesChannel &t, Probe &p) {
             ASSERT_TRUE(p.send(frame_to_string(t.own_, "55@testhost", KIRV_DATA, "stray", true)));
             ASSERT_TRUE(p.send(t.from_yav(KIRV_DACK)));
         },
         1, 0},
        {"DNAK", reply(KIRV_DNAK, "not attached"), 0, 67},
        {"SRVR_ERR from yav", reply(KIRV_SRVR_ERR, ""), 0, 43},
        {"channel ends", [](ServicesChannel &, Probe &p) { p.child().close_stdin(); }, 0, 43},
    };
    for (const Answer &answer : answers) {
        SCOPED_TRACE(answer.name);
        start({"detach", "cmd", "list", "pg"});
        Packet detach;
        ASSERT_TRUE(probe_->receive(&detach)) << probe_->child().stderr_text();
        EXPECT_EQ(detach.destination, "yav");
        EXPECT_EQ(detach.source, own_);
        EXPECT_EQ(detach.category, "DETACH");
        EXPECT_EQ(detach.text(), "");
        answer.give(*this, *probe_);
        auto result = probe_->result(1);
        EXPECT_EQ(result.num("rc"), answer.rc) << result.line;
        EXPECT_EQ(result.num("err"), answer.error) << result.line;
        if (answer.rc == 1) {
            EXPECT_EQ(result.num("chan"), KIRV_CHAN_NONE);
            // Standalone now: the daemon's services are refused at once, and
            // the program runs on to its normal end.
            EXPECT_EQ(probe_->result(2).num("err"), 65);
            EXPECT_EQ(probe_->result(3).num("err"), 64);
            EXPECT_EQ(probe_->child().exit_code(), 0);
        } else {
            EXPECT_EQ(result.num("chan"), KIRV_CHAN_PIPE);
        }
    }
}

TEST_F(ServicesChannel, BroadcastStatusAndTraceLines) {
    start({"broadcast", "hello all", "status", "1", "status", "3", "status", "-1", "trace", "not sent",
           "broadcast", "end"});
    ASSERT_TRUE(probe_->expect("yav", own_, KIRV_BROADCAST, "hello all", true));
    ASSERT_TRUE(probe_->expect("yav", own_, KIRV_STATUS, "BUSY", true));
    // Codes outside 0..2 have no status word; without VYM_TRACE no trace line goes out.
    ASSERT_TRUE(probe_->expect("yav", own_, KIRV_BROADCAST, "end", true));
    struct Case {
        int step, rc, error;
    } cases[] = {{1, 1, 0}, {2, 1, 0}, {3, 0, 8}, {4, 0, 8}};
    for (const Case &each : cases) {
        auto result = probe_->result(each.step);
        EXPECT_EQ(result.num("rc"), each.rc) << result.line;
        EXPECT_EQ(result.num("err"), each.error) << result.line;
    }
    EXPECT_EQ(probe_->result(5).num("rc"), 1);
}

TEST_F(ServicesChannel, TraceLinesGoOutWhenVymTraceIsSet) {
    start({"trace", "point A", "trace-null", "broadcast", "end"}, kPipes, {{"VYM_TRACE", "1"}});
    Packet trace;
    ASSERT_TRUE(probe_->receive(&trace)) << probe_->child().stderr_text();
    EXPECT_EQ(trace.category, "STDERR");
    EXPECT_EQ(trace.destination, "yav");
    std::string text = trace.text();
    EXPECT_EQ(text.rfind("*TRACEPOINT* (", 0), 0u) << text;
    EXPECT_NE(text.find(") point A"), std::string::npos) << text;
    // A null text is nothing to trace: no line, no crash.
    ASSERT_TRUE(probe_->expect("yav", own_, KIRV_BROADCAST, "end", true));
    EXPECT_EQ(probe_->result(1).num("rc"), 1);
    EXPECT_EQ(probe_->result(2).num("rc"), 0);
}

TEST_F(ServicesChannel, ParentDetailsComeFromTheCommandLine) {
    const std::string long_name(300, 'n');
    struct Case {
        const char *name;
        std::vector<std::string> options;
        int rc;
        std::string parent_name, parent_address;
        int child;
    } cases[] = {
        {"child of the daemon", kPipes, 1, "tester", kParent, 1},
        {"standalone", {"-yav_nochan"}, 1, "", "", 0},
        // Longer than the caller's 256-byte buffers: refused, never written past them.
        {"over-long parent name", {"-yav_parentid", kParent, "-yav_parentname", long_name}, 0, "", "", 1},
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.name);
        start({"parent", "own"}, each.options);
        auto parent = probe_->result(1);
        EXPECT_EQ(parent.num("rc"), each.rc) << parent.line;
        EXPECT_EQ(parent.get("name"), each.parent_name);
        EXPECT_EQ(parent.get("addr"), each.parent_address);
        EXPECT_EQ(parent.num("child"), each.child);
        auto own = probe_->result(2);
        EXPECT_EQ(own.num("rc"), 1);
        EXPECT_EQ(own.get("addr"), own_);
    }
}

TEST_F(ServicesChannel, PeerMessagesDuringADaemonRequestKeepTheirOrder) {
    start({"broadcasts", "2"});
    const std::string peer = "77@testhost";
    ASSERT_TRUE(probe_->send(frame_to_string(own_, peer, KIRV_BROADCAST, "first", true)));
    // The first message from an unknown peer makes the library ask the
    // daemon for the peer's program; the peer's next message comes while
    // that request waits, and must not overtake the first.
    ASSERT_TRUE(probe_->expect("yav", own_, KIRV_QUERYP_Q, kAllProcesses, true));
    ASSERT_TRUE(probe_->send(frame_to_string(own_, peer, KIRV_BROADCAST, "second", true)));
    ASSERT_TRUE(probe_->send(from_yav(KIRV_QUERYP, "peer " + peer + " IDLE 0")));
    auto result = probe_->result(1);
    EXPECT_EQ(result.num("seen"), 2) << result.line;
    std::string heard = probe_->child().stderr_text();
    ASSERT_NE(heard.find("text=second"), std::string::npos) << heard;
    EXPECT_LT(heard.find("text=first"), heard.find("text=second")) << heard;
}

TEST_F(ServicesChannel, ARequestFromAnInterruptCallbackLeavesTheWaitingReplyAlone) {
    KIRV_SKIP_FREEZE_OF_A_BLOCKED_THREAD_UNDER_TSAN();
    start({"cmd", "list", "broadcast", "after"});
    ASSERT_TRUE(probe_->expect("yav", own_, KIRV_CMD, "list", true));
    // The interrupt runs its callback at once, inside the command's wait;
    // the callback's own request is refused instead of taking the reply.
    ASSERT_TRUE(probe_->send(frame_to_string(own_, kParent, KIRV_INTR, "now", true)));
    ASSERT_TRUE(probe_->child().wait_stderr_contains("intr-nested rc=0 err=69",
                                                     kirv::test::deadline_in(kirv::test::kDefaultWait)))
        << probe_->child().stderr_text();
    ASSERT_TRUE(probe_->send(from_yav(KIRV_EDONE)));
    auto result = probe_->result(1);
    EXPECT_EQ(result.num("rc"), 1) << result.line;
    // Nothing went out for the refused request.
    ASSERT_TRUE(probe_->expect("yav", own_, KIRV_BROADCAST, "after", true));
}

}  // namespace
