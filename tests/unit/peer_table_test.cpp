// peer_table_test.cpp -- the table of peer entries as a program's own calls
// see it: new handles, the table size, lookups by address and ignoring
// markers, releasing and disconnecting entries, "reinvoke" notices and the
// callback dispatch.  The console channel type keeps every lookup off the
// daemon.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/api.h"

namespace {

using kirv::entry;
using kirv::KirvEntry;

// Exercises the process-wide table of peer entries by planting entries directly and then calling
// the library functions that search, change, release or dispatch on them. Results are read from
// the return value, the entry's fields, the global KirvErrorNo and g_calls, where the two
// callbacks log who ran and in what order. Since the table, its size, the channel type and the
// process-wide callback outlive a test, the fixture resets them before and after each one.
class PeerTable : public ::testing::Test {
  protected:
    void SetUp() override {
        clear();
        saved_channel_ = KirvChanType;
        KirvChanType = KIRV_CHAN_CONSOLE;
        kirv_debug_init(0);
        kirv_num_chan(40);
        kirvP_set_callback(nullptr);
        g_calls.clear();
    }
    void TearDown() override {
        clear();
        KirvChanType = saved_channel_;
        kirv_num_chan(40);
        kirvP_set_callback(nullptr);
        KirvErrorNo = 0;
    }
    static void clear() {
        kirv::reset_table();
        KirvErrorNo = 0;
    }
    // Writes straight into the slot, without the lookup or activation calls. Only state and the
    // two texts are set, so the other fields keep whatever the last reset left there.
    static KirvEntry &make(int handle, int state, const char *address, const char *args = nullptr) {
        KirvEntry &e = entry(handle);
        e.state = state;
        kirv_util_strcpy(&e.address, address);
        kirv_util_strcpy(&e.args, args);
        return e;
    }

    // Static because the callbacks are plain function pointers without access to a fixture object.
    // Tests that dispatch more than once must clear it in between.
    static std::vector<std::string> g_calls;
    static int global_callback(int handle) {
        g_calls.push_back("global " + std::to_string(handle));
        // The two callbacks return different numbers, 7 and 9, so a test can tell whose result
        // kirvP_call_callback passed on.
        return 7;
    }
    static int local_callback(int handle) {
        g_calls.push_back("local " + std::to_string(handle));
        return 9;
    }

  private:
    int saved_channel_ = 0;
};

std::vector<std::string> PeerTable::g_calls;

TEST_F(PeerTable, NewHandlesAreTheLowestFreeEntryAndAreNotMarked) {
    int first = -2, second = -2;
    ASSERT_EQ(kirvP_get_new_kirvHandle(&first), 1);
    ASSERT_EQ(kirvP_get_new_kirvHandle(&second), 1);
    EXPECT_EQ(first, 0);
    // Asking twice yields 0 twice, because handing out a handle does not claim the slot. The
    // caller has to change the entry's state before asking again, or two peers would share one
    // entry.
    EXPECT_EQ(second, 0);
    entry(0).state = KIRV_ACTIVE;
    ASSERT_EQ(kirvP_get_new_kirvHandle(&second), 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(KirvErrorNo, 0);
}

TEST_F(PeerTable, TheTableSizeIsKeptBetweenFortyAnd256) {
    struct Case {
        int asked, size;
    } cases[] = {{10, 40}, {40, 40}, {100, 100}, {256, 256}, {1000, 256}};
    for (const Case &each : cases) {
        EXPECT_EQ(kirv_num_chan(each.asked), each.size) << each.asked;
        // Passing -1 only queries the size. Without that exception it would be clamped to 40 like
        // the other small values.
        EXPECT_EQ(kirv_num_chan(-1), each.size) << each.asked;
    }
    // Shrinks the table again after the last case left it at 256. Otherwise filling 40 entries
    // would not exhaust it and a handle would still be found.
    kirv_num_chan(10);
    for (int h = 0; h < 40; ++h) entry(h).state = KIRV_ACTIVE;
    int handle = 5;
    EXPECT_EQ(kirvP_get_new_kirvHandle(&handle), 0);
    // On failure the output is overwritten with -1, so a caller's earlier handle does not survive
    // the call.
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(KirvErrorNo, 1);
    EXPECT_STREQ(kirv_get_error_message(KirvErrorNo), "KIRV internal table is full.");
}

TEST_F(PeerTable, LookupByAddress) {
    make(3, KIRV_DEADPEER, "20@b");
    make(4, KIRV_ACTIVE, "!120@b");
    // With 1 as second argument the function only searches; with 0, as further down, it creates an
    // entry when nothing matches.
    EXPECT_EQ(kirvP_find_entry_exact("20@b", 1), 3) << "any state but free is found";
    EXPECT_EQ(KirvErrorNo, 0);
    EXPECT_EQ(kirvP_find_entry_exact("120@b", 1), -1) << "the exact lookup keeps the marker";
    EXPECT_EQ(KirvErrorNo, 32);
    EXPECT_EQ(kirvP_find_entry_exact(nullptr, 1), -1);
    EXPECT_EQ(KirvErrorNo, 32);
    EXPECT_STREQ(kirv_get_error_message(KirvErrorNo), "Unable to match source address of the incoming message.");

    // Creation makes an active entry without storing the address.
    entry(0).waiting = 1;
    // Stale values are planted in the free slot to show that creation clears what an earlier peer
    // may have left.
    entry(0).exclusive_callback = 1;
    int made = kirvP_find_entry_exact("30@c", 0);
    ASSERT_EQ(made, 0);
    EXPECT_EQ(entry(0).state, KIRV_ACTIVE);
    EXPECT_EQ(entry(0).send_state, 1);
    EXPECT_EQ(entry(0).recv_state, 1);
    EXPECT_EQ(entry(0).waiting, 0);
    EXPECT_EQ(entry(0).exclusive_callback, 0);
    // The caller has to store the address itself. Until it does, another lookup of "30@c" cannot
    // match this entry.
    EXPECT_EQ(entry(0).address, nullptr);

    // kirv_recv_find_entry_exact creates nothing while a detach is under way.
    IfDetachProtocol = 1;
    EXPECT_EQ(kirv_recv_find_entry_exact("40@d", 0), -1);
    EXPECT_EQ(KirvErrorNo, 32);
    IfDetachProtocol = 0;
    // Slot 0 was made active above, so the lowest free entry is now 1.
    EXPECT_EQ(kirv_recv_find_entry_exact("40@d", 0), 1);
}

TEST_F(PeerTable, ReleasingAnEntryKeepsItsTextsAndSettings) {
    KirvEntry &e = make(2, KIRV_ACTIVE, "20@b", "-x");
    e.last_length = 4;
    e.auto_restart = e.foreign = e.fMyChild = 1;
    e.send_state = e.recv_state = 2;
    e.io_mode = 3;
    e.last_category = KIRV_DONE;
    e.immediate_intr_kill_mode = 1;
    e.enabled_by_address = 1;
    e.serial_protocol = 1;
    e.local_callback = local_callback;
    kirvP_deinit_entry(2);
    EXPECT_EQ(e.state, KIRV_FREE);
    // The values are copied into this list after the release, so each one shows the entry as the
    // release left it.
    for (int word : {e.last_length, e.auto_restart, e.foreign, e.send_state, e.recv_state, e.fMyChild, e.io_mode,
                     e.last_category, e.immediate_intr_kill_mode})
        EXPECT_EQ(word, 0);
    // A free slot may therefore still carry an address. Code that walks the table must test the
    // state and not take a non-null address as a sign of a live peer.
    EXPECT_STREQ(e.address, "20@b");
    EXPECT_STREQ(e.args, "-x");
    EXPECT_EQ(e.enabled_by_address, 1);
    EXPECT_EQ(e.serial_protocol, 1);
    EXPECT_EQ(e.local_callback, &local_callback);
}

// A slot freed by a kill keeps its callbacks, but once it is handed out
// for a new peer, that peer's messages reach the process-wide callback, not
// the one (exclusive or not) that the slot's earlier peer had.
TEST_F(PeerTable, ASlotHandedOutForANewPeerForgetsTheEarlierPeersCallback) {
    // Occupies slots 0 and 1 so that the released slot 2 is the lowest free one and is sure to be
    // handed out again.
    for (int h = 0; h < 2; ++h) make(h, KIRV_ACTIVE, ("1" + std::to_string(h) + "@b").c_str());
    KirvEntry &old = make(2, KIRV_ACTIVE, "20@b");
    ASSERT_EQ(kirv_set_local_callback(2, local_callback, 1), 1);
    kirvP_set_callback(global_callback);
    kirvP_deinit_entry(2);
    EXPECT_EQ(old.local_callback, &local_callback);

    int handle = -1;
    ASSERT_EQ(kirvP_get_new_kirvHandle(&handle), 1);
    ASSERT_EQ(handle, 2);
    // This is the step that drops the old callback. The release kept it, and getting a handle
    // alone does not mark the entry as used.
    kirv::activate_entry(entry(handle));
    EXPECT_EQ(entry(handle).local_callback, nullptr);
    EXPECT_EQ(entry(handle).exclusive_callback, 0);
    EXPECT_EQ(kirvP_call_callback(handle), 7);
    EXPECT_EQ(g_calls, std::vector<std::string>{"global 2"});
}

TEST_F(PeerTable, DisconnectFreesTheEntryUnlessTheDaemonIsGone) {
    KirvEntry &e = make(1, KIRV_ACTIVE, "20@b");
    e.send_state = e.recv_state = 2;
    // Error 43 stands for the lost daemon here: the call returns 0 and must leave the entry as it
    // was. Any such check has to come before the first change to the entry.
    KirvErrorNo = 43;
    EXPECT_EQ(kirvP_disconnect_process(1), 0);
    EXPECT_EQ(e.state, KIRV_ACTIVE);
    EXPECT_EQ(e.send_state, 2);
    // A different leftover error does not block the disconnect, and success resets it to 0.
    KirvErrorNo = 7;
    EXPECT_EQ(kirvP_disconnect_process(1), 1);
    EXPECT_EQ(e.state, KIRV_FREE);
    // A plain release zeroes last_category, while a disconnect leaves KIRV_DETACH there for the
    // caller to see.
    EXPECT_EQ(e.last_category, KIRV_DETACH);
    EXPECT_EQ(e.send_state, 0);
    EXPECT_EQ(e.recv_state, 0);
    EXPECT_EQ(KirvErrorNo, 0);
}

TEST_F(PeerTable, ReinvokeNotices) {
    // The marker is "!" and one more character before the address, so "!120@b" is "20@b" marked
    // with "!1". Matching ignores it on both sides. The entry keeps its own marker when the
    // address changes: with "!220@b" in the notice and "!120@b" in the entry, the result is
    // "!130@b", not "!230@b" or "30@b".
    struct Case {
        const char *name;
        const char *notice;
        const char *address_before;
        const char *address_after;
        int state_after;
    } cases[] = {
        {"plain move", "reinvoke 20@b 30@b", "20@b", "30@b", KIRV_ACTIVE},
        {"marker on the old address", "reinvoke !120@b 30@b", "20@b", "30@b", KIRV_ACTIVE},
        {"marker on the entry", "reinvoke 20@b 30@b", "!120@b", "!130@b", KIRV_ACTIVE},
        {"marker on both", "reinvoke !220@b 30@b", "!120@b", "!130@b", KIRV_ACTIVE},
        {"other address", "reinvoke 21@b 30@b", "20@b", "20@b", KIRV_DEADPEER},
        {"other verb", "relaunch 20@b 30@b", "20@b", "20@b", KIRV_DEADPEER},
        {"two words", "reinvoke 20@b", "20@b", "20@b", KIRV_DEADPEER},
        {"one word", "reinvoke", "20@b", "20@b", KIRV_DEADPEER},
    };
    for (const Case &each : cases) {
        clear();
        // Starts from a dead peer so that the two outcomes differ: a matching notice revives the
        // entry, and a notice that does not apply leaves it dead.
        KirvEntry &e = make(5, KIRV_DEADPEER, each.address_before);
        e.last_length = 3;
        e.send_state = e.recv_state = 0;
        // The result is 1 even for a malformed or unmatched notice, so it does not tell whether an
        // entry moved.
        EXPECT_EQ(kirvP_notify(each.notice), 1) << each.name;
        EXPECT_STREQ(e.address, each.address_after) << each.name;
        EXPECT_EQ(e.state, each.state_after) << each.name;
        if (each.state_after == KIRV_ACTIVE) {
            EXPECT_EQ(e.last_length, 0) << each.name;
            EXPECT_EQ(e.send_state, 1) << each.name;
            EXPECT_EQ(e.recv_state, 1) << each.name;
        }
    }
}

TEST_F(PeerTable, ReinvokeNoticesFollowAServerEnabledByAddressInTheArguments) {
    // The address is the word after "-yav_enable srv", and only that word changes. Unlike the
    // entry's own address, a marked one loses its marker: "!120@b" becomes plain "30@b". With no
    // address after the server name the text stays as it is.
    struct Case {
        const char *args_before, *args_after;
    } cases[] = {
        {"-yav_enable srv 20@b", "-yav_enable srv 30@b"},
        {"-a -yav_enable srv 20@b -b 1", "-a -yav_enable srv 30@b -b 1"},
        {"-yav_enable srv !120@b -b", "-yav_enable srv 30@b -b"},
        {"-yav_enable srv 21@b -b", "-yav_enable srv 21@b -b"},
        {"-yav_enable srv", "-yav_enable srv"},
    };
    for (const Case &each : cases) {
        clear();
        // The entry with the arguments is not the one that moved.
        KirvEntry &e = make(2, KIRV_ACTIVE, "50@c", each.args_before);
        EXPECT_EQ(kirvP_notify("reinvoke 20@b 30@b"), 1) << each.args_before;
        EXPECT_STREQ(e.args, each.args_after) << each.args_before;
        EXPECT_STREQ(e.address, "50@c") << each.args_before;
    }
}

TEST_F(PeerTable, CallbackDispatch) {
    // When both callbacks run, the result is that of the last one, 9. An exclusive entry without a
    // local callback calls nothing and yields 1, not 0. A waiting entry normally has its flag
    // cleared and no callback run. In immediate mode INTR and KILL go to the callbacks and leave
    // the flag set, while DATA ends the wait and returns its own category.
    struct Case {
        const char *name;
        bool global, local;
        int exclusive, waiting, immediate, last_category;
        std::vector<std::string> calls;
        int result, waiting_after;
    } cases[] = {
        {"both, process-wide first", true, true, 0, 0, 0, KIRV_DATA, {"global 4", "local 4"}, 9, 0},
        {"process-wide only", true, false, 0, 0, 0, KIRV_DATA, {"global 4"}, 7, 0},
        {"exclusive: local only", true, true, 1, 0, 0, KIRV_DATA, {"local 4"}, 9, 0},
        {"exclusive without local", true, false, 1, 0, 0, KIRV_DATA, {}, 1, 0},
        {"none", false, false, 0, 0, 0, KIRV_DATA, {}, 0, 0},
        {"waiting", true, true, 0, 1, 0, KIRV_INTR, {}, 0, 0},
        {"waiting, immediate mode, DATA", true, true, 0, 1, 1, KIRV_DATA, {}, KIRV_DATA, 0},
        {"waiting, immediate mode, INTR", true, true, 0, 1, 1, KIRV_INTR, {"global 4", "local 4"}, 9, 1},
        {"waiting, immediate mode, KILL", true, false, 0, 1, 1, KIRV_KILL, {"global 4"}, 7, 1},
    };
    for (const Case &each : cases) {
        clear();
        g_calls.clear();
        kirvP_set_callback(each.global ? global_callback : nullptr);
        KirvEntry &e = make(4, KIRV_ACTIVE, "20@b");
        e.local_callback = each.local ? local_callback : nullptr;
        // Set directly so that the exclusive flag can be combined with a missing local callback.
        e.exclusive_callback = each.exclusive;
        e.waiting = each.waiting;
        e.immediate_intr_kill_mode = each.immediate;
        e.last_category = each.last_category;
        EXPECT_EQ(kirvP_call_callback(4), each.result) << each.name;
        EXPECT_EQ(g_calls, each.calls) << each.name;
        EXPECT_EQ(e.waiting, each.waiting_after) << each.name;
    }
    // A negative handle: the process-wide callback alone, with that handle.
    g_calls.clear();
    kirvP_set_callback(global_callback);
    // A local callback is left in place on a real entry to show that handle -1 does not reach it.
    entry(4).local_callback = local_callback;
    kirvP_call_callback(-1);
    EXPECT_EQ(g_calls, std::vector<std::string>{"global -1"});
}

}  // namespace
