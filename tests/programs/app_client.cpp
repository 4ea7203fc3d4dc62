// app_client.cpp -- the client side of the application-call tests: each
// scenario drives app_server through the real daemon, checks every result
// itself and writes its findings to the report (a FIFO the test reads),
// ending with "PASS <scenario>"; the first surprise writes "FAIL ..." and
// exits 1.
//
//   app_client -scenario NAME -report PATH
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "kirv/kirv.h"
#include "program_checks.h"

namespace {

using checks::g_report;
using checks::report;

char g_big[KIRV_MAX_PACKET];
pthread_t g_main = pthread_self();

int start(const char *program, const char *args = nullptr) {
    int handle = -1;
    char reason[KIRV_TEXT_AREA] = "";
    if (!kirv_invoke(&handle, program, nullptr, args, 0, reason, nullptr)) {
        report("FAIL: invoking %s: \"%s\" (error %d)", program, reason, kirv_get_error_no());
        std::exit(1);
    }
    return handle;
}

void cmd(int handle, const std::string &text) { CHECK(kirv_send_msg(handle, KIRV_CMD, text.c_str(), 0) == 1); }

// answer waits for the next message, insisting on its category, and gives its text.
std::string answer(int handle, int wanted) {
    int category = 0;
    unsigned length = 0;
    CHECK(kirv_wait_n(handle, &category, g_big, sizeof g_big, &length, KIRV_NONE, 0) == 1);
    CHECK(category == wanted);
    // The length counts the packet's padding NULs too (at most three).
    CHECK(length >= std::strlen(g_big) && length <= std::strlen(g_big) + 3);
    return g_big;
}

// A message too long for the buffer fails with 34 and stays for the next
// wait; the received message, a stream item, the END text and a status text
// likewise.
void buffers() {
    const int s = start("app_server");
    const std::string name(4000, 'n');
    cmd(s, "echo hello " + name);
    char small[1024] = "untouched";
    int category = 0;
    unsigned length = 0;
    CHECK(kirv_wait_n(s, &category, small, sizeof small, &length, KIRV_NONE, 0) == 0);
    CHECK(kirv_get_error_no() == KIRV_E_TOO_LONG);
    CHECK(category == KIRV_DONE && length >= 4006 && length <= 4009 && std::strcmp(small, "untouched") == 0);
    CHECK(kirv_wait_n(s, &category, small, sizeof small, &length, KIRV_NONE, 0) == 0);
    CHECK(answer(s, KIRV_DONE) == "hello " + name);
    report("a 4006-byte DONE refused by a 1024-byte buffer, then taken whole");

    CHECK(kirv_recv_msg_n(s, &category, small, sizeof small) == 0);
    CHECK(kirv_get_error_no() == KIRV_E_TOO_LONG && std::strcmp(small, "untouched") == 0);
    KirvErrorNo = 0;
    CHECK(kirv_recv_msg_n(s, &category, g_big, 4010) == 1 && category == KIRV_DONE);
    CHECK(std::string(g_big) == "hello " + name);

    cmd(s, "stream 3 2000");
    answer(s, KIRV_BEGIN);
    for (int i = 1; i <= 3; ++i) {
        CHECK(kirv_read_data_n(s, &category, small, sizeof small, &length) == 0);
        CHECK(kirv_get_error_no() == KIRV_E_TOO_LONG && length == 2000);
        CHECK(kirv_read_data_n(s, &category, g_big, 2001, &length) == 1);
        CHECK(category == KIRV_DATA && length == 2000 && std::strncmp(g_big, (std::to_string(i) + ":").c_str(), 2) == 0);
    }
    CHECK(kirv_read_data_n(s, &category, small, 7, &length) == 0);
    CHECK(kirv_get_error_no() == KIRV_E_TOO_LONG && length == 7);
    CHECK(kirv_read_data_n(s, &category, small, 8, &length) == 1);
    CHECK(category == KIRV_END && std::string(small) == "3 items");
    CHECK(answer(s, KIRV_DONE) == "streamed");
    report("stream items and the END text refused when too long, then read in order");

    const std::string text(3000, 't');
    cmd(s, "status " + text);
    answer(s, KIRV_DONE);
    int status = -1;
    CHECK(kirv_query_status_n(s, &status, small, sizeof small) == 0);
    CHECK(kirv_get_error_no() == KIRV_E_TOO_LONG && status == KIRV_BUSY && small[0] == '\0');
    CHECK(kirv_query_status_n(s, &status, g_big, 3001) == 1 && status == KIRV_BUSY && g_big == text);
    report("a 3000-byte status text refused by 1024 bytes, given to 3001");
    CHECK(kirv_kill(s) == 1);
}

// The daemon answers STATUS? for itself, runs commands with their answers,
// and gives its refusal's reason.
void daemon() {
    int d = -1;
    CHECK(kirv_connect_to_daemon(&d) == 1);
    int status = -1;
    char text[KIRV_TEXT_AREA];
    CHECK(kirv_query_status(d, &status, text) == 1);
    CHECK(status == KIRV_IDLE && std::strstr(text, "processes") != nullptr);
    report("the daemon's status: IDLE \"%s\"", text);

    char reply[4096];
    CHECK(kirv_yav_command("list", reply, sizeof reply) == 1);
    CHECK(std::strstr(reply, "app_client") != nullptr);
    char tiny[4];
    CHECK(kirv_yav_command("list", tiny, sizeof tiny) == 0 && kirv_get_error_no() == KIRV_E_TOO_LONG);
    CHECK(kirv_yav_command("frobnicate", reply, sizeof reply) == 0);
    CHECK(kirv_get_error_no() == KIRV_E_YAV_COMMAND && std::string(reply) == "unknown command: frobnicate");
    CHECK(kirv_yav_command("status", reply, sizeof reply) == 0);
    CHECK(std::strncmp(reply, "wrong number of arguments", 25) == 0);
    CHECK(kirv_send_yav_cmd("list") == 1);
    report("commands answered with their text, refusals with their reason");

    const std::string version = std::to_string(KIRV_VERSION_MAJOR) + "." + std::to_string(KIRV_VERSION_MINOR) +
                                "." + std::to_string(KIRV_VERSION_PATCH);
    CHECK(version == kirv_version() && version == KIRV_VERSION_TEXT);
    CHECK(kirv_set_interrupt_delivery(2) == -1 && kirv_set_interrupt_delivery(0) == 1);
    report("version %s", kirv_version());
}

// kirv_wait_until_invoked gives the daemon's reason for a refusal.
void refusal() {
    int h = -1;
    char reason[KIRV_TEXT_AREA] = "";
    CHECK(kirv_invoke_ex(&h, "app_no_such_program", nullptr, nullptr, 0, reason, nullptr) == 1);
    CHECK(kirv_wait_until_invoked(h, reason) == 0);
    CHECK(kirv_get_error_no() == KIRV_E_INVOKE && reason[0] != '\0');
    report("refused: \"%s\"", reason);
    CHECK(kirv_wait_until_invoked(h, reason) == 0 && kirv_get_error_no() == KIRV_E_HANDLE);
}

// Invoking a disabled program without waiting records it; the wait for it
// succeeds like every other call on it.
void disabled() {
    int h = -1;
    char reason[KIRV_TEXT_AREA] = "";
    CHECK(kirv_invoke_ex(&h, "app_server", nullptr, nullptr, 0, reason, nullptr) == 1);
    CHECK(kirv_wait_until_invoked(h, reason) == 1);
    report("a disabled program's invocation waited for: 1");
}

struct Farewell {
    ~Farewell() { report("destructor ran"); }
};

// A KILL from the peer a kirv_wait waits for ends the wait; the program
// then closes the library and returns its own status, destructors running.
void wait_kill() {
    static Farewell farewell;
    // Delivered on this thread, the KILL waits in the pipe until the wait
    // takes it, however early it comes; dispatched at once, one that came
    // before the wait began would end the process as it should.
    CHECK(kirv_set_interrupt_delivery(1) == 1);
    const int s = start("app_server");
    cmd(s, "kill-me");
    int category = 0;
    unsigned length = 0;
    char data[64];
    CHECK(kirv_wait_n(s, &category, data, sizeof data, &length, KIRV_NONE, 0) == 1);
    CHECK(category == KIRV_KILL);
    report("the wait handed back KILL");
    CHECK(kirv_close() == 1);
    CHECK(kirv_close() == 1);
    report("PASS wait_kill");
    std::exit(5);
}

// A KILL comes after the DATA sent before it, though the server is busy
// when both arrive.
void kill_order() {
    const int s = start("app_server");
    cmd(s, "busy 1000");
    CHECK(kirv_send_msg(s, KIRV_DATA, "before the kill", 0) == 1);
    CHECK(kirv_kill(s) == 1);
    report("killed");
}

// With the delivery mode, INTR reaches the server's own thread, announced
// by kirv_interrupt_pending first.
void delivery() {
    const int s = start("app_server", "-delivery");
    cmd(s, "work");
    CHECK(kirv_send_msg(s, KIRV_INTR, nullptr, 0) == 1);
    CHECK(answer(s, KIRV_DONE) == "pending seen");
    CHECK(answer(s, KIRV_DATA) == "INTR on the program's thread");
    report("INTR seen pending, then dispatched on the program's thread");
    CHECK(kirv_kill(s) == 1);
}

// A sender that ends in the middle of a stream ends the read with
// KIRV_E_PEER_ENDED and category SRVR_ERR.
void peer_ended() {
    const int s = start("app_server");
    cmd(s, "crash 5 100");
    answer(s, KIRV_BEGIN);
    int category = 0;
    unsigned length = 0;
    int items = 0;
    while (kirv_read_data_n(s, &category, g_big, sizeof g_big, &length) == 1) {
        CHECK(category == KIRV_DATA);
        ++items;
    }
    CHECK(kirv_get_error_no() == KIRV_E_PEER_ENDED && category == KIRV_SRVR_ERR);
    report("%d items, then the peer ended", items);
}

std::atomic<int> g_trace_lines{0};

// on_log is the log handler: it may run on the reader thread with this
// thread frozen, so it only counts there; lines of this thread's own calls
// go to the report once it is open.
void on_log(int level, const char *line, void *context) {
    if (context != &g_trace_lines) return;
    if (level == KIRV_LOG_TRACE) {
        g_trace_lines.fetch_add(1);
    } else if (pthread_equal(pthread_self(), g_main) && g_report != stderr) {
        report("log %d %s", level, line);
    }
}

// Every line the library writes goes through the program's handler, set
// before kirv_init: the trace lines from the start on, and the diagnostic of
// the farewell.
void log() {
    char own[KIRV_QUERY_FIELD_SIZE];
    CHECK(kirv_query_own_address(own) == 1);
    report("address %s", own);
    const int s = start("app_server");
    cmd(s, "echo traced");
    CHECK(answer(s, KIRV_DONE) == "traced");
    CHECK(kirv_kill(s) == 1);
    CHECK(g_trace_lines.load() > 0);
    report("trace lines handled");
}

std::atomic<bool> g_interrupted{false};

// on_message is the process-wide callback; for an INTR it runs on the
// reader thread with this thread frozen, so it only sets a flag.
int on_message(int handle) {
    int category = 0;
    if (handle >= 0 && kirv_recv_msg(handle, &category, nullptr) && category == KIRV_INTR) g_interrupted = true;
    return 0;
}

// An INTR that comes after the acknowledgement and before the wait is still
// the next message the wait hands back; the DONE after it comes next.
void intr_before_wait() {
    kirv_set_callback(on_message);
    const int s = start("app_server");
    cmd(s, "intr-you");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!g_interrupted && std::chrono::steady_clock::now() < until) {
    }
    CHECK(g_interrupted);
    CHECK(answer(s, KIRV_INTR) == "from the server");
    CHECK(answer(s, KIRV_DONE) == "after the INTR");
    report("INTR taken by the callback, then by the wait; DONE after it");
    CHECK(kirv_kill(s) == 1);
}

const std::map<std::string, std::function<void()>> kScenarios = {
    {"intr_before_wait", intr_before_wait},
    {"log", log},
    {"buffers", buffers}, {"daemon", daemon}, {"refusal", refusal}, {"disabled", disabled},
    {"wait_kill", wait_kill}, {"kill_order", kill_order}, {"delivery", delivery}, {"peer_ended", peer_ended},
};

}  // namespace

int main(int argc, char **argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-scenario") == 0 && std::strcmp(argv[i + 1], "log") == 0)
            kirv_set_log_handler(on_log, &g_trace_lines);
    int parent = -1;
    if (!kirv_init(&argc, argv, &parent)) return 2;
    std::string scenario;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "-scenario") == 0) scenario = argv[i + 1];
        if (std::strcmp(argv[i], "-report") == 0) {
            FILE *file = std::fopen(argv[i + 1], "w");
            if (file != nullptr) g_report = file;
        }
    }
    auto found = kScenarios.find(scenario);
    if (found == kScenarios.end()) {
        report("FAIL: no scenario \"%s\"", scenario.c_str());
        return 1;
    }
    found->second();
    report("PASS %s", scenario.c_str());
    kirv_deinit();
}
