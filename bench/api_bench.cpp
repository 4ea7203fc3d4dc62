// api_bench.cpp -- the public API through the real yav beside the raw floor.
//
// Library side: api_bench_driver, yav's first program, times CMD->ACK and
// CMD->ACK->DONE round trips to api_server (commands of 64 B and 4 KiB, p50
// and p99 per batch of 1000) and reads streams of 64-byte,
// 4 KiB and 32 KiB items through the daemon (the server gathers its items
// into large DATA packets as the library does).
//
// Floor: the same packets moved between this process and a peer through a
// relay process that only copies bytes between pipes -- the two hops a
// message takes through the daemon, without the daemon's routing or the
// library's handshakes.  The floor's peer writes one stream item per write.
//
// The summary after the run gives the ratios of one run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "driver_control.h"
#include "kirv/kirv.h"
#include "packet/packet.h"
#include "support/child_process.h"
#include "support/yav_fixture.h"

namespace {

using namespace kirv::bench;
// The floor and the yav driver use the same batch size, so their per-batch percentiles and totals
// compare like with like.
constexpr long kRoundTripsPerIteration = kRoundTripsPerBatch;

// A pipe may take only part of a large packet, so the loop moves on by what was written and
// retries after a signal. A failed write gives false. That includes a reader that has gone away,
// because main ignores SIGPIPE before the floor's processes are forked and they inherit that.
bool write_all(int fd, const char *bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// PacketReader takes whole length-prefixed packets from a pipe.
class PacketReader {
  public:
    // The buffer holds two packets of the limit's size, so a partial packet moved to the front
    // still has room to be completed. The reader does not own fd and leaves closing it to others.
    explicit PacketReader(int fd) : fd_(fd), buffer_(2 * kirv::packet::kLimit) {}
    // next returns the packet's body (after the length field) or nullptr.
    const char *next(std::size_t *length) {
        // Each pass tries to cut a packet out of the bytes already held and reads only when that
        // fails. Several packets that arrive in one read are thus handed out one per call without
        // another system call.
        for (;;) {
            // Six bytes are the length field; fewer cannot be parsed yet. With n = 64 the packet
            // is complete once 70 bytes are held.
            if (end_ - begin_ >= 6) {
                std::size_t n = 0;
                if (!kirv::packet::parse_length(buffer_.data() + begin_, &n)) return nullptr;
                if (end_ - begin_ >= 6 + n) {
                    // The body is a pointer into the buffer and is valid only until the next call,
                    // which may move or overwrite it.
                    const char *body = buffer_.data() + begin_ + 6;
                    begin_ += 6 + n;
                    *length = n;
                    return body;
                }
            }
            // The unread rest moves to the front before reading. Without this end_ would reach the
            // end of the buffer, and a read of zero bytes would look like end of input.
            if (begin_ > 0) {
                std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
                end_ -= begin_;
                begin_ = 0;
            }
            const ssize_t got = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
            if (got < 0 && errno == EINTR) continue;
            // End of input and a read error both end the reader, even when part of a packet is
            // still held.
            if (got <= 0) return nullptr;
            end_ += static_cast<std::size_t>(got);
        }
    }

  private:
    int fd_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0, end_ = 0;
};

// RoundTrips is what one batch of round trips measured, in ns.
struct RoundTrips {
    // The ACK and DONE times both start at the sending of the command, so a DONE time includes the
    // wait for its ACK. The total spans the whole batch.
    long long p50_ack = 0, p99_ack = 0, p50_done = 0, p99_done = 0, total = 0;
};

// ---- the floor --------------------------------------------------------------

const std::string kClientAddress = "100001@benchhost", kServerAddress = "100002@benchhost";

// Copies bytes in both directions without looking for packet boundaries; a packet may cross in
// pieces, and PacketReader puts it together at the far end. The loop never returns: it leaves by
// _exit, which skips the static destructors and stdio buffers copied from the parent by fork.
void relay_loop(int from_client, int to_client, int from_peer, int to_peer) {
    std::vector<char> buffer(1 << 16);
    pollfd fds[2] = {{from_client, POLLIN, 0}, {from_peer, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            // A closed pipe may report POLLHUP without POLLIN. Testing both makes the loop go on
            // to the read that returns 0 and ends the relay, where it would otherwise spin on
            // poll.
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (n <= 0) ::_exit(0);
            if (!write_all(i == 0 ? to_peer : to_client, buffer.data(), static_cast<std::size_t>(n))) ::_exit(0);
        }
    }
}

// command_text is the text of a CMD body ("dest source CMD text..."), up to
// its padding.
std::string command_text(const char *body, std::size_t n) {
    std::string text(body, n);
    // Steps past three blanks, so at ends on the first character of the text. With two
    // 16-character addresses and CMD the blanks are at 16, 33 and 37, and the text starts at 38. A
    // body with fewer blanks gives an empty string.
    std::size_t at = 0;
    for (int blanks = 0; blanks < 3 && at != std::string::npos; ++blanks) {
        at = text.find(' ', at);
        if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) return "";
    text.erase(0, at);
    // If the text is nothing but NULs, find_last_not_of returns npos, npos + 1 wraps to 0 and the
    // whole text is erased.
    text.erase(text.find_last_not_of('\0') + 1);
    return text;
}

// Serves one command at a time until its input ends. The ACK is the same for every command and is
// framed once; the other packets are built as they are needed.
void peer_loop(int in, int out) {
    PacketReader reader(in);
    const std::string ack = kirv::packet::frame_to_string(kClientAddress, kServerAddress, KIRV_ACK);
    std::string packet;
    for (;;) {
        std::size_t n = 0;
        const char *body = reader.next(&n);
        if (body == nullptr) ::_exit(0);
        // The text is a copy, so it outlives the reader's buffer.
        const std::string text = command_text(body, n);
        long count = 0, size = 0;
        // Only a text with both numbers counts as a stream request; all others take the echo
        // branch.
        if (std::sscanf(text.c_str(), "stream %ld %ld", &count, &size) == 2) {
            const std::string item(static_cast<std::size_t>(size), 'd');
            for (long i = 0; i < count; ++i) {
                std::string framed;
                kirv::packet::append_item(&framed, item.data(), item.size());
                packet = kirv::packet::frame_to_string(kClientAddress, kServerAddress, KIRV_DATA, framed, true);
                if (!write_all(out, packet.data(), packet.size())) ::_exit(0);
            }
            // The END packet follows the last item on the same pipe, so the client has read every
            // item when it sees it.
            packet = kirv::packet::frame_to_string(kClientAddress, kServerAddress, KIRV_END, "end", true);
            if (!write_all(out, packet.data(), packet.size())) ::_exit(0);
        } else {
            // "echo TEXT": acknowledged at once, then answered with TEXT.
            const std::string answer = text.size() > 5 ? text.substr(5) : "x";
            packet = kirv::packet::frame_to_string(kClientAddress, kServerAddress, KIRV_DONE, answer, true);
            if (!write_all(out, ack.data(), ack.size()) || !write_all(out, packet.data(), packet.size())) ::_exit(0);
        }
    }
}

// Floor owns the client's two pipe ends and the two helper processes. It handles one request at a
// time: a caller reads the whole answer before the next command goes out, so nothing left over is
// taken for a later reply.
class Floor {
  public:
    Floor() {
        int client_to_relay[2], relay_to_client[2], relay_to_peer[2], peer_to_relay[2];
        // Without its pipes the object stays without a reader, which ok() reports.
        if (::pipe(client_to_relay) || ::pipe(relay_to_client) || ::pipe(relay_to_peer) || ::pipe(peer_to_relay))
            return;
        relay_ = ::fork();
        if (relay_ == 0) {
            ::close(client_to_relay[1]);
            ::close(relay_to_client[0]);
            ::close(relay_to_peer[0]);
            ::close(peer_to_relay[1]);
            // relay_loop does not return, so the child never reaches the second fork below.
            relay_loop(client_to_relay[0], relay_to_client[1], peer_to_relay[0], relay_to_peer[1]);
        }
        peer_ = ::fork();
        if (peer_ == 0) {
            // Only its own two ends stay open, or its input never ends.
            for (int fd : {client_to_relay[0], client_to_relay[1], relay_to_client[0], relay_to_client[1],
                           relay_to_peer[1], peer_to_relay[0]})
                ::close(fd);
            peer_loop(relay_to_peer[0], peer_to_relay[1]);
        }
        // The parent keeps only the end it writes commands to and the end it reads answers from.
        // If it kept relay_to_client[1], its own read would never see end of input after the relay
        // is gone.
        for (int fd : {client_to_relay[0], relay_to_client[1], relay_to_peer[0], relay_to_peer[1], peer_to_relay[0],
                       peer_to_relay[1]})
            ::close(fd);
        out_ = client_to_relay[1];
        in_ = relay_to_client[0];
        reader_ = std::make_unique<PacketReader>(in_);
    }
    ~Floor() {
        ::close(out_);
        ::close(in_);
        // The ends are closed before the wait because that is what stops the helpers: the relay
        // reads end of input and exits, which closes the peer's input, and the peer exits in turn.
        // Waiting first would block forever.
        int status = 0;
        for (pid_t pid : {relay_, peer_})
            if (pid > 0) ::waitpid(pid, &status, 0);
    }
    bool ok() const { return reader_ != nullptr; }

    // round_trips sends N commands of size bytes and reads each ACK and DONE.
    bool round_trips(long count, long size, RoundTrips *out) {
        std::string text = "echo ";
        // The size counts the "echo " prefix: for 64 bytes, 59 x's are added. A size of five or
        // less leaves the bare prefix.
        if (size > static_cast<long>(text.size())) text.append(static_cast<std::size_t>(size) - text.size(), 'x');
        // The command is framed once, before the clock starts, so the times hold the transport and
        // not the building of the packet.
        const std::string command = kirv::packet::frame_to_string(kServerAddress, kClientAddress, KIRV_CMD, text, true);
        std::vector<long long> ack, done;
        const auto begin = Clock::now();
        for (long i = 0; i < count; ++i) {
            const auto t0 = Clock::now();
            std::size_t n = 0;
            // The packets are told apart by order alone: the peer writes the ACK first and the
            // DONE second, and neither body is examined.
            if (!write_all(out_, command.data(), command.size()) || reader_->next(&n) == nullptr) return false;
            const auto t1 = Clock::now();
            if (reader_->next(&n) == nullptr) return false;
            ack.push_back(ns(t1 - t0));
            done.push_back(ns(Clock::now() - t0));
        }
        out->total = ns(Clock::now() - begin);
        out->p50_ack = percentile(ack, 0.5);
        // With 1000 samples, percentile picks index 989 (999 * 0.99, rounded down), so ten larger
        // samples lie above the p99.
        out->p99_ack = percentile(ack, 0.99);
        out->p50_done = percentile(done, 0.5);
        out->p99_done = percentile(done, 0.99);
        return true;
    }

    // Asks the peer for count items and reads until END. The time runs from before the request is
    // written until the END packet has been read.
    bool stream(long count, long size, long long *total, long long *bytes) {
        const std::string request = kirv::packet::frame_to_string(
            kServerAddress, kClientAddress, KIRV_CMD, "stream " + std::to_string(count) + " " + std::to_string(size),
            true);
        const auto begin = Clock::now();
        if (!write_all(out_, request.data(), request.size())) return false;
        *bytes = 0;
        for (;;) {
            std::size_t n = 0;
            const char *body = reader_->next(&n);
            if (body == nullptr) return false;
            // An END packet has " END" and no " DATA " in its body. The second test keeps a data
            // packet from ending the stream should its body happen to contain " END".
            if (std::string_view(body, n).find(" END") != std::string_view::npos &&
                std::string_view(body, n).find(" DATA ") == std::string_view::npos)
                break;
            *bytes += size;
        }
        *total = ns(Clock::now() - begin);
        return true;
    }

  private:
    // A value of -1 means not started, and the destructor waits only for positive pids.
    pid_t relay_ = -1, peer_ = -1;
    int out_ = -1, in_ = -1;
    std::unique_ptr<PacketReader> reader_;
};

// ---- the library through yav -------------------------------------------------

DriverYav &through_yav() {
    // The library's own flush bound (the fixture turns the timer off for
    // the tests' byte-exact packets; an empty value means "unset").
    static DriverYav instance("api-bench", {}, {{"KIRV_STREAM_FLUSH_MS", ""}});
    return instance;
}
Floor &floor_relay() {
    static Floor instance;
    return instance;
}

// Results of this run by benchmark, for the summary.
struct Figures {
    // Round trips fill the latencies and per_second; streams fill mb_per_second and per_second,
    // which then counts items. Fields of the other kind stay 0.
    double p50_ack_us = 0, p99_ack_us = 0, p50_done_us = 0, per_second = 0, mb_per_second = 0;
    // CPU time per stream item of the sending and the reading process
    // (each whole process, its reader thread included); < 0 when unknown.
    double sender_ns_per_item = -1, reader_ns_per_item = -1;
};
// The benchmark library may call a benchmark function several times with growing iteration counts.
// Each call that finishes overwrites its entry, so the summary shows the last one.
std::map<std::string, Figures> g_figures;

// With an even number of values this is the lower of the two middle ones: for four values the
// index is 1.5, cut to 1.
double median(const std::vector<long long> &values) { return static_cast<double>(percentile(values, 0.5)); }

// report_round_trips gives the medians over the batches of one benchmark.
void report_round_trips(benchmark::State &state, const std::string &key, const std::vector<RoundTrips> &batches,
                        long long count) {
    // The p99 reported is the median of the batches' p99 values, not a p99 over all round trips,
    // so a single disturbed batch moves it little.
    std::vector<long long> ack, ack99, done, total;
    for (const RoundTrips &b : batches) {
        ack.push_back(b.p50_ack);
        ack99.push_back(b.p99_ack);
        done.push_back(b.p50_done);
        total.push_back(b.total);
    }
    Figures &f = g_figures[key];
    f.p50_ack_us = median(ack) / 1000;
    f.p99_ack_us = median(ack99) / 1000;
    f.p50_done_us = median(done) / 1000;
    long long sum = 0;
    for (long long t : total) sum += t;
    // The sum is in ns, hence the 1e9: 1000 round trips in 20,000,000 ns are 50,000 per second.
    f.per_second = static_cast<double>(count) * 1e9 / static_cast<double>(sum);
    state.counters["p50_us"] = f.p50_ack_us;
    state.counters["p99_us"] = f.p99_ack_us;
    state.counters["p50_done_us"] = f.p50_done_us;
    state.counters["round_trips_per_s"] = f.per_second;
}

// print_summary builds the same keys to find the figures, so a change in spelling here or in the
// stream keys must be made in both places.
std::string size_key(const char *what, long size) { return std::string(what) + " " + std::to_string(size); }

void BM_CmdRoundTripThroughYav(benchmark::State &state) {
    DriverYav &yav = through_yav();
    if (!yav.ok()) return state.SkipWithError("yav or the driver did not start");
    const long size = state.range(0);
    long long count = 0;
    std::vector<RoundTrips> batches;
    for (auto _ : state) {
        const std::string answer =
            yav.ask("rt " + std::to_string(kRoundTripsPerIteration) + " " + std::to_string(size));
        RoundTrips b;
        // The driver answers "ok" and five numbers in ns, in this order. Anything else is shown as
        // the benchmark's error, and this call then stores no figures.
        if (std::sscanf(answer.c_str(), "ok %lld %lld %lld %lld %lld", &b.p50_ack, &b.p99_ack, &b.p50_done,
                        &b.p99_done, &b.total) != 5)
            return state.SkipWithError(("driver: " + answer).c_str());
        // Manual time is in seconds. The driver's own total is used, so the exchange of the
        // request and its answer with the driver is not counted.
        state.SetIterationTime(static_cast<double>(b.total) / 1e9);
        batches.push_back(b);
        count += kRoundTripsPerIteration;
    }
    report_round_trips(state, size_key("round trip yav", size), batches, count);
}

void BM_CmdRoundTripFloor(benchmark::State &state) {
    Floor &floor = floor_relay();
    if (!floor.ok()) return state.SkipWithError("the relay did not start");
    const long size = state.range(0);
    long long count = 0;
    std::vector<RoundTrips> batches;
    for (auto _ : state) {
        RoundTrips b;
        if (!floor.round_trips(kRoundTripsPerIteration, size, &b)) return state.SkipWithError("relay failed");
        state.SetIterationTime(static_cast<double>(b.total) / 1e9);
        batches.push_back(b);
        count += kRoundTripsPerIteration;
    }
    report_round_trips(state, size_key("round trip floor", size), batches, count);
}

void report_stream(benchmark::State &state, const std::string &key, long long total, long long bytes,
                   long long items) {
    Figures &f = g_figures[key];
    // A megabyte is 1e6 bytes here: 8,388,608 bytes in 4 ms give about 2097 MB/s.
    f.mb_per_second = static_cast<double>(bytes) / 1e6 * 1e9 / static_cast<double>(total);
    f.per_second = static_cast<double>(items) * 1e9 / static_cast<double>(total);
    state.counters["MB_per_s"] = f.mb_per_second;
    state.counters["items_per_s"] = f.per_second;
}

void BM_StreamThroughYav(benchmark::State &state) {
    DriverYav &yav = through_yav();
    if (!yav.ok()) return state.SkipWithError("yav or the driver did not start");
    // stream_items gives 131072 items of 64 bytes, 2048 of 4 KiB or 256 of 32 KiB, which is 8 MiB
    // each time.
    const long size = state.range(0), count = stream_items(size);
    long long total = 0, bytes = 0, items = 0, sender_cpu = 0, reader_cpu = 0;
    for (auto _ : state) {
        const std::string answer = yav.ask("stream " + std::to_string(count) + " " + std::to_string(size));
        long long t = 0, b = 0, sent = -1, read = -1;
        // The two CPU times are optional, so two numbers are enough. The byte count must match
        // exactly, or a stream that lost items would pass as a fast one.
        if (std::sscanf(answer.c_str(), "ok %lld %lld %lld %lld", &t, &b, &sent, &read) < 2 || b != count * size)
            return state.SkipWithError(("driver: " + answer).c_str());
        state.SetIterationTime(static_cast<double>(t) / 1e9);
        total += t;
        bytes += b;
        items += count;
        sender_cpu += sent;
        reader_cpu += read;
    }
    const std::string key = "stream " + std::to_string(size) + " yav";
    report_stream(state, key, total, bytes, items);
    // The CPU times start at -1 in each iteration. If the driver never reports them the sums are
    // negative, and the figures keep their "unknown" value.
    if (sender_cpu >= 0 && reader_cpu >= 0 && items > 0) {
        Figures &f = g_figures[key];
        f.sender_ns_per_item = static_cast<double>(sender_cpu) / static_cast<double>(items);
        f.reader_ns_per_item = static_cast<double>(reader_cpu) / static_cast<double>(items);
        state.counters["sender_ns_per_item"] = f.sender_ns_per_item;
        state.counters["reader_ns_per_item"] = f.reader_ns_per_item;
    }
}

void BM_StreamFloor(benchmark::State &state) {
    Floor &floor = floor_relay();
    if (!floor.ok()) return state.SkipWithError("the relay did not start");
    const long size = state.range(0), count = stream_items(size);
    long long total = 0, bytes = 0, items = 0;
    for (auto _ : state) {
        long long t = 0, b = 0;
        if (!floor.stream(count, size, &t, &b) || b != count * size) return state.SkipWithError("relay failed");
        state.SetIterationTime(static_cast<double>(t) / 1e9);
        total += t;
        bytes += b;
        items += count;
    }
    report_stream(state, "stream " + std::to_string(size) + " floor", total, bytes, items);
}

// An iteration is a whole batch, so the time column shows 1000 round trips: 20 us each appear as
// 20,000 us. The p50 and p99 counters are for a single one.
BENCHMARK(BM_CmdRoundTripFloor)->Arg(64)->Arg(4096)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CmdRoundTripThroughYav)->Arg(64)->Arg(4096)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StreamFloor)->Arg(64)->Arg(4096)->Arg(32768)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamThroughYav)->Arg(64)->Arg(4096)->Arg(32768)->UseManualTime()->Unit(benchmark::kMillisecond);

void print_summary() {
    auto has = [](const char *key) { return g_figures.count(key) != 0; };
    std::printf("\n== public API through yav against the relay floor (one run)\n");
    for (long size : {64L, 4096L}) {
        const std::string y = size_key("round trip yav", size), fl = size_key("round trip floor", size);
        // A pair is printed only if both sides ran, as a filter or a failure may leave one out.
        // This also keeps operator[] below from creating empty entries and dividing by their
        // zeros.
        if (!has(y.c_str()) || !has(fl.c_str())) continue;
        const Figures &a = g_figures[y], &f = g_figures[fl];
        std::printf("%4ld B CMD->ACK p50        %8.1f us   floor %8.1f us   ratio %.2fx (target <= 1.3x)\n", size,
                    a.p50_ack_us, f.p50_ack_us, a.p50_ack_us / f.p50_ack_us);
        std::printf("%4ld B CMD->ACK p99        %8.1f us   floor %8.1f us   ratio %.2fx\n", size, a.p99_ack_us,
                    f.p99_ack_us, a.p99_ack_us / f.p99_ack_us);
        std::printf("%4ld B CMD->ACK->DONE p50  %8.1f us   floor %8.1f us   ratio %.2fx\n", size, a.p50_done_us,
                    f.p50_done_us, a.p50_done_us / f.p50_done_us);
    }
    // These sizes must match the Arg lists above; a size missing here is measured but left out of
    // the summary. For streams a ratio below 1 means yav is slower than the floor, the reverse of
    // the latency ratios.
    for (const char *size : {"64", "4096", "32768"}) {
        const std::string y = std::string("stream ") + size + " yav", f = std::string("stream ") + size + " floor";
        if (!g_figures.count(y) || !g_figures.count(f)) continue;
        const Figures &a = g_figures[y], &b = g_figures[f];
        std::printf("stream %5s B items %8.1f MB/s floor %8.1f MB/s ratio %5.2f  (%.0f vs %.0f items/s)\n", size,
                    a.mb_per_second, b.mb_per_second, a.mb_per_second / b.mb_per_second, a.per_second,
                    b.per_second);
        if (a.sender_ns_per_item >= 0)
            std::printf("stream %5s B items CPU per item: sender %.0f ns, reader %.0f ns (whole processes)\n", size,
                        a.sender_ns_per_item, a.reader_ns_per_item);
    }
}

}  // namespace

int main(int argc, char **argv) {
    ::signal(SIGPIPE, SIG_IGN);
    // Initialize takes its own flags out of argv, so whatever is left is an unknown argument and
    // stops the run before a process is forked.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The floor's processes are forked while this process has one thread
    // (the daemon fixture starts a log reader later), so they may allocate.
    floor_relay();
    benchmark::RunSpecifiedBenchmarks();
    print_summary();
    std::fflush(stdout);
    benchmark::Shutdown();
    return 0;
}
