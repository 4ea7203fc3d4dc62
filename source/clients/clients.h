// clients.h -- what the server clients share: checking that a cached
// handle still names the expected server, asking a server's status without
// talking to an ended address, waiting for a server's answer into a
// fixed-size area, and starting a server.  Not for outside use.
#pragma once

#include <cstddef>

#include "api/api.h"

namespace kirv {

// client_entry_runs is true when handle names a used entry whose program is
// program: a cached handle must not reach another program in a reused slot.
bool client_entry_runs(int handle, const char *program);

// client_entry_dead is true when handle names an entry whose peer ended and
// waits to be started again on its next use.
bool client_entry_dead(int handle);

// client_query_status asks the status of a server; a dead entry reports
// DEAD (2) at once, since its ended address answers nothing.  Returns the
// result of kirv_query_status, or 1 for a dead entry.  The status text is
// not kept: the clients only look at the code.
int client_query_status(int handle, int *status);

// client_wait is kirv_wait with the default category DONE, the answer's
// text copied into answer (size bytes, always terminated) and cut at its
// size: kirv_wait itself copies whatever the peer sent.  Returns the
// result of kirv_wait.
int client_wait(int handle, int *category, char *answer, std::size_t size);

// client_invoke starts program with mode (auto-restart) through kirv_invoke,
// with no host, arguments or directory; 1 and the handle, or 0.
int client_invoke(const char *program, int mode, int *handle);

}  // namespace kirv
