// log.cpp -- the daemon's log: one timestamped line per event, to standard
// error or a file, filtered by level.
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "yav.h"

namespace kirv::yav {

namespace {

// Each message is formatted into one line and written to a single stream, unless its level is
// above the configured one. Stream and level are shared by the whole daemon: without an open log,
// lines go to standard error, and the level is info until log_open sets another.
FILE *g_out = nullptr;
LogLevel g_level = LogLevel::kInfo;

// Indexed by the LogLevel value, so the order must match the enum.
const char *const kLevelNames[] = {"error", "info", "debug"};

}  // namespace

bool log_open(const std::string &file, LogLevel level) {
    g_level = level;
    if (file.empty()) {
        g_out = stderr;
        return true;
    }
    // O_CLOEXEC: the log must not leak into the children, whose stderr we read.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    g_out = ::fdopen(fd, "a");
    if (!g_out) {
        ::close(fd);
        return false;
    }
    return true;
}

void log_close() {
    // Standard error is not the log's to close.
    if (g_out && g_out != stderr) std::fclose(g_out);
    g_out = nullptr;
}

bool log_enabled(LogLevel level) { return level <= g_level; }

void log_line(LogLevel level, const char *format, ...) {
    if (!log_enabled(level)) return;
    FILE *out = g_out ? g_out : stderr;
    timeval now{};
    ::gettimeofday(&now, nullptr);
    tm parts{};
    ::gmtime_r(&now.tv_sec, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &parts);
    char line[4096];
    va_list args;
    va_start(args, format);
    // A message longer than 4095 bytes is cut to fit, not dropped.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // Microseconds are cut to milliseconds and padded: 45678 is written as .045.
    std::fprintf(out, "%s.%03ld yav %s: %s\n", stamp, static_cast<long>(now.tv_usec / 1000),
                 kLevelNames[static_cast<int>(level)], line);
    // Flushed per line, so the log is complete even if the daemon dies right after.
    std::fflush(out);
}

// The limit counts input bytes, not output: an escaped byte takes four characters, so a newline
// becomes \x0a.
std::string printable(std::string_view bytes, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7f) {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    if (bytes.size() > limit) out += "...";
    return out;
}

}  // namespace kirv::yav
