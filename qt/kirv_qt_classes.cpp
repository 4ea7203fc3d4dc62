// kirv_qt_classes.cpp -- KirvQtC, which registers its parent for the
// library's events, and KirvMessageFilter, which turns each of them into a
// call of kirv_vt_stdin_handler on the parent's thread.
#include <cstdio>

#include "kirv/kirv_qt.h"
#include "qt_notifier.h"

KirvQtC::KirvQtC(QObject *parent, const char *name) : QObject(parent) {
    if (name) setObjectName(QString::fromUtf8(name));
    // The events go to the parent; without one there is nothing to register,
    // and an earlier registration is left as it was.
    if (!parent) {
        std::fputs("KirvQtC: parent = (null), nothing registered\n", stderr);
        return;
    }
    registered_ = true;
    // The filter sees the events before the parent does.  It belongs to the
    // parent, so it stays installed after this object is gone and is
    // deleted with the parent instead of leaking.
    auto *filter = new KirvMessageFilter();
    filter->setParent(parent);
    parent->installEventFilter(filter);
    QOvtMainLoopQt(parent);
}

KirvQtC::~KirvQtC() {
    if (registered_) QOvtMainLoopQt(nullptr);
}

void KirvQtC::dataReceived(int) {}

KirvMessageFilter::KirvMessageFilter() : QObject(nullptr) {}

KirvMessageFilter::~KirvMessageFilter() = default;

bool KirvMessageFilter::eventFilter(QObject *, QEvent *event) {
    // Every event of type 1000 calls the handler, the application's own
    // included; the handler takes nothing when no message is pending.
    if (event->type() == QEvent::Type(KIRV_QT_EVENT)) {
        kirv::qt::notification_delivered(event);
        kirv_vt_stdin_handler();
    }
    return false;
}
