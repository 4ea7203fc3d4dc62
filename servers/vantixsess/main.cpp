// main.cpp -- vantixsess, the status server: one status window shared by
// its clients, each message handed to the StatusServer on the Qt loop.
#include <QApplication>

#include "kirv/kirv.h"
#include "qt_server_link.h"
#include "status_server.h"
#include "status_window.h"

int main(int argc, char **argv) {
    if (!kirv::servers::start_library(&argc, argv, "vantixsess")) return 1;
    QApplication app(argc, argv);
    // Closing the window only hides it: the clients still send to it, and
    // MAP_WIN or SS_SHOW_SESSION brings it back.
    app.setQuitOnLastWindowClosed(false);
    vantixsess::StatusWindow window;
    vantixsess::StatusServer server(&window);
    QObject link;
    using kirv::servers::Peer;
    kirv::servers::install_link(
        &link, "vantixsess",
        {[&](const Peer &p, const std::string &text, std::string *answer) {
             return server.command(p.address, p.label, text, answer);
         },
         [&](const Peer &p, const std::string &text) { server.data(p.address, p.label, text); },
         [&](const Peer &p) { server.client_ended(p.address); }});
    window.show();
    app.exec();
    kirv_deinit();
    return 0;
}
