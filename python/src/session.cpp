// session.cpp -- the engine under the Python package (see session.h).
//
// Threads: everything runs on the thread that called start(); the library
// delivers INTR and KILL there too (delivery mode 1), through the callback
// like every other message.  Those two are noted in atomics apart from the
// inbox, so that they overtake messages already queued.
#include "session.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "kirv/kirv.h"
#include "library_additions.h"

namespace kirv_python {
namespace {

// The texts of a message can be as long as a packet.
std::unique_ptr<char[]> g_buffer;
constexpr std::size_t kBufferSize = KIRV_MAX_PACKET + 8;

bool g_started = false;
bool g_closed = false;
bool g_program_thread_delivery = false;
KirvWindowHandle g_window = nullptr;
int g_wake_fd = -1;

std::mutex g_inbox_mutex;
std::deque<Message> g_inbox;

// Interrupts noted by the callback: one bit per handle and kind, so noting
// one never allocates or locks.
constexpr int kWords = KIRV_MAX_HANDLES / 64;
std::array<std::atomic<std::uint64_t>, kWords> g_intr_bits{};
std::array<std::atomic<std::uint64_t>, kWords> g_kill_bits{};
std::atomic<bool> g_interrupt_pending{false};
std::atomic<bool> g_daemon_gone{false};

// The one incoming stream of the process, as far as this engine knows it.
struct Stream {
    int handle = -1;
    bool end_seen = false;  // its END was recorded
    bool over = false;      // its peer answered or ended after it
    bool gone = false;      // the peer ended without END
    std::string end_text;   // the END's text, kept when the END is noted
} g_stream;

int load_error() { return __atomic_load_n(&KirvErrorNo, __ATOMIC_RELAXED); }
void store_error(int number) { __atomic_store_n(&KirvErrorNo, number, __ATOMIC_RELAXED); }

void wake() {
    if (g_wake_fd < 0) return;
    std::uint64_t one = 1;
    ssize_t ignored = ::write(g_wake_fd, &one, sizeof one);
    (void)ignored;
}

void note_interrupt(int handle, int category) {
    if (handle < 0 || handle >= KIRV_MAX_HANDLES) return;
    auto &bits = category == KIRV_KILL ? g_kill_bits : g_intr_bits;
    bits[static_cast<std::size_t>(handle / 64)].fetch_or(std::uint64_t{1} << (handle % 64));
    if (category == KIRV_INTR) g_interrupt_pending = true;
    wake();
}

// last_category asks the entry's last recorded category without touching
// the error number a caller may be about to read.
int last_category(int handle) {
    int saved = load_error();
    store_error(0);
    int category = 0;
    if (!kirv_recv_msg(handle, &category, nullptr)) category = 0;
    store_error(saved);
    return category;
}

// note_stream_end looks, after each dispatch, whether the stream's END has
// just been recorded (the library calls no callback for an END), and keeps
// its text, which the entry holds until its next message.
void note_stream_end() {
    if (g_stream.handle < 0 || g_stream.end_seen || g_stream.over) return;
    if (last_category(g_stream.handle) != KIRV_END) return;
    g_stream.end_seen = true;
    int saved = load_error();
    store_error(0);
    int category = 0;
    g_buffer[0] = '\0';
    if (kirv_recv_msg(g_stream.handle, &category, g_buffer.get())) g_stream.end_text = g_buffer.get();
    store_error(saved);
}

int on_message(int handle) {
    if (handle < 0) {
        g_daemon_gone = true;
        wake();
        return 0;
    }
    int category = 0;
    if (!kirv_recv_msg(handle, &category, nullptr)) return 0;
    if (category == KIRV_INTR || category == KIRV_KILL) {
        // Kept apart from the inbox so that they overtake queued messages.
        note_interrupt(handle, category);
        return 0;
    }
    Message m;
    m.handle = handle;
    m.category = category;
    g_buffer[0] = '\0';
    if (kirv_recv_msg(handle, &category, g_buffer.get())) m.data = g_buffer.get();
    switch (category) {
    case KIRV_BEGIN:
        g_stream = Stream{};
        g_stream.handle = handle;
        break;
    case KIRV_DONE:
    case KIRV_ERROR:
    case KIRV_SRVR_ERR:
        if (handle == g_stream.handle && !g_stream.over) {
            g_stream.over = true;
            g_stream.gone = category == KIRV_SRVR_ERR && !g_stream.end_seen;
        }
        break;
    default:
        break;
    }
    std::lock_guard<std::mutex> hold(g_inbox_mutex);
    g_inbox.push_back(std::move(m));
    return 0;
}

bool in_mask(int category, std::uint64_t mask) {
    return mask == 0 || (category >= 0 && category < 64 && (mask >> category) & 1U);
}

}  // namespace

bool start(std::vector<std::string> &args, int *parent) {
    if (g_started) {
        store_error(KIRV_E_ALREADY_INIT);
        return false;
    }
    g_buffer.reset(new char[kBufferSize]);
    // kirv_init rewrites the vector it is given: it holds copies that live
    // as long as the process, as a C program's argv does.
    static std::vector<std::unique_ptr<char[]>> storage;
    static std::vector<char *> argv;
    for (const auto &arg : args) {
        storage.emplace_back(new char[arg.size() + 1]);
        std::memcpy(storage.back().get(), arg.c_str(), arg.size() + 1);
        argv.push_back(storage.back().get());
    }
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    int parent_handle = -1;
    if (!kirv_init(&argc, argv.data(), &parent_handle)) return false;
    args.assign(argv.begin(), argv.begin() + argc);
    *parent = parent_handle;

    g_wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    g_window = kirv_window_create();
    if (g_wake_fd < 0 || g_window == nullptr || !QOvtMainLoop(g_window)) {
        store_error(KIRV_E_NO_MEMORY);
        return false;
    }
    g_program_thread_delivery = program_thread_delivery();
    kirv_set_callback(on_message);
    g_started = true;
    return true;
}

bool started() { return g_started; }
bool closed() { return g_closed; }
bool program_thread_delivery_on() { return g_program_thread_delivery; }
int window_fd() { return g_window != nullptr ? kirv_window_fd(g_window) : -1; }
int wake_fd() { return g_wake_fd; }

bool close() {
    if (!g_started || g_closed) return true;
    bool ok = library_close();
    g_closed = true;
    return ok;
}

Input wait_for_input(int timeout_ms, const void *signal_mask) {
    pollfd fds[2] = {{window_fd(), POLLIN, 0}, {g_wake_fd, POLLIN, 0}};
    timespec limit{timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1000000L};
    int ready = ::ppoll(fds, 2, timeout_ms < 0 ? nullptr : &limit, static_cast<const sigset_t *>(signal_mask));
    if (ready < 0) return errno == EINTR ? Input::kSignal : Input::kFailed;
    if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        ssize_t ignored = ::read(g_wake_fd, &count, sizeof count);
        (void)ignored;
    }
    return ready == 0 ? Input::kTimeout : Input::kReady;
}

// It stops after the first message that reaches the inbox, so that its
// handler runs before the library answers what came after it (a STATUS?
// right after a CMD sees the status the command's handler sets).
void dispatch_ready(int limit) {
    KirvWindowMessage message;
    for (int n = 0; n < limit && kirv_window_peek_message(g_window, &message, 0, 0, 1); ++n) {
        if (message.message != WM_STDIN) continue;
        std::size_t before;
        {
            std::lock_guard<std::mutex> hold(g_inbox_mutex);
            before = g_inbox.size();
        }
        kirv_vt_stdin_handler();
        note_stream_end();
        std::lock_guard<std::mutex> hold(g_inbox_mutex);
        if (g_inbox.size() != before) break;
    }
    if (load_error() == KIRV_E_DAEMON_GONE) g_daemon_gone = true;
}

std::optional<Message> take(int handle, std::uint64_t mask) {
    std::lock_guard<std::mutex> hold(g_inbox_mutex);
    for (auto it = g_inbox.begin(); it != g_inbox.end(); ++it) {
        if ((handle < 0 || it->handle == handle) && in_mask(it->category, mask)) {
            Message m = std::move(*it);
            g_inbox.erase(it);
            return m;
        }
    }
    return std::nullopt;
}

void forget(int handle) {
    std::lock_guard<std::mutex> hold(g_inbox_mutex);
    for (auto it = g_inbox.begin(); it != g_inbox.end();) it = it->handle == handle ? g_inbox.erase(it) : it + 1;
}

std::optional<Message> take_interrupt() {
    for (int kind = 0; kind < 2; ++kind) {
        auto &bits = kind == 0 ? g_kill_bits : g_intr_bits;
        for (int word = 0; word < kWords; ++word) {
            std::uint64_t set = bits[static_cast<std::size_t>(word)].load();
            if (set == 0) continue;
            int bit = __builtin_ctzll(set);
            bits[static_cast<std::size_t>(word)].fetch_and(~(std::uint64_t{1} << bit));
            Message m;
            m.handle = word * 64 + bit;
            m.category = kind == 0 ? KIRV_KILL : KIRV_INTR;
            return m;
        }
    }
    return std::nullopt;
}

bool interrupt_pending() {
    // The library counts those read but not yet dispatched; the flag those
    // dispatched and not yet answered.
    return kirv_interrupt_pending() > 0 || g_interrupt_pending.load(std::memory_order_relaxed);
}

void clear_interrupt() { g_interrupt_pending = false; }

bool daemon_gone() { return g_daemon_gone.load(); }

// The library hands out what has arrived of the stream without reading;
// when nothing is left it gives an END, which is the stream's real END only
// once that END has been recorded -- before, it only says "nothing yet" (and
// empties the buffer, which then names no peer until the next DATA: error
// 41).  The END's text is the one kept when the END was noted.
StreamStep stream_next(int handle, std::string *out, int *error) {
    if (handle != g_stream.handle) {
        *error = KIRV_E_NOT_IN_STREAM;
        return StreamStep::kFailed;
    }
    int saved = load_error();
    int category = 0;
    unsigned length = 0;
    g_buffer[0] = '\0';
    int ok = kirv_recv_read_data_from_KirvInStreamData(handle, &category, g_buffer.get(), &length);
    int number = load_error();
    store_error(saved);
    if (ok && category == KIRV_DATA) {
        out->assign(g_buffer.get(), length);
        return StreamStep::kItem;
    }
    // Error 41: the buffer holds no stream from this peer (yet).
    if (!ok && number != KIRV_E_STREAM_SOURCE) {
        *error = number;
        return StreamStep::kFailed;
    }
    // Nothing is left: over only when the END (or the peer's answer or end)
    // has come; the END may have been recorded by a wait of the library's.
    note_stream_end();
    if (!g_stream.end_seen && !g_stream.over) return StreamStep::kEmpty;
    // A peer gone stays gone for every later call, until the next BEGIN.
    if (g_stream.gone) return StreamStep::kGone;
    Stream ended = std::move(g_stream);
    g_stream = Stream{};
    *out = ended.end_seen ? ended.end_text : std::string(ok ? g_buffer.get() : "", ok ? length : 0);
    return StreamStep::kEnd;
}

}  // namespace kirv_python
