// main.cpp -- vantixdds, the data display server: windows that show files,
// opened and closed by its clients' commands on the Qt loop.
#include <QApplication>

#include "display_server.h"
#include "kirv/kirv.h"
#include "qt_server_link.h"

int main(int argc, char **argv) {
    if (!kirv::servers::start_library(&argc, argv, "vantixdds")) return 1;
    QApplication app(argc, argv);
    // The server lives while its clients do, with or without a window open.
    app.setQuitOnLastWindowClosed(false);
    vantixdds::DisplayServer server;
    QObject link;
    using kirv::servers::Peer;
    kirv::servers::install_link(&link, "vantixdds",
                                {[&](const Peer &p, const std::string &text, std::string *answer) {
                                     return server.command(p.address, text, answer);
                                 },
                                 {},
                                 {}});
    app.exec();
    kirv_deinit();
    return 0;
}
