// data_set.h -- the graphics server's data set: the bench, the analysis
// kind and the measurement groups, each a table of declared fields with one
// column of values per field.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace zuvovaz {

enum class FieldType { kChar = 0, kInt, kFloat, kDouble };

// A declared field: a sweep variable (GRAPHICS_SWPVAR) or a measured value
// (GRAPHICS_FNAME), in declaration order.
struct Field {
    bool sweep = false;
    std::string name;  // SWPVAR name, or FNAME text 1
    std::string text;  // SWPVAR text, or FNAME text 2
    FieldType type = FieldType::kDouble;
    std::string form;  // the FORM_ keyword
};

// One column per field.  Numbers (ints, floats, doubles) are kept as
// doubles, a missing number as NaN; texts with a separate missing flag.
struct Column {
    std::vector<double> numbers;
    std::vector<std::string> texts;
    std::vector<bool> text_missing;
};

struct Group {
    // The group's header lines as received, in order (what a saved data set
    // replays to describe the group again).
    std::vector<std::string> header;
    std::string caption;
    std::string unit;  // the UNAME unit name "benchId\mName"
    std::vector<Field> fields;
    std::vector<Column> columns;  // parallel to fields
    std::size_t rows = 0;
};

struct DataSet {
    std::string bench;
    std::string mode;  // the analysis kind keyword
    std::vector<Group> groups;

    bool empty() const { return bench.empty() && groups.empty(); }
};

inline constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

bool is_numeric(FieldType type);

// The keyword tables of the stream, indexed by their codes.
extern const char *const kAnalysisKinds[6];
extern const char *const kDataTypes[4];
extern const char *const kForms[4];
extern const char *const kMeasurementKinds[7];

// keyword_index finds word in a table; -1 when it is not there.
template <std::size_t N>
int keyword_index(const char *const (&table)[N], const std::string &word) {
    for (std::size_t i = 0; i < N; ++i)
        if (word == table[i]) return static_cast<int>(i);
    return -1;
}

}  // namespace zuvovaz
