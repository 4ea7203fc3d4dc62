// message_queue_test.cpp -- the message queue as its calls define it: order,
// the handed-out texts, acknowledgement of queued CMD/BEGIN/END, the
// outband setting and category lists, taking for the outband handle from
// anywhere in the queue, flushing and the count.  Acknowledgements go to a
// pipe that stands in for the channel.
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

// Drives the message queue by itself, with no daemon and no peer process. SetUp clears the peer
// table, starts the queue, points stdout_handle at a pipe and enters two peers, handle 1 for 20@b
// and handle 2 for 30@c. Cases then add messages with put, remove them with take, and read what
// the queue sent with written. The peers matter because the outband rule finds a message's handle
// by looking its source up in the table. queue_msgCount, KirvSigusr1Caught and KirvErrorNo are
// process-wide, so they are reset around each case.
class MessageQueue : public ::testing::Test {
  protected:
    void SetUp() override {
        kirv::reset_table();
        KirvErrorNo = 0;
        saved_channel_ = KirvChanType;
        KirvChanType = KIRV_CHAN_CONSOLE;
        kirv_debug_init(0);
        ASSERT_EQ(kirv_queue_init(), 1);
        queue_msgCount = 0;
        KirvSigusr1Caught = 0;
        ASSERT_EQ(::pipe(channel_), 0);
        saved_stdout_ = stdout_handle;
        stdout_handle = channel_[1];
        make(1, "20@b");
        make(2, "30@c");
    }
    void TearDown() override {
        kirv_queue_deinit();
        // The old descriptor goes back before the pipe is closed, so stdout_handle never names a
        // closed descriptor.
        stdout_handle = saved_stdout_;
        ::close(channel_[0]);
        ::close(channel_[1]);
        kirv::reset_table();
        KirvChanType = saved_channel_;
        KirvSigusr1Caught = 0;
        KirvErrorNo = 0;
    }
    // Fills a table entry directly as an active peer, so that its address can be matched without
    // starting a process.
    static void make(int handle, const char *address) {
        KirvEntry &e = entry(handle);
        e.state = KIRV_ACTIVE;
        kirv_util_strcpy(&e.address, address);
        e.send_state = e.recv_state = 1;
    }
    // Queues a message for the fixed destination 10@a. Null data is given length 0, since strlen
    // must not see a null pointer. A failed ASSERT leaves only this helper, and the calling case
    // goes on.
    static void put(const char *source, int category, const char *data = nullptr) {
        ASSERT_EQ(kirv_queue_put_msg(source, "10@a", data, category, data ? static_cast<int>(std::strlen(data)) : 0),
                  1);
    }
    // written is what the queue sent on the channel so far (nothing waits).
    std::string written() { return kirv::test::read_available(channel_[0]); }
    // Holds copies of the texts, so a case can still compare them after further queue calls.
    struct Taken {
        std::string source, destination, data;
        int category = 0, length = 0;
    };
    // Takes one message, from the front or for the outband handle. On failure the three texts in t
    // keep their earlier values; category and length were passed by address and may have been
    // written.
    static bool take(Taken *t, bool outband = false) {
        char *source = nullptr, *destination = nullptr, *data = nullptr;
        int ok = outband ? kirv_queue_get_outband_msg(&source, &destination, &data, &t->category, &t->length)
                         : kirv_queue_get_msg(&source, &destination, &data, &t->category, &t->length);
        if (!ok) return false;
        t->source = source;
        t->destination = destination;
        // The string is built from the reported length, so NUL bytes in the data survive and a
        // wrong length shows up in the comparison.
        t->data = data != nullptr ? std::string(data, static_cast<std::size_t>(t->length)) : "";
        return true;
    }

  private:
    int channel_[2] = {-1, -1};
    int saved_stdout_ = -1;
    int saved_channel_ = 0;
};

TEST_F(MessageQueue, MessagesComeOutInTheOrderTheyWereQueued) {
    put("20@b", KIRV_DATA, "one");
    put("30@c", KIRV_DONE, "two");
    put("20@b", KIRV_DATA, "three");
    EXPECT_EQ(queue_msgCount, 3);
    EXPECT_EQ(kirv_queue_has_msg(), 1);
    Taken t;
    for (const char *want : {"one", "two", "three"}) {
        ASSERT_TRUE(take(&t)) << want;
        EXPECT_EQ(t.data, want);
        EXPECT_EQ(t.destination, "10@a");
    }
    // t still holds the last message taken, "three", hence source 20@b and length 5.
    EXPECT_EQ(t.source, "20@b");
    EXPECT_EQ(t.category, KIRV_DATA);
    EXPECT_EQ(t.length, 5);
    EXPECT_EQ(queue_msgCount, 0);
    EXPECT_EQ(kirv_queue_has_msg(), 0);
    EXPECT_FALSE(take(&t));
    EXPECT_EQ(written(), "") << "nothing but CMD, BEGIN and END is acknowledged";
}

TEST_F(MessageQueue, QueuedCommandsAndStreamBoundariesAreAcknowledgedAtOnce) {
    struct Case {
        int category, stored;
    } cases[] = {{KIRV_CMD, KIRV_CMD_ACKSENT}, {KIRV_BEGIN, KIRV_BEGIN_ACKSENT}, {KIRV_END, KIRV_END_ACKSENT},
                {KIRV_CMD_ACKSENT, KIRV_CMD_ACKSENT}, {KIRV_INTR, KIRV_INTR}, {KIRV_ACK, KIRV_ACK}};
    const std::string ack = kirv::packet::frame_to_string("20@b", "10@a", KIRV_ACK);
    for (const Case &each : cases) {
        put("20@b", each.category, "x");
        bool acknowledged = each.category == KIRV_CMD || each.category == KIRV_BEGIN || each.category == KIRV_END;
        EXPECT_EQ(written(), acknowledged ? ack : std::string()) << each.category;
        Taken t;
        ASSERT_TRUE(take(&t));
        EXPECT_EQ(t.category, each.stored) << each.category;
        EXPECT_EQ(t.data, "x");
    }
}

TEST_F(MessageQueue, OutbandRuleWithAndWithoutACategoryList) {
    EXPECT_EQ(kirv_queue_outband_on(), 0);
    EXPECT_EQ(kirv_queue_is_outband_chan("20@b", KIRV_DATA), 0) << "no wait, no outband channel";

    kirv_queue_set_outband(1, nullptr);
    EXPECT_EQ(kirv_queue_outband_on(), 1);
    for (int category : {KIRV_DATA, KIRV_ACK, KIRV_CMD, KIRV_END})
        EXPECT_EQ(kirv_queue_is_outband_chan("20@b", category), 1) << "empty list wants all: " << category;
    EXPECT_EQ(kirv_queue_is_outband_chan("30@c", KIRV_ACK), 0) << "another handle";

    int *list = nullptr;
    // The categories end with a 0, which is why category 0 itself cannot be asked for.
    ASSERT_EQ(kirv_queue_set_waitcat(&list, KIRV_ACK, KIRV_NAK, KIRV_SRVR_ERR, 0), 1);
    kirv_queue_set_outband(1, list);
    EXPECT_EQ(kirv_queue_is_outband_chan("20@b", KIRV_ACK), 1);
    EXPECT_EQ(kirv_queue_is_outband_chan("20@b", KIRV_SRVR_ERR), 1);
    EXPECT_EQ(kirv_queue_is_outband_chan("20@b", KIRV_DATA), 0);

    // Cleared first, so that the 32 below can only come from the lookup of 99@z.
    KirvErrorNo = 0;
    EXPECT_EQ(kirv_queue_is_outband_chan("99@z", KIRV_ACK), 0);
    EXPECT_EQ(KirvErrorNo, 32) << "the unknown source's lookup leaves its error behind";

    // get_outband hands a copy of the list; set_outband without a list keeps it.
    int *copy = nullptr;
    // The result is the handle being waited for, 1 here, or -1 when there is none.
    EXPECT_EQ(kirv_queue_get_outband(&copy), 1);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, list);
    EXPECT_EQ(std::memcmp(copy, list, sizeof(int) * kirv::packet::kNumCategories), 0);
    // Passing null for handle 2 leaves the earlier ACK, NAK and SRVR_ERR list in force, so DATA is
    // still unwanted. Without that list null would mean every category, as in the first part of
    // this case.
    kirv_queue_set_outband(2, nullptr);
    EXPECT_EQ(kirv_queue_is_outband_chan("30@c", KIRV_DATA), 0);
    EXPECT_EQ(kirv_queue_is_outband_chan("30@c", KIRV_NAK), 1);

    kirv_queue_reset_outband();
    EXPECT_EQ(kirv_queue_outband_on(), 0);
    EXPECT_EQ(kirv_queue_get_outband(&copy), -1);
    // After the reset the copied list is all zeros, the empty list that wants every category.
    for (int c = 0; c < kirv::packet::kNumCategories; ++c) EXPECT_EQ(copy[c], 0) << c;
    // The address of the pointer is passed so that the call can set it to null as well as free it.
    kirv_queue_free_waitcat(&list);
    kirv_queue_free_waitcat(&copy);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(copy, nullptr);
}

TEST_F(MessageQueue, TakingForTheOutbandHandleNeedsTheFlagAndUnlinksFromAnywhere) {
    put("30@c", KIRV_DATA, "c1");
    put("20@b", KIRV_DATA, "b1");
    put("30@c", KIRV_DATA, "c2");
    put("20@b", KIRV_DONE, "b2");
    kirv_queue_set_outband(1, nullptr);
    Taken t;
    // b1 and b2 would match, but with the flag at 0 nothing is taken and the count stays at 4.
    EXPECT_FALSE(take(&t, true)) << "KirvSigusr1Caught is 0";
    EXPECT_EQ(queue_msgCount, 4);

    KirvSigusr1Caught = 1;
    ASSERT_TRUE(take(&t, true));
    EXPECT_EQ(t.data, "b1") << "from the middle";
    ASSERT_TRUE(take(&t, true));
    EXPECT_EQ(t.data, "b2") << "from the tail";
    EXPECT_EQ(KirvSigusr1Caught, 1);
    // A successful take leaves the flag set, so a caller can repeat until nothing matches; the
    // failing call ends the round by clearing it.
    EXPECT_FALSE(take(&t, true));
    EXPECT_EQ(KirvSigusr1Caught, 0) << "no match clears the flag";
    EXPECT_EQ(queue_msgCount, 2);

    // After the tail was taken the queue still links: a new message goes last.
    kirv_queue_reset_outband();
    // b2 was the tail. Had its removal left the tail pointer on it, c3 would be linked behind a
    // removed message and never come out.
    put("30@c", KIRV_DATA, "c3");
    for (const char *want : {"c1", "c2", "c3"}) {
        ASSERT_TRUE(take(&t)) << want;
        EXPECT_EQ(t.data, want);
    }
    EXPECT_EQ(queue_msgCount, 0);
}

TEST_F(MessageQueue, FlushEmptiesTheQueueAndTheCount) {
    put("20@b", KIRV_DATA, "a");
    put("20@b", KIRV_DATA, "b");
    Taken t;
    // One message is taken between the puts, so the flush meets a queue whose head has already
    // moved: a and b in, a out, c in, count 2.
    ASSERT_TRUE(take(&t));
    put("20@b", KIRV_DATA, "c");
    EXPECT_EQ(queue_msgCount, 2);
    EXPECT_EQ(kirv_queue_flush_queue(), 1);
    EXPECT_EQ(queue_msgCount, 0);
    EXPECT_FALSE(take(&t));
    EXPECT_EQ(kirv_queue_free_processed_msg(), 0) << "nothing is marked processed";
}

TEST_F(MessageQueue, SignalMessages) {
    struct Case {
        const char *source;
        int category;
        const char *data;
        int result;
    } cases[] = {
        {"20@b", KIRV_STATUS_Q, nullptr, 1}, {"20@b", KIRV_KILL, nullptr, 1},   {"20@b", KIRV_INTR, "x", 1},
        {"20@b", KIRV_SRVR_ERR, nullptr, 1}, {"20@b", KIRV_QUERY_Q, "p", 1},    {"yav", KIRV_STATUS, "IDLE", 1},
        {"yav", KIRV_STATUS, "BUSY", 0},     {"20@b", KIRV_STATUS, "IDLE", 0}, {"yav", KIRV_STATUS, nullptr, 0},
        {"20@b", KIRV_DATA, "x", 0},         {"20@b", KIRV_CMD, "x", 0},
    };
    for (const Case &each : cases)
        EXPECT_EQ(kirv_queue_is_signal_msg(each.source, each.category, each.data,
                                           each.data ? static_cast<int>(std::strlen(each.data)) : 0),
                  each.result)
            << each.source << " " << each.category;
}

}  // namespace
