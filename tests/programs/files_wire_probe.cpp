// files_wire_probe.cpp -- runs the remote-file calls named on its command
// line against whatever plays its daemon on its pipes, reporting each as one
// line "files-wire STEP key=value ..." on the standard error it was started
// with.  Steps: open NAME MODE TYPE | read N | write N | seek OFFSET ORIGIN |
// tell | eof | rewind | close | unlink PATH | stat PATH, and for a buffered
// file bopen NAME MODE TYPE | bwrite N | bclose.  Bytes read must be the
// pattern i % 251 (same=1); bytes written are that pattern, bwrite going on
// where the previous one ended.
#include <fcntl.h>
#include <kirv/kirv.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "program_checks.h"

namespace {

int g_results = 2;

void report(const char *format, ...) __attribute__((format(printf, 1, 2)));
void report(const char *format, ...) {
    va_list args;
    va_start(args, format);
    checks::write_line(g_results, "files-wire ", format, args);
    va_end(args);
}

}  // namespace

int main(int argc, char **argv) {
    g_results = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    int parent = -1;
    if (!kirv_init(&argc, argv, &parent)) return 2;
    std::vector<std::string> args(argv + 1, argv + argc);
    std::size_t at = 0;
    auto next = [&]() { return at < args.size() ? args[at++] : std::string(); };
    int handle = -1;
    int number = 0;
    std::size_t written = 0;  // bytes of the pattern taken by bwrite so far
    std::vector<char> pattern(1 << 20);
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i % 251);
    while (at < args.size()) {
        std::string step = next();
        if (step == "open") {
            std::string name = next();
            int mode = std::atoi(next().c_str());
            int type = std::atoi(next().c_str());
            int rc = kirv_yav_fopen(&handle, name.c_str(), mode, type);
            report("open rc=%d handle=%d err=%d", rc, handle, kirv_get_error_no());
        } else if (step == "read") {
            int want = std::atoi(next().c_str());
            std::vector<char> buffer(static_cast<std::size_t>(want) + 16, '\x7f');
            int got = kirv_yav_fread(buffer.data(), 1, want, handle);
            int error = kirv_get_error_no();
            bool same = got >= 0 && std::memcmp(buffer.data(), pattern.data(), static_cast<std::size_t>(got)) == 0;
            // Nothing past what was delivered is touched.
            bool beyond = buffer[static_cast<std::size_t>(got > 0 ? got : 0)] == '\x7f';
            report("read got=%d err=%d same=%d untouched=%d", got, error, same, beyond);
        } else if (step == "write") {
            int count = std::atoi(next().c_str());
            int put = kirv_yav_fwrite(pattern.data(), 1, count, handle);
            report("write put=%d err=%d", put, kirv_get_error_no());
        } else if (step == "seek") {
            long offset = std::atol(next().c_str());
            int origin = std::atoi(next().c_str());
            long position = -7;
            int rc = kirv_yav_fseek(handle, offset, origin, &position);
            report("seek rc=%d position=%ld err=%d", rc, position, kirv_get_error_no());
        } else if (step == "tell") {
            long position = kirv_yav_ftell(handle);
            report("tell position=%ld err=%d", position, kirv_get_error_no());
        } else if (step == "eof") {
            int rc = kirv_yav_feof(handle);
            report("eof rc=%d err=%d", rc, kirv_get_error_no());
        } else if (step == "rewind") {
            int rc = kirv_yav_frewind(handle);
            report("rewind rc=%d err=%d", rc, kirv_get_error_no());
        } else if (step == "close") {
            int rc = kirv_yav_fclose(handle);
            report("close rc=%d err=%d", rc, kirv_get_error_no());
        } else if (step == "unlink") {
            int rc = kirv_yav_funlink(next().c_str());
            report("unlink rc=%d err=%d", rc, kirv_get_error_no());
        } else if (step == "stat") {
            int kind = -1;
            int rc = kirv_yav_fstat(next().c_str(), &kind);
            report("stat rc=%d kind=%d err=%d", rc, kind, kirv_get_error_no());
        } else if (step == "bopen") {
            std::string name = next();
            int mode = std::atoi(next().c_str());
            int type = std::atoi(next().c_str());
            int rc = kirv_fileR_fopen(&number, name.c_str(), mode, type);
            report("bopen rc=%d number=%d err=%d", rc, number, kirv_get_error_no());
        } else if (step == "bwrite") {
            int count = std::atoi(next().c_str());
            int put = kirv_fileR_fwrite(number, 1, count, pattern.data() + written);
            written += put > 0 ? put : 0;
            report("bwrite put=%d err=%d", put, kirv_get_error_no());
        } else if (step == "bclose") {
            int rc = kirv_fileR_fclose(number);
            report("bclose rc=%d err=%d", rc, kirv_get_error_no());
        } else {
            report("unknown step %s", step.c_str());
        }
    }
    report("finished");
    return 0;
}
