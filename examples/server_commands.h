// server_commands.h -- the example server's commands, shared by the
// poll-loop server and the Qt server: only their event loops differ.
#pragma once

#include <functional>

namespace example {

// install_commands sets the library callback that takes the commands.
// wake is called on the main thread when a long command begins and when
// the daemon has gone, so that an event loop can schedule the command's
// steps between messages or end.
void install_commands(std::function<void()> wake);

// has_work is true while a long command runs.
bool has_work();

// work_step advances the long command by one short slice and answers the
// client when it is finished or was interrupted.
void work_step();

// daemon_gone is true once the library reported that the daemon went away.
bool daemon_gone();

}  // namespace example
