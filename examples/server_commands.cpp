// server_commands.cpp -- what the example server does with each command.
//
//   hello NAME     DONE "hello, NAME"
//   squares N      a data stream of N items "i i*i", closed by END "N squares", then DONE
//   compute STEPS  a long computation in STEPS slices; its progress is the status
//                  text, an INTR stops it early; DONE tells how far it got
//   anything else  ERROR
//
// A long command does not run inside the callback: the event loop runs it
// one slice at a time, so status questions are answered while it computes.
#include "server_commands.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kirv/kirv.h"

namespace example {
namespace {

// A command's data can be as long as a packet.
char g_message[KIRV_MAX_PACKET];

std::function<void()> g_wake;
std::atomic<bool> g_interrupted{false};
std::atomic<bool> g_daemon_gone{false};

struct Job {
    int client = -1;
    long steps = 0;
    long done = 0;
    unsigned long primes = 0;
    long next_candidate = 2;
} g_job;

void answer(int client, int category, const std::string &text) {
    if (!kirv_send_msg(client, category, text.c_str(), 0))
        std::fprintf(stderr, "example server: reply failed: %s\n", kirv_get_error_message(kirv_get_error_no()));
}

void send_squares(int client, long count) {
    if (!kirv_send_msg(client, KIRV_BEGIN, "squares", 0)) return;
    char item[64];
    for (long i = 1; i <= count; ++i) {
        int n = std::snprintf(item, sizeof item, "%ld %ld", i, i * i);
        if (!kirv_send_msg(client, KIRV_DATA, item, n)) return;
    }
    answer(client, KIRV_END, std::to_string(count) + " squares");
    answer(client, KIRV_DONE, "squares sent");
}

void start_job(int client, long steps) {
    g_job = Job{client, steps};
    g_interrupted = false;
    kirv_set_status(KIRV_BUSY, ("step 0 of " + std::to_string(steps)).c_str());
    if (g_wake) g_wake();
}

void take_command(int client, const char *text) {
    std::string command = text;
    std::string word = command.substr(0, command.find(' '));
    std::string rest = command.size() > word.size() ? command.substr(word.size() + 1) : "";
    if (g_job.client >= 0) {
        answer(client, KIRV_ERROR, "busy with a computation");
    } else if (word == "hello") {
        answer(client, KIRV_DONE, "hello, " + rest);
    } else if (word == "squares" && std::atol(rest.c_str()) > 0) {
        send_squares(client, std::atol(rest.c_str()));
    } else if (word == "compute" && std::atol(rest.c_str()) > 0) {
        start_job(client, std::atol(rest.c_str()));
    } else {
        answer(client, KIRV_ERROR, "unknown command: " + command);
    }
}

// on_message is called for every message.  INTR and KILL arrive on the
// library's reader thread while the main thread stands still wherever it
// was, perhaps inside malloc or stdio, so for them it only sets a flag or
// uses write(2).  The category is fetched first without the data (a null
// buffer), so that an INTR never overwrites a command text the main thread
// may be reading.
int on_message(int handle) {
    if (handle < 0) {
        g_daemon_gone = true;
        if (g_wake) g_wake();
        return 0;
    }
    int category = 0;
    if (!kirv_recv_msg(handle, &category, nullptr)) return 0;
    switch (category) {
    case KIRV_CMD:
        if (kirv_recv_msg(handle, &category, g_message)) take_command(handle, g_message);
        break;
    case KIRV_INTR: g_interrupted = true; break;
    case KIRV_KILL: {
        static const char killed[] = "example server: killed\n";
        ssize_t ignored = ::write(2, killed, sizeof killed - 1);
        (void)ignored;
        break;
    }
    default: break;
    }
    return 0;
}

}  // namespace

void install_commands(std::function<void()> wake) {
    g_wake = std::move(wake);
    kirv_set_callback(on_message);
}

bool has_work() { return g_job.client >= 0; }

bool daemon_gone() { return g_daemon_gone; }

void work_step() {
    if (g_job.client < 0) return;
    // One slice: test a few thousand candidates for primality.
    for (long end = g_job.next_candidate + 4000; g_job.next_candidate < end; ++g_job.next_candidate) {
        long n = g_job.next_candidate;
        bool prime = n >= 2;
        for (long d = 2; d * d <= n && prime; ++d) prime = n % d != 0;
        g_job.primes += prime;
    }
    ++g_job.done;
    int client = g_job.client;
    if (g_interrupted) {
        g_job.client = -1;
        answer(client, KIRV_DONE, "interrupted after " + std::to_string(g_job.done) + " of " +
                                      std::to_string(g_job.steps) + " steps");
    } else if (g_job.done >= g_job.steps) {
        g_job.client = -1;
        answer(client, KIRV_DONE, "computed " + std::to_string(g_job.steps) + " steps, " +
                                      std::to_string(g_job.primes) + " primes");
    } else {
        kirv_set_status(KIRV_BUSY, ("step " + std::to_string(g_job.done) + " of " +
                                    std::to_string(g_job.steps)).c_str());
    }
}

}  // namespace example
