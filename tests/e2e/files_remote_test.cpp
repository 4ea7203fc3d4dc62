// files_remote_test.cpp -- files on the daemon's side, through the real yav:
// a program attached over TCP runs the same operations on a local and on a
// remote file (same bytes, same results), copies a 10 MB binary file through
// the daemon, fills and frees the file tables, meets the daemon's refusals,
// and sees the daemon die in the middle of a transfer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/yav_fixture.h"

namespace {

using kirv::test::file_contents;
using kirv::test::write_file;
using kirv::test::ChildOptions;
using kirv::test::ChildProcess;
using kirv::test::deadline_in;
using kirv::test::YavDaemon;

// This bounds one wait, not a whole test. The dying test can use it three times: for the start,
// for the finish and for the exit code.
constexpr std::chrono::milliseconds kProbeWait{60000};

// Report is one "files: WORDS key=value ..." line of the probe.
using Report = std::map<std::string, std::string>;

// Each test gets a fresh directory, daemon and probe. Facts flow back two ways: as report lines on
// the probe's standard error, and as files in dir_ that the test reads itself, so a probe that
// misreports its own work is still caught.
class FilesRemote : public ::testing::Test {
  protected:
    // A failed start is fatal here, so gtest skips the test body and no probe is started against a
    // port that does not answer. TearDown still runs.
    void SetUp() override {
        dir_ = kirv::test::temp_dir("kirv_files_e2e");
        ASSERT_TRUE(yav_.start({})) << yav_.error();
    }
    // This runs before the members are destroyed, so the daemon object, and the probe object if it
    // was started, still exist while the directory goes.
    void TearDown() override { kirv::test::remove_tree(dir_); }

    // run starts the probe with a scenario and waits until it reports
    // "finished" (or, with until, that text instead).
    ::testing::AssertionResult run(const std::vector<std::string> &scenario,
                                   const std::string &until = "files: finished",
                                   std::map<std::string, std::string> environment = {}) {
        // The probe's arguments are the daemon's TCP port and then the scenario's words. For the
        // copy scenario that is: program, port, "copy", source, target, "7777".
        ChildOptions options;
        options.argv = {kirv::test::program_path("files_probe"), std::to_string(yav_.port())};
        options.argv.insert(options.argv.end(), scenario.begin(), scenario.end());
        options.environment = std::move(environment);
        // Standard input stays an open pipe that says nothing, as a terminal
        // would: the console the probe starts on must not end before it
        // attaches.
        options.pipe_stdin = true;
        if (!probe_.start(options)) return ::testing::AssertionFailure() << probe_.error();
        // Success means that the text appeared, not that the operations worked. The probe's exit
        // code is not looked at here, so a test must still check the reports or the files.
        if (!probe_.wait_stderr_contains(until, deadline_in(kProbeWait)))
            return ::testing::AssertionFailure() << "no '" << until << "'; probe said:\n"
                                                 << probe_.stderr_text() << "\nyav log:\n" << yav_.log();
        return ::testing::AssertionSuccess();
    }

    // report finds the probe's line that starts with head and splits its pairs.
    Report report(const std::string &head) {
        // The text is read afresh on each call, so lines that arrived since the last call are
        // seen. The first match wins and head is a bare prefix with no word boundary, so it must
        // be long enough to tell its line from the scenario's others.
        std::istringstream lines(probe_.stderr_text());
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("files: " + head, 0) != 0) continue;
            Report pairs;
            // The 7 is the length of "files: ". With head "many reuse" the cut is at 17, and
            // "files: many reuse number=5" leaves " number=5".
            std::istringstream words(line.substr(7 + head.size()));
            for (std::string word; words >> word;) {
                // A word without an equals sign is skipped. The split is at the first one, so a
                // value may hold more of them, but it ends at the next blank.
                std::size_t equals = word.find('=');
                if (equals != std::string::npos) pairs[word.substr(0, equals)] = word.substr(equals + 1);
            }
            return pairs;
        }
        // This failure does not stop the test. The empty map then gives "" for any key looked up,
        // so comparisons with a non-empty value fail as well.
        ADD_FAILURE() << "no report '" << head << "' in:\n" << probe_.stderr_text();
        return {};
    }

    // Members are destroyed in reverse order, so the probe goes before the daemon it is attached
    // to.
    std::string dir_;
    YavDaemon yav_;
    ChildProcess probe_;
};

// The probe leaves a transcript of results (.txt) and a data file (.dat) for each side. The
// transcripts must be equal, so the expected lines are searched in the remote one alone and hold
// for both.
TEST_F(FilesRemote, TheSameOperationsGiveTheSameBytesAndResultsLocallyAndRemotely) {
    ASSERT_TRUE(run({"table", dir_}));
    EXPECT_EQ(report("table")["saved"], "1");
    const std::string local = file_contents(dir_ + "/local.txt");
    const std::string remote = file_contents(dir_ + "/remote.txt");
    // Two empty transcripts would compare equal, so emptiness has to end the test before the
    // comparison means anything.
    ASSERT_FALSE(local.empty());
    EXPECT_EQ(remote, local);
    const std::string local_bytes = file_contents(dir_ + "/local.dat");
    EXPECT_GT(local_bytes.size(), 30000u);
    // EXPECT_TRUE on the comparison keeps gtest from printing tens of thousands of binary bytes on
    // a mismatch, as EXPECT_EQ would.
    EXPECT_TRUE(file_contents(dir_ + "/remote.dat") == local_bytes) << "the files differ";

    // Both runs agreeing is not enough: the values must be the right ones.
    for (const char *expected : {"fopen-w 1\n", "fwrite-block 20000\n", "readline 1 [ALPHA]\n",
                                 "fgets 1 [42 beta 2.500\n]\n", "fread-block 20000", "readlineP 1 [gamma]\n",
                                 "readline-delta 1 [delta]\n", "scan-values -12 [abc]\n", "scan-values2 350 [xword]\n",
                                 "scan-values3 11966\n", "fscanf-bad -1\n", "readline-after-back 1 [-34]\n",
                                 "fread-5 5 [ALPHA]\n", "ftell-relative 30005\n",
                                 "lines-to-end 5 [last line without newline]\n", "fgets-unterminated 1 [ut newline]\n",
                                 "fgets-after-end 0\n", "feof-end 1\n",
                                 "feof-after-seek 0\n", "fread-at-end 0\n", "feof-after-read 1\n",
                                 "fseek-bad 0\n", "fseek-negative 0\n", "fseek-bad-whence 0\n", "fclose-w 1\n",
                                 "stat-file 1 [2]\n", "stat-dir 1 [1]\n", "stat-missing 0\n", "fopen-missing 0\n",
                                 "unlink 1\n", "unlink-again 0\n", "file_unlink-missing -1\n", "file_fclose 0\n",
                                 "file_fopen-plus 0\n", "fread-items 3 [ALPHA\n42 bet]\n"})
        EXPECT_NE(remote.find(expected), std::string::npos) << expected << " not in\n" << remote;
}

TEST_F(FilesRemote, ATenMegabyteBinaryFileIsCopiedThroughTheDaemonByteForByte) {
    // Every byte value, in an order that is no multiple of a buffer, and NUL
    // bytes at the end (a reply's padding must never pass for data).
    std::string bytes(10 * 1024 * 1024, '\0');
    // The factor 131 is odd, so 256 neighbouring bytes run through the values: 0, 131, 6 and so
    // on. Alone that would repeat every 256 bytes, and swapped buffers could look right. Adding i
    // / 8191 shifts the pattern by one every 8191 bytes: byte 8191 is 126, not 125.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 8191) & 0xff);
    bytes.append(37, '\0');
    write_file(dir_ + "/source", bytes);
    ASSERT_TRUE(run({"copy", dir_ + "/source", dir_ + "/copy", "7777"}));
    Report copied = report("copy");
    EXPECT_EQ(copied["opened"], "1");
    // The count includes the 37 trailing NULs: 10485760 + 37 = 10485797. A copy that took them for
    // padding would come out short here.
    EXPECT_EQ(copied["bytes"], std::to_string(bytes.size()));
    EXPECT_EQ(copied["eof"], "1");
    EXPECT_EQ(copied["written"], "1");
    EXPECT_EQ(copied["closed"], "2");
    EXPECT_TRUE(file_contents(dir_ + "/copy") == bytes) << "the copy differs";
}

TEST_F(FilesRemote, UnbufferedTransfersOfMoreThanOneRequestLoopUntilAllOrTheEnd) {
    std::string bytes(1000003, '\0');
    // The period 251 does not divide 100000, so the reads start at different points of the
    // pattern. The second starts at 100000 % 251 = 102, and a block repeated or dropped shows up
    // in the comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
    write_file(dir_ + "/source", bytes);
    ASSERT_TRUE(run({"copyraw", dir_ + "/source", dir_ + "/copy"}));
    Report copied = report("copyraw");
    EXPECT_EQ(copied["bytes"], std::to_string(bytes.size()));
    // Ten full reads of 100000 bytes and a short last one: no short count
    // before the end of the file.
    EXPECT_EQ(copied["reads"], "11");
    // The faults scenario expects this same number for a read at the end of a file.
    EXPECT_EQ(copied["end_err"], "57");
    EXPECT_EQ(copied["closed"], "2");
    EXPECT_TRUE(file_contents(dir_ + "/copy") == bytes) << "the copy differs";
}

// A write that fails in the middle of one call: the daemon runs with a file
// size limit (and SIGXFSZ ignored, so that the limit makes write fail with
// EFBIG instead of ending it), and one kirv_yav_fwrite of 3 MB sends its
// requests back to back.  The call reports exactly the bytes the file
// holds, in order; the requests behind the short one are refused, and a
// later write goes through again.
TEST_F(FilesRemote, AWriteThatFailsMidwayReportsWhatTheFileHoldsInOrder) {
    constexpr rlim_t kLimit = 1 << 20;
    YavDaemon limited;
    {
        // Both are inherited by yav across fork and exec, and put back
        // here at once.
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit lower = saved;
        lower.rlim_cur = kLimit;
        struct sigaction ignore{}, before{};
        ignore.sa_handler = SIG_IGN;
        ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &before), 0);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lower), 0);
        const bool started = limited.start({});
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::sigaction(SIGXFSZ, &before, nullptr);
        ASSERT_TRUE(started) << limited.error();
    }
    const std::string name = dir_ + "/limited";
    ChildOptions options;
    options.argv = {kirv::test::program_path("files_probe"), std::to_string(limited.port()), "limited", name,
                    "3000000"};
    options.pipe_stdin = true;
    ASSERT_TRUE(probe_.start(options)) << probe_.error();
    ASSERT_TRUE(probe_.wait_stderr_contains("files: finished", deadline_in(kProbeWait)))
        << probe_.stderr_text() << "\nyav log:\n" << limited.log();
    Report r = report("limited");
    EXPECT_EQ(r["opened"], "1");
    EXPECT_EQ(r["wrote"], std::to_string(kLimit)) << "up to the limit, not one request more or less";
    EXPECT_EQ(r["wrote_err"], "54");
    EXPECT_EQ(r["again"], "0") << "at the limit nothing more fits";
    EXPECT_EQ(r["again_err"], "54");
    EXPECT_EQ(r["position"], std::to_string(kLimit));
    EXPECT_EQ(r["start"], "10") << "below the limit writes go through again";
    EXPECT_EQ(r["closed"], "1");
    std::string expected(kLimit, '\0');
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>(i % 251);
    const std::string held = file_contents(name);
    EXPECT_EQ(held.size(), expected.size());
    EXPECT_TRUE(held == expected) << "every byte at its own offset";
    EXPECT_NE(limited.log().find("an earlier write to this file failed"), std::string::npos)
        << "the requests behind the short one were refused:\n" << limited.log();
}

TEST_F(FilesRemote, TheTablesFillUpAndAreFreedAgain) {
    ASSERT_TRUE(run({"many", dir_}));
    Report first = report("many filled");
    // File numbers run from 1 to 30. An open on the full table gives 0, which is therefore free to
    // mean failure.
    EXPECT_EQ(first["opened"], "30");
    EXPECT_EQ(first["first"], "1");
    EXPECT_EQ(first["last"], "30");
    EXPECT_EQ(first["full"], "0");
    EXPECT_EQ(first["full_number"], "0");
    Report reuse = report("many reuse");
    EXPECT_EQ(reuse["closed5"], "1");
    EXPECT_EQ(reuse["reopened"], "1");
    EXPECT_EQ(reuse["number"], "5") << "the lowest free number is reused";
    // The index counts from 0 and the number from 1, so number 5 sits at index 4.
    EXPECT_EQ(reuse["index"], "4");
    EXPECT_EQ(reuse["found"], "1");
    Report closed = report("many emptied");
    EXPECT_EQ(closed["closed"], "30");
    // Closing a file a second time must fail with its own error number and not count as another
    // success.
    EXPECT_EQ(closed["closed_twice"], "0");
    EXPECT_EQ(closed["err"], "48");
    Report remote = report("many remote");
    EXPECT_EQ(remote["count"], "30");
    EXPECT_EQ(remote["err"], "52");
    EXPECT_EQ(remote["freed"], "30");
    EXPECT_EQ(remote["after"], "1");
    EXPECT_EQ(remote["handle"], "0");
    // Each file holds its own path and a newline, so many4 must hold ".../many4". Data flushed
    // into another entry's file would be noticed as well as data lost.
    for (int i = 0; i < 30; ++i) {
        const std::string name = dir_ + "/many" + std::to_string(i);
        EXPECT_EQ(file_contents(name), name + "\n") << "every buffered file was flushed on close";
    }
}

TEST_F(FilesRemote, RefusalsAndFailuresCarryTheirErrorNumbers) {
    ASSERT_TRUE(run({"faults", dir_}));
    struct Expect {
        const char *head, *key, *value;
    };
    // All values are compared as text, just as the probe printed them. Using a file against its
    // open mode expects 50 in the unbuffered and the buffered calls alike.
    const std::vector<Expect> expected = {
        {"faults open missing", "rc", "0"},     {"faults open missing", "err", "44"},
        {"faults open directory", "rc", "0"},   {"faults open directory", "err", "44"},
        {"faults open no-dir", "rc", "0"},      {"faults open no-dir", "err", "44"},
        {"faults open blank name", "rc", "1"},  {"faults stat", "rc", "0"},
        {"faults stat", "err", "71"},           {"faults unlink", "rc", "0"},
        {"faults unlink", "err", "56"},         {"faults write", "wrote", "60000"},
        {"faults write", "zero", "0"},          {"faults write", "big", "1"},
        {"faults write", "wrong", "0"},         {"faults write", "wrong_err", "50"},
        {"faults write", "closed", "1"},        {"faults read", "got", "100000"},
        {"faults read", "same", "1"},           {"faults read", "end_err", "57"},
        {"faults read", "again", "0"},          {"faults read", "again_err", "57"},
        {"faults read", "position", "99990"},   {"faults read", "items", "2"},
        {"faults read", "eof", "1"},            {"faults read", "closed", "1"},
        {"faults buffered", "rc", "1"},         {"faults buffered", "write_on_read", "0"},
        {"faults buffered", "write_err", "50"},       {"faults buffered", "seek_bad", "1"},
        {"faults buffered", "seek_err", "73"},
        {"faults buffered", "closed", "1"},     {"faults edge", "rc", "1"},
        {"faults edge", "read_on_write", "0"},  {"faults edge", "read_err", "50"},
        {"faults edge", "scanned", "3"},        {"faults edge", "value", "1234"},
        {"faults edge", "letter", "x"},         {"faults edge", "next", "5"},
        {"faults lines", "rc", "1"},            {"faults lines", "first", "1"},
        {"faults lines", "first_text", "ab"},   {"faults lines", "second", "1"},
        {"faults lines", "second_text", "cd"},  {"faults lines", "third", "0"},
        {"faults lines", "fgets_lf", "1"},      {"faults lines", "empty", "1"},
        {"faults lines", "empty_text", "1"},    {"faults lines", "after_empty", "0"},
        {"faults items", "rc", "1"},            {"faults items", "partial", "1"},
        {"faults items", "after", "100000"},
        {"faults outband", "rc", "1"},          {"faults outband", "got", "10"},
        {"faults outband", "closed", "1"},
    };
    // These checks are not fatal, so one run shows every row that is wrong. A key the probe did
    // not print reads as "" and fails its row.
    for (const Expect &e : expected) EXPECT_EQ(report(e.head)[e.key], e.value) << e.head << " " << e.key;
    // The size is taken from the disk, independently of the counts the probe reported.
    EXPECT_EQ(file_contents(dir_ + "/hundred").size(), 100000u);
    struct stat status {};
    EXPECT_EQ(::stat((dir_ + "/with blank").c_str(), &status), 0) << "a name with a blank is one name";
}

// The order matters: the probe starts and reports, then waits on the FIFO while the daemon is
// killed, and goes on once the daemon is known to be gone.
TEST_F(FilesRemote, TheDaemonDyingMidTransferEndsEveryCallWithError43) {
    write_file(dir_ + "/big", std::string(1 << 20, 'b'));
    const std::string fifo = dir_ + "/go";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The wait is for "dying started" because "finished" cannot come before the test writes to the
    // FIFO further down. Waiting for it would use up the whole minute.
    ASSERT_TRUE(run({"dying", dir_ + "/big"}, "files: dying started", {{"FILES_PROBE_IN", fifo}}));
    ASSERT_EQ(report("dying started")["rc"], "1") << probe_.stderr_text() << "\nyav log:\n" << yav_.log();
    // SIGKILL cannot be caught, so the daemon gets no chance to answer or to close its files.
    yav_.signal(SIGKILL);
    int status = 0;
    // Without this wait the probe could be released while the daemon still answers, and the calls
    // might succeed.
    ASSERT_TRUE(yav_.wait_exit(&status));
    {
        // Opening a FIFO for writing blocks until a reader has it open. The inner scope closes the
        // stream, which flushes the line and lets the reader see the end.
        std::ofstream go(fifo);
        go << "go\n";
    }
    ASSERT_TRUE(probe_.wait_stderr_contains("files: finished", deadline_in(kProbeWait))) << probe_.stderr_text();
    Report ended = report("dying ended");
    EXPECT_EQ(ended["read_err"], "43");
    // Fewer than the file's 1048576 bytes shows that the transfer really was cut short.
    EXPECT_LT(std::stol(ended["total"]), 1L << 20);
    EXPECT_EQ(ended["wrote"], "0") << "nothing is taken that cannot be written";
    EXPECT_EQ(ended["closed"], "0");
    EXPECT_EQ(ended["closed_in"], "0");
    EXPECT_EQ(ended["again"], "0");
    EXPECT_EQ(ended["err"], "43");
    // The probe must outlive the daemon and end normally, not by a signal from writing to a dead
    // connection.
    EXPECT_EQ(probe_.exit_code(deadline_in(kProbeWait)), 0);
}

}  // namespace
