// send.cpp -- the send path: the three packet writers (the channel, a
// private buffer for automatic replies, a given socket), the gathering of
// stream DATA items into few large packets, and a message to a peer entry
// with the handshake its category asks for.
//
// Freeze safety: building a packet in the shared send buffer and writing it
// is one no-freeze region under the send lock, so the program's thread is
// never stopped half-way through a packet.  An INTR callback that the
// reader thread runs meanwhile borrows the send lock (platform.h) and its
// packets land between the program's, never inside one.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/protocol.h"
#include "packet/packet.h"
#include "support/support.h"

namespace kirv {

namespace {

constexpr std::size_t kSendSlack = KIRV_TEXT_AREA;      // the send buffer grows by this much beyond a packet
constexpr std::size_t kStreamMinimum = 32768;           // smallest stream-data buffer
constexpr std::size_t kPendingAddressMax = 1023;
// The longest a gathered stream item waits before it is written, unless
// KIRV_STREAM_FLUSH_MS says otherwise (0..5; 0 leaves the items for the
// next wait, END or kirv_flush).
constexpr int kStreamFlushMs = 2;
constexpr int kStreamFlushMaxMs = 5;

int stream_flush_ms() {
    static const int ms = [] {
        const char *text = std::getenv("KIRV_STREAM_FLUSH_MS");
        if (text == nullptr || *text == '\0') return kStreamFlushMs;
        char *end = nullptr;
        long value = std::strtol(text, &end, 10);
        if (*end != '\0' || value < 0) return kStreamFlushMs;
        return static_cast<int>(value > kStreamFlushMaxMs ? kStreamFlushMaxMs : value);
    }();
    return ms;
}

// The shared send buffer; it grows and never shrinks.
std::vector<char> g_send_buffer;
int g_trace_counter = 1;

// The DATA packet being gathered.  Room for its header is kept at the front;
// the items follow.  The source address is kept with it, so the header that
// is printed at the flush fills exactly the room that was kept.
struct Gathering {
    char destination[kPendingAddressMax + 1];
    char source[KIRV_ADDRESS_MAX + 1];
    std::size_t header_room;
    std::size_t length;                 // bytes used, header room included
    char *buffer;
    std::size_t capacity;
};
Gathering g_pending{};

int text_length(const char *data, int length) {
    if (length > 0) return length;
    return data != nullptr ? static_cast<int>(std::strlen(data)) : 0;
}

void trace_packet(const char *bytes, std::size_t total, int category) {
    // STDERR packets are not traced: in socket mode the trace line would go
    // to the stderr forwarder and come back as another STDERR packet.
    if (!ipc_trace() || category == KIRV_STDERR) return;
    std::string text(bytes, total);
    trace(">>> stdout ---> %d [%s]\n", g_trace_counter++, text.c_str());
}

bool write_socket(int socket, const char *bytes, std::size_t total) {
    std::size_t done = 0;
    while (done < total) {
        unsigned written = 0;
        std::size_t left = total - done;
        unsigned ask = left > 0x7fffffffu ? 0x7fffffffu : static_cast<unsigned>(left);
        if (!write_file_win_yav(socket, bytes + done, ask, &written) || written == 0) return error(KIRV_E_WRITE);
        done += written;
    }
    return true;
}

struct Framed {
    std::string_view destination, source, category;
    const char *data;
    std::size_t data_length;
    bool has_data;
    std::size_t total;
};

// prepare checks the category, turns a length of 0 into a text length,
// and checks the framed size against the packet limit.
bool prepare(const char *destination, const char *source, int category, const char *data, int length,
             Framed *out) {
    const char *name = packet::is_valid_category(category) ? packet::category_name(category) : nullptr;
    if (name == nullptr) return error(KIRV_E_CATEGORY);
    int n = text_length(data, length);
    out->destination = destination != nullptr ? destination : "";
    out->source = source != nullptr ? source : "";
    out->category = name;
    out->has_data = data != nullptr && n > 0;
    out->data = data;
    out->data_length = out->has_data ? static_cast<std::size_t>(n) : 0;
    out->total = packet::framed_size(out->destination.size(), out->source.size(), out->category.size(),
                                     out->has_data, out->data_length);
    if (out->total >= packet::kLimit) return error(KIRV_E_TOO_LONG);
    return true;
}

void frame_into(char *at, const Framed &f) {
    packet::frame(at, f.destination, f.source, f.category, f.data, f.data_length, f.has_data);
}

// ---- gathering -----------------------------------------------------------
//
// DATA items of a stream are gathered into one packet, which is written when
// it is full, at END, when kirv_flush asks, when the program's thread enters
// a wait (any read of the receive path), and at the latest kStreamFlushMs
// after its first item: the stream flusher, a thread of its own, writes what
// has waited that long.  Gathered items are therefore never stranded by a
// sender that computes, sleeps or crashes.

void arm_stream_flush();
void disarm_stream_flush();
// Set while gathered items wait: lets a wait skip the send lock when there
// is nothing to write.
std::atomic<bool> g_gathering{false};

bool pending_items() {
    return g_pending.destination[0] != '\0' && g_pending.buffer != nullptr &&
           g_pending.length > g_pending.header_room;
}

// flush writes the gathered packet; nothing is written without items.
// On a failed write (error 25) the packet stays pending.
bool flush_pending() {
    if (!pending_items()) return true;
    std::size_t b = g_pending.length - packet::kLengthDigits;
    std::size_t pad = packet::padding(b);
    std::size_t total = g_pending.length + pad;
    std::memset(g_pending.buffer + g_pending.length, 0, pad);
    char header[16 + kPendingAddressMax + KIRV_ADDRESS_MAX + 8];
    int n = std::snprintf(header, sizeof header, "%06zu%s %s DATA ", b + pad, g_pending.destination,
                          g_pending.source);
    if (n < 0 || static_cast<std::size_t>(n) != g_pending.header_room) return error(KIRV_E_TOO_LONG);
    std::memcpy(g_pending.buffer, header, g_pending.header_room);
    if (!write_whole_packet(g_pending.buffer, total)) return false;
    trace_packet(g_pending.buffer, total, KIRV_DATA);
    g_pending.length = 0;
    g_pending.destination[0] = '\0';
    disarm_stream_flush();
    return true;
}

// start begins a new gathered packet for destination.
void start_pending(const char *destination) {
    sup_strncpy(g_pending.destination, destination, sizeof g_pending.destination);
    sup_strncpy(g_pending.source, g_own_address, sizeof g_pending.source);
    g_pending.header_room = packet::kLengthDigits + std::strlen(g_pending.destination) + 1 +
                            std::strlen(g_pending.source) + 1 + 4 + 1;
    g_pending.length = g_pending.header_room;
}

bool hold_pending(std::size_t needed) {
    if (g_pending.buffer != nullptr && needed <= g_pending.capacity) return true;
    std::size_t capacity = needed + 256 > kStreamMinimum ? needed + 256 : kStreamMinimum;
    char *grown = static_cast<char *>(sup_realloc(g_pending.buffer, capacity));
    if (grown == nullptr) return error(KIRV_E_NO_MEMORY);
    g_pending.buffer = grown;
    g_pending.capacity = capacity;
    return true;
}

// gather adds one item for the entry's peer.  The gathered packet is kept
// below the packet limit: an item that could not travel even alone is
// refused, and one that would carry the packet over the limit sends what
// is gathered first.
bool gather(const char *destination, const char *data, int length) {
    std::size_t n = static_cast<std::size_t>(text_length(data, length));
    if (n >= packet::kLimit) return error(KIRV_E_TOO_LONG);
    const char *to = destination != nullptr ? destination : "";
    if (std::strlen(to) > kPendingAddressMax) return error(KIRV_E_TOO_LONG);
    std::size_t alone = packet::kLengthDigits + std::strlen(to) + 1 + std::strlen(g_own_address) + 1 + 4 + 1 +
                        packet::kItemDigits + n + 3;
    if (alone >= packet::kLimit) return error(KIRV_E_TOO_LONG);

    if (g_pending.destination[0] == '\0' || std::strcmp(g_pending.destination, to) != 0) {
        if (!flush_pending()) return false;
        start_pending(to);
    }
    std::size_t after = g_pending.length + n + packet::kItemDigits;
    if (g_pending.buffer != nullptr && (after + 3 >= packet::kLimit || after >= g_pending.capacity)) {
        if (!flush_pending()) return false;
        start_pending(to);
    }
    if (!hold_pending(g_pending.length + n + packet::kItemDigits + 1)) return false;
    const bool first = g_pending.length == g_pending.header_room;
    char *at = g_pending.buffer + g_pending.length;
    // The six count digits by hand: this runs once per item.
    std::size_t count = n;
    for (int i = packet::kItemDigits - 1; i >= 0; --i, count /= 10) at[i] = static_cast<char>('0' + count % 10);
    if (n > 0) std::memcpy(at + packet::kItemDigits, data, n);
    g_pending.length += packet::kItemDigits + n;
    if (first) arm_stream_flush();
    return true;
}

// ---- the stream flusher ------------------------------------------------------

// The flusher waits for a gathered packet's deadline, then takes the send
// lock and writes the packet.  It takes its own lock only briefly and never
// while it holds the send lock, so it cannot be part of a lock cycle; while
// the reader thread has the program's thread frozen inside the send lock,
// the flusher simply waits for the lock.
struct Flusher {
    std::mutex lock;
    std::condition_variable wake;
    bool started = false;
    bool armed = false;
    std::chrono::steady_clock::time_point deadline;
};
// Never destroyed: the detached thread may still use it while the process ends.
Flusher &g_flusher = *new Flusher;

void flusher_loop() {
    std::unique_lock<std::mutex> guard(g_flusher.lock);
    for (;;) {
        g_flusher.wake.wait(guard, [] { return g_flusher.armed; });
        if (g_flusher.wake.wait_until(guard, g_flusher.deadline, [] { return !g_flusher.armed; })) continue;
        g_flusher.armed = false;
        guard.unlock();
        {
            std::lock_guard<platform::RecursiveLock> hold(send_lock());
            platform::NoFreezeRegion region;
            (void)flush_pending();
        }
        guard.lock();
    }
}

// arm_stream_flush sets the deadline of a packet that has just received its
// first item.  Called under the send lock.
void arm_stream_flush() {
    g_gathering.store(true, std::memory_order_relaxed);
    const int ms = stream_flush_ms();
    if (ms == 0) return;
    std::lock_guard<std::mutex> guard(g_flusher.lock);
    if (!g_flusher.started) {
        try {
            std::thread(flusher_loop).detach();
        } catch (...) {
            // Without the thread the items still go at the next wait or END.
            return;
        }
        g_flusher.started = true;
    }
    g_flusher.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    g_flusher.armed = true;
    g_flusher.wake.notify_one();
}

// disarm_stream_flush forgets the deadline once nothing is gathered.
void disarm_stream_flush() {
    g_gathering.store(false, std::memory_order_relaxed);
    std::lock_guard<std::mutex> guard(g_flusher.lock);
    if (!g_flusher.armed) return;
    g_flusher.armed = false;
    g_flusher.wake.notify_one();
}

// renew_stream_buffer replaces the stream-data buffer by an empty one at
// every END; a failed allocation is reported but does not stop the END.
void renew_stream_buffer() {
    sup_mem_free(g_pending.buffer);
    g_pending.buffer = static_cast<char *>(sup_malloc(kStreamMinimum));
    g_pending.capacity = g_pending.buffer != nullptr ? kStreamMinimum : 0;
    if (g_pending.buffer == nullptr) store(KirvErrorNo, KIRV_E_NO_MEMORY);
}

// ---- handshakes ------------------------------------------------------------

// read_failed tells a wait whether a failed read ends it.  A packet that
// could not be split or named (error 3 or 4) was dropped with its
// diagnostic; the answer the wait expects may still come, so it reads on.
bool read_failed(int result) {
    if (result) return false;
    int number = load(KirvErrorNo);
    return number != KIRV_E_PARSE && number != KIRV_E_CATEGORY;
}

int acknowledgement_wait(int handle, bool remove) {
    KirvEntry &e = entry(handle);
    int *categories = nullptr;
    kirv_queue_set_waitcat(&categories, KIRV_ACK, KIRV_NAK, KIRV_SRVR_ERR, 0);
    QOMainLoop(0);
    kirv_queue_set_outband(handle, categories);
    e.last_category = 0;
    e.handshake_answer = 0;
    int result = 0;
    reader::WaitScope waiting;
    for (;;) {
        if (read_failed(kirv_recv_read_and_parse_message(remove ? 1 : 0))) break;
        // The answer is read from its own field: an INTR that the reader
        // thread records right after the ACK would hide it in last_category.
        int last = e.handshake_answer;
        if (last == KIRV_ACK) {
            result = 1;
            break;
        }
        if (last == KIRV_NAK) {
            store(KirvErrorNo, 0);
            if (e.last_data != nullptr && e.last_length > 0 && std::strcmp(e.last_data, "BUSY") == 0) {
                e.send_state = 1;
                error(KIRV_E_BUSY);
            }
            break;
        }
        if (last == KIRV_SRVR_ERR) {
            error(KIRV_E_CLOSED);
            break;
        }
    }
    kirv_queue_reset_outband();
    kirv_queue_free_waitcat(&categories);
    QOMainLoop(0);
    return result;
}

int kill_wait(int handle) {
    KirvEntry &e = entry(handle);
    e.last_category = 0;
    QOMainLoop(0);
    kirv_queue_set_outband(handle, nullptr);
    reader::WaitScope waiting;
    for (;;) {
        if (read_failed(kirv_recv_read_and_parse_message(1))) break;
        if (e.last_category == KIRV_SRVR_ERR) break;
    }
    e.send_state = 0;
    e.recv_state = 0;
    e.state = KIRV_FREE;
    kirv_queue_reset_outband();
    QOMainLoop(0);
    return 1;
}

// send_apart sends a STDERR line in a buffer of its own under the write
// lock alone (see g_write_lock).
int send_apart(const char *destination, const char *source, int category, const char *data, int length) {
    if (kirv_debug_true()) return 1;
    Framed f;
    if (!prepare(destination, source, category, data, length, &f)) return 0;
    std::vector<char> buffer;
    try {
        buffer.resize(f.total);
    } catch (...) {
        return error(KIRV_E_NO_MEMORY);
    }
    frame_into(buffer.data(), f);
    return write_whole_packet(buffer.data(), f.total) ? 1 : 0;
}

}  // namespace

void flush_gathered() {
    if (!g_gathering.load(std::memory_order_relaxed)) return;
    std::lock_guard<platform::RecursiveLock> hold(send_lock());
    platform::NoFreezeRegion region;
    if (pending_items()) (void)flush_pending();
}

}  // namespace kirv

using namespace kirv;

extern "C" {

int kirv_flush(int handle) {
    if (!handle_valid(handle) || entry(handle).state != KIRV_ACTIVE) return error(KIRV_E_HANDLE);
    store(KirvErrorNo, 0);
    std::lock_guard<platform::RecursiveLock> hold(send_lock());
    platform::NoFreezeRegion region;
    const KirvEntry &e = entry(handle);
    if (!pending_items() || e.address == nullptr || std::strcmp(g_pending.destination, e.address) != 0) return 1;
    return flush_pending() ? 1 : 0;
}

int kirv_send_init(void) {
    std::lock_guard<platform::RecursiveLock> hold(send_lock());
    g_pending.destination[0] = '\0';
    g_pending.length = 0;
    return 1;
}

int kirv_send_packet(const char *destination, const char *source, int category, const char *data, int length) {
    if (category == KIRV_STDERR) return send_apart(destination, source, category, data, length);
    std::lock_guard<platform::RecursiveLock> hold(send_lock());
    platform::NoFreezeRegion region;
    if (category == KIRV_END) {
        if (!flush_pending()) return 0;
        renew_stream_buffer();
    }
    if (kirv_debug_true()) return 1;
    Framed f;
    if (!prepare(destination, source, category, data, length, &f)) return 0;
    if (g_send_buffer.size() < f.total + 1) {
        try {
            g_send_buffer.resize(f.total + 1 + kSendSlack);
        } catch (...) {
            return error(KIRV_E_NO_MEMORY);
        }
    }
    frame_into(g_send_buffer.data(), f);
    if (!write_whole_packet(g_send_buffer.data(), f.total)) return 0;
    trace_packet(g_send_buffer.data(), f.total, category);
    return 1;
}

int kirv_send_packet_signal(const char *destination, const char *source, int category, const char *data,
                            int length) {
    Framed f;
    if (!prepare(destination, source, category, data, length, &f)) return 0;
    // The private buffer holds the longest automatic reply (a status text of
    // 5799 characters between two addresses); a longer packet gets a buffer
    // of its own rather than being cut.
    char buffer[KIRV_TEXT_AREA + 2 * (KIRV_ADDRESS_MAX + 1) + 32];
    std::vector<char> larger;
    char *at = buffer;
    if (f.total > sizeof buffer) {
        try {
            larger.resize(f.total);
        } catch (...) {
            return error(KIRV_E_NO_MEMORY);
        }
        at = larger.data();
    }
    frame_into(at, f);
    std::lock_guard<platform::RecursiveLock> hold(send_lock());
    platform::NoFreezeRegion region;
    if (!write_whole_packet(at, f.total)) return 0;
    trace_packet(at, f.total, category);
    return 1;
}

int kirv_send_packet_yav(const char *destination, const char *source, int category, const char *data, int length,
                         int socket) {
    if (category == KIRV_END) {
        std::lock_guard<platform::RecursiveLock> hold(send_lock());
        platform::NoFreezeRegion region;
        if (!flush_pending()) return 0;
        renew_stream_buffer();
    }
    Framed f;
    if (!prepare(destination, source, category, data, length, &f)) return 0;
    // Built apart from the shared send buffer: this writer runs without
    // the send lock, under the socket lock of the channel layer.
    std::vector<char> buffer;
    try {
        buffer.resize(f.total + 1);
    } catch (...) {
        return error(KIRV_E_NO_MEMORY);
    }
    frame_into(buffer.data(), f);
    if (!write_socket(socket, buffer.data(), f.total)) return 0;
    trace_packet(buffer.data(), f.total, category);
    return 1;
}

int kirv_send_send_msg(int handle, int category, const char *data, int length) {
    if (!handle_valid(handle) || entry(handle).state != KIRV_ACTIVE) return error(KIRV_E_HANDLE);
    store(KirvErrorNo, 0);
    KirvEntry &e = entry(handle);
    if (kirv_debug_true()) {
        kirv_debug_send_message(handle, category, data, e.send_state);
        return 1;
    }
    // Re-entrant: the public calls already hold it for the whole exchange.
    std::lock_guard<platform::RecursiveLock> hold(send_lock());
    {
        platform::NoFreezeRegion region;
        bool sent = category == KIRV_DATA && e.send_state == 2
                        ? gather(e.address, data, length)
                        : kirv_send_packet(e.address, e.own_address, category, data, length) != 0;
        if (!sent) return 0;
    }
    switch (category) {
    case KIRV_KILL:
        return kill_wait(handle);
    case KIRV_INTR:
    case KIRV_DATA:
    case KIRV_ENABLE:
    case KIRV_DISABLE:
        return 1;
    case KIRV_DONE:
    case KIRV_ERROR:
        kirv_set_status(KIRV_IDLE, "");
        return 1;
    case KIRV_CMD:
        return acknowledgement_wait(handle, true);
    case KIRV_BEGIN:
        e.send_state = 2;
        return acknowledgement_wait(handle, true);
    case KIRV_END:
        e.send_state = 1;
        return acknowledgement_wait(handle, true);
    case KIRV_SRVR_ERR:
        e.send_state = 0;
        e.recv_state = 0;
        return acknowledgement_wait(handle, false);
    default:
        store(KirvErrorNo, 0);
        return 0;
    }
}

}  // extern "C"
