// zmq_bench.cpp -- the ZeroMQ peer of the side-by-side benchmark: a server
// process and this process as its client, every message through a proxy
// process, so that it takes the two hops that KIRV's take through yav.  A
// round trip is REQ -> ROUTER/DEALER proxy -> REP carrying the payload,
// answered by an empty reply; a stream is PUSH -> PULL/PUSH proxy -> PULL,
// one message per item, asked for and closed by a REQ/REP exchange.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zmq.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "support/child_process.h"

namespace {

using namespace kirv::bench;

struct Endpoints {
    std::string dir;
    std::string call_front() const { return "ipc://" + dir + "/call-front"; }
    std::string call_back() const { return "ipc://" + dir + "/call-back"; }
    std::string items_front() const { return "ipc://" + dir + "/items-front"; }
    std::string items_back() const { return "ipc://" + dir + "/items-back"; }
};

void *socket_at(void *context, int type, const std::string &endpoint, bool bind) {
    void *s = zmq_socket(context, type);
    const int rc = bind ? zmq_bind(s, endpoint.c_str()) : zmq_connect(s, endpoint.c_str());
    if (rc != 0) {
        std::fprintf(stderr, "zmq_bench: %s: %s\n", endpoint.c_str(), zmq_strerror(zmq_errno()));
        ::_exit(2);
    }
    return s;
}

// run_proxy binds front and back and copies messages between them, the
// broker of the two hops.
[[noreturn]] void run_proxy(int front_type, const std::string &front, int back_type, const std::string &back,
                            int ready) {
    void *context = zmq_ctx_new();
    void *f = socket_at(context, front_type, front, true);
    void *b = socket_at(context, back_type, back, true);
    (void)!::write(ready, "r", 1);
    ::close(ready);
    zmq_proxy(f, b, nullptr);
    ::_exit(0);
}

// serve answers each request with an empty reply; a request "stream N
// SIZE" first pushes N items of SIZE bytes.
[[noreturn]] void serve(const Endpoints &e) {
    void *context = zmq_ctx_new();
    void *rep = socket_at(context, ZMQ_REP, e.call_back(), false);
    void *push = socket_at(context, ZMQ_PUSH, e.items_front(), false);
    std::vector<char> request(1 << 16);
    for (;;) {
        const int n = zmq_recv(rep, request.data(), request.size() - 1, 0);
        if (n < 0) ::_exit(0);
        request[static_cast<std::size_t>(std::min<int>(n, static_cast<int>(request.size()) - 1))] = '\0';
        long count = 0, size = 0;
        if (std::sscanf(request.data(), "stream %ld %ld", &count, &size) == 2) {
            const std::vector<char> item(static_cast<std::size_t>(size), 'd');
            for (long i = 0; i < count; ++i) zmq_send(push, item.data(), item.size(), 0);
        }
        zmq_send(rep, "", 0, 0);
    }
}

struct Peers {
    Endpoints endpoints;
    std::vector<pid_t> children;
    void *context = nullptr, *req = nullptr, *pull = nullptr;

    bool start() {
        endpoints.dir = kirv::test::temp_dir("zmq-bench");
        // Both proxies are bound before the server and the client connect.
        for (int proxy = 0; proxy < 2; ++proxy) {
            int ready[2];
            if (::pipe(ready) != 0) return false;
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(ready[0]);
                if (proxy == 0) run_proxy(ZMQ_ROUTER, endpoints.call_front(), ZMQ_DEALER, endpoints.call_back(), ready[1]);
                run_proxy(ZMQ_PULL, endpoints.items_front(), ZMQ_PUSH, endpoints.items_back(), ready[1]);
            }
            ::close(ready[1]);
            char r = 0;
            const bool up = ::read(ready[0], &r, 1) == 1;
            ::close(ready[0]);
            children.push_back(pid);
            if (!up) return false;
        }
        const pid_t server = ::fork();
        if (server == 0) serve(endpoints);
        children.push_back(server);
        context = zmq_ctx_new();
        req = socket_at(context, ZMQ_REQ, endpoints.call_front(), false);
        pull = socket_at(context, ZMQ_PULL, endpoints.items_back(), false);
        return true;
    }
    ~Peers() {
        if (context != nullptr) {
            int zero = 0;
            zmq_setsockopt(req, ZMQ_LINGER, &zero, sizeof zero);
            zmq_setsockopt(pull, ZMQ_LINGER, &zero, sizeof zero);
            zmq_close(req);
            zmq_close(pull);
            zmq_ctx_term(context);
        }
        end_processes(children);
        if (!endpoints.dir.empty()) kirv::test::remove_tree(endpoints.dir);
    }
};

Peers &peers() {
    static Peers p;
    static const bool started = p.start();
    (void)started;
    return p;
}

void BM_ZmqReqRep(benchmark::State &state) {
    Peers &p = peers();
    if (p.req == nullptr) return state.SkipWithError("the peers did not start");
    const std::vector<char> payload(static_cast<std::size_t>(state.range(0)), 'r');
    run_round_trips(state, [&] {
        char reply[16];
        return zmq_send(p.req, payload.data(), payload.size(), 0) >= 0 && zmq_recv(p.req, reply, sizeof reply, 0) >= 0;
    });
}

void BM_ZmqPushPull(benchmark::State &state) {
    Peers &p = peers();
    if (p.req == nullptr) return state.SkipWithError("the peers did not start");
    std::vector<char> item(1 << 16);
    run_streams(state, [&](long items, long size) {
        const std::string request = "stream " + std::to_string(items) + " " + std::to_string(size);
        if (zmq_send(p.req, request.data(), request.size(), 0) < 0) return false;
        for (long i = 0; i < items; ++i)
            if (zmq_recv(p.pull, item.data(), item.size(), 0) != size) return false;
        char reply[16];
        return zmq_recv(p.req, reply, sizeof reply, 0) >= 0;
    });
}

}  // namespace

BENCHMARK(BM_ZmqReqRep)->Arg(64)->Arg(4096)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZmqPushPull)->Arg(64)->Arg(4096)->Arg(32768)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) { return kirv::bench::run_benchmarks(argc, argv); }
