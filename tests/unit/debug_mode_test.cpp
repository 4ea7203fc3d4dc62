// debug_mode_test.cpp -- the debug-mode operations on their own: what each
// does with debug mode off, console lines read from the internal pipe (with
// the pending count), the split of a line into a message, stream data with
// its END, the refused buffer size, recording and the status answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "api/api.h"

namespace {

// DebugModeTest turns debug mode on and points stdin_phRead at a pipe the
// test writes console lines into; everything is put back afterwards.
class DebugModeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The mode and the input descriptor are process-wide, so both are saved before anything
        // changes them. If the pipe can't be made, the test body is skipped but TearDown still
        // runs, and it needs these values.
        saved_mode_ = kirv_debug_true();
        saved_input_ = kirv::load(stdin_phRead);
        ASSERT_EQ(::pipe(fds_), 0);
        kirv::store(stdin_phRead, fds_[0]);
        kirv_debug_init(1);
        kirv::store(KirvErrorNo, 0);
    }
    void TearDown() override {
        kirv_debug_init(saved_mode_);
        kirv::store(stdin_phRead, saved_input_);
        // Descriptors that are -1 are skipped, either because the pipe was never made or because
        // end_input has already closed the write end. Closing a number twice could hit a
        // descriptor opened since.
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
        kirv::KirvEntry &e = kirv::entry(kHandle);
        // The table entry outlives the fixture object, so its texts are released here and the next
        // test that uses this handle starts with null pointers.
        for (char **text : {&e.last_data, &e.own_address, &e.address}) kirv_util_strcpy(text, nullptr);
    }
    // Writer and reader share one thread, so the text must fit into the pipe's buffer; a longer
    // one would block here before anything could read it.
    void type(const std::string &text) {
        ASSERT_EQ(::write(fds_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // With the write end closed, the reader still gets the bytes already in the pipe and then sees
    // the end of input. Without this, reading a line that lacks its line end would wait forever.
    void end_input() {
        ::close(fds_[1]);
        fds_[1] = -1;
    }
    static constexpr int kHandle = 3;

  private:
    int saved_mode_ = 0;
    int saved_input_ = -1;
    int fds_[2] = {-1, -1};
};

TEST_F(DebugModeTest, EveryOperationButInitAndTrueDoesNothingWithDebugModeOff) {
    kirv_debug_init(0);
    EXPECT_EQ(kirv_debug_true(), 0);
    // A complete line is waiting, so the 0 from the read below comes from the mode being off and
    // not from a lack of input.
    type("CMD x\n");
    char *line = nullptr;
    unsigned length = 0;
    char *destination = nullptr, *source = nullptr, *data = nullptr;
    int category = -1, status = -1;
    char text[32] = "unchanged";
    char buffer[16] = "unchanged";
    char words[] = "CMD x";
    EXPECT_EQ(kirv_debug_get_message_str(&line, &length), 0);
    EXPECT_EQ(kirv_debug_parse_message(words, &destination, &source, &category, &data), 0);
    EXPECT_EQ(kirv_debug_read_data(kHandle, &category, buffer, 0, &length), 0);
    EXPECT_EQ(kirv_debug_save_data(kHandle, "me", "peer", KIRV_CMD, words, 1, 1), 0);
    EXPECT_EQ(kirv_debug_send_message(kHandle, KIRV_CMD, "x", 1), 0);
    EXPECT_EQ(kirv_debug_invoke_entry(kHandle, "prog", nullptr, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(kirv_debug_query_status(kHandle, &status, text), 0);
    // The outputs still hold their starting values, which shows that the refused calls wrote
    // nothing through these pointers.
    EXPECT_EQ(category, -1);
    EXPECT_EQ(status, -1);
    EXPECT_STREQ(text, "unchanged");
    EXPECT_STREQ(buffer, "unchanged");
    EXPECT_EQ(kirv_debug_init(1), 1);
    EXPECT_EQ(kirv_debug_true(), 1);
}

TEST_F(DebugModeTest, ConsoleLinesSkipCommentsAndBlanksAndEachLowersThePendingCount) {
    // Lines end at a line feed, or at a carriage return whose line feed is
    // dropped with it.
    type("# a comment\n\n \t \r\nCMD run fast\r\nDATA next\nlast");
    // An argument of 0 reads the pending count without changing it. The test compares differences
    // because the count belongs to the process and may not start at 0.
    const int before = kirv_stdinMsgCount(0);
    char *line = nullptr;
    unsigned length = 0;
    ASSERT_EQ(kirv_debug_get_message_str(&line, &length), 1);
    EXPECT_STREQ(line, "CMD run fast");
    // The 12 characters are those of "CMD run fast" alone; neither the carriage return nor the
    // line feed is counted.
    EXPECT_EQ(length, 12u);
    // The line is handed over as an allocated string, and the caller must free it.
    std::free(line);
    // Skipped lines count too: the comment, the empty line, the line of white space and the CMD
    // line make 4. "DATA next" and "last" bring the total to 6.
    EXPECT_EQ(kirv_stdinMsgCount(0), before - 4);
    ASSERT_EQ(kirv_debug_get_message_str(&line, &length), 1);
    EXPECT_STREQ(line, "DATA next");
    std::free(line);
    // A last line without its line end is read up to the end of input.
    end_input();
    ASSERT_EQ(kirv_debug_get_message_str(&line, &length), 1);
    EXPECT_STREQ(line, "last");
    std::free(line);
    EXPECT_EQ(kirv_stdinMsgCount(0), before - 6);
    // The 6 lines taken off are added again, so later tests find the count as it was.
    kirv_stdinMsgCount(6);

    testing::internal::CaptureStderr();
    // This invalid pointer is never followed. It is there so that the null found afterwards must
    // have been stored by the failing call.
    line = reinterpret_cast<char *>(1);
    EXPECT_EQ(kirv_debug_get_message_str(&line, &length), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "read failed\n");
    EXPECT_EQ(line, nullptr);
}

TEST_F(DebugModeTest, ALineSplitsIntoACategoryAndItsDataFromTheConsoleAddresses) {
    struct Case {
        const char *line;
        int category;
        const char *data;  // nullptr: no space, no data
        const char *diagnostic;
    };
    // The category ends at the first space and the rest is data, so "DATA " has empty data while
    // "KILL" has none. A rejected category becomes 0, yet its data is still split off.
    const Case cases[] = {
        {"CMD run fast", KIRV_CMD, "run fast", ""},
        {"KILL", KIRV_KILL, nullptr, ""},
        {"BEGIN numbers", KIRV_BEGIN, "numbers", ""},
        {"DATA ", KIRV_DATA, "", ""},
        {"ACK", 0, nullptr, "category ACK does not apply in debug mode line ignored\n"},
        {"DONE all done", 0, "all done", "category DONE does not apply in debug mode line ignored\n"},
        {"NOSUCH x y", 0, "x y", "invalid category NOSUCH, line ignored\n"},
        {"cmd lower", 0, "lower", "invalid category cmd, line ignored\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // The parser takes a pointer to modifiable text, so each case works on its own copy and
        // not on the literal.
        std::string text = c.line;
        char *destination = nullptr, *source = nullptr, *data = reinterpret_cast<char *>(1);
        int category = -1;
        testing::internal::CaptureStderr();
        // The result is 1 for ignored lines too, so a caller recognises them by category 0 and not
        // by the return value.
        EXPECT_EQ(kirv_debug_parse_message(text.data(), &destination, &source, &category, &data), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.diagnostic);
        EXPECT_STREQ(destination, "KirvDebugDesStr");
        EXPECT_STREQ(source, "KirvDebugSrcStr");
        EXPECT_EQ(category, c.category);
        if (c.data == nullptr)
            EXPECT_EQ(data, nullptr);
        else
            EXPECT_STREQ(data, c.data);
    }
}

// END counts only as a whole word, so "ENDING is data" stays data. For a real END line the buffer
// receives just the word, and the text after it goes into the entry's last_data.
TEST_F(DebugModeTest, StreamDataEndsAtAnEndLineWhoseTextIsTheLastData) {
    struct Case {
        const char *line;
        int category;
        const char *buffer;
        const char *last_data;  // nullptr: last_length 0
    };
    const Case cases[] = {
        {"first item", KIRV_DATA, "first item", nullptr},
        {"ENDING is data", KIRV_DATA, "ENDING is data", nullptr},
        {"END total 3", KIRV_END, "END", "total 3"},
        {"END", KIRV_END, "END", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        kirv::KirvEntry &e = kirv::entry(kHandle);
        // The marker -1 is a length no line can give, so the checks below can tell an entry left
        // alone from one set to 0.
        e.last_length = -1;
        type(std::string(c.line) + "\n");
        char buffer[64] = {};
        int category = -1;
        unsigned length = 0;
        ASSERT_EQ(kirv_debug_read_data(kHandle, &category, buffer, 0, &length), 1);
        EXPECT_EQ(category, c.category);
        EXPECT_STREQ(buffer, c.buffer);
        // The length is that of the whole line even for END: "END total 3" reports 11 although the
        // buffer holds 3 characters.
        EXPECT_EQ(length, std::strlen(c.line));
        if (c.category != KIRV_END) {
            EXPECT_EQ(e.last_length, -1) << "data lines leave the entry alone";
        } else if (c.last_data == nullptr) {
            EXPECT_EQ(e.last_length, 0);
        } else {
            EXPECT_STREQ(e.last_data, c.last_data);
            EXPECT_EQ(e.last_length, static_cast<int>(std::strlen(c.last_data)));
        }
    }
}

TEST_F(DebugModeTest, ABufferSmallerThanALineIsRefusedWithTheSizeNeeded) {
    type("never read\n");
    // Any of these sizes is refused, up to 999999, one below the 1000000 asked for. A size of 0,
    // as the tests above pass, sets no limit.
    for (int size : {1, 4096, 999999}) {
        SCOPED_TRACE(size);
        kirv::store(KirvErrorNo, 0);
        char buffer[8] = "keep";
        int category = -1;
        unsigned length = 0;
        // A refusal still returns 1, so the caller has to look at the error number and the length
        // to learn that no data was delivered.
        EXPECT_EQ(kirv_debug_read_data(kHandle, &category, buffer, size, &length), 1);
        EXPECT_EQ(length, 1000000u);
        EXPECT_EQ(kirv_get_error_no(), 34);
        EXPECT_STREQ(kirv_get_error_message(34), "Message is too long.");
        EXPECT_STREQ(buffer, "keep");
    }
    // The line is still there for a read without a limit.
    char buffer[64] = {};
    int category = -1;
    unsigned length = 0;
    // The stated size of 1000000 is just enough to be accepted. The real buffer has 64 bytes,
    // which is plenty for the 10 characters typed above and their terminator.
    ASSERT_EQ(kirv_debug_read_data(kHandle, &category, buffer, 1000000, &length), 1);
    EXPECT_STREQ(buffer, "never read");
}

TEST_F(DebugModeTest, ReceivedMessagesAreRecordedAndStatusIsInDebugMode) {
    char data[] = "run fast";
    // The destination of a received message is this side, so it becomes own_address, and the
    // source becomes address. The last two arguments, 2 and 1, end up in recv_state and
    // send_state.
    ASSERT_EQ(kirv_debug_save_data(kHandle, "KirvDebugDesStr", "KirvDebugSrcStr", KIRV_CMD, data, 2, 1), 1);
    kirv::KirvEntry &e = kirv::entry(kHandle);
    EXPECT_STREQ(e.own_address, "KirvDebugDesStr");
    EXPECT_STREQ(e.address, "KirvDebugSrcStr");
    EXPECT_EQ(e.last_category, KIRV_CMD);
    EXPECT_STREQ(e.last_data, "run fast");
    EXPECT_EQ(e.last_length, 8);
    EXPECT_EQ(e.recv_state, 2);
    EXPECT_EQ(e.send_state, 1);
    // A message without data must reset the length, or the 8 from "run fast" would still describe
    // it.
    ASSERT_EQ(kirv_debug_save_data(kHandle, "KirvDebugDesStr", "KirvDebugSrcStr", KIRV_KILL, nullptr, 0, 0), 1);
    EXPECT_EQ(e.last_length, 0);

    int status = -1;
    // "In Debug Mode" has 13 characters, so 14 bytes hold it exactly with its terminator.
    char text[14] = {};
    // The handle is not a usable table index, and the call still succeeds: in debug mode the
    // answer doesn't depend on the handle.
    EXPECT_EQ(kirv_debug_query_status(-5, &status, text), 1);
    EXPECT_EQ(status, 0);
    EXPECT_STREQ(text, "In Debug Mode");
}

}  // namespace
