// channel_input.cpp -- the one way into the channel: its read buffer, the
// channel lock, and the two threads that may read under it.
//
// The reader thread reads the channel whenever nobody waits for a message,
// and hands each packet over through the internal pipe with a
// notification.  A program's thread that waits inside the library for the
// next message (a handshake, kirv_wait, a stream read, a daemon request)
// and finds nothing handed over reads the next packet straight from the
// channel instead: one wake-up per packet instead of two, no internal pipe,
// no notification to take away afterwards.
//
// Order is kept by the lock and by what the reader has already handed
// over: the program's thread reads the channel only while it holds the
// lock, the internal pipe is empty and the reader's buffer holds nothing,
// so the packet it reads is the oldest one there is.  The reader holds the
// lock from the moment it reads bytes until it has handed over or handled
// every packet they hold, except around its writes into the internal pipe,
// and the pending count is raised before that release.
//
// Packets the reader must see itself (INTR and KILL, which act at once with
// the program's thread frozen, PING, status reports in multiple-interrupt
// mode, the daemon's DACK of a detach, and anything its head cannot be read
// of) are handed back to it: the program's thread leaves the packet in a
// slot the reader takes before anything else, wakes the reader, and reads
// the internal pipe as before.
//
// Why the freeze cannot deadlock on the lock: the reader freezes the
// program's thread only to dispatch an interrupt, and it holds the lock
// then, so the program's thread cannot hold it; the program's thread takes
// the lock outside every no-freeze region.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "packet/packet.h"
#include "reader/reader.h"

namespace kirv {
namespace {

using reader::Got;

std::mutex g_channel_lock;

// The channel is read into this buffer, as much as is there, and packets
// are cut from it: one read for a burst of small packets.  What it holds
// belongs to the channel being read; it is forgotten whenever the input
// changes or ends.  Under the channel lock.
struct ChannelBuffer {
    char bytes[65536];
    std::size_t start = 0, end = 0;
    bool empty() const { return start == end; }
};
ChannelBuffer g_in;

// Under the channel lock: whether the reader serves a packet channel now
// (not the console, not parked after a detach, not given up), how many
// reads the program's thread has made of it, and a packet handed back.
bool g_serving = false;
bool g_end_seen = false;            // a read of the program's thread found the end
std::atomic<unsigned> g_program_reads{0};
std::unique_ptr<char[]> g_handed_back;
std::size_t g_handed_back_length = 0;   // its body length

// The program's thread is in a wait (WaitScope) and took the last packet
// itself, so it will read the channel again soon; and the reader, woken by
// bytes, has stepped aside for it.  Each side sets its flag before it
// reads the other's (sequentially consistent), so that a wait ending while
// the reader steps aside always wakes it.
int g_wait_depth = 0;                       // program's thread only
std::atomic<bool> g_program_expected{false};
std::atomic<bool> g_reader_aside{false};
constexpr int kAsideMs = 1;

// Written by the program's thread when it hands a packet back, or when a
// wait that the reader stepped aside for ends; the reader polls it with
// the channel.
int g_nudge_fd = -1;
std::once_flag g_nudge_once;

thread_local bool t_reader_thread = false;

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

int nudge_fd() {
    std::call_once(g_nudge_once, [] { g_nudge_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); });
    return g_nudge_fd;
}

void nudge_reader() {
    std::uint64_t one = 1;
    if (nudge_fd() >= 0) (void)!::write(nudge_fd(), &one, sizeof one);
}

void drain_nudge() {
    std::uint64_t count;
    if (nudge_fd() >= 0) (void)!::read(nudge_fd(), &count, sizeof count);
}

// no_longer_expected tells the reader that the program's thread is not
// about to read the channel, waking it when it stepped aside.
void no_longer_expected() {
    if (!g_program_expected.load()) return;
    g_program_expected.store(false);
    if (g_reader_aside.load()) nudge_reader();
}

// step_aside is the reader's wait for a program's thread that is expected
// to read the bytes that woke the reader: true when that thread read the
// channel meanwhile (the bytes may be gone), false when the reader must
// take them itself.
bool step_aside(unsigned reads_before) {
    g_reader_aside.store(true);
    bool read_meanwhile = false;
    if (g_program_expected.load()) {
        pollfd fds[2] = {{nudge_fd(), POLLIN, 0}, {input_event().fd(), POLLIN, 0}};
        ::poll(fds, 2, kAsideMs);
        if (fds[0].revents & POLLIN) drain_nudge();
        read_meanwhile = g_program_reads.load() != reads_before;
    }
    g_reader_aside.store(false);
    return read_meanwhile;
}


Got read_some_of_channel(char *at, std::size_t count, unsigned *got) {
    unsigned ask = count > 0x7fffffffu ? 0x7fffffffu : static_cast<unsigned>(count);
    int ok = read_file_win(load(stdin_handle), at, ask, got);
    if (!ok || *got == 0) return load(KirvWinAddInput) ? Got::kWoken : Got::kEnd;
    return Got::kAll;
}

// read_straight reads exactly count bytes of the channel without the
// buffer, so that nothing behind the packet is taken off the channel.
// Program's thread, under the lock: the input cannot change meanwhile,
// since only this thread changes it.
bool read_straight(char *at, std::size_t count) {
    const int fd = reader::channel_descriptor();
    while (count > 0) {
        long got = platform::read_some(fd, at, count);
        if (got <= 0) return false;
        at += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

// readable waits at most ms milliseconds (-1: no bound) for the channel's
// first byte; 1 readable (or ended), 0 timed out, -1 failed.
int readable(int ms) {
    pollfd fd{reader::channel_descriptor(), POLLIN, 0};
    for (;;) {
        int n = ::poll(&fd, 1, ms);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (fd.revents & POLLNVAL)) return -1;
        return n > 0 ? 1 : 0;
    }
}

// take_channel_lock takes the channel lock.  Either thread holds it for a few
// system calls once bytes are there: spin a little before sleeping, so that
// the release need not wake the other thread through the kernel.
std::unique_lock<std::mutex> take_channel_lock() {
    for (int i = 0; i < 4000; ++i) {
        std::unique_lock<std::mutex> hold(g_channel_lock, std::try_to_lock);
        if (hold.owns_lock()) return hold;
        pause();
    }
    return std::unique_lock<std::mutex>(g_channel_lock);
}

// reader_handles is true for the packets that only the reader thread may
// act on (see the head of the file).
bool reader_handles(const packet::Head &head) {
    switch (head.category) {
    case KIRV_INTR:
    case KIRV_KILL:
    case KIRV_PING: return true;
    case KIRV_STATUS: return load(MultipleIntr) != 0;
    case KIRV_DACK: return load(IfDetachProtocol) && std::strcmp(head.words.source, "yav") == 0;
    default: return false;
    }
}

// hand_back leaves a packet the program's thread read for the reader, as
// the reader cuts packets: length field, body, NUL.  Under the lock.
void hand_back(const char *six, const char *body, std::size_t n) {
    std::unique_ptr<char[]> whole(new (std::nothrow) char[n + packet::kLengthDigits + packet::kReadSlack]);
    if (!whole) {
        say("@@@ kirv_vt_thread(2): malloc failed %d byte buffer\n", static_cast<int>(n));
        return;
    }
    std::memcpy(whole.get(), six, packet::kLengthDigits);
    std::memcpy(whole.get() + packet::kLengthDigits, body, n + 1);
    g_handed_back = std::move(whole);
    g_handed_back_length = n;
    nudge_reader();
}

}  // namespace

namespace reader {

void note_reader_thread_here() { t_reader_thread = true; }

std::unique_lock<std::mutex> hold_channel() { return take_channel_lock(); }

// ---- the reader thread's side -----------------------------------------------------

void begin_serving(bool serving) {
    g_serving = serving;
    if (serving) {
        g_end_seen = false;
        g_in.start = g_in.end = 0;
    }
}

std::unique_ptr<char[]> take_handed_back(std::size_t *body_length) {
    *body_length = g_handed_back_length;
    return std::move(g_handed_back);
}

Got wait_for_bytes(std::unique_lock<std::mutex> &hold) {
    bool watch_input = true;
    for (;;) {
        if (!g_in.empty() || g_handed_back) return Got::kAll;
        const unsigned reads_before = g_program_reads;
        const int fd = channel_descriptor();
        hold.unlock();
        pollfd fds[3] = {{fd, POLLIN, 0}, {nudge_fd(), POLLIN, 0}, {input_event().fd(), POLLIN, 0}};
        int n = ::poll(fds, watch_input ? 3 : 2, -1);
        if (n < 0 && errno != EINTR) {
            hold = take_channel_lock();
            return Got::kEnd;
        }
        if (fds[1].revents & POLLIN) drain_nudge();
        if (fds[0].revents && step_aside(reads_before)) {
            hold = take_channel_lock();
            continue;
        }
        hold = take_channel_lock();
        if (watch_input && (fds[2].revents & POLLIN)) {
            if (load(KirvWinAddInput)) return Got::kWoken;
            // Set without a change (left from an earlier one): not this wait's.
            watch_input = false;
        }
        if (fds[0].revents & POLLNVAL) return Got::kEnd;
        if (!g_in.empty() || g_handed_back) return Got::kAll;
        if (fds[0].revents == 0) continue;
        // The program's thread may have taken what the poll saw.
        if (reads_before != g_program_reads && readable(0) != 1) continue;
        // Readable, and nobody else reads it: one read, no second poll.
        long got = platform::read_some(fd, g_in.bytes, sizeof g_in.bytes);
        if (got <= 0) return load(KirvWinAddInput) ? Got::kWoken : Got::kEnd;
        g_in.start = 0;
        g_in.end = static_cast<std::size_t>(got);
        return Got::kAll;
    }
}

Got read_channel(char *at, std::size_t count) {
    while (count > 0) {
        if (!g_in.empty()) {
            std::size_t piece = std::min(count, g_in.end - g_in.start);
            std::memcpy(at, g_in.bytes + g_in.start, piece);
            g_in.start += piece;
            at += piece;
            count -= piece;
            continue;
        }
        unsigned got = 0;
        if (count >= sizeof g_in.bytes) {
            // A long body goes straight to its place.
            Got r = read_some_of_channel(at, count, &got);
            if (r != Got::kAll) return r;
            at += got;
            count -= got;
            continue;
        }
        Got r = read_some_of_channel(g_in.bytes, sizeof g_in.bytes, &got);
        if (r != Got::kAll) return r;
        g_in.start = 0;
        g_in.end = got;
    }
    return Got::kAll;
}

bool read_channel_exact(char *at, std::size_t count) { return read_channel(at, count) == Got::kAll; }

// ---- the waiting program's thread ---------------------------------------------------

Take take_from_channel(int timeout_ms, std::unique_ptr<char[]> *body, std::size_t *body_length) {
    if (t_reader_thread) return Take::kNotMine;
    // Every way out but a packet taken tells the reader not to wait for
    // this thread any longer.
    struct Expected {
        bool taken = false;
        ~Expected() {
            if (!taken) no_longer_expected();
        }
    } expected;
    if (!may_read_channel()) return Take::kNotMine;
    std::unique_lock<std::mutex> hold = take_channel_lock();
    if (!g_serving || g_end_seen || !g_in.empty() || g_handed_back || pending_count() > 0 ||
        load(KirvWinAddInput))
        return Take::kNotMine;
    if (g_wait_depth > 0) g_program_expected.store(true);
    switch (readable(timeout_ms)) {
    case 0: return Take::kTimedOut;
    case 1: break;
    default: return Take::kNotMine;
    }
    ++g_program_reads;
    char six[packet::kLengthDigits];
    std::size_t n = 0;
    if (!read_straight(six, sizeof six)) {
        // The reader finds the end too and tells of it the usual way.
        g_end_seen = true;
        return Take::kNotMine;
    }
    const bool length_ok = packet::parse_length(six, &n);
    std::unique_ptr<char[]> got(length_ok ? new (std::nothrow) char[n + packet::kReadSlack] : nullptr);
    if (!got) {
        // A bad length or no memory: the reader reports it as it always
        // does, from its buffer.
        std::memcpy(g_in.bytes, six, sizeof six);
        g_in.start = 0;
        g_in.end = sizeof six;
        nudge_reader();
        return Take::kNotMine;
    }
    if (!read_straight(got.get(), n)) {
        g_end_seen = true;
        return Take::kNotMine;
    }
    got[n] = '\0';
    static packet::Head head;           // program's thread only, and off its stack
    if (!packet::peek_head(got.get(), n, &head) || reader_handles(head)) {
        hand_back(six, got.get(), n);
        return Take::kNotMine;
    }
    trace("@@@ + inComing[%d]=%.6s%s\n", load(stdin_msgCount), six, got.get());
    store(stdin_msgCount, load(stdin_msgCount) + 1);
    expected.taken = true;
    *body = std::move(got);
    *body_length = n;
    return Take::kTaken;
}

// A wait made on the reader thread (an interrupt callback's) reads the
// channel through the reader's buffer and needs no scope.
WaitScope::WaitScope() {
    if (!t_reader_thread) ++g_wait_depth;
}

WaitScope::~WaitScope() {
    if (!t_reader_thread && --g_wait_depth == 0) no_longer_expected();
}

}  // namespace reader
}  // namespace kirv
