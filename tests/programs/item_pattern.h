// item_pattern.h -- the bytes engine_peer sends as stream items, shared with
// the tests that check them: each item's bytes tell it from the next.
#pragma once

#include <cstddef>
#include <string>

// item_pattern gives size bytes of the lower-case alphabet, item index
// starting index letters further on.
inline std::string item_pattern(int index, int size) {
    std::string s(static_cast<std::size_t>(size), '\0');
    for (int i = 0; i < size; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>('a' + (index + i) % 26);
    return s;
}
