// channel.h -- the channel layer: the standard streams at start-up, raw
// reads and writes on the channel to the daemon, sockets, and socket mode's
// stderr forwarder.  Not for outside use.
#pragma once

#include <cstddef>

#include "core/core.h"

namespace kirv {

// ---- standard streams (standard_streams.cpp) -----------------------------------

// stdio_ready is true once init_stdio succeeded.
bool stdio_ready();
// clear_debug_console turns the debug-console flag (yav_debugMode) off; the
// line reader does so when its input source changes.
void clear_debug_console();

// ---- channel writes (channel.cpp) -----------------------------------------------

// write_whole_packet writes every byte of one framed packet on the channel
// under the write lock, inside a no-freeze region, so that packets never
// interleave and the program's thread is never frozen half-way through
// one.  A write that moves nothing counts as a failure (it would spin).
// false with error 25.
bool write_whole_packet(const char *bytes, std::size_t total);

// ---- stderr forwarder (stderr_forwarder.cpp) -------------------------------------

// start_stderr_forwarder starts, once, the socket mode's stderr forwarder
// (its pipe becomes descriptor 2 and the C library's stderr); false on failure.
bool start_stderr_forwarder();
// stop_stderr_forwarder forwards what stderr still holds, gives the process
// its own descriptor 2 back and ends the forwarder (detach).
void stop_stderr_forwarder();

// ---- sockets (sockets.cpp) ---------------------------------------------------------

// The bound, in milliseconds, on a socket connect and on the wait for the
// daemon's reply on a query or attach socket, so that a peer that accepts and
// never answers cannot hang the caller.  Tests may lower g_socket_timeout_ms.
constexpr int kSocketTimeoutMs = 10000;
extern int g_socket_timeout_ms;
// socket_wait_readable waits at most ms milliseconds until sock has data or
// its end; false on time-out or a failed wait.
bool socket_wait_readable(int sock, int ms);
// port_from_decimal turns a text of decimal digits in 1..65535 into a port in
// network byte order; false for anything else.
bool port_from_decimal(const char *text, int *port);

}  // namespace kirv
