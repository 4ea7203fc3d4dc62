// program_checks.h -- how the test programs check their own results and tell
// the test what they found.  Three kinds of output:
//   - report lines: report() writes one finding as a line of the report
//     (stderr, or the report file a driver was given), flushed at once, and
//     result_line() writes a probe's result line with one write(2), so that
//     a reader that sees the start of a line has all of it even while the
//     library writes to the same descriptor;
//   - checks that stop the run: CHECK reports "FAIL line N: ..." with the
//     program's error context and exits 1; fail() does the same for a
//     surprise the program describes itself;
//   - checks that go on: CHECK_EQ and CHECK_TEXT report "check failed: ..."
//     on stderr and mark the run failed; finish() ends the program with exit
//     code 0 only when every such check held.
#pragma once

#include <fcntl.h>
#include <kirv/kirv.h>
#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace checks {

// ---- report lines --------------------------------------------------------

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

// write_line writes prefix, the formatted text and a newline to fd with one
// write; a text too long for the line is cut.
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

// ---- result lines of the probes -----------------------------------------

// A probe writes its result lines to a copy of stderr taken before the
// library starts, which may point stderr elsewhere; each line begins with
// the probe's prefix.
inline int g_results = 2;
inline std::string g_result_prefix;

// keep_results takes the copy of stderr and names the prefix.
inline void keep_results(const std::string &prefix) {
    g_results = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    g_result_prefix = prefix;
}

// result_line writes one result line with one write.
inline void result_line(const char *format, ...) __attribute__((format(printf, 1, 2)));
inline void result_line(const char *format, ...) {
    va_list args;
    va_start(args, format);
    write_line(g_results, g_result_prefix.c_str(), format, args);
    va_end(args);
}

// ---- checks that stop the run --------------------------------------------

// library_errors is the error context of a failed CHECK: the library's error.
inline std::string library_errors() {
    const int number = kirv_get_error_no();
    return "error " + std::to_string(number) + ": " + kirv_get_error_message(number);
}
// g_error_context names what went wrong besides the condition; a program
// whose calls keep errors of their own installs its own.
inline std::string (*g_error_context)() = library_errors;

// fail reports "FAIL: <text>" and ends the run with exit code 1.
[[noreturn]] inline void fail(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] inline void fail(const char *format, ...) {
    char text[8192];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    report("FAIL: %s", text);
    std::exit(1);
}

[[noreturn]] inline void check_stopped(int line, const char *condition) {
    report("FAIL line %d: %s (%s)", line, condition, g_error_context().c_str());
    std::exit(1);
}

// ---- checks that go on ---------------------------------------------------

inline bool &failed() {
    static bool value = false;
    return value;
}

inline void check_failed(const char *file, int line, const std::string &what) {
    std::fprintf(stderr, "check failed: %s:%d: %s\n", file, line, what.c_str());
    std::fflush(stderr);
    failed() = true;
}

inline std::string show(long long value) { return std::to_string(value); }
inline std::string show(const std::string &value) { return "\"" + value + "\""; }

inline void check_eq(const char *file, int line, const char *expression, long long actual, long long expected) {
    if (actual != expected)
        check_failed(file, line, std::string(expression) + " is " + show(actual) + ", expected " + show(expected));
}

inline void check_text(const char *file, int line, const char *expression, const char *actual, const char *expected) {
    std::string a = actual ? actual : "(null)";
    if (a != expected)
        check_failed(file, line, std::string(expression) + " is " + show(a) + ", expected " + show(std::string(expected)));
}

// marker sends a DATA text to the parent (handle 0): the test side reads it
// as the proof that nothing else went out before it.
inline void marker(const char *text) {
    if (!kirv_send_msg(0, KIRV_DATA, text, 0)) check_failed(__FILE__, __LINE__, std::string("marker not sent: ") + text);
}

// start runs kirv_init and returns the scenario name, the first argument
// ("" when none).
inline std::string start(int *argc, char **argv) {
    int parent = -1;
    if (!kirv_init(argc, argv, &parent)) {
        std::fprintf(stderr, "kirv_init failed: %d\n", KirvErrorNo);
        _exit(2);
    }
    return *argc > 1 ? argv[1] : "";
}

// Scenario is one of the scenarios a program can run, by its name.
struct Scenario {
    const char *name;
    void (*run)();
};

// run_scenario runs the scenario named name; an unknown name fails the run.
template <std::size_t N>
inline void run_scenario(const std::string &name, const Scenario (&scenarios)[N]) {
    for (const Scenario &scenario : scenarios)
        if (name == scenario.name) return scenario.run();
    check_failed(__FILE__, __LINE__, "unknown scenario " + name);
}

// finish ends the program: kirv_deinit (exit code 0) when every check
// held, else exit code 1 without the library's farewell.
[[noreturn]] inline void finish() {
    if (failed()) {
        std::fflush(stderr);
        _exit(1);
    }
    kirv_deinit();
    _exit(0);
}

}  // namespace checks

#define CHECK(condition)                                                     \
    do {                                                                     \
        if (!(condition)) checks::check_stopped(__LINE__, #condition);       \
    } while (0)
#define CHECK_EQ(actual, expected) checks::check_eq(__FILE__, __LINE__, #actual, (actual), (expected))
#define CHECK_TEXT(actual, expected) checks::check_text(__FILE__, __LINE__, #actual, (actual), (expected))
