// files_stream_test.cpp -- the stream file interface on local files: modes
// and mode texts, the line readers and their shared buffer, formatted
// output past its area, stat, unlink, seeks, chdir and which files count as
// local.  Every case works in a private directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "api/api.h"
#include "support/child_process.h"
#include "support/support.h"

namespace {

using kirv::test::file_contents;
using kirv::test::write_file;

// Runs the stream calls on real files in a private directory and compares return values, texts
// read back and the bytes left on disk. Reading cases usually go through open_with, which writes
// the input first; writing cases close the stream and then look at file_contents, because buffered
// output need not be on disk earlier. SetUp selects the pipe channel, so most cases pass 0 for
// local. KirvChanType, KirvErrorNo and the line buffer are process-wide and outlive a case.
// kirv_init_kirv_line has to succeed before the body runs, since kirv_readlineP hands out that
// shared buffer.
class StreamFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = kirv::test::temp_dir("kirv_files");
        // On a pipe channel every file is local, whatever local says.
        KirvChanType = KIRV_CHAN_PIPE;
        KirvErrorNo = 0;
        ASSERT_EQ(kirv_init_kirv_line(), 1);
    }
    // Resets the channel type here, so cases that switch to the socket channel need not undo it
    // themselves, even when an ASSERT ends them early.
    void TearDown() override {
        KirvChanType = KIRV_CHAN_CONSOLE;
        kirv::test::remove_tree(dir_);
    }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }

    // open_with puts bytes into a file and opens it for reading.
    void *open_with(const std::string &bytes, int local = 0) {
        // One fixed name serves each call, so the table loops close their stream before the next
        // row's bytes replace the file.
        write_file(path("in"), bytes);
        void *file = nullptr;
        // ASSERT_EQ cannot be used in a function that returns a value. A failed open is therefore
        // only recorded, and callers that must stop check the pointer for null.
        EXPECT_EQ(kirv_fopen(&file, path("in").c_str(), 1, 1, local), 1);
        return file;
    }

    std::string dir_;
};

// Mode 0 creates or truncates, 3 appends and 1 reads. Each type starts again with mode 0, so bytes
// of the previous round cannot leak into the comparison.
TEST_F(StreamFiles, OpenModesWriteReadAndAppendTheSameBytesForTextAndBinary) {
    for (int type : {1, 0, 2}) {
        void *file = nullptr;
        ASSERT_EQ(kirv_fopen(&file, path("f").c_str(), 0, type, 0), 1) << type;
        EXPECT_EQ(kirv_fputs(file, "a\r\nb\n", 0) >= 0, true);
        ASSERT_EQ(kirv_fclose(file, 0), 1);
        ASSERT_EQ(kirv_fopen(&file, path("f").c_str(), 3, type, 0), 1);
        EXPECT_EQ(kirv_fwrite(file, 1, 2, "c\n", 0), 2);
        ASSERT_EQ(kirv_fclose(file, 0), 1);
        // No text mode: the bytes are exactly what was written.
        EXPECT_EQ(file_contents(path("f")), "a\r\nb\nc\n") << type;
        ASSERT_EQ(kirv_fopen(&file, path("f").c_str(), 1, type, 0), 1);
        char bytes[16] = {};
        // Asking for 16 bytes when 5 + 2 = 7 exist forces a short read. That is what raises the
        // end-of-file mark checked next; a request for exactly 7 would not have to touch the end.
        EXPECT_EQ(kirv_fread(file, 1, 16, bytes, 0), 7);
        EXPECT_EQ(kirv_feof(file, 0), 1);
        EXPECT_EQ(kirv_fclose(file, 0), 1);
    }
}

TEST_F(StreamFiles, BadModeFailsEvenWhenTheOutFileHeldAValue) {
    write_file(path("f"), "x");
    for (int mode : {2, 4, -1}) {
        // The address is only compared, never dereferenced. Any store by the failing open would
        // replace it.
        void *held = reinterpret_cast<void *>(static_cast<std::intptr_t>(0x1234));
        void *file = held;
        EXPECT_EQ(kirv_fopen(&file, path("f").c_str(), mode, 1, 0), 0) << mode;
        EXPECT_EQ(file, held) << "nothing is stored for mode " << mode;
    }
    // Here the mode is valid and the file is missing, so the failure comes from the open itself
    // and not from the mode check.
    void *file = nullptr;
    EXPECT_EQ(kirv_fopen(&file, path("missing").c_str(), 1, 1, 0), 0);
    EXPECT_EQ(file, nullptr);
}

TEST_F(StreamFiles, ModeTextsChooseReadWriteAppendAndRefuseUpdate) {
    write_file(path("f"), "old\n");
    for (const char *refused : {"r+", "w+", "a+", "rb+", "+"})
        EXPECT_EQ(kirv_file_fopen(path("f").c_str(), refused, 0), nullptr) << refused;
    // The old text shows that "w+" is turned down before anything is opened for writing; an open
    // that truncated first would leave the file empty.
    EXPECT_EQ(file_contents(path("f")), "old\n");

    void *file = kirv_file_fopen(path("f").c_str(), "rt", 0);
    ASSERT_NE(file, nullptr);
    char line[64];
    EXPECT_EQ(kirv_readline(file, line, 0), 1);
    EXPECT_STREQ(line, "old");
    // Success is 0 here, as with the C library's fclose, while kirv_fclose reports success as 1.
    EXPECT_EQ(kirv_file_fclose(file, 0), 0);

    // Any first letter but r and w appends, the empty text included.
    for (const char *append : {"x", ""}) {
        file = kirv_file_fopen(path("f").c_str(), append, 0);
        ASSERT_NE(file, nullptr) << append;
        // The text has no line feed, yet each call adds "more\n" to the file, so kirv_writeline
        // supplies the line end itself.
        EXPECT_EQ(kirv_writeline(file, 1, "more", 0), 1);
        EXPECT_EQ(kirv_file_fclose(file, 0), 0);
    }
    EXPECT_EQ(file_contents(path("f")), "old\nmore\nmore\n");

    // Opening with "wb" and closing without a write is enough to empty the file.
    file = kirv_file_fopen(path("f").c_str(), "wb", 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(kirv_file_fclose(file, 0), 0);
    EXPECT_EQ(file_contents(path("f")), "");
    EXPECT_EQ(kirv_file_fopen(path("nodir/f").c_str(), "w", 0), nullptr);
}

struct LineCase {
    const char *name;
    std::string bytes;
    // The text counts only when the result is 1; beside a 0 it is a filler that no case compares.
    std::vector<std::pair<int, std::string>> lines;  // result and text of each call
};

TEST_F(StreamFiles, ReadlineCutsAtReturnFeedOrCtrlZAndKeepsAnUnterminatedLastLine) {
    const std::string long_line(3000, 'q');
    // A result of 0 does not always mean end of file: a line that starts with ctrl-z gives 0, is
    // consumed up to its line feed, and the next call returns "next". The literal "ab\x1a" "cd\n"
    // is split because c and d are hex digits and would otherwise join the escape. The rows of
    // 1024 and 3000 characters check that no line is cut or followed by an extra empty one.
    const std::vector<LineCase> cases = {
        {"crlf", "abc\r\ndef\n", {{1, "abc"}, {1, "def"}, {0, ""}}},
        {"empty lines", "\n\r\nx", {{1, ""}, {1, ""}, {1, "x"}, {0, ""}}},
        {"ctrl-z first", "\x1arest\nnext\n", {{0, ""}, {1, "next"}}},
        {"ctrl-z inside", "ab\x1a" "cd\n", {{1, "ab"}, {0, ""}}},
        {"return inside", "ab\rcd\n", {{1, "ab"}}},
        {"long line", long_line + "\nend", {{1, long_line}, {1, "end"}, {0, ""}}},
        {"exactly 1024", std::string(1024, 'w') + "\n", {{1, std::string(1024, 'w')}, {0, ""}}},
        {"1024 unterminated", std::string(1024, 'u'), {{1, std::string(1024, 'u')}, {0, ""}}},
        {"empty file", "", {{0, ""}}},
    };
    // kirv_readline is given no size, so the buffer must exceed the longest row, 3000 characters
    // and the terminator.
    static char line[8192];
    for (const LineCase &c : cases) {
        void *file = open_with(c.bytes);
        ASSERT_NE(file, nullptr);
        for (std::size_t call = 0; call < c.lines.size(); ++call) {
            // Clearing the buffer keeps the text of an earlier call from satisfying the comparison
            // when a call stores nothing.
            std::memset(line, 0, sizeof line);
            int result = kirv_readline(file, line, 0);
            EXPECT_EQ(result, c.lines[call].first) << c.name << " call " << call;
            if (result == 1) {
                EXPECT_EQ(std::string(line), c.lines[call].second) << c.name << " call " << call;
            }
        }
        kirv_fclose(file, 0);
    }
}

TEST_F(StreamFiles, ReadlinePGrowsTheSharedBufferAndReturnsEveryLine) {
    const std::string long_line(3000, 'z');
    const std::vector<LineCase> cases = {
        {"crlf", "ab\r\n\ncd", {{1, "ab"}, {1, ""}, {1, "cd"}, {0, ""}}},
        {"ctrl-z first", "\x1a\nx\n", {{0, ""}, {1, "x"}}},
        {"3000", long_line + "\n", {{1, long_line}, {0, ""}}},
        // A last line without a line feed that ends where a piece ends.
        {"1024 unterminated", std::string(1024, 'u'), {{1, std::string(1024, 'u')}, {0, ""}}},
        {"2048 unterminated", std::string(2048, 'v'), {{1, std::string(2048, 'v')}, {0, ""}}},
    };
    for (const LineCase &c : cases) {
        void *file = open_with(c.bytes);
        ASSERT_NE(file, nullptr);
        for (std::size_t call = 0; call < c.lines.size(); ++call) {
            char *line = nullptr;
            int result = kirv_readlineP(file, &line, 0);
            EXPECT_EQ(result, c.lines[call].first) << c.name << " call " << call;
            // After a 0 the pointer may still be null, and building a std::string from null is
            // undefined.
            if (result != 1) continue;
            // The pointer is compared after the call because growing may move the buffer. The
            // caller gets the shared buffer itself, so the text has to be used before the next
            // read overwrites it.
            ASSERT_EQ(line, kirv::g_line_buffer);
            EXPECT_EQ(std::string(line), c.lines[call].second) << c.name << " call " << call;
        }
        kirv_fclose(file, 0);
    }
}

// Needs no fixture: it passes local as 1 throughout, so the channel type does not matter.
TEST(StreamFilesBuffer, A3000CharacterLineGrowsTheSharedBufferFrom1025To3073) {
    // A fresh shared buffer: this case needs the starting size.
    sup_mem_free(kirv::g_line_buffer);
    kirv::g_line_buffer = nullptr;
    ASSERT_EQ(kirv_init_kirv_line(), 1);
    ASSERT_EQ(kirv::g_line_capacity, 1025u);
    std::string dir = kirv::test::temp_dir("kirv_files");
    write_file(dir + "/in", std::string(3000, 'k') + "\nshort\n");
    void *file = kirv_file_fopen((dir + "/in").c_str(), "r", 1);
    ASSERT_NE(file, nullptr);
    char *line = nullptr;
    ASSERT_EQ(kirv_readlineP(file, &line, 1), 1);
    EXPECT_EQ(std::strlen(line), 3000u);
    // The capacity is 1024 times a whole number plus one for the terminator. 3000 characters need
    // 3001 bytes, 2049 is too small, so it ends at 3 * 1024 + 1 = 3073.
    EXPECT_EQ(kirv::g_line_capacity, 3073u);
    ASSERT_EQ(kirv_readlineP(file, &line, 1), 1);
    EXPECT_STREQ(line, "short");
    EXPECT_EQ(kirv::g_line_capacity, 3073u) << "the buffer never shrinks";
    kirv_fclose(file, 1);
    kirv::test::remove_tree(dir);
}

TEST_F(StreamFiles, FgetsIsTheCLibrarysLocally) {
    void *file = open_with("ab\r\ncdefgh");
    // Five bytes hold four characters and the terminator, so the input comes out as "ab\r\n",
    // "cdef" and "gh". Unlike kirv_readline, this call keeps the return and the line feed.
    char buffer[5];
    ASSERT_NE(kirv_fgets(file, buffer, sizeof buffer, 0), nullptr);
    EXPECT_STREQ(buffer, "ab\r\n");
    ASSERT_NE(kirv_fgets(file, buffer, sizeof buffer, 0), nullptr);
    EXPECT_STREQ(buffer, "cdef");
    ASSERT_NE(kirv_fgets(file, buffer, sizeof buffer, 0), nullptr);
    EXPECT_STREQ(buffer, "gh");
    EXPECT_EQ(kirv_fgets(file, buffer, sizeof buffer, 0), nullptr);
    EXPECT_EQ(kirv_fgets(file, buffer, 0, 0), nullptr);
    kirv_fclose(file, 0);
}

TEST_F(StreamFiles, FprintfWritesTextsPastItsAreaWholeAndNulBytesUnchanged) {
    void *file = nullptr;
    ASSERT_EQ(kirv_fopen(&file, path("out").c_str(), 0, 0, 0), 1);
    const std::string big(20000, 'p');
    // The count is 1 + 20000 + 1 + 2 = 20004, for the two brackets, the long text and "42".
    EXPECT_EQ(kirv_fprintf(file, 0, "<%s>%d", big.c_str(), 42), 20004);
    // The zero character counts as output, so the length cannot be taken with strlen, which would
    // stop at 0.
    EXPECT_EQ(kirv_fprintf(file, 0, "%c|%s", 0, "x"), 3);
    EXPECT_EQ(kirv_fprintf(file, 0, "%s", ""), 0);
    ASSERT_EQ(kirv_fclose(file, 0), 1);
    // The NUL is added as a one-character string because a "\0" literal would be taken as empty.
    EXPECT_EQ(file_contents(path("out")), "<" + big + ">42" + std::string(1, '\0') + "|x");
}

TEST_F(StreamFiles, SeekTellRewindAndNullStreams) {
    void *file = open_with("0123456789");
    char byte = 0;
    EXPECT_EQ(kirv_fseek(file, 4, SEEK_SET, 0), 0);
    EXPECT_EQ(kirv_ftell(file, 0), 4);
    // Two before the end of ten bytes is offset 8, which holds '8'.
    EXPECT_EQ(kirv_fseek(file, -2, SEEK_END, 0), 0);
    EXPECT_EQ(kirv_fread(file, 1, 1, &byte, 0), 1);
    EXPECT_EQ(byte, '8');
    EXPECT_NE(kirv_fseek(file, 0, 7, 0), 0) << "an origin outside 0..2 is refused";
    // Success is 1 here but 0 for kirv_fseek, so the two results cannot be tested alike.
    EXPECT_EQ(kirv_rewind(file, 0), 1);
    EXPECT_EQ(kirv_fread(file, 1, 1, &byte, 0), 1);
    EXPECT_EQ(byte, '0');
    kirv_fclose(file, 0);

    // Without a stream there is nothing to succeed on.
    EXPECT_EQ(kirv_fclose(nullptr, 0), 0);
    // A null stream gives the same 0 as a stream that is not at its end, so a loop that tests only
    // kirv_feof would not stop on null.
    EXPECT_EQ(kirv_feof(nullptr, 0), 0);
    // Seek and tell fail with -1, because 0 already means success for one and the start of the
    // file for the other.
    EXPECT_EQ(kirv_fseek(nullptr, 0, SEEK_SET, 0), -1);
    EXPECT_EQ(kirv_ftell(nullptr, 0), -1);
    EXPECT_EQ(kirv_fread(nullptr, 1, 1, &byte, 0), 0);
    EXPECT_EQ(kirv_fwrite(nullptr, 1, 1, &byte, 0), 0);
    EXPECT_EQ(kirv_writeline(nullptr, 1, "x", 0), 0);
    EXPECT_LT(kirv_fprintf(nullptr, 0, "x"), 0);
}

TEST_F(StreamFiles, StatKindsAndUnlinkConventions) {
    write_file(path("reg"), "x");
    struct Case {
        std::string path;
        int result, kind;
    };
    // A directory is kind 1, a regular file 2, and anything else 0. /dev/null and the missing path
    // share kind 0, so only the result tells whether the path exists.
    for (const Case &c : std::vector<Case>{{dir_, 1, 1}, {path("reg"), 1, 2}, {"/dev/null", 1, 0},
                                           {path("missing"), 0, 0}}) {
        // -5 is none of the expected kinds, so the test also shows that kind is stored when the
        // call fails.
        int kind = -5;
        EXPECT_EQ(kirv_stat(c.path.c_str(), &kind, 0), c.result) << c.path;
        EXPECT_EQ(kind, c.kind) << c.path;
    }
    EXPECT_EQ(kirv_unlink(path("reg").c_str(), 0), 1);
    EXPECT_EQ(kirv_unlink(path("reg").c_str(), 0), 0);
    write_file(path("reg"), "x");
    // The same removal follows the C convention here, 0 and -1, against 1 and 0 from kirv_unlink.
    EXPECT_EQ(kirv_file_unlink(path("reg").c_str(), 0), 0);
    EXPECT_EQ(kirv_file_unlink(path("reg").c_str(), 0), -1);
    // A directory is not a file to unlink.
    EXPECT_EQ(kirv_unlink(dir_.c_str(), 0), 0);
}

TEST_F(StreamFiles, ChdirActsOnlyOffASocketChannel) {
    char before[PATH_MAX];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    KirvChanType = KIRV_CHAN_SOCKET;
    // The 0 looks like success although the directory does not change, so only getcwd can tell the
    // two channels apart.
    EXPECT_EQ(kirv_chdir(dir_.c_str()), 0);
    char now[PATH_MAX];
    ASSERT_NE(getcwd(now, sizeof now), nullptr);
    EXPECT_STREQ(now, before);
    KirvChanType = KIRV_CHAN_PIPE;
    EXPECT_EQ(kirv_chdir(dir_.c_str()), 0);
    ASSERT_NE(getcwd(now, sizeof now), nullptr);
    // getcwd returns a resolved path, so this holds only while dir_ contains no symbolic link.
    EXPECT_EQ(std::string(now), dir_);
    // The process must leave the directory before TearDown removes it, or later cases would start
    // in a deleted one.
    EXPECT_EQ(kirv_chdir(before), 0);
    EXPECT_EQ(kirv_chdir(path("missing").c_str()), -1);
}

TEST_F(StreamFiles, OnASocketChannelLocalOneStillMeansALocalFile) {
    KirvChanType = KIRV_CHAN_SOCKET;
    // The local value belongs to the call, not to the stream, so the same 1 is passed again to the
    // read and the close.
    void *file = open_with("line\n", 1);
    ASSERT_NE(file, nullptr);
    char line[16];
    EXPECT_EQ(kirv_readline(file, line, 1), 1);
    EXPECT_STREQ(line, "line");
    EXPECT_EQ(kirv_fclose(file, 1), 1);
}

}  // namespace
