// daemon_request.cpp -- one daemon request at a time through the
// daemon-request slot: its waiting state, the waits for the reply on the
// channel and on a socket of the request's own, and the word checks.
#include "api/api.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "packet/packet.h"

namespace kirv {

namespace {

RemoteFileSlot &slot() { return g_remote_files[KIRV_DAEMON_SLOT]; }

bool wanted_category(int category, std::initializer_list<int> wanted) {
    for (int each : wanted)
        if (category == each) return true;
    return false;
}

bool is_reply_category(int category) {
    return category == KIRV_FACK || category == KIRV_FNAK || category == KIRV_QUERYP ||
           (category >= KIRV_AACK && category <= KIRV_EERROR);
}

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// read_bounded reads exactly count bytes of sock before the deadline; a
// time-out, a failed read or the peer's end is a failure.
bool read_bounded(int sock, char *buffer, std::size_t count, Clock::time_point deadline) {
    std::size_t got = 0;
    while (got < count) {
        if (!socket_wait_readable(sock, ms_left(deadline))) return false;
        unsigned moved = 0;
        if (read_file_win_yav(sock, buffer + got, static_cast<unsigned>(count - got), &moved) == 0 ||
            moved == 0)
            return false;
        got += moved;
    }
    return true;
}

// take_socket_packet reads one packet from sock and records what concerns
// the waiting request.  Only the daemon's replies belong on a request's
// socket; anything else is dropped rather than dispatched, since it comes
// from a daemon that may not be this process's own.
bool take_socket_packet(int sock, Clock::time_point deadline) {
    char digits[packet::kLengthDigits + 1] = {};
    std::size_t length = 0;
    if (!read_bounded(sock, digits, packet::kLengthDigits, deadline)) return false;
    // Anything but six ASCII digits means the stream is out of step (or was
    // closed mid-answer): a read error, not a length to trust.
    if (!packet::parse_length(digits, &length)) return false;
    std::vector<char> body(length + packet::kReadSlack);
    if (!read_bounded(sock, body.data(), length, deadline)) return false;
    body[length] = '\0';

    packet::Split split;
    if (packet::split(body.data(), length, &split) != packet::SplitResult::kOk) {
        trace("(1) daemon request: malformed packet on socket %d dropped\n", sock);
        return true;
    }
    int category = packet::category_code(split.category_name);
    if (category == KIRV_SRVR_ERR && std::strcmp(split.source, "yav") == 0) {
        store(slot().reply_category, KIRV_SRVR_ERR);
    } else if (is_reply_category(category)) {
        record_reply(category, split.data, split.data != nullptr ? split.data_length : 0);
    } else {
        trace("(1) daemon request: %s from %s on socket %d dropped\n", split.category_name, split.source,
              sock);
    }
    return true;
}

// NoPeerOutband names, for the length of a daemon request's wait, an
// outband handle that stands for no peer: the receive path then dispatches
// only the daemon's replies (and its SRVR_ERR) and queues every peer
// message.  Dispatching a peer message inside the wait would run its
// callback ahead of the message whose dispatch made the request (the
// lookup of an unknown sender), so a peer's messages could overtake each
// other.  The outer wait's setting comes back afterwards.
class NoPeerOutband {
  public:
    NoPeerOutband() : saved_(kirv_queue_get_outband(&saved_list_)) { kirv_queue_set_outband(kNoPeer, nullptr); }
    ~NoPeerOutband() {
        kirv_queue_set_outband(saved_, saved_list_);
        kirv_queue_free_waitcat(&saved_list_);
    }
    NoPeerOutband(const NoPeerOutband &) = delete;
    NoPeerOutband &operator=(const NoPeerOutband &) = delete;

  private:
    // Beyond every table size: no entry has this handle.
    static constexpr int kNoPeer = KIRV_MAX_HANDLES;
    int *saved_list_ = nullptr;
    int saved_;
};

// The longest a channel request waits while nothing at all arrives.
int reply_timeout_ms() {
    static const int ms = [] {
        const char *text = std::getenv("KIRV_DAEMON_TIMEOUT_MS");
        if (text == nullptr || *text < '0' || *text > '9') return kSocketTimeoutMs;
        long value = std::strtol(text, nullptr, 10);
        return value > 0 && value < 86400000 ? static_cast<int>(value) : kSocketTimeoutMs;
    }();
    return ms;
}

int wait_reply_dispatching(std::initializer_list<int> wanted, bool forgive_unknown_source) {
    // A daemon that never answers must not hang the caller; one that is
    // busy sending other traffic is alive, so the bound is on silence.
    ReceiveBound bound(reply_timeout_ms());
    reader::WaitScope waiting;
    for (;;) {
        int result = kirv_recv_read_and_parse_message(1);
        if (result == 0 && load(KirvErrorNo) == KIRV_E_NO_ANSWER) return 0;
        // A detach leaves the daemon's members without entries on purpose;
        // their packets are dropped with error 32, which is no failure here.
        if (forgive_unknown_source && load(KirvErrorNo) == KIRV_E_SOURCE) store(KirvErrorNo, 0);
        int category = daemon_reply();
        if (wanted_category(category, wanted)) return category;
        if (result == 0) return 0;
    }
}

int wait_reply_queueing_peers(std::initializer_list<int> wanted) {
    NoPeerOutband outband;
    return wait_reply_dispatching(wanted, false);
}

}  // namespace

bool begin_daemon_request() {
    RemoteFileSlot &request = slot();
    if (load(request.state) == 2) return false;
    std::free(request.reply_data);
    request.reply_data = nullptr;
    request.reply_length = 0;
    store(request.reply_category, 0);
    store(request.state, 2);
    return true;
}

void end_daemon_request(int state) { store(slot().state, state); }

int daemon_reply() { return load(slot().reply_category); }

const char *daemon_reply_data() { return slot().reply_data; }

int wait_channel_reply(std::initializer_list<int> wanted, bool forgive_unknown_source) {
    return forgive_unknown_source ? wait_reply_dispatching(wanted, true) : wait_reply_queueing_peers(wanted);
}

int socket_request(int sock, int category, const char *text, std::initializer_list<int> wanted,
                   bool *sent) {
    *sent = kirv_send_packet_yav("yav", g_own_address, category, text, 0, sock) != 0;
    if (!*sent) return 0;
    // One deadline for the whole answer: a daemon that trickles bytes cannot
    // stretch the wait any more than one that says nothing.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(g_socket_timeout_ms);
    for (;;) {
        int reply = daemon_reply();
        if (wanted_category(reply, wanted)) return reply;
        if (!take_socket_packet(sock, deadline)) return 0;
    }
}

bool valid_word(const char *text) {
    if (text == nullptr || *text == '\0') return false;
    std::size_t length = std::strlen(text);
    return length <= KIRV_ADDRESS_MAX && std::memchr(text, ' ', length) == nullptr;
}

}  // namespace kirv
