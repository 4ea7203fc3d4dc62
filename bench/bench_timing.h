// bench_timing.h -- what the side-by-side benchmarks share: round trips
// timed in batches, their percentiles, and the counters every benchmark
// reports so that bench/side_by_side.py can set the figures side by side.
#pragma once

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace kirv::bench {

using Clock = std::chrono::steady_clock;

// Round trips in one batch: enough for a p99 that is not the batch's maximum.
constexpr long kRoundTripsPerBatch = 1000;
// Bytes of one stream: each stream moves about this much, whatever its item size.
constexpr long kStreamBytes = 8L << 20;

inline long long ns(Clock::duration d) { return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); }

inline long stream_items(long size) { return std::max(64L, kStreamBytes / size); }

// percentile is the value below which share of the values lie.
inline long long percentile(std::vector<long long> values, double share) {
    if (values.empty()) return 0;
    const auto at = static_cast<std::size_t>(static_cast<double>(values.size() - 1) * share);
    std::nth_element(values.begin(), values.begin() + static_cast<long>(at), values.end());
    return values[at];
}

// Batch is what one batch of round trips measured, in ns.
struct Batch {
    long long p50 = 0, p99 = 0, total = 0;
};

// time_batch runs round_trip (a callable returning false on failure)
// count times and times each call.
template <typename RoundTrip>
bool time_batch(long count, RoundTrip &&round_trip, Batch *out) {
    std::vector<long long> each;
    each.reserve(static_cast<std::size_t>(count));
    const auto begin = Clock::now();
    for (long i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        if (!round_trip()) return false;
        each.push_back(ns(Clock::now() - t0));
    }
    out->total = ns(Clock::now() - begin);
    out->p50 = percentile(each, 0.5);
    out->p99 = percentile(each, 0.99);
    return true;
}

// report_batches sets the counters p50_us and p99_us, the medians over a
// benchmark's batches (each batch's own p50 and p99).
inline void report_batches(benchmark::State &state, const std::vector<Batch> &batches) {
    std::vector<long long> p50, p99;
    for (const Batch &b : batches) {
        p50.push_back(b.p50);
        p99.push_back(b.p99);
    }
    state.counters["p50_us"] = static_cast<double>(percentile(p50, 0.5)) / 1000;
    state.counters["p99_us"] = static_cast<double>(percentile(p99, 0.5)) / 1000;
}

// run_round_trips is the loop of a round-trip benchmark: one batch per
// iteration, its time the iteration's (manual time).
template <typename RoundTrip>
void run_round_trips(benchmark::State &state, RoundTrip &&round_trip) {
    std::vector<Batch> batches;
    for (auto _ : state) {
        Batch b;
        if (!time_batch(kRoundTripsPerBatch, round_trip, &b)) return state.SkipWithError("a round trip failed");
        state.SetIterationTime(static_cast<double>(b.total) / 1e9);
        batches.push_back(b);
    }
    report_batches(state, batches);
}

// run_streams is the loop of a stream benchmark: stream(items, size)
// moves one stream and returns false on failure; MB_per_s counts its bytes.
template <typename Stream>
void run_streams(benchmark::State &state, Stream &&stream) {
    const long size = state.range(0), items = stream_items(size);
    long long total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!stream(items, size)) return state.SkipWithError("a stream broke off");
        const long long t = ns(Clock::now() - t0);
        state.SetIterationTime(static_cast<double>(t) / 1e9);
        total += t;
    }
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(items * size);
    state.counters["MB_per_s"] = bytes / 1e6 * 1e9 / static_cast<double>(total);
}

// end_processes kills the helper processes of a benchmark and reaps them.
inline void end_processes(const std::vector<pid_t> &pids) {
    for (pid_t pid : pids)
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
}

// run_benchmarks is the main of a peer benchmark: a peer that went away
// fails a write instead of ending the process.
inline int run_benchmarks(int argc, char **argv) {
    ::signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace kirv::bench
