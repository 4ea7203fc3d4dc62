// stream_parser.cpp -- the grammar of the graphics data stream: IDENTIFY,
// MODE, then measurement groups (MGBEGIN, header lines, records, MGEND).
//
// Header lines carry their texts in double quotes without any escaping, as
// the client builds them with "\"%s\"": in a line with several arguments a
// quoted text therefore ends at the first double quote that is followed by a
// blank or by the end of the line.  Lines with a single text (IDENTIFY,
// MODE, CAPTION) take everything between the first and the last quote.
#include "stream_parser.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace zuvovaz {

// Checks a graphics stream item by item and builds the data set from it. item sends a line to
// header_line, which moves the stage forward, or to group_line, which declares fields or passes a
// text record on; binary records have their own decoder. Both record forms meet in record, the one
// place that fills the columns. The first failure is kept and blocks whatever follows, and finish
// decides whether the stream stopped at a permitted point. While the stage is kInGroup,
// set_.groups.back() is the open group.
const char *const kAnalysisKinds[6] = {"SWEEP", "TUNE", "OPT", "PERF", "SENS", "PROBE"};
// The position in this table is cast to FieldType when a field is declared, so the order must
// match the enumerators.
const char *const kDataTypes[4] = {"TYPE_CHAR", "TYPE_INT", "TYPE_FLOAT", "TYPE_DOUBLE"};
const char *const kForms[4] = {"FORM_CHAR", "FORM_INT", "FORM_FLOAT", "FORM_EXPONENTIAL"};
const char *const kMeasurementKinds[7] = {"MEAS_MACRO",   "MEAS_SPECTRUM",    "MEAS_SCALAR",   "MEAS_COMPLEX1OHM",
                                          "MEAS_COMPLEX", "MEAS_COMPLEXUSER", "MEAS_VSPECTRUM"};

bool is_numeric(FieldType type) { return type != FieldType::kChar; }

namespace {

constexpr const char kBinaryKeyword[] = "GRAPHICS_BINARY ";
// sizeof counts the closing NUL, which is taken off; the blank belongs to the keyword, so the
// payload begins directly behind it.
constexpr std::size_t kBinaryKeywordLength = sizeof kBinaryKeyword - 1;

struct Token {
    std::string text;
    // Kept because quoting changes the meaning: a bare GRAPHICS_NULL is a missing value, the same
    // word in quotes is ordinary text.
    bool quoted = false;
};

// tokenize splits the arguments of a line into bare words and quoted texts.
bool tokenize(const std::string &s, std::vector<Token> *tokens) {
    // The line "a"b" 5 gives the quoted text a"b and the bare word 5, since the middle quote is
    // followed by a letter. Two quotes in a row at the end of a line give an empty quoted text.
    std::size_t i = 0, n = s.size();
    while (i < n) {
        if (s[i] == ' ') {
            ++i;
            continue;
        }
        Token token;
        if (s[i] == '"') {
            std::size_t j = i + 1;
            while (j < n && !(s[j] == '"' && (j + 1 == n || s[j + 1] == ' '))) ++j;
            // No quote qualified as the closing one; tokens found before it stay in the vector, so
            // callers must drop the result on false.
            if (j >= n) return false;
            token.text = s.substr(i + 1, j - i - 1);
            token.quoted = true;
            i = j + 1;
        } else {
            std::size_t j = s.find(' ', i);
            if (j == std::string::npos) j = n;
            token.text = s.substr(i, j - i);
            i = j;
        }
        tokens->push_back(std::move(token));
    }
    return true;
}

// A line with one text argument takes everything between its first and its
// last quote, so that the text may itself hold quotes followed by blanks.
bool single_quoted(const std::string &s, std::string *text) {
    // The length check keeps a lone quote from serving as both the opening and the closing one.
    if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
    *text = s.substr(1, s.size() - 2);
    return true;
}

bool parse_double(const std::string &text, double *value) {
    const char *first = text.data(), *last = text.data() + text.size();
    // from_chars does not accept a leading plus sign, so it is skipped here.
    if (first != last && *first == '+') ++first;
    auto [end, ec] = std::from_chars(first, last, *value);
    // The whole text must be used up: "1.5V" fails, and so do an empty text and a number too large
    // for a double. The words nan and inf do parse; record turns a NaN into a missing value.
    return ec == std::errc() && end == last && first != last;
}

bool parse_int(const std::string &text, long long *value) {
    const char *first = text.data(), *last = text.data() + text.size();
    if (first != last && *first == '+') ++first;
    auto [end, ec] = std::from_chars(first, last, *value);
    // Digits only, after an optional sign: "5.0" fails because parsing stops at the point.
    return ec == std::errc() && end == last && first != last;
}

// Cuts the client's text to 40 bytes, so that a huge item does not end up whole in an error
// message.
std::string shown(const std::string &text) {
    constexpr std::size_t kShown = 40;
    return text.size() > kShown ? text.substr(0, kShown) + "..." : text;
}

// The shape of each group header line: how many arguments, which of them
// are quoted texts.  'q' quoted text, 'n' number (bare), 'i' integer (bare),
// 'Q' integer in quotes.
struct LineShape {
    const char *keyword;
    const char *arguments;
};

// group_line picks its arguments by position after this check, so a changed shape needs its token
// indexes changed too. GRAPHICS_DATA is absent because its arguments depend on the fields the
// group has declared.
constexpr LineShape kGroupLines[] = {
    {"GRAPHICS_CAPTION", "q"},
    {"GRAPHICS_SWPVAR", "qqQqqi"},
    {"GRAPHICS_SWPTOL", "qnn"},
    {"GRAPHICS_AUXVAR", "qqnn"},
    {"GRAPHICS_GRID_TOPOLOGY_LENGTH", "i"},
    {"GRAPHICS_UNAME", "qqqi"},
    {"GRAPHICS_MNAME", "qqi"},
    {"GRAPHICS_FNAME", "qqqqi"},
};

const LineShape *group_line_shape(const std::string &keyword) {
    for (const LineShape &shape : kGroupLines)
        if (keyword == shape.keyword) return &shape;
    return nullptr;
}

// check_shape tests the tokens against a shape; the reason when they do not fit.
std::string check_shape(const LineShape &shape, const std::vector<Token> &tokens) {
    std::size_t expected = std::strlen(shape.arguments);
    // Must come before the loop, which indexes the tokens by the length of the shape.
    if (tokens.size() != expected)
        return std::string(shape.keyword) + " takes " + std::to_string(expected) + " arguments, got " +
               std::to_string(tokens.size());
    for (std::size_t i = 0; i < expected; ++i) {
        const Token &t = tokens[i];
        char kind = shape.arguments[i];
        double d = 0;
        long long n = 0;
        // The last branch serves 'i'. The parsed numbers are thrown away; only their form matters
        // here.
        bool ok = kind == 'q'   ? t.quoted
                  : kind == 'Q' ? t.quoted && parse_int(t.text, &n)
                  : kind == 'n' ? !t.quoted && parse_double(t.text, &d)
                                : !t.quoted && parse_int(t.text, &n);
        if (!ok) {
            const char *what = kind == 'q' ? "a quoted text" : kind == 'n' ? "a number" : "an integer";
            return std::string(shape.keyword) + " argument " + std::to_string(i + 1) + " must be " + what + ", got \"" +
                   shown(t.text) + "\"";
        }
    }
    return {};
}

template <typename T>
T read_le(const unsigned char *p) {
    T value;
    // Copied rather than read through a cast pointer, because a text of arbitrary length may
    // precede the number and leave it unaligned.
    std::memcpy(&value, p, sizeof value);  // the sender's order: little-endian on this platform
    return value;
}

}  // namespace

bool StreamParser::fail(const std::string &why) {
    // Only the first reason is kept, with the number of the item it arose in, counted from 1. The
    // constant false lets callers fail and return in one statement.
    if (error_.empty()) error_ = "item " + std::to_string(items_) + ": " + why;
    return false;
}

bool StreamParser::item(const char *data, std::size_t length) {
    // take_stream goes on feeding items after a failure to drain the stream; they are ignored and
    // not counted.
    if (failed()) return false;
    ++items_;
    // Tested before the text handling, since a binary payload may hold NULs and blanks of its own.
    if (length >= kBinaryKeywordLength && std::memcmp(data, kBinaryKeyword, kBinaryKeywordLength) == 0)
        return binary_record(data + kBinaryKeywordLength, length - kBinaryKeywordLength);
    std::string line(data, length);
    if (line.find('\0') != std::string::npos) return fail("a text line holds a NUL byte");
    // Only the first blank separates; later ones stay in the arguments, so a CHDIR directory may
    // contain blanks.
    std::size_t blank = line.find(' ');
    std::string keyword = line.substr(0, blank);
    std::string arguments = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    // Accepted at any stage, before GRAPHICS_IDENTIFY as well as inside a group, and leaves the
    // stage unchanged.
    if (keyword == "CHDIR") {
        if (arguments.empty()) return fail("CHDIR without a directory");
        directories_.push_back(arguments);
        return true;
    }
    if (keyword == "GRAPHICS_IDENTIFY" || keyword == "GRAPHICS_MODE" || keyword == "GRAPHICS_MGBEGIN" ||
        keyword == "GRAPHICS_MGEND")
        return header_line(keyword, arguments);
    if (keyword == "GRAPHICS_DATA" || group_line_shape(keyword)) {
        // Checked before group_line runs, because that method takes set_.groups.back() without
        // asking whether a group exists.
        if (stage_ != Stage::kInGroup) return fail(keyword + " outside a measurement group");
        return group_line(keyword, arguments, line);
    }
    return fail("unknown stream line \"" + shown(keyword) + "\"");
}

// The stage runs from kStart to kIdentified to kModeSet, and then back and forth between kModeSet
// and kInGroup. Each keyword is accepted in exactly one stage, which rules out repeats, wrong
// order and nested groups.
bool StreamParser::header_line(const std::string &keyword, const std::string &arguments) {
    std::string text;
    if (keyword == "GRAPHICS_IDENTIFY") {
        if (stage_ != Stage::kStart) return fail("GRAPHICS_IDENTIFY must come first, and once");
        if (!single_quoted(arguments, &text) || text.empty())
            return fail("GRAPHICS_IDENTIFY takes one quoted bench identifier");
        set_.bench = text;
        stage_ = Stage::kIdentified;
        return true;
    }
    if (keyword == "GRAPHICS_MODE") {
        if (stage_ != Stage::kIdentified) return fail("GRAPHICS_MODE must follow GRAPHICS_IDENTIFY, once");
        if (!single_quoted(arguments, &text) || keyword_index(kAnalysisKinds, text) < 0)
            return fail("GRAPHICS_MODE takes one quoted analysis kind (SWEEP, TUNE, OPT, PERF, SENS or PROBE)");
        set_.mode = text;
        stage_ = Stage::kModeSet;
        return true;
    }
    if (!arguments.empty()) return fail(keyword + " takes no arguments");
    if (keyword == "GRAPHICS_MGBEGIN") {
        if (stage_ != Stage::kModeSet) return fail("GRAPHICS_MGBEGIN outside the stream's header or inside a group");
        if (set_.groups.size() >= kMaxGroups) return fail("more than " + std::to_string(kMaxGroups) + " groups");
        set_.groups.emplace_back();
        stage_ = Stage::kInGroup;
        // The new group may declare fields again, whatever the previous group had received.
        group_has_records_ = false;
        return true;
    }
    if (stage_ != Stage::kInGroup) return fail("GRAPHICS_MGEND without GRAPHICS_MGBEGIN");
    // Back to kModeSet rather than to an end stage of its own, so that another group may follow.
    stage_ = Stage::kModeSet;
    return true;
}

bool StreamParser::group_line(const std::string &keyword, const std::string &arguments, const std::string &line) {
    if (keyword == "GRAPHICS_DATA") return text_record(arguments);
    // Fields are fixed once records have come: a header line after a record
    // would leave the earlier records with the wrong number of values.
    if (group_has_records_) return fail(keyword + " after a data record of the same group");
    std::vector<Token> tokens;
    if (keyword == "GRAPHICS_CAPTION") {
        Token caption;
        // A badly quoted caption leaves the token list empty, and check_shape then reports the
        // missing argument.
        caption.quoted = single_quoted(arguments, &caption.text);
        if (caption.quoted) tokens.push_back(std::move(caption));
    } else if (!tokenize(arguments, &tokens)) {
        return fail(keyword + ": unterminated quoted text");
    }
    // The shape pointer is not null here: item lets through only keywords from the table and
    // GRAPHICS_DATA, which has already returned. From here on the token indexes used below are in
    // range.
    std::string why = check_shape(*group_line_shape(keyword), tokens);
    if (!why.empty()) return fail(why);
    Group &group = set_.groups.back();
    if (keyword == "GRAPHICS_CAPTION") {
        group.caption = tokens[0].text;
    } else if (keyword == "GRAPHICS_UNAME") {
        group.unit = tokens[0].text;
    } else if (keyword == "GRAPHICS_MNAME") {
        if (keyword_index(kMeasurementKinds, tokens[1].text) < 0)
            return fail("GRAPHICS_MNAME: unknown measurement kind \"" + shown(tokens[1].text) + "\"");
    } else if (keyword == "GRAPHICS_SWPVAR" || keyword == "GRAPHICS_FNAME") {
        bool sweep = keyword == "GRAPHICS_SWPVAR";
        // GRAPHICS_SWPVAR has a quoted integer as its third argument, which moves type and form
        // one place further than in GRAPHICS_FNAME.
        const Token &type_word = tokens[sweep ? 3 : 2], &form_word = tokens[sweep ? 4 : 3];
        int type = keyword_index(kDataTypes, type_word.text);
        if (type < 0) return fail(keyword + ": unknown data type \"" + shown(type_word.text) + "\"");
        if (keyword_index(kForms, form_word.text) < 0)
            return fail(keyword + ": unknown form \"" + shown(form_word.text) + "\"");
        if (sweep && tokens[0].text.empty()) return fail("GRAPHICS_SWPVAR without a sweep name");
        Field field;
        field.sweep = sweep;
        field.name = tokens[0].text;
        field.text = tokens[1].text;
        field.type = static_cast<FieldType>(type);
        field.form = form_word.text;
        if (!add_field(std::move(field))) return false;
    }
    // Accepted lines are kept word for word. For keywords without a branch above, such as
    // GRAPHICS_SWPTOL, this is the only trace they leave in the group.
    group.header.push_back(line);
    return true;
}

bool StreamParser::add_field(Field field) {
    Group &group = set_.groups.back();
    if (group.fields.size() >= kMaxFieldsPerGroup)
        return fail("more than " + std::to_string(kMaxFieldsPerGroup) + " fields in a group");
    group.fields.push_back(std::move(field));
    // Fields and columns grow together: column i holds the values of field i, which record and the
    // plot rely on.
    group.columns.emplace_back();
    return true;
}

bool StreamParser::text_record(const std::string &arguments) {
    std::vector<Token> tokens;
    if (!tokenize(arguments, &tokens)) return fail("GRAPHICS_DATA: unterminated quoted text");
    const Group &group = set_.groups.back();
    // Ensures that field i exists for each token i in the loop below; a group without fields takes
    // only records without values.
    if (tokens.size() != group.fields.size())
        return fail("GRAPHICS_DATA has " + std::to_string(tokens.size()) + " values, the group declares " +
                    std::to_string(group.fields.size()) + " fields");
    std::vector<RecordValue> values(tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token &t = tokens[i];
        // Allowed for a field of either kind. The entry keeps the state it was constructed with,
        // while the other values clear missing explicitly.
        if (!t.quoted && t.text == "GRAPHICS_NULL") continue;
        std::string where = "GRAPHICS_DATA value " + std::to_string(i + 1) + " (\"" + shown(t.text) + "\")";
        values[i].missing = false;
        if (group.fields[i].type == FieldType::kChar) {
            if (!t.quoted) return fail(where + " must be a quoted text");
            values[i].text = t.text;
        } else if (t.quoted || !parse_double(t.text, &values[i].number)) {
            return fail(where + " must be a number");
        }
    }
    return record(std::move(values));
}

// The payload holds the fields in declared order without padding: texts end with a NUL, doubles
// take 8 bytes, integers and floats 4. For an integer, the text ab and a double, at moves from 0
// to 4, 7 and 15, which must equal the length.
bool StreamParser::binary_record(const char *data, std::size_t length) {
    if (stage_ != Stage::kInGroup) return fail("GRAPHICS_BINARY outside a measurement group");
    const Group &group = set_.groups.back();
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    std::size_t at = 0;
    std::vector<RecordValue> values(group.fields.size());
    for (std::size_t i = 0; i < group.fields.size(); ++i) {
        FieldType type = group.fields[i].type;
        values[i].missing = false;
        if (type == FieldType::kChar) {
            // The search covers only the bytes that remain, so a missing NUL is reported instead
            // of running past the item.
            const void *nul = std::memchr(p + at, '\0', length - at);
            if (!nul) return fail("GRAPHICS_BINARY field " + std::to_string(i + 1) + ": text without its NUL");
            std::size_t n = static_cast<std::size_t>(static_cast<const unsigned char *>(nul) - (p + at));
            values[i].text.assign(data + at, n);
            at += n + 1;
            continue;
        }
        std::size_t size = type == FieldType::kDouble ? 8 : 4;
        // Written as a subtraction: at never exceeds length, so the difference cannot wrap around.
        if (length - at < size)
            return fail("GRAPHICS_BINARY is " + std::to_string(length + kBinaryKeywordLength) +
                        " bytes, too short for the group's " + std::to_string(group.fields.size()) + " fields");
        values[i].number = type == FieldType::kInt     ? static_cast<double>(read_le<std::int32_t>(p + at))
                           : type == FieldType::kFloat ? static_cast<double>(read_le<float>(p + at))
                                                       : read_le<double>(p + at);
        at += size;
    }
    // Left-over bytes mean that sender and header disagree about the fields, so the values already
    // decoded cannot be relied on either.
    if (at != length)
        return fail("GRAPHICS_BINARY has " + std::to_string(length - at) + " bytes beyond the group's " +
                    std::to_string(group.fields.size()) + " fields");
    return record(std::move(values));
}

// Takes the values by value so that the texts can be moved into the columns. Stage and count are
// checked here again, so the method does not depend on its callers for them.
bool StreamParser::record(std::vector<RecordValue> values) {
    if (failed()) return false;
    if (stage_ != Stage::kInGroup) return fail("a data record outside a measurement group");
    Group &group = set_.groups.back();
    if (values.size() != group.fields.size())
        return fail("a record of " + std::to_string(values.size()) + " values, the group declares " +
                    std::to_string(group.fields.size()) + " fields");
    // A record costs its values plus one, so 3 fields count as 4. The extra one makes records of a
    // group without fields use up the limit too.
    if (values_ + values.size() + 1 > kMaxValues)
        return fail("the data set passes " + std::to_string(kMaxValues) + " values");
    // Every value is checked before any is stored: a refused record leaves
    // the columns as they were.
    for (std::size_t i = 0; i < values.size(); ++i) {
        RecordValue &v = values[i];
        // Binary records have no word for a missing number, so a NaN serves as one; done before
        // the integer check, which a NaN would fail.
        if (!v.missing && is_numeric(group.fields[i].type) && std::isnan(v.number)) v.missing = true;
        if (v.missing || group.fields[i].type != FieldType::kInt) continue;
        // Integer fields arrive as doubles: 3.0 is accepted, while 2.5, 2147483648 and infinity
        // are refused.
        if (v.number != std::trunc(v.number) || v.number < INT32_MIN || v.number > INT32_MAX)
            return fail("value " + std::to_string(i + 1) + " of a record must be a 32-bit integer");
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        Column &column = group.columns[i];
        if (group.fields[i].type == FieldType::kChar) {
            column.texts.push_back(values[i].missing ? std::string() : std::move(values[i].text));
            // Texts need a flag of their own, because an empty string may also be a real value.
            column.text_missing.push_back(values[i].missing);
        } else {
            // A missing number still takes its place, so the column keeps one entry per row and
            // row numbers agree across the fields.
            column.numbers.push_back(values[i].missing ? kMissing : values[i].number);
        }
    }
    values_ += values.size() + 1;
    ++group.rows;
    // From now on group_line refuses further header lines for this group.
    group_has_records_ = true;
    return true;
}

bool StreamParser::finish() {
    if (failed()) return false;
    // These reasons carry no item number, since no single item is at fault. A stream that stops
    // after GRAPHICS_MODE without a group passes, and the renderer then shows "no data".
    if (stage_ == Stage::kStart) error_ = "the stream ended before GRAPHICS_IDENTIFY";
    if (stage_ == Stage::kIdentified) error_ = "the stream ended before GRAPHICS_MODE";
    if (stage_ == Stage::kInGroup) error_ = "the stream ended inside a measurement group (no GRAPHICS_MGEND)";
    return !failed();
}

}  // namespace zuvovaz
