// zuvovaz_stream_fuzz.cpp -- outside bytes through the graphics server's
// stream parser, one item per line: nothing may read out of bounds, and a
// data set that is accepted must be consistent (every column as long as
// its group has records).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "stream_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    zuvovaz::StreamParser parser;
    const char *bytes = reinterpret_cast<const char *>(data);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i < size && bytes[i] != '\n') continue;
        parser.item(bytes + start, i - start);
        start = i + 1;
    }
    if (!parser.finish()) return 0;
    zuvovaz::DataSet set = parser.take();
    for (const zuvovaz::Group &group : set.groups) {
        if (group.columns.size() != group.fields.size()) std::abort();
        for (std::size_t f = 0; f < group.fields.size(); ++f) {
            const zuvovaz::Column &c = group.columns[f];
            std::size_t n = zuvovaz::is_numeric(group.fields[f].type) ? c.numbers.size() : c.texts.size();
            if (n != group.rows) std::abort();
            if (!zuvovaz::is_numeric(group.fields[f].type) && c.text_missing.size() != group.rows) std::abort();
        }
    }
    return 0;
}
