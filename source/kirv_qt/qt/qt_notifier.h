// qt_notifier.h -- the library's notification event and its withdrawal
// count, shared by the poster and the event filter.  Not for outside use.
#pragma once

#include <QEvent>

namespace kirv::qt {

// Notification is the event of type 1000 that the library posts; its own
// class tells it apart from type-1000 events the application posts.
class Notification : public QEvent {
  public:
    Notification();
    ~Notification() override;
};

// notification_withdrawn accounts for one library event reaching the
// filter; true when it stands for a message a wait has already taken.
bool notification_withdrawn();

}  // namespace kirv::qt
