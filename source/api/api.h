// api.h -- the api layer: the public calls, and the one place that wires
// the layers together at start-up (startup.cpp).  What its files share: the
// daemon-request slot around one request, the waits for its reply on the
// channel or on a socket of its own, the checks of the words that go into
// request texts, and the process-list query.  Not for outside use.
#pragma once

#include <initializer_list>
#include <string>

#include "files/files.h"

namespace kirv {

// install_hooks gives the lower layers the calls they reach up through:
// the protocol's option effects, the naming of new entries from the
// process list, and the reader's interrupt handler.  kirv_init does it
// first; it may be called again.
void install_hooks();

// begin_daemon_request puts the daemon-request slot into its waiting state
// with no reply recorded (the previous reply's data is released), so a
// failed wait can never hand out an earlier answer.  It refuses (false,
// nothing changed) while another request waits in the slot: one made from
// an interrupt callback while the program's thread waits for a reply would
// take that reply, and leave the outer wait without one for ever.
bool begin_daemon_request();
// end_daemon_request leaves the waiting state for state (0 or 1).
void end_daemon_request(int state);
// daemon_reply is the category recorded in the daemon-request slot (0: none).
int daemon_reply();
// daemon_reply_data is the slot's reply data, or nullptr when it had none.
const char *daemon_reply_data();

// wait_channel_reply reads the channel until the slot holds one of the
// wanted categories or a read ends (for instance the daemon's SRVR_ERR,
// error 43), and returns the category, or 0.  Peer messages that arrive
// meanwhile are queued for the event loop, in their order.  With
// forgive_unknown_source (detach) they are dispatched instead, as the
// detach wants them, and error 32 (a source without an entry) is cleared.
int wait_channel_reply(std::initializer_list<int> wanted, bool forgive_unknown_source = false);

// socket_request sends category with text to "yav" over sock and reads that
// socket until the slot holds one of the wanted categories, within the
// socket time-out.  A SRVR_ERR from "yav" on this socket is that daemon's
// answer to this request only: it is recorded in the slot, never taken for
// this process's own daemon going away.  Returns the category, or 0 when the
// reply did not come (*sent tells whether the request went out).
int socket_request(int sock, int category, const char *text, std::initializer_list<int> wanted,
                   bool *sent);

// valid_word is true for a text that may stand as one word of a packet
// header or request: not empty, at most 255 bytes, no blank.
bool valid_word(const char *text);

// query_daemon_processes asks this process's daemon for every process, as
// kirv_query_pg_process does, for the library's own lookups: *list receives
// a copy ("" when none matched) and the list handed to the application stays
// valid.  false with KirvErrorNo set.
bool query_daemon_processes(std::string *list);
// name_from_process_list is the protocol layer's EntryNamer: the program at
// address in the daemon's process list.
bool name_from_process_list(const char *address, char *program, std::size_t size);

}  // namespace kirv
