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

#include "kirv/kirv.h"
#include "../../programs/echo_answers.h"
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
    answer_echo_message(handle, [] { return g_root->notifications; });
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
