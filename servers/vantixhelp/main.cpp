// main.cpp -- vantixhelp, the help server: opens books, topics, addresses
// and error pages in the local viewer, and keeps its log in
// /tmp/vantixhelp.log (VANTIXHELP_LOG names another place).
#include <cstdlib>
#include <string>

#include "help_catalogue.h"
#include "help_log.h"
#include "help_requests.h"
#include "kirv/kirv.h"
#include "servers/server_loop.h"
#include "viewer.h"

namespace {

// Connects the message library's server loop to the HelpServer. main opens the log, builds the
// server and passes two hooks to run_server; on_command hands its reply back to the loop, while
// on_data sends its own through answer. The hooks reach the server and the log through these
// globals, so both must be set before the loop starts.
vantixhelp::Log g_log;
vantixhelp::HelpServer *g_server = nullptr;

void answer(int client, const vantixhelp::Reply &reply) {
    if (reply.kind == vantixhelp::Reply::kNone) return;
    std::string text = reply.text.substr(0, KIRV_TEXT_AREA - 1);
    if (!kirv_send_msg(client, reply.kind == vantixhelp::Reply::kDone ? KIRV_DONE : KIRV_ERROR, text.c_str(), 0))
        g_log.line(std::string("cannot answer: ") + kirv_get_error_message(kirv_get_error_no()));
}

bool on_command(int, const std::string &command, std::string *text) {
    vantixhelp::Reply reply = g_server->command(command);
    *text = reply.text;
    return reply.kind == vantixhelp::Reply::kDone;
}

void on_data(int client, const std::string &data) { answer(client, g_server->data(data)); }

}  // namespace

int main(int argc, char **argv) {
    const char *configured = std::getenv("VANTIXHELP_LOG");
    // A variable that is set but empty counts as unset.
    std::string path = configured && *configured ? configured : vantixhelp::kDefaultLogPath;
    std::string why;
    int fd = vantixhelp::open_log(path, &why);
    // A failed open leaves fd at -1, with which Log writes to stderr, so the next line can still
    // report why.
    g_log = vantixhelp::Log(fd);
    if (fd < 0) g_log.line("no log file: " + why + "; logging to stderr");
    vantixhelp::HelpServer server(&g_log, vantixhelp::viewer_program(), vantixhelp::catalogue_path());
    // server is a local of main, so this pointer is good only until main returns.
    g_server = &server;
    g_log.line(std::string("started, viewer ") + vantixhelp::viewer_program() + ", catalogue " +
               vantixhelp::catalogue_path());
    kirv::servers::ServerHooks hooks;
    hooks.command = on_command;
    hooks.data = on_data;
    return kirv::servers::run_server(argc, argv, hooks);
}
