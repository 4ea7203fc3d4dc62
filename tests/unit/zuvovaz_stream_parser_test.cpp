// zuvovaz_stream_parser_test.cpp -- the graphics stream as the client
// writes it becomes the right data set; every malformed item is refused
// with a reason and leaves nothing half-built.
#include <gtest/gtest.h>

#include <cmath>

#include "stream_parser.h"
#include "zuvovaz_stream_lines.h"

namespace {

using namespace zuvovaz_test;
using zuvovaz::DataSet;
using zuvovaz::FieldType;
using zuvovaz::StreamParser;

// Feeds the parser item by item and checks both the data set it builds and the reason it gives
// when it refuses. The normal path is item() for each line, finish() to confirm that the stream is
// complete, then take() to collect the set. An error is permanent, so after the first false the
// same parser cannot be used for a good stream. Text and binary records go through the same groups
// and columns, which lets the tests compare them by the same rules. This helper stops at the first
// refused item, leaving error() to describe that one.
bool feed(StreamParser &parser, const std::vector<std::string> &lines) {
    for (const std::string &line : lines)
        if (!parser.item(line)) return false;
    return true;
}

// Lets a test join a stream from its parts. Taking a by value means the operands stay untouched
// and a chain of + keeps extending a copy. A bare braced list cannot be an operand of +, which is
// why callers spell out std::vector<std::string>{...}.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ZuvovazStream, TextRecordsAsTheClientWritesThemBuildTheColumns) {
    StreamParser parser;
    auto lines = stream_start() +
                 group_header("gain", {{"label", "TYPE_CHAR"}, {"count", "TYPE_INT"}, {"s21", "TYPE_DOUBLE"}}) +
                 std::vector<std::string>{
                     "GRAPHICS_DATA " + dbl(1.0) + " " + q("abc") + " " + int11(42) + " " + dbl(-3.25),
                     "GRAPHICS_DATA " + dbl(2.0) + " GRAPHICS_NULL " + int11(-7) + " GRAPHICS_NULL",
                     // A quoted text ends at a quote followed by a blank: inner quotes and backslashes stay.
                     "GRAPHICS_DATA " + dbl(3.0) + " " + q("say \"hi\"\\now") + " GRAPHICS_NULL " + dbl(1e300),
                     "GRAPHICS_MGEND"};
    ASSERT_TRUE(feed(parser, lines)) << parser.error();
    ASSERT_TRUE(parser.finish()) << parser.error();
    DataSet set = parser.take();
    EXPECT_EQ(set.bench, "B1");
    EXPECT_EQ(set.mode, "SWEEP");
    ASSERT_EQ(set.groups.size(), 1u);
    const zuvovaz::Group &g = set.groups[0];
    EXPECT_EQ(g.caption, "gain");
    EXPECT_EQ(g.unit, "B1\\m1");
    // The sweep variable freq comes first and counts as a field, so three declared fields give
    // four columns and each declared one sits at its position plus one.
    ASSERT_EQ(g.fields.size(), 4u);
    EXPECT_TRUE(g.fields[0].sweep);
    EXPECT_EQ(g.fields[0].name, "freq");
    EXPECT_EQ(g.fields[1].type, FieldType::kChar);
    EXPECT_EQ(g.rows, 3u);
    EXPECT_EQ(g.columns[0].numbers, (std::vector<double>{1.0, 2.0, 3.0}));
    EXPECT_EQ(g.columns[1].texts[0], "abc");
    // A missing text still occupies its row. The flag marks it, and the text after it keeps index
    // 2.
    EXPECT_TRUE(g.columns[1].text_missing[1]);
    EXPECT_EQ(g.columns[1].texts[2], "say \"hi\"\\now");
    EXPECT_EQ(g.columns[2].numbers[0], 42);
    EXPECT_EQ(g.columns[2].numbers[1], -7);
    // Int columns store their values as doubles, so NaN can mark a missing int just as it does in
    // a double column.
    EXPECT_TRUE(std::isnan(g.columns[2].numbers[2]));
    EXPECT_EQ(g.columns[3].numbers[0], -3.25);
    EXPECT_TRUE(std::isnan(g.columns[3].numbers[1]));
    EXPECT_EQ(g.columns[3].numbers[2], 1e300);
    // The header is kept line for line: it is what a saved set replays.
    EXPECT_EQ(g.header.size(), 8u);
    // group_header gives nine lines for three fields. GRAPHICS_MGBEGIN is not kept, which leaves
    // eight, starting with the caption.
    EXPECT_EQ(g.header[0], "GRAPHICS_CAPTION \"gain\"");
}

TEST(ZuvovazStream, BinaryRecordsCarryNaNForMissingNumbersAndTextsWithTheirNul) {
    StreamParser parser;
    auto lines = stream_start() + group_header("b", {{"label", "TYPE_CHAR"},
                                                     {"n", "TYPE_INT"},
                                                     {"f", "TYPE_FLOAT"},
                                                     {"d", "TYPE_DOUBLE"}});
    ASSERT_TRUE(feed(parser, lines)) << parser.error();
    // Values must be appended in field order, the sweep value first, because a binary record
    // carries no names or types. Here that is 8 bytes for freq, "x y" with its NUL, 4 for n, 4 for
    // f and 8 for d, with no padding between them.
    ASSERT_TRUE(parser.item(Binary().f64(0.5).text("x y").i32(-2).f32(1.5f).f64(NAN).bytes())) << parser.error();
    // The empty text is a lone NUL byte and counts as present. INT32_MAX is the upper edge of an
    // int field, and a double holds it exactly.
    ASSERT_TRUE(parser.item(Binary().f64(1.5).text("").i32(INT32_MAX).f32(NAN).f64(-0.125).bytes())) << parser.error();
    ASSERT_TRUE(parser.item("GRAPHICS_MGEND"));
    ASSERT_TRUE(parser.finish()) << parser.error();
    DataSet set = parser.take();
    const zuvovaz::Group &g = set.groups[0];
    ASSERT_EQ(g.rows, 2u);
    EXPECT_EQ(g.columns[1].texts, (std::vector<std::string>{"x y", ""}));
    EXPECT_EQ(g.columns[2].numbers, (std::vector<double>{-2, INT32_MAX}));
    // 1.5 has an exact float form, so widening it to double loses nothing and an exact comparison
    // is right.
    EXPECT_EQ(g.columns[3].numbers[0], 1.5);
    EXPECT_TRUE(std::isnan(g.columns[3].numbers[1]));
    EXPECT_TRUE(std::isnan(g.columns[4].numbers[0]));
    EXPECT_EQ(g.columns[4].numbers[1], -0.125);
}

TEST(ZuvovazStream, GroupsWithoutFieldsAndSeveralGroupsAreKeptApart) {
    StreamParser parser;
    // In a group without fields, a bare GRAPHICS_DATA is a complete record of zero values and
    // still counts as one row.
    auto lines = stream_start() + std::vector<std::string>{"GRAPHICS_MGBEGIN", "GRAPHICS_DATA", "GRAPHICS_MGEND"} +
                 group_header("second", {{"y", "TYPE_FLOAT"}}) +
                 std::vector<std::string>{"GRAPHICS_DATA " + dbl(1) + " " + dbl(2), "GRAPHICS_MGEND"};
    ASSERT_TRUE(feed(parser, lines)) << parser.error();
    // The keyword with its blank is 16 characters long, so taking 15 cuts off just the blank.
    ASSERT_TRUE(parser.item(Binary().bytes().substr(0, 15)) == false) << "the keyword without its blank is no record";
    // The refusal above has spoiled the first parser for good, so the same lines go through a
    // fresh one to reach finish() and take().
    StreamParser again;
    ASSERT_TRUE(feed(again, lines) && again.finish()) << again.error();
    DataSet set = again.take();
    ASSERT_EQ(set.groups.size(), 2u);
    EXPECT_EQ(set.groups[0].fields.size(), 0u);
    EXPECT_EQ(set.groups[0].rows, 1u);
    EXPECT_EQ(set.groups[1].caption, "second");
    EXPECT_EQ(set.groups[1].rows, 1u);
    EXPECT_EQ(set.groups[1].columns[1].numbers, std::vector<double>{2});
}

struct Refusal {
    const char *name;
    std::vector<std::string> lines;  // fed after stream_start() unless from_scratch
    const char *reason;
    bool from_scratch = false;
};

// With the sweep variable freq this makes two fields, both doubles, so a valid text record has two
// values and a valid binary one has 16 bytes after the keyword.
std::vector<std::string> one_double_group() { return group_header("g", {{"y", "TYPE_DOUBLE"}}); }

TEST(ZuvovazStream, MalformedItemsAreRefusedWithAReason) {
    // A record with one double is 24 bytes long, 16 of keyword and 8 of value. Cutting it at 20
    // leaves half of the first value.
    const std::string binary_short = Binary().f64(1).bytes().substr(0, 20);
    // Each case should fail for its own reason only, so the lines before the bad one are valid.
    // The surplus binary record holds 8 + 8 + 4 bytes for two doubles, which leaves 4 beyond the
    // fields. 4294967296 is 2 to the power 32, a whole number too large for an int field. The NUL
    // case passes its length, 16 + 1 + 1 = 18, because a string built from the bare literal would
    // stop at the NUL.
    const std::vector<Refusal> cases = {
        {"unknown line", {"GRAPHICS_PLOT \"x\""}, "unknown stream line \"GRAPHICS_PLOT\""},
        {"identify twice", {"GRAPHICS_IDENTIFY \"B2\""}, "must come first"},
        {"identify not first", {"GRAPHICS_MODE \"SWEEP\""}, "must follow GRAPHICS_IDENTIFY", true},
        {"identify without quotes", {"GRAPHICS_IDENTIFY B1"}, "one quoted bench identifier", true},
        {"unknown mode", {"GRAPHICS_IDENTIFY \"B1\"", "GRAPHICS_MODE \"FAST\""}, "analysis kind", true},
        {"mgend without mgbegin", {"GRAPHICS_MGEND"}, "without GRAPHICS_MGBEGIN"},
        {"mgbegin inside a group", {"GRAPHICS_MGBEGIN", "GRAPHICS_MGBEGIN"}, "inside a group"},
        {"caption outside a group", {"GRAPHICS_CAPTION \"c\""}, "outside a measurement group"},
        {"record outside a group", {"GRAPHICS_DATA"}, "outside a measurement group"},
        {"binary record outside a group", {Binary().bytes()}, "GRAPHICS_BINARY outside a measurement group"},
        {"too few values", one_double_group() + std::vector<std::string>{"GRAPHICS_DATA " + dbl(1)},
         "has 1 values, the group declares 2 fields"},
        {"too many values",
         one_double_group() + std::vector<std::string>{"GRAPHICS_DATA " + dbl(1) + " " + dbl(2) + " " + dbl(3)},
         "has 3 values"},
        {"quoted number", one_double_group() + std::vector<std::string>{"GRAPHICS_DATA " + dbl(1) + " \"2\""},
         "must be a number"},
        {"not a number", one_double_group() + std::vector<std::string>{"GRAPHICS_DATA " + dbl(1) + " 2x"},
         "must be a number"},
        {"bare text",
         group_header("g", {{"s", "TYPE_CHAR"}}) + std::vector<std::string>{"GRAPHICS_DATA " + dbl(1) + " abc"},
         "must be a quoted text"},
        {"fractional int",
         group_header("g", {{"n", "TYPE_INT"}}) + std::vector<std::string>{"GRAPHICS_DATA " + dbl(1) + " 2.5"},
         "32-bit integer"},
        {"int out of range",
         group_header("g", {{"n", "TYPE_INT"}}) + std::vector<std::string>{"GRAPHICS_DATA " + dbl(1) + " 4294967296"},
         "32-bit integer"},
        {"unterminated quote",
         group_header("g", {{"s", "TYPE_CHAR"}}) + std::vector<std::string>{"GRAPHICS_DATA " + dbl(1) + " \"abc"},
         "unterminated quoted text"},
        {"binary too short", one_double_group() + std::vector<std::string>{binary_short}, "too short"},
        {"binary with extra bytes",
         one_double_group() + std::vector<std::string>{Binary().f64(1).f64(2).i32(0).bytes()}, "4 bytes beyond"},
        {"binary text without nul",
         group_header("g", {{"s", "TYPE_CHAR"}}) + std::vector<std::string>{Binary().f64(1).bytes() + "abc"},
         "text without its NUL"},
        {"header after a record",
         one_double_group() + std::vector<std::string>{"GRAPHICS_DATA " + dbl(1) + " " + dbl(2),
                                                       "GRAPHICS_FNAME \"z\" \"\" \"TYPE_INT\" \"FORM_INT\" 0"},
         "after a data record"},
        {"unknown data type", {"GRAPHICS_MGBEGIN", "GRAPHICS_FNAME \"z\" \"\" \"TYPE_BOOL\" \"FORM_INT\" 0"},
         "unknown data type \"TYPE_BOOL\""},
        {"unknown form", {"GRAPHICS_MGBEGIN", "GRAPHICS_FNAME \"z\" \"\" \"TYPE_INT\" \"FORM_ROMAN\" 0"},
         "unknown form"},
        {"unknown measurement kind", {"GRAPHICS_MGBEGIN", "GRAPHICS_MNAME \"m\" \"MEAS_X\" 1"}, "measurement kind"},
        {"sweep variable without a name",
         {"GRAPHICS_MGBEGIN", "GRAPHICS_SWPVAR \"\" \"\" \"0\" \"TYPE_DOUBLE\" \"FORM_FLOAT\" 0"}, "without a sweep name"},
        {"arity of a header line", {"GRAPHICS_MGBEGIN", "GRAPHICS_SWPTOL \"f\" 1"}, "takes 3 arguments, got 2"},
        {"number where a text belongs", {"GRAPHICS_MGBEGIN", "GRAPHICS_UNAME B1\\m \"\" \"\" 1"},
         "argument 1 must be a quoted text"},
        {"count that is not an integer", {"GRAPHICS_MGBEGIN", "GRAPHICS_UNAME \"B1\\m\" \"\" \"\" many"},
         "argument 4 must be an integer"},
        {"nul inside a text line", {std::string("GRAPHICS_MGBEGIN\0x", 18)}, "NUL byte"},
        {"chdir without a directory", {"CHDIR"}, "CHDIR without a directory"},
    };
    for (const Refusal &c : cases) {
        StreamParser parser;
        // Cases about the opening lines themselves bring their own, since stream_start() would
        // already have satisfied the rule they break.
        std::vector<std::string> lines = c.from_scratch ? c.lines : stream_start() + c.lines;
        EXPECT_FALSE(feed(parser, lines)) << c.name;
        // The reason is checked as well as the refusal, so a case that trips over a different rule
        // does not pass by accident.
        EXPECT_NE(parser.error().find(c.reason), std::string::npos) << c.name << ": " << parser.error();
        EXPECT_EQ(parser.error().rfind("item ", 0), 0u) << c.name << ": the reason names the item";
        // Once refused, the stream stays refused.
        EXPECT_FALSE(parser.item("GRAPHICS_MGEND")) << c.name;
        // finish() must fail too; otherwise a caller that ignored the results of item() could take
        // a partly read set as complete.
        EXPECT_FALSE(parser.finish()) << c.name;
    }
}

TEST(ZuvovazStream, AStreamMustEndComplete) {
    const std::vector<std::pair<std::vector<std::string>, const char *>> cases = {
        {{}, "before GRAPHICS_IDENTIFY"},
        {{"GRAPHICS_IDENTIFY \"B1\""}, "before GRAPHICS_MODE"},
        {stream_start() + one_double_group(), "inside a measurement group"},
    };
    for (const auto &[lines, reason] : cases) {
        StreamParser parser;
        // Every item here is acceptable on its own. Only finish() can tell that something is still
        // to come.
        ASSERT_TRUE(feed(parser, lines));
        EXPECT_FALSE(parser.finish());
        EXPECT_NE(parser.error().find(reason), std::string::npos) << parser.error();
    }
    StreamParser only_header;
    ASSERT_TRUE(feed(only_header, stream_start()));
    EXPECT_TRUE(only_header.finish()) << "a stream with no groups is a valid, empty plot";
}

TEST(ZuvovazStream, ARefusedRecordLeavesTheColumnsAsTheyWere) {
    StreamParser parser;
    // The group is left open on purpose, so that its columns can be inspected after the refusal.
    ASSERT_TRUE(feed(parser, stream_start() + group_header("g", {{"n", "TYPE_INT"}, {"s", "TYPE_CHAR"}})));
    ASSERT_TRUE(parser.item("GRAPHICS_DATA " + dbl(1) + " " + int11(1) + " \"a\""));
    // Calls record() directly with values for freq, n and s. The first is valid, but 0.5 is no
    // integer for n. A parser that stored each value as it checked it would by then have given
    // freq a second entry.
    EXPECT_FALSE(parser.record({{false, 2.0, ""}, {false, 0.5, ""}, {false, 0, "b"}}));
    const zuvovaz::Group *g = parser.open_group();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->rows, 1u);
    // Numbers and texts are added up so that one check serves both column types: after one good
    // record, no column may hold more than one entry.
    for (const zuvovaz::Column &c : g->columns) EXPECT_LE(c.numbers.size() + c.texts.size(), 1u);
}

TEST(ZuvovazStream, GroupCountIsBounded) {
    StreamParser parser;
    ASSERT_TRUE(feed(parser, stream_start()));
    bool ok = true;
    // The <= allows one attempt more than kMaxGroups, and the loop ends at the first refusal. With
    // the limit of 1000 named in the message, that is at most 1001 groups, each opened and closed
    // so that only their number can be at fault.
    for (std::size_t i = 0; i <= zuvovaz::kMaxGroups && ok; ++i)
        ok = parser.item("GRAPHICS_MGBEGIN") && parser.item("GRAPHICS_MGEND");
    EXPECT_FALSE(ok);
    EXPECT_NE(parser.error().find("more than 1000 groups"), std::string::npos) << parser.error();
}

TEST(ZuvovazStream, DirectoryChangesInsideTheStreamAreHandedOut) {
    StreamParser parser;
    // Everything after the keyword's blank is the directory, so the blank inside "/tmp/a b"
    // belongs to the path and needs no quotes. Both changes must be kept in the order they
    // arrived.
    ASSERT_TRUE(feed(parser, stream_start() + std::vector<std::string>{"CHDIR /tmp/a b", "CHDIR /x"}));
    EXPECT_EQ(parser.directories(), (std::vector<std::string>{"/tmp/a b", "/x"}));
}

}  // namespace
