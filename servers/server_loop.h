// server_loop.h -- the event loop the reference servers share: start the
// library, register a window of the platform's window queue and dispatch
// each WM_STDIN, answering every CMD with exactly one DONE or ERROR.
#pragma once

#include <string>

namespace kirv::servers {

// A command handler answers one CMD: it returns true for DONE and false for
// ERROR, with the answer text in *answer.  It runs on the program's thread
// and may send DATA or streams to the client before it returns.
using CommandHandler = bool (*)(int client, const std::string &command, std::string *answer);
// A data handler sees DATA packets outside streams (may be null).
using DataHandler = void (*)(int client, const std::string &data);

struct ServerHooks {
    CommandHandler command = nullptr;
    DataHandler data = nullptr;
};

// run_server starts the library with the program's command line and serves
// until the process is killed or the daemon goes away; returns an exit code.
int run_server(int argc, char **argv, const ServerHooks &hooks);

// split_command cuts "KEYWORD rest" at the first blank.
void split_command(const std::string &command, std::string *keyword, std::string *rest);

}  // namespace kirv::servers
