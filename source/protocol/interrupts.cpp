// interrupts.cpp -- INTR and KILL handled at once on the reader thread with
// the program's thread frozen: the reader's interrupt handler.
//
// Why this cannot deadlock: the program's thread is never parked inside a
// packet write or the count lock (both are no-freeze regions), and the send
// lock lets the thread that holds its owner frozen take it on the owner's
// behalf.  So the dispatcher and the application's interrupt callback may
// send, and their packets never land inside one of the program's.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "protocol/protocol.h"
#include "packet/packet.h"

namespace kirv {
namespace {

bool g_frozen = false;              // reader thread only: the program's thread is held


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
    pthread_t program = reader::main_thread();
    if (!g_frozen) {
        if (platform::freeze_thread(program))
            g_frozen = true;
        else
            say("@@@ kirv_vt_thread(2): the program's thread could not be frozen\n");
    }
    // A kirv_wait blocked on the internal pipe for this peer hands the INTR
    // back: it has to arrive there, since a dispatch here would record it
    // (without a callback, the wait being on) and leave the wait asleep.
    if (category == KIRV_INTR && g_frozen && waited_for(packet, body_length)) {
        if (!load(MultipleIntr)) {
            platform::resume_thread(program);
            g_frozen = false;
        }
        return false;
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
    if (!kirv_recv_parse_message(packet + 6, static_cast<int>(body_length), &destination, &source,
                                 &code, &data, &length)) {
        report_failure();
    } else if (!kirv_parse_message(source, destination, data, code, length)) {
        report_failure();
    }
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

}  // namespace kirv
