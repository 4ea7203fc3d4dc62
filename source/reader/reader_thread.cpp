// reader_thread.cpp -- the reader thread: it takes packets (or debug-console
// lines) off the channel and hands them to the program's thread through the
// internal pipe with one notification each, and the program's consumer of
// them, kirv_vt_stdin_handler, with the counts that go with them.
//
// Order of a hand-over: the pending count is raised, then the notification
// posted, then the bytes written.  The program's read of the pipe blocks
// until the bytes are there, so an early notification only makes it wait;
// a late one could leave a window-queue wait with nothing to take, and a
// notification seen before the count would find no pending message.
//
// Each channel that ends has an internal pipe of its own: the reader hands
// over the daemon-gone SRVR_ERR last and closes the pipe's write end.  When
// a new input (an attach) follows, the program's thread puts a fresh pipe in
// place for the reader and keeps reading the old one until it ends, so the
// old channel's messages still arrive in order; its SRVR_ERR from "yav" is
// dropped there, since the daemon that is gone is no longer this process's.
//
// The channel itself, its buffer and its lock are in channel_input.cpp: a
// program's thread that waits in the library reads the channel under the
// same lock while nothing is handed over.
#include "reader/reader.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include <unistd.h>

#include "packet/packet.h"

extern "C" {
int stdin_phRead = -1;
int stdin_msgCount = 0;
int queue_msgCount = 0;
int send_msgCount = 0;
}

namespace kirv {
namespace {

using reader::Got;

constexpr int kInternalPipeSize = 65536;
constexpr std::size_t kPieceSize = 30720;       // largest single write into the internal pipe
constexpr std::size_t kLineSize = 1000000;      // debug-console line buffer

std::mutex g_start_lock;
bool g_started = false;
pthread_t g_main_thread_id;
int g_pipe_write = -1;                          // the reader thread's end of the internal pipe
int g_dead = 0;                                 // set once the channel has ended

// The input lock makes the reader's decision that the channel has ended and
// the program's change of input one after the other: either the change
// comes first and the reader hands over no end at all, or the end is handed
// over into the old pipe and the change gives the reader a new one.
std::mutex g_input_lock;
bool g_closing = false;                         // the reader is handing over the end of a channel
// Read ends of internal pipes that wait for the one being read to end, the
// oldest first.  Program's thread only.
std::deque<int> g_later_pipes;

// The count lock guards the pending count and queue_msgCount.  Each of its
// critical sections is a no-freeze region, so the program's thread is never
// frozen while it holds the lock that the reader (and an INTR callback that
// queues) needs.
std::mutex g_count_lock;
int g_pending = 0;

packet::Head g_head;                            // reader thread only
InterruptHandler g_interrupt_handler = nullptr;

// The reader thread itself, for kirv_suspend_thread and kirv_resume_thread.
std::mutex g_suspend_lock;
int g_suspend_count = 0;
pthread_t g_reader_thread;
bool g_reader_known = false;

void note_reader_thread() {
    std::lock_guard<std::mutex> guard(g_suspend_lock);
    g_reader_thread = pthread_self();
    g_reader_known = true;
}

int add_count(int *count, int delta) {
    platform::NoFreezeRegion region;
    std::lock_guard<std::mutex> guard(g_count_lock);
    int value = load(*count) + delta;
    store(*count, value);
    return value;
}

int read_count(const int *count) {
    platform::NoFreezeRegion region;
    std::lock_guard<std::mutex> guard(g_count_lock);
    return *count;
}

// write_into_pipe writes one announced message into the internal pipe
// whose write end is fd.
void write_into_pipe(int fd, const char *bytes, std::size_t count) {
    while (count > 0) {
        std::size_t piece = count < kPieceSize ? count : kPieceSize;
        long written = fd >= 0 ? platform::write_some(fd, bytes, piece) : -1;
        if (written <= 0) {
            say("@@@ Write to stdin_phWrite Failed!!!!\n");
            return;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
        if (count > kPieceSize) platform::yield();
    }
}

// hand_over_to gives one message to the program's thread through the
// internal pipe whose write end is fd.
void hand_over_to(int fd, const char *bytes, std::size_t count) {
    notify_from_reader();
    write_into_pipe(fd, bytes, count);
}

void hand_over(const char *bytes, std::size_t count) { hand_over_to(load(g_pipe_write), bytes, count); }

// wait_for_input_change parks the reader until attach or detach raises
// KirvWinAddInput.
void wait_for_input_change() {
    for (;;) {
        input_event().wait();
        if (load(KirvWinAddInput)) return;
        input_event().reset();
    }
}

// channel_lost tells the program's thread once that the daemon is gone: a
// SRVR_ERR from "yav" goes through the pipe like any packet, then the
// pipe's write end is closed so that every later read of it fails at once
// instead of blocking.  The reader then waits for a new input.  A channel
// whose read ended because the input was changed meanwhile is left, not
// lost: nothing is handed over for it.
void channel_lost() {
    int fd = -1;
    {
        std::lock_guard<std::mutex> guard(g_input_lock);
        if (!load(KirvWinAddInput) && !load(g_dead)) {
            fd = load(g_pipe_write);
            g_closing = true;
        }
    }
    if (fd >= 0) {
        std::string farewell = packet::frame_to_string(g_own_address, "yav", KIRV_SRVR_ERR);
        hand_over_to(fd, farewell.data(), farewell.size());
        std::lock_guard<std::mutex> guard(g_input_lock);
        ::close(fd);
        // A change of input that came while the end was handed over has
        // given the reader a new pipe already, for a channel that lives.
        if (g_closing) {
            store(g_pipe_write, -1);
            store(g_dead, 1);
        }
        g_closing = false;
    }
    wait_for_input_change();
}

// change_input runs on the program's thread once the new input is in
// place.  When the old channel has ended (or its end is being handed over)
// the reader gets a fresh internal pipe, and the program's thread reads it
// once it has taken what the old pipe holds.  The dead state goes with the
// old channel.
void change_input() {
    platform::NoFreezeRegion region;
    std::lock_guard<std::mutex> guard(g_input_lock);
    if (load(g_dead) || g_closing) {
        int fds[2];
        if (platform::make_pipe(fds, kInternalPipeSize)) {
            g_later_pipes.push_back(fds[0]);
            store(g_pipe_write, fds[1]);
            store(g_dead, 0);
            g_closing = false;
        } else {
            say("kirv: no internal pipe for the new input, the daemon counts as gone\n");
        }
    }
    store(KirvWinAddInput, 1);
    input_event().set();
}

// discard drops count bytes of the channel: a body no buffer could be had for.
void discard(std::size_t count) {
    char sink[4096];
    while (count > 0) {
        std::size_t piece = count < sizeof sink ? count : sizeof sink;
        if (reader::read_channel(sink, piece) != Got::kAll) return;
        count -= piece;
    }
}

enum class Next { kPacket, kSkipped, kWoken, kEnd };

// next_packet_of_channel cuts the next packet (length field, body and a
// NUL) under the channel lock: one the program's thread handed back first,
// else from the buffer, which is refilled as needed.
Next next_packet_of_channel(std::unique_lock<std::mutex> &hold, std::unique_ptr<char[]> *packet,
                            std::size_t *body_length) {
    trace("@@@ ReadFile(1)...\n");
    Got got = reader::wait_for_bytes(hold);
    if (got != Got::kAll) return got == Got::kWoken ? Next::kWoken : Next::kEnd;
    if ((*packet = reader::take_handed_back(body_length))) return Next::kPacket;
    char six[packet::kLengthDigits];
    got = reader::read_channel(six, sizeof six);
    if (got != Got::kAll) return got == Got::kWoken ? Next::kWoken : Next::kEnd;
    std::size_t n = 0;
    if (!packet::parse_length(six, &n)) {
        // A length that is not six digits or is over the limit leaves
        // the stream out of step: nothing after it can be framed.
        say("@@@ kirv_vt_thread(1): bad length field [%.6s], channel given up\n", six);
        return Next::kEnd;
    }
    packet->reset(new (std::nothrow) char[n + sizeof six + packet::kReadSlack]);
    if (!*packet) {
        say("@@@ kirv_vt_thread(2): malloc failed %d byte buffer\n", static_cast<int>(n));
        discard(n);
        return Next::kSkipped;
    }
    std::memcpy(packet->get(), six, sizeof six);
    trace("@@@ ReadFile(2)...\n");
    got = reader::read_channel(packet->get() + sizeof six, n);
    if (got != Got::kAll) return got == Got::kWoken ? Next::kWoken : Next::kEnd;
    (*packet)[sizeof six + n] = '\0';
    *body_length = n;
    return Next::kPacket;
}

// packet_reader serves a packet channel until the input changes.  It holds
// the channel lock except while it waits for bytes and while it writes
// into the internal pipe (see channel_input.cpp).
void packet_reader() {
    constexpr std::size_t six = packet::kLengthDigits;
    std::unique_lock<std::mutex> hold = reader::hold_channel();
    reader::begin_serving(true);
    for (;;) {
        std::unique_ptr<char[]> buffer;
        std::size_t n = 0;
        Next next = next_packet_of_channel(hold, &buffer, &n);
        if (next == Next::kSkipped) continue;
        if (next != Next::kPacket) {
            reader::begin_serving(false);
            if (next == Next::kWoken) return;
            hold.unlock();
            return channel_lost();
        }
        if (!packet::peek_head(buffer.get() + six, n, &g_head)) {
            say("@@@ kirv_vt_thread(2): bad packet received : length=%06d buffer=%.*s\n", static_cast<int>(n),
                static_cast<int>(packet::kHeadPeek), buffer.get() + six);
            continue;
        }
        trace("@@@ + inComing[%d]=%s\n", load(stdin_msgCount), buffer.get());
        const int code = g_head.category;
        bool park = code == KIRV_DACK && load(IfDetachProtocol) && std::strcmp(g_head.words.source, "yav") == 0;
        if (code == KIRV_STATUS && load(MultipleIntr)) {
            // Multiple-interrupt mode drops status reports.
        } else if ((code == KIRV_KILL || code == KIRV_INTR) && g_interrupt_handler != nullptr &&
                   g_interrupt_handler(buffer.get(), n, code)) {
            // Dispatched here, with the program's thread frozen.
        } else if (code == KIRV_PING) {
            trace("@@@ <<< stdin <--- [%s]\n", buffer.get());
        } else {
            trace("@@@ + WriteFile[%d]=%s\n", load(stdin_msgCount), buffer.get());
            // Announced (and counted as pending) under the lock, written
            // without it: a full internal pipe must not keep a waiting
            // program's thread from the lock, and it reads the pipe, not
            // the channel, while a packet is pending.
            notify_from_reader();
            hold.unlock();
            write_into_pipe(load(g_pipe_write), buffer.get(), six + n);
            hold = reader::hold_channel();
        }
        buffer.reset();
        store(stdin_msgCount, load(stdin_msgCount) + 1);
        if (park) {
            // The detach closes the channel once it has seen the DACK; the
            // reader keeps off it until kirv_remove_input says so.
            reader::begin_serving(false);
            hold.unlock();
            wait_for_input_change();
            return;
        }
    }
}

// line_reader serves the debug console: one line per message.
void line_reader() {
    static char fallback[packet::kHeadPeek + 1];
    std::unique_ptr<char[]> owned(new (std::nothrow) char[kLineSize]);
    char *line = owned ? owned.get() : fallback;
    std::size_t capacity = owned ? kLineSize : sizeof fallback;
    std::size_t length = 0;
    for (;;) {
        char c;
        unsigned got = 0;
        if (!read_file_win(load(stdin_handle), &c, 1, &got) || got == 0) {
            // A read that an input change (attach) ended is no failure: the
            // console is left for the socket, and a diagnostic here would
            // be the first line the new daemon gets from our stderr.
            if (load(KirvWinAddInput)) {
                clear_debug_console();
                return;
            }
            say("@@@ ReadFile() failed\n");
            // End of input (or a failed read) does not come back: wait for
            // an input change rather than fail the read again and again.
            wait_for_input_change();
            return;
        }
        line[length++] = c;
        // A line longer than the buffer goes out in buffer-sized pieces.
        if (c != '\n' && length < capacity - 1) continue;
        line[length] = '\0';
        if (!(length == 2 && line[0] == '\r' && line[1] == '\n')) {
            trace("@@@ + inComing[%d]=%s\n", load(stdin_msgCount), line);
            trace("@@@ + WriteFile[%d]=%s\n", load(stdin_msgCount), line);
            hand_over(line, length);
            store(stdin_msgCount, load(stdin_msgCount) + 1);
        }
        length = 0;
    }
}

}  // namespace

bool channel_dead() { return load(g_dead) != 0; }

bool internal_pipe_replaced() { return !g_later_pipes.empty(); }

bool take_next_internal_pipe() {
    platform::NoFreezeRegion region;
    if (g_later_pipes.empty()) return false;
    // Only this thread reads the internal pipe, and it is not inside a read
    // of the old one now: its read end can go.
    ::close(load(stdin_phRead));
    store(stdin_phRead, g_later_pipes.front());
    g_later_pipes.pop_front();
    return true;
}

void set_interrupt_handler(InterruptHandler handler) { g_interrupt_handler = handler; }

namespace reader {

pthread_t main_thread() { return g_main_thread_id; }

int pending_count() { return read_count(&g_pending); }

bool may_read_channel() {
    const int type = load(KirvChanType);
    if ((type != KIRV_CHAN_PIPE && type != KIRV_CHAN_SOCKET) || kirv_debug_true()) return false;
    if (channel_dead() || internal_pipe_replaced()) return false;
    // The event loop's take always finds its packet pending: it must not
    // wait for the channel lock the reader holds while it cuts packets.
    if (pending_count() > 0) return false;
    std::lock_guard<std::mutex> guard(g_suspend_lock);
    return g_reader_known && g_suspend_count == 0;
}

int queued_count() { return read_count(&queue_msgCount); }

int channel_descriptor() {
    return load(KirvChanType) == KIRV_CHAN_SOCKET ? load(g_channel_socket) : load(stdin_handle);
}

}  // namespace reader
}  // namespace kirv

using namespace kirv;

extern "C" {

int startStdinThread2(void) {
    std::lock_guard<std::mutex> guard(g_start_lock);
    if (g_started) return 1;
    int fds[2];
    if (!platform::make_pipe(fds, kInternalPipeSize)) {
        kirv::say("kirv_vt_thread(): unable to create pipe for stdin processing, aborting...\n");
        return 0;
    }
    if (!platform::freeze_install()) {
        ::close(fds[0]);
        ::close(fds[1]);
        kirv::say("startStdinThread2: DuplicateHandle() failed for INTR, aborting...\n");
        return 0;
    }
    g_main_thread_id = pthread_self();
    store(g_pipe_write, fds[1]);
    store(stdin_phRead, fds[0]);
    try {
        std::thread(kirv_vt_thread, nullptr).detach();
    } catch (...) {
        kirv::say("startStdinThread2: _beginthread() failed, aborting...\n");
        return 0;
    }
    g_started = true;
    return 1;
}

unsigned kirv_vt_thread(void *) {
    note_reader_thread();
    reader::note_reader_thread_here();
    store(KirvWinAddInput, 0);
    bool line_mode = yav_debugMode() != 0;
    for (;;) {
        if (line_mode) {
            line_reader();
            line_mode = false;
        } else if (load(KirvChanType) == KIRV_CHAN_NONE) {
            // After a detach debug mode is on again: the console, where the
            // process still has one, stands in for the daemon once more.
            if (kirv_debug_true() && load(stdin_handle) >= 0)
                line_reader();
            else
                read_file_none_win();
        } else {
            packet_reader();
        }
        if (!load(KirvWinAddInput)) return 0;
        input_event().reset();
        store(KirvWinAddInput, 0);
    }
}

int kirv_stdinMsgCount(int delta) { return add_count(&g_pending, delta); }

int kirv_queueMsgCount(int delta) { return add_count(&queue_msgCount, delta); }

// Attach and detach change the input under the reader.  KirvWinAddInput is
// raised before the event is set, so a reader woken by the event always
// sees the change.  The reader watches the event while it reads, so no
// descriptor needs to be closed under it to get it off the old channel.
int kirv_add_sock_input(int, int) {
    change_input();
    return 1;
}

int kirv_remove_input(void) {
    store(KirvChanType, KIRV_CHAN_NONE);
    change_input();
    return 1;
}

int kirv_suspend_thread(void) {
    std::lock_guard<std::mutex> guard(g_suspend_lock);
    if (!g_reader_known) return -1;
    int previous = g_suspend_count;
    if (previous == 0 && !platform::freeze_thread(g_reader_thread)) return -1;
    ++g_suspend_count;
    return previous;
}

int kirv_resume_thread(void) {
    std::lock_guard<std::mutex> guard(g_suspend_lock);
    if (!g_reader_known) return -1;
    int previous = g_suspend_count;
    if (previous == 0) return 0;
    if (previous == 1 && !platform::resume_thread(g_reader_thread)) return -1;
    --g_suspend_count;
    return previous;
}

}  // extern "C"
