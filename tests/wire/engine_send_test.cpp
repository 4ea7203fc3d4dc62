// engine_send_test.cpp -- the send path seen from the daemon's side: the
// handshake of every category, the answers that end an acknowledgement
// wait, and the gathering of stream items into few DATA packets.
#include "wire/engine_peer_fixture.h"

#include <algorithm>

namespace {

using kirv::test::EnginePeer;
using kirv::test::kParent;

std::string item(const std::string &bytes) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%06zu", bytes.size());
    return digits + bytes;
}

using Handshake = EnginePeer;

// How the peer's answer to a CMD ends the sender's acknowledgement wait.
TEST_F(Handshake, AnswerToACommandDecidesTheResult) {
    struct Case {
        const char *name;
        int answer;
        std::string data;
        std::string source;
        std::string result;
    };
    const Case cases[] = {
        {"ACK", KIRV_ACK, "", kParent, "result send 1 0"},
        {"NAK without data", KIRV_NAK, "", kParent, "result send 0 0"},
        {"NAK BUSY", KIRV_NAK, "BUSY", kParent, "result send 0 42"},
        {"peer gone", KIRV_SRVR_ERR, "", kParent, "result send 0 13"},
        {"daemon gone", KIRV_SRVR_ERR, "", "yav", "result send 0 43"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start();
        instruct("send 7 hello");
        expect_to_parent(KIRV_CMD, "hello");
        send(c.answer, c.data, c.source);
        expect_line(c.result);
    }
}

TEST_F(Handshake, EveryCategoryGetsItsRow) {
    struct Case {
        const char *name;
        int category;
        bool waits;           // an acknowledgement wait follows
        std::string result;   // when no wait follows
    };
    const Case cases[] = {
        {"BEGIN waits", KIRV_BEGIN, true, ""},
        {"END waits", KIRV_END, true, ""},
        {"INTR does not", KIRV_INTR, false, "result send 1 0"},
        {"DATA outside a stream goes at once", KIRV_DATA, false, "result send 1 0"},
        {"DONE does not", KIRV_DONE, false, "result send 1 0"},
        {"ERROR does not", KIRV_ERROR, false, "result send 1 0"},
        {"ENABLE does not", KIRV_ENABLE, false, "result send 1 0"},
        {"another category is sent and reports 0", KIRV_NOTIFY, false, "result send 0 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        instruct("send " + std::to_string(c.category) + " word");
        expect_to_parent(c.category, "word");
        if (c.waits) {
            send(KIRV_ACK);
            expect_line("result send 1 0");
        } else {
            expect_line(c.result);
        }
    }
}

TEST_F(Handshake, DoneMakesTheProcessIdleAgain) {
    instruct("send 8 finished");
    expect_to_parent(KIRV_DONE, "finished");
    expect_line("result send 1 0");
    send(KIRV_STATUS_Q);
    expect_to_parent(KIRV_STATUS, "IDLE");
}

TEST_F(Handshake, KillWaitsUntilThePeerIsGone) {
    instruct("kill");
    expect_to_parent(KIRV_KILL);
    // Other traffic from the peer does not end the wait.
    send(KIRV_STATUS, "BUSY");
    send(KIRV_SRVR_ERR);
    expect_line("result kill 1 0");
}

TEST_F(Handshake, AMalformedPacketDoesNotEndTheWait) {
    instruct("send 7 hello");
    expect_to_parent(KIRV_CMD, "hello");
    std::string unknown = own() + " " + kParent + " NOSUCHWORD";
    unknown.append(kirv::packet::padding(unknown.size()), '\0');
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06zu", unknown.size());
    send_raw(digits + unknown);
    send(KIRV_ACK);
    expect_line("result send 1 0");
}

TEST_F(Handshake, ThePacketLimitIsExact) {
    // Header "<parent> <own> DATA " plus the data: 999484 bytes in all is
    // the longest packet; four more would need 999488 and are refused.
    const int longest = static_cast<int>(999484 - 6 - kParent.size() - own().size() - 7);
    instruct("big " + std::to_string(longest));
    kirv::test::Packet p = next();
    EXPECT_EQ(p.raw.size(), 999484u);
    EXPECT_EQ(p.raw.substr(0, 6), "999478");
    expect_line("result big 1 0");
    instruct("big " + std::to_string(longest + 1));
    expect_line("result big 0 34");
    // A stream item that could not travel even alone is refused too.
    instruct("stream 1 " + std::to_string(longest));
    expect_to_parent(KIRV_BEGIN, "s");
    send(KIRV_ACK);
    expect_line("result stream 0 34");
}

TEST_F(Handshake, PacketsAreFramedToTheByteAndBadCategoriesWriteNothing) {
    // A text of length 0 is measured by the writer: three bytes, three
    // blanks in the header.  No text sends no data and only two blanks.
    instruct("send 11 abc");
    kirv::test::Packet with_text = next();
    EXPECT_EQ(with_text.raw, kirv::packet::frame_to_string(kParent, own(), KIRV_DATA, "abc"));
    EXPECT_EQ(std::count(with_text.raw.begin(), with_text.raw.end(), ' '), 3);
    expect_line("result send 1 0");
    // Codes outside 1..57 are refused before anything is written: the next
    // packet on the channel is the one sent after them.
    for (const char *bad : {"send 0 x", "send 58 x"}) {
        SCOPED_TRACE(bad);
        instruct(bad);
        expect_line("result send 0 4");
    }
    instruct("send 11");
    kirv::test::Packet without = next();
    EXPECT_EQ(without.raw, kirv::packet::frame_to_string(kParent, own(), KIRV_DATA));
    EXPECT_EQ(std::count(without.raw.begin(), without.raw.end(), ' '), 2);
    EXPECT_EQ(without.raw.size() % 4, 0u);
    expect_line("result send 1 0");
}

using Trace = EnginePeer;

// has_trace is true when text holds the line "<prefix><number> [<shown>]".
bool has_trace(const std::string &text, const std::string &prefix, const std::string &shown) {
    for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
        std::size_t digits = at + prefix.size();
        std::size_t after = text.find_first_not_of("0123456789", digits);
        if (after == digits || after == std::string::npos) continue;
        if (text.compare(after, shown.size() + 4, " [" + shown + "]\n") == 0) return true;
    }
    return false;
}

// shown is a packet as the trace shows it: its text up to the first NUL.
std::string shown(const std::string &packet) { return packet.substr(0, packet.find('\0')); }

// With VANTIX_DEBUG_MODE naming "ipc", every packet read and written is
// shown on stderr.
TEST_F(Trace, EveryPacketReadAndWrittenIsShown) {
    start({}, {{"VANTIX_DEBUG_MODE", "ipc"}});
    // Start-up says so before it is ready.
    EXPECT_NE(stderr_read().find("(1) VANTIX_DEBUG_MODE=ipc\n"), std::string::npos) << stderr_read();
    instruct("send 11 abc");
    std::string data = kirv::packet::frame_to_string(kParent, own(), KIRV_DATA, "abc");
    EXPECT_EQ(next().raw, data);
    expect_line("result send 1 0");
    std::string command = kirv::packet::frame_to_string(own(), kParent, KIRV_CMD, "send 11 abc");
    std::string ack = kirv::packet::frame_to_string(kParent, own(), KIRV_ACK);
    EXPECT_TRUE(has_trace(stderr_read(), "<<< stdin <--- ", shown(command))) << stderr_read();
    EXPECT_TRUE(has_trace(stderr_read(), ">>> stdout ---> ", shown(ack))) << stderr_read();
    EXPECT_TRUE(has_trace(stderr_read(), ">>> stdout ---> ", shown(data))) << stderr_read();
}

using Gathering = EnginePeer;

TEST_F(Gathering, SmallItemsTravelInOnePacketBeforeTheEnd) {
    instruct("stream 3 5");
    expect_to_parent(KIRV_BEGIN, "s");
    send(KIRV_ACK);
    expect_to_parent(KIRV_DATA, item(item_pattern(0, 5)) + item(item_pattern(1, 5)) + item(item_pattern(2, 5)));
    expect_to_parent(KIRV_END, "e");
    send(KIRV_ACK);
    expect_line("result stream 1 0");
}

TEST_F(Gathering, AnEmptyStreamSendsNoDataPacket) {
    instruct("stream 0 5");
    expect_to_parent(KIRV_BEGIN, "s");
    send(KIRV_ACK);
    expect_to_parent(KIRV_END, "e");
    send(KIRV_ACK);
    expect_line("result stream 1 0");
}

TEST_F(Gathering, AnItemLargerThanTheBufferGetsAPacketOfItsOwn) {
    instruct("stream 2 40000");
    expect_to_parent(KIRV_BEGIN, "s");
    send(KIRV_ACK);
    expect_to_parent(KIRV_DATA, item(item_pattern(0, 40000)));
    expect_to_parent(KIRV_DATA, item(item_pattern(1, 40000)));
    expect_to_parent(KIRV_END, "e");
    send(KIRV_ACK);
    expect_line("result stream 1 0");
}

TEST_F(Gathering, AFullBufferIsSentAndANewOneStarted) {
    // 32768 bytes hold three items of 10000 bytes, not four.
    instruct("stream 4 10000");
    expect_to_parent(KIRV_BEGIN, "s");
    send(KIRV_ACK);
    expect_to_parent(KIRV_DATA, item(item_pattern(0, 10000)) + item(item_pattern(1, 10000)) + item(item_pattern(2, 10000)));
    expect_to_parent(KIRV_DATA, item(item_pattern(3, 10000)));
    expect_to_parent(KIRV_END, "e");
    send(KIRV_ACK);
    expect_line("result stream 1 0");
}

TEST_F(Gathering, StreamsToTwoPeersSendThePendingPacketAtEachChange) {
    const std::string second = "77@second";
    send(KIRV_CMD, "noop", second);
    kirv::test::Packet query = next();
    EXPECT_EQ(query.code, KIRV_QUERYP_Q);
    send(KIRV_QUERYP, "other 77@second IDLE 0", "yav");
    expect_packet(second, own(), KIRV_ACK);
    expect_line("cb 1 7 4 [noop]");

    instruct("twostreams " + second);
    expect_to_parent(KIRV_BEGIN, "1");
    send(KIRV_ACK);
    expect_packet(second, own(), KIRV_BEGIN, "2");
    send(KIRV_ACK, "", second);
    // The item for the other peer sends what was gathered for the first.
    expect_to_parent(KIRV_DATA, item("a"));
    expect_packet(second, own(), KIRV_DATA, item("b"));
    expect_to_parent(KIRV_DATA, item("c"));
    expect_to_parent(KIRV_END, "1");
    send(KIRV_ACK);
    expect_packet(second, own(), KIRV_END, "2");
    send(KIRV_ACK, "", second);
    expect_line("result twostreams 1 0");
}

TEST_F(Gathering, AStreamRefusedBusyFallsBackToIdle) {
    instruct("stream 1 5");
    expect_to_parent(KIRV_BEGIN, "s");
    send(KIRV_NAK, "BUSY");
    expect_line("result stream 0 42");
    // send_state is idle again: DATA goes out at once, without item framing.
    instruct("send 11 plain");
    expect_to_parent(KIRV_DATA, "plain");
    expect_line("result send 1 0");
}

}  // namespace
