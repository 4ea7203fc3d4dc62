// one_write_line.h -- how the probe programs write their results: each line
// goes out with one write, so that a reader that sees the start of a line
// has all of it, even while the library writes to the same descriptor.
#pragma once

#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>

// write_line writes prefix, the formatted text and a newline to fd; a text
// too long for the line is cut.
inline void write_line(int fd, const char *prefix, const char *format, va_list args) {
    char line[8192];
    int head = std::snprintf(line, sizeof line, "%s", prefix);
    std::size_t n = head < 0 ? 0 : static_cast<std::size_t>(head);
    if (n > sizeof line - 2) n = sizeof line - 2;
    int added = std::vsnprintf(line + n, sizeof line - n - 1, format, args);
    if (added > 0) n += static_cast<std::size_t>(added) < sizeof line - n - 2 ? static_cast<std::size_t>(added)
                                                                               : sizeof line - n - 2;
    line[n++] = '\n';
    (void)!::write(fd, line, n);
}
