// yav_monitor_bench.cpp -- a traffic monitor that never reads must not slow
// routing: the same 4 KiB stream from a child through yav runs against a
// daemon without a monitor and one whose monitor stalls, in turns within one
// loop; afterwards the stalled monitor reads its backlog and must account for
// every packet, as a copy or in its "missed" counts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "support/yav_fixture.h"

namespace {

using namespace kirv::test;

const std::string kBench = "1000001@bench";
const std::string kWatcher = "1000002@bench";

// Path is one yav with a child that floods the bench on request.
struct Path {
    YavDaemon yav;
    PacketClient client;
    PacketClient watcher;
    std::string child;

    bool start(bool stalled_monitor) {
        YavOptions options;
        if (!yav.start(options) || !client.connect(yav.port()) || !client.attach(kBench, "bench")) return false;
        client.send("yav", kBench, "INVOKE", "/tmp daemon_peer");
        Packet accept, up;
        if (!client.receive(&accept) || accept.category != "ACCEPT" || !client.receive(&up)) return false;
        child = accept.text();
        if (!stalled_monitor) return true;
        Packet done;
        return watcher.connect(yav.port()) && watcher.attach(kWatcher, "watcher") &&
               watcher.send("yav", kWatcher, "CMD", "monitor from=" + child) && watcher.receive(&done) &&
               done.category == "EDONE";
    }
};

constexpr int kItems = 2000;
constexpr std::size_t kItem = 4096;

// stream_ms has the child send kItems items to the bench and reads them all.
double stream_ms(Path &path) {
    auto begin = std::chrono::steady_clock::now();
    path.client.send(path.child, kBench, "CMD", "flood " + kBench + " " + std::to_string(kItems) + " " +
                                                    std::to_string(kItem));
    Packet item;
    for (int i = 0; i < kItems; ++i)
        if (!path.client.receive(&item)) return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_StreamWithStalledMonitor(benchmark::State &state) {
    Path plain, watched;
    if (!plain.start(false) || !watched.start(true)) {
        state.SkipWithError("the set-up did not start");
        return;
    }
    std::vector<double> plain_ms, watched_ms;
    for (auto _ : state) {
        double a = stream_ms(plain), b = stream_ms(watched);
        if (a < 0 || b < 0) {
            state.SkipWithError("stream broke off");
            return;
        }
        plain_ms.push_back(a);
        watched_ms.push_back(b);
    }
    // The watcher reads its backlog now: every item is a copy or counted as missed.
    const long expected = static_cast<long>(watched_ms.size()) * kItems;
    long copies = 0, missed = 0;
    Packet line;
    while (copies + missed < expected && watched.watcher.receive(&line)) {
        const std::string text = line.text();
        if (text.rfind("missed ", 0) == 0) missed += std::stol(text.substr(7));
        else ++copies;
    }
    if (copies + missed != expected) state.SkipWithError("the monitor lost count of packets");
    state.counters["plain_ms"] = median(plain_ms);
    state.counters["stalled_monitor_ms"] = median(watched_ms);
    state.counters["ratio"] = median(watched_ms) / median(plain_ms);
    state.counters["copies"] = static_cast<double>(copies);
    state.counters["missed"] = static_cast<double>(missed);
}
BENCHMARK(BM_StreamWithStalledMonitor)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace

BENCHMARK_MAIN();
