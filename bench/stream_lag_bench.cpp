// stream_lag_bench.cpp -- how late the items of a paced stream reach the
// reader through the real yav.
//
// api_bench_driver, yav's first program, asks api_server for a paced stream:
// one 64-byte item every 2 ms (2000 items, 4 s), the sender paced by
// clock_nanosleep on an absolute CLOCK_MONOTONIC timetable, each item
// carrying its send time.  The driver reads every item with kirv_read_data
// as it arrives and takes the read's time less the send time (one host, one
// clock) as the item's lag; p50, p99 and the maximum are reported.
//
// The sender gathers stream items into packets and writes them at the
// latest KIRV_STREAM_FLUSH_MS after the first waiting one; the run is made
// with the library's default bound (the target: p99 <= 10 ms), and for
// comparison with 0 (no timer: a sender that never waits writes only full
// packets and at END) and 5 (the largest bound).  Each setting has a yav of
// its own, since the library reads the variable once per process.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "driver_control.h"

namespace {

using namespace kirv::bench;

constexpr long kItems = 2000, kItemSize = 64, kPeriodUs = 2000;
constexpr double kTargetP99Ms = 10;

// One setting of the flush bound: flush_ms is the value given to
// KIRV_STREAM_FLUSH_MS, an empty one the library takes as unset (its
// default).  It is always given: the test fixture otherwise starts yav with
// the timer off.
struct Setting {
    const char *name, *label, *flush_ms;
    bool target;  // the p99 target applies
};
const Setting kSettings[] = {{"BM_PacedStreamLag/default", "default bound (2 ms)", "", true},
                             {"BM_PacedStreamLag/flush_ms:0", "KIRV_STREAM_FLUSH_MS=0", "0", false},
                             {"BM_PacedStreamLag/flush_ms:5", "KIRV_STREAM_FLUSH_MS=5", "5", false}};

// One setting's figures, in the order the settings ran, for the summary.
struct Lag {
    const Setting *setting;
    long long items = 0, p50 = 0, p99 = 0, max = 0;  // lags in ns
};
std::vector<Lag> g_lags;

double ms(long long ns) { return static_cast<double>(ns) / 1e6; }

void BM_PacedStreamLag(benchmark::State &state, const Setting *setting) {
    DriverYav yav("stream-lag", {}, {{"KIRV_STREAM_FLUSH_MS", setting->flush_ms}});
    if (!yav.ok()) return state.SkipWithError("yav or the driver did not start");
    const std::string request =
        "lag " + std::to_string(kItems) + " " + std::to_string(kItemSize) + " " + std::to_string(kPeriodUs);
    const std::chrono::milliseconds limit{kItems * kPeriodUs / 1000 + 60000};  // the stream and a minute
    Lag lag{setting};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const std::string answer = yav.ask(request, limit);
        if (std::sscanf(answer.c_str(), "ok %lld %lld %lld %lld", &lag.items, &lag.p50, &lag.p99, &lag.max) != 4)
            return state.SkipWithError(("driver: " + answer).c_str());
        state.SetIterationTime(static_cast<double>(ns(Clock::now() - t0)) / 1e9);
    }
    g_lags.push_back(lag);
    state.counters["items"] = static_cast<double>(lag.items);
    state.counters["p50_ms"] = ms(lag.p50);
    state.counters["p99_ms"] = ms(lag.p99);
    state.counters["max_ms"] = ms(lag.max);
}

void print_summary() {
    double load[1] = {0};
    ::getloadavg(load, 1);
    std::printf("\n== stream lag through yav: one %ld B item every %ld ms, %ld items (one run, load %.1f)\n",
                kItemSize, kPeriodUs / 1000, kItems, load[0]);
    for (const Lag &l : g_lags) {
        std::printf("%-24s p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms", l.setting->label, ms(l.p50), ms(l.p99),
                    ms(l.max));
        if (l.setting->target)
            std::printf("  p99 <= %.0f ms: %s", kTargetP99Ms, ms(l.p99) <= kTargetP99Ms ? "met" : "MISSED");
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char **argv) {
    ::signal(SIGPIPE, SIG_IGN);
    // One 4 s stream per setting is the measurement: no repetitions.
    for (const Setting &s : kSettings)
        benchmark::RegisterBenchmark(s.name, BM_PacedStreamLag, &s)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    print_summary();
    std::fflush(stdout);
    benchmark::Shutdown();
    return 0;
}
