// qt_echo_server.cpp -- a server whose main loop is a QCoreApplication: the
// library's events reach kirv_vt_stdin_handler through the KirvQtC filter
// on its root object.  It answers every CMD with DONE:
//   "ask TEXT"  sends CMD TEXT back to the sender and waits for its ACK (a
//               synchronous wait, which withdraws the ACK's notification),
//               then answers "asked";
//   "count"     answers how many events of type 1000 have reached the root
//               object after the filter;
//   anything else is echoed.
// INTR and KILL are answered with DATA "interrupted" and "killed".
// It quits when the daemon is gone.
#include <QCoreApplication>
#include <QEvent>

#include <cstdio>
#include <string>
#include <vector>

#include "kirv/kirv.h"
#include "kirv/kirv_qt.h"

namespace {

class Root : public QObject {
  public:
    int notifications = 0;

  protected:
    void customEvent(QEvent *event) override {
        if (event->type() == QEvent::Type(KIRV_QT_EVENT)) ++notifications;
    }
};

Root *g_root = nullptr;

int on_message(int handle) {
    if (handle < 0) {
        QCoreApplication::quit();
        return 0;
    }
    static std::vector<char> buffer(KIRV_MAX_PACKET + 1);
    int category = 0;
    buffer[0] = '\0';
    if (!kirv_recv_msg(handle, &category, buffer.data())) return 0;
    // INTR and KILL run on the reader thread with the program's thread
    // frozen wherever its loop is; the answer goes out from there.
    if (category == KIRV_INTR || category == KIRV_KILL) {
        kirv_send_msg(handle, KIRV_DATA, category == KIRV_INTR ? "interrupted" : "killed", 0);
        return 0;
    }
    if (category != KIRV_CMD) return 0;
    std::string command(buffer.data());
    std::string answer = command;
    if (command.rfind("ask ", 0) == 0) {
        if (!kirv_send_msg(handle, KIRV_CMD, command.substr(4).c_str(), 0)) return 0;
        answer = "asked";
    } else if (command == "count") {
        answer = std::to_string(g_root->notifications);
    }
    kirv_send_msg(handle, KIRV_DONE, answer.c_str(), 0);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    int parent = -1;
    if (!kirv_init(&argc, argv, &parent)) {
        std::fprintf(stderr, "kirv_init failed: %d\n", KirvErrorNo);
        return 2;
    }
    QCoreApplication app(argc, argv);
    Root root;
    g_root = &root;
    new KirvQtC(&root, "kirv");
    kirv_set_callback(on_message);
    app.exec();
    std::fputs("qt_echo_server: daemon gone\n", stderr);
    return 0;
}
