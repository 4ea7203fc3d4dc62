// daemon_files_test.cpp -- remote files on the daemon's host: the requests
// FOPEN to FTELL, FSTAT and FUNLINK with their FACK/FNAK payloads, names with
// blanks, exact FREAD counts, refusals, and the per-process table.
#include <sys/stat.h>

#include <fstream>

#include "daemon_fixture.h"
#include "support/child_process.h"

namespace kirv::test {
namespace {

// Adds a scratch directory to the daemon fixture and two helpers that flatten a file request's
// answer into one string, so a test compares category and payload together. Handles travel as
// text: what open returns is pasted in front of the arguments of later requests.
class FilesTest : public DaemonTest {
  protected:
    void SetUp() override {
        DaemonTest::SetUp();
        dir_ = temp_dir("yav-files");
    }
    void TearDown() override {
        // The base goes first, so the directory still exists while the fixture shuts down.
        DaemonTest::TearDown();
        remove_tree(dir_);
    }

    // ask sends one file request from me and returns "FACK data" or "FNAK data".
    std::string ask(const std::string &category, const std::string &data) {
        Packet answer = request(category, data);
        EXPECT_EQ(answer.source, "yav");
        // The payload is cut at its first NUL, so answers carrying binary data must be checked on
        // the Packet itself. An empty payload still leaves the blank, hence "FACK " in the
        // comparisons.
        return answer.category + " " + answer.data.substr(0, answer.data.find('\0'));
    }
    // A refusal is recorded but does not end the test: the FNAK reason then comes back in place of
    // a handle.
    std::string open(const std::string &name, const std::string &mode) {
        std::string answer = ask("FOPEN", name + " " + mode + " BINARY");
        EXPECT_EQ(answer.substr(0, 5), "FACK ") << answer;
        return answer.substr(5);
    }

    std::string dir_;
};

TEST_F(FilesTest, WriteReadSeekAndTellANameWithBlanks) {
    const std::string name = dir_ + "/a name  with blanks.txt";
    const std::string h = open(name, "WRITE");
    // FWRITE carries raw bytes after "handle count ", NULs included.
    const std::string bytes = std::string("hello\0world", 11);
    // 11 is five letters, the NUL and five letters. The explicit length given to the string keeps
    // the part after the NUL, which a bare literal would lose.
    ASSERT_TRUE(me_.send("yav", kMe, "FWRITE", h + " 11 " + bytes));
    Packet written;
    ASSERT_TRUE(me_.receive(&written));
    EXPECT_EQ(written.category + " " + written.text(), "FACK 11");
    EXPECT_EQ(ask("FREAD", h + " 4"), "FNAK file not opened for READ");
    EXPECT_EQ(ask("FCLOSE", h), "FACK ");
    EXPECT_EQ(file_contents(name), bytes);

    const std::string r = open(name, "READ");
    // request is used instead of ask because these seven bytes include the NUL.
    Packet part = request("FREAD", r + " 7");
    EXPECT_EQ(part.category, "FACK");
    EXPECT_EQ(part.data.substr(0, 9), std::string("7 hello\0w", 9));
    Packet rest = request("FREAD", r + " 100");
    EXPECT_EQ(rest.data.substr(0, 6), "4 orld");  // never more than there is
    // End of file is a refusal with count 0, whereas a read of zero bytes further down is a FACK
    // with count 0.
    EXPECT_EQ(ask("FREAD", r + " 10"), "FNAK 0");  // the end of the file
    EXPECT_EQ(ask("FEOF", r), "FACK 1");
    // FSEEK answers with the resulting position: 3 from the start, then 3 + 2 = 5 from the current
    // place, then 11 - 1 = 10 from the end.
    EXPECT_EQ(ask("FSEEK", r + " 3 0"), "FACK 3");
    // A successful seek clears the end-of-file state that the short read had set.
    EXPECT_EQ(ask("FEOF", r), "FACK 0");
    EXPECT_EQ(ask("FSEEK", r + " 2 1"), "FACK 5");
    EXPECT_EQ(ask("FSEEK", r + " -1 2"), "FACK 10");
    EXPECT_EQ(ask("FSEEK", r + " 1 7"), "FACK 1");  // another origin counts as the start
    EXPECT_EQ(ask("FTELL", r), "FACK 1");
    EXPECT_EQ(ask("FREWIND", r), "FACK ");
    EXPECT_EQ(ask("FTELL", r), "FACK 0");
    EXPECT_EQ(ask("FREAD", r + " 0"), "FACK 0 ");
    EXPECT_EQ(ask("FSEEK", r + " -5 0"), "FNAK seek failed: Invalid argument");
    EXPECT_EQ(ask("FCLOSE", r), "FACK ");
    EXPECT_EQ(ask("FCLOSE", r), "FNAK no such file handle");

    // APPEND adds at the end.
    const std::string a = open(name, "APPEND");
    ASSERT_TRUE(me_.send("yav", kMe, "FWRITE", a + " 1 !"));
    Packet appended;
    ASSERT_TRUE(me_.receive(&appended));
    EXPECT_EQ(appended.text(), "1");
    EXPECT_EQ(ask("FCLOSE", a), "FACK ");
    EXPECT_EQ(file_contents(name), bytes + "!");
}

TEST_F(FilesTest, StatAndUnlink) {
    const std::string file = dir_ + "/file with blank";
    { std::ofstream(file) << "x"; }
    // The answer is a kind: 1 for a directory, 2 for a regular file, 0 for something else that
    // exists, here a device.
    EXPECT_EQ(ask("FSTAT", dir_), "FACK 1");
    EXPECT_EQ(ask("FSTAT", file), "FACK 2");
    EXPECT_EQ(ask("FSTAT", "/dev/null"), "FACK 0");
    EXPECT_EQ(ask("FSTAT", dir_ + "/missing"), "FNAK cannot stat " + dir_ + "/missing: No such file or directory");
    EXPECT_EQ(ask("FUNLINK", file), "FACK ");
    EXPECT_EQ(ask("FUNLINK", file), "FNAK cannot remove " + file + ": No such file or directory");
    EXPECT_EQ(ask("FSTAT", file).substr(0, 5), "FNAK ");
}

TEST_F(FilesTest, ANulInsideANameIsRefusedByEveryRequest) {
    const std::string victim = dir_ + "/victim";
    { std::ofstream(victim) << "keep"; }
    const std::string cut = victim + std::string(1, '\0') + dir_ + "/other";
    for (const std::string category : {"FUNLINK", "FSTAT", "FOPEN"}) {
        SCOPED_TRACE(category);
        EXPECT_EQ(ask(category, category == "FOPEN" ? cut + " WRITE TEXT" : cut), "FNAK a NUL byte inside the request");
    }
    EXPECT_EQ(file_contents(victim), "keep");
    // The padding after a name is no NUL inside it.
    EXPECT_EQ(ask("FSTAT", victim + std::string(3, '\0')), "FACK 2");
}

TEST_F(FilesTest, BadRequestsGetFnakWithAReason) {
    const std::string file = dir_ + "/f";
    { std::ofstream(file) << "abc"; }
    ::mkfifo((dir_ + "/fifo").c_str(), 0600);
    // This handle stays open through the whole table, and the cases are built after it because
    // their data embeds it.
    const std::string r = open(file, "READ");
    struct Case {
        std::string category, data, answer;
    };
    const std::vector<Case> cases = {
        {"FOPEN", file + " READ WORDS", "FNAK file type must be TEXT or BINARY"},
        {"FOPEN", file + " READ", "FNAK malformed FOPEN, want \"name mode type\""},
        {"FOPEN", file + " MODIFY TEXT", "FNAK file mode must be READ, WRITE or APPEND"},
        {"FOPEN", "READ TEXT", "FNAK malformed FOPEN, want \"name mode type\""},
        {"FOPEN", dir_ + "/missing READ TEXT", "FNAK cannot open " + dir_ + "/missing: No such file or directory"},
        {"FOPEN", dir_ + " READ TEXT", "FNAK not a regular file: " + dir_},
        // A FIFO would block the daemon's only thread.
        {"FOPEN", dir_ + "/fifo READ TEXT", "FNAK not a regular file: " + dir_ + "/fifo"},
        {"FREAD", "99 10", "FNAK no such file handle"},
        {"FREAD", r + " many", "FNAK malformed FREAD, want \"handle count\""},
        {"FREAD", r + " -1", "FNAK malformed FREAD, want \"handle count\""},
        {"FREAD", "x1 10", "FNAK no such file handle"},
        {"FWRITE", r + " 3 abc", "FNAK file not opened for WRITE or APPEND"},
        {"FWRITE", r + " 30 abc", "FNAK FWRITE count does not match its bytes"},
        {"FWRITE", r, "FNAK malformed FWRITE, want \"handle count bytes\""},
        {"FSEEK", r + " 1", "FNAK no such file handle"},
        {"FSEEK", r + " far 0", "FNAK malformed FSEEK, want \"handle offset origin\""},
        {"FTELL", "", "FNAK no such file handle"},
        {"FUNLINK", "", "FNAK malformed FUNLINK, want a path"},
    };
    for (const auto &c : cases) {
        // All cases share one expectation, so the trace tells which request failed.
        SCOPED_TRACE(c.category + " " + c.data);
        EXPECT_EQ(ask(c.category, c.data), c.answer);
    }
    // Reading from the first byte also shows that no refused read, write or seek moved the
    // position.
    EXPECT_EQ(ask("FREAD", r + " 3"), "FACK 3 abc");  // the open file is unharmed
}

TEST_F(FilesTest, TheTableIsPerProcessAndClosedWhenItsConnectionEnds) {
    const std::string file = dir_ + "/shared";
    { std::ofstream(file) << "0123456789"; }
    // The baseline is taken before any file is opened; the later counts are relative to it.
    const std::size_t before = open_descriptors(yav_.pid());
    // Many rounds make a descriptor left behind by open or close show up in the count below.
    for (int i = 0; i < 1000; ++i) {
        const std::string h = open(file, "READ");
        ASSERT_EQ(ask("FCLOSE", h), "FACK ") << i;
    }
    EXPECT_EQ(open_descriptors(yav_.pid()), before);

    PacketClient other;
    ASSERT_TRUE(other.connect(yav_.port()));
    ASSERT_TRUE(other.attach("1000002@tester", "other"));
    const std::string mine = open(file, "READ");
    // This is asked before the second client opens anything, so no handle of its own can match the
    // number.
    EXPECT_EQ(request(other, "1000002@tester", "FREAD", mine + " 1").text(), "no such file handle");
    Packet theirs = request(other, "1000002@tester", "FOPEN", file + " READ TEXT");
    ASSERT_EQ(theirs.category, "FACK");
    for (int i = 0; i < 5; ++i) ASSERT_EQ(request(other, "1000002@tester", "FOPEN", file + " READ TEXT").category, "FACK");
    EXPECT_EQ(open_descriptors(yav_.pid()), before + 8);  // its socket, its six files, mine
    other.close();
    // The daemon notices the close in its own time, so the log line is awaited before descriptors
    // are counted again.
    ASSERT_TRUE(yav_.wait_log_contains("end of 1000002@tester (other): connection closed"));
    // The answer comes after the daemon has finished with the closed connection.
    EXPECT_EQ(ask("FREAD", mine + " 20"), "FACK 10 0123456789");
    // The other client's socket and six files are gone, 8 - 7 = 1, leaving only the file behind
    // mine.
    EXPECT_EQ(open_descriptors(yav_.pid()), before + 1);
}

}  // namespace
}  // namespace kirv::test
