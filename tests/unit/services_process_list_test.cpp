// services_process_list_test.cpp -- walking the daemon's process lists:
// whole records, malformed and truncated lists, fields too long for the
// caller's buffers, and a list left unchanged by the walk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/api.h"

namespace {

// The defaulted comparison lets a test compare whole vectors of records, so a missing, extra or
// reordered record fails as well as a wrong field.
struct Record {
    std::string program, address, third;
    int number;
    bool operator==(const Record &) const = default;
};

// walk takes every record kirv_get_query_result hands out, with fields
// written into buffers of exactly KIRV_QUERY_FIELD_SIZE bytes.
std::vector<Record> walk(std::string &list) {
    std::vector<Record> records;
    char *cursor = nullptr;
    // A refused list gives the same empty result as a list without records; the "empty list" row
    // accepts either.
    if (!kirv_prep_query_result(list.data(), &cursor)) return records;
    char program[KIRV_QUERY_FIELD_SIZE], address[KIRV_QUERY_FIELD_SIZE], third[KIRV_QUERY_FIELD_SIZE];
    int number = -1;
    // The call returns 0 both at the end and at a malformed record, so the records taken before a
    // bad one are kept.
    while (kirv_get_query_result(&cursor, program, address, third, &number))
        records.push_back({program, address, third, number});
    return records;
}

struct ListCase {
    const char *name;
    std::string list;
    std::vector<Record> records;
};

// A missing or oversized text field ends the walk, while a number that cannot be read costs only
// that number. In "x 1z plot" the first record gets -1 and the walk goes on at "plot". Two blanks
// in a row enclose an empty number, also -1, but a single blank at the end of the list starts no
// field, so "sim 12@hosta x " gives no record.
TEST(ServicesProcessList, WalksRecordsStopsAtAFieldTooLongAndTakesAnUnknownNumberAsMinusOne) {
    const std::string long_field(300, 'p');
    // The longest field that still fits a buffer beside its terminating null; the 300-character
    // one above does not.
    const std::string longest_field(255, 'q');
    const ListCase cases[] = {
        {"two records", "sim 12@hosta x 0 plot 13@hosta y 5",
         {{"sim", "12@hosta", "x", 0}, {"plot", "13@hosta", "y", 5}}},
        {"daemon's own words", "yav 0@h IDLE 0 sim 4711@h BUSY 4700",
         {{"yav", "0@h", "IDLE", 0}, {"sim", "4711@h", "BUSY", 4700}}},
        {"last record lacks its number", "sim 12@hosta x 0 plot 13@hosta y", {{"sim", "12@hosta", "x", 0}}},
        {"last record lacks two fields", "sim 12@hosta x 0 plot 13@hosta", {{"sim", "12@hosta", "x", 0}}},
        {"trailing blank", "sim 12@hosta x 0 ", {{"sim", "12@hosta", "x", 0}}},
        {"empty number after a trailing blank", "sim 12@hosta x ", {}},
        {"number not decimal", "sim 12@hosta x 1z plot 13@hosta y 5",
         {{"sim", "12@hosta", "x", -1}, {"plot", "13@hosta", "y", 5}}},
        {"empty number inside the list", "sim 12@hosta x  plot 13@hosta y 5",
         {{"sim", "12@hosta", "x", -1}, {"plot", "13@hosta", "y", 5}}},
        {"number overflows an int", "sim 12@hosta x 99999999999", {{"sim", "12@hosta", "x", -1}}},
        {"negative number", "sim 12@hosta x -3", {{"sim", "12@hosta", "x", -3}}},
        {"a 300-character program", long_field + " 12@hosta x 0", {}},
        {"a 300-character third field after a good record",
         "sim 12@hosta x 0 plot 13@hosta " + long_field + " 5", {{"sim", "12@hosta", "x", 0}}},
        {"a 255-character field fits", longest_field + " 1@h x 2", {{longest_field, "1@h", "x", 2}}},
        {"a 300-character number field", "sim 12@hosta x " + std::string(300, '7'), {{"sim", "12@hosta", "x", -1}}},
        {"empty list", "", {}},
    };
    for (const ListCase &each : cases) {
        SCOPED_TRACE(each.name);
        // The walk needs writable memory, so it gets a copy, and comparing that with the original
        // shows whether a separator was overwritten.
        std::string list = each.list;
        EXPECT_EQ(walk(list), each.records);
        EXPECT_EQ(list, each.list) << "the walk must leave the list as it was";
    }
}

TEST(ServicesProcessList, CursorEndsNullOnAMalformedRecordAndAtTheEndAfterTheLast) {
    std::string list = "sim 12@hosta x 0";
    char *cursor = nullptr;
    char a[KIRV_QUERY_FIELD_SIZE], b[KIRV_QUERY_FIELD_SIZE], c[KIRV_QUERY_FIELD_SIZE];
    int number = 0;
    ASSERT_EQ(kirv_prep_query_result(list.data(), &cursor), 1);
    EXPECT_EQ(cursor, list.data());
    ASSERT_EQ(kirv_get_query_result(&cursor, a, b, c, &number), 1);
    // The list is 16 characters long, so the cursor now stands on its terminating null, and the
    // next call finds no record there.
    EXPECT_EQ(cursor, list.data() + list.size());
    EXPECT_EQ(kirv_get_query_result(&cursor, a, b, c, &number), 0);

    std::string truncated = "sim 12@hosta";
    ASSERT_EQ(kirv_prep_query_result(truncated.data(), &cursor), 1);
    EXPECT_EQ(kirv_get_query_result(&cursor, a, b, c, &number), 0);
    // A malformed record leaves a null cursor, unlike a normal end, which is how a caller can tell
    // the two apart. Calling again with it must still return 0.
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(kirv_get_query_result(&cursor, a, b, c, &number), 0);
}

TEST(ServicesProcessList, NullListsAndCursorsAreRefused) {
    // Starts as a non-null value that is never dereferenced, so that the null seen below must have
    // been written by the refused call.
    char *cursor = reinterpret_cast<char *>(1);
    EXPECT_EQ(kirv_prep_query_result(nullptr, &cursor), 0);
    EXPECT_EQ(cursor, nullptr);
    char text[] = "sim 1@h x 0";
    EXPECT_EQ(kirv_prep_query_result(text, nullptr), 0);
    char a[KIRV_QUERY_FIELD_SIZE], b[KIRV_QUERY_FIELD_SIZE], c[KIRV_QUERY_FIELD_SIZE];
    int number = 0;
    EXPECT_EQ(kirv_get_query_result(nullptr, a, b, c, &number), 0);
    // The cursor is still null from the first refusal, because the second one was given no cursor
    // to set.
    EXPECT_EQ(kirv_get_query_result(&cursor, a, b, c, &number), 0);
}

}  // namespace
