// qt_notifier.h -- the library's notification event and the count of those
// still posted, shared by the poster and the event filter.  Not for outside
// use.
#pragma once

#include <QEvent>

namespace kirv::qt {

// Notification is the event of type 1000 that the library posts.  Its own
// class tells it apart from type-1000 events the application posts, and the
// registration it was posted under tells a late event for an object that is
// no longer registered from a current one.
class Notification : public QEvent {
  public:
    explicit Notification(unsigned registration);
    ~Notification() override;
    unsigned registration() const { return registration_; }

  private:
    unsigned registration_;
};

// notification_delivered accounts for one event of type 1000 reaching the
// filter, so that the poster knows how many are still posted.
void notification_delivered(QEvent *event);

}  // namespace kirv::qt
