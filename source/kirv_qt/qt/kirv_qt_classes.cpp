// kirv_qt_classes.cpp -- KirvQtC, which registers its parent for the
// library's events, and KirvMessageFilter, which turns each of them into a
// call of kirv_vt_stdin_handler on the parent's thread.
#include "kirv/kirv_qt.h"
#include "qt_notifier.h"

KirvQtC::KirvQtC(QObject *parent, const char *name) : QObject(parent) {
    if (name) setObjectName(QString::fromUtf8(name));
    // The filter sees the events before the parent does.  It belongs to the
    // parent, so it stays installed after this object is gone and is
    // deleted with the parent instead of leaking.
    auto *filter = new KirvMessageFilter();
    filter->setParent(parent);
    parent->installEventFilter(filter);
    QOvtMainLoopQt(parent);
}

KirvQtC::~KirvQtC() { QOvtMainLoopQt(nullptr); }

void KirvQtC::dataReceived(int) {}

KirvMessageFilter::KirvMessageFilter() : QObject(nullptr) {}

KirvMessageFilter::~KirvMessageFilter() = default;

bool KirvMessageFilter::eventFilter(QObject *, QEvent *event) {
    if (event->type() == QEvent::Type(KIRV_QT_EVENT)) {
        bool withdrawn = dynamic_cast<kirv::qt::Notification *>(event) && kirv::qt::notification_withdrawn();
        if (!withdrawn) kirv_vt_stdin_handler();
    }
    return false;
}
