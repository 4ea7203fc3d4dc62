// api_client.cpp -- the client side of the public-API tests.  Each scenario
// drives api_server (or a foreign program) through the real daemon, checks
// every result itself, and writes its findings line by line to the report
// file (a FIFO the test reads), ending with "PASS <scenario>"; the first
// surprise writes "FAIL ..." and exits 1.
//
//   api_client -scenario NAME [-report PATH]     (default report: stderr)
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kirv/kirv.h"
#include "program_checks.h"

namespace {

using checks::fail;
using checks::g_report;
using checks::report;

char g_data[KIRV_MAX_PACKET];

std::string name_of(int category) {
    char name[KIRV_CATEGORY_NAME_MAX] = "?";
    kirv_util_int_to_category(category, name);
    return name;
}

std::string address(int handle) {
    char *program = nullptr, *at = nullptr;
    return kirv_query_handle_address(handle, &program, &at) && at != nullptr ? at : "";
}

std::string own_address() {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return std::to_string(::getpid()) + "@" + host;
}

pid_t pid_of(const std::string &at) { return static_cast<pid_t>(std::atol(at.c_str())); }

int start(const char *program, int mode) {
    int handle = -1;
    char reason[KIRV_TEXT_AREA] = "";
    if (!kirv_invoke(&handle, program, nullptr, nullptr, mode, reason, nullptr)) {
        fail("invoking %s: \"%s\" (error %d)", program, reason, kirv_get_error_no());
    }
    return handle;
}

// wait_for waits for the peer's next message and insists on its category
// and, when given, its text.
std::string wait_for(int handle, int wanted, const char *text = nullptr) {
    int category = 0;
    unsigned length = 0;
    g_data[0] = '\0';
    if (!kirv_wait(handle, &category, g_data, &length, KIRV_NONE, 0)) {
        fail("waiting for %s (error %d)", name_of(wanted).c_str(), kirv_get_error_no());
    }
    if (category != wanted || (text != nullptr && std::strcmp(g_data, text) != 0)) {
        fail("expected %s \"%s\", got %s \"%s\"", name_of(wanted).c_str(), text ? text : "*",
             name_of(category).c_str(), g_data);
    }
    return g_data;
}

void cmd(int handle, const std::string &text) { CHECK(kirv_send_msg(handle, KIRV_CMD, text.c_str(), 0) == 1); }

std::string expected_item(long i, long size) {
    std::string item = std::to_string(i) + ":";
    while (static_cast<long>(item.size()) < size) item.push_back(static_cast<char>('a' + item.size() % 26));
    return item;
}

// read_stream reads count items one by one and the END that follows.
void read_stream(int handle, long count, long size) {
    for (long i = 1;; ++i) {
        int category = 0;
        unsigned length = 0;
        CHECK(kirv_read_data(handle, &category, g_data, &length) == 1);
        if (category == KIRV_END) {
            CHECK(i == count + 1);
            CHECK(std::string(g_data) == std::to_string(count) + " items");
            return;
        }
        CHECK(category == KIRV_DATA);
        CHECK(length == static_cast<unsigned>(size));
        CHECK(std::string(g_data, length) == expected_item(i, size));
    }
}

std::string status_of(int handle, int *status) {
    char text[KIRV_TEXT_AREA] = "stale";
    CHECK(kirv_query_status(handle, status, text) == 1);
    return text;
}

// ---- scenarios -------------------------------------------------------------

void commands() {
    const int s = start("api_server", 0);
    cmd(s, "echo hello there");
    wait_for(s, KIRV_DONE, "hello there");
    cmd(s, "fail on purpose");
    wait_for(s, KIRV_ERROR, "on purpose");
    const long shapes[][2] = {{500, 64}, {40, 4096}, {6, 32768}, {3, 40000}, {0, 8}};
    for (const auto &shape : shapes) {
        cmd(s, "stream " + std::to_string(shape[0]) + " " + std::to_string(shape[1]));
        wait_for(s, KIRV_BEGIN, ("stream " + std::to_string(shape[0])).c_str());
        read_stream(s, shape[0], shape[1]);
        wait_for(s, KIRV_DONE, "streamed");
        report("stream of %ld items of %ld bytes read back", shape[0], shape[1]);
    }
    // The status question reads on past the END and the DONE: the items
    // that came before the END are still handed out afterwards.
    cmd(s, "stream 30 16");
    wait_for(s, KIRV_BEGIN, "stream 30");
    int status = -1;
    status_of(s, &status);
    CHECK(status == KIRV_IDLE);
    read_stream(s, 30, 16);
    report("items read after the END was recorded");
    CHECK(kirv_kill(s) == 1);
}

void interrupt() {
    const int s = start("api_server", 0);
    // The server computes inside its callback and never looks at its
    // channel: only the reader thread's INTR can end the loop in time.
    cmd(s, "spin 60");
    CHECK(kirv_send_msg(s, KIRV_INTR, nullptr, 0) == 1);
    wait_for(s, KIRV_DONE, "interrupted");
    cmd(s, "echo carried on");
    wait_for(s, KIRV_DONE, "carried on");
    CHECK(kirv_kill(s) == 1);
}

void status() {
    const int s = start("api_server", 0);
    int code = -1;
    CHECK(status_of(s, &code).empty());
    CHECK(code == KIRV_IDLE);
    cmd(s, "work");
    const std::string text = status_of(s, &code);
    CHECK(code == KIRV_BUSY);
    CHECK(text.rfind("step ", 0) == 0);
    report("busy: %s", text.c_str());
    CHECK(kirv_send_msg(s, KIRV_INTR, nullptr, 0) == 1);
    CHECK(wait_for(s, KIRV_DONE).rfind("interrupted at step ", 0) == 0);
    CHECK(status_of(s, &code).empty());
    CHECK(code == KIRV_IDLE);
    // While this process sends a stream the answer is local.
    CHECK(kirv_send_msg(s, KIRV_BEGIN, "upload", 0) == 1);
    CHECK(kirv_send_msg(s, KIRV_DATA, "item", 0) == 1);
    CHECK(status_of(s, &code) == "sending data");
    CHECK(code == KIRV_BUSY);
    CHECK(kirv_send_msg(s, KIRV_END, "done", 0) == 1);
    CHECK(kirv_kill(s) == 1);
}

void kill_server() {
    const int s = start("api_server", 0);
    const std::string at = address(s);
    cmd(s, "echo alive");
    wait_for(s, KIRV_DONE, "alive");
    CHECK(kirv_kill(s) == 1);
    int found = -1;
    CHECK(kirv_query_kirv_handle(&found, at.c_str()) == 0);
    CHECK(address(s).empty());
    CHECK(kirv_kill(s) == 0);
    CHECK(kirv_get_error_no() == 31);
    report("killed %s", at.c_str());
}

void restart() {
    const int s = start("api_server", 1);
    const int t = start("api_server", 0);
    const std::string old_address = address(s);
    // The other process is told where the server is and uses that entry
    // with auto-restart of its own.
    CHECK(kirv_enable_server(t, "buddy", old_address.c_str()) == 1);
    cmd(t, "adopt buddy");
    const std::string t_handle = wait_for(t, KIRV_DONE);
    CHECK(::kill(pid_of(old_address), SIGKILL) == 0);
    wait_for(s, KIRV_SRVR_ERR);
    int found = -1;
    CHECK(kirv_query_kirv_handle(&found, old_address.c_str()) == 1);  // dead, not free
    CHECK(found == s);
    cmd(s, "echo started again");
    wait_for(s, KIRV_DONE, "started again");
    const std::string new_address = address(s);
    CHECK(!new_address.empty() && new_address != old_address);
    report("restarted %s as %s", old_address.c_str(), new_address.c_str());
    // The notice reached the other process, whose entry follows the move.
    cmd(t, "address-of " + t_handle);
    wait_for(t, KIRV_DONE, new_address.c_str());

    const int u = start("api_server", 0);
    const std::string u_address = address(u);
    CHECK(::kill(pid_of(u_address), SIGKILL) == 0);
    wait_for(u, KIRV_SRVR_ERR);
    CHECK(kirv_query_kirv_handle(&found, u_address.c_str()) == 0);
    CHECK(kirv_send_msg(u, KIRV_CMD, "echo", 0) == 0);
    CHECK(kirv_get_error_no() == 31);
    CHECK(kirv_kill(s) == 1);
    CHECK(kirv_kill(t) == 1);
}

int g_gone_calls = 0;
int count_gone(int handle) {
    if (handle == -1) ++g_gone_calls;
    return 0;
}

void daemon_gone() {
    const int s = start("api_server", 0);
    CHECK(kirv_set_callback(count_gone) == 1);
    cmd(s, "work");
    report("waiting");
    int category = 0;
    unsigned length = 0;
    CHECK(kirv_wait(s, &category, g_data, &length, KIRV_NONE, 0) == 0);
    CHECK(kirv_get_error_no() == 43);
    CHECK(g_gone_calls == 1);
    char reason[KIRV_TEXT_AREA];
    int handle = -1, code = -1;
    const std::vector<std::pair<const char *, std::function<int()>>> later = {
        {"kirv_send_msg", [&] { return kirv_send_msg(s, KIRV_CMD, "echo", 0); }},
        {"kirv_query_status", [&] { return kirv_query_status(s, &code, reason); }},
        {"kirv_wait", [&] { return kirv_wait(s, &category, g_data, &length, KIRV_NONE, 0); }},
        {"kirv_read_data", [&] { return kirv_read_data(s, &category, g_data, &length); }},
        {"kirv_invoke", [&] { return kirv_invoke(&handle, "api_server", nullptr, nullptr, 0, reason, nullptr); }},
        {"kirv_kill", [&] { return kirv_kill(s); }},
    };
    for (const auto &[name, call] : later) {
        if (call() != 0 || kirv_get_error_no() != 43) {
            fail("%s after the daemon went: error %d", name, kirv_get_error_no());
        }
    }
    CHECK(g_gone_calls == 1);
}

std::vector<std::string> g_calls;
int global_callback(int handle) {
    int category = 0;
    if (kirv_recv_msg(handle, &category, nullptr)) g_calls.push_back("global " + name_of(category));
    return 0;
}
int local_callback(int handle) {
    int category = 0;
    if (kirv_recv_msg(handle, &category, nullptr)) g_calls.push_back("local " + name_of(category));
    return 0;
}

// pump runs the event loop until count callbacks were made.
void pump(KirvWindowHandle window, std::size_t count) {
    while (g_calls.size() < count) {
        KirvWindowMessage message;
        CHECK(kirv_window_get_message(window, &message, WM_STDIN, WM_STDIN) == 1);
        kirv_vt_stdin_handler();
    }
}

std::string joined() {
    std::string text;
    for (const auto &call : g_calls) text += (text.empty() ? "" : ", ") + call;
    return text;
}

void callbacks() {
    KirvWindowHandle window = kirv_window_create();
    CHECK(window != nullptr && QOvtMainLoop(window) == 1);
    const int s = start("api_server", 0);
    CHECK(kirv_set_callback(global_callback) == 1);
    CHECK(kirv_set_local_callback(s, local_callback, 0) == 1);
    cmd(s, "echo one");
    pump(window, 2);
    report("shared: %s", joined().c_str());
    CHECK(joined() == "global DONE, local DONE");

    g_calls.clear();
    CHECK(kirv_set_local_callback(s, local_callback, 1) == 1);
    cmd(s, "echo two");
    pump(window, 1);
    report("exclusive: %s", joined().c_str());
    CHECK(joined() == "local DONE");

    // A message that ends a wait goes to the waiter, not to the callbacks.
    g_calls.clear();
    cmd(s, "echo three");
    wait_for(s, KIRV_DONE, "three");
    CHECK(g_calls.empty());
    CHECK(kirv_kill(s) == 1);
}

// send_as: the daemon takes a packet only under its sender's own address,
// so a forged source never arrives; the entry's own address is back at
// once, and an explicit own address or none both arrive as the own address.
void send_as() {
    const int s = start("api_server", 0);
    const int t = start("api_server", 0);
    const std::string t_address = address(t), me = own_address();
    CHECK(kirv_send_msg_as(t_address.c_str(), s, KIRV_DATA, "forged", 0) == 1);
    CHECK(kirv_send_msg(s, KIRV_DATA, "plain", 0) == 1);
    wait_for(s, KIRV_DATA, ("DATA from " + me + ": plain").c_str());
    CHECK(kirv_send_msg_as(me.c_str(), s, KIRV_DATA, "explicit", 0) == 1);
    wait_for(s, KIRV_DATA, ("DATA from " + me + ": explicit").c_str());
    CHECK(kirv_send_msg_as(nullptr, s, KIRV_DATA, "no source", 0) == 1);
    wait_for(s, KIRV_DATA, ("DATA from " + me + ": no source").c_str());
    KirvErrorNo = 7;
    CHECK(kirv_send_msg_as(t_address.c_str(), KIRV_MAX_HANDLES, KIRV_DATA, "x", 0) == 0);
    CHECK(KirvErrorNo == 7);
    KirvErrorNo = 0;
    report("forged source %s", t_address.c_str());
    CHECK(kirv_kill(s) == 1);
    CHECK(kirv_kill(t) == 1);
}

// ask sends QUERY? to the server itself and returns its library's answer.
std::string ask(int s, const char *text) {
    CHECK(kirv_send_packet(address(s).c_str(), own_address().c_str(), KIRV_QUERY_Q, text, 0) == 1);
    int category = 0;
    unsigned length = 0;
    // QUERY is recorded on the entry but is none of the categories a wait
    // hands back.
    CHECK(kirv_wait(s, &category, g_data, &length, KIRV_NONE, 0) == 0);
    CHECK(kirv_get_error_no() == 4);
    KirvErrorNo = 0;
    CHECK(kirv_recv_msg(s, &category, g_data) == 1);
    CHECK(category == KIRV_QUERY);
    return g_data;
}

void query() {
    const int s = start("api_server", 0);
    CHECK(kirv_enable_server(s, "plotter", "4242@elsewhere") == 1);
    CHECK(ask(s, "me:plotter") == "4242@elsewhere");
    CHECK(ask(s, "me:plotter:extra") == "4242@elsewhere");
    CHECK(ask(s, "me:nothing").empty());
    CHECK(kirv_disable_server(s, "plotter") == 1);
    CHECK(ask(s, "me:plotter").empty());
    CHECK(kirv_kill(s) == 1);
}

void invoke_ex() {
    char reason[KIRV_TEXT_AREA] = "";
    int a = -1, b = -1;
    CHECK(kirv_invoke_ex(&a, "api_server", nullptr, nullptr, 0, reason, nullptr) == 1);
    CHECK(kirv_invoke_ex(&b, "api_server", nullptr, nullptr, 0, reason, nullptr) == 1);
    CHECK(a != b);
    CHECK(kirv_wait_until_invoked(b, reason) == 1);
    CHECK(kirv_wait_until_invoked(a, reason) == 1);
    CHECK(kirv_wait_until_invoked(a, reason) == 1);  // active: at once
    CHECK(address(a) != address(b) && address(a).find('@') != std::string::npos);
    cmd(a, "echo async a");
    wait_for(a, KIRV_DONE, "async a");
    cmd(b, "echo async b");
    wait_for(b, KIRV_DONE, "async b");

    int missing = -1;
    CHECK(kirv_invoke_ex(&missing, "no_such_program_here", nullptr, nullptr, 0, reason, nullptr) == 1);
    CHECK(kirv_wait_until_invoked(missing, reason) == 0);
    CHECK(kirv_get_error_no() == 11);
    CHECK(address(missing).empty());
    reason[0] = '\0';
    CHECK(kirv_invoke(&missing, "no_such_program_here", nullptr, nullptr, 0, reason, nullptr) == 0);
    CHECK(kirv_get_error_no() == 11);
    CHECK(reason[0] != '\0');
    report("refused: %s", reason);

    // A foreign program, asked for without waiting, then waited for.
    int f = -1;
    CHECK(kirvP_get_new_kirvHandle(&f) == 1);
    CHECK(kirvP_invoke_entry_ex(f, "cat", nullptr, nullptr, 0, 1, reason, 0, nullptr) == 1);
    // A waiting invocation meanwhile: the daemon answers the older request
    // first, and that answer must not stand in the way of this one.
    const int c = start("api_server", 0);
    cmd(c, "echo meanwhile");
    wait_for(c, KIRV_DONE, "meanwhile");
    CHECK(kirv_wait_until_invoked(f, reason) == 1);
    CHECK(kirv_send_msg(f, KIRV_DATA, "to cat and back\n", 0) == 1);
    wait_for(f, KIRV_DATA, "to cat and back\n");
    CHECK(kirv_send_msg(f, KIRV_CMD, "no commands", 0) == 0);
    CHECK(kirv_get_error_no() == 39);
    CHECK(kirv_kill(f) == 1);

    int g = -1;
    CHECK(kirv_invoke_noncorvel_program(&g, "cat", nullptr, nullptr, 0, reason, 0, nullptr) == 1);
    CHECK(kirv_send_msg(g, KIRV_DATA, "waited for\n", 0) == 1);
    wait_for(g, KIRV_DATA, "waited for\n");
    CHECK(kirv_kill(g) == 1);
    CHECK(kirv_kill(c) == 1);
    CHECK(kirv_kill(a) == 1);
    CHECK(kirv_kill(b) == 1);
}

// nak runs with the test as its parent and daemon (no yav): the test
// answers each handshake and reads the results from the report.
void nak() {
    const int parent = 0;
    const auto step = [](const char *name, int result) { report("%s %d %d", name, result, kirv_get_error_no()); };
    step("data-as", kirv_send_msg_as("777@elsewhere", parent, KIRV_DATA, "as another", 0));
    step("data-own", kirv_send_msg(parent, KIRV_DATA, "as myself", 0));
    step("cmd-busy", kirv_send_msg(parent, KIRV_CMD, "first", 0));
    step("begin-busy", kirv_send_msg(parent, KIRV_BEGIN, "stream", 0));
    // Refused, the stream never started: DATA goes out at once, ungathered.
    step("data", kirv_send_msg(parent, KIRV_DATA, "loose", 0));
    step("cmd-nak", kirv_send_msg(parent, KIRV_CMD, "second", 0));
    step("cmd-ack", kirv_send_msg(parent, KIRV_CMD, "third", 0));
    step("cmd-cut", kirv_send_msg(parent, KIRV_CMD, "fourth", 0));
}

// running counts the daemon's processes that run program.
int running(const char *program) {
    char *list = nullptr, *cursor = nullptr;
    CHECK(kirv_query_pg_process(&list) == 1);
    int count = 0;
    if (!kirv_prep_query_result(list, &cursor)) return 0;
    char name[KIRV_QUERY_FIELD_SIZE], at[KIRV_QUERY_FIELD_SIZE], state[KIRV_QUERY_FIELD_SIZE];
    int parent = 0;
    while (kirv_get_query_result(&cursor, name, at, state, &parent))
        if (std::strcmp(name, program) == 0) ++count;
    return count;
}

// disabled runs with -yav_disable api_server: invoking it records the
// request in the disabled entry and starts nothing, every call on that
// entry does nothing and succeeds, and enabling it by name ("default")
// starts it with the recorded details.
void disabled() {
    int s = -1;
    char reason[KIRV_TEXT_AREA] = "";
    CHECK(kirv_invoke(&s, "api_server", nullptr, nullptr, 0, reason, nullptr) == 1);
    CHECK(address(s).empty());
    int code = -1;
    CHECK(status_of(s, &code).empty());
    CHECK(code == KIRV_IDLE);
    CHECK(kirv_send_msg(s, KIRV_CMD, "echo nobody", 0) == 1);
    int category = 0;
    unsigned length = 9;
    CHECK(kirv_wait(s, &category, g_data, &length, KIRV_DONE, 0) == 1);
    CHECK(category == KIRV_DONE && length == 0);
    CHECK(kirv_kill(s) == 1);
    CHECK(running("api_server") == 0);
    report("disabled: nothing started");
    CHECK(kirvP_enable_server_protocal("api_server", "default") == 1);
    CHECK(address(s).find('@') != std::string::npos);
    CHECK(running("api_server") == 1);
    cmd(s, "echo enabled");
    wait_for(s, KIRV_DONE, "enabled");
    report("enabled at %s", address(s).c_str());
    CHECK(kirv_kill(s) == 1);
}

// wait runs with the test as its parent: each kirv_wait reports what it
// handed back.  INTR's data lies in the control buffer, never in the last
// data of an earlier message.
void wait_steps() {
    const int parent = 0;
    const auto wait_once = [&](const char *name) {
        int category = 0;
        unsigned length = 99;
        std::strcpy(g_data, "untouched");
        const int result = kirv_wait(parent, &category, g_data, &length, KIRV_NONE, 0);
        // The length counts the packet's padding, which varies with the
        // addresses; the text is what matters.
        report("%s %d %s \"%s\"", name, result, name_of(category).c_str(), g_data);
    };
    wait_once("first");
    wait_once("intr-data");
    wait_once("intr-bare");
    CHECK(kirv_set_immediate_intr_kill_mode(parent, 1) == 1);
    wait_once("immediate");
}

}  // namespace

int main(int argc, char **argv) {
    int parent = -1;
    if (!kirv_init(&argc, argv, &parent)) {
        std::fprintf(stderr, "api_client: kirv_init failed: %d\n", kirv_get_error_no());
        return 2;
    }
    std::string scenario;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "-scenario") == 0) scenario = argv[i + 1];
        if (std::strcmp(argv[i], "-report") == 0) {
            g_report = std::fopen(argv[i + 1], "w");
            if (g_report == nullptr) return 3;
        }
    }
    const std::map<std::string, void (*)()> scenarios = {
        {"commands", commands}, {"interrupt", interrupt}, {"status", status},   {"kill", kill_server},
        {"restart", restart},   {"daemon_gone", daemon_gone}, {"callbacks", callbacks}, {"send_as", send_as},
        {"query", query},       {"invoke_ex", invoke_ex},     {"nak", nak}, {"wait", wait_steps},
        {"disabled", disabled},
    };
    const auto found = scenarios.find(scenario);
    if (found == scenarios.end()) {
        report("FAIL: no scenario \"%s\"", scenario.c_str());
        return 4;
    }
    found->second();
    report("PASS %s", scenario.c_str());
    if (g_report != stderr) std::fclose(g_report);
    // In the nak scenario the test plays the daemon and answers no farewell.
    if (scenario == "nak" || scenario == "wait") std::_Exit(0);
    kirv_deinit();  // says goodbye to the daemon and ends with 0
    return 0;
}
