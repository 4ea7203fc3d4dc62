// session.h -- the engine under the Python package: the library started on
// the interpreter's thread, every incoming message collected by one callback
// into an inbox, interrupts noted for the program's thread, and the one
// incoming stream read without blocking.  Nothing here touches Python.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kirv_python {

// A message taken from the inbox: who sent it, its category, its data.
struct Message {
    int handle = -1;
    int category = 0;
    std::string data;
};

// What a wait for input ended with.
enum class Input { kReady, kTimeout, kSignal, kFailed };

// What the next step of the incoming stream is.
enum class StreamStep { kItem, kEnd, kEmpty, kGone, kFailed };

// start runs kirv_init with args (the -yav_ options are taken out of it),
// registers the engine's window and callback, and gives the parent's handle
// (-1: none).  False with KirvErrorNo set when the library does not start.
bool start(std::vector<std::string> &args, int *parent);
bool started();
// close says goodbye to the daemon and leaves the process running.
bool close();
bool closed();

// True when the library delivers INTR and KILL on the program's thread.
bool program_thread_delivery_on();

// The descriptors a loop waits on: the window (readable while messages
// wait) and the wake-up descriptor (readable after an interrupt).
int window_fd();
int wake_fd();

// wait_for_input waits at most timeout_ms (-1: no limit) until either
// descriptor is readable; with signals given it lets them in only while it
// waits (ppoll), so a signal noted before the wait still ends it.
Input wait_for_input(int timeout_ms, const void *signal_mask);
// dispatch_ready hands every waiting message to the library's dispatcher,
// which runs the callback; at most limit messages per call.
void dispatch_ready(int limit);

// take removes the first message of handle (-1: any) whose category is in
// mask (bit per category; 0: any).
std::optional<Message> take(int handle, std::uint64_t mask);
// forget drops every message of handle: a handle freed (killed) or newly
// taken (invoked) speaks for a new peer.
void forget(int handle);
// take_interrupt removes the oldest interrupt noted (INTR or KILL).
std::optional<Message> take_interrupt();
bool interrupt_pending();
void clear_interrupt();
bool daemon_gone();

// stream_next takes the next item (kItem, data in *out) of the stream of
// handle, or its END (kEnd, the END text in *out); kEmpty when nothing has
// arrived yet, kGone when the peer ended without END, kFailed with the error
// number in *error.
StreamStep stream_next(int handle, std::string *out, int *error);


}  // namespace kirv_python
