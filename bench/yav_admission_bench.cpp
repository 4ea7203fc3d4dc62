// yav_admission_bench.cpp -- what a burst of connections costs the members of
// a yav: 200 sockets connect at once (each is checked for its owner as it is
// admitted) while an attached member asks the daemon for its process list
// again and again; the member's slowest answer is the stall the burst caused.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "support/yav_fixture.h"

namespace {

using namespace kirv::test;
using Clock = std::chrono::steady_clock;

constexpr int kBurst = 200;
constexpr int kProbes = 40;

int connect_now(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);  // in progress
    return fd;
}

void BM_MemberDuringAConnectionBurst(benchmark::State &state) {
    YavDaemon yav;
    PacketClient member;
    if (!yav.start({}) || !member.connect(yav.port()) || !member.attach("1000001@bench", "bench")) {
        state.SkipWithError("yav did not start");
        return;
    }
    auto ask = [&] {
        Packet answer;
        return member.send("yav", "1000001@bench", "QUERYP?", "x@y NULL NULL FirstProcess ByName") &&
               member.receive(&answer);
    };
    double worst_ms = 0, quiet_ms = 0;
    for (auto _ : state) {
        // Without a burst: the member's usual answer time.
        for (int i = 0; i < kProbes; ++i) {
            const auto start = Clock::now();
            if (!ask()) state.SkipWithError("no answer");
            quiet_ms = std::max(quiet_ms, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        std::vector<int> burst;
        for (int i = 0; i < kBurst; ++i) burst.push_back(connect_now(yav.port()));
        for (int i = 0; i < kProbes; ++i) {
            const auto start = Clock::now();
            if (!ask()) state.SkipWithError("no answer during the burst");
            worst_ms = std::max(worst_ms, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        for (int fd : burst) ::close(fd);
        // The closes are taken before the next round.
        if (!ask()) state.SkipWithError("no answer after the burst");
    }
    state.counters["quiet_max_ms"] = quiet_ms;
    state.counters["burst_max_ms"] = worst_ms;
}
BENCHMARK(BM_MemberDuringAConnectionBurst)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
