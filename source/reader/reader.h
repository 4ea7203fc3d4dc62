// reader.h -- the reader layer: the reader thread that takes packets off the
// channel, the internal pipe that hands them to the program's thread with
// its counts, the channel lock under which a waiting program's thread reads
// the channel itself instead, and the notifications that bring the
// program's event loop back for each packet handed over.  Not for outside
// use.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <memory>
#include <mutex>

#include "channel/channel.h"

namespace kirv {

// ---- hooks the protocol layer installs ----------------------------------------

// InterruptHandler dispatches an INTR or KILL packet (length field first,
// body of body_length bytes, NUL after it) with the program's thread frozen.
// For KILL it does not return.  It returns false, dispatching nothing, for
// an INTR or KILL that a wait of the program's thread wants, for a KILL with
// messages before it still to be taken, and for every INTR and KILL in
// delivery mode 1: the reader then hands those over through the internal
// pipe like any other message.  Until one
// is installed, INTR and KILL are handed over like any other packet.
using InterruptHandler = bool (*)(char *packet, std::size_t body_length, int category);
void set_interrupt_handler(InterruptHandler handler);

namespace reader {

// main_thread is the thread that started the reader (the program's thread).
pthread_t main_thread();
// channel_descriptor is what the channel is read from: the channel socket
// on a socket channel, else stdin_handle.
int channel_descriptor();
// read_channel_exact reads count bytes of the channel through the reader's
// buffer; false when the channel ends or the input changes first.  Reader
// thread only: the interrupt handler's dispatch reads the channel so.
bool read_channel_exact(char *at, std::size_t count);

// ---- a waiting program's thread reads the channel (channel_input.cpp) ----------

// may_read_channel is the quick test, without the channel lock, of whether
// the program's thread may read the channel itself: a packet channel, a
// reader thread that is running and not suspended, an internal pipe that
// is the channel's own and holds nothing pending.
bool may_read_channel();
enum class Take { kTaken, kNotMine, kTimedOut };
// take_from_channel reads the next packet straight from the channel when
// the program's thread may (nothing pending in the internal pipe, nothing
// buffered by the reader): kTaken with the body (n bytes, a NUL, n + 256
// allocated) and no notification; kTimedOut when nothing came within
// timeout_ms (-1: no bound); kNotMine when the packet is to come through
// the internal pipe, as a packet the reader must handle itself does.
Take take_from_channel(int timeout_ms, std::unique_ptr<char[]> *body, std::size_t *body_length);

// WaitScope marks, while it lives, a wait of the program's thread that goes
// on reading the channel between the packets it takes (dispatching one,
// sending the next request).  Meanwhile the reader thread, woken by bytes
// on the channel, leaves them to the wait for up to a millisecond instead
// of handing them over through the internal pipe.  Scopes nest.
class WaitScope {
  public:
    WaitScope();
    ~WaitScope();
    WaitScope(const WaitScope &) = delete;
    WaitScope &operator=(const WaitScope &) = delete;
};

// ---- the reader thread's side of the channel (reader thread only) ----------------

enum class Got { kAll, kEnd, kWoken };
void note_reader_thread_here();
// hold_channel takes the channel lock.
std::unique_lock<std::mutex> hold_channel();
// begin_serving tells waiting program threads whether the reader serves a
// packet channel now; a new channel starts with an empty buffer.  Under
// the lock.
void begin_serving(bool serving);
// wait_for_bytes returns, the lock held, once the buffer has bytes or a
// packet was handed back; kWoken when the input changes, kEnd when the
// channel ends.  It waits without the lock.
Got wait_for_bytes(std::unique_lock<std::mutex> &hold);
// take_handed_back takes the packet the program's thread handed back
// (length field, body, NUL), or null.
std::unique_ptr<char[]> take_handed_back(std::size_t *body_length);
// read_channel reads exactly count bytes, the buffer first; under the lock.
Got read_channel(char *at, std::size_t count);
// pending_count is the number of packets in the internal pipe not yet taken.
int pending_count();
// queued_count is queue_msgCount read under the count lock.
int queued_count();

}  // namespace reader

// ---- the internal pipe and the channel's end ------------------------------------

// notify_from_reader posts one notification the reader thread's way
// (window first, then the Qt object) and raises the pending count with it.
void notify_from_reader();
// channel_dead is set by the reader once the channel has ended; waits then
// end with error 43.
bool channel_dead();
// internal_pipe_replaced is true while the internal pipe being read belongs
// to a channel that has ended and been replaced: what it still holds came
// from the old channel.  Program's thread only.
bool internal_pipe_replaced();
// take_next_internal_pipe moves reading on to the next internal pipe once
// the old one has ended; false when none waits.  Program's thread only.
bool take_next_internal_pipe();

}  // namespace kirv
