// client_common.h -- what the server clients share: checking that a cached
// handle still names the expected server, asking a server's status without
// talking to an ended address, and starting a server.  Not for outside use.
#pragma once

namespace kirv {

// client_entry_runs is true when handle names a used entry whose program is
// program: a cached handle must not reach another program in a reused slot.
bool client_entry_runs(int handle, const char *program);

// client_query_status asks the status of a server; a dead entry reports
// DEAD (2) at once, since its ended address answers nothing.  Returns the
// result of kirv_query_status, or 1 for a dead entry.
int client_query_status(int handle, int *status);

// client_invoke starts program with mode (auto-restart) through kirv_invoke,
// with no host, arguments or directory; 1 and the handle, or 0.
int client_invoke(const char *program, int mode, int *handle);

}  // namespace kirv
