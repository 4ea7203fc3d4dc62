// dispatch_records_test.cpp -- what the dispatcher records for the packets
// that change only the table, the control buffer and the stream buffer,
// checked in-process: answers recorded or dropped, invocation answers for
// invoking entries, peers that go away, the daemon's IDLE, stream
// boundaries and the reading of an ended stream.  Packets the dispatcher
// sends go to a pipe that stands in for the channel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "api/api.h"
#include "packet/packet.h"
#include "support/child_process.h"

namespace {

using kirv::entry;
using kirv::KirvEntry;

int g_callbacks = 0;
int count_callback(int) { return ++g_callbacks; }

class DispatchRecords : public ::testing::Test {
  protected:
    void SetUp() override {
        clear();
        saved_channel_ = KirvChanType;
        KirvChanType = KIRV_CHAN_CONSOLE;
        kirv_debug_init(0);
        kirv_recv_init();
        ASSERT_EQ(::pipe(channel_), 0);
        saved_stdout_ = stdout_handle;
        stdout_handle = channel_[1];
        kirvP_set_callback(count_callback);
        g_callbacks = 0;
    }
    void TearDown() override {
        kirv_recv_init();
        kirvP_set_callback(nullptr);
        stdout_handle = saved_stdout_;
        ::close(channel_[0]);
        ::close(channel_[1]);
        clear();
        KirvChanType = saved_channel_;
        KirvRecvedYavStatusIdle = 0;
        MultipleIntr = 0;
    }
    static void clear() {
        kirv::reset_table();
        KirvErrorNo = 0;
    }
    static KirvEntry &make(int handle, int state, const char *address) {
        KirvEntry &e = entry(handle);
        e.state = state;
        kirv_util_strcpy(&e.address, address);
        kirv_util_strcpy(&e.own_address, "10@a");
        e.send_state = e.recv_state = 1;
        return e;
    }
    static int dispatch(const char *source, int category, const std::string &data = "") {
        std::string s = source, d = "10@a", bytes = data;
        return kirv_parse_message(s.data(), d.data(), data.empty() ? nullptr : bytes.data(), category,
                                  static_cast<int>(data.size()));
    }
    std::string written() { return kirv::test::read_available(channel_[0]); }
    static std::string items(std::initializer_list<std::string> parts) {
        std::string out;
        for (const std::string &p : parts) kirv::packet::append_item(&out, p.data(), p.size());
        return out;
    }

  private:
    int channel_[2] = {-1, -1};
    int saved_stdout_ = -1;
    int saved_channel_ = 0;
};

TEST_F(DispatchRecords, AnswersAreRecordedForKnownPeersAndDroppedOtherwise) {
    struct Case {
        int category;
        const char *data;
    } cases[] = {{KIRV_ACK, nullptr}, {KIRV_NAK, "BUSY"}, {KIRV_QUERY, "7@g"}, {KIRV_STATUS, "BUSY x"},
                {KIRV_DONE, "ok"},   {KIRV_ERROR, "no"}};
    for (const Case &each : cases) {
        clear();
        g_callbacks = 0;
        KirvEntry &e = make(3, KIRV_ACTIVE, "20@b");
        EXPECT_EQ(dispatch("99@z", each.category, each.data ? each.data : ""), 1) << each.category;
        // Answers are dropped quietly; DONE and ERROR keep the lookup's error.
        bool answer = each.category != KIRV_DONE && each.category != KIRV_ERROR;
        EXPECT_EQ(KirvErrorNo, answer ? 0 : 32) << each.category;
        EXPECT_EQ(entry(0).state, KIRV_FREE) << each.category;
        EXPECT_EQ(dispatch("20@b", each.category, each.data ? each.data : ""), 1) << each.category;
        EXPECT_EQ(e.last_category, each.category);
        if (each.data) {
            EXPECT_STREQ(e.last_data, each.data);
        } else {
            EXPECT_EQ(e.last_data, nullptr);
        }
        bool calls_back = each.category == KIRV_DONE || each.category == KIRV_ERROR;
        EXPECT_EQ(g_callbacks, calls_back ? 1 : 0) << each.category;
    }
    EXPECT_EQ(written(), "");
}

TEST_F(DispatchRecords, CategoriesTheDispatcherDoesNotTakeSetErrorFour) {
    make(3, KIRV_ACTIVE, "20@b");
    for (int category : std::initializer_list<int>{KIRV_PING, KIRV_INVOKE, KIRV_FOPEN, KIRV_QUERYP_Q, KIRV_ATTACH, KIRV_INVOKE_EX, KIRV_FTELL,
                         0, 58}) {
        KirvErrorNo = 0;
        EXPECT_EQ(dispatch("20@b", category, "x"), 1) << category;
        EXPECT_EQ(KirvErrorNo, 4) << category;
        EXPECT_EQ(entry(3).last_category, 0) << category;
    }
    EXPECT_EQ(g_callbacks, 0);
}

TEST_F(DispatchRecords, InvocationAnswersForAnInvokingEntry) {
    KirvEntry &e = make(2, KIRV_INVOKING, "hostb:prog");
    EXPECT_EQ(dispatch("hostb:prog", KIRV_ACCEPT, "55@hostb"), 1);
    EXPECT_EQ(e.state, KIRV_ACTIVE);
    EXPECT_STREQ(e.address, "55@hostb");
    EXPECT_EQ(g_callbacks, 0);

    KirvEntry &f = make(4, KIRV_INVOKING, "prog2");
    f.auto_restart = 1;
    EXPECT_EQ(dispatch("prog2", KIRV_REJECT, "no such program"), 1);
    EXPECT_EQ(f.state, KIRV_FREE);
    EXPECT_EQ(f.last_category, KIRV_REJECT);
    EXPECT_EQ(f.auto_restart, 0);
    EXPECT_EQ(KirvErrorNo, 11);
    EXPECT_EQ(g_callbacks, 0);
}

TEST_F(DispatchRecords, PeersThatGoAway) {
    struct Case {
        const char *name;
        int state, auto_restart;
        const char *entry_address;
        int state_after;
    } cases[] = {
        {"without auto_restart", KIRV_ACTIVE, 0, "20@b", KIRV_FREE},
        {"with auto_restart", KIRV_ACTIVE, 1, "20@b", KIRV_DEADPEER},
        {"disabled with auto_restart", KIRV_DISABLED, 1, "20@b", KIRV_DISABLED},
        {"entry with a marker", KIRV_ACTIVE, 1, "!120@b", KIRV_DEADPEER},
    };
    for (const Case &each : cases) {
        clear();
        g_callbacks = 0;
        KirvEntry &e = make(6, each.state, each.entry_address);
        e.auto_restart = each.auto_restart;
        e.send_state = e.recv_state = 2;
        EXPECT_EQ(dispatch("20@b", KIRV_SRVR_ERR, "broken"), 1) << each.name;
        EXPECT_EQ(e.state, each.state_after) << each.name;
        EXPECT_EQ(e.last_category, KIRV_SRVR_ERR) << each.name;
        EXPECT_EQ(e.send_state, 0) << each.name;
        EXPECT_EQ(e.recv_state, 0) << each.name;
        EXPECT_STREQ(kirv::g_control_buffer, "broken") << each.name;
        EXPECT_STREQ(e.address, each.entry_address) << each.name << ": the control buffer leaves the address";
        EXPECT_EQ(g_callbacks, 1) << each.name;
    }
    // The daemon itself: callback with -1, error 43, result 0.
    clear();
    g_callbacks = 0;
    EXPECT_EQ(dispatch("yav", KIRV_SRVR_ERR), 0);
    EXPECT_EQ(KirvErrorNo, 43);
    EXPECT_EQ(g_callbacks, 1);
}

TEST_F(DispatchRecords, ControlDataOverTheBufferIsNotRecorded) {
    for (int category : {KIRV_INTR, KIRV_SRVR_ERR}) {
        clear();
        g_callbacks = 0;
        KirvEntry &e = make(1, KIRV_ACTIVE, "20@b");
        EXPECT_EQ(dispatch("20@b", category, std::string(1024, 'x')), 1) << category;
        EXPECT_EQ(e.last_category, 0) << category;
        EXPECT_EQ(e.state, KIRV_ACTIVE) << category;
        EXPECT_EQ(g_callbacks, 0) << category;
        EXPECT_EQ(dispatch("20@b", category, std::string(1023, 'y')), 1) << category;
        EXPECT_EQ(std::strlen(kirv::g_control_buffer), 1023u) << category;
        EXPECT_EQ(g_callbacks, 1) << category;
    }
}

TEST_F(DispatchRecords, TheDaemonsIdleStatusSetsTheFlagUnlessInterruptsAreFrozen) {
    make(0, KIRV_ACTIVE, "yav");
    MultipleIntr = 1;
    EXPECT_EQ(dispatch("yav", KIRV_STATUS, "IDLE"), 1);
    EXPECT_EQ(KirvRecvedYavStatusIdle, 0);
    EXPECT_EQ(entry(0).last_category, 0) << "nothing else happens";
    MultipleIntr = 0;
    EXPECT_EQ(dispatch("yav", KIRV_STATUS, "IDLE"), 1);
    EXPECT_EQ(KirvRecvedYavStatusIdle, 1);
    EXPECT_EQ(entry(0).last_category, 0);
    EXPECT_EQ(dispatch("yav", KIRV_STATUS, "BUSY"), 1);
    EXPECT_EQ(entry(0).last_category, KIRV_STATUS);
}

TEST_F(DispatchRecords, EnableWithoutAnAddressIsADaemonError) {
    make(2, KIRV_DISABLED, nullptr);
    kirv_util_strcpy(&entry(2).program, "srv");
    kirv_util_strcpy(&entry(2).address, "44@h");
    EXPECT_EQ(dispatch("yav", KIRV_ENABLE, "srv"), 1);
    EXPECT_EQ(KirvErrorNo, 10);
    EXPECT_EQ(entry(2).state, KIRV_ACTIVE);
}

TEST_F(DispatchRecords, DetachDisconnectsThePeerThenCallsBack) {
    KirvEntry &e = make(5, KIRV_ACTIVE, "20@b");
    EXPECT_EQ(dispatch("20@b", KIRV_DETACH), 1);
    EXPECT_EQ(e.state, KIRV_FREE);
    EXPECT_EQ(e.last_category, KIRV_DETACH);
    EXPECT_EQ(e.send_state, 0);
    EXPECT_EQ(e.recv_state, 0);
    EXPECT_EQ(g_callbacks, 1);
}

TEST_F(DispatchRecords, AnEndedStreamIsReadItemByItemThenItsEnd) {
    KirvEntry &e = make(1, KIRV_ACTIVE, "20@b");
    const std::string ack = kirv::packet::frame_to_string("20@b", "10@a", KIRV_ACK);
    EXPECT_EQ(dispatch("20@b", KIRV_BEGIN, "go"), 1);
    EXPECT_EQ(written(), ack);
    EXPECT_EQ(e.recv_state, 2);
    EXPECT_EQ(g_callbacks, 1);
    // Padding NULs end the first packet's data, as they do on the wire.
    EXPECT_EQ(dispatch("20@b", KIRV_DATA, items({"one", ""}) + std::string(2, '\0')), 1);
    EXPECT_EQ(dispatch("20@b", KIRV_DATA, items({"three"})), 1);
    EXPECT_EQ(g_callbacks, 1) << "DATA inside a stream calls no callback";
    EXPECT_EQ(e.last_data, nullptr);
    EXPECT_EQ(dispatch("20@b", KIRV_END, "total"), 1);
    EXPECT_EQ(written(), ack) << "the END is acknowledged";
    EXPECT_EQ(e.recv_state, 1);
    EXPECT_EQ(g_callbacks, 1) << "END calls no callback";

    make(2, KIRV_ACTIVE, "30@c");
    char buffer[64];
    unsigned length = 99;
    int category = 0;
    EXPECT_EQ(kirv_recv_read_data_from_KirvInStreamData(2, &category, buffer, &length), 0);
    EXPECT_EQ(KirvErrorNo, 41);
    struct Want {
        int category;
        std::string text;
    } wants[] = {{KIRV_DATA, "one"}, {KIRV_DATA, ""}, {KIRV_DATA, "three"}, {KIRV_END, "total"}};
    for (const Want &want : wants) {
        ASSERT_EQ(kirv_recv_read_data_from_KirvInStreamData(1, &category, buffer, &length), 1) << want.text;
        EXPECT_EQ(category, want.category) << want.text;
        EXPECT_EQ(std::string(buffer, length), want.text);
        EXPECT_EQ(buffer[length], '\0');
    }
    EXPECT_EQ(buffer[length + 1], '\0') << "the END text ends with two NULs";
}

TEST_F(DispatchRecords, ABeginFromASecondPeerDiscardsTheFirstStream) {
    make(1, KIRV_ACTIVE, "20@b");
    make(2, KIRV_ACTIVE, "30@c");
    dispatch("20@b", KIRV_BEGIN);
    dispatch("20@b", KIRV_DATA, items({"first"}));
    dispatch("30@c", KIRV_BEGIN);
    dispatch("30@c", KIRV_DATA, items({"second"}));
    dispatch("30@c", KIRV_END);
    char buffer[64];
    unsigned length = 0;
    int category = 0;
    EXPECT_EQ(kirv_recv_read_data_from_KirvInStreamData(1, &category, buffer, &length), 0);
    EXPECT_EQ(KirvErrorNo, 41);
    ASSERT_EQ(kirv_recv_read_data_from_KirvInStreamData(2, &category, buffer, &length), 1);
    EXPECT_EQ(std::string(buffer, length), "second");
    ASSERT_EQ(kirv_recv_read_data_from_KirvInStreamData(2, &category, buffer, &length), 1);
    EXPECT_EQ(category, KIRV_END);
    EXPECT_EQ(length, 0u);
}

// A stream still arriving: items already collected are handed out at once,
// an item too long for the buffer stays, and the reader takes the next
// packets from the internal pipe (here a pipe the test fills) until data,
// the END or the peer's SRVR_ERR comes.
TEST_F(DispatchRecords, AStreamStillArrivingIsReadAsItComes) {
    int internal[2];
    ASSERT_EQ(::pipe(internal), 0);
    const int saved_read = stdin_phRead;
    const int saved_count = kirv_stdinMsgCount(0);
    stdin_phRead = internal[0];
    auto arrive = [&](int category, const std::string &data) {
        std::string bytes = kirv::packet::frame_to_string("10@a", "20@b", category, data);
        ASSERT_EQ(::write(internal[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    };
    make(1, KIRV_ACTIVE, "20@b");
    make(2, KIRV_ACTIVE, "30@c");
    char buffer[64];
    unsigned length = 0;
    int category = 0;

    dispatch("20@b", KIRV_BEGIN);
    dispatch("20@b", KIRV_DATA, items({"abcdef"}));
    EXPECT_EQ(kirv_recv_read_data(2, &category, buffer, 64, &length), 0);
    EXPECT_EQ(KirvErrorNo, 41);
    EXPECT_EQ(kirv_recv_read_data(1, &category, buffer, 6, &length), 0) << "six bytes need room for seven";
    EXPECT_EQ(KirvErrorNo, 34);
    ASSERT_EQ(kirv_recv_read_data(1, &category, buffer, 7, &length), 1);
    EXPECT_EQ(category, KIRV_DATA);
    EXPECT_EQ(std::string(buffer, length), "abcdef");

    // Everything the reads will take is there before they start, and the
    // pipe then ends: a read that wanted more would fail instead of waiting.
    arrive(KIRV_DATA, items({"later"}));
    arrive(KIRV_END, "fin");
    arrive(KIRV_SRVR_ERR, "");
    ::close(internal[1]);
    ASSERT_EQ(kirv_recv_read_data(1, &category, buffer, -1, &length), 1);
    EXPECT_EQ(category, KIRV_DATA);
    EXPECT_EQ(std::string(buffer, length), "later");
    ASSERT_EQ(kirv_recv_read_data(1, &category, buffer, 64, &length), 1);
    EXPECT_EQ(category, KIRV_END);
    EXPECT_EQ(std::string(buffer, length), "fin");
    EXPECT_EQ(kirv_queue_outband_on(), 0) << "the read leaves no outband setting behind";

    dispatch("20@b", KIRV_BEGIN);
    category = 0;
    EXPECT_EQ(kirv_recv_read_data(1, &category, buffer, 64, &length), 0);
    EXPECT_EQ(category, KIRV_SRVR_ERR);
    EXPECT_EQ(entry(1).state, KIRV_FREE);

    stdin_phRead = saved_read;
    kirv_stdinMsgCount(saved_count - kirv_stdinMsgCount(0));
    ::close(internal[0]);
}

}  // namespace
