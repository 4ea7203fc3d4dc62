// kirv_example_qt_server.cpp -- the example server with a Qt event loop: a
// KirvQtC brings each message to the loop, and a zero-interval timer runs a
// long command in slices between messages.
#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <cstdio>

#include "kirv/kirv.h"
#include "kirv/kirv_qt.h"
#include "server_commands.h"

int main(int argc, char **argv) {
    int parent = -1;
    if (!kirv_init(&argc, argv, &parent)) {
        std::fprintf(stderr, "example Qt server: %s\n", kirv_get_error_message(kirv_get_error_no()));
        return 1;
    }
    QCoreApplication app(argc, argv);
    QObject root;
    new KirvQtC(&root, "kirv");

    QTimer work;
    work.setInterval(0);
    QObject::connect(&work, &QTimer::timeout, [&work] {
        if (example::daemon_gone()) {
            QCoreApplication::quit();
            return;
        }
        example::work_step();
        if (!example::has_work()) work.stop();
    });
    example::install_commands([&work] { work.start(); });
    return app.exec();
}
