// core_strings_test.cpp -- null-safe length and copy, and the conversions
// between category codes, category names and status words.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/core.h"
#include "support/support.h"

namespace {

// Null and the empty string both measure 0, so a caller can pass an unset field. The last text
// counts 4 digits, the @ and 5 letters, 10 in all, without the terminator.
TEST(UtilStrlen, NullIsEmpty) {
    EXPECT_EQ(kirv_util_strlen(nullptr), 0);
    EXPECT_EQ(kirv_util_strlen(""), 0);
    EXPECT_EQ(kirv_util_strlen("1234@hostb"), 10);
}

TEST(UtilStrcpy, EqualTextKeepsTheSameCopy) {
    char *held = nullptr;
    ASSERT_EQ(kirv_util_strcpy(&held, "sim"), 1);
    ASSERT_STREQ(held, "sim");
    char *first = held;
    // This string has its own buffer, so the unchanged pointer below shows that equality is
    // decided by content, and that a caller's pointer into the held copy survives storing the same
    // text again.
    std::string same = "sim";
    EXPECT_EQ(kirv_util_strcpy(&held, same.c_str()), 1);
    EXPECT_EQ(held, first);
    EXPECT_EQ(kirv_util_strcpy(&held, nullptr), 1);
    EXPECT_EQ(held, nullptr);
}

// Each text is stored twice: first over an existing copy, which has to go, then over a destination
// that is already null. Both calls count as success.
TEST(UtilStrcpy, EmptyOrNullTextLeavesTheDestinationNull) {
    for (const char *text : {"", static_cast<const char *>(nullptr)}) {
        char *held = nullptr;
        ASSERT_EQ(kirv_util_strcpy(&held, "old"), 1);
        EXPECT_EQ(kirv_util_strcpy(&held, text), 1);
        EXPECT_EQ(held, nullptr);
        EXPECT_EQ(kirv_util_strcpy(&held, text), 1);
        EXPECT_EQ(held, nullptr);
    }
}

TEST(UtilStrcpy, ADifferentTextReplacesTheCopy) {
    char *held = nullptr;
    ASSERT_EQ(kirv_util_strcpy(&held, "1234@hosta"), 1);
    ASSERT_EQ(kirv_util_strcpy(&held, "1234@hostb"), 1);
    EXPECT_STREQ(held, "1234@hostb");
    kirv_util_strcpy(&held, nullptr);
}

TEST(UtilStrcpy, TextInsideTheHeldCopyIsCopiedBeforeTheOldOneGoes) {
    char *held = nullptr;
    ASSERT_EQ(kirv_util_strcpy(&held, "!x1234@hostb"), 1);
    // The source points two characters into the buffer that is being replaced. Releasing the old
    // copy before duplicating the new text would read freed memory.
    ASSERT_EQ(kirv_util_strcpy(&held, held + 2), 1);
    EXPECT_STREQ(held, "1234@hostb");
    kirv_util_strcpy(&held, nullptr);
}

TEST(UtilStrcpy, OutOfMemoryIsError35WithTheDestinationNull) {
    char *held = nullptr;
    ASSERT_EQ(kirv_util_strcpy(&held, "old"), 1);
    KirvErrorNo = 0;
    kirv::support::fail_next_allocations(1000);
    int result = kirv_util_strcpy(&held, "new");
    // The count returns to 0 before any expectation runs, which confines the forced failures to
    // the one copy under test.
    kirv::support::fail_next_allocations(0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(KirvErrorNo, 35);
    // A failed copy doesn't keep the old text: "old" is gone as well, so nothing is left to
    // release at the end.
    EXPECT_EQ(held, nullptr);
    KirvErrorNo = 0;
}

TEST(Categories, NamesAndCodesBothWays) {
    struct Case {
        int code;
        const char *name;
    };
    const Case cases[] = {{1, "STATUS?"}, {2, "STATUS"}, {13, "SRVR_ERR"}, {51, "CMD_ACKSENT"},
                          {52, "BEGIN_ACKSENT"}, {57, "FTELL"}};
    for (const Case &c : cases) {
        char buffer[KIRV_CATEGORY_NAME_MAX];
        ASSERT_EQ(kirv_util_int_to_category(c.code, buffer), 1) << c.code;
        EXPECT_STREQ(buffer, c.name);
        // Both conversions write the same name. Overwriting the buffer, terminator included, keeps
        // the second check from passing on what the first call left there.
        std::memset(buffer, 'x', sizeof buffer);
        ASSERT_EQ(kirv_int_to_category(c.code, buffer), 1) << c.code;
        EXPECT_STREQ(buffer, c.name);
        int code = -1;
        ASSERT_EQ(kirv_util_category_to_int(c.name, &code), 1) << c.name;
        EXPECT_EQ(code, c.code);
    }
}

TEST(Categories, InvalidCodesAndNamesAreError4) {
    // Codes 0 and 58 lie just outside the range whose ends, 1 and 57, are converted above.
    for (int code : {0, 58, -1, 1000}) {
        KirvErrorNo = 0;
        char buffer[KIRV_CATEGORY_NAME_MAX] = "untouched";
        EXPECT_EQ(kirv_util_int_to_category(code, buffer), 0) << code;
        EXPECT_EQ(KirvErrorNo, 4) << code;
        EXPECT_STREQ(buffer, "untouched");
        KirvErrorNo = 0;
        EXPECT_EQ(kirv_int_to_category(code, buffer), 0) << code;
        EXPECT_EQ(KirvErrorNo, 4) << code;
    }
    // Matching is exact: a valid name followed by more text, a trailing space and lower case all
    // fail.
    for (const char *name : {"NONE", "STATUS?x", "status", "", "CMD ", static_cast<const char *>(nullptr)}) {
        KirvErrorNo = 0;
        // The 77 must survive, since a failed lookup leaves the output untouched.
        int code = 77;
        EXPECT_EQ(kirv_util_category_to_int(name, &code), 0) << (name ? name : "(null)");
        EXPECT_EQ(KirvErrorNo, 4);
        EXPECT_EQ(code, 77);
    }
    KirvErrorNo = 0;
}

TEST(StatusWords, TheThreeWordsAndNothingElse) {
    EXPECT_STREQ(KirvStatusFlagString[0], "IDLE");
    EXPECT_STREQ(KirvStatusFlagString[1], "BUSY");
    EXPECT_STREQ(KirvStatusFlagString[2], "DEAD");
    for (int status = 0; status < 3; ++status) {
        int code = -1;
        // The index of a word in the table is its code, so BUSY at index 1 has to come back as 1.
        ASSERT_EQ(kirv_util_status_string_to_code(KirvStatusFlagString[status], &code), 1);
        EXPECT_EQ(code, status);
    }
    // Other texts fail and leave the error number alone.
    KirvErrorNo = 17;
    for (const char *text : {"idle", "IDLE ", "", "BUSYX", static_cast<const char *>(nullptr)}) {
        int code = -1;
        EXPECT_EQ(kirv_util_status_string_to_code(text, &code), 0);
        EXPECT_EQ(code, -1);
    }
    EXPECT_EQ(KirvErrorNo, 17);
    KirvErrorNo = 0;
}

// Having nothing to wait for counts as success, so all three calls return 1.
TEST(UtilSleep, ZeroAndNegativeReturnAtOnce) {
    EXPECT_EQ(kirv_util_sleep(0, 0), 1);
    EXPECT_EQ(kirv_sleep(-5, 0), 1);
    EXPECT_EQ(kirv_sleep(0, -100), 1);
}

}  // namespace
