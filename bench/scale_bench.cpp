// scale_bench.cpp -- the daemon at scale: does a round trip between two
// programs slow down when a thousand idle library programs are connected,
// what does each idle program cost in memory, and do idle programs and the
// daemon stay off the CPU?
//
// Two yav run side by side, each with api_bench_driver as its first
// program and api_server as the driver's peer: one with few idle programs
// connected (--base, 10), one with many (--idle, 1000).  Batches of CMD->ACK
// round trips alternate between the two, so that the load of a shared
// machine falls on both alike; the medians over the batches and their ratio
// are printed.  Memory is yav's VmRSS before and after the idle programs
// connect, and one idle program's own VmRSS and Pss; idle CPU is the
// utime+stime ticks of yav and of every program under it over a quiet
// window.
//
//   scale_bench [--idle=N] [--base=N] [--batches=N] [--round-trips=N] [--quiet-ms=N]
// (--benchmark_* options of the common runner are accepted and ignored.)
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver_control.h"

namespace {

using Clock = std::chrono::steady_clock;
using kirv::bench::DriverYav;

// ---- /proc --------------------------------------------------------------------

// status_kb is the number of a "Name:  N kB" (or "Name:  N") field of
// /proc/PID/status or smaps_rollup; -1 when absent.
long status_kb(pid_t pid, const char *file, const char *field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
    return -1;
}

struct Stat {
    pid_t parent = 0;
    long long ticks = 0;  // utime + stime, all threads
};

bool read_stat(pid_t pid, Stat *stat) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return false;
    // The command name may hold blanks and parentheses: fields follow the last ')'.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    long long value = 0;
    fields >> state >> stat->parent;
    // Fields 5..13 come before utime (14) and stime (15).
    for (int i = 5; i <= 13; ++i) fields >> value;
    long long utime = 0, stime = 0;
    fields >> utime >> stime;
    stat->ticks = utime + stime;
    return static_cast<bool>(fields);
}

std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> found;
    DIR *proc = ::opendir("/proc");
    if (proc == nullptr) return found;
    while (dirent *entry = ::readdir(proc)) {
        const pid_t pid = std::atoi(entry->d_name);
        Stat stat;
        if (pid > 0 && read_stat(pid, &stat) && stat.parent == parent) found.push_back(pid);
    }
    ::closedir(proc);
    return found;
}

// ---- figures --------------------------------------------------------------------

struct Batch {
    double p50_ack_us = 0, p99_ack_us = 0, p50_done_us = 0;
};

bool run_batch(DriverYav &yav, long round_trips, Batch *batch) {
    // "echo x": the smallest command api_server answers.
    const std::string answer = yav.ask("rt " + std::to_string(round_trips) + " 6");
    long long p50 = 0, p99 = 0, done = 0, done99 = 0, total = 0;
    if (std::sscanf(answer.c_str(), "ok %lld %lld %lld %lld %lld", &p50, &p99, &done, &done99, &total) != 5) {
        std::fprintf(stderr, "scale_bench: driver answered \"%s\"\n", answer.c_str());
        return false;
    }
    *batch = {static_cast<double>(p50) / 1000, static_cast<double>(p99) / 1000, static_cast<double>(done) / 1000};
    return true;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Quiet {
    long long yav_ticks = 0, members_ticks = 0, busiest_ticks = 0;
    std::size_t members = 0;
};

// quiet_ticks counts the CPU ticks that yav and every process under it use
// while nobody sends anything.
Quiet quiet_ticks(pid_t yav, std::chrono::milliseconds window) {
    const std::vector<pid_t> members = children_of(yav);
    std::vector<Stat> before(members.size()), after(members.size());
    Stat yav_before, yav_after;
    read_stat(yav, &yav_before);
    for (std::size_t i = 0; i < members.size(); ++i) read_stat(members[i], &before[i]);
    std::this_thread::sleep_for(window);
    read_stat(yav, &yav_after);
    Quiet quiet;
    quiet.members = members.size();
    quiet.yav_ticks = yav_after.ticks - yav_before.ticks;
    for (std::size_t i = 0; i < members.size(); ++i) {
        read_stat(members[i], &after[i]);
        const long long used = after[i].ticks - before[i].ticks;
        quiet.members_ticks += used;
        quiet.busiest_ticks = std::max(quiet.busiest_ticks, used);
    }
    return quiet;
}

long option(int argc, char **argv, const char *name, long fallback) {
    const std::size_t n = std::strlen(name);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], name, n) == 0 && argv[i][n] == '=') return std::atol(argv[i] + n + 1);
    return fallback;
}

int run(int argc, char **argv) {
    const long idle = option(argc, argv, "--idle", 1000), base = option(argc, argv, "--base", 10);
    const long batches = option(argc, argv, "--batches", 15), round_trips = option(argc, argv, "--round-trips", 1000);
    const long quiet_ms = option(argc, argv, "--quiet-ms", 3000);
    if (idle < 1 || base < 1 || batches < 1 || round_trips < 1 || quiet_ms < 1) {
        std::fprintf(stderr, "scale_bench: every option wants a positive number\n");
        return 2;
    }
    DriverYav few("scale-bench-few", {"--max-processes", "20000"}),
        many("scale-bench-many", {"--max-processes", "20000"});
    if (!few.ok() || !many.ok()) {
        std::fprintf(stderr, "scale_bench: yav or a driver did not start\n");
        return 1;
    }
    const long rss_before = status_kb(many.pid(), "status", "VmRSS");
    const auto connect_begin = Clock::now();
    const std::string few_answer = few.ask("idle " + std::to_string(base));
    const std::string many_answer = many.ask("idle " + std::to_string(idle));
    const double connect_s = std::chrono::duration<double>(Clock::now() - connect_begin).count();
    if (few_answer.rfind("ok", 0) != 0 || many_answer.rfind("ok", 0) != 0) {
        std::fprintf(stderr, "scale_bench: connecting idle programs: \"%s\" / \"%s\"\n", few_answer.c_str(),
                     many_answer.c_str());
        return 1;
    }
    const long rss_after = status_kb(many.pid(), "status", "VmRSS");
    const long few_rss = status_kb(few.pid(), "status", "VmRSS");

    // One idle program: the smallest, so a leaf rather than a starter with
    // its hundred handles.
    pid_t leaf = 0;
    long smallest = 0;
    for (pid_t pid : children_of(many.pid())) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        const long rss = status_kb(pid, "status", "VmRSS");
        if (std::getline(comm, name) && name == "idle_member" && rss > 0 && (leaf == 0 || rss < smallest)) {
            leaf = pid;
            smallest = rss;
        }
    }
    const long leaf_rss = leaf ? status_kb(leaf, "status", "VmRSS") : -1;
    const long leaf_pss = leaf ? status_kb(leaf, "smaps_rollup", "Pss") : -1;
    const long leaf_anon = leaf ? status_kb(leaf, "status", "RssAnon") : -1;
    const long leaf_threads = leaf ? status_kb(leaf, "status", "Threads") : -1;

    const Quiet quiet = quiet_ticks(many.pid(), std::chrono::milliseconds(quiet_ms));

    Batch warm;
    if (!run_batch(few, round_trips, &warm) || !run_batch(many, round_trips, &warm)) return 1;
    std::vector<double> few_p50, few_p99, many_p50, many_p99, ratio_p50;
    for (long b = 0; b < batches; ++b) {
        Batch f, m;
        // The order alternates too: neither side always runs first.
        const bool few_first = b % 2 == 0;
        if (!run_batch(few_first ? few : many, round_trips, few_first ? &f : &m) ||
            !run_batch(few_first ? many : few, round_trips, few_first ? &m : &f))
            return 1;
        few_p50.push_back(f.p50_ack_us);
        few_p99.push_back(f.p99_ack_us);
        many_p50.push_back(m.p50_ack_us);
        many_p99.push_back(m.p99_ack_us);
        ratio_p50.push_back(m.p50_ack_us / f.p50_ack_us);
        std::printf("batch %2ld  CMD->ACK p50 %7.1f us (%ld idle)  %7.1f us (%ld idle)  ratio %.2f\n", b + 1,
                    f.p50_ack_us, base, m.p50_ack_us, idle, m.p50_ack_us / f.p50_ack_us);
    }

    std::printf("\n== the daemon at scale (one run; %ld batches of %ld round trips, medians)\n", batches, round_trips);
    std::printf("CMD->ACK p50  %7.1f us with %4ld idle   %7.1f us with %4ld idle   ratio %.2fx (target <= 1.2x)\n",
                median(few_p50), base, median(many_p50), idle, median(many_p50) / median(few_p50));
    std::printf("CMD->ACK p99  %7.1f us with %4ld idle   %7.1f us with %4ld idle   ratio %.2fx\n", median(few_p99),
                base, median(many_p99), idle, median(many_p99) / median(few_p99));
    std::printf("median of the per-batch p50 ratios %.2fx\n", median(ratio_p50));
    std::printf("connecting %ld + %ld idle programs took %.1f s\n", base, idle, connect_s);
    std::printf("yav VmRSS     %ld kB before, %ld kB with %ld idle: %.1f kB per idle program (%ld kB with %ld)\n",
                rss_before, rss_after, idle, static_cast<double>(rss_after - rss_before) / static_cast<double>(idle),
                few_rss, base);
    std::printf("idle program  VmRSS %ld kB, RssAnon %ld kB, Pss %ld kB, %ld threads\n", leaf_rss, leaf_anon,
                leaf_pss, leaf_threads);
    std::printf("idle CPU over %ld ms: yav %lld ticks, %zu programs under it %lld ticks (busiest %lld) "
                "(target 0)\n",
                quiet_ms, quiet.yav_ticks, quiet.members, quiet.members_ticks, quiet.busiest_ticks);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    ::signal(SIGPIPE, SIG_IGN);
    // Batches show as they finish, also when the output is a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return run(argc, argv);
}
