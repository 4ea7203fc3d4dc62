// protocol.h -- the protocol layer: the peer table, the send path with its
// handshakes, the receive path and the dispatcher, the message queue, the
// stream buffer, INTR and KILL handling, invocation through the daemon, the
// daemon-reply slots, the debug console and the end of the session.  Not
// for outside use.
//
// No lock guards the table, the queue or the stream buffer: only the
// program's thread touches them, except while the reader thread handles
// INTR/KILL with the program's thread frozen.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "reader/reader.h"

namespace kirv {

// ---- the peer entry --------------------------------------------------------------

// The send side of an entry: closed (the peer has gone or was never
// reached), ready for a message, or inside a stream this process sends.
enum SendState { kSendClosed = 0, kSendReady = 1, kSendStreaming = 2 };
// The receive side: closed, ready, or inside a stream the peer sends.
enum RecvState { kRecvClosed = 0, kRecvReady = 1, kRecvStreaming = 2 };

// KirvEntry is one peer of this process: the daemon, its parent, a program
// it started, or a process that wrote to it.  Texts are heap copies made
// with kirv_util_strcpy (an empty text is null) and stay with the entry when
// it is freed, for reuse.
struct KirvEntry {
    int state;                      // KIRV_FREE, KIRV_ACTIVE, KIRV_DEADPEER, KIRV_DISABLED, KIRV_INVOKING
    char *address;                  // the peer's address (may carry a "!x" marker), "yav" for the daemon
    char *own_address;              // this process's address as the peer knows it
    int last_category;              // category of the last message recorded (0: none since it was reset)
    char *last_data;                // that message's data, NUL-terminated; null when it had none
    int last_length;                // its length (without the NUL)
    int auto_restart;               // an ended peer is started again on the next send (KIRV_DEADPEER)
    int foreign;                    // the peer does not use the library: only DATA, KILL and INTR
    int send_state;                 // SendState
    int recv_state;                 // RecvState
    int fMyChild;                   // this process asked for the peer
    char *host;                     // invocation: the host asked for (null: this one)
    char *program;                  // the peer's program name
    char *args;                     // invocation: the argument text
    FILE *debug_log;                // debug mode: the echo file of what is sent to the peer
    int enabled_by_address;         // made by enabling a server at a given address
    int waiting;                    // a wait of the program's thread blocks on this entry
    KirvCallback local_callback;    // the entry's own callback (null: none)
    int exclusive_callback;         // the local callback runs instead of the process-wide one
    int serial_protocol;            // the serial-protocol word told to the daemon
    int io_mode;                    // foreign programs: the daemon's I/O mode 0, 1 or 3
    char *work_dir;                 // invocation: the working directory asked for
    int immediate_intr_kill_mode;   // INTR and KILL go to the callbacks even while a wait blocks
    // The answer (ACK, NAK or SRVR_ERR) to the send whose handshake waits on
    // the entry; an INTR or KILL recorded meanwhile by the reader thread
    // changes last_category but never this.
    int handshake_answer;
    // The order in which an invocation answered by "yav" was sent (0 when
    // none waits), so that the daemon's answers, which come in request
    // order, reach the right entry.
    unsigned invoke_sequence;
};

extern KirvEntry g_table[KIRV_MAX_HANDLES];
// The process-wide callback (kirv_set_callback).
extern KirvCallback g_callback;

// table_size makes an unset size 40 and returns the size in use.
int table_size();
// handle_valid is true for 0 <= handle < table_size().
inline bool handle_valid(int handle) { return handle >= 0 && handle < table_size(); }
inline KirvEntry &entry(int handle) { return g_table[handle]; }
// reset_table frees every entry's texts and zeroes the entries (kirv_init).
void reset_table();
// activate_entry makes an entry stand for a live peer: both sides ready,
// nothing recorded, no wait, no invocation pending, and active (set last).
// Texts and the invocation settings stay for the caller to fill.  A free
// slot forgets the callbacks of its earlier peer when kirvP_get_new_kirvHandle
// hands it out.
void activate_entry(KirvEntry &e);
// program_disabled is true when some disabled entry has the handle's program.
bool program_disabled(int handle);
// find_entry_ignoring_marker is the SRVR_ERR lookup: "!x" markers are skipped.
int find_entry_ignoring_marker(const char *address);
// find_invocation_waiter returns the entry that waits longest for an
// invocation answer from "yav" (a waiting invocation, a foreign program's
// asynchronous one), or -1.
int find_invocation_waiter();
// next_invoke_sequence numbers invocations in request order.
unsigned next_invoke_sequence();
// next_answered_invocation is the entry the daemon's next answer for the
// invocation of handle goes to: an older invocation answered from the same
// source comes first (handle itself when none).
int next_answered_invocation(int handle);
// EntryNamer finds the program that runs at address (the daemon's process
// list) for a new entry; false when it is not listed, with error 63 when
// the list cannot be had.  The api layer installs it; without one a new
// entry gets no program name.
using EntryNamer = bool (*)(const char *address, char *program, std::size_t size);
void set_entry_namer(EntryNamer namer);

// ---- handle table (handle_table.cpp) ---------------------------------------

// reply_entry is the entry a packet from source in category is meant for,
// without creating one: ACCEPT/REJECT from "yav" go to the oldest waiting
// invocation, QUERY from "yav" to the daemon entry that asked, SRVR_ERR to
// the entry ignoring markers, everything else to the exact address.
// -1 when none (the exact lookup leaves error 32).
int reply_entry(const char *source, int category);

// ---- queue (queue.cpp) -------------------------------------------------------

// outband_handle is the handle a wait has named, -1 outside waits.
int outband_handle();
// queue_over_cap is true once the queued messages hold more bytes than the
// queue's cap (KIRV_QUEUE_CAP, 16 MiB by default).
bool queue_over_cap();
// outband_accepts is the outband rule for one message: its source's entry
// is the outband handle and the outband list wants the category.
bool outband_accepts(const char *source, int category);
// take_outband_queued takes the first queued message the outband rule
// accepts, whatever KirvSigusr1Caught says: a wait must see what its peer
// sent while an earlier wait had it queued.  Texts as kirv_queue_get_msg.
bool take_outband_queued(char **source, char **destination, char **data, int *category, int *length);

// ---- stream buffer (stream_buffer.cpp) ---------------------------------------

// stream_reset empties the stream buffer and forgets its source and END text.
void stream_reset();
// stream_set_source makes address the stream source (a BEGIN was recorded).
void stream_set_source(const char *address);
// stream_append adds the data part of one DATA packet; false with error 35.
bool stream_append(const char *source, const char *data, int length);
// stream_set_end_text keeps a copy of the END's text (null forgets it).
bool stream_set_end_text(const char *text);

// ---- send path (send.cpp) --------------------------------------------------------

// flush_gathered writes the stream DATA items gathered so far (a wait of
// the program's thread begins with it, so nothing it sent waits behind the
// wait).
void flush_gathered();

// ---- invocation (invocation.cpp) -------------------------------------------------

// wait_for_invocation_answer reads and dispatches until the entry of
// handle records ACCEPT, REJECT or SRVR_ERR; false when a read failed.
bool wait_for_invocation_answer(int handle);

// ---- daemon-reply slots (reply_slots.cpp) -------------------------------------------

// The remote-file table: slots 0..29 wait for the replies to file requests,
// slot 30 (KIRV_DAEMON_SLOT) for the replies to daemon requests.
struct RemoteFileSlot {
    int state;           // 0 free, 1 open, 2 waiting for a reply
    char *name;
    int remote_handle;
    int mode;
    int type;
    int reply_category;
    char *reply_data;
    int reply_length;
    int write_flag;
    int read_flag;
};
extern RemoteFileSlot g_remote_files[KIRV_REMOTE_FILES + 1];
// reset_remote_files frees slots 0..29 (kirv_init); the daemon-request slot stays.
void reset_remote_files();
// record_reply stores a daemon reply in the slot that waits for it (receive
// path): F* replies in the waiting file slot, QUERYP and A*/D*/E* replies in
// the daemon-request slot.  Returns false when no slot waits.
bool record_reply(int category, const char *data, int length);
// A slot that waits for several answers keeps those that come while it
// still holds one not yet taken.  take_later_reply moves the oldest of them
// into the slot (false when there is none); drop_later_replies forgets them.
bool take_later_reply(int index);
void drop_later_replies(int index);

// ---- dispatch (dispatch.cpp) ----------------------------------------------------------

// The data of the last KILL, INTR or SRVR_ERR recorded.
extern char g_control_buffer[1024];
// read_kept_stream hands out the next item (or the END) of the stream kept
// after its END was recorded; size bytes of buffer (-1: no limit), an item
// that does not fit stays with error 34 (stream_buffer.cpp).
int read_kept_stream(int handle, int *category, char *buffer, int size, unsigned *length);

// ---- interrupts (interrupts.cpp) ---------------------------------------------------

// handle_interrupt is the reader's InterruptHandler: INTR and KILL
// dispatched with the program's thread frozen.
bool handle_interrupt(char *packet, std::size_t body_length, int category);
// dispatch_message is kirv_parse_message's dispatch; *handle gets the
// entry the message was recorded on, or -1 (dispatch.cpp).
int dispatch_message(char *source, char *destination, char *data, int category, int length, int *handle);
// ReceiveBound bounds, while it lives, how long a read of the next message
// waits while nothing at all arrives: the read fails with error 76 after ms
// milliseconds of silence.  Program's thread only.
class ReceiveBound {
  public:
    explicit ReceiveBound(int ms);
    ~ReceiveBound();
    ReceiveBound(const ReceiveBound &) = delete;
    ReceiveBound &operator=(const ReceiveBound &) = delete;

  private:
    int saved_;
};

// loop_take_active is true while the event loop's own take of a message
// (kirv_recv_read_and_parse_message without remove) runs; note_dispatched
// keeps the message it dispatched for kirv_take_dispatched (receive.cpp).
bool loop_take_active();
void note_dispatched(int handle, int category);
// take_console_line reads one console line in debug mode into a new buffer
// (*line, which the caller frees); a blank or '#' line is read and dropped
// with *skipped_line set.  false when the read fails (debug_console.cpp).
bool take_console_line(char **line, unsigned *length, bool *skipped_line);
// debug_stream_over is true once a console stream's END has been read,
// until the next BEGIN.
bool debug_stream_over(int handle);
// keep_unwaited_interrupt keeps an INTR that came while no wait was on for
// its peer, for the next kirv_wait of the handle (dispatch.cpp).
void keep_unwaited_interrupt(int handle, const char *data, int length);
// take_unwaited_interrupt hands out (once) the INTR kept for handle's peer:
// false when there is none.  forget_unwaited_interrupt drops it.
bool take_unwaited_interrupt(int handle, std::string *data);
void forget_unwaited_interrupt(int handle);
// interrupt_dispatched tells the count of kirv_interrupt_pending that an
// INTR or KILL handed over by the reader has been dispatched; a dispatch by
// the reader itself does not count.
void interrupt_dispatched();
// interrupt_handed_over_to_wait is false while the reader thread dispatches
// an INTR or KILL itself, true for one the program's thread dispatches.
bool interrupt_handed_over_to_wait();
// interrupts_delivered_to_program is true after kirv_set_interrupt_delivery(1).
bool interrupts_delivered_to_program();

// ---- end of the session (session_end.cpp) ------------------------------------------

// end_session is kirv_deinit: it says goodbye to the daemon (SRVR_ERR with
// the status text), frees the tables and the queue, and ends the process.
// Before kirv_init (or after it ended) it returns 1 and does nothing.
int end_session();
// leave_session is end_session without the end of the process (kirv_close):
// the farewell and the release of the tables; the library is then closed.
void leave_session();

}  // namespace kirv
