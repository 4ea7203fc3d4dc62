// library_roundtrip_bench.cpp -- a round trip through the library over
// pipes: the benchmark plays the peer of engine_peer (a program linked with
// libkirv) and times a question and its answer, against the floor of the
// same bytes through the same kind of pipes to a relay that only copies.
#include <benchmark/benchmark.h>
#include <sys/utsname.h>

#include <memory>
#include <string>

#include "packet/packet.h"
#include "support/child_process.h"

namespace {

using kirv::test::ChildOptions;
using kirv::test::ChildProcess;
using kirv::test::deadline_in;

const std::string kParent = "4242@benchhost";
constexpr int kStatusQuestion = 1, kCommand = 7, kData = 11;

std::string host_name() {
    utsname u;
    uname(&u);
    return u.nodename;
}

struct Peer {
    std::unique_ptr<ChildProcess> child = std::make_unique<ChildProcess>();
    std::string own;
    bool ok = false;
};

// peer starts engine_peer once, quiet, with the benchmark as its parent.
Peer &peer() {
    static Peer p = [] {
        Peer started;
        ChildOptions options;
        options.argv = {kirv::test::program_path("engine_peer"), "quiet", "-yav_parentid", kParent,
                        "-yav_parentname", "bench"};
        started.ok = started.child->start(options) &&
                     started.child->wait_stderr_contains("ready", deadline_in(std::chrono::seconds(10)));
        started.own = std::to_string(started.child->pid()) + "@" + host_name();
        return started;
    }();
    return p;
}

// exchange writes one packet and reads one packet back.
bool exchange(ChildProcess &child, const std::string &out, std::string *in) {
    if (!child.write_stdin(out)) return false;
    std::string six;
    if (!child.read_stdout(&six, 6, deadline_in(std::chrono::seconds(10)))) return false;
    std::size_t n = 0;
    if (!kirv::packet::parse_length(six.c_str(), &n)) return false;
    return child.read_stdout(in, n, deadline_in(std::chrono::seconds(10)));
}

void run(benchmark::State &state, const std::string &question) {
    Peer &p = peer();
    if (!p.ok) {
        state.SkipWithError("engine_peer did not start");
        return;
    }
    std::string answer;
    for (auto _ : state) {
        if (!exchange(*p.child, question, &answer)) {
            state.SkipWithError("no answer");
            return;
        }
    }
}

// STATUS? is answered by the library itself: reader thread, internal
// pipe, notification, dispatcher, automatic STATUS.
void BM_StatusRoundTrip(benchmark::State &state) {
    run(state, kirv::packet::frame_to_string(peer().own, kParent, kStatusQuestion));
}
BENCHMARK(BM_StatusRoundTrip)->UseRealTime();

// A CMD is acknowledged and then reaches the program's callback.
void BM_CommandRoundTrip(benchmark::State &state) {
    run(state, kirv::packet::frame_to_string(peer().own, kParent, kCommand, "noop"));
}
BENCHMARK(BM_CommandRoundTrip)->UseRealTime();

// The floor: a packet of the STATUS? size through pipes to a relay that
// copies it back.
void BM_RawPipeFloor(benchmark::State &state) {
    static ChildProcess relay(ChildOptions{{"/bin/cat"}, {}, {}, "", true, true, true});
    std::string packet = kirv::packet::frame_to_string("1@h", kParent, kData, std::string(24, 'x'));
    std::string back;
    for (auto _ : state) {
        if (!exchange(relay, packet, &back)) {
            state.SkipWithError("relay failed");
            return;
        }
    }
}
BENCHMARK(BM_RawPipeFloor)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
