// log.cpp -- the daemon's log: one line per event with an ISO-8601 time
// stamp, to standard error or a file (reopened on SIGHUP), filtered by level;
// the programs' own output has a switch of its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "yav.h"

namespace kirv::yav {

namespace {

int g_fd = 2;
std::string g_file;
LogLevel g_level = LogLevel::kInfo;
bool g_output = true;
// Under a journal the lines carry its priority prefixes and no time stamp:
// the journal stamps every line itself.
bool g_journal = false;

struct LevelInfo {
    const char *name;
    int priority;  // the journal's priority of the level
};
const LevelInfo kLevels[] = {{"error", 3}, {"warning", 4}, {"info", 6}, {"debug", 7}};

int open_file(const std::string &file) {
    // O_CLOEXEC: the log must not leak into the children, whose stderr we read.
    return ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

// standard_error_is_journal is true when JOURNAL_STREAM names the device and
// inode of descriptor 2, as the service manager sets it for a service whose
// standard error is the journal.
bool standard_error_is_journal() {
    const char *stream = std::getenv("JOURNAL_STREAM");
    if (!stream || !*stream) return false;
    unsigned long long device = 0, inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
    struct stat st{};
    return ::fstat(2, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

// time_stamp writes "2026-12-31T23:59:59.123+01:00", local time with its offset.
void time_stamp(char *out, std::size_t size) {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    tm parts{};
    ::localtime_r(&now.tv_sec, &parts);
    char date[32], zone[8];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &parts);
    std::strftime(zone, sizeof zone, "%z", &parts);  // "+0100"
    std::snprintf(out, size, "%s.%03ld%.3s:%.2s", date, static_cast<long>(now.tv_usec / 1000), zone, zone + 3);
}

void write_all(const char *bytes, std::size_t count) {
    while (count > 0) {
        ssize_t n = ::write(g_fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a full disk or a closed stderr loses the line, never the daemon
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
}

bool is_printable(char c) { return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f; }

void append_escape(std::string *out, unsigned char c) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", c);
    *out += hex;
}

std::string escape_unprintable(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (is_printable(c)) out.push_back(c);
        else append_escape(&out, static_cast<unsigned char>(c));
    }
    return out;
}

// emit writes one line: one write call, so lines never interleave.
void emit(int priority, const char *label, const char *text) {
    char prefix[64];
    if (g_journal) std::snprintf(prefix, sizeof prefix, "<%d>", priority);
    else time_stamp(prefix, sizeof prefix);
    std::string line = prefix;
    if (!g_journal) line += ' ';
    line += "yav ";
    line += label;
    line += ": ";
    // Whatever reached the line unescaped, no control byte or byte of a
    // multi-byte sequence gets to the log: one event stays one line.
    line += escape_unprintable(text);
    line += '\n';
    write_all(line.data(), line.size());
}

}  // namespace

bool log_open(const std::string &file, LogLevel level, bool program_output) {
    g_level = level;
    g_output = program_output;
    g_file = file;
    if (file.empty()) {
        g_fd = 2;
        g_journal = standard_error_is_journal();
        return true;
    }
    int fd = open_file(file);
    if (fd < 0) return false;
    g_fd = fd;
    return true;
}

void log_reopen() {
    if (g_file.empty()) {
        YAV_INFO("SIGHUP: the log is standard error; nothing to reopen");
        return;
    }
    int fd = open_file(g_file);
    if (fd < 0) {
        YAV_ERROR("SIGHUP: cannot reopen the log %s: %s; logging on to the old file", g_file.c_str(),
                  std::strerror(errno));
        return;
    }
    ::close(g_fd);
    g_fd = fd;
    YAV_INFO("log reopened on SIGHUP");
}

void log_close() {
    if (g_fd > 2) ::close(g_fd);
    g_fd = 2;
}

bool log_enabled(LogLevel level) { return level <= g_level; }

void log_line(LogLevel level, const char *format, ...) {
    if (!log_enabled(level)) return;
    char line[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    const LevelInfo &info = kLevels[static_cast<int>(level)];
    emit(info.priority, info.name, line);
}

void log_output(const std::string &source, std::string_view line) {
    if (!g_output) return;
    emit(6, "output", ("[" + source + "] " + printable(line, 4000)).c_str());
}

std::string printable(std::string_view bytes, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        // A backslash is doubled, so "\\x0a" in a line is never a byte sent as text.
        if (c == '\\') {
            out += "\\\\";
        } else if (is_printable(static_cast<char>(c))) {
            out.push_back(static_cast<char>(c));
        } else {
            append_escape(&out, c);
        }
    }
    if (bytes.size() > limit) out += "...";
    return out;
}

}  // namespace kirv::yav
