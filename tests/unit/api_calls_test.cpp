// api_calls_test.cpp -- the public calls' refusals and their table-only
// paths: handles outside the table, free, dead, disabled and foreign
// entries, pending errors, too-long requests, lookups, status and callbacks.
// Nothing here reaches a channel: every case ends before a packet is built.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "api/api.h"

namespace {

using kirv::entry;
using kirv::KirvEntry;

// Drives the library's public calls against a hand-built entry table and checks the return value
// together with KirvErrorNo, since a 0 alone does not tell which refusal it was. SetUp empties the
// table, clears the error number and fixes this process's address as 100@hosta; the tests then
// place entries with make and change further fields directly. The error number is global and some
// calls refuse while one is pending, so tests often set it before a call to keep an earlier value
// from hiding the outcome. g_buffer is shared by the tests and not cleared between them.
class ApiCalls : public ::testing::Test {
  protected:
    void SetUp() override {
        kirv::reset_table();
        KirvErrorNo = 0;
        kirv_debug_init(0);
        // The callback test depends on starting uninitialized, and it sets this flag itself later
        // on.
        kirv::g_initialized = false;
        // Fixed names keep the expected texts independent of the machine: an invocation without a
        // host is expected to record "hosta".
        std::strcpy(kirv::g_host_name, "hosta");
        std::strcpy(kirv::g_own_address, "100@hosta");
    }
    void TearDown() override {
        kirv::reset_table();
        KirvErrorNo = 0;
    }
    // make puts an entry into the table; texts are heap copies as the table keeps them.
    static KirvEntry &make(int handle, int state, const char *address, const char *program) {
        // The reference points into the table itself, so a test can set more fields through it,
        // such as foreign or last_category, and the calls will see them.
        KirvEntry &e = entry(handle);
        e.state = state;
        kirv_util_strcpy(&e.address, address);
        kirv_util_strcpy(&e.own_address, "100@hosta");
        kirv_util_strcpy(&e.program, program);
        // Both start at 1 so that a test can see them go back to 0 when the entry is freed.
        e.send_state = 1;
        e.recv_state = 1;
        return e;
    }
};

// Pairs a call with its name, which the failure message prints because the loops run many calls
// from one line. The handle is left open, so the same list serves for handles outside the table
// and for a live entry.
struct Call {
    const char *name;
    std::function<int(int handle)> run;
};

// Output buffer for calls that return text. As it keeps what the last call wrote, tests that
// expect an empty result first put "stale" into it.
char g_buffer[KIRV_TEXT_AREA];

// Every call that takes a handle and answers error 31 outside the table.
const std::vector<Call> &handle_calls() {
    // Built on first use and then shared. The lambdas supply throwaway outputs, so a test using
    // this list can check the return value and the error number but not what was written.
    static const std::vector<Call> calls = {
        {"kirv_send_msg", [](int h) { return kirv_send_msg(h, KIRV_CMD, "x", 0); }},
        {"kirv_read_data", [](int h) { int c; unsigned n; return kirv_read_data(h, &c, g_buffer, &n); }},
        {"kirv_recv_data", [](int h) { int c; unsigned n; return kirv_recv_data(h, &c, g_buffer, 10, &n); }},
        {"kirv_kill", [](int h) { return kirv_kill(h); }},
        {"kirv_wait", [](int h) { int c; unsigned n; return kirv_wait(h, &c, g_buffer, &n, KIRV_DONE, 0); }},
        {"kirv_query_status", [](int h) { int s; return kirv_query_status(h, &s, g_buffer); }},
        {"kirv_enable_server", [](int h) { return kirv_enable_server(h, "srv", "1@h"); }},
        {"kirv_disable_server", [](int h) { return kirv_disable_server(h, "srv"); }},
        {"kirv_connect_server", [](int h) { int n; return kirv_connect_server(&n, h, "srv"); }},
        {"kirv_wait_until_invoked", [](int h) { return kirv_wait_until_invoked(h, g_buffer); }},
    };
    return calls;
}

TEST_F(ApiCalls, HandlesOutsideTheTableGiveError31) {
    for (const Call &call : handle_calls()) {
        // One handle below the table, the first one past its default size, the one at the maximum,
        // and one far beyond.
        for (int handle : {-1, KIRV_DEFAULT_HANDLES, KIRV_MAX_HANDLES, 100000}) {
            KirvErrorNo = 5;  // cleared by the call before it looks at the handle
            EXPECT_EQ(call.run(handle), 0) << call.name << " " << handle;
            EXPECT_EQ(KirvErrorNo, 31) << call.name << " " << handle;
        }
    }
    // These calls are kept out of the shared list. They start from error 0 here because
    // kirv_recv_msg refuses on a pending error before it looks at the handle, so a leftover 5
    // would stay in place of 31.
    for (int handle : {-1, KIRV_DEFAULT_HANDLES}) {
        KirvErrorNo = 0;
        int category;
        char *program, *address;
        int real, kind;
        EXPECT_EQ(kirv_recv_msg(handle, &category, g_buffer), 0);
        EXPECT_EQ(KirvErrorNo, 31);
        KirvErrorNo = 0;
        EXPECT_EQ(kirv_set_local_callback(handle, QOMainLoop, 0), 0);
        EXPECT_EQ(KirvErrorNo, 31);
        KirvErrorNo = 0;
        EXPECT_EQ(kirv_put_msg_in_queue(handle, KIRV_DATA, "x", 0), 0);
        EXPECT_EQ(KirvErrorNo, 31);
        KirvErrorNo = 0;
        EXPECT_EQ(kirv_get_identification(handle, &real, &kind), 0);
        EXPECT_EQ(KirvErrorNo, 31);
        KirvErrorNo = 0;
        EXPECT_EQ(kirv_query_handle_address(handle, &program, &address), 0);
        EXPECT_EQ(KirvErrorNo, 31);
        // kirv_send_msg_as refuses without touching the error number.
        KirvErrorNo = 7;
        // The 7 set before the call has to survive it, which tells "left alone" from both
        // "cleared" and "set to 31".
        EXPECT_EQ(kirv_send_msg_as("9@h", handle, KIRV_CMD, "x", 0), 0);
        EXPECT_EQ(KirvErrorNo, 7);
    }
}

TEST_F(ApiCalls, PendingDaemonGoneRefusesEveryCallAndKeeps43) {
    // Entry 3 is live and in range, so the refusals below can come only from the pending 43 and
    // not from the handle.
    make(3, KIRV_ACTIVE, "200@hosta", "srv");
    for (const Call &call : handle_calls()) {
        KirvErrorNo = 43;
        EXPECT_EQ(call.run(3), 0) << call.name;
        EXPECT_EQ(KirvErrorNo, 43) << call.name;
    }
    int handle = 0;
    // Set once for the three invocations: a call that cleared or replaced it would show in the
    // check after the last one.
    KirvErrorNo = 43;
    EXPECT_EQ(kirv_invoke(&handle, "srv", nullptr, nullptr, 0, g_buffer, nullptr), 0);
    EXPECT_EQ(kirv_invoke_ex(&handle, "srv", nullptr, nullptr, 0, g_buffer, nullptr), 0);
    EXPECT_EQ(kirv_invoke_noncorvel_program(&handle, "cat", nullptr, nullptr, 0, g_buffer, 0, nullptr), 0);
    EXPECT_EQ(KirvErrorNo, 43);
    // kirv_recv_msg refuses on any pending error, without looking at the handle.
    for (int pending : {43, 1, 34}) {
        // Handle -1 would give 31 if it were looked at; the pending number staying as it was shows
        // that the error check comes first.
        KirvErrorNo = pending;
        int category = -5;
        EXPECT_EQ(kirv_recv_msg(-1, &category, g_buffer), 0);
        EXPECT_EQ(KirvErrorNo, pending);
        // The -5 still being there shows that a refused call does not write the category.
        EXPECT_EQ(category, -5);
    }
}

TEST_F(ApiCalls, FreeEntriesAreRefusedWithTheirOwnNumbers) {
    struct Case {
        const char *name;
        std::function<int()> run;
        int error;
    };
    int status = -1, handle = -1;
    const std::vector<Case> cases = {
        {"send", [] { return kirv_send_msg(4, KIRV_CMD, "x", 0); }, 31},
        {"kill", [] { return kirv_kill(4); }, 31},
        {"enable", [] { return kirv_enable_server(4, "srv", "1@h"); }, 31},
        {"disable", [] { return kirv_disable_server(4, "srv"); }, 31},
        {"status", [&] { return kirv_query_status(4, &status, g_buffer); }, 13},
        {"connect", [&] { return kirv_connect_server(&handle, 4, "srv"); }, 13},
        {"identification", [] { int r, k; return kirv_get_identification(4, &r, &k); }, 31},
        {"not invoking", [] { return kirv_wait_until_invoked(4, g_buffer); }, 31},
    };
    for (const Case &c : cases) {
        KirvErrorNo = 0;
        EXPECT_EQ(c.run(), 0) << c.name;
        EXPECT_EQ(KirvErrorNo, c.error) << c.name;
    }
    EXPECT_EQ(status, KIRV_DEAD);  // the status a refused query reports
}

TEST_F(ApiCalls, DisabledProgramsDoNothingAndSucceedOrRefuseReads) {
    // Disabling goes by program name: entry 2 marks "sim" as disabled, and the calls below on
    // entry 5 act as disabled too, although its own state is KIRV_ACTIVE.
    make(2, KIRV_DISABLED, nullptr, "sim");
    make(5, KIRV_ACTIVE, "300@hosta", "sim");
    int status = -1, category = -1, handle = -1;
    unsigned length = 9;
    EXPECT_EQ(kirv_send_msg(5, KIRV_CMD, "run", 0), 1);
    EXPECT_EQ(kirv_kill(5), 1);
    // The kill reported success but did nothing; a real one would have changed the state.
    EXPECT_EQ(entry(5).state, KIRV_ACTIVE);
    EXPECT_EQ(kirv_enable_server(5, "other", "default"), 1);
    EXPECT_EQ(kirv_disable_server(5, "other"), 1);
    std::strcpy(g_buffer, "stale");
    EXPECT_EQ(kirv_query_status(5, &status, g_buffer), 1);
    EXPECT_EQ(status, KIRV_IDLE);
    EXPECT_STREQ(g_buffer, "");
    // Returns at once with KIRV_DONE and length 0, replacing the 9 from above, so a caller that
    // sends and then waits does not hang on a disabled program.
    EXPECT_EQ(kirv_wait(5, &category, g_buffer, &length, KIRV_DONE, 0), 1);
    EXPECT_EQ(category, KIRV_DONE);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(kirv_read_data(5, &category, g_buffer, &length), 0);
    EXPECT_EQ(KirvErrorNo, 40);
    // Needed because kirv_recv_msg refuses on any pending error and leaves it alone: with the 40
    // from the read still set, the next two checks would pass without testing the handle.
    KirvErrorNo = 0;
    EXPECT_EQ(kirv_recv_msg(5, &category, g_buffer), 0);
    EXPECT_EQ(KirvErrorNo, 40);
    EXPECT_EQ(kirv_connect_server(&handle, 5, "srv"), 0);
    EXPECT_EQ(KirvErrorNo, 40);
}

TEST_F(ApiCalls, InvokingADisabledProgramRecordsItsDetailsAndStartsNothing) {
    // The entry gets an address first so that the test can see the invocation remove it.
    make(2, KIRV_DISABLED, "old@addr", "sim");
    int handle = -1;
    // Success here means that the request was recorded in the disabled entry, whose handle is
    // returned. The host and working directory are left null to bring out their defaults, the own
    // host and the current directory.
    EXPECT_EQ(kirv_invoke(&handle, "sim", nullptr, "-x 1", 1, g_buffer, nullptr), 1);
    EXPECT_EQ(handle, 2);
    const KirvEntry &e = entry(2);
    EXPECT_EQ(e.state, KIRV_DISABLED);
    EXPECT_EQ(e.auto_restart, 1);
    EXPECT_STREQ(e.host, "hosta");
    EXPECT_STREQ(e.args, "-x 1");
    EXPECT_EQ(std::string(e.work_dir), std::filesystem::current_path().string());
    // Both addresses are gone, so the entry holds nothing a later call could send to.
    EXPECT_EQ(e.address, nullptr);
    EXPECT_EQ(e.own_address, nullptr);
    // A second invocation of the same name writes over the same entry, which is why the reference
    // taken above shows the new host, directory and foreign mark.
    EXPECT_EQ(kirv_invoke_noncorvel_program(&handle, "sim", "hostb", nullptr, 0, g_buffer, 1, "/tmp"), 1);
    EXPECT_EQ(e.foreign, 1);
    EXPECT_STREQ(e.host, "hostb");
    EXPECT_STREQ(e.work_dir, "/tmp");
}

TEST_F(ApiCalls, TheDisabledEntryHandedBackByInvokeIsItselfDisabled) {
    // Unlike the test with two entries for "sim", the handle used here belongs to the disabled
    // entry itself.
    make(2, KIRV_DISABLED, nullptr, "sim");
    int handle = -1, status = -1, category = -1;
    unsigned length = 9;
    // ASSERT rather than EXPECT, since the calls below use the handle and would tell nothing if
    // the invocation had failed.
    ASSERT_EQ(kirv_invoke(&handle, "sim", nullptr, nullptr, 0, g_buffer, "/tmp"), 1);
    ASSERT_EQ(handle, 2);
    // Nothing may reach a channel: the entry has no address to send to.
    std::strcpy(g_buffer, "stale");
    EXPECT_EQ(kirv_query_status(handle, &status, g_buffer), 1);
    EXPECT_EQ(status, KIRV_IDLE);
    EXPECT_STREQ(g_buffer, "");
    EXPECT_EQ(kirv_send_msg(handle, KIRV_CMD, "run", 0), 1);
    EXPECT_EQ(kirv_wait(handle, &category, g_buffer, &length, KIRV_DONE, 0), 1);
    EXPECT_EQ(category, KIRV_DONE);
    EXPECT_EQ(kirv_kill(handle), 1);
    // Kill must not free this entry: it is what marks the program as disabled, and freeing it
    // would enable the program again.
    EXPECT_EQ(entry(2).state, KIRV_DISABLED);
    EXPECT_EQ(KirvErrorNo, 0);
}

TEST_F(ApiCalls, DeadEntriesAreFreedByKillWithoutSending) {
    make(3, KIRV_DEADPEER, "400@hosta", "srv");
    // The peer is gone, so there is nobody to tell; the kill succeeds and just gives the entry
    // back.
    EXPECT_EQ(kirv_kill(3), 1);
    EXPECT_EQ(entry(3).state, KIRV_FREE);
    make(4, KIRV_DEADPEER, "401@hosta", "srv");
    // Sending the kill category by hand has the same effect as kirv_kill, including the reset of
    // both channel states that make had set to 1.
    EXPECT_EQ(kirv_send_msg(4, KIRV_KILL, nullptr, 0), 1);
    EXPECT_EQ(entry(4).state, KIRV_FREE);
    EXPECT_EQ(entry(4).send_state, 0);
    EXPECT_EQ(entry(4).recv_state, 0);
}

TEST_F(ApiCalls, ForeignEntriesTakeOnlyDataKillAndInterrupt) {
    KirvEntry &e = make(6, KIRV_ACTIVE, "500@hosta", "cat");
    // Set by hand, since make has no parameter for it; the same entry without this mark would not
    // be refused with 39.
    e.foreign = 1;
    for (int category : {KIRV_CMD, KIRV_BEGIN, KIRV_END, KIRV_DONE, KIRV_STATUS_Q}) {
        EXPECT_EQ(kirv_send_msg(6, category, "x", 0), 0) << category;
        EXPECT_EQ(KirvErrorNo, 39) << category;
    }
    // Enabling and disabling servers are refused with the same number as the message categories
    // above.
    EXPECT_EQ(kirv_enable_server(6, "srv", "1@h"), 0);
    EXPECT_EQ(KirvErrorNo, 39);
    EXPECT_EQ(kirv_disable_server(6, "srv"), 0);
    EXPECT_EQ(KirvErrorNo, 39);
}

TEST_F(ApiCalls, RequestsLongerThanTheirBuffersAreRefusedWith34) {
    make(3, KIRV_ACTIVE, "200@hosta", "srv");
    // As long as a whole text area, so neither its closing NUL nor the rest of a request can fit
    // beside it.
    const std::string long_name(KIRV_TEXT_AREA, 's');
    EXPECT_EQ(kirv_enable_server(3, long_name.c_str(), "1@h"), 0);
    EXPECT_EQ(KirvErrorNo, 34);
    EXPECT_EQ(kirv_disable_server(3, long_name.c_str()), 0);
    EXPECT_EQ(KirvErrorNo, 34);
    int handle = -1;
    EXPECT_EQ(kirv_connect_server(&handle, 3, long_name.c_str()), 0);
    EXPECT_EQ(KirvErrorNo, 34);
    // The program name holds 1023 characters; the request 5799.
    const std::string long_program(1024, 'p');
    EXPECT_EQ(kirv_invoke(&handle, long_program.c_str(), nullptr, nullptr, 0, g_buffer, "/tmp"), 0);
    EXPECT_EQ(KirvErrorNo, 34);
    EXPECT_EQ(handle, -1);
    // The name is short this time and the arguments are too long, so it is the assembled request
    // that exceeds its limit.
    EXPECT_EQ(kirv_invoke(&handle, "srv2", nullptr, long_name.c_str(), 0, g_buffer, "/tmp"), 0);
    EXPECT_EQ(KirvErrorNo, 34);
    // Passes the entry number directly and puts the long text in the third argument, so the length
    // check is also shown for this lower-level call.
    EXPECT_EQ(kirvP_invoke_entry_ex(7, "srv2", long_program.c_str(), nullptr, 0, 0, g_buffer, 0, "/tmp"), 0);
    EXPECT_EQ(KirvErrorNo, 34);
    // A refusal has to come before an entry is taken, or repeated failures would use up the table.
    // Entry 3 is skipped because the test made it itself.
    for (int i = 0; i < KIRV_DEFAULT_HANDLES; ++i)
        if (i != 3) {
            EXPECT_EQ(entry(i).state, KIRV_FREE) << i;
        }
}

TEST_F(ApiCalls, ForeignIoModesOutside013FailAtOnceAndLeaveTheEntryFree) {
    for (int mode : {2, 4, -1}) {
        // Starts at 99 so that the -1 checked below is known to have been written by the call.
        int handle = 99;
        EXPECT_EQ(kirv_invoke_noncorvel_program(&handle, "cat", nullptr, nullptr, 0, g_buffer, mode, "/tmp"), 0);
        EXPECT_EQ(KirvErrorNo, 11) << mode;
        EXPECT_EQ(handle, -1);
        // The same mode given for a fixed entry: the call must fail without leaving entry 0 marked
        // as in use.
        EXPECT_EQ(kirvP_invoke_entry_ex(0, "cat", nullptr, nullptr, 0, 1, g_buffer, mode, "/tmp"), 0);
        EXPECT_EQ(KirvErrorNo, 11) << mode;
        EXPECT_EQ(entry(0).state, KIRV_FREE);
    }
}

TEST_F(ApiCalls, IdentificationKindsAndLookups) {
    // Entries 1 to 3 share the address 600@hosta apart from a prefix, and entries 1 and 2 also
    // share a program name, so the lookups have to choose between them. No entry has 999@hosta,
    // the address behind the prefix of entry 4.
    make(1, KIRV_ACTIVE, "600@hosta", "zuvovaz");
    make(2, KIRV_ACTIVE, "!g600@hosta", "zuvovaz");
    make(3, KIRV_ACTIVE, "!q600@hosta", "other");
    make(4, KIRV_ACTIVE, "!s999@hosta", "other");
    make(5, KIRV_DEADPEER, "700@hosta", "dead");
    make(6, KIRV_DISABLED, "800@hosta", "off");
    struct Case {
        int handle, result, real, kind;
    };
    // The prefix is taken off and the rest looked up: "!g600@hosta" leads to 600@hosta and so to
    // entry 1, with kind 1. For "!s999@hosta" nothing matches, so the call fails with 31 but still
    // reports kind 2.
    for (const Case &c : {Case{1, 1, 1, 0}, Case{2, 1, 1, 1}, Case{3, 1, 1, 0}, Case{4, 0, -1, 2}}) {
        int real = -1, kind = -1;
        KirvErrorNo = 0;
        EXPECT_EQ(kirv_get_identification(c.handle, &real, &kind), c.result) << c.handle;
        EXPECT_EQ(kind, c.kind) << c.handle;
        // A refused call's real handle is not compared; the -1 in the last case just fills the
        // field.
        if (c.result) EXPECT_EQ(real, c.real) << c.handle;
        else EXPECT_EQ(KirvErrorNo, 31);
    }
    KirvErrorNo = 0;  // the lookups neither clear nor set it
    int handle = -1;
    // A dead entry is still found by its address, unlike a disabled one.
    EXPECT_EQ(kirv_query_kirv_handle(&handle, "700@hosta"), 1);
    EXPECT_EQ(handle, 5);
    EXPECT_EQ(kirv_query_kirv_handle(&handle, "800@hosta"), 0);  // disabled entries are not found
    // Entries 1 and 2 both carry this name, and the plain address in entry 1 is the one returned.
    EXPECT_EQ(kirv_query_kirv_handle_byname(&handle, "zuvovaz"), 1);
    EXPECT_EQ(handle, 1);
    EXPECT_EQ(kirv_query_kirv_handle_byname(&handle, "off"), 0);
    EXPECT_EQ(KirvErrorNo, 0);
    char *program = nullptr, *address = nullptr;
    EXPECT_EQ(kirv_query_handle_address(5, &program, &address), 1);
    EXPECT_STREQ(program, "dead");
    EXPECT_STREQ(address, "700@hosta");
    char *server = nullptr;
    EXPECT_EQ(kirv_query_server_address("zuvovaz", &server), 1);
    EXPECT_STREQ(server, "600@hosta");
    // This lookup does set an error number when it finds nothing, unlike the handle lookups above,
    // which left it at 0.
    EXPECT_EQ(kirv_query_server_address("nothere", &server), 0);
    EXPECT_EQ(KirvErrorNo, 27);
}

TEST_F(ApiCalls, RecvMsgHandsBackControlDataForKillIntrAndServerError) {
    KirvEntry &e = make(3, KIRV_ACTIVE, "200@hosta", "srv");
    // The entry's own data and the control buffer hold different texts, so the result shows which
    // of the two was copied.
    kirv_util_strcpy(&e.last_data, "stale data");
    e.last_length = 10;
    std::strcpy(kirv::g_control_buffer, "halt");
    int category = 0;
    for (int control : {KIRV_KILL, KIRV_INTR, KIRV_SRVR_ERR}) {
        e.last_category = control;
        // The length of "halt"; the entry's stored text is 10 long, so the length has to match the
        // source being read.
        e.last_length = 4;
        EXPECT_EQ(kirv_recv_msg(3, &category, g_buffer), 1);
        EXPECT_EQ(category, control);
        EXPECT_STREQ(g_buffer, "halt");
    }
    // For an ordinary category the same call takes the entry's own data, although the control
    // buffer still holds "halt".
    e.last_category = KIRV_DONE;
    e.last_length = 10;
    EXPECT_EQ(kirv_recv_msg(3, &category, g_buffer), 1);
    EXPECT_STREQ(g_buffer, "stale data");
    // The length decides, not the stored text: last_data is unchanged, yet the result is an empty
    // string that replaces the one left in the buffer.
    e.last_length = 0;
    EXPECT_EQ(kirv_recv_msg(3, &category, g_buffer), 1);
    EXPECT_STREQ(g_buffer, "");
}

TEST_F(ApiCalls, StatusCodesAndTexts) {
    EXPECT_EQ(kirv_set_status(KIRV_BUSY, "computing"), 1);
    EXPECT_EQ(kirv::g_status_code, KIRV_BUSY);
    EXPECT_STREQ(kirv::g_status_text, "computing");
    // Code 3 replaces the text and keeps the code set before, so KIRV_BUSY stays in place.
    EXPECT_EQ(kirv_set_status(3, "still"), 1);
    EXPECT_EQ(kirv::g_status_code, KIRV_BUSY);
    EXPECT_STREQ(kirv::g_status_text, "still");
    KirvErrorNo = 0;
    // The neighbours of the accepted range on both sides; a refused code must leave the stored one
    // as it was, which is checked after the loop.
    for (int bad : {-1, 4}) {
        EXPECT_EQ(kirv_set_status(bad, "x"), 0);
        EXPECT_EQ(KirvErrorNo, 8);
    }
    EXPECT_EQ(kirv::g_status_code, KIRV_BUSY);
    const std::string long_text(KIRV_TEXT_AREA + 100, 't');
    EXPECT_EQ(kirv_set_status(KIRV_IDLE, long_text.c_str()), 1);
    // A text that is too long is cut without an error: of KIRV_TEXT_AREA + 100 characters,
    // KIRV_TEXT_AREA - 1 remain, which leaves room for the NUL.
    EXPECT_EQ(std::strlen(kirv::g_status_text), static_cast<std::size_t>(KIRV_TEXT_AREA - 1));
    // A null text is accepted and stored as an empty one, so the old text does not linger.
    EXPECT_EQ(kirv_set_status(KIRV_IDLE, nullptr), 1);
    EXPECT_STREQ(kirv::g_status_text, "");
}

TEST_F(ApiCalls, CallbacksNeedInitAndLocalOnesAreStored) {
    EXPECT_EQ(kirv_set_callback(QOMainLoop), 0);
    EXPECT_EQ(KirvErrorNo, 7);
    kirv::g_initialized = true;
    EXPECT_EQ(kirv_set_callback(QOMainLoop), 1);
    // The test did not reset the 7 from the refused call, so the successful call must have cleared
    // it.
    EXPECT_EQ(KirvErrorNo, 0);
    EXPECT_EQ(kirv_set_callback(nullptr), 1);
    // Entry 9 is free here, and the callback is stored all the same: the handle only has to be
    // inside the table.
    EXPECT_EQ(kirv_set_local_callback(9, QOMainLoop, 1), 1);
    EXPECT_EQ(entry(9).local_callback, QOMainLoop);
    EXPECT_EQ(entry(9).exclusive_callback, 1);
}

TEST_F(ApiCalls, ServersAreDisabledAndEnabledByName) {
    EXPECT_EQ(kirvP_enable_server_protocal("never", "default"), 1);  // nothing to enable
    for (int i = 0; i < KIRV_DEFAULT_HANDLES; ++i) EXPECT_EQ(entry(i).state, KIRV_FREE);

    // Disabling a server that has no entry makes one, in the first free place, so that a later
    // invocation by name finds the mark.
    EXPECT_EQ(kirvP_disable_server_protocal("srv"), 1);
    EXPECT_EQ(entry(0).state, KIRV_DISABLED);
    EXPECT_STREQ(entry(0).program, "srv");
    EXPECT_EQ(kirvP_disable_server_protocal("srv"), 1);  // the same entry again
    // A repeated disable must not take a second entry for the same name.
    EXPECT_EQ(entry(1).state, KIRV_FREE);

    // Giving an address turns the disabled entry into an active one with both addresses filled in,
    // without starting a program.
    EXPECT_EQ(kirvP_enable_server_protocal("srv", "900@hostb"), 1);
    EXPECT_EQ(entry(0).state, KIRV_ACTIVE);
    EXPECT_EQ(entry(0).enabled_by_address, 1);
    EXPECT_STREQ(entry(0).address, "900@hostb");
    EXPECT_STREQ(entry(0).own_address, "100@hosta");
    // A later invocation of that server reuses the enabled entry.
    int handle = -1;
    EXPECT_EQ(kirv_invoke(&handle, "srv", nullptr, nullptr, 1, g_buffer, nullptr), 1);
    EXPECT_EQ(handle, 0);
    // The invocation still applies its restart argument to the reused entry, while fMyChild stays
    // 0 because it started no process.
    EXPECT_EQ(entry(0).auto_restart, 1);
    EXPECT_EQ(entry(0).fMyChild, 0);

    // An address for a server without an entry makes a new one.
    EXPECT_EQ(kirvP_enable_server_protocal("zuv", "901@hostb"), 1);
    EXPECT_EQ(entry(1).state, KIRV_ACTIVE);
    EXPECT_STREQ(entry(1).program, "zuv");

    // Only the states are changed, which is enough to leave no free place. The name "full" matches
    // no entry, so both calls need a new one and fail with error 1.
    for (int i = 0; i < KIRV_DEFAULT_HANDLES; ++i) entry(i).state = KIRV_ACTIVE;
    KirvErrorNo = 0;
    EXPECT_EQ(kirvP_disable_server_protocal("full"), 0);
    EXPECT_EQ(KirvErrorNo, 1);
    EXPECT_EQ(kirvP_enable_server_protocal("full", "902@hostb"), 0);
    EXPECT_EQ(KirvErrorNo, 1);
}

}  // namespace
