// zuvovaz_data_set_file_test.cpp -- a saved data set loads back equal,
// including missing values and infinities; a bad file is refused with a
// reason and changes nothing.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <fstream>

#include "data_set_file.h"
#include "stream_parser.h"
#include "zuvovaz_stream_lines.h"

namespace {

using namespace zuvovaz_test;
using zuvovaz::DataSet;

// Pushes one deliberately awkward data set through the file code and checks that nothing is lost
// or silently altered on the way. The reference set comes from the real stream parser, so what
// gets saved has the same shape as a plot received from a client. Round trips go through a
// temporary directory and are compared value by value. Refusals are checked on JSON text in
// memory, and each must name its reason and leave the target set as it was. The remaining cases
// cover file system failures, the size limit and text encoding.
DataSet sample() {
    zuvovaz::StreamParser parser;
    std::vector<std::string> lines = stream_start();
    for (const std::string &l : group_header("first \"quoted\" caption", {{"s", "TYPE_CHAR"}, {"n", "TYPE_INT"}, {"f", "TYPE_FLOAT"}}))
        lines.push_back(l);
    lines.push_back("GRAPHICS_DATA " + dbl(0.1) + " " + q("a\\b") + " " + int11(-5) + " " + dbl(1.5));
    // Missing values are held differently by column type: a missing text sets a flag in
    // text_missing, while a missing number becomes NaN. This row exercises both, and the infinity
    // beside them must stay distinct from a missing value.
    lines.push_back("GRAPHICS_DATA " + dbl(0.2) + " GRAPHICS_NULL GRAPHICS_NULL " + dbl(INFINITY));
    // The empty text here is present, unlike the missing one in the row before, so a file format
    // that merged the two would fail the comparison. INT32_MIN is the lowest value an int field
    // can take.
    lines.push_back("GRAPHICS_DATA " + dbl(1.0 / 3.0) + " " + q("") + " " + int11(INT32_MIN) + " " + dbl(-INFINITY));
    lines.push_back("GRAPHICS_MGEND");
    // A second group with no header lines, fields or rows must survive the round trip as well.
    lines.push_back("GRAPHICS_MGBEGIN");
    lines.push_back("GRAPHICS_MGEND");
    for (const std::string &l : lines) EXPECT_TRUE(parser.item(l)) << parser.error();
    EXPECT_TRUE(parser.finish()) << parser.error();
    return parser.take();
}

// NaN never compares equal to itself, so a plain == would report every missing number as a
// difference. Infinities need no special case, because == already tells their signs apart.
bool same_number(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// The size checks use ASSERT because the loops index both sets by the sizes of the first. A failed
// ASSERT leaves only this function; the calling test runs on with the failure recorded.
void expect_equal(const DataSet &a, const DataSet &b) {
    EXPECT_EQ(a.bench, b.bench);
    EXPECT_EQ(a.mode, b.mode);
    ASSERT_EQ(a.groups.size(), b.groups.size());
    for (std::size_t g = 0; g < a.groups.size(); ++g) {
        const zuvovaz::Group &x = a.groups[g], &y = b.groups[g];
        EXPECT_EQ(x.header, y.header);
        EXPECT_EQ(x.caption, y.caption);
        EXPECT_EQ(x.unit, y.unit);
        ASSERT_EQ(x.fields.size(), y.fields.size());
        ASSERT_EQ(x.rows, y.rows);
        for (std::size_t f = 0; f < x.fields.size(); ++f) {
            EXPECT_EQ(x.fields[f].type, y.fields[f].type);
            EXPECT_EQ(x.columns[f].texts, y.columns[f].texts);
            EXPECT_EQ(x.columns[f].text_missing, y.columns[f].text_missing);
            ASSERT_EQ(x.columns[f].numbers.size(), y.columns[f].numbers.size());
            for (std::size_t r = 0; r < x.columns[f].numbers.size(); ++r)
                EXPECT_TRUE(same_number(x.columns[f].numbers[r], y.columns[f].numbers[r]))
                    << "group " << g << " field " << f << " row " << r << ": " << x.columns[f].numbers[r]
                    << " vs " << y.columns[f].numbers[r];
        }
    }
}

TEST(ZuvovazFile, SaveThenLoadGivesTheSameDataSet) {
    QTemporaryDir dir;
    std::string path = dir.filePath("set.json").toStdString(), error;
    DataSet original = sample();
    ASSERT_TRUE(zuvovaz::save_data_set(original, path, &error)) << error;
    DataSet loaded;
    ASSERT_TRUE(zuvovaz::load_data_set(path, &loaded, &error)) << error;
    expect_equal(original, loaded);
    // Saving the loaded set again gives the same file: nothing drifts.
    std::string first, second;
    ASSERT_TRUE(zuvovaz::data_set_to_json(original, &first, &error));
    ASSERT_TRUE(zuvovaz::data_set_to_json(loaded, &second, &error));
    EXPECT_EQ(first, second);
}

TEST(ZuvovazFile, BadFilesAreRefusedAndLeaveTheSetAlone) {
    // Left open after "records": so that each case supplies only the records. The two header lines
    // declare a double x and an int n, which is why a record needs exactly 2 values.
    const std::string group = R"({"header": ["GRAPHICS_SWPVAR \"x\" \"\" \"0\" \"TYPE_DOUBLE\" \"FORM_FLOAT\" 0",
                                              "GRAPHICS_FNAME \"n\" \"\" \"TYPE_INT\" \"FORM_INT\" 0"], "records": )";
    // The records text is pasted in unchecked, so a case can also close the array and add another
    // key, as the one with "x" does.
    auto file = [&](const std::string &records) {
        return R"({"format": "zuvovaz data set", "version": 1, "bench": "B", "mode": "SWEEP", "groups": [)" + group +
               records + "}]}";
    };
    // Each reason is a fragment the error must contain; an empty reason marks input that must
    // load. In [[1, 2.5]], for example, 1 is fine for x but 2.5 falls in the int field n, hence
    // the 32-bit integer message.
    const std::vector<std::pair<std::string, const char *>> cases = {
        {"", "not a data set file"},
        {"[1, 2", "not a data set file"},
        {R"({"format": "something else", "version": 1})", "no \"format\""},
        {R"({"format": "zuvovaz data set", "version": 2})", "unsupported data set file version"},
        {R"({"format": "zuvovaz data set", "version": 1, "bench": "B"})", "needs \"bench\", \"mode\" and \"groups\""},
        {R"({"format": "zuvovaz data set", "version": 1, "bench": "B", "mode": "FAST", "groups": []})",
         "analysis kind"},
        {R"({"format": "zuvovaz data set", "version": 1, "bench": "", "mode": "SWEEP", "groups": []})",
         "bench identifier"},
        {R"({"format": "zuvovaz data set", "version": 1, "bench": "B", "mode": "SWEEP", "groups": [7]})",
         "needs \"header\" and \"records\""},
        {file("[[1, 2, 3]]"), "not an array of 2 values"},
        {file("[[1, \"two\"]]"), "not a number"},
        {file("[[1, 2.5]]"), "32-bit integer"},
        {file("[[1, 2]], \"x\": [\"GRAPHICS_DATA 1 2\"]"), ""},  // unknown keys are ignored
        {R"({"format": "zuvovaz data set", "version": 1, "bench": "B", "mode": "SWEEP", "groups": [{"header": ["GRAPHICS_DATA 1"], "records": []}]})",
         "do not belong in \"header\""},
        {R"({"format": "zuvovaz data set", "version": 1, "bench": "B", "mode": "SWEEP", "groups": [{"header": ["GRAPHICS_NONSENSE"], "records": []}]})",
         "unknown stream line"},
    };
    for (const auto &[json, reason] : cases) {
        // Starts from a filled set, so that a loader which cleared or partly overwrote its target
        // before failing would be caught by the comparison below.
        DataSet set = sample();
        std::string error;
        bool loaded = zuvovaz::data_set_from_json(json, &set, &error);
        if (*reason == '\0') {
            EXPECT_TRUE(loaded) << json << ": " << error;
            continue;
        }
        EXPECT_FALSE(loaded) << json;
        EXPECT_NE(error.find(reason), std::string::npos) << json << ": " << error;
        expect_equal(set, sample());
    }
}

TEST(ZuvovazFile, MissingAndOversizedFilesAndUnwritablePlacesAreReported) {
    QTemporaryDir dir;
    DataSet set;
    std::string error;
    EXPECT_FALSE(zuvovaz::load_data_set(dir.filePath("absent.json").toStdString(), &set, &error));
    EXPECT_FALSE(error.empty());
    // Without this, text left over from the failed load would satisfy the next check even if the
    // save reported nothing.
    error.clear();
    EXPECT_FALSE(zuvovaz::save_data_set(sample(), dir.filePath("no/such/dir/x.json").toStdString(), &error));
    EXPECT_FALSE(error.empty());
    // A sparse file past the limit is refused before it is read.
    std::string big = dir.filePath("big.json").toStdString();
    { std::ofstream(big).seekp(zuvovaz::kMaxDataSetFileBytes) << ' '; }
    error.clear();
    // One byte written at offset kMaxDataSetFileBytes gives a file exactly one byte over the
    // limit.
    EXPECT_FALSE(zuvovaz::load_data_set(big, &set, &error));
    EXPECT_NE(error.find("larger than"), std::string::npos) << error;
}

TEST(ZuvovazFile, TextThatIsNotUtf8IsNotSavedRatherThanChanged) {
    DataSet set = sample();
    // Column 0 is the sweep variable, so column 1 is the text field s. The byte 0xe9 opens a
    // three-byte UTF-8 sequence, and the text ends before the other two arrive.
    set.groups[0].columns[1].texts[0] = "caf\xe9";
    QTemporaryDir dir;
    std::string path = dir.filePath("set.json").toStdString(), error;
    EXPECT_FALSE(zuvovaz::save_data_set(set, path, &error));
    EXPECT_NE(error.find("not valid UTF-8"), std::string::npos) << error;
    // A refused save must not leave an empty or partial file behind.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
    // Valid UTF-8 beyond ASCII is kept exactly.
    set.groups[0].columns[1].texts[0] = "caf\xc3\xa9 \xe2\x86\x92";
    ASSERT_TRUE(zuvovaz::save_data_set(set, path, &error)) << error;
    DataSet loaded;
    ASSERT_TRUE(zuvovaz::load_data_set(path, &loaded, &error)) << error;
    EXPECT_EQ(loaded.groups[0].columns[1].texts[0], "caf\xc3\xa9 \xe2\x86\x92");
}

}  // namespace
