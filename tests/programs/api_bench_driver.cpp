// api_bench_driver.cpp -- the library side of bench/api_bench: run by yav,
// it starts api_server and, on each request line from the benchmark's
// control FIFO, times commands or a data stream through the daemon and
// writes one answer line back.
//
//   api_bench_driver -control IN OUT
//   rt N            N commands "echo x": CMD->ACK and CMD->ACK->DONE each
//                   timed; answers "ok <p50 ack ns> <p50 done ns> <total ns>"
//   stream N SIZE   one stream of N items of SIZE bytes read item by item;
//                   answers "ok <total ns> <bytes>"
//   quit            kills the server and ends
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kirv/kirv.h"

namespace {

using Clock = std::chrono::steady_clock;

char g_data[KIRV_MAX_PACKET];

long long ns(Clock::duration d) { return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); }

long long median(std::vector<long long> values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

std::string round_trips(int server, long count) {
    std::vector<long long> ack, done;
    ack.reserve(static_cast<std::size_t>(count));
    done.reserve(static_cast<std::size_t>(count));
    const auto begin = Clock::now();
    for (long i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        if (!kirv_send_msg(server, KIRV_CMD, "echo x", 0)) return "fail send " + std::to_string(kirv_get_error_no());
        const auto t1 = Clock::now();
        int category = 0;
        unsigned length = 0;
        if (!kirv_wait(server, &category, g_data, &length, KIRV_NONE, 0) || category != KIRV_DONE)
            return "fail wait " + std::to_string(kirv_get_error_no());
        const auto t2 = Clock::now();
        ack.push_back(ns(t1 - t0));
        done.push_back(ns(t2 - t0));
    }
    return "ok " + std::to_string(median(ack)) + " " + std::to_string(median(done)) + " " +
           std::to_string(ns(Clock::now() - begin));
}

std::string stream(int server, long count, long size) {
    const auto begin = Clock::now();
    if (!kirv_send_msg(server, KIRV_CMD, ("stream " + std::to_string(count) + " " + std::to_string(size)).c_str(), 0))
        return "fail send";
    int category = 0;
    unsigned length = 0;
    if (!kirv_wait(server, &category, g_data, &length, KIRV_NONE, 0) || category != KIRV_BEGIN) return "fail begin";
    long long bytes = 0;
    for (;;) {
        if (!kirv_read_data(server, &category, g_data, &length)) return "fail read";
        if (category == KIRV_END) break;
        bytes += length;
    }
    const auto end = Clock::now();
    if (!kirv_wait(server, &category, g_data, &length, KIRV_NONE, 0) || category != KIRV_DONE) return "fail done";
    return "ok " + std::to_string(ns(end - begin)) + " " + std::to_string(bytes);
}

}  // namespace

int main(int argc, char **argv) {
    int parent = -1;
    if (!kirv_init(&argc, argv, &parent)) return 2;
    if (argc < 4 || std::strcmp(argv[1], "-control") != 0) return 3;
    // The benchmark holds the read end of OUT open already; IN is opened
    // for reading and writing so that the open never waits for it.
    const int in = ::open(argv[2], O_RDWR | O_CLOEXEC);
    FILE *out = std::fopen(argv[3], "w");
    if (in < 0 || out == nullptr) return 4;
    FILE *requests = ::fdopen(in, "r");
    int server = -1;
    char reason[KIRV_TEXT_AREA] = "";
    if (!kirv_invoke(&server, "api_server", nullptr, nullptr, 0, reason, nullptr)) {
        std::fprintf(out, "fail invoke %s\n", reason);
        return 5;
    }
    std::fprintf(out, "ready\n");
    std::fflush(out);
    char line[256];
    while (std::fgets(line, sizeof line, requests) != nullptr) {
        long count = 0, size = 0;
        std::string answer;
        if (std::sscanf(line, "rt %ld", &count) == 1)
            answer = round_trips(server, count);
        else if (std::sscanf(line, "stream %ld %ld", &count, &size) == 2)
            answer = stream(server, count, size);
        else
            break;
        std::fprintf(out, "%s\n", answer.c_str());
        std::fflush(out);
    }
    kirv_kill(server);
    std::fclose(out);
    kirv_deinit();
}
