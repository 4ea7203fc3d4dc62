// services_connect_test.cpp -- handles for processes that already run
// (kirv_connect_process) and for the daemon (kirv_connect_to_daemon): the
// entry they make, the reuse of an existing one, and the words refused
// before any entry is taken.  Nothing here is sent.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/api.h"

namespace {

using kirv::entry;
using kirv::KirvEntry;

// Pins this process to pid 100 on hosta, so an expected own address of "100@hosta" and the split
// between this host and another one do not depend on the machine. The entry table and KirvErrorNo
// outlive a test, so both are reset on the way in and on the way out.
class ServicesConnect : public ::testing::Test {
  protected:
    void SetUp() override {
        kirv::reset_table();
        KirvErrorNo = 0;
        std::strcpy(kirv::g_host_name, "hosta");
        std::strcpy(kirv::g_pid_text, "100");
        std::strcpy(kirv::g_own_address, "100@hosta");
    }
    void TearDown() override {
        kirv::reset_table();
        KirvErrorNo = 0;
    }
};

// Turns a null field into the word "(null)", since building a std::string from a null pointer is
// undefined. A null and an empty string therefore compare as different.
std::string text(const char *value) { return value != nullptr ? value : "(null)"; }

TEST_F(ServicesConnect, MakesAnActiveEntryAndReusesIt) {
    struct Case {
        const char *name;
        const char *host_address;  // the fourth argument
        // "(null)" in the rows is what text() gives for a null pointer: for this host the entry
        // holds no host string at all.
        std::string host;          // what the entry keeps: empty for this host
    } cases[] = {
        {"this host", nullptr, "(null)"},
        {"this host by name", "7@hosta", "(null)"},
        {"another host", "7@hostb", "hostb"},
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.name);
        // All rows ask for the same program and address, so the table is emptied again here;
        // otherwise a row could be handed the entry of the row before.
        SetUp();
        int handle = -1;
        ASSERT_EQ(kirv_connect_process(&handle, "sim", "12@hostb", each.host_address), 1) << KirvErrorNo;
        ASSERT_GE(handle, 0);
        const KirvEntry &e = entry(handle);
        EXPECT_EQ(e.state, KIRV_ACTIVE);
        EXPECT_EQ(text(e.address), "12@hostb");
        EXPECT_EQ(text(e.own_address), "100@hosta");
        EXPECT_EQ(text(e.program), "sim");
        EXPECT_EQ(text(e.host), each.host);
        EXPECT_EQ(e.fMyChild, 1);
        EXPECT_EQ(e.send_state, 1);
        EXPECT_EQ(e.recv_state, 1);
        // The same program at the same address is the same handle.
        int again = -1;
        ASSERT_EQ(kirv_connect_process(&again, "sim", "12@hostb", each.host_address), 1);
        EXPECT_EQ(again, handle);
    }
}

TEST_F(ServicesConnect, BadWordsAreRefusedBeforeAnEntryIsTaken) {
    // 300 digits and "@hostb" make 306 bytes, past the limit of 255.
    const std::string long_address = std::string(300, '1') + "@hostb";
    struct Case {
        const char *name;
        const char *program;
        std::string address;
        const char *host_address;
        int error;
    } cases[] = {
        {"program with a blank", "two words", "12@hostb", nullptr, 62},
        {"empty program", "", "12@hostb", nullptr, 62},
        {"address with a blank", "sim", "12@host b", nullptr, 62},
        {"address over 255 bytes", "sim", long_address, nullptr, 62},
        {"empty address", "sim", "", nullptr, 62},
        // A host address without "@" names no host; the Part gives no number.
        {"host address without @", "sim", "12@hostb", "hostb", 0},
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.name);
        // Cleared for each row, so that the last one, which expects 0, cannot see the 62 of an
        // earlier row.
        KirvErrorNo = 0;
        int handle = -7;
        EXPECT_EQ(kirv_connect_process(&handle, each.program, each.address.c_str(), each.host_address), 0);
        EXPECT_EQ(KirvErrorNo, each.error);
        // A return of 0 alone would not show a slot taken and never given back, so the whole table
        // is checked.
        for (int h = 0; h < kirv::table_size(); ++h) EXPECT_EQ(entry(h).state, KIRV_FREE) << h;
    }
    KirvErrorNo = 0;
    EXPECT_EQ(kirv_connect_process(nullptr, "sim", "12@hostb", nullptr), 0);
    // The same arguments succeed in the first test, where the error number starts at 0, so it is
    // the pending 43 that makes this call fail.
    KirvErrorNo = 43;
    int handle = -1;
    EXPECT_EQ(kirv_connect_process(&handle, "sim", "12@hostb", nullptr), 0);
    EXPECT_EQ(KirvErrorNo, 43) << "a pending daemon loss is kept";
}

TEST_F(ServicesConnect, FullTableIsError1) {
    // Setting the state is enough to use up the table. No entry is given the program or address
    // asked for, so there is none to reuse and none free.
    for (int h = 0; h < kirv::table_size(); ++h) entry(h).state = KIRV_ACTIVE;
    int handle = -1;
    EXPECT_EQ(kirv_connect_process(&handle, "sim", "12@hostb", nullptr), 0);
    EXPECT_EQ(KirvErrorNo, 1);
    for (int h = 0; h < kirv::table_size(); ++h) entry(h).state = KIRV_FREE;
}

// The daemon is found by the fixed address "yav", which has no pid@host form. The second call must
// come back with the first call's handle.
TEST_F(ServicesConnect, TheDaemonHasOneEntryOfItsOwn) {
    int handle = -1;
    ASSERT_EQ(kirv_connect_to_daemon(&handle), 1) << KirvErrorNo;
    ASSERT_GE(handle, 0);
    EXPECT_EQ(text(entry(handle).address), "yav");
    EXPECT_EQ(text(entry(handle).program), "doduzidi");
    EXPECT_EQ(entry(handle).state, KIRV_ACTIVE);
    int again = -1;
    ASSERT_EQ(kirv_connect_to_daemon(&again), 1);
    EXPECT_EQ(again, handle);
}

}  // namespace
