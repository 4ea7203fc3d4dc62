// core_errors_test.cpp -- the error table: exact texts at the edges, one
// text for every number, and a clear text outside the table.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>

#include "kirv/kirv.h"

namespace {

TEST(ErrorTable, ExactTextsAtTheEdgesAndWhereTheyAreEasyToGetWrong) {
    struct Case {
        int number;
        const char *text;
    };
    const Case cases[] = {
        {0, "No error."},
        {1, "KIRV internal table is full."},
        {6, "The KIRV message library has already been initialized."},
        {34, "Message is too long."},
        {35, "Malloc failed."},
        {43, "Daemon is either dead or has closed all it's sockets."},
        {49, "Buffer size may not be negative "},
        {68, "Failed to get the right version of winsock"},
        {74, "Can't perform a remote ftell"},
        {75, "The message queue is full."},
        {76, "The daemon did not answer in time."},
        {77, "The peer has ended."},
        {78, "No stream item has arrived yet."},
    };
    for (const Case &c : cases) EXPECT_STREQ(kirv_get_error_message(c.number), c.text) << c.number;
}

TEST(ErrorTable, EveryNumberHasItsOwnTextWithoutLineEnd) {
    std::set<std::string> seen;
    for (int number = 0; number < KIRV_NUM_ERRORS; ++number) {
        const char *text = kirv_get_error_message(number);
        ASSERT_NE(text, nullptr) << number;
        std::size_t n = std::strlen(text);
        ASSERT_GT(n, 0u) << number;
        EXPECT_NE(text[n - 1], '\n') << number;
        EXPECT_TRUE(seen.insert(text).second) << "repeated text at " << number;
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(KIRV_NUM_ERRORS));
}

TEST(ErrorTable, NumbersOutsideTheTableGetAClearText) {
    for (int number : {-1, KIRV_NUM_ERRORS, 1000, INT_MIN, INT_MAX})
        EXPECT_STREQ(kirv_get_error_message(number), "Unknown error number.") << number;
}

TEST(ErrorTable, GetErrorNoReadsTheExportedNumber) {
    // The number is process-wide, so it is put back for later tests.
    int saved = KirvErrorNo;
    KirvErrorNo = 43;
    EXPECT_EQ(kirv_get_error_no(), 43);
    KirvErrorNo = saved;
}

}  // namespace
