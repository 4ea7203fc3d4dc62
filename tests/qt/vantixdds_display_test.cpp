// vantixdds_display_test.cpp -- the data display server's side of its
// commands: which files it shows and how (a table of numbers or text),
// which it refuses without waiting on them, and the windows each client's
// commands open and close.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QWidget>

#include <fstream>
#include <string>

#include "data_file.h"
#include "display_server.h"
#include "support/child_process.h"

namespace {

using vantixdds::DataFile;
using vantixdds::DisplayServer;

// Checks the data display server at two levels, using files written into a temporary directory
// that is made before each test and removed after it. The first two tests pass paths straight to
// the loader and compare the table shape it finds or the exact reason it refuses. The others send
// text commands to a display server under client names and compare the success flag and answer, so
// window numbering, ownership and limits are seen only through those answers.
class DataDisplay : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = kirv::test::temp_dir("vantixdds"); }
    void TearDown() override { kirv::test::remove_tree(dir_); }
    std::string write(const std::string &name, const std::string &text) {
        std::string path = dir_ + "/" + name;
        // The temporary stream is closed at the end of this statement, so the file is complete on
        // disk before its path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string dir_;
};

TEST_F(DataDisplay, TablesAreFoundInTextFiles) {
    struct Case {
        const char *name;
        std::string text;
        std::size_t rows, columns, header, comments;  // rows 0: shown as text
    };
    // Lines starting with ! or # count as comments, so the touchstone case has two comments, no
    // header and a 2 by 3 table. A single row of another width, as in "1 2" then "3", turns the
    // whole file into text.
    const Case cases[] = {
        {"touchstone", "! simulated\n# GHZ S RI R 50\n0.1 0.5 -0.1\n0.2 0.4 -0.2\n", 2, 3, 0, 2},
        {"csv with names", "freq,gain\n1,2.5\n2,3e1\n", 2, 2, 2, 0},
        {"blank lines and CRLF", "\r\n1 2\r\n\r\n3 4\r\n", 2, 2, 0, 0},
        {"ragged", "1 2\n3\n", 0, 0, 0, 0},
        {"names without numbers", "a b\nc d\n", 0, 0, 0, 0},
        {"header of another width", "a b c\n1 2\n", 0, 0, 0, 0},
        {"prose", "hello world\n", 0, 0, 0, 0},
        {"infinite values", "1 inf\n", 0, 0, 0, 0},
        {"empty", "", 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DataFile file;
        std::string error;
        // Having no table is still a successful load. Each case overwrites the same file "f".
        ASSERT_TRUE(vantixdds::load_data_file(write("f", c.text), &file, &error)) << error;
        EXPECT_EQ(file.rows.size(), c.rows);
        EXPECT_EQ(file.columns(), c.columns);
        EXPECT_EQ(file.header.size(), c.header);
        EXPECT_EQ(file.comments.size(), c.comments);
        EXPECT_EQ(file.text, c.text);
    }
}

TEST_F(DataDisplay, FilesThatCannotBeShownAreRefusedWithoutWaiting) {
    std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string sparse = write("big", "");
    // Extending the empty file by truncate passes the limit by one byte without writing 16 MiB of
    // data.
    ASSERT_EQ(truncate(sparse.c_str(), vantixdds::kMaxFileBytes + 1), 0);
    struct Case {
        std::string path;
        std::string reason;
    };
    // The explicit length 6 in the last case keeps the two NUL bytes after "1 2\n"; without it the
    // string would end at the first one.
    const Case cases[] = {
        {"", "missing file name"},
        {dir_ + "/none", "cannot open " + dir_ + "/none: No such file or directory"},
        {dir_, dir_ + " is not a regular file"},
        {fifo, fifo + " is not a regular file"},  // opening it must not wait for a writer
        {"/dev/zero", "/dev/zero is not a regular file"},
        {sparse, sparse + " is larger than 16 MiB"},
        {write("binary", std::string("1 2\n\0\0", 6)), dir_ + "/binary is not a text file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        DataFile file;
        std::string error;
        EXPECT_FALSE(vantixdds::load_data_file(c.path, &file, &error));
        EXPECT_EQ(error, c.reason);
    }
}

TEST_F(DataDisplay, WindowsFollowEachClientsCommands) {
    DisplayServer server;
    std::string table = write("t.s1p", "# GHZ S RI R 50\n1 0.5 0\n2 0.4 0\n3 0.3 0\n");
    std::string prose = write("notes.txt", "line one\nline two\n");
    struct Step {
        const char *client;
        std::string command;
        bool done;
        std::string answer;
    };
    // The order matters, as all steps share one server. Window numbers run across clients, so b
    // gets 3 after a's 1 and 2, while listing and closing touch only the caller's own windows.
    // Closing window 2 makes window 1 current again.
    const Step steps[] = {
        {"a", "close_win", false, "no window to close"},
        {"a", "open_file " + table, true, "window 1 table 3x3 " + table},  // no window yet: one is made
        {"a", "new_win", true, "window 2"},
        {"a", "open_file " + prose, true, "window 2 text 3 " + prose},
        {"b", "new_win", true, "window 3"},
        {"a", "list_win", true, "window 1 table 3x3 " + table + "\nwindow 2 text 3 " + prose + " current\n"},
        {"b", "list_win", true, "window 3 empty current\n"},
        {"a", "open_file " + dir_ + "/none", false, "cannot open " + dir_ + "/none: No such file or directory"},
        {"a", "open_file", false, "missing file name"},
        {"a", "close_win", true, "window 2 closed"},
        {"a", "list_win", true, "window 1 table 3x3 " + table + " current\n"},
        {"a", "new_win now", false, "new_win takes nothing after it"},
        {"a", "plot", false, "unknown command \"plot\""},
        {"a", "close_win", true, "window 1 closed"},
        {"a", "list_win", true, ""},
        {"b", "close_win", true, "window 3 closed"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(std::string(s.client) + ": " + s.command);
        std::string answer;
        EXPECT_EQ(server.command(s.client, s.command, &answer), s.done);
        EXPECT_EQ(answer, s.answer);
    }
}

TEST_F(DataDisplay, AWindowTheUserClosesIsGone) {
    DisplayServer server;
    std::string answer;
    ASSERT_TRUE(server.command("a", "new_win", &answer));
    ASSERT_TRUE(server.command("a", "new_win", &answer));
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->windowTitle() == "vantixdds 2") w->close();
    // No event loop runs here, so deferred deletions must be delivered explicitly before the list
    // is asked for.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(server.command("a", "list_win", &answer));
    EXPECT_EQ(answer, "window 1 empty current\n");
}

TEST_F(DataDisplay, WindowCountIsBounded) {
    DisplayServer server;
    std::string answer;
    for (std::size_t i = 0; i < DisplayServer::kMaxWindows; ++i) ASSERT_TRUE(server.command("a", "new_win", &answer));
    // The limit is shared: a's windows alone use it up, so b is refused its first.
    EXPECT_FALSE(server.command("b", "new_win", &answer));
    EXPECT_EQ(answer, "too many windows (64)");
    // The file is valid, but b has no window and open_file would have to make one, so it meets the
    // same limit.
    EXPECT_FALSE(server.command("b", "open_file " + write("x", "1\n"), &answer));
    EXPECT_EQ(answer, "too many windows (64)");
}

}  // namespace
