// engine_peer.cpp -- a program for the wire tests of the send and receive
// paths.  Its window loop hands every WM_STDIN to kirv_vt_stdin_handler;
// its callback reports each message on stderr and runs the instructions
// that come as CMD texts (or INTR texts) from a peer, reporting each
// result as "result <what> <return> <error>".
//
// Every report is one write to descriptor 2: INTR callbacks run on the
// reader thread while the program's thread is frozen, possibly inside the
// C library's stream lock.
#include <kirv/kirv.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "item_pattern.h"

namespace {

std::atomic<bool> g_stop{false};
bool g_quiet = false;               // "quiet": no callback reports (benchmarks)
std::atomic<unsigned long> g_counter{0};
unsigned long g_counter_seen = 0;

void say(const char *format, ...) __attribute__((format(printf, 1, 2)));
void say(const char *format, ...) {
    char line[8192];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n <= 0) return;
    std::size_t length = static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1;
    std::size_t done = 0;
    while (done < length) {
        ssize_t w = ::write(2, line + done, length - done);
        if (w <= 0) return;
        done += static_cast<std::size_t>(w);
    }
}

void report(const char *what, int result) { say("result %s %d %d\n", what, result, KirvErrorNo); }

void read_stream(int handle) {
    thread_local char buffer[1000000];
    for (;;) {
        int category = 0;
        unsigned length = 0;
        int ok = kirv_read_data(handle, &category, buffer, &length);
        if (!ok) {
            report("read", 0);
            return;
        }
        if (category == KIRV_END) {
            say("end [%s]\n", length ? buffer : "");
            return;
        }
        say("item %u [%.*s]\n", length, static_cast<int>(length < 64 ? length : 64), buffer);
    }
}

// Instruction carries out one instruction for the peer of handle; rest is
// the text after the instruction's word.
using Instruction = void (*)(int handle, const char *rest);

// kInstructions maps each instruction's word to what it does.
const std::map<std::string, Instruction> kInstructions = {
    {"send", [](int handle, const char *rest) {
        // "send CAT TEXT": the message and its handshake.
        int a = 0, consumed = 0;
        if (std::sscanf(rest, "%d%n", &a, &consumed) != 1) return;
        const char *data = rest + consumed;
        while (*data == ' ') ++data;
        report("send", kirv_send_msg(handle, a, *data ? data : nullptr, 0));
    }},
    {"stream", [](int handle, const char *rest) {
        // "stream N SIZE": BEGIN, N items of SIZE bytes, END.
        int a = 0, b = 0;
        if (std::sscanf(rest, "%d %d", &a, &b) != 2) return;
        int ok = kirv_send_msg(handle, KIRV_BEGIN, "s", 0);
        for (int i = 0; ok && i < a; ++i) {
            std::string item = item_pattern(i, b);
            ok = kirv_send_msg(handle, KIRV_DATA, item.data(), static_cast<int>(item.size()));
        }
        if (ok) ok = kirv_send_msg(handle, KIRV_END, "e", 0);
        report("stream", ok);
    }},
    {"twostreams", [](int handle, const char *rest) {
        // "twostreams ADDRESS": streams to the sender and to the entry of
        // ADDRESS at once, items alternating: a, b, c.
        int other = kirvP_find_entry_exact(rest, 1);
        int ok = other >= 0 && kirv_send_msg(handle, KIRV_BEGIN, "1", 0) && kirv_send_msg(other, KIRV_BEGIN, "2", 0) &&
                 kirv_send_msg(handle, KIRV_DATA, "a", 0) && kirv_send_msg(other, KIRV_DATA, "b", 0) &&
                 kirv_send_msg(handle, KIRV_DATA, "c", 0) && kirv_send_msg(handle, KIRV_END, "1", 0) &&
                 kirv_send_msg(other, KIRV_END, "2", 0);
        report("twostreams", ok);
    }},
    {"flood", [](int handle, const char *rest) {
        // "flood N SIZE": N ordinary DATA packets of SIZE pattern bytes.
        int a = 0, b = 0;
        if (std::sscanf(rest, "%d %d", &a, &b) != 2) return;
        int ok = 1;
        for (int i = 0; ok && i < a; ++i) {
            std::string item = item_pattern(i, b);
            ok = kirv_send_msg(handle, KIRV_DATA, item.data(), static_cast<int>(item.size()));
        }
        report("flood", ok);
    }},
    {"big", [](int handle, const char *rest) {
        // "big N": one ordinary DATA packet of N pattern bytes.
        int a = 0;
        if (std::sscanf(rest, "%d", &a) != 1) return;
        std::string item = item_pattern(0, a);
        report("big", kirv_send_msg(handle, KIRV_DATA, item.data(), a));
    }},
    {"status", [](int, const char *rest) {
        int a = 0, consumed = 0;
        if (std::sscanf(rest, "%d%n", &a, &consumed) != 1) return;
        const char *status_text = rest + consumed;
        while (*status_text == ' ') ++status_text;
        report("status", kirv_set_status(a, status_text));
    }},
    {"read", [](int handle, const char *) {
        read_stream(handle);
    }},
    {"compute", [](int, const char *) {
        // A long computation that only an INTR callback ends.
        // "computing" is said once the counter has moved, so that the first
        // look at it from an INTR callback always sees it moved.
        g_stop = false;
        unsigned long start = g_counter.load();
        // The yield now and then changes nothing for the computation; under
        // ThreadSanitizer, which hands signals to a thread only at its calls,
        // it lets the freeze signal in.
        while (!g_stop.load()) {
            unsigned long n = g_counter.fetch_add(1);
            if (n == start + 1000) say("computing\n");
            if ((n & 0xfff) == 0) sched_yield();
        }
        say("computed\n");
    }},
    {"multi", [](int, const char *) {
        report("multi", kirv_init_multiple_intr_handler());
    }},
    {"kill", [](int handle, const char *) {
        report("kill", kirv_kill(handle));
    }},
    {"query", [](int handle, const char *) {
        int status = -1;
        char status_text[KIRV_TEXT_AREA] = {};
        int ok = kirv_query_status(handle, &status, status_text);
        say("status %d [%s]\n", status, status_text);
        report("query", ok);
    }},
    {"lookup", [](int, const char *rest) {
        // "lookup ADDRESS": is there an entry for the address?
        say("lookup %d\n", kirvP_find_entry_exact(rest, 1));
    }},
    {"longline", [](int, const char *rest) {
        // "longline N": one stderr line of N characters ("a" then "b"
        // halves) with a carriage return between the halves, in one write.
        int a = 0;
        if (std::sscanf(rest, "%d", &a) != 1 || a < 2) return;
        std::string line = std::string(a / 2, 'a') + "\r" + std::string(a - a / 2, 'b') + "\n";
        say("%s", line.c_str());
    }},
    {"suspend", [](int, const char *) {
        // The reader thread's suspend count through two suspends and three
        // resumes (the last one finds it running).
        int counts[5];
        counts[0] = kirv_suspend_thread();
        counts[1] = kirv_suspend_thread();
        counts[2] = kirv_resume_thread();
        counts[3] = kirv_resume_thread();
        counts[4] = kirv_resume_thread();
        say("suspend %d %d %d %d %d\n", counts[0], counts[1], counts[2], counts[3], counts[4]);
    }},
    {"invoke", [](int, const char *rest) {
        // "invoke WAIT FOREIGN IO AUTO HOST DIR PROGRAM [ARGS]": a new entry
        // filled by kirvP_invoke_entry (WAIT 1) or kirvP_invoke_entry_ex;
        // HOST and DIR "-" stand for none.
        int consumed = 0;
        int wait = 0, foreign = 0, io = 0, restart = 0;
        char host[256] = {}, dir[256] = {}, program[256] = {};
        if (std::sscanf(rest, "%d %d %d %d %255s %255s %255s%n", &wait, &foreign, &io, &restart, host, dir, program,
                        &consumed) != 7)
            return;
        const char *args = rest + consumed;
        while (*args == ' ') ++args;
        int h = -1;
        if (!kirvP_get_new_kirvHandle(&h)) return report("invoke", 0);
        char reason[KIRV_TEXT_AREA] = "unchanged";
        const char *on = std::strcmp(host, "-") == 0 ? nullptr : host;
        const char *in = std::strcmp(dir, "-") == 0 ? nullptr : dir;
        int ok = wait ? kirvP_invoke_entry(h, program, on, *args ? args : nullptr, restart, foreign, reason, io, in)
                      : kirvP_invoke_entry_ex(h, program, on, *args ? args : nullptr, restart, foreign, reason, io, in);
        say("invoked %d [%s]\n", h, reason);
        report("invoke", ok);
    }},
    {"reinvoke", [](int, const char *rest) {
        report("reinvoke", kirvP_reinvoke_process(std::atoi(rest)));
    }},
    {"entry", [](int, const char *rest) {
        // "entry H": whether the entry is in use, and its address.
        char *program = nullptr, *address = nullptr;
        int used = kirv_query_handle_address(std::atoi(rest), &program, &address);
        say("entry %s %d [%s]\n", rest, used, used && address ? address : "");
    }},
    {"deinit", [](int, const char *) {
        kirv_deinit();
    }},
};

// run carries out one instruction for the peer of handle; an unknown word
// is ignored.
void run(int handle, const char *text) {
    char word[64] = {};
    int consumed = 0;
    if (std::sscanf(text, "%63s%n", word, &consumed) != 1) return;
    const char *rest = text + consumed;
    while (*rest == ' ') ++rest;
    auto found = kInstructions.find(word);
    if (found != kInstructions.end()) found->second(handle, rest);
}

int on_message(int handle) {
    if (handle < 0) {
        say("daemon gone %d\n", KirvErrorNo);
        return 0;
    }
    int category = 0;
    // Per thread: an INTR callback on the reader thread may run while the
    // program's thread is inside this one.
    thread_local char data[1000000];
    data[0] = '\0';
    kirv_recv_msg(handle, &category, data);
    if (!g_quiet) say("cb %d %d %zu [%.64s]\n", handle, category, std::strlen(data), data);
    switch (category) {
    case KIRV_CMD:
        run(handle, data);
        break;
    case KIRV_BEGIN:
        read_stream(handle);
        break;
    case KIRV_INTR:
        if (std::strcmp(data, "stop") == 0) {
            g_stop = true;
        } else if (std::strcmp(data, "count") == 0) {
            // Reports whether the program's thread ran since the last count.
            unsigned long now = g_counter.load();
            say("counter %s\n", now == g_counter_seen ? "still" : "moved");
            g_counter_seen = now;
        } else {
            run(handle, data);
        }
        break;
    default:
        break;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    int parent = -1;
    if (!kirv_init(&argc, argv, &parent)) {
        say("kirv_init failed %d\n", KirvErrorNo);
        return 2;
    }
    g_quiet = argc > 1 && std::strcmp(argv[1], "quiet") == 0;
    kirv_set_callback(on_message);
    KirvWindowHandle window = kirv_window_create();
    if (!QOvtMainLoop(window)) return 3;
    say("ready %d\n", parent);
    for (;;) {
        KirvWindowMessage message;
        if (!kirv_window_get_message(window, &message, WM_STDIN, WM_STDIN)) return 4;
        kirv_vt_stdin_handler();
    }
}
