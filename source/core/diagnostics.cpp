// diagnostics.cpp -- the one writer of the library's diagnostic and trace
// lines: each is formatted into a buffer on the caller's stack and written
// to descriptor 2 with one write(2).
//
// No C library stream is involved: the reader thread writes diagnostics
// while the program's thread is frozen, possibly inside the stream lock of
// stderr, and must neither block on that lock nor allocate.
#include <cstdio>

#include "core/core.h"

namespace kirv {
namespace {

// Room for the longest line written: a traced packet head with its data
// shown in full is cut here.
constexpr std::size_t kLineSize = 65536;

std::atomic<bool> g_trace{false};

}  // namespace

bool ipc_trace() { return g_trace.load(std::memory_order_relaxed); }

void set_ipc_trace(bool on) { g_trace.store(on); }

void vsay(const char *format, va_list args) {
    char line[kLineSize];
    int n = std::vsnprintf(line, sizeof line, format, args);
    if (n <= 0) return;
    std::size_t length = static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1;
    (void)platform::write_all(2, line, length);
}

void say(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vsay(format, args);
    va_end(args);
}

void trace(const char *format, ...) {
    if (!ipc_trace()) return;
    va_list args;
    va_start(args, format);
    vsay(format, args);
    va_end(args);
}

}  // namespace kirv

extern "C" int kirvDebugMode(void) { return kirv::ipc_trace() ? 1 : 0; }
