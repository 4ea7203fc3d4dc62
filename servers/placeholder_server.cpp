// placeholder_server.cpp -- the servers whose work this suite does not
// describe (dataset, design-flow tool, instrument link): they start, answer
// status questions (the library does that), are killed, and refuse every
// command with a clear text instead of pretending to do something.
#include <string>

#include "servers/server_loop.h"

#ifndef KIRV_SERVER_NAME
#error "KIRV_SERVER_NAME names the program"
#endif

namespace {

bool refuse(int, const std::string &command, std::string *answer) {
    std::string keyword, rest;
    kirv::servers::split_command(command, &keyword, &rest);
    *answer = std::string(KIRV_SERVER_NAME) + ": command not supported: " + (keyword.empty() ? "(empty)" : keyword);
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    kirv::servers::ServerHooks hooks;
    hooks.command = refuse;
    return kirv::servers::run_server(argc, argv, hooks);
}
