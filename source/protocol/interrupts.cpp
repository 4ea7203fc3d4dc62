// interrupts.cpp -- INTR and KILL handled at once on the reader thread with
// the program's thread frozen: the reader's interrupt handler.
//
// Why this cannot deadlock: the program's thread is never parked inside a
// packet write or the count lock (both are no-freeze regions), and the send
// lock lets the thread that holds its owner frozen take it on the owner's
// behalf.  So the dispatcher and the application's interrupt callback may
// send, and their packets never land inside one of the program's.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "protocol/protocol.h"
#include "packet/packet.h"

namespace kirv {
namespace {

bool g_frozen = false;              // reader thread only: the program's thread is held

// How INTR and KILL reach the program (kirv_set_interrupt_delivery) and how
// many of them the reader has handed over that the program's thread has not
// yet dispatched.
std::atomic<int> g_delivery_mode{0};
std::atomic<int> g_handed_over{0};

// True on the reader thread while it dispatches an INTR or KILL itself.
thread_local bool t_dispatching_at_once = false;

// messages_ahead is true while the program's thread has messages to take
// that came before this one: a KILL must not overtake them.
bool messages_ahead() { return kirv_stdinMsgCount(0) > 0 || kirv_queueMsgCount(0) > 0; }

// hand_over_later lets the caller pass the packet through the internal pipe
// like any other message, after those before it.
bool hand_over_later() {
    g_handed_over.fetch_add(1);
    return false;
}


void report_failure() {
    int number = load(KirvErrorNo);
    if (number != 0) say("@@@ kirv_nvt_thread_stdin(2): INTR processing failed: KirvErrorNo=%d\n", number);
}

// waited_for is true when the packet's source is a peer whose entry a
// kirv_wait waits on without the immediate INTR/KILL mode.  Called with the
// program's thread frozen, so the table holds still.
bool waited_for(const char *packet, std::size_t body_length) {
    static packet::Head head;       // reader thread only, and off its small stack
    if (!packet::peek_head(packet + packet::kLengthDigits, body_length, &head)) return false;
    for (int h = 0; h < table_size(); ++h) {
        const KirvEntry &e = g_table[h];
        if (e.state != KIRV_FREE && e.address != nullptr && std::strcmp(e.address, head.words.source) == 0)
            return e.waiting && !e.immediate_intr_kill_mode;
    }
    return false;
}

}  // namespace

bool handle_interrupt(char *packet, std::size_t body_length, int category) {
    if (g_delivery_mode.load() == 1) return hand_over_later();
    if (category == KIRV_KILL && messages_ahead()) return hand_over_later();
    pthread_t program = reader::main_thread();
    if (!g_frozen) {
        if (platform::freeze_thread(program))
            g_frozen = true;
        else
            say("@@@ kirv_vt_thread(2): the program's thread could not be frozen\n");
    }
    // A kirv_wait blocked on the internal pipe for this peer hands the INTR
    // or KILL back: it has to arrive there, since a dispatch here would
    // record it (without a callback, the wait being on) and leave the wait
    // asleep, or end the process inside the wait.
    if (g_frozen && waited_for(packet, body_length)) {
        if (!load(MultipleIntr)) {
            platform::resume_thread(program);
            g_frozen = false;
        }
        return hand_over_later();
    }
    trace("@@@ <<< stdin <--- [%s]\n", packet);

    // The program's thread was stopped in the middle of whatever it was
    // doing, error number included; the handling must not change it under it.
    int program_error = load(KirvErrorNo);
    int saved_input = load(stdin_phRead);
    store(stdin_phRead, reader::channel_descriptor());
    char *destination = nullptr, *source = nullptr, *data = nullptr;
    int code = 0, length = 0;
    store(KirvErrorNo, 0);
    t_dispatching_at_once = true;
    if (!kirv_recv_parse_message(packet + 6, static_cast<int>(body_length), &destination, &source,
                                 &code, &data, &length)) {
        report_failure();
    } else if (!kirv_parse_message(source, destination, data, code, length)) {
        report_failure();
    }
    t_dispatching_at_once = false;
    store(stdin_phRead, saved_input);

    if (category == KIRV_KILL) {
        // The dispatcher ends the process for a KILL from a known peer; any
        // other KILL ends it here.  No exit handlers run: the program's
        // thread is frozen and may hold locks that they would take.
        std::_Exit(0);
    }
    store(KirvErrorNo, program_error);
    if (!load(MultipleIntr)) {
        platform::resume_thread(program);
        g_frozen = false;
    }
    return true;
}

void interrupt_dispatched() {
    if (t_dispatching_at_once) return;
    int count = g_handed_over.load();
    while (count > 0 && !g_handed_over.compare_exchange_weak(count, count - 1)) {
    }
}

bool interrupt_handed_over_to_wait() { return !t_dispatching_at_once; }

bool interrupts_delivered_to_program() { return g_delivery_mode.load() == 1; }

}  // namespace kirv

using namespace kirv;

extern "C" {

int kirv_set_interrupt_delivery(int mode) {
    if (mode != 0 && mode != 1) return -1;
    g_delivery_mode.store(mode);
    return 1;
}

int kirv_interrupt_pending(void) { return g_handed_over.load(); }

}  // extern "C"
