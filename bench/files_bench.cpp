// files_bench.cpp -- files through the daemon against their floors: a 100 MB
// remote read and write through yav next to cat moving the same file over a
// pipe, and buffered remote line reads of a 1 M-line file next to a local
// fgets loop.  The ratios of one run are printed at the end; the share
// benchmarks take them with each transfer and its floor in turns.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/yav_fixture.h"

namespace {

using kirv::test::ChildOptions;
using kirv::test::ChildProcess;
using kirv::test::deadline_in;
using Clock = std::chrono::steady_clock;

// An exact multiple of kChunk, 100 chunks of 1 MiB, so loops that step by kChunk produce exactly
// this many bytes.
constexpr long kBigSize = 100L * 1024 * 1024;
constexpr long kLineCount = 1000000;
constexpr int kChunk = 1 << 20;
constexpr std::chrono::milliseconds kRunWait{120000};

struct Setup {
    std::string dir;
    std::string big, lines;
    std::unique_ptr<kirv::test::YavDaemon> yav;
    bool ready = false;
};

Setup &setup() {
    static Setup s = [] {
        Setup made;
        made.dir = kirv::test::temp_dir("kirv_files_bench");
        made.big = made.dir + "/big";
        made.lines = made.dir + "/lines";
        {
            std::ofstream out(made.big, std::ios::binary);
            std::string block(kChunk, '\0');
            for (long written = 0; written < kBigSize; written += kChunk) {
                for (std::size_t i = 0; i < block.size(); ++i)
                    block[i] = static_cast<char>((written + static_cast<long>(i)) * 2654435761u >> 11);
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
            }
        }
        {
            std::ofstream out(made.lines, std::ios::binary);
            for (long i = 0; i < kLineCount; ++i) out << "line " << i << " of the benchmark, some words\n";
        }
        made.yav = std::make_unique<kirv::test::YavDaemon>();
        // Info level: no log line per file request on the measured path.
        kirv::test::YavOptions options;
        options.options = {"--log-level", "info"};
        made.ready = made.yav->start(options);
        return made;
    }();
    return s;
}

// Figures of the last run of each benchmark, in bytes per second, for the ratios.
std::map<std::string, double> g_rates;

// run_client runs one transfer in files_bench_client and gives its own
// figure (the transfer alone) in seconds; < 0 on failure.
double run_client(benchmark::State &state, const std::vector<std::string> &arguments, long *bytes) {
    ChildOptions options;
    options.argv = {kirv::test::program_path("files_bench_client"), std::to_string(setup().yav->port())};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    ChildProcess client(options);
    if (!client.wait_stderr_contains("bench ok=", deadline_in(kRunWait)) ||
        !client.wait_stderr_contains("\n", deadline_in(kRunWait))) {
        state.SkipWithError("the client did not report");
        return -1;
    }
    std::string text = client.stderr_text();
    long ok = 0, us = 0;
    std::size_t at = text.find("bench ok=");
    // The lines field is read but not stored, so a full match counts three values. "bench ok=1
    // bytes=104857600 lines=0 us=250000" gives 0.25 seconds. A report with ok=0 is a failure even
    // though it parses. On failure the benchmark is already marked as skipped, so callers only
    // need to return.
    if (std::sscanf(text.c_str() + at, "bench ok=%ld bytes=%ld lines=%*d us=%ld", &ok, bytes, &us) != 3 || !ok) {
        state.SkipWithError(("the transfer failed: " + text).c_str());
        return -1;
    }
    client.exit_code(deadline_in(kRunWait));
    return static_cast<double>(us) / 1e6;
}

// Expects every iteration to have moved the same number of bytes: three runs of 104857600 bytes in
// 1.5 seconds in total give about 209.7 MB/s. Must be called after the loop, when the iteration
// count is final.
void record(benchmark::State &state, const std::string &name, double seconds_total, long bytes_each) {
    double rate = static_cast<double>(bytes_each) * static_cast<double>(state.iterations()) / seconds_total;
    g_rates[name] = rate;
    state.SetBytesProcessed(bytes_each * static_cast<long>(state.iterations()));
}

// The local floors, one run each: the seconds it took, < 0 on failure.
double cat_read_once() {
    Clock::time_point start = Clock::now();
    ChildProcess cat(ChildOptions{{"/bin/cat", setup().big}, {}, {}, "", false, true, true});
    long got = 0;
    for (;;) {
        std::string some = cat.read_stdout_some(deadline_in(kRunWait));
        if (some.empty()) break;
        got += static_cast<long>(some.size());
    }
    cat.exit_code(deadline_in(kRunWait));
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return got == kBigSize ? seconds : -1;
}

double cat_write_once() {
    const std::string target = setup().dir + "/written-by-cat";
    static const std::string block(kChunk, 'w');
    Clock::time_point start = Clock::now();
    ChildProcess cat(ChildOptions{{"/bin/sh", "-c", "exec cat > \"$0\"", target}, {}, {}, "", true, false, true});
    for (long written = 0; written < kBigSize; written += kChunk) cat.write_stdin(block);
    cat.close_stdin();
    cat.exit_code(deadline_in(kRunWait));
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double fgets_once(long *bytes) {
    static char line[65536];
    Clock::time_point start = Clock::now();
    FILE *in = std::fopen(setup().lines.c_str(), "r");
    if (in == nullptr) return -1;
    long lines = 0;
    *bytes = 0;
    while (std::fgets(line, sizeof line, in) != nullptr) {
        ++lines;
        *bytes += static_cast<long>(std::strlen(line));
    }
    std::fclose(in);
    benchmark::DoNotOptimize(lines);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<std::string> read_arguments() { return {"read", setup().big, std::to_string(kChunk)}; }
std::vector<std::string> write_arguments() {
    return {"write", setup().dir + "/written", std::to_string(kBigSize), std::to_string(kChunk)};
}
std::vector<std::string> lines_arguments() { return {"lines", setup().lines}; }

// lines_per_second counts the line file's lines over a benchmark's time.
void lines_per_second(benchmark::State &state, double total) {
    if (total > 0)
        state.counters["lines/s"] =
            benchmark::Counter(static_cast<double>(kLineCount) * static_cast<double>(state.iterations()) / total);
}

// run_remote is the loop of a remote benchmark over files_bench_client; it
// returns the time of all its runs (0 on failure).
double run_remote(benchmark::State &state, const char *name, const std::vector<std::string> &arguments) {
    if (!setup().ready) {
        state.SkipWithError("yav did not start");
        return 0;
    }
    double total = 0;
    long bytes = 0;
    for (auto _ : state) {
        double seconds = run_client(state, arguments, &bytes);
        if (seconds < 0) return 0;
        state.SetIterationTime(seconds);
        total += seconds;
    }
    record(state, name, total, bytes);
    return total;
}

// run_local is the loop of a local floor's benchmark, like run_remote.
template <typename Once>
double run_local(benchmark::State &state, const char *name, Once &&once) {
    double total = 0;
    long bytes = 0;
    for (auto _ : state) {
        double seconds = once(&bytes);
        if (seconds < 0) {
            state.SkipWithError("the local floor failed");
            return 0;
        }
        state.SetIterationTime(seconds);
        total += seconds;
    }
    record(state, name, total, bytes);
    return total;
}

void BM_RemoteRead(benchmark::State &state) { run_remote(state, "remote read", read_arguments()); }
void BM_CatRead(benchmark::State &state) {
    run_local(state, "cat read", [](long *bytes) {
        *bytes = kBigSize;
        return cat_read_once();
    });
}
void BM_RemoteWrite(benchmark::State &state) { run_remote(state, "remote write", write_arguments()); }
void BM_CatWrite(benchmark::State &state) {
    run_local(state, "cat write", [](long *bytes) {
        *bytes = kBigSize;
        return cat_write_once();
    });
}
void BM_RemoteLines(benchmark::State &state) {
    lines_per_second(state, run_remote(state, "remote lines", lines_arguments()));
}
void BM_LocalFgets(benchmark::State &state) { lines_per_second(state, run_local(state, "local fgets", fgets_once)); }

// The share benchmarks run a remote transfer and its local floor in turns,
// the one first and then the other, so that a machine whose load changes
// weighs on both alike: the share (local time over remote time, summed
// over the turns) is the figure the targets are about.  Reads run before
// writes, whose write-back would slow the reads that follow them.
template <typename Local>
void run_share(benchmark::State &state, Local &&local_once, const std::vector<std::string> &arguments) {
    if (!setup().ready) return state.SkipWithError("yav did not start");
    double local = 0, remote = 0;
    long bytes = 0;
    bool local_first = true;
    for (auto _ : state) {
        double first = local_first ? local_once(&bytes) : run_client(state, arguments, &bytes);
        double second = local_first ? run_client(state, arguments, &bytes) : local_once(&bytes);
        if (first < 0 || second < 0) return state.SkipWithError("a transfer failed");
        local += local_first ? first : second;
        remote += local_first ? second : first;
        local_first = !local_first;
        state.SetIterationTime(first + second);
    }
    state.counters["share"] = local / remote;
}

void BM_ReadShare(benchmark::State &state) {
    run_share(state, [](long *) { return cat_read_once(); }, read_arguments());
}
void BM_LinesShare(benchmark::State &state) { run_share(state, fgets_once, lines_arguments()); }
void BM_WriteShare(benchmark::State &state) {
    run_share(state, [](long *) { return cat_write_once(); }, write_arguments());
}

BENCHMARK(BM_CatRead)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoteRead)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatWrite)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoteWrite)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalFgets)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoteLines)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadShare)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinesShare)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteShare)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

// Prints ours as a percentage of the floor's rate, so 100 % means equal speed and higher is
// better. If either benchmark was filtered out or failed, nothing is printed, and the lookups
// below add no zero entries.
void ratio(const char *what, const char *ours, const char *floor) {
    if (g_rates.count(ours) == 0 || g_rates.count(floor) == 0) return;
    std::printf("%-28s %6.1f %% of %s (%.0f MB/s against %.0f MB/s)\n", what, 100.0 * g_rates[ours] / g_rates[floor],
                floor, g_rates[ours] / 1e6, g_rates[floor] / 1e6);
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The files are made before any benchmark: made inside the first one,
    // their writing (and its write-back) was timed as a local read.
    setup();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ratio("remote read through yav", "remote read", "cat read");
    ratio("remote write through yav", "remote write", "cat write");
    ratio("remote line reads", "remote lines", "local fgets");
    if (!setup().dir.empty()) {
        setup().yav.reset();
        kirv::test::remove_tree(setup().dir);
    }
    return 0;
}
