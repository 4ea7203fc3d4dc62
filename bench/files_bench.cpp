// files_bench.cpp -- files through the daemon against their floors: a 100 MB
// remote read and write through yav next to cat moving the same file over a
// pipe, and buffered remote line reads of a 1 M-line file next to a local
// fgets loop.  The ratios of one run are printed at the end.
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

// Writes both input files and starts the daemon at the first call; later calls return the same
// object. If the daemon fails to start, the files still exist, so the local floors can run while
// the remote benchmarks check ready and skip.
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
                // Each byte is computed from its offset in the file, so the content varies but is
                // the same in every run. The largest product, about 2.8e17, fits a 64-bit long.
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
        made.ready = made.yav->start({});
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

void BM_RemoteRead(benchmark::State &state) {
    if (!setup().ready) return state.SkipWithError("yav did not start");
    double total = 0;
    long bytes = 0;
    for (auto _ : state) {
        double seconds = run_client(state, {"read", setup().big, std::to_string(kChunk)}, &bytes);
        // Leaves without calling record, so a failed benchmark has no entry in g_rates and its
        // ratio isn't printed.
        if (seconds < 0) return;
        state.SetIterationTime(seconds);
        total += seconds;
    }
    record(state, "remote read", total, bytes);
}

// Times cat from before its start until after its exit. The remote read counts only the time the
// client reports for the transfer, so starting a process weighs on this side alone.
void BM_CatRead(benchmark::State &state) {
    double total = 0;
    std::string piece;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        ChildProcess cat(ChildOptions{{"/bin/cat", setup().big}, {}, {}, "", false, true, true});
        long got = 0;
        for (;;) {
            std::string some = cat.read_stdout_some(deadline_in(kRunWait));
            // An empty piece ends the loop whatever the reason, so the byte count below decides
            // whether the whole file came through.
            if (some.empty()) break;
            got += static_cast<long>(some.size());
        }
        cat.exit_code(deadline_in(kRunWait));
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (got != kBigSize) return state.SkipWithError("cat gave a short file");
        state.SetIterationTime(seconds);
        total += seconds;
    }
    record(state, "cat read", total, kBigSize);
}

void BM_RemoteWrite(benchmark::State &state) {
    if (!setup().ready) return state.SkipWithError("yav did not start");
    double total = 0;
    long bytes = 0;
    // Every iteration writes to the same path, so the ones after the first find the file already
    // there.
    const std::string target = setup().dir + "/written";
    for (auto _ : state) {
        double seconds =
            run_client(state, {"write", target, std::to_string(kBigSize), std::to_string(kChunk)}, &bytes);
        if (seconds < 0) return;
        state.SetIterationTime(seconds);
        total += seconds;
    }
    record(state, "remote write", total, bytes);
}

void BM_CatWrite(benchmark::State &state) {
    const std::string target = setup().dir + "/written-by-cat";
    std::string block(kChunk, 'w');
    double total = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        // The shell takes the argument after the script as $0, so the path reaches the redirection
        // quoted and isn't parsed as shell text. exec replaces the shell with cat, leaving one
        // process to feed and wait for.
        ChildProcess cat(ChildOptions{{"/bin/sh", "-c", "exec cat > \"$0\"", target}, {}, {}, "", true, false, true});
        for (long written = 0; written < kBigSize; written += kChunk) cat.write_stdin(block);
        // cat stops only at the end of its input, so stdin must be closed before waiting for the
        // exit. The clock runs until cat is done, so data still in the pipe is counted.
        cat.close_stdin();
        cat.exit_code(deadline_in(kRunWait));
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    record(state, "cat write", total, kBigSize);
}

void BM_RemoteLines(benchmark::State &state) {
    if (!setup().ready) return state.SkipWithError("yav did not start");
    double total = 0;
    long bytes = 0;
    for (auto _ : state) {
        double seconds = run_client(state, {"lines", setup().lines}, &bytes);
        if (seconds < 0) return;
        state.SetIterationTime(seconds);
        total += seconds;
    }
    // The throughput uses the bytes the client reported, while lines/s below uses the fixed
    // kLineCount.
    record(state, "remote lines", total, bytes);
    state.counters["lines/s"] =
        benchmark::Counter(static_cast<double>(kLineCount) * static_cast<double>(state.iterations()) / total);
}

void BM_LocalFgets(benchmark::State &state) {
    double total = 0;
    long bytes = 0;
    // Far longer than the longest line of 41 bytes, so each fgets call returns one whole line and
    // the count of calls is the count of lines.
    static char line[65536];
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        FILE *in = std::fopen(setup().lines.c_str(), "r");
        if (in == nullptr) return state.SkipWithError("cannot open the line file");
        long lines = 0;
        // Reset for each pass, so that record gets the bytes of one pass and does the
        // multiplication by the iterations itself.
        bytes = 0;
        while (std::fgets(line, sizeof line, in) != nullptr) {
            ++lines;
            bytes += static_cast<long>(std::strlen(line));
        }
        std::fclose(in);
        benchmark::DoNotOptimize(lines);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    record(state, "local fgets", total, bytes);
    state.counters["lines/s"] =
        benchmark::Counter(static_cast<double>(kLineCount) * static_cast<double>(state.iterations()) / total);
}

// A fixed three iterations replace the framework's search for a count, as one iteration already
// moves a whole file. Manual time makes it use the seconds given to SetIterationTime.
BENCHMARK(BM_CatRead)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoteRead)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatWrite)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoteWrite)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalFgets)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoteLines)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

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
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ratio("remote read through yav", "remote read", "cat read");
    ratio("remote write through yav", "remote write", "cat write");
    ratio("remote line reads", "remote lines", "local fgets");
    if (!setup().dir.empty()) {
        // The daemon object is destroyed before its files are removed. Both happen here by hand,
        // since Setup has no destructor of its own that would delete the directory.
        setup().yav.reset();
        kirv::test::remove_tree(setup().dir);
    }
    return 0;
}
