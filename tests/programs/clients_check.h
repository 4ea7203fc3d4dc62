// clients_check.h -- what the client test programs share: checks that
// report on stderr and mark the run failed, markers the test side waits
// for, and the program's end.  A program runs one scenario named by its
// first argument; its exit code tells the test whether every check held.
#pragma once

#include <kirv/kirv.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace clients_test {

inline bool &failed() {
    static bool value = false;
    return value;
}

inline void report(const char *file, int line, const std::string &what) {
    std::fprintf(stderr, "check failed: %s:%d: %s\n", file, line, what.c_str());
    std::fflush(stderr);
    failed() = true;
}

inline std::string show(long long value) { return std::to_string(value); }
inline std::string show(const std::string &value) { return "\"" + value + "\""; }

inline void check_eq(const char *file, int line, const char *expression, long long actual, long long expected) {
    if (actual != expected) report(file, line, std::string(expression) + " is " + show(actual) + ", expected " + show(expected));
}

inline void check_text(const char *file, int line, const char *expression, const char *actual, const char *expected) {
    std::string a = actual ? actual : "(null)";
    if (a != expected) report(file, line, std::string(expression) + " is " + show(a) + ", expected " + show(std::string(expected)));
}

// marker sends a DATA text to the parent (handle 0): the test side reads it
// as the proof that nothing else went out before it.
inline void marker(const char *text) {
    if (!kirv_send_msg(0, KIRV_DATA, text, 0)) report(__FILE__, __LINE__, std::string("marker not sent: ") + text);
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

// start runs kirv_init and returns the scenario name ("" when none).
inline std::string start(int *argc, char **argv) {
    int parent = -1;
    if (!kirv_init(argc, argv, &parent)) {
        std::fprintf(stderr, "kirv_init failed: %d\n", KirvErrorNo);
        _exit(2);
    }
    return *argc > 1 ? argv[1] : "";
}

}  // namespace clients_test

#define CHECK_EQ(actual, expected) clients_test::check_eq(__FILE__, __LINE__, #actual, (actual), (expected))
#define CHECK_TEXT(actual, expected) clients_test::check_text(__FILE__, __LINE__, #actual, (actual), (expected))
