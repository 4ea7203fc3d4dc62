// report_file.h -- the report of the driver programs: findings go line by
// line to a file (a FIFO the test reads), each line flushed at once so that
// the test sees it while the program goes on.
#pragma once

#include <cstdarg>
#include <cstdio>

// g_report is stderr until the program opens the report file it was given.
inline FILE *g_report = stderr;

// report writes one finding as a line of the report.
inline void report(const char *format, ...) __attribute__((format(printf, 1, 2)));
inline void report(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(g_report, format, args);
    va_end(args);
    std::fputc('\n', g_report);
    std::fflush(g_report);
}
