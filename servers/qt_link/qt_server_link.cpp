// qt_server_link.cpp -- the message callback of the Qt reference servers.
#include "qt_server_link.h"

#include <QCoreApplication>

#include <cstdio>
#include <map>
#include <vector>

#include "kirv/kirv.h"
#include "kirv/kirv_qt.h"

namespace kirv::servers {
namespace {

QtServerHooks g_hooks;
const char *g_name = "server";
// The peer last seen on each handle: a peer's end releases its entry before
// the callback runs, so its address is no longer in the table then.
std::map<int, Peer> g_known;

std::vector<char> &buffer() {
    static std::vector<char> area(KIRV_MAX_PACKET + 1, '\0');
    return area;
}

Peer peer_of(int handle) {
    Peer peer;
    peer.handle = handle;
    char *program = nullptr, *address = nullptr;
    if (kirv_query_handle_address(handle, &program, &address) && address && *address) {
        peer.address = address;
        peer.label = program && *program ? program : address;
    } else {
        peer.address = peer.label = "handle " + std::to_string(handle);
    }
    return peer;
}

void answer(int handle, bool done, const std::string &text) {
    std::string shown = text.size() < KIRV_TEXT_AREA ? text : text.substr(0, KIRV_TEXT_AREA - 1);
    if (!kirv_send_msg(handle, done ? KIRV_DONE : KIRV_ERROR, shown.c_str(), 0))
        std::fprintf(stderr, "%s: cannot answer a command: %s\n", g_name,
                     kirv_get_error_message(kirv_get_error_no()));
}

int on_message(int handle) {
    if (handle < 0) {
        // The daemon is gone: nobody is left to serve.
        QCoreApplication::quit();
        return 0;
    }
    // A failed dispatch leaves its error number behind, and kirv_recv_msg
    // refuses to look while one is pending; the daemon's own (43) stays.
    if (KirvErrorNo != 0 && KirvErrorNo != 43) KirvErrorNo = 0;
    int category = 0;
    std::vector<char> &area = buffer();
    area[0] = '\0';
    if (!kirv_recv_msg(handle, &category, area.data())) return 0;
    std::string text(area.data());
    Peer peer = peer_of(handle);
    if (category == KIRV_SRVR_ERR) {
        auto known = g_known.find(handle);
        if (known != g_known.end()) {
            peer = known->second;
            g_known.erase(known);
        }
    } else {
        g_known[handle] = peer;
    }
    switch (category) {
    case KIRV_CMD: {
        std::string reply;
        bool done = g_hooks.command ? g_hooks.command(peer, text, &reply) : false;
        if (!g_hooks.command) reply = std::string(g_name) + " takes no commands";
        answer(handle, done, reply);
        break;
    }
    case KIRV_DATA:
        if (g_hooks.data) g_hooks.data(peer, text);
        break;
    case KIRV_SRVR_ERR:
        if (g_hooks.ended) g_hooks.ended(peer);
        break;
    default:
        break;
    }
    return 0;
}

}  // namespace

bool start_library(int *argc, char **argv, const char *server_name) {
    int parent = -1;
    if (kirv_init(argc, argv, &parent)) return true;
    std::fprintf(stderr, "%s: cannot start the message library: %s\n", server_name,
                 kirv_get_error_message(kirv_get_error_no()));
    return false;
}

void install_link(QObject *parent, const char *server_name, QtServerHooks hooks) {
    g_name = server_name;
    g_hooks = std::move(hooks);
    new KirvQtC(parent, server_name);
    kirv_set_callback(on_message);
}

}  // namespace kirv::servers
