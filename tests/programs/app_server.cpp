// app_server.cpp -- a library server for the application-call tests, driven
// by its commands; what it sees of DATA, INTR and KILL it notes on stderr,
// which reaches the daemon's log.
//
//   echo TEXT       DONE TEXT
//   busy MS         compute MS milliseconds inside the callback, then DONE
//   status TEXT     DONE, then make TEXT the BUSY status text
//   stream N SIZE   BEGIN, N items of SIZE bytes, END "N items", DONE
//   crash N SIZE    BEGIN, N items, then end at once without a word
//   work            compute until kirv_interrupt_pending says an INTR is on
//                   its way: DONE "pending seen"
//   kill-me         KILL the client
//   intr-you        INTR the client, then DONE "after the INTR"
//
// "-delivery" puts INTR and KILL on the program's thread
// (kirv_set_interrupt_delivery(1)); its INTR callback then answers DATA
// "INTR on the program's thread" or "INTR on another thread".
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kirv/kirv.h"
#include "window_loop.h"

namespace {

int g_parent = -1;
bool g_daemon_gone = false;
pthread_t g_program_thread;
char g_message[KIRV_MAX_PACKET];

void note(const std::string &text) {
    std::fprintf(stderr, "app_server: %s\n", text.c_str());
    std::fflush(stderr);
}

void reply(int client, int category, const std::string &text) {
    kirv_send_msg(client, category, text.c_str(), static_cast<int>(text.size()));
}

std::string item(long i, long size) {
    std::string text = std::to_string(i) + ":";
    while (static_cast<long>(text.size()) < size) text.push_back(static_cast<char>('a' + text.size() % 26));
    return text;
}

void stream(int client, long count, long size, bool crash) {
    reply(client, KIRV_BEGIN, "stream");
    for (long i = 1; i <= count; ++i) reply(client, KIRV_DATA, item(i, size));
    if (crash) {
        note("ending in the middle of the stream");
        ::_exit(9);
    }
    reply(client, KIRV_END, std::to_string(count) + " items");
    reply(client, KIRV_DONE, "streamed");
}

void command(int client, const std::string &text) {
    const std::size_t blank = text.find(' ');
    const std::string word = text.substr(0, blank);
    const std::string rest = blank == std::string::npos ? "" : text.substr(blank + 1);
    long count = 0, size = 0;
    if (word == "echo") {
        reply(client, KIRV_DONE, rest);
    } else if (word == "busy") {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atol(rest.c_str()));
        volatile unsigned long sink = 0;
        while (std::chrono::steady_clock::now() < until) sink = sink + 1;
        reply(client, KIRV_DONE, "was busy");
    } else if (word == "status") {
        // After the DONE, which makes this process IDLE with no text.
        reply(client, KIRV_DONE, "status set");
        kirv_set_status(KIRV_BUSY, rest.c_str());
    } else if ((word == "stream" || word == "crash") &&
               std::sscanf(rest.c_str(), "%ld %ld", &count, &size) == 2) {
        stream(client, count, size, word == "crash");
    } else if (word == "work") {
        volatile unsigned long sink = 0;
        while (kirv_interrupt_pending() == 0) sink = sink + 1;
        reply(client, KIRV_DONE, "pending seen");
    } else if (word == "intr-you") {
        kirv_send_msg(client, KIRV_INTR, "from the server", 0);
        reply(client, KIRV_DONE, "after the INTR");
    } else if (word == "kill-me") {
        kirv_send_msg(client, KIRV_KILL, nullptr, 0);
    } else {
        reply(client, KIRV_ERROR, "unknown command: " + text);
    }
}

int on_message(int handle) {
    if (handle < 0) {
        g_daemon_gone = true;
        return 0;
    }
    int category = 0;
    if (!kirv_recv_msg_n(handle, &category, g_message, sizeof g_message)) return 0;
    switch (category) {
    case KIRV_CMD: command(handle, g_message); break;
    case KIRV_DATA: note(std::string("DATA ") + g_message); break;
    case KIRV_INTR:
        // In the default delivery this runs on the reader thread with the
        // program's thread frozen: only the delivery mode may answer here.
        if (pthread_equal(pthread_self(), g_program_thread))
            reply(handle, KIRV_DATA, "INTR on the program's thread");
        break;
    case KIRV_KILL: note("KILL"); break;
    default: break;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (!kirv_init(&argc, argv, &g_parent)) return 2;
    g_program_thread = pthread_self();
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-delivery") == 0 && kirv_set_interrupt_delivery(1) != 1) return 4;
    kirv_set_callback(on_message);
    return programs::serve_window(g_daemon_gone);
}
