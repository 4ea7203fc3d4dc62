// stream_parser.h -- turns the items of one graphics data stream (header
// lines, then text or binary records) into a data set, checking each item
// against what the stream has declared so far.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "data_set.h"

namespace zuvovaz {

// Bounds on what one stream may build; a stream past them is refused
// rather than allowed to exhaust the server's memory.
inline constexpr std::size_t kMaxGroups = 1000;
inline constexpr std::size_t kMaxFieldsPerGroup = 10000;
inline constexpr std::size_t kMaxValues = std::size_t{16} << 20;

// One value of a record, whatever form it came in.
struct RecordValue {
    bool missing = true;
    double number = kMissing;
    std::string text;
};

class StreamParser {
  public:
    // item takes the next stream item (length bytes, not NUL-terminated).
    // After the first refused item every later one is ignored and false is
    // returned; error() tells why.
    bool item(const char *data, std::size_t length);
    bool item(const std::string &line) { return item(line.data(), line.size()); }
    // record adds one record to the open group: one value per declared
    // field, a text for a TYPE_CHAR field and a number for the others (an
    // integral one for TYPE_INT; NaN counts as missing).  The text and
    // binary records and a loaded data set all come through here.
    bool record(std::vector<RecordValue> values);
    // finish is called at the END of a stream that was not discarded: the
    // data set must be complete (identified, its mode set, no group open).
    bool finish();
    bool failed() const { return !error_.empty(); }
    const std::string &error() const { return error_; }
    // open_group is the group being described, or null outside groups.
    const Group *open_group() const { return stage_ == Stage::kInGroup ? &set_.groups.back() : nullptr; }
    // take hands the data set out (after a successful finish).
    DataSet take() { return std::move(set_); }
    // Directory changes ("CHDIR dir") met inside the stream, in order.
    const std::vector<std::string> &directories() const { return directories_; }

  private:
    bool fail(const std::string &why);
    bool header_line(const std::string &keyword, const std::string &line);
    bool group_line(const std::string &keyword, const std::string &arguments, const std::string &line);
    bool text_record(const std::string &arguments);
    bool binary_record(const char *data, std::size_t length);
    bool add_field(Field field);

    enum class Stage { kStart, kIdentified, kModeSet, kInGroup };
    Stage stage_ = Stage::kStart;
    bool group_has_records_ = false;
    std::size_t items_ = 0;
    std::size_t values_ = 0;
    DataSet set_;
    std::string error_;
    std::vector<std::string> directories_;
};

}  // namespace zuvovaz
