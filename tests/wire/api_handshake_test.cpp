// api_handshake_test.cpp -- the public send calls seen byte by byte, the
// test playing the daemon and the peer: a client's CMD and BEGIN refused
// with NAK "BUSY" (which a library server never answers, since it
// acknowledges before its program sees the message), a plain NAK, ACK and a
// peer cut off; and a server's stream of small items gathered into few
// DATA packets between its acknowledged BEGIN and END.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <memory>
#include <string>
#include <vector>

#include "kirv/kirv.h"
#include "packet/packet.h"
#include "support/played_daemon.h"
#include "support/thread_sanitizer.h"
#include "support/yav_fixture.h"

namespace {

using kirv::test::Packet;

using kirv::test::kParent;

class PlayedPeer : public ::testing::Test, public kirv::test::PlayedDaemon {
  protected:
    void start(const std::string &program, const std::vector<std::string> &args) {
        kirv::test::PlayedProgram played;
        played.program = program;
        played.arguments = args;
        ASSERT_TRUE(PlayedDaemon::start(played));
    }
    // next reads the program's next packet, which must come from it (or
    // from the source it names) to the test.
    Packet next() { return next_from(own()); }
    Packet next_from(const std::string &source) {
        Packet p;
        EXPECT_TRUE(PlayedDaemon::next(&p));
        EXPECT_EQ(p.destination, kParent);
        EXPECT_EQ(p.source, source);
        return p;
    }
    void expect(const std::string &category, const std::string &text) {
        Packet p = next();
        EXPECT_EQ(p.category, category);
        EXPECT_EQ(p.text(), text);
    }
    void answer(int category) { send_from(kParent, category); }
    void answer(int category, const std::string &data) { send_from(kParent, category, data); }
    void expect_report(const std::string &line) { EXPECT_TRUE(PlayedDaemon::expect_report(line)); }
};

TEST_F(PlayedPeer, ClientSendsSeeBusyNakAckAndCutOff) {
    start("api_client", {"-scenario", "nak"});
    struct Step {
        const char *category, *text;
        int reply;
        const char *reply_data;  // nullptr: the reply has no data
        const char *report;      // "name result error"
    };
    const Step steps[] = {
        {"CMD", "first", KIRV_NAK, "BUSY", "cmd-busy 0 42"},
        {"BEGIN", "stream", KIRV_NAK, "BUSY", "begin-busy 0 42"},
        // The refused BEGIN left no stream open: the DATA is an ordinary
        // packet, sent at once and not framed as an item.
        {"DATA", "loose", 0, nullptr, "data 1 0"},
        {"CMD", "second", KIRV_NAK, nullptr, "cmd-nak 0 0"},
        {"CMD", "third", KIRV_ACK, nullptr, "cmd-ack 1 0"},
        {"CMD", "fourth", KIRV_SRVR_ERR, nullptr, "cmd-cut 0 13"},
    };
    // Another source stands in for one message only.
    Packet p = next_from("777@elsewhere");
    EXPECT_EQ(p.category, "DATA");
    EXPECT_EQ(p.text(), "as another");
    expect_report("data-as 1 0");
    expect("DATA", "as myself");
    expect_report("data-own 1 0");
    for (const Step &step : steps) {
        SCOPED_TRACE(step.report);
        expect(step.category, step.text);
        if (step.reply != 0) step.reply_data ? answer(step.reply, step.reply_data) : answer(step.reply);
        expect_report(step.report);
    }
    expect_report("PASS nak");
    EXPECT_EQ(child().exit_code(), 0);
}

TEST_F(PlayedPeer, WaitHandsBackInterruptsWithTheirOwnData) {
    KIRV_SKIP_FREEZE_OF_A_BLOCKED_THREAD_UNDER_TSAN();
    start("api_client", {"-scenario", "wait"});
    answer(KIRV_DONE, "stale data");
    expect_report("first 1 DONE \"stale data\"");
    // An INTR that comes before the wait begins is dispatched at once and
    // is no part of it.  A command from another peer shows that the wait
    // runs: the wait queues it and acknowledges it on the spot.
    const auto in_wait = [&](const std::string &tag) {
        send_from("5555@testhost", KIRV_CMD, tag);
        Packet p;
        ASSERT_TRUE(PlayedDaemon::next(&p));
        EXPECT_EQ(p.destination, "5555@testhost");
        EXPECT_EQ(p.category, "ACK");
    };
    // The reader thread takes INTR at once; the waiting program's thread
    // must still see it end its wait.
    in_wait("one");
    answer(KIRV_INTR, "stop now");
    expect_report("intr-data 1 INTR \"stop now\"");
    in_wait("two");
    answer(KIRV_INTR);
    expect_report("intr-bare 1 INTR \"\"");
    // With immediate INTR/KILL mode the INTR goes to the callbacks only.
    answer(KIRV_INTR, "ignored");
    answer(KIRV_DONE, "after");
    expect_report("immediate 1 DONE \"after\"");
    expect_report("PASS wait");
    EXPECT_EQ(child().exit_code(), 0);
}

TEST_F(PlayedPeer, ServerStreamsSmallItemsInFewPacketsBetweenAcknowledgedBoundaries) {
    start("api_server", {});
    answer(KIRV_CMD, "stream 500 64");
    expect("ACK", "");  // before the program sees the command
    expect("BEGIN", "stream 500");
    answer(KIRV_ACK);
    std::vector<std::string> items;
    int data_packets = 0;
    Packet p = next();
    for (; p.category == "DATA"; p = next()) {
        ++data_packets;
        std::size_t at = 0;
        // Items "%06d" + bytes; the NULs after the last one are padding.
        while (at + 6 <= p.data.size() && p.data[at] != '\0') {
            const std::size_t n = std::stoul(p.data.substr(at, 6));
            ASSERT_LE(at + 6 + n, p.data.size());
            items.push_back(p.data.substr(at + 6, n));
            at += 6 + n;
        }
    }
    EXPECT_EQ(p.category, "END");
    EXPECT_EQ(p.text(), "500 items");
    answer(KIRV_ACK);
    expect("DONE", "streamed");
    ASSERT_EQ(items.size(), 500u);
    EXPECT_EQ(items.front().substr(0, 2), "1:");
    EXPECT_EQ(items.back().substr(0, 4), "500:");
    for (const auto &item : items) EXPECT_EQ(item.size(), 64u);
    // 500 items of 70 framed bytes fill a 32 KiB stream buffer about once.
    EXPECT_LE(data_packets, 2);
    child().close_stdin();
    EXPECT_EQ(child().exit_code(), 0) << child().stderr_text();
}

}  // namespace
