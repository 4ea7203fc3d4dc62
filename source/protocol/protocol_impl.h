// protocol_impl.h -- what the files of the protocol engine (handle table,
// send path, receive path, stream buffer, queue) share among themselves.
// Not for outside use; the rest of the library goes through kirv_impl.h.
#pragma once

#include <cstddef>

namespace kirv {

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

// ---- send path (send.cpp) -----------------------------------------------------

// trace_line writes a formatted line to descriptor 2 with one write when the
// IPC trace is on; safe on the reader thread while the program's is frozen.
void trace_line(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kirv
