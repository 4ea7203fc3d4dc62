// data_file.h -- reading a file for display: a regular text file of bounded
// size, split into a table when its lines are columns of numbers.
#pragma once

#include <string>
#include <vector>

namespace vantixdds {

struct DataFile {
    std::string path;                         // as opened
    std::string text;                         // the whole file
    std::vector<std::string> comments;        // lines beginning '!' or '#', without the mark
    std::vector<std::string> header;          // column names, when the first data line had them
    std::vector<std::vector<double>> rows;    // empty unless the file is a table
    bool is_table() const { return !rows.empty(); }
    std::size_t columns() const { return rows.empty() ? 0 : rows.front().size(); }
    std::size_t lines = 0;                    // lines of text
};

// Largest file shown: more would stall the window, and nobody reads it there.
constexpr std::size_t kMaxFileBytes = 16u << 20;

// load_data_file reads path without ever waiting on it (a FIFO or a device
// is refused before it is read).  false with a reason a user can read.
bool load_data_file(const std::string &path, DataFile *file, std::string *error);

// parse_table fills comments, header and rows from file->text when every
// data line holds the same count of numbers; else leaves rows empty.
void parse_table(DataFile *file);

}  // namespace vantixdds
