// main.cpp -- vantixsess, the status server: the message library's events
// come through the Qt event loop (a KirvQtC on the link object), and every
// message is handed to the StatusServer on the program's thread.
#include <QApplication>
#include <QEvent>

#include <cstdio>
#include <string>
#include <vector>

#include "kirv/kirv.h"
#include "kirv/kirv_qt.h"
#include "status_server.h"
#include "status_window.h"

namespace {

vantixsess::StatusServer *g_server = nullptr;

std::vector<char> &buffer() {
    static std::vector<char> area(KIRV_MAX_PACKET + 1, '\0');
    return area;
}

// peer names the sender: its address keys its sessions, its program name
// (when the library knows it) labels them.
void peer(int handle, std::string *address, std::string *label) {
    char *program = nullptr, *where = nullptr;
    if (!kirv_query_handle_address(handle, &program, &where)) {
        *address = *label = "handle " + std::to_string(handle);
        return;
    }
    *address = where ? where : "handle " + std::to_string(handle);
    *label = program && *program ? program : *address;
}

void answer(int handle, bool done, const std::string &text) {
    std::string shown = text.size() < KIRV_TEXT_AREA ? text : text.substr(0, KIRV_TEXT_AREA - 1);
    if (!kirv_send_msg(handle, done ? KIRV_DONE : KIRV_ERROR, shown.c_str(), 0))
        std::fprintf(stderr, "vantixsess: cannot answer a command: %s\n",
                     kirv_get_error_message(kirv_get_error_no()));
}

int on_message(int handle) {
    if (handle < 0) {
        // The daemon is gone: nobody is left to show anything for.
        QApplication::quit();
        return 0;
    }
    // A failed dispatch leaves its error number behind, and kirv_recv_msg
    // refuses to look while one is pending; the daemon's own (43) stays.
    if (KirvErrorNo != 0 && KirvErrorNo != 43) KirvErrorNo = 0;
    int category = 0;
    std::vector<char> &area = buffer();
    area[0] = '\0';
    if (!kirv_recv_msg(handle, &category, area.data())) return 0;
    std::string address, label;
    peer(handle, &address, &label);
    std::string text(area.data());
    switch (category) {
    case KIRV_DATA:
        g_server->data(address, label, text);
        break;
    case KIRV_CMD: {
        std::string reply;
        bool done = g_server->command(address, label, text, &reply);
        answer(handle, done, reply);
        break;
    }
    case KIRV_SRVR_ERR:
        g_server->client_ended(address);
        break;
    default:
        break;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    int parent = -1;
    if (!kirv_init(&argc, argv, &parent)) {
        std::fprintf(stderr, "vantixsess: cannot start the message library: %s\n",
                     kirv_get_error_message(kirv_get_error_no()));
        return 1;
    }
    QApplication app(argc, argv);
    // Closing the window only hides it: the clients still send to it, and
    // MAP_WIN or SS_SHOW_SESSION brings it back.
    app.setQuitOnLastWindowClosed(false);
    vantixsess::StatusWindow window;
    vantixsess::StatusServer server(&window);
    g_server = &server;
    QObject link;
    new KirvQtC(&link, "vantixsess");
    kirv_set_callback(on_message);
    window.show();
    app.exec();
    g_server = nullptr;
    kirv_deinit();
    return 0;
}
