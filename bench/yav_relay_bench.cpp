// yav_relay_bench.cpp -- what routing through yav costs against the floor: a
// relay process that only copies bytes between the same kind of pipes and
// socket.  In both set-ups the benchmark is a TCP peer and daemon_peer is the
// child on pipes: a round trip is bench -> yav/relay -> child -> yav/relay
// -> bench; the stream is 4 KiB DATA items from the child to the bench.  A
// third benchmark reads yav's own CPU time while 50 quiet children idle.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <vector>

#include "packet/packet.h"
#include "support/yav_fixture.h"

namespace {

using namespace kirv::test;

// The bench goes by this address in both set-ups: ThroughYav attaches under it, run_relay passes
// it to the child as -yav_parentid, and flood requests name it as the destination. The child
// therefore answers to the same address on either path.
const std::string kBench = "1000001@bench";

// write may take fewer bytes than it is given, so the loop goes on from where the last call
// stopped. A result of 0 or less ends it with false, which run_relay treats as the end of that
// side.
bool write_all(int fd, const char *bytes, std::size_t count) {
    while (count > 0) {
        ssize_t n = ::write(fd, bytes, count);
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// run_relay is the floor: it accepts one connection, starts daemon_peer on
// pipes as yav would, and copies bytes both ways until either side ends.
[[noreturn]] void run_relay(int listener) {
    int socket_fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    // Without TCP_NODELAY the kernel may hold back a small write until earlier data is
    // acknowledged, and that wait would count as relay cost in the 64-byte round trips.
    int one = 1;
    ::setsockopt(socket_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int to_child[2], from_child[2];
    // O_CLOEXEC keeps the raw pipe ends out of daemon_peer; the copies dup2 makes on 0 and 1 do
    // not carry the flag and survive the exec. The relay closes its own copies of the child's ends
    // after the fork, since an open from_child[1] would keep the read from ever seeing end of
    // file.
    if (socket_fd < 0 || ::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) _exit(2);
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(to_child[0], 0);
        ::dup2(from_child[1], 1);
        const std::string path = program_path("daemon_peer");
        ::execl(path.c_str(), "daemon_peer", "-yav_parentid", kBench.c_str(), "-yav_parentname", "bench", nullptr);
        // _exit, because this is still a forked copy of the benchmark process, whose exit handlers
        // and buffered output must not run a second time. The relay then sees end of file on
        // from_child and ends too.
        _exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    // One read may hold several packets or part of one; the bytes are passed on without a look at
    // packet borders.
    char buffer[1 << 16];
    pollfd fds[2] = {{socket_fd, POLLIN, 0}, {from_child[0], POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            // Any event counts, not just POLLIN: poll reports a hangup or an error unasked, and
            // the read below turns it into the n <= 0 that ends the relay.
            if (!fds[i].revents) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0 || !write_all(i == 0 ? to_child[1] : socket_fd, buffer, static_cast<std::size_t>(n))) {
                ::kill(child, SIGKILL);
                ::waitpid(child, nullptr, 0);
                _exit(0);
            }
        }
    }
}

// Setup is one of the two paths, ready to carry packets to and from the child.
class Setup {
  public:
    virtual ~Setup() = default;
    // round_trip and stream need only client and child, so they take a Setup & and time both paths
    // with the same code. The start() of the derived class fills both in.
    PacketClient client;
    std::string child;  // the child's address
};

class ThroughYav : public Setup {
  public:
    bool start() {
        YavOptions options;
        options.options = {"--log-level", "info"};  // no per-packet lines; "ready" is at info
        if (!yav_.start(options) || !client.connect(yav_.port()) || !client.attach(kBench, "bench")) return false;
        client.send("yav", kBench, "INVOKE", "/tmp daemon_peer");
        // Two packets follow an INVOKE: the ACCEPT, whose text is the child's address, and one
        // more that is read and dropped here. Left unread, it would be taken for the first echo or
        // stream item.
        Packet accept, up;
        if (!client.receive(&accept) || accept.category != "ACCEPT" || !client.receive(&up)) return false;
        child = accept.text();
        return true;
    }
    pid_t daemon_pid() const { return yav_.pid(); }
    YavDaemon yav_;
};

class ThroughRelay : public Setup {
  public:
    // The order matters: closing the client gives the relay its end of file, on which it kills and
    // reaps the child and exits. Waiting first would block, with the relay still in poll. relay_
    // is -1 until the fork, and waitpid(-1) would wait for any child of the bench.
    ~ThroughRelay() override {
        client.close();
        if (relay_ > 0) ::waitpid(relay_, nullptr, 0);
    }
    bool start() {
        int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        // sin_port stays 0, so the kernel picks a free port at bind and getsockname reads it back
        // for the connect below.
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0) return false;
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &length);
        // The socket listens before the fork, so the client's connect is queued even if the relay
        // has not reached accept4 yet.
        relay_ = ::fork();
        if (relay_ == 0) run_relay(listener);
        ::close(listener);
        // No INVOKE here: the relay starts the child by itself once the connection is accepted,
        // and the source of the child's first packet gives its address.
        Packet up;
        if (!client.connect(ntohs(a.sin_port)) || !client.receive(&up)) return false;
        child = up.source;
        return true;
    }

  private:
    pid_t relay_ = -1;
};

// start() is not virtual; the template picks it by type. On failure the benchmark is already
// marked as skipped and the caller only has to return on nullptr.
template <typename Path>
std::unique_ptr<Path> start_path(benchmark::State &state) {
    auto path = std::make_unique<Path>();
    if (!path->start()) {
        state.SkipWithError("the set-up did not start");
        return nullptr;
    }
    return path;
}

template <typename Path>
void BM_RoundTrip(benchmark::State &state) {
    auto path = start_path<Path>(state);
    if (!path) return;
    const std::string data(static_cast<std::size_t>(state.range(0)), 'r');
    // The request is framed once, outside the loop, so that building it is not part of the times.
    const std::string request = kirv::packet::frame_to_string(path->child, kBench, kirv::packet::category_code("DATA"),
                                                              data, true);
    std::vector<double> micros;
    Packet echo;
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        if (!path->client.send_raw(request) || !path->client.receive(&echo)) {
            state.SkipWithError("round trip failed");
            // break, not return: the round trips made before a failure still give percentiles
            // below.
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
    }
    // With no sample the indexes below would be out of range. With 1000 samples they are 500 and
    // 990; with one, both are 0.
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

template <typename Path>
void BM_Stream4KiB(benchmark::State &state) {
    auto path = start_path<Path>(state);
    if (!path) return;
    constexpr int kItems = 2000;
    constexpr std::size_t kItem = 4096;
    Packet item;
    for (auto _ : state) {
        path->client.send(path->child, kBench, "CMD", "flood " + kBench + " " + std::to_string(kItems) + " " +
                                                          std::to_string(kItem));
        // All items are read before the next request, otherwise leftovers would be counted in the
        // following iteration.
        for (int i = 0; i < kItems; ++i) {
            if (!path->client.receive(&item)) {
                state.SkipWithError("stream broke off");
                return;
            }
        }
    }
    // Only item payload counts: 2000 * 4096 = 8192000 bytes an iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kItems * static_cast<int64_t>(kItem));
}

// The ratio benchmarks run both paths in the same loop, one after the
// other, so that the load of the machine weighs on both alike: the figure
// the targets are about is the ratio of the two from one run.
double p50(std::vector<double> v) {
    // v is a copy, so the caller's samples keep their order. For an even count this takes the
    // upper middle: index 2 of 4.
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

bool round_trip(Setup &path, const std::string &request, std::vector<double> *micros) {
    Packet echo;
    auto begin = std::chrono::steady_clock::now();
    if (!path.client.send_raw(request) || !path.client.receive(&echo)) return false;
    micros->push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
    return true;
}

void BM_RoundTripRatio(benchmark::State &state) {
    auto relay = start_path<ThroughRelay>(state);
    auto yav = start_path<ThroughYav>(state);
    if (!relay || !yav) return;
    const std::string data(static_cast<std::size_t>(state.range(0)), 'r');
    const int data_code = kirv::packet::category_code("DATA");
    // Each path needs a frame of its own, since the child's address in it may differ.
    const std::string to_relay = kirv::packet::frame_to_string(relay->child, kBench, data_code, data, true);
    const std::string to_yav = kirv::packet::frame_to_string(yav->child, kBench, data_code, data, true);
    std::vector<double> relay_us, yav_us;
    for (auto _ : state) {
        if (!round_trip(*relay, to_relay, &relay_us) || !round_trip(*yav, to_yav, &yav_us)) {
            state.SkipWithError("round trip failed");
            return;
        }
    }
    state.counters["relay_p50_us"] = p50(relay_us);
    state.counters["yav_p50_us"] = p50(yav_us);
    // Above 1 means yav is slower: 30 us against 20 us gives 1.5.
    state.counters["ratio_p50"] = p50(yav_us) / p50(relay_us);
}

// Adds its time to *seconds, so one variable sums up all iterations; a broken stream adds nothing.
bool stream(Setup &path, int items, std::size_t size, double *seconds) {
    auto begin = std::chrono::steady_clock::now();
    path.client.send(path.child, kBench, "CMD", "flood " + kBench + " " + std::to_string(items) + " " +
                                                    std::to_string(size));
    Packet item;
    for (int i = 0; i < items; ++i)
        if (!path.client.receive(&item)) return false;
    *seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    return true;
}

void BM_Stream4KiBRatio(benchmark::State &state) {
    auto relay = start_path<ThroughRelay>(state);
    auto yav = start_path<ThroughYav>(state);
    if (!relay || !yav) return;
    constexpr int kItems = 500;
    constexpr std::size_t kItem = 4096;
    double relay_s = 0, yav_s = 0;
    for (auto _ : state) {
        if (!stream(*relay, kItems, kItem, &relay_s) || !stream(*yav, kItems, kItem, &yav_s)) {
            state.SkipWithError("stream broke off");
            return;
        }
    }
    const double bytes = static_cast<double>(state.iterations()) * kItems * kItem;
    state.counters["relay_MBps"] = bytes / relay_s / 1e6;
    state.counters["yav_MBps"] = bytes / yav_s / 1e6;
    // Both paths carry the same bytes, so this equals yav_MBps / relay_MBps: 1 s for the relay and
    // 2 s for yav give 0.5. Here higher is better, unlike ratio_p50.
    state.counters["yav_share"] = relay_s / yav_s;
}

// Returns user plus system time in clock ticks, or -1 if the stat file cannot be read or is too
// short.
long cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself hold spaces or ')', so fields are
    // counted only after the last ')'. close + 2 skips it and the space behind it.
    std::size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::vector<std::string> fields;
    std::string field;
    for (char c : text.substr(close + 2)) {
        if (c == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    // After the name: state is field 0, utime 11, stime 12.
    return fields.size() > 12 ? std::stol(fields[11]) + std::stol(fields[12]) : -1;
}

void BM_IdleCpuWith50Children(benchmark::State &state) {
    ThroughYav path;
    if (!path.start()) {
        state.SkipWithError("yav did not start");
        return;
    }
    // start() has already brought up the first child, so 49 more make 50. Reading both packets for
    // each keeps start-up traffic out of the measured span.
    for (int i = 1; i < 50; ++i) {
        path.client.send("yav", kBench, "INVOKE", "/tmp daemon_peer");
        Packet accept, up;
        if (!path.client.receive(&accept) || !path.client.receive(&up)) {
            state.SkipWithError("children did not start");
            return;
        }
    }
    const long hz = ::sysconf(_SC_CLK_TCK);
    for (auto _ : state) {
        const long before = cpu_ticks(path.daemon_pid());
        // Nothing happens for three seconds: the measurement is yav's CPU
        // time over that span, read from the kernel's accounting.
        ::poll(nullptr, 0, 3000);
        const long after = cpu_ticks(path.daemon_pid());
        // Ticks become milliseconds: 3 ticks at 100 per second are 30 ms. One tick, there 10 ms,
        // is the finest step this figure can show.
        state.counters["yav_cpu_ms"] = static_cast<double>(after - before) * 1000.0 / static_cast<double>(hz);
        state.SetIterationTime(3.0);
    }
}

}  // namespace

// Much of the work is done in other processes, so wall time is used; the bench's own CPU time
// would miss it.
BENCHMARK_TEMPLATE(BM_RoundTrip, ThroughRelay)->Arg(64)->Arg(4096)->UseRealTime();
BENCHMARK_TEMPLATE(BM_RoundTrip, ThroughYav)->Arg(64)->Arg(4096)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Stream4KiB, ThroughRelay)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Stream4KiB, ThroughYav)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RoundTripRatio)->Arg(64)->Arg(4096)->UseRealTime();
BENCHMARK(BM_Stream4KiBRatio)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleCpuWith50Children)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
