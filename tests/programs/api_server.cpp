// api_server.cpp -- a library server for the public-API tests, driven by
// its commands.  Its main loop is a poll loop on the window queue, as a
// console server's would be.
//
//   echo TEXT          DONE TEXT
//   fail TEXT          ERROR TEXT
//   stream N SIZE [cpu] BEGIN "stream N", N items of SIZE bytes ("<i>:" then
//                      letters), END "N items", DONE "streamed" (with cpu:
//                      "streamed cpu NS", the process's CPU time for the items)
//   paced N SIZE US    BEGIN "paced N", N items of SIZE bytes, one every US
//                      microseconds ("<i> <send time> " then letters; the
//                      send time is CLOCK_MONOTONIC in ns), END "N items",
//                      DONE "streamed"
//   spin SECONDS       compute inside the callback without looking at the
//                      channel until an INTR arrives (or SECONDS pass):
//                      DONE "interrupted" or DONE "not interrupted"
//   work               compute in slices between messages, the progress as
//                      BUSY status text "step K", until an INTR:
//                      DONE "interrupted at step K"
//   adopt NAME         invoke NAME with auto-restart; a server enabled by
//                      address is taken as it is: DONE its handle
//   address-of HANDLE  DONE the entry's address (ERROR when it has none)
//
// DATA outside a stream is reported to the parent as DATA
// "DATA from <source address>: <text>".  A KILL is noted on stderr.
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "kirv/kirv.h"
#include "window_loop.h"

namespace {

char g_message[KIRV_MAX_PACKET];
int g_parent = -1;
std::atomic<bool> g_interrupted{false};
bool g_daemon_gone = false;

struct Work {
    int client = -1;
    long step = 0;
} g_work;

void note(const char *text) {
    // Also used on the reader thread with the main thread frozen: write(2) only.
    ssize_t ignored = ::write(2, text, std::strlen(text));
    (void)ignored;
}

void reply(int handle, int category, const std::string &text) {
    if (!kirv_send_msg(handle, category, text.c_str(), 0)) {
        std::string line = "api_server: reply failed with error " + std::to_string(kirv_get_error_no()) + "\n";
        note(line.c_str());
    }
}

long long process_cpu_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

void stream(int client, long count, long size, bool cpu) {
    if (!kirv_send_msg(client, KIRV_BEGIN, ("stream " + std::to_string(count)).c_str(), 0)) return;
    const long long cpu_before = process_cpu_ns();
    // Byte j of an item past its "<i>:" prefix is 'a' + j % 26; the letters
    // are made once, so that the benchmark measures the stream, not this.
    std::string letters(static_cast<std::size_t>(size), 'a');
    for (std::size_t j = 0; j < letters.size(); ++j) letters[j] = static_cast<char>('a' + j % 26);
    std::string item;
    for (long i = 1; i <= count; ++i) {
        item = std::to_string(i) + ":";
        if (static_cast<long>(item.size()) < size) item.append(letters, item.size(), std::string::npos);
        if (!kirv_send_msg(client, KIRV_DATA, item.data(), static_cast<int>(item.size()))) return;
    }
    reply(client, KIRV_END, std::to_string(count) + " items");
    reply(client, KIRV_DONE, cpu ? "streamed cpu " + std::to_string(process_cpu_ns() - cpu_before) : "streamed");
}

// paced sends one item every period_us on an absolute CLOCK_MONOTONIC
// timetable (a late item does not shift the ones after it), each carrying the
// time of its send, so that the reader can tell how long it travelled.
void paced(int client, long count, long size, long period_us) {
    if (!kirv_send_msg(client, KIRV_BEGIN, ("paced " + std::to_string(count)).c_str(), 0)) return;
    std::string item;
    timespec next{};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    for (long i = 1; i <= count; ++i) {
        next.tv_nsec += period_us * 1000;
        next.tv_sec += next.tv_nsec / 1000000000;
        next.tv_nsec %= 1000000000;
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        item = std::to_string(i) + " " + std::to_string(now.tv_sec * 1000000000LL + now.tv_nsec) + " ";
        for (std::size_t j = 0; static_cast<long>(item.size()) < size; ++j) item += static_cast<char>('a' + j % 26);
        if (!kirv_send_msg(client, KIRV_DATA, item.data(), static_cast<int>(item.size()))) return;
    }
    reply(client, KIRV_END, std::to_string(count) + " items");
    reply(client, KIRV_DONE, "streamed");
}

// The CMD is acknowledged before this program sees it, so the client's INTR
// can be handled before spin starts: the flag is only consumed here, never
// cleared on the way in.
void spin(int client, long seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    volatile unsigned long sink = 0;
    while (!g_interrupted && std::chrono::steady_clock::now() < until)
        for (int i = 0; i < 10000; ++i) sink = sink + static_cast<unsigned long>(i);
    reply(client, KIRV_DONE, g_interrupted.exchange(false) ? "interrupted" : "not interrupted");
}

// Command answers one command of client; rest is the text after its word.
using Command = void (*)(int client, const std::string &rest);

// kCommands maps each command's word to its answer.
const std::map<std::string, Command> kCommands = {
    {"echo", [](int client, const std::string &rest) { reply(client, KIRV_DONE, rest); }},
    {"fail", [](int client, const std::string &rest) { reply(client, KIRV_ERROR, rest); }},
    {"stream", [](int client, const std::string &rest) {
        long count = 0, size = 0;
        char flag[8] = {};
        int words = std::sscanf(rest.c_str(), "%ld %ld %7s", &count, &size, flag);
        bool cpu = words == 3 && std::strcmp(flag, "cpu") == 0;
        if ((words == 2 || cpu) && count >= 0 && size > 0)
            stream(client, count, size, cpu);
        else
            reply(client, KIRV_ERROR, "usage: stream N SIZE [cpu]");
    }},
    {"paced", [](int client, const std::string &rest) {
        long count = 0, size = 0, period_us = 0;
        if (std::sscanf(rest.c_str(), "%ld %ld %ld", &count, &size, &period_us) == 3 && count >= 0 && size > 0 &&
            size <= KIRV_TEXT_AREA && period_us > 0 && period_us <= 1000000)
            paced(client, count, size, period_us);
        else
            reply(client, KIRV_ERROR, "usage: paced N SIZE US");
    }},
    {"spin", [](int client, const std::string &rest) { spin(client, std::atol(rest.c_str())); }},
    {"work", [](int client, const std::string &) {
        g_work = Work{client, 0};
        kirv_set_status(KIRV_BUSY, "step 0");
    }},
    {"adopt", [](int client, const std::string &rest) {
        int handle = -1;
        char reason[KIRV_TEXT_AREA] = "";
        if (kirv_invoke(&handle, rest.c_str(), nullptr, nullptr, 1, reason, nullptr))
            reply(client, KIRV_DONE, std::to_string(handle));
        else
            reply(client, KIRV_ERROR, "not adopted, error " + std::to_string(kirv_get_error_no()));
    }},
    {"address-of", [](int client, const std::string &rest) {
        char *program = nullptr, *address = nullptr;
        if (kirv_query_handle_address(std::atoi(rest.c_str()), &program, &address))
            reply(client, KIRV_DONE, address);
        else
            reply(client, KIRV_ERROR, "no address");
    }},
};

void command(int client, const std::string &text) {
    const std::size_t blank = text.find(' ');
    const std::string word = text.substr(0, blank);
    const std::string rest = blank == std::string::npos ? "" : text.substr(blank + 1);
    auto found = kCommands.find(word);
    if (found != kCommands.end())
        found->second(client, rest);
    else
        reply(client, KIRV_ERROR, "unknown command: " + text);
}

int on_message(int handle) {
    if (handle < 0) {
        g_daemon_gone = true;
        return 0;
    }
    int category = 0;
    // The category first, without the data: an INTR must not overwrite a
    // command text the main thread is still using.
    if (!kirv_recv_msg(handle, &category, nullptr)) return 0;
    switch (category) {
    case KIRV_INTR: g_interrupted = true; return 0;
    case KIRV_KILL: note("api_server: KILL received\n"); return 0;
    case KIRV_CMD:
        if (kirv_recv_msg(handle, &category, g_message)) command(handle, g_message);
        return 0;
    case KIRV_DATA: {
        if (!kirv_recv_msg(handle, &category, g_message) || g_parent < 0) return 0;
        char *program = nullptr, *address = nullptr;
        kirv_query_handle_address(handle, &program, &address);
        reply(g_parent, KIRV_DATA, std::string("DATA from ") + (address ? address : "?") + ": " + g_message);
        return 0;
    }
    default: return 0;
    }
}

void work_step() {
    if (g_work.client < 0) return;
    volatile unsigned long sink = 0;
    for (int i = 0; i < 100000; ++i) sink = sink + static_cast<unsigned long>(i);
    ++g_work.step;
    if (g_interrupted.exchange(false)) {
        const int client = g_work.client;
        g_work.client = -1;
        reply(client, KIRV_DONE, "interrupted at step " + std::to_string(g_work.step));
    } else {
        kirv_set_status(KIRV_BUSY, ("step " + std::to_string(g_work.step)).c_str());
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (!kirv_init(&argc, argv, &g_parent)) {
        std::fprintf(stderr, "api_server: kirv_init failed: %d\n", kirv_get_error_no());
        return 2;
    }
    kirv_set_callback(on_message);
    // While a "work" command runs, the loop computes a slice per round.
    if (int failed = programs::serve_window(g_daemon_gone, [] { return g_work.client >= 0; }, work_step))
        return failed;
    note("api_server: the daemon has gone\n");
    return 0;
}
