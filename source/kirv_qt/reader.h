// reader.h -- what the reader thread's files share among themselves: the
// program's thread, the hand-over into the internal pipe, and diagnostics
// that can be written while the program's thread is frozen.  Not for
// outside use.
#pragma once

#include <pthread.h>

#include <cstddef>

namespace kirv::reader {

// main_thread is the thread that started the reader (the program's thread).
pthread_t main_thread();
// channel_descriptor is what the channel is read from: the channel socket
// on a socket channel, else stdin_handle.
int channel_descriptor();
// note_reader_thread records the calling thread as the reader thread, the
// target of kirv_suspend_thread and kirv_resume_thread.
void note_reader_thread();
// handle_interrupt dispatches an INTR or KILL packet (length field first,
// body of body_length bytes, NUL after it) with the program's thread frozen.
// For KILL it does not return.  It returns false, dispatching nothing, for
// an INTR that a kirv_wait waits for: the caller hands that one over
// through the internal pipe like any other message.
bool handle_interrupt(char *packet, std::size_t body_length, int category);

// say writes a line to descriptor 2 with one write and without the C
// library's stream lock, which a frozen program's thread may hold.
void say(const char *format, ...) __attribute__((format(printf, 1, 2)));
// trace is say when the IPC trace is on.
void trace(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kirv::reader
