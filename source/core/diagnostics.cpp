// diagnostics.cpp -- the one writer of the library's diagnostic and trace
// lines: each is formatted into a buffer on the caller's stack and written
// to descriptor 2 with one write(2), or handed line by line to the program's
// log handler.
//
// No C library stream is involved: the reader thread writes diagnostics
// while the program's thread is frozen, possibly inside the stream lock of
// stderr, and must neither block on that lock nor allocate.
#include <cstdio>
#include <cstring>

#include "core/core.h"

namespace kirv {
namespace {

// Room for the longest line written: a traced packet head with its data
// shown in full is cut here.
constexpr std::size_t kLineSize = 65536;

std::atomic<bool> g_trace{false};

// The program's handler of the library's lines (kirv_set_log_handler), or
// none: the lines then go to descriptor 2.
std::atomic<KirvLogHandler> g_handler{nullptr};
std::atomic<void *> g_handler_context{nullptr};

// emit writes the formatted text, or gives it line by line (without the line
// feeds) to the program's handler.
void emit(int level, char *text, std::size_t length) {
    KirvLogHandler handler = g_handler.load();
    if (handler == nullptr) {
        (void)platform::write_all(2, text, length);
        return;
    }
    void *context = g_handler_context.load();
    char *line = text;
    char *end = text + length;
    while (line < end) {
        char *feed = static_cast<char *>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
        char *stop = feed != nullptr ? feed : end;
        *stop = '\0';
        handler(level, line, context);
        line = stop + 1;
    }
}

void vwrite(int level, const char *format, va_list args) {
    char line[kLineSize];
    int n = std::vsnprintf(line, sizeof line, format, args);
    if (n <= 0) return;
    std::size_t length = static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1;
    emit(level, line, length);
}

}  // namespace

bool ipc_trace() { return g_trace.load(std::memory_order_relaxed); }

void set_ipc_trace(bool on) { g_trace.store(on); }

void vsay(const char *format, va_list args) { vwrite(KIRV_LOG_DIAGNOSTIC, format, args); }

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
    vwrite(KIRV_LOG_TRACE, format, args);
    va_end(args);
}

}  // namespace kirv

extern "C" {

int kirvDebugMode(void) { return kirv::ipc_trace() ? 1 : 0; }

int kirv_set_log_handler(KirvLogHandler handler, void *context) {
    kirv::g_handler_context.store(context);
    kirv::g_handler.store(handler);
    return 1;
}

}  // extern "C"
