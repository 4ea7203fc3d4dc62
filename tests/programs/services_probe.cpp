// services_probe.cpp -- a program that runs the daemon-service calls named on
// its command line, one step after another, and reports each outcome as one
// line "probe[N] STEP rc=R err=E ..." on the standard error it was started
// with (kept aside before the library may forward descriptor 2 to a daemon).
//
// Steps (arguments follow the step word; "(null)" stands for a null pointer;
// "found" and "{found}" for the address the last find, byname or byaddr found):
//   cmd TEXT                 kirv_send_yav_cmd
//   pg                       kirv_query_pg_process, list=... records=N
//   pg-keep | show-kept      keep the list of a kirv_query_pg_process; is it intact later?
//   byname DADDR PROG MODE   kirv_query_process_by_name
//   byaddr DADDR ADDR MODE   kirv_query_process_by_addr
//   find PROG                the first record of PROG in kirv_query_pg_process
//   attach PROG TEXT DADDR PORT   PORT is decimal, or "lookup" for the daemon's port
//   detach                   kirv_detach_process_from_yav
//   connect PROG ADDR        kirv_connect_process without host address (ADDR "found": the last find's)
//   send HANDLE TEXT         CMD to the handle ("last": the last connect's), then kirv_wait: cat= data=
//   broadcast TEXT           kirv_broadcast
//   status N                 kirv_send_status_to_daemon
//   trace TEXT | trace-null  kirv_send_trace_msg
//   own | parent             kirv_query_own_address, kirv_get_parent_info
//   stderr TEXT              a line on stderr, as any program writes one
//   serve N                  answer N commands with DONE of the same text
//   broadcasts N             wait for N broadcasts, reporting each
//   sync                     wait for one line on the FIFO named by SERVICES_PROBE_IN
//   port                     kirv_sock_pmyav_port, in host order
//   pending                  the counts of notified and of queued messages not yet taken
//   setuid UID               drop to that user (before any step that needs it)
//   deinit                   kirv_deinit (ends the process)
// An INTR makes the callback send the daemon command "nested" and report
// "intr-nested rc= err=".  A step whose call fails does not stop the run; the exit code is 0 when
// every step ran.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <kirv/kirv.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "program_checks.h"
#include "step_words.h"

namespace {

using checks::result_line;

int g_step = 0;
KirvWindowHandle g_window = nullptr;
int g_commands_answered = 0;
int g_broadcasts_seen = 0;
char *g_kept_list = nullptr;
std::string g_found;     // the address the last "find" found
int g_last_handle = -1;  // the handle the last "connect" made
std::string g_kept_copy;

const char *arg_or_null(const char *text) { return std::strcmp(text, "(null)") == 0 ? nullptr : text; }

const char *shown(const char *text) { return text != nullptr ? text : "(null)"; }

int count_records(char *list) {
    char *cursor = nullptr;
    if (!kirv_prep_query_result(list, &cursor)) return -1;
    char program[KIRV_QUERY_FIELD_SIZE], address[KIRV_QUERY_FIELD_SIZE], third[KIRV_QUERY_FIELD_SIZE];
    int number = 0, records = 0;
    while (kirv_get_query_result(&cursor, program, address, third, &number)) ++records;
    return records;
}

// remember_first_address keeps the address of a list's first record for
// the steps that take "found".
void remember_first_address(char *list) {
    char *cursor = nullptr;
    char program[KIRV_QUERY_FIELD_SIZE], address[KIRV_QUERY_FIELD_SIZE], third[KIRV_QUERY_FIELD_SIZE];
    int number = 0;
    if (kirv_prep_query_result(list, &cursor) && kirv_get_query_result(&cursor, program, address, third, &number))
        g_found = address;
}

// on_message answers commands and notes broadcasts; the library calls it
// for each message it records for a peer.
int on_message(int handle) {
    if (handle < 0) return 0;
    int category = 0;
    static char text[KIRV_TEXT_AREA + 2];
    text[0] = '\0';
    if (!kirv_recv_msg(handle, &category, text)) return 0;
    if (category == KIRV_CMD) {
        kirv_send_msg(handle, KIRV_DONE, text, 0);
        ++g_commands_answered;
    } else if (category == KIRV_INTR) {
        // A daemon request from an interrupt callback, which may come while
        // the program's thread waits for a daemon reply itself.
        int nested = kirv_send_yav_cmd("nested");
        char line[128];
        int n = std::snprintf(line, sizeof line, "intr-nested rc=%d err=%d\n", nested, kirv_get_error_no());
        (void)!::write(checks::g_results, line, static_cast<std::size_t>(n));
    } else if (category == KIRV_BROADCAST) {
        // Not a step's report: its own line, without the step prefix.
        std::string line = std::string("broadcast-received text=") + text + "\n";
        (void)!::write(checks::g_results, line.data(), line.size());
        ++g_broadcasts_seen;
    }
    return 1;
}

// take_messages dispatches messages until done() holds; false when the
// library says the daemon went away.
template <typename Done>
bool take_messages(Done done) {
    while (!done()) {
        KirvWindowMessage message;
        if (!kirv_window_get_message(g_window, &message, WM_STDIN, WM_STDIN)) return false;
        kirv_vt_stdin_handler();
        if (kirv_get_error_no() == 43) return false;
    }
    return true;
}

bool sync_line(std::string *line) {
    static int fd = -1;
    if (fd < 0) {
        const char *path = std::getenv("SERVICES_PROBE_IN");
        if (path == nullptr) return false;
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
    }
    line->clear();
    char c;
    while (::read(fd, &c, 1) == 1) {
        if (c == '\n') return true;
        *line += c;
    }
    return false;
}

// query_processes asks the daemon for processes by name or by address.
void query_processes(const std::string &step, StepWords &words) {
    const char *daemon = words.next();
    std::string who_text = words.next();
    if (who_text == "found") who_text = g_found;
    const char *who = arg_or_null(who_text.c_str());
    int mode = std::atoi(words.next());
    char *list = reinterpret_cast<char *>(1);
    int rc = step == "byname" ? kirv_query_process_by_name(daemon, who, mode, &list)
                              : kirv_query_process_by_addr(daemon, who, mode, &list);
    remember_first_address(rc ? list : nullptr);
    result_line("%s rc=%d err=%d records=%d list=%s", step.c_str(), rc, kirv_get_error_no(), count_records(list),
           shown(list));
}

// trace sends a trace line, or a null one.
void trace(const std::string &step, StepWords &words) {
    int rc = kirv_send_trace_msg(step == "trace" ? words.next() : nullptr);
    result_line("%s rc=%d", step.c_str(), rc);
}

// Step carries out one step named step, taking its arguments from words,
// and reports its result.
using Step = void (*)(const std::string &step, StepWords &words);

// kSteps maps each step's name to what it does.
const std::map<std::string, Step> kSteps = {
    {"cmd", [](const std::string &, StepWords &words) {
        std::string command = words.next();
        std::size_t at_found = command.find("{found}");
        if (at_found != std::string::npos) command.replace(at_found, 7, g_found);
        int rc = kirv_send_yav_cmd(arg_or_null(command.c_str()));
        result_line("cmd rc=%d err=%d", rc, kirv_get_error_no());
    }},
    {"pg", [](const std::string &, StepWords &) {
        char *list = reinterpret_cast<char *>(1);
        int rc = kirv_query_pg_process(&list);
        result_line("pg rc=%d err=%d records=%d list=%s", rc, kirv_get_error_no(), count_records(list), shown(list));
    }},
    {"pg-keep", [](const std::string &, StepWords &) {
        int rc = kirv_query_pg_process(&g_kept_list);
        g_kept_copy = g_kept_list != nullptr ? g_kept_list : "(null)";
        result_line("pg-keep rc=%d err=%d list=%s", rc, kirv_get_error_no(), shown(g_kept_list));
    }},
    {"show-kept", [](const std::string &, StepWords &) {
        // The list handed out by pg-keep, read again through the same pointer.
        bool intact = g_kept_list != nullptr && g_kept_copy == g_kept_list;
        result_line("show-kept intact=%d list=%s", intact, shown(g_kept_list));
    }},
    {"byname", query_processes},
    {"byaddr", query_processes},
    {"find", [](const std::string &, StepWords &words) {
        std::string wanted = words.next();
        char *list = nullptr;
        int rc = kirv_query_pg_process(&list);
        char *cursor = nullptr;
        std::string found = "(none)";
        char program[KIRV_QUERY_FIELD_SIZE], address[KIRV_QUERY_FIELD_SIZE], third[KIRV_QUERY_FIELD_SIZE];
        int number = 0;
        if (rc && kirv_prep_query_result(list, &cursor))
            while (kirv_get_query_result(&cursor, program, address, third, &number))
                if (wanted == program) {
                    found = address;
                    break;
                }
        g_found = found;
        result_line("find rc=%d err=%d addr=%s", rc, kirv_get_error_no(), found.c_str());
    }},
    {"attach", [](const std::string &, StepWords &words) {
        const char *program = arg_or_null(words.next());
        const char *text = arg_or_null(words.next());
        const char *daemon = words.next();
        std::string port_text = words.next();
        int port = port_text == "lookup" ? kirv_sock_pmyav_port() : htons(std::atoi(port_text.c_str()));
        int rc = kirv_attach_process_to_yav(program, text, daemon, port);
        result_line("attach rc=%d err=%d chan=%d", rc, kirv_get_error_no(), KirvChanType);
    }},
    {"detach", [](const std::string &, StepWords &) {
        int rc = kirv_detach_process_from_yav();
        result_line("detach rc=%d err=%d chan=%d", rc, kirv_get_error_no(), KirvChanType);
    }},
    {"connect", [](const std::string &, StepWords &words) {
        const char *program = words.next();
        std::string address = words.next();
        if (address == "found") address = g_found;
        int handle = -1;
        int rc = kirv_connect_process(&handle, program, address.c_str(), nullptr);
        g_last_handle = handle;
        result_line("connect rc=%d err=%d handle=%d", rc, kirv_get_error_no(), handle);
    }},
    {"send", [](const std::string &, StepWords &words) {
        std::string which = words.next();
        int handle = which == "last" ? g_last_handle : std::atoi(which.c_str());
        const char *text = words.next();
        int rc = kirv_send_msg(handle, KIRV_CMD, text, 0);
        int category = 0;
        unsigned length = 0;
        static char answer[KIRV_TEXT_AREA + 2];
        answer[0] = '\0';
        int waited = rc ? kirv_wait(handle, &category, answer, &length, KIRV_DONE, 0) : 0;
        result_line("send rc=%d err=%d waited=%d cat=%d data=%s", rc, kirv_get_error_no(), waited, category, answer);
    }},
    {"broadcast", [](const std::string &, StepWords &words) {
        int rc = kirv_broadcast(arg_or_null(words.next()));
        result_line("broadcast rc=%d err=%d", rc, kirv_get_error_no());
    }},
    {"status", [](const std::string &, StepWords &words) {
        int rc = kirv_send_status_to_daemon(std::atoi(words.next()));
        result_line("status rc=%d err=%d", rc, kirv_get_error_no());
    }},
    {"trace", trace},
    {"trace-null", trace},
    {"own", [](const std::string &, StepWords &) {
        char own[KIRV_QUERY_FIELD_SIZE] = "";
        int rc = kirv_query_own_address(own);
        result_line("own rc=%d addr=%s", rc, own);
    }},
    {"parent", [](const std::string &, StepWords &) {
        char name[KIRV_QUERY_FIELD_SIZE] = "?", address[KIRV_QUERY_FIELD_SIZE] = "?";
        int rc = kirv_get_parent_info(name, address);
        result_line("parent rc=%d name=%s addr=%s child=%d", rc, name, address, kirv_is_child_of_daemon());
    }},
    {"stderr", [](const std::string &, StepWords &words) {
        std::fprintf(stderr, "%s\n", words.next());
        std::fflush(stderr);
        result_line("stderr rc=1");
    }},
    {"serve", [](const std::string &, StepWords &words) {
        int wanted = g_commands_answered + std::atoi(words.next());
        int rc = take_messages([&] { return g_commands_answered >= wanted; });
        result_line("serve rc=%d err=%d answered=%d", rc, kirv_get_error_no(), g_commands_answered);
    }},
    {"broadcasts", [](const std::string &, StepWords &words) {
        int wanted = g_broadcasts_seen + std::atoi(words.next());
        int rc = take_messages([&] { return g_broadcasts_seen >= wanted; });
        result_line("broadcasts rc=%d err=%d seen=%d", rc, kirv_get_error_no(), g_broadcasts_seen);
    }},
    {"sync", [](const std::string &, StepWords &) {
        std::string line;
        int rc = sync_line(&line);
        result_line("sync rc=%d line=%s", rc, line.c_str());
    }},
    {"port", [](const std::string &, StepWords &) {
        int port = kirv_sock_pmyav_port();
        result_line("port value=%d", port < 0 ? port : ntohs(static_cast<uint16_t>(port)));
    }},
    {"pending", [](const std::string &, StepWords &) {
        result_line("pending stdin=%d queue=%d", kirv_stdinMsgCount(0), kirv_queueMsgCount(0));
    }},
    {"setuid", [](const std::string &, StepWords &words) {
        uid_t uid = static_cast<uid_t>(std::atoi(words.next()));
        int rc = ::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0;
        result_line("setuid rc=%d", rc);
    }},
    {"deinit", [](const std::string &, StepWords &) {
        result_line("deinit");
        kirv_deinit();
    }},
};

}  // namespace

int main(int argc, char **argv) {
    checks::keep_results("probe[0] ");
    int parent = -1;
    if (!kirv_init(&argc, argv, &parent)) {
        result_line("init rc=0 err=%d", kirv_get_error_no());
        return 2;
    }
    g_window = kirv_window_create();
    QOvtMainLoop(g_window);
    kirv_set_callback(on_message);

    StepWords words(argc, argv);
    while (words.more()) {
        ++g_step;
        checks::g_result_prefix = "probe[" + std::to_string(g_step) + "] ";
        std::string step = words.next();
        auto found = kSteps.find(step);
        if (found == kSteps.end()) {
            result_line("unknown step %s", step.c_str());
            return 3;
        }
        found->second(step, words);
    }
    return 0;
}
