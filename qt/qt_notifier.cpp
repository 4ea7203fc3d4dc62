// qt_notifier.cpp -- the Qt side of the notifications: the poster and the
// remover that QOvtMainLoopQt installs into libkirv for a registered object.
//
// Withdrawing: a synchronous wait that has taken a message withdraws its
// notification with QCoreApplication::removePostedEvents.  Qt removes every
// posted event of a type at once, which would also drop the notifications of
// messages still in the internal pipe or the queue (they would then sit there
// until some later event), so the remover posts back one fresh notification
// for each of those.  Only events of type 1000 are removed: the object's
// other posted events (queued calls, deferred deletes, layout requests) are
// the application's and stay.
//
// The count of library events still posted is exact because the poster and
// the remover both run under libkirv's registration lock, and the filter,
// which lowers the count, runs on the program's thread like the remover.
#include <QCoreApplication>

#include <atomic>

#include "kirv/kirv_qt.h"
#include "qt_notifier.h"

namespace kirv::qt {
namespace {

std::atomic<int> g_posted{0};           // library events posted and not yet filtered
std::atomic<unsigned> g_registration{0};  // raised by every QOvtMainLoopQt

void post_one(QObject *object) {
    g_posted.fetch_add(1);
    QCoreApplication::postEvent(object, new Notification(g_registration.load()));
}

void post(void *object) { post_one(static_cast<QObject *>(object)); }

void withdraw(void *opaque) {
    int posted = g_posted.load();
    // Nothing posted: the message's notification has already been through
    // the filter, so there is nothing to take back (and the application's
    // own events of type 1000 are left alone).
    if (posted <= 0) return;
    auto *object = static_cast<QObject *>(opaque);
    QCoreApplication::removePostedEvents(object, KIRV_QT_EVENT);
    g_posted.store(0);
    for (int i = 1; i < posted; ++i) post_one(object);
}

}  // namespace

Notification::Notification(unsigned registration)
    : QEvent(QEvent::Type(KIRV_QT_EVENT)), registration_(registration) {}
Notification::~Notification() = default;

void notification_delivered(QEvent *event) {
    auto *notification = dynamic_cast<Notification *>(event);
    if (!notification || notification->registration() != g_registration.load()) return;
    int posted = g_posted.load();
    while (posted > 0 && !g_posted.compare_exchange_weak(posted, posted - 1)) {
    }
}

}  // namespace kirv::qt

int QOvtMainLoopQt(QObject *object) {
    // Events still posted to a previous object are no longer counted; the
    // registration changes first so that none posted from now on is mistaken
    // for one of the old object's.
    kirv::qt::g_registration.fetch_add(1);
    kirv::qt::g_posted.store(0);
    if (!object) return kirvP_set_qt_notifier(nullptr, nullptr, nullptr);
    return kirvP_set_qt_notifier(object, kirv::qt::post, kirv::qt::withdraw);
}
