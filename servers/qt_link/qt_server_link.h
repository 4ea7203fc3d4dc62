// qt_server_link.h -- how a Qt reference server meets the message library:
// the library's notifications arrive through the Qt event loop (a KirvQtC on
// the link object), and each message is handed to the server's hooks on the
// program's thread, every CMD answered with exactly one DONE or ERROR.
#pragma once

#include <QObject>

#include <functional>
#include <string>

namespace kirv::servers {

// Peer is the sender of a message: its address tells clients apart, its
// label (the program name when the library knows it) is for people.
struct Peer {
    int handle = -1;
    std::string address;
    std::string label;
};

struct QtServerHooks {
    // command answers a CMD: true for DONE, false for ERROR, with the text.
    std::function<bool(const Peer &, const std::string &text, std::string *answer)> command;
    // data takes a DATA outside a stream (may be empty: DATA is ignored).
    std::function<void(const Peer &, const std::string &text)> data;
    // ended is told when a peer has gone (may be empty).
    std::function<void(const Peer &)> ended;
};

// start_library runs kirv_init on the command line before Qt sees it (the
// library takes its -yav_ options out); false after a message on stderr.
bool start_library(int *argc, char **argv, const char *server_name);

// install_link makes parent the receiver of the library's notifications and
// routes every message to hooks.  When the daemon goes away the Qt loop is
// asked to quit.
void install_link(QObject *parent, const char *server_name, QtServerHooks hooks);

}  // namespace kirv::servers
