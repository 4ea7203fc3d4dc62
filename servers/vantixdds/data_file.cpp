// data_file.cpp -- opening a file for the data display safely and finding
// the table of numbers in it.
#include "data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace vantixdds {
namespace {

// split_fields cuts a line at blanks, tabs and commas.
std::vector<std::string> split_fields(const std::string &line) {
    // Empty fields are dropped, so a run of separators counts as one: "1, 2" and "1,,2" both give
    // two fields.
    std::vector<std::string> fields;
    std::string field;
    for (char c : line) {
        if (c == ' ' || c == '\t' || c == ',' || c == '\r') {
            if (!field.empty()) fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    // The last field has no separator after it to push it.
    if (!field.empty()) fields.push_back(field);
    return fields;
}

bool parse_number(const std::string &field, double *value) {
    char *end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so a stale ERANGE would
    // reject a good number.
    errno = 0;
    *value = std::strtod(field.c_str(), &end);
    // Each test stops a different input: end at the start means no number at all, a remaining
    // character means trailing text as in "1.5GHz", ERANGE catches 1e999, and isfinite refuses
    // "nan" and "inf", which strtod accepts.
    return end != field.c_str() && *end == '\0' && errno != ERANGE && std::isfinite(*value);
}

bool all_numbers(const std::vector<std::string> &fields, std::vector<double> *values) {
    values->clear();
    for (const std::string &f : fields) {
        double v = 0;
        if (!parse_number(f, &v)) return false;
        values->push_back(v);
    }
    return true;
}

}  // namespace

void parse_table(DataFile *file) {
    file->comments.clear();
    file->header.clear();
    file->rows.clear();
    file->lines = 0;
    std::istringstream in(file->text);
    std::string line;
    bool first_data = true;
    bool table = true;
    std::vector<double> values;
    while (std::getline(in, line)) {
        ++file->lines;
        // getline removes only the newline. Without this, the blank lines of a CRLF file would
        // hold a '\r' and count as data.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        if (line[start] == '!' || line[start] == '#') {
            file->comments.push_back(line.substr(start + 1));
            continue;
        }
        // Once the table has failed, the loop runs on only to count lines and collect comments.
        if (!table) continue;
        std::vector<std::string> fields = split_fields(line);
        if (all_numbers(fields, &values)) {
            // The first row fixes the width, and a header must match it too. A header "f s11"
            // followed by "1 2 3" ends the table, since 3 differs from 2.
            if (!file->rows.empty() && values.size() != file->rows.front().size()) table = false;
            if (!file->header.empty() && values.size() != file->header.size()) table = false;
            if (table) file->rows.push_back(values);
        } else if (first_data) {
            file->header = fields;  // names of the columns, if numbers follow
        } else {
            table = false;
        }
        // Comments and blank lines do not get this far, so a header may follow them and still be
        // the first data line.
        first_data = false;
    }
    // Handles both a broken table and a file with a header but no numbers. comments and lines are
    // kept, since they hold for plain text as well.
    if (!table || file->rows.empty()) {
        file->rows.clear();
        file->header.clear();
    }
}

bool load_data_file(const std::string &path, DataFile *file, std::string *error) {
    *file = DataFile{};
    if (path.empty()) {
        *error = "missing file name";
        return false;
    }
    // Non-blocking open: a FIFO would otherwise wait for a writer here, in
    // the middle of the event loop.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st{};
    // The check is made on the open descriptor, not the path, so it describes the very file read
    // below even if the path is replaced meanwhile. Directories, which can be opened for reading,
    // are refused here too.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = path + " is not a regular file";
        return false;
    }
    if (static_cast<unsigned long long>(st.st_size) > kMaxFileBytes) {
        ::close(fd);
        *error = path + " is larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB";
        return false;
    }
    std::string text;
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = "cannot read " + path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        // The size can grow while the file is read; the cap still holds.
        if (text.size() + static_cast<std::size_t>(n) > kMaxFileBytes) {
            ::close(fd);
            *error = path + " is larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB";
            return false;
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // A NUL byte marks the file as binary. An empty file passes and is shown as text.
    if (text.find('\0') != std::string::npos) {
        *error = path + " is not a text file";
        return false;
    }
    file->path = path;
    // text has to be in place before parse_table, which reads it from file. Both fields are filled
    // only after the checks, so a failed load leaves *file empty.
    file->text = std::move(text);
    parse_table(file);
    return true;
}

}  // namespace vantixdds
