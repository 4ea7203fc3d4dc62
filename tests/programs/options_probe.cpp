// options_probe.cpp -- a program that starts the library with its own
// command line and reports, one "probe.KEY=VALUE" line each on stderr, the
// state that start-up leaves behind.  Environment switches choose extras:
//   PROBE_ARGC0=1       call kirv_init with a count of 0
//   PROBE_CLOSE=0,1     close these standard descriptors before kirv_init
//   PROBE_SECOND=1      call kirv_init a second time with another vector
//   PROBE_GRANDCHILD=1  start /bin/sh writing to its stdout and stderr, and
//                       write "CHAN" on the channel itself
//   PROBE_DEINIT=1      end through kirv_deinit instead of _exit(0)
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "kirv/kirv.h"

namespace {

bool flag(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr && std::strcmp(value, "1") == 0;
}

void report(const char *key, const std::string &value) { std::fprintf(stderr, "probe.%s=%s\n", key, value.c_str()); }
void report(const char *key, long value) { report(key, std::to_string(value)); }

std::string text_or_null(const char *text) { return text != nullptr ? text : "(null)"; }

void close_requested() {
    const char *list = std::getenv("PROBE_CLOSE");
    if (list == nullptr) return;
    for (const char *at = list; *at != '\0'; ++at)
        if (*at >= '0' && *at <= '2') close(*at - '0');
}

void report_options() {
    for (int i = 0; i < KIRV_NUM_OPTIONS; ++i) {
        std::string key = std::string("opt") + KirvArgs[i].name;
        intptr_t value = KirvArgs[i].value;
        if (value == 0 || value == 1)
            report(key.c_str(), static_cast<long>(value));
        else
            report(key.c_str(), reinterpret_cast<const char *>(value));
    }
}

void report_entry(const char *key, int handle) {
    char *program = nullptr;
    char *address = nullptr;
    int found = kirv_query_handle_address(handle, &program, &address);
    report((std::string(key) + ".found").c_str(), found);
    if (!found) return;
    report((std::string(key) + ".program").c_str(), text_or_null(program));
    report((std::string(key) + ".address").c_str(), text_or_null(address));
}

void start_grandchild() {
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", "printf grandchild-stdout; printf grandchild-stderr >&2", static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    report("grandchild.status", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::printf("probe-stdout");
    std::fflush(stdout);
    report("chan.write", static_cast<long>(write(stdout_handle, "CHAN", 4)));
}

}  // namespace

int main(int argc, char **argv) {
    // No controlling terminal: the probe behaves the same under a developer's
    // terminal as in a build job.
    setsid();
    close_requested();

    // The wall clock on both sides of the reading: the process may be
    // descheduled in between, and time() may lag the precise clock by a tick.
    long clock_before = static_cast<long>(std::time(nullptr));
    int seconds = -1, microseconds = -1;
    kirv_total_time(&seconds, &microseconds);
    long clock_after = static_cast<long>(std::time(nullptr));
    report("before.total_time", seconds);
    report("before.clock_before", clock_before);
    report("before.clock", clock_after);
    report("before.errno", kirv_get_error_no());
    report("before.chan", KirvChanType);

    int count = flag("PROBE_ARGC0") ? 0 : argc;
    int parent = -7;
    int result = kirv_init(&count, argv, &parent);
    report("init", result);
    report("errno", KirvErrorNo);
    report("parent", parent);
    report("argc", count);
    std::string words;
    for (int i = 0; i < count; ++i) words += std::string(i ? "|" : "") + text_or_null(argv[i]);
    report("argv", words);
    if (count >= 0 && count <= argc) report("argv_terminated", argv[count] == nullptr ? 1 : 0);
    report("chan", KirvChanType);
    report("chan_type", kirv_chan_type());
    report("table", kirv_num_chan(-1));
    report("sleep", KirvSleepSecond);
    report("asciionly", kirv_if_asciionly());
    report("debug", kirv_debug_true());
    report("yav_debug", yav_debugMode());
    report("trace", kirvDebugMode());
    report("stdin_handle", stdin_handle);
    report("stdout_handle", stdout_handle);
    report("stderr_handle", stderr_handle);
    report("stdin_fildes", stdin_fildes);
    report("stdout_fildes", stdout_fildes);
    report("stderr_fildes", stderr_fildes);
    char own[KIRV_ADDRESS_MAX + 1] = "";
    kirv_query_own_address(own);
    report("own_address", own);
    char *message = nullptr;
    kirv_no_memory_msg(0, 0, &message);
    report("lowmem", std::string(message != nullptr ? message : "", message ? std::strcspn(message, "\n") : 0));
    report_options();
    if (parent >= 0) report_entry("parent_entry", parent);

    if (flag("PROBE_SECOND")) {
        char name[] = "second";
        char option[] = "-yav_nochan";
        char *second[] = {name, option, nullptr};
        int second_count = 2;
        int second_parent = -7;
        report("second.init", kirv_init(&second_count, second, &second_parent));
        report("second.parent", second_parent);
        report("second.argc", second_count);
        report("second.argv1", text_or_null(second[1]));
        report("second.chan", KirvChanType);
    }
    if (flag("PROBE_GRANDCHILD")) start_grandchild();
    report("done", 1);
    std::fflush(nullptr);
    if (flag("PROBE_DEINIT")) kirv_deinit();
    _exit(0);
}
