// api_bench_driver.cpp -- the library side of bench/api_bench: run by yav,
// it starts api_server and, on each request line from the benchmark's
// control FIFO, times commands or a data stream through the daemon, or
// connects idle programs, and writes one answer line back.
//
//   api_bench_driver -control IN OUT
//   rt N SIZE       N commands "echo ..." of SIZE bytes, each answered by a
//                   DONE with the same text: CMD->ACK and CMD->ACK->DONE
//                   timed; answers "ok <p50 ack> <p99 ack> <p50 done>
//                   <p99 done> <total>", all in ns
//   stream N SIZE   one stream of N items of SIZE bytes read item by item;
//                   answers "ok <total ns> <bytes> <sender cpu ns> <reader
//                   cpu ns>", the CPU times those of each whole process
//                   (its reader thread included) while the items moved
//   lag N SIZE US   one paced stream of N items of SIZE bytes, one every US
//                   microseconds, each read as it arrives: its lag is the
//                   time of the read less the send time it carries (both
//                   CLOCK_MONOTONIC, one host); answers "ok <items> <p50>
//                   <p99> <max>", the lags in ns
//   idle N          connects N idle_member programs: ceil(N/100) of them
//                   started here, each starting its share of the rest (one
//                   program's handle table is too small for all); "ok N"
//   quit            kills the server and ends
#include <fcntl.h>
#include <time.h>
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
// Idle programs each starter starts, and the most starters: this program's
// handle table keeps its default room, KIRV_DEFAULT_HANDLES entries.
constexpr long kPerStarter = 100, kMostStarters = KIRV_DEFAULT_HANDLES - 10;

char g_data[KIRV_MAX_PACKET];

long long ns(Clock::duration d) { return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); }

// percentile is the value below which share of the values lie.
long long percentile(std::vector<long long> values, double share) {
    if (values.empty()) return 0;
    const auto at = static_cast<std::size_t>(static_cast<double>(values.size() - 1) * share);
    std::nth_element(values.begin(), values.begin() + static_cast<long>(at), values.end());
    return values[at];
}

std::string round_trips(int server, long count, long size) {
    // "echo " and filler up to size bytes: the command carries the payload
    // there, its DONE carries it back.
    std::string command = "echo ";
    if (size > static_cast<long>(command.size())) command.append(static_cast<std::size_t>(size) - command.size(), 'x');
    std::vector<long long> ack, done;
    ack.reserve(static_cast<std::size_t>(count));
    done.reserve(static_cast<std::size_t>(count));
    const auto begin = Clock::now();
    for (long i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        if (!kirv_send_msg(server, KIRV_CMD, command.c_str(), 0)) return "fail send " + std::to_string(kirv_get_error_no());
        const auto t1 = Clock::now();
        int category = 0;
        unsigned length = 0;
        if (!kirv_wait(server, &category, g_data, &length, KIRV_NONE, 0) || category != KIRV_DONE)
            return "fail wait " + std::to_string(kirv_get_error_no());
        const auto t2 = Clock::now();
        ack.push_back(ns(t1 - t0));
        done.push_back(ns(t2 - t0));
    }
    const long long total = ns(Clock::now() - begin);
    return "ok " + std::to_string(percentile(ack, 0.5)) + " " + std::to_string(percentile(ack, 0.99)) + " " +
           std::to_string(percentile(done, 0.5)) + " " + std::to_string(percentile(done, 0.99)) + " " +
           std::to_string(total);
}

long long process_cpu_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

std::string stream(int server, long count, long size) {
    const auto begin = Clock::now();
    const long long cpu_before = process_cpu_ns();
    if (!kirv_send_msg(server, KIRV_CMD,
                       ("stream " + std::to_string(count) + " " + std::to_string(size) + " cpu").c_str(), 0))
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
    const long long reader_cpu = process_cpu_ns() - cpu_before;
    if (!kirv_wait(server, &category, g_data, &length, KIRV_NONE, 0) || category != KIRV_DONE) return "fail done";
    long long sender_cpu = -1;
    g_data[std::min<unsigned>(length, sizeof g_data - 1)] = '\0';
    std::sscanf(g_data, "streamed cpu %lld", &sender_cpu);
    return "ok " + std::to_string(ns(end - begin)) + " " + std::to_string(bytes) + " " + std::to_string(sender_cpu) +
           " " + std::to_string(reader_cpu);
}

long long monotonic_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

std::string paced_lag(int server, long count, long size, long period_us) {
    if (count < 1) return "fail count";
    if (!kirv_send_msg(server, KIRV_CMD,
                       ("paced " + std::to_string(count) + " " + std::to_string(size) + " " +
                        std::to_string(period_us))
                           .c_str(),
                       0))
        return "fail send";
    int category = 0;
    unsigned length = 0;
    if (!kirv_wait(server, &category, g_data, &length, KIRV_NONE, 0) || category != KIRV_BEGIN) return "fail begin";
    std::vector<long long> lags;
    lags.reserve(static_cast<std::size_t>(count));
    for (;;) {
        if (!kirv_read_data(server, &category, g_data, &length)) return "fail read";
        // The clock is read first: what follows is this side's own work.
        const long long now = monotonic_ns();
        if (category == KIRV_END) break;
        if (length >= sizeof g_data) return "fail length";
        g_data[length] = '\0';
        long index = 0;
        long long sent = 0;
        if (std::sscanf(g_data, "%ld %lld", &index, &sent) != 2 || index != static_cast<long>(lags.size()) + 1)
            return "fail item " + std::to_string(lags.size() + 1);
        lags.push_back(now - sent);
    }
    if (static_cast<long>(lags.size()) != count) return "fail items " + std::to_string(lags.size());
    if (!kirv_wait(server, &category, g_data, &length, KIRV_NONE, 0) || category != KIRV_DONE) return "fail done";
    return "ok " + std::to_string(lags.size()) + " " + std::to_string(percentile(lags, 0.5)) + " " +
           std::to_string(percentile(lags, 0.99)) + " " + std::to_string(*std::max_element(lags.begin(), lags.end()));
}

std::string connect_idle(long count) {
    if (count < 1 || count > kMostStarters * kPerStarter) return "fail count";
    // Each starter is idle too once its share is started, so N = starters +
    // what they start; the starters work in parallel.
    const long starters = (count + kPerStarter - 1) / kPerStarter;
    std::vector<int> handles;
    char reason[KIRV_TEXT_AREA] = "";
    for (long i = 0; i < starters; ++i) {
        int handle = -1;
        if (!kirv_invoke(&handle, "idle_member", nullptr, nullptr, 0, reason, nullptr))
            return "fail invoke " + std::to_string(kirv_get_error_no()) + " " + reason;
        handles.push_back(handle);
    }
    long left = count - starters;
    for (long i = 0; i < starters; ++i) {
        const long share = left / (starters - i);
        left -= share;
        if (!kirv_send_msg(handles[static_cast<std::size_t>(i)], KIRV_CMD, ("spawn " + std::to_string(share)).c_str(),
                           0))
            return "fail send " + std::to_string(kirv_get_error_no());
    }
    for (int handle : handles) {
        int category = 0;
        unsigned length = 0;
        if (!kirv_wait(handle, &category, g_data, &length, KIRV_NONE, 0) || category != KIRV_DONE)
            return std::string("fail spawn ") + g_data;
    }
    return "ok " + std::to_string(count);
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
        long count = 0, size = 0, period_us = 0;
        std::string answer;
        if (std::sscanf(line, "rt %ld %ld", &count, &size) == 2 && size >= 0 && size < KIRV_TEXT_AREA)
            answer = round_trips(server, count, size);
        else if (std::sscanf(line, "stream %ld %ld", &count, &size) == 2)
            answer = stream(server, count, size);
        else if (std::sscanf(line, "lag %ld %ld %ld", &count, &size, &period_us) == 3)
            answer = paced_lag(server, count, size, period_us);
        else if (std::sscanf(line, "idle %ld", &count) == 1)
            answer = connect_idle(count);
        else
            break;
        std::fprintf(out, "%s\n", answer.c_str());
        std::fflush(out);
    }
    kirv_kill(server);
    std::fclose(out);
    kirv_deinit();
}
