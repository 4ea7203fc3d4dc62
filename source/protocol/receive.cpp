// receive.cpp -- the receive path's reading and splitting: one packet at a
// time from the internal pipe (or, while the reader thread handles an
// interrupt, straight from the channel), from a socket, or a console line
// in debug mode; then queue-or-dispatch under the outband rules.
//
// Length fields are checked before anything is allocated: six ASCII digits
// and a packet below the limit, or the read fails and nothing of it is
// dispatched.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "protocol/protocol.h"
#include "packet/packet.h"
#include "support/support.h"

extern "C" {
int recv_msgCount = 0;
}

namespace kirv {
namespace {

// Where a packet is read from decides what goes with it: a packet of the
// internal pipe was announced by a notification and counted as pending, a
// packet read straight from the channel or from a socket was not.
enum class Source { kInternalPipe, kChannel, kSocket };

// The longest silence a read may wait through (-1: no bound); see
// ReceiveBound.
int g_receive_bound_ms = -1;

struct Incoming {
    std::unique_ptr<char[]> body;   // n bytes of body and a NUL; n + 256 allocated
    std::size_t n = 0;
};

bool read_bytes(int fd, char *at, std::size_t count, Source from) {
    // The channel itself (an interrupt's dispatch on the reader thread) is
    // read through the reader's buffer, which may hold its next bytes.
    if (from == Source::kChannel) return reader::read_channel_exact(at, count);
    while (count > 0) {
        unsigned ask = count > 0x7fffffffu ? 0x7fffffffu : static_cast<unsigned>(count);
        long got;
        if (from == Source::kSocket) {
            unsigned moved = 0;
            if (!read_file_win_yav(fd, at, ask, &moved)) return false;
            got = moved;
        } else {
            got = platform::read_some(fd, at, ask);
        }
        if (got <= 0) return false;
        at += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

// read_failure names a read that ended early: the daemon is gone when the
// reader has already given the channel up, else the length field or the
// body could not be read in full.
int read_failure(Source from, int otherwise) {
    if (from != Source::kSocket && channel_dead()) return error(KIRV_E_DAEMON_GONE);
    return error(otherwise);
}

bool read_packet(int fd, Source from, Incoming *in) {
    if (from == Source::kInternalPipe) trace("(1) ReadFile(1)...\n");
    char six[packet::kLengthDigits];
    if (!read_bytes(fd, six, sizeof six, from)) return read_failure(from, 2);
    std::size_t n = 0;
    switch (packet::read_length(six, &n)) {
    case packet::LengthResult::kOk: break;
    case packet::LengthResult::kNotDigits:
        say("kirv_recv_read_and_parse_message: bad length field [%.6s]\n", six);
        return error(KIRV_E_READ_LENGTH);
    case packet::LengthResult::kOverLimit:
        say("kirv_recv_read_and_parse_message: length %zu over the limit\n", n);
        return error(KIRV_E_TOO_LONG);
    }
    in->body.reset(new (std::nothrow) char[n + packet::kReadSlack]);
    if (!in->body) {
        // The body is read and dropped so that the next packet starts in step.
        char sink[4096];
        for (std::size_t left = n; left > 0;) {
            std::size_t piece = left < sizeof sink ? left : sizeof sink;
            if (!read_bytes(fd, sink, piece, from)) break;
            left -= piece;
        }
        return error(KIRV_E_NO_MEMORY);
    }
    if (from == Source::kInternalPipe) trace("(1) ReadFile(2)...\n");
    if (!read_bytes(fd, in->body.get(), n, from)) return read_failure(from, 5);
    in->body[n] = '\0';
    in->n = n;
    if (from == Source::kInternalPipe) {
        kirv_stdinMsgCount(-1);
        trace("<<< stdin <--- %d [%06zu%s]\n", load(recv_msgCount), n, in->body.get());
        store(recv_msgCount, load(recv_msgCount) + 1);
    }
    return true;
}

// pipe_source tells the internal pipe from the channel: while the reader
// thread handles an interrupt it points stdin_phRead at the channel itself.
Source pipe_source(int fd) {
    if (fd >= 0 && (fd == load(stdin_handle) || fd == load(g_channel_socket))) return Source::kChannel;
    return Source::kInternalPipe;
}

int split_packet(const char *who, char *text, int length, char **destination, char **source, int *category,
                 char **data, int *data_length) {
    packet::Split parts;
    std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
    if (text == nullptr || packet::split(text, n, &parts) != packet::SplitResult::kOk) {
        say("%s: KIRV_E_PARSE\n", who);
        say("msgBuf=%s plen=%d\n", text != nullptr ? text : "", length);
        return error(KIRV_E_PARSE);
    }
    int code = packet::category_code(parts.category_name);
    if (code == 0) return error(KIRV_E_CATEGORY);
    if (destination) *destination = parts.destination;
    if (source) *source = parts.source;
    if (category) *category = code;
    if (data) *data = parts.data;
    if (data_length) *data_length = parts.data != nullptr ? parts.data_length : 0;
    return 1;
}

// A message whose texts are the receive path's own while it is dispatched:
// a callback may take the next queued message, which frees the queue's.
struct Message {
    std::string source, destination, data;
    bool has_data = false;
    int category = 0;
    int length = 0;
};

bool copy_message(const char *source, const char *destination, const char *data, int category, int length,
                  Message *m) {
    try {
        m->source = source != nullptr ? source : "";
        m->destination = destination != nullptr ? destination : "";
        m->has_data = data != nullptr;
        if (data != nullptr) m->data.assign(data, length > 0 ? static_cast<std::size_t>(length) : 0);
    } catch (...) {
        return error(KIRV_E_NO_MEMORY);
    }
    m->category = category;
    m->length = length;
    return true;
}

int dispatch(Message &m) {
    return kirv_parse_message(m.source.data(), m.destination.data(), m.has_data ? m.data.data() : nullptr,
                              m.category, m.length);
}

// take_queued takes the message the queue rules give now, if any.
bool take_queued(Message *m, bool *failed) {
    char *source = nullptr, *destination = nullptr, *data = nullptr;
    int category = 0, length = 0;
    bool took = outband_handle() >= 0 ? take_outband_queued(&source, &destination, &data, &category, &length)
                                      : kirv_queue_get_msg(&source, &destination, &data, &category, &length) != 0;
    if (!took) return false;
    *failed = !copy_message(source, destination, data, category, length, m);
    return true;
}

// daemon_reply is a reply of "yav" to a file or daemon request.
bool daemon_reply(const char *source, int category) {
    bool reply = category == KIRV_FACK || category == KIRV_FNAK || category == KIRV_QUERYP ||
                 (category >= KIRV_AACK && category <= KIRV_EERROR);
    return reply && source != nullptr && std::strcmp(source, "yav") == 0;
}

// must_dispatch is the outband rule, with two exceptions: the daemon's own
// SRVR_ERR is never queued, so that it ends every wait, and neither are its
// replies: a request made from a callback inside another wait would
// otherwise see its reply queued behind that wait and never end, and a
// queued reply taken later would be recorded for the next request.
bool must_dispatch(const char *source, int category) {
    if (outband_handle() < 0) return true;
    if (category == KIRV_SRVR_ERR && source != nullptr && std::strcmp(source, "yav") == 0) return true;
    if (daemon_reply(source, category)) return true;
    return outband_accepts(source, category);
}

int queue_or_dispatch(char *source, char *destination, char *data, int category, int length) {
    if (must_dispatch(source, category)) return kirv_parse_message(source, destination, data, category, length);
    if (!kirv_queue_put_msg(source, destination, data, category, length)) return 0;
    // The message is kept; a wait for a peer that queued it ends here if the
    // queue is over its cap (see kirv_recv_read_and_parse_message).
    return handle_valid(outband_handle()) && queue_over_cap() ? error(KIRV_E_QUEUE_FULL) : 1;
}

// split_and_deliver splits a packet that was read and queues or
// dispatches it; from_replaced_pipe drops the old daemon's farewell.
int split_and_deliver(Incoming *in, bool from_replaced_pipe) {
    char *destination = nullptr, *source = nullptr, *data = nullptr;
    int category = 0, length = 0;
    if (!kirv_recv_parse_message(in->body.get(), static_cast<int>(in->n), &destination, &source, &category,
                                 &data, &length))
        return 0;
    if (from_replaced_pipe && category == KIRV_SRVR_ERR && source != nullptr && std::strcmp(source, "yav") == 0)
        return 1;
    return queue_or_dispatch(source, destination, data, category, length);
}

// next_console_line is the debug-mode form of taking a packet: a console
// line, split by debug mode.
int next_console_line(bool *notified) {
    char *line = nullptr;
    unsigned length = 0;
    // One line per notification: a comment or blank line is taken alone, so
    // that the event loop is not held until the next real line is typed.
    bool skipped_line = false;
    if (!take_console_line(&line, &length, &skipped_line)) return 0;
    *notified = true;
    if (skipped_line) return 1;
    char *destination = nullptr, *source = nullptr, *data = nullptr;
    int category = 0, data_length = 0;
    kirv_recv_parse_message(line, static_cast<int>(length), &destination, &source, &category, &data, &data_length);
    int result = 1;
    // Category 0 is a line that is no message; it has been reported.
    if (category != 0) result = queue_or_dispatch(source, destination, data, category, data_length);
    std::free(line);
    return result;
}

// next_packet takes the next packet: straight from the channel when this
// wait may read it (nothing handed over yet), else off the internal pipe
// (or, during an interrupt, the channel).  An internal pipe whose channel
// has been replaced is read to its end first and then left for the next
// one; the daemon-gone SRVR_ERR in it speaks of a daemon that is no longer
// this process's, and is taken (with its notification) without being
// dispatched.  With a bound set, a silence that lasts longer than it ends
// the read with error 76.
int next_packet(bool *notified) {
    // The bound is this read's alone: the reads of a wait that a callback
    // makes while the packet is dispatched have none.
    struct TakeBound {
        int ms = std::exchange(g_receive_bound_ms, -1);
        ~TakeBound() { g_receive_bound_ms = ms; }
    } bound;
    for (;;) {
        Incoming in;
        switch (reader::take_from_channel(bound.ms, &in.body, &in.n)) {
        case reader::Take::kTimedOut: return error(KIRV_E_NO_ANSWER);
        case reader::Take::kTaken: return split_and_deliver(&in, false);
        case reader::Take::kNotMine: break;
        }
        int fd = load(stdin_phRead);
        Source from = pipe_source(fd);
        bool replaced = from == Source::kInternalPipe && internal_pipe_replaced();
        if (from == Source::kInternalPipe && bound.ms >= 0 && reader::pending_count() <= 0 &&
            load(KirvChanType) != KIRV_CHAN_NONE && !platform::wait_readable(fd, bound.ms))
            return error(KIRV_E_NO_ANSWER);
        int error_before = load(KirvErrorNo);
        if (!read_packet(fd, from, &in)) {
            if (replaced && take_next_internal_pipe()) {
                store(KirvErrorNo, error_before);
                continue;
            }
            return 0;
        }
        *notified = from == Source::kInternalPipe;
        return split_and_deliver(&in, replaced);
    }
}

}  // namespace

ReceiveBound::ReceiveBound(int ms) : saved_(g_receive_bound_ms) { g_receive_bound_ms = ms; }
ReceiveBound::~ReceiveBound() { g_receive_bound_ms = saved_; }

// The event loop's take under way, and the message it dispatched
// (program's thread only).
bool g_loop_take = false;
struct Dispatched {
    bool noted;
    int handle;
    int category;
};
Dispatched g_dispatched{};

bool loop_take_active() { return g_loop_take; }

void note_dispatched(int handle, int category) {
    switch (category) {
    case KIRV_CMD_ACKSENT: category = KIRV_CMD; break;
    case KIRV_BEGIN_ACKSENT: category = KIRV_BEGIN; break;
    case KIRV_END_ACKSENT: category = KIRV_END; break;
    default: break;
    }
    g_dispatched = Dispatched{true, handle, category};
}

}  // namespace kirv

using namespace kirv;

extern "C" {

int kirv_take_dispatched(int *handle, int *category) {
    if (!g_dispatched.noted) return 0;
    if (handle != nullptr) *handle = g_dispatched.handle;
    if (category != nullptr) *category = g_dispatched.category;
    g_dispatched.noted = false;
    return 1;
}

// Signal mode (KirvIntrSignal) is never turned on by this library and its
// queue call supplies no message; the ordinary path serves it as well.
int kirv_recv_read_and_parse_message(int remove) {
    flush_gathered();
    bool notified = false;
    int result;
    Message queued;
    bool failed = false;
    if (take_queued(&queued, &failed)) {
        notified = true;
        result = failed ? 0 : dispatch(queued);
    } else if (kirv_debug_true()) {
        result = next_console_line(&notified);
    } else if (handle_valid(outband_handle()) && queue_over_cap()) {
        // A wait for a peer with a full queue reads no further: the unread
        // packets wait in the internal pipe and the daemon holds their
        // senders, until the program's loop has taken queued messages again.
        // A daemon request reads on: its reply comes behind whatever the
        // daemon already holds for this process.
        result = error(KIRV_E_QUEUE_FULL);
    } else {
        result = next_packet(&notified);
    }
    // Only a message that came with a notification takes one away: a
    // packet read straight from the channel has none, and the take would
    // wait for ever.
    if (remove && notified) kirv_remove_stdin_msg();
    return result;
}

int kirv_recv_read_and_parse_message_yav(int, int socket) {
    Incoming in;
    if (!read_packet(socket, Source::kSocket, &in)) return 0;
    char *destination = nullptr, *source = nullptr, *data = nullptr;
    int category = 0, length = 0;
    if (!kirv_recv_parse_message_yav(in.body.get(), static_cast<int>(in.n), &destination, &source, &category,
                                     &data, &length))
        return 0;
    return kirv_parse_message(source, destination, data, category, length);
}

int kirv_recv_parse_message(char *text, int length, char **destination, char **source, int *category,
                            char **data, int *data_length) {
    if (kirv_debug_true()) {
        char *rest = nullptr;
        kirv_debug_parse_message(text, destination, source, category, &rest);
        if (data) *data = rest;
        if (data_length) *data_length = rest != nullptr ? static_cast<int>(std::strlen(rest)) : 0;
        return 1;
    }
    return split_packet("kirv_recv_parse_message", text, length, destination, source, category, data,
                        data_length);
}

int kirv_recv_parse_message_yav(char *text, int length, char **destination, char **source, int *category,
                                char **data, int *data_length) {
    return split_packet("kirv_recv_parse_message", text, length, destination, source, category, data,
                        data_length);
}

// Signal mode has no packet buffer of its own here: it splits the text it
// is given, with its own diagnostic.
int kirv_recv_parse_message_signal(char *text, int length, char **destination, char **source, int *category,
                                   char **data, int *data_length) {
    return split_packet("kirv_recv_parse_message_signal", text, length, destination, source, category, data,
                        data_length);
}

int kirv_vt_stdin_handler(void) {
    // The event loop's own take: what it dispatches is noted for
    // kirv_take_dispatched (a handler called from a callback inside it is
    // part of it).
    const bool outermost = !g_loop_take;
    if (outermost) g_dispatched.noted = false;
    g_loop_take = true;
    struct EndTake {
        bool outermost;
        ~EndTake() {
            if (outermost) g_loop_take = false;
        }
    } end_take{outermost};
    int count = reader::pending_count();
    if (count <= 0) {
        count = reader::queued_count();
        if (count <= 0) {
            trace("(1) kirv_vt_stdin_handler(0): stdin_msgCnt=%d : return\n", count);
            return 0;
        }
    }
    trace("(1) kirv_vt_stdin_handler(): stdin_msgCnt=%d\n", count);
    int result = kirv_recv_read_and_parse_message(0);
    int number = load(KirvErrorNo);
    if (!result && number != 0) say("<kirv_vt_stdin_handler(pid=%s)> FAILED: KirvErrorNo=%d\n", g_pid_text, number);
    return result;
}

// Five names of one function that does nothing: the waits call it around
// their queue changes, and programs may install it as a handler.
int QOMainLoop(int) { return 0; }
int kirv_recv_intr_signal_handler(int) { return 0; }
int kirv_util_hold_sigusr1(int) { return 0; }
int kirv_util_release_sigusr1(int) { return 0; }
int kirv_util_sigaction(int) { return 0; }

}  // extern "C"
