// qt_notifier_test.cpp -- the Qt notifications inside one process: what
// KirvQtC registers, how many events of type 1000 reach the registered
// object, what a withdrawal takes back and what it leaves alone, and posts
// from another thread racing withdrawals on the program's thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaMethod>
#include <QObject>

#include <atomic>
#include <memory>
#include <thread>

#include "kirv/kirv_qt.h"

namespace {

constexpr QEvent::Type kNotification = QEvent::Type(KIRV_QT_EVENT);
constexpr QEvent::Type kOtherEvent = QEvent::Type(KIRV_QT_EVENT + 1);

// Receiver counts what reaches it after every event filter has run.
class Receiver : public QObject {
  public:
    int notifications = 0;
    int other_events = 0;
    int queued_calls = 0;

  protected:
    void customEvent(QEvent *event) override {
        if (event->type() == kNotification) ++notifications;
        if (event->type() == kOtherEvent) ++other_events;
    }
};

// deliver hands every event posted so far to its receiver.
void deliver() { QCoreApplication::sendPostedEvents(); }

class QtNotifications : public ::testing::Test {
  protected:
    void TearDown() override {
        // Nothing a test posted may reach the next one.
        deliver();
        QOvtMainLoopQt(nullptr);
    }
};

TEST_F(QtNotifications, KirvQtCIsTheNamedClassWithItsSlotAndSignals) {
    Receiver parent;
    KirvQtC kirv(&parent, "kirv");
    const QMetaObject *meta = kirv.metaObject();
    EXPECT_STREQ(meta->className(), "KirvQtC");
    EXPECT_EQ(meta->superClass(), &QObject::staticMetaObject);
    int slot = meta->indexOfSlot("dataReceived(int)");
    ASSERT_GE(slot, 0);
    EXPECT_EQ(meta->method(slot).access(), QMetaMethod::Public);
    for (const char *signal : {"messageReceived(int,int)", "streamItem(int,QByteArray)", "streamEnded(int,QByteArray)",
                               "peerEnded(int)"}) {
        const int index = meta->indexOfSignal(signal);
        ASSERT_GE(index, 0) << signal;
        EXPECT_EQ(meta->method(index).methodType(), QMetaMethod::Signal) << signal;
    }
    EXPECT_EQ(meta->methodCount() - meta->methodOffset(), 5) << "the slot and the four signals";
    EXPECT_TRUE(QMetaObject::invokeMethod(&kirv, "dataReceived", Q_ARG(int, 7)));
    EXPECT_EQ(kirv.objectName(), "kirv");
    EXPECT_EQ(kirv.parent(), &parent);
}

TEST_F(QtNotifications, EachPostReachesTheParentThroughTheFilter) {
    Receiver parent;
    KirvQtC kirv(&parent, "kirv");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(kirv_post_stdin_msg(), 1);
    // The application's own event of the same type goes through the filter
    // and on to the object as well.
    QCoreApplication::postEvent(&parent, new QEvent(kNotification));
    deliver();
    EXPECT_EQ(parent.notifications, 4);
    bool filter_child = false;
    for (QObject *child : parent.children()) filter_child |= dynamic_cast<KirvMessageFilter *>(child) != nullptr;
    EXPECT_TRUE(filter_child) << "the filter belongs to the parent";
}

TEST_F(QtNotifications, WithdrawalTakesBackOneNotificationAndNothingElse) {
    Receiver parent;
    KirvQtC kirv(&parent, "kirv");
    int queued_calls = 0;
    for (int i = 0; i < 3; ++i) kirv_post_stdin_msg();
    QCoreApplication::postEvent(&parent, new QEvent(kOtherEvent));
    QMetaObject::invokeMethod(&parent, [&] { ++queued_calls; }, Qt::QueuedConnection);
    EXPECT_EQ(kirv_remove_stdin_msg(), 1);
    deliver();
    EXPECT_EQ(parent.notifications, 2) << "the two messages still waiting keep their notifications";
    EXPECT_EQ(parent.other_events, 1);
    EXPECT_EQ(queued_calls, 1);

    // Every notification delivered: a withdrawal has nothing to take, and
    // the application's own event of type 1000 stays.
    QCoreApplication::postEvent(&parent, new QEvent(kNotification));
    EXPECT_EQ(kirv_remove_stdin_msg(), 1);
    deliver();
    EXPECT_EQ(parent.notifications, 3);

    // Withdrawals keep counting right after a delivery.
    kirv_post_stdin_msg();
    kirv_post_stdin_msg();
    kirv_remove_stdin_msg();
    kirv_remove_stdin_msg();
    kirv_remove_stdin_msg();
    deliver();
    EXPECT_EQ(parent.notifications, 3);
}

TEST_F(QtNotifications, DestroyedKirvQtCUnregistersAndTheFilterStays) {
    Receiver first, second;
    auto kirv = std::make_unique<KirvQtC>(&first, "kirv");
    kirv_post_stdin_msg();
    kirv_post_stdin_msg();
    kirv.reset();
    kirv_post_stdin_msg();  // nobody registered: nothing is posted
    EXPECT_EQ(kirv_remove_stdin_msg(), 1);
    deliver();
    EXPECT_EQ(first.notifications, 2);

    // A new registration: the events still posted to the old object are not
    // the new object's to withdraw.
    kirv = std::make_unique<KirvQtC>(&first, "kirv");
    kirv_post_stdin_msg();
    kirv.reset();
    KirvQtC again(&second, "kirv");
    kirv_post_stdin_msg();
    kirv_remove_stdin_msg();
    deliver();
    EXPECT_EQ(first.notifications, 3);
    EXPECT_EQ(second.notifications, 0);
}

TEST_F(QtNotifications, NullParentRegistersNothing) {
    Receiver parent;
    KirvQtC kirv(&parent, "kirv");
    {
        KirvQtC orphan(nullptr, "orphan");
    }
    // The orphan neither took over nor, going away, ended the registration.
    kirv_post_stdin_msg();
    deliver();
    EXPECT_EQ(parent.notifications, 1);
}

TEST_F(QtNotifications, PostsFromAnotherThreadRaceWithdrawals) {
    Receiver parent;
    KirvQtC kirv(&parent, "kirv");
    constexpr int kPosts = 2000, kWithdrawals = 500;
    std::atomic<int> posted{0};
    std::thread reader([&] {
        for (int i = 0; i < kPosts; ++i) {
            kirv_post_stdin_msg();
            posted.fetch_add(1);
        }
    });
    // Each withdrawal follows a post it can take back, as a wait only
    // withdraws the notification of a message already handed over.
    for (int i = 0; i < kWithdrawals; ++i) {
        while (posted.load() <= i) std::this_thread::yield();
        kirv_remove_stdin_msg();
    }
    reader.join();
    deliver();
    EXPECT_EQ(parent.notifications, kPosts - kWithdrawals);
}

}  // namespace
