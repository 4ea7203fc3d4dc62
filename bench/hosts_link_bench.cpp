// hosts_link_bench.cpp -- what a link between the daemons of two test hosts
// costs against its floor, the remote shell itself: a round trip between the
// bench (a member on hosta) and daemon_peer on hostb against one through
// "ssh hostb cat"; a stream of 4 KiB DATA items from hostb against the same
// bytes echoed by that cat; and the time from a partition to the ends
// being reported.  Needs root and namespaces; skips otherwise.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <thread>

#include "packet/packet.h"
#include "support/test_hosts.h"
#include "support/yav_fixture.h"

namespace {

using namespace kirv::test;

const std::string kBench = "1000001@bench";
constexpr int kLinkTimeoutMs = 1000;

struct Session {
    std::string why_not;
    TestHosts hosts;
    YavDaemon yav;
    PacketClient me;
    std::string child;
    ChildProcess cat;  // the floor: a remote shell running cat on hostb

    std::string invoke_peer() {
        Packet answer, up;
        if (!me.send("yav", kBench, "INVOKE", "/tmp hostb:daemon_peer") || !me.receive(&answer) ||
            answer.category != "ACCEPT" || !me.receive(&up))
            return {};
        return answer.text();
    }

    bool start() {
        why_not = TestHosts::unavailable();
        if (!why_not.empty()) return false;
        if (!hosts.start({"hosta", "hostb"}, &why_not)) return false;
        YavOptions options;
        options.launcher = hosts.enter("hosta");
        options.options = {"--log-level", "info", "--link-timeout", std::to_string(kLinkTimeoutMs), "--link-command",
                           hosts.ssh_template() + " -- {host} " + yav_path() + " --link --log-level error --path " +
                               default_search_path() + " --link-timeout " + std::to_string(kLinkTimeoutMs)};
        if (!yav.start(options)) {
            why_not = yav.error();
            return false;
        }
        bool connected = false;
        hosts.in_network("hosta", [&] { connected = me.connect(yav.port()); });
        if (!connected || !me.attach(kBench, "bench")) {
            why_not = "cannot attach to yav on hosta";
            return false;
        }
        child = invoke_peer();
        ChildOptions o;
        o.argv = hosts.enter("hosta");
        for (const auto &w : hosts.ssh_words()) o.argv.push_back(w);
        o.argv.insert(o.argv.end(), {"--", "hostb", "cat"});
        if (child.empty() || !cat.start(o)) {
            why_not = "cannot start the program or the remote cat on hostb";
            return false;
        }
        return true;
    }
};

std::unique_ptr<Session> g_session;

// session is the one session every benchmark uses, made on first use;
// nullptr when it cannot be made (the reason is in g_session->why_not).
Session *session() {
    if (!g_session) {
        g_session = std::make_unique<Session>();
        g_session->start();
    }
    return g_session->why_not.empty() ? g_session.get() : nullptr;
}

void skip(benchmark::State &state) { state.SkipWithError(("no test hosts: " + g_session->why_not).c_str()); }

void BM_LinkRoundTrip(benchmark::State &state) {
    Session *s = session();
    if (!s) return skip(state);
    const std::string data(static_cast<std::size_t>(state.range(0)), 'r');
    for (auto _ : state) {
        Packet echo;
        if (!s->me.send(s->child, kBench, "DATA", data) || !s->me.receive(&echo)) {
            state.SkipWithError("the echo did not come back");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RemoteShellRoundTripFloor(benchmark::State &state) {
    Session *s = session();
    if (!s) return skip(state);
    const std::string bytes = kirv::packet::frame_to_string(s->child, kBench, KIRV_DATA,
                                                      std::string(static_cast<std::size_t>(state.range(0)), 'r'), true);
    std::string back;
    for (auto _ : state) {
        if (!s->cat.write_stdin(bytes) || !s->cat.read_stdout(&back, bytes.size(), deadline_in(kDefaultWait))) {
            state.SkipWithError("cat did not echo");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

constexpr int kItems = 2000;
constexpr int kItemBytes = 4096;

void BM_LinkStream(benchmark::State &state) {
    Session *s = session();
    if (!s) return skip(state);
    for (auto _ : state) {
        s->me.send(s->child, kBench, "CMD", "flood " + kBench + " " + std::to_string(kItems) + " " +
                                                std::to_string(kItemBytes));
        Packet p;
        for (int i = 0; i < kItems; ++i) {
            if (!s->me.receive(&p)) {
                state.SkipWithError("the stream stopped");
                return;
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * kItems * kItemBytes);
}

void BM_RemoteShellStreamFloor(benchmark::State &state) {
    Session *s = session();
    if (!s) return skip(state);
    const std::string item = kirv::packet::frame_to_string(kBench, s->child, KIRV_DATA, std::string(kItemBytes, 'f'), true);
    std::string all;
    for (int i = 0; i < kItems; ++i) all += item;
    std::string back;
    for (auto _ : state) {
        std::thread writer([&] { s->cat.write_stdin(all); });
        const bool ok = s->cat.read_stdout(&back, all.size(), deadline_in(kDefaultWait));
        writer.join();
        if (!ok) {
            state.SkipWithError("cat did not echo");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * kItems * kItemBytes);
}

// Each iteration: a fresh program on hostb, the partition, the wait for its
// end, the heal.  The figure is the time from the cut to the end.
void BM_PartitionToEnds(benchmark::State &state) {
    Session *s = session();
    if (!s) return skip(state);
    for (auto _ : state) {
        const std::string child = s->invoke_peer();
        std::string error;
        if (child.empty() || !s->hosts.partition("hosta", "hostb", &error)) {
            state.SkipWithError("no program to cut off");
            return;
        }
        const auto cut = std::chrono::steady_clock::now();
        Packet end;
        do {
            if (!s->me.receive(&end)) {
                state.SkipWithError("no end reported");
                return;
            }
        } while (!(end.category == "SRVR_ERR" && end.source == child));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - cut).count());
        s->hosts.heal("hosta", "hostb", &error);
        // The partition took the bench's first program too: start one anew
        // on the next link for the benchmarks that follow.
    }
    s->child = s->invoke_peer();
}

BENCHMARK(BM_LinkRoundTrip)->Arg(64)->Arg(4096)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RemoteShellRoundTripFloor)->Arg(64)->Arg(4096)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LinkStream)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoteShellStreamFloor)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartitionToEnds)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
