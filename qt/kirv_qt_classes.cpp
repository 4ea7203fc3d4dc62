// kirv_qt_classes.cpp -- KirvQtC, which registers its parent for the
// library's events, and KirvMessageFilter, which turns each of them into a
// call of kirv_vt_stdin_handler on the parent's thread.
#include <QMetaMethod>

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
    auto *filter = new KirvMessageFilter(this);
    filter->setParent(parent);
    parent->installEventFilter(filter);
    QOvtMainLoopQt(parent);
}

KirvQtC::~KirvQtC() {
    if (registered_) QOvtMainLoopQt(nullptr);
}

void KirvQtC::dataReceived(int) {}

void KirvQtC::dispatched(int handle, int category) {
    switch (category) {
    case KIRV_BEGIN:
        streaming_ = handle;
        emit messageReceived(handle, category);
        break;
    case KIRV_DATA:
    case KIRV_END:
        // Inside the stream DATA packets carry items, and END closes it.  A
        // program that takes no items from the signals reads the stream
        // itself: it is left to it.
        if (handle != streaming_ || !isSignalConnected(QMetaMethod::fromSignal(&KirvQtC::streamItem)) ||
            !drain(handle))
            emit messageReceived(handle, category);
        break;
    case KIRV_SRVR_ERR:
        if (handle == streaming_) {
            if (isSignalConnected(QMetaMethod::fromSignal(&KirvQtC::streamItem)))
                drain(handle);  // what came before the end
            streaming_ = -1;
        }
        emit peerEnded(handle);
        break;
    default:
        emit messageReceived(handle, category);
    }
}

bool KirvQtC::drain(int handle) {
    // Each item is copied out of the library's stream buffer, which the
    // next take may move; the largest item fits a packet.
    if (item_.size() < KIRV_MAX_PACKET) item_.resize(KIRV_MAX_PACKET);
    for (;;) {
        int category = 0;
        unsigned length = 0;
        if (!kirv_read_data_ready(handle, &category, item_.data(), static_cast<size_t>(item_.size()), &length)) {
            // The program read the stream itself (or it is gone): no stream.
            if (kirv_get_error_no() != KIRV_E_STREAM_SOURCE) return true;
            streaming_ = -1;
            return false;
        }
        if (category == KIRV_END) {
            streaming_ = -1;
            emit streamEnded(handle, QByteArray(item_.constData(), static_cast<qsizetype>(length)));
            return true;
        }
        emit streamItem(handle, QByteArray(item_.constData(), static_cast<qsizetype>(length)));
    }
}

KirvMessageFilter::KirvMessageFilter() : QObject(nullptr) {}

KirvMessageFilter::KirvMessageFilter(KirvQtC *target) : QObject(nullptr), target_(target) {}

KirvMessageFilter::~KirvMessageFilter() = default;

bool KirvMessageFilter::eventFilter(QObject *, QEvent *event) {
    // Every event of type 1000 calls the handler, the application's own
    // included; the handler takes nothing when no message is pending.
    if (event->type() == QEvent::Type(KIRV_QT_EVENT)) {
        kirv::qt::notification_delivered(event);
        kirv_vt_stdin_handler();
        int handle = -1, category = 0;
        if (kirv_take_dispatched(&handle, &category) && target_) target_->dispatched(handle, category);
    }
    return false;
}
