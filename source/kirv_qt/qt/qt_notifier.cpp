// qt_notifier.cpp -- the Qt side of the notifications: the poster and the
// remover that QOvtMainLoopQt installs into libkirv for a registered object.
//
// Withdrawing: a synchronous wait that has taken a message withdraws one
// notification.  Qt can only remove every posted event of a type at once,
// which would also drop the notifications of messages still in the internal
// pipe (they would then sit there until some later event) and, without a
// type, the application's own events.  So exactly one library event is
// marked as withdrawn instead, and the filter lets the next library event
// through without calling the handler.  The counters are lock-free: the
// poster also runs on the reader thread while the program's thread is
// frozen, possibly in the middle of the filter.
#include <QCoreApplication>

#include <atomic>

#include "kirv/kirv_qt.h"
#include "qt_notifier.h"

namespace kirv::qt {
namespace {

std::atomic<int> g_outstanding{0};  // library events posted and not yet filtered
std::atomic<int> g_withdrawn{0};    // of those, events whose message is already taken

void post(void *object) {
    g_outstanding.fetch_add(1);
    QCoreApplication::postEvent(static_cast<QObject *>(object), new Notification());
}

void withdraw(void *) {
    int withdrawn = g_withdrawn.load();
    while (withdrawn < g_outstanding.load() &&
           !g_withdrawn.compare_exchange_weak(withdrawn, withdrawn + 1)) {
    }
}

bool decrement_if_positive(std::atomic<int> &counter) {
    int value = counter.load();
    while (value > 0 && !counter.compare_exchange_weak(value, value - 1)) {
    }
    return value > 0;
}

}  // namespace

Notification::Notification() : QEvent(QEvent::Type(KIRV_QT_EVENT)) {}
Notification::~Notification() = default;

bool notification_withdrawn() {
    decrement_if_positive(g_outstanding);
    return decrement_if_positive(g_withdrawn);
}

}  // namespace kirv::qt

int QOvtMainLoopQt(QObject *object) {
    // Events still posted to a previous object are no longer counted.
    kirv::qt::g_outstanding.store(0);
    kirv::qt::g_withdrawn.store(0);
    if (!object) return kirvP_set_qt_notifier(nullptr, nullptr, nullptr);
    return kirvP_set_qt_notifier(object, kirv::qt::post, kirv::qt::withdraw);
}
