// qt_late_registration.cpp -- a Qt program that registers its KirvQtC only
// after a message from its parent has arrived, as a server does whose
// start-up takes a while.  It answers the message with "seen" and ends; a
// message that was announced to nobody would leave it waiting (it gives up
// after its own deadline with exit code 3).
#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <thread>

#include "kirv/kirv.h"
#include "kirv/kirv_qt.h"

namespace {

int on_message(int handle) {
    int category = 0;
    char text[KIRV_TEXT_AREA];
    if (handle < 0 || !kirv_recv_msg(handle, &category, text)) return 0;
    if (category == KIRV_DATA) {
        kirv_send_msg(handle, KIRV_DATA, "seen", 0);
        QCoreApplication::exit(0);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    int parent = -1;
    if (!kirv_init(&argc, argv, &parent)) return 2;
    kirv_set_callback(on_message);
    // Bounded wait for the reader to count the parent's message.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (kirv_stdinMsgCount(0) < 1) {
        if (std::chrono::steady_clock::now() > deadline) return 4;
        std::this_thread::yield();
    }
    QCoreApplication app(argc, argv);
    QObject link;
    KirvQtC kirv(&link, "kirv");
    QTimer::singleShot(10000, [] { QCoreApplication::exit(3); });
    int code = app.exec();
    if (code != 0) return code;
    kirv_deinit();
    return 0;
}
