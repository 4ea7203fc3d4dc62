// files_refusals_test.cpp -- what the remote and buffered remote file calls
// refuse before any request leaves: handles and numbers outside the tables
// or free, modes and types, sizes, over-long names, the wrong direction, a
// daemon already gone.  No channel is reached: every case ends earlier.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/api.h"

namespace {

using kirv::g_remote_files;
using kirv::RemoteFileSlot;

class FileRefusals : public ::testing::Test {
  protected:
    // The remote file table and the error are global, so each test starts with no open file. The
    // daemon slot is cleared separately: a state of 2 left there would make later requests fail as
    // if one were waiting.
    void SetUp() override {
        kirv::reset_remote_files();
        g_remote_files[KIRV_DAEMON_SLOT] = RemoteFileSlot{};
        KirvErrorNo = 0;
        KirvChanType = KIRV_CHAN_SOCKET;
    }
    void TearDown() override {
        kirv::reset_remote_files();
        KirvErrorNo = 0;
        KirvChanType = KIRV_CHAN_CONSOLE;
    }
    // open_slot makes slot index look open with mode (as a FACK would leave it).
    static void open_slot(int index, int mode, int type) {
        // State 0 is free, 1 is open and idle, 2 is waiting for a reply. The remote handle 7
        // differs from the indexes 0 to 2 that most tests pass. Every mode other than
        // KIRV_FILE_READ is given the write direction only.
        RemoteFileSlot &slot = g_remote_files[index];
        slot.state = 1;
        slot.remote_handle = 7;
        slot.mode = mode;
        slot.type = type;
        slot.read_flag = mode == KIRV_FILE_READ;
        slot.write_flag = mode != KIRV_FILE_READ;
    }
};

// One call under test, reduced to its handle. The failure value is kept per call because the
// conventions differ: 1 for fseek, -1 for ftell and 0 for the others.
struct HandleCall {
    const char *name;
    std::function<long(int handle)> run;
    long failure;
};

const std::vector<HandleCall> &handle_calls() {
    // Static, so the lambdas can use it without a capture and it lives as long as the list that is
    // returned by reference.
    static char buffer[64];
    static const std::vector<HandleCall> calls = {
        {"fclose", [](int h) { return kirv_yav_fclose(h); }, 0},
        {"fread", [](int h) { return kirv_yav_fread(buffer, 1, 4, h); }, 0},
        {"fwrite", [](int h) { return kirv_yav_fwrite("abcd", 1, 4, h); }, 0},
        {"feof", [](int h) { return kirv_yav_feof(h); }, 0},
        {"fseek", [](int h) { long p; return kirv_yav_fseek(h, 0, 0, &p); }, 1},
        {"ftell", [](int h) { return kirv_yav_ftell(h); }, -1},
        {"frewind", [](int h) { return kirv_yav_frewind(h); }, 0},
    };
    return calls;
}

TEST_F(FileRefusals, RemoteHandlesOutsideTheTableOrFreeGiveError48) {
    for (const HandleCall &call : handle_calls()) {
        // The handle 3 lies inside the table but is free, and KIRV_REMOTE_FILES is the first index
        // past the files. The daemon slot exists in the same array, yet it is not a file and must
        // be refused as a handle.
        for (int handle : {-1, 3, KIRV_REMOTE_FILES, KIRV_DAEMON_SLOT, 1000}) {
            KirvErrorNo = 0;
            EXPECT_EQ(call.run(handle), call.failure) << call.name << " " << handle;
            EXPECT_EQ(KirvErrorNo, 48) << call.name << " " << handle;
        }
    }
}

TEST_F(FileRefusals, AGoneDaemonFailsEveryCallAndTheErrorStays43) {
    // Slot 0 is opened so that the handle itself is good. A call that got as far as the handle
    // check would otherwise report 48 and hide what is tested here.
    open_slot(0, KIRV_FILE_READ, KIRV_FILE_BINARY);
    for (const HandleCall &call : handle_calls()) {
        KirvErrorNo = 43;
        EXPECT_EQ(call.run(0), call.failure) << call.name;
        EXPECT_EQ(KirvErrorNo, 43) << call.name;
    }
    int handle = -1, kind = 0;
    // Set once for the six calls below and checked once after them, so none of them may replace
    // it.
    KirvErrorNo = 43;
    EXPECT_EQ(kirv_yav_fopen(&handle, "f", 1, 1), 0);
    EXPECT_EQ(kirv_yav_funlink("f"), 0);
    EXPECT_EQ(kirv_yav_fstat("f", &kind), 0);
    EXPECT_EQ(kirv_fileR_fopen(&handle, "f", 1, 1), 0);
    // Mode 2 on its own gives error 47 in a buffered open. With the daemon gone the error has to
    // stay 43, so the refusal must not overwrite it.
    EXPECT_EQ(kirv_fileR_fopen(&handle, "f", 2, 1), 0);
    EXPECT_EQ(kirv_fileR_fclose(1), 0);
    EXPECT_EQ(KirvErrorNo, 43);
}

TEST_F(FileRefusals, OpenChecksTheTypeThenTheModeThenTheRoom) {
    struct Case {
        int mode, type, error;
    };
    // The first case is wrong in both mode and type and expects 46, which fixes the order: type
    // before mode. The cases with 47 have a good type and a bad mode.
    for (const Case &c : std::vector<Case>{{4, 5, 46}, {1, 0, 46}, {1, 3, 46}, {0, 1, 47}, {4, 2, 47}}) {
        int handle = -9;
        KirvErrorNo = 0;
        EXPECT_EQ(kirv_yav_fopen(&handle, "f", c.mode, c.type), 0) << c.mode << " " << c.type;
        EXPECT_EQ(KirvErrorNo, c.error) << c.mode << " " << c.type;
        // A refused open does not write to the caller's handle, so it keeps the -9 it was given.
        EXPECT_EQ(handle, -9);
    }
    // With all file slots taken, a request whose mode and type are both good gets as far as the
    // search for a free slot and fails there with 52.
    for (int index = 0; index < KIRV_REMOTE_FILES; ++index) open_slot(index, KIRV_FILE_READ, KIRV_FILE_TEXT);
    int handle = -9;
    EXPECT_EQ(kirv_yav_fopen(&handle, "f", 1, 1), 0);
    EXPECT_EQ(KirvErrorNo, 52);
}

TEST_F(FileRefusals, NamesThatWouldBeCutAreRefusedBeforeAnyRequest) {
    // A name as long as the whole request area leaves no place for its closing NUL. It is refused,
    // since a shortened name could mean a different file.
    const std::string long_name(KIRV_REQUEST_AREA, 'n');
    int handle = -1, kind = 0;
    EXPECT_EQ(kirv_yav_fopen(&handle, long_name.c_str(), 1, 1), 0);
    // Each call reports its own error for this, 44 for open, 56 for unlink and 71 for stat. These
    // are the codes the same calls give when another request is already waiting.
    EXPECT_EQ(KirvErrorNo, 44);
    EXPECT_EQ(g_remote_files[0].state, 0) << "the slot stays free";
    EXPECT_EQ(kirv_yav_funlink(long_name.c_str()), 0);
    EXPECT_EQ(KirvErrorNo, 56);
    EXPECT_EQ(kirv_yav_fstat(long_name.c_str(), &kind), 0);
    EXPECT_EQ(KirvErrorNo, 71);
    EXPECT_EQ(g_remote_files[KIRV_DAEMON_SLOT].state, 0);
}

TEST_F(FileRefusals, SizesAndDirectionsOfTransfers) {
    // The last argument of the transfers below picks one of these: 0 reads binary, 1 writes
    // binary, 2 reads text.
    open_slot(0, KIRV_FILE_READ, KIRV_FILE_BINARY);
    open_slot(1, KIRV_FILE_WRITE, KIRV_FILE_BINARY);
    open_slot(2, KIRV_FILE_READ, KIRV_FILE_TEXT);
    char buffer[16];
    long position = 0;
    struct Case {
        const char *name;
        std::function<long()> run;
        long result;
        int error;
    };
    // A count of 0 is treated differently by direction: a binary fread refuses it with 49, while
    // fwrite returns 0 and sets no error. Negative counts and sizes below 1 give 49, and a
    // transfer against the file's direction gives 50.
    const std::vector<Case> cases = {
        {"fread size 0", [&] { return kirv_yav_fread(buffer, 0, 4, 0); }, 0, 49},
        {"fread size -1", [&] { return kirv_yav_fread(buffer, -1, 4, 0); }, 0, 49},
        {"fread count 0 binary", [&] { return kirv_yav_fread(buffer, 1, 0, 0); }, 0, 49},
        {"fread count -1 text", [&] { return kirv_yav_fread(buffer, 1, -1, 2); }, 0, 49},
        {"fread size 0 text", [&] { return kirv_yav_fread(buffer, 0, 1, 2); }, 0, 49},
        {"fread on a write file", [&] { return kirv_yav_fread(buffer, 1, 4, 1); }, 0, 50},
        {"fwrite on a read file", [&] { return kirv_yav_fwrite("ab", 1, 2, 0); }, 0, 50},
        {"fwrite size 0", [&] { return kirv_yav_fwrite("ab", 0, 2, 1); }, 0, 49},
        {"fwrite count -1", [&] { return kirv_yav_fwrite("ab", 1, -1, 1); }, 0, 49},
        {"fwrite count 0", [&] { return kirv_yav_fwrite("ab", 1, 0, 1); }, 0, 0},
        {"fseek origin 3", [&] { return kirv_yav_fseek(0, 0, 3, &position); }, 1, 73},
        {"fseek origin -1", [&] { return kirv_yav_fseek(0, 0, -1, &position); }, 1, 73},
    };
    for (const Case &c : cases) {
        // Needed for the row that expects no error: it would otherwise see the 49 of the row
        // before.
        KirvErrorNo = 0;
        EXPECT_EQ(c.run(), c.result) << c.name;
        EXPECT_EQ(KirvErrorNo, c.error) << c.name;
    }
    // A request that had been started would have moved its slot to state 2.
    for (int index = 0; index < 3; ++index) EXPECT_EQ(g_remote_files[index].state, 1) << "no request waits";
}

TEST_F(FileRefusals, ASecondRequestWhileOneWaitsAndCallsFromAnotherThreadAreRefused) {
    // Slot 0 is open and idle, so the calls with a handle pass the handle check and fail for the
    // reason under test.
    open_slot(0, KIRV_FILE_READ, KIRV_FILE_TEXT);
    char buffer[8];
    long position = 0;
    int kind = 0, handle = -1;
    struct Case {
        const char *name;
        std::function<long()> run;
        long result;
        int error;
    };
    // The same list runs twice, once with a request waiting and once from a wrong thread, and both
    // must give the same results and errors. The lambdas refer to the locals above, which outlive
    // the list.
    const std::vector<Case> cases = {
        {"fopen", [&] { return kirv_yav_fopen(&handle, "f", 1, 1); }, 0, 44},
        {"fread", [&] { return kirv_yav_fread(buffer, 1, 4, 0); }, 0, 53},
        {"feof", [&] { return kirv_yav_feof(0); }, 0, 72},
        {"fseek", [&] { return kirv_yav_fseek(0, 0, 0, &position); }, 1, 73},
        {"ftell", [&] { return kirv_yav_ftell(0); }, -1, 74},
        {"frewind", [&] { return kirv_yav_frewind(0); }, 0, 55},
        {"funlink", [&] { return kirv_yav_funlink("f"); }, 0, 56},
        {"fstat", [&] { return kirv_yav_fstat("f", &kind); }, 0, 71},
    };
    // A daemon request waits (as from a callback run inside its wait): a
    // second request would take its reply.
    g_remote_files[KIRV_DAEMON_SLOT].state = 2;
    // The waiting request is in the daemon slot while slot 0 is idle. Calls on slot 0 are refused
    // too, so the rule of one waiting request holds across slots and not per file.
    for (const Case &c : cases) {
        KirvErrorNo = 0;
        EXPECT_EQ(c.run(), c.result) << c.name;
        EXPECT_EQ(KirvErrorNo, c.error) << c.name;
    }
    // Freed before the second half, so that the refusals there can come only from the thread
    // check.
    g_remote_files[KIRV_DAEMON_SLOT].state = 0;

    // Waits read the program thread's pipe: another thread may not start one.
    bool was_initialized = kirv::g_initialized;
    pthread_t was_main = kirv::g_main_thread;
    kirv::g_initialized = true;
    // The calls stay in this thread; what changes is the recorded program thread, which is made to
    // name another one. The join ensures the value is written before the loop below reads it.
    std::thread([&] { kirv::g_main_thread = pthread_self(); }).join();
    for (const Case &c : cases) {
        KirvErrorNo = 0;
        EXPECT_EQ(c.run(), c.result) << c.name << " from another thread";
        EXPECT_EQ(KirvErrorNo, c.error) << c.name << " from another thread";
    }
    // Later tests in this process run in the real program thread, so both globals must go back or
    // their requests would be refused as well.
    kirv::g_initialized = was_initialized;
    kirv::g_main_thread = was_main;
    EXPECT_EQ(g_remote_files[0].state, 1) << "nothing was left waiting";
}

// Like HandleCall, but for the buffered calls, which take file numbers counted from 1 instead of
// table indexes counted from 0.
struct NumberCall {
    const char *name;
    std::function<long(int number)> run;
    long failure;
};

TEST_F(FileRefusals, BufferedNumbersOutsideOneToThirtyOrFreeAreRefused) {
    static char buffer[64];
    const std::vector<NumberCall> calls = {
        {"fclose", [](int n) { return kirv_fileR_fclose(n); }, 0},
        {"fread", [](int n) { return kirv_fileR_fread(n, 1, 4, buffer); }, 0},
        {"fwrite", [](int n) { return kirv_fileR_fwrite(n, 1, 4, "abcd"); }, 0},
        {"readline", [](int n) { return kirv_fileR_readline(n, buffer); }, 0},
        {"readlineP", [](int n) { return kirv_fileR_readlineP(n); }, 0},
        {"writeline", [](int n) { return kirv_fileR_writeline(n, 1, "x"); }, 0},
        {"feof", [](int n) { return kirv_fileR_feof(n); }, 0},
        {"fseek", [](int n) { return kirv_fileR_fseek(n, 0, 0); }, 1},
        {"ftell", [](int n) { return kirv_fileR_ftell(n); }, -1},
        {"rewind", [](int n) { return kirv_fileR_rewind(n); }, 0},
    };
    for (const NumberCall &call : calls) {
        // The numbers 1 and 30 are the two ends of the valid range and fail because nothing is
        // open. The others lie just outside it, or are negative.
        for (int number : {0, 1, 30, 31, -1}) {
            EXPECT_EQ(call.run(number), call.failure) << call.name << " " << number;
        }
    }
}

TEST_F(FileRefusals, BufferedOpenRefusesModeTwoAndOtherTypesWithoutARequest) {
    struct Case {
        int mode, type, error;
    };
    // The types differ from kirv_yav_fopen: type 2 gets past the type check there, but is refused
    // with 46 here.
    for (const Case &c : std::vector<Case>{{2, 1, 47}, {4, 0, 47}, {-1, 1, 47}, {1, 2, 46}, {0, -1, 46}}) {
        // Starts at 99 so that the 0 stored by a refused open is visible. This also differs from
        // kirv_yav_fopen, which leaves the caller's handle as it was.
        int number = 99;
        KirvErrorNo = 0;
        EXPECT_EQ(kirv_fileR_fopen(&number, "f", c.mode, c.type), 0) << c.mode << " " << c.type;
        EXPECT_EQ(number, 0);
        EXPECT_EQ(KirvErrorNo, c.error) << c.mode << " " << c.type;
    }
    for (const RemoteFileSlot &slot : g_remote_files) EXPECT_EQ(slot.state, 0);
    // Without a place for the number the open is refused, even though the mode and type are good.
    EXPECT_EQ(kirv_fileR_fopen(nullptr, "f", 1, 1), 0);
}

TEST_F(FileRefusals, LookupsByNumberAndByRemoteHandle) {
    int index = 5;
    // The lookup by number checks the range and converts, 1 to index 0 and 30 to index 29. It
    // succeeds although no file is open, so a caller has to check separately that the entry is in
    // use.
    EXPECT_EQ(kirv_fileR_find_remote_file_entry_by_fp(1, &index), 1);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(kirv_fileR_find_remote_file_entry_by_fp(30, &index), 1);
    EXPECT_EQ(index, 29);
    for (int number : {0, 31, -1}) {
        // Set to 5 before each failing lookup, to show that failure stores -1 and does not leave
        // an old index behind.
        index = 5;
        EXPECT_EQ(kirv_fileR_find_remote_file_entry_by_fp(number, &index), 0);
        EXPECT_EQ(index, -1);
    }
    // Nothing is open, and -1 (what a free entry holds) finds nothing.
    for (int handle : {0, 29, -1}) {
        // The handle lookup must also store -1 when nothing matches, so the old value is put back
        // first.
        index = 5;
        EXPECT_EQ(kirv_fileR_find_remote_file_entry_by_handle(handle, &index), 0) << handle;
        EXPECT_EQ(index, -1);
    }
}

}  // namespace
