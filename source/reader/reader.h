// reader.h -- the reader layer: the reader thread that takes packets off the
// channel, the internal pipe that hands them to the program's thread with
// its counts, and the notifications that bring the program's event loop
// back for each.  Not for outside use.
#pragma once

#include <pthread.h>

#include <cstddef>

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
