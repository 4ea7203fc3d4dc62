// kirv_link.h -- the graphics server's side of the message library: the
// callback that answers commands and opens streams, and the check after
// every dispatched message that takes a stream once its END is in.
#pragma once

#include <QObject>

#include "graphics_session.h"

namespace zuvovaz {

// KirvLink is the object the library's notifications are posted to (the
// parent of the KirvQtC): its filter dispatches each message first, then
// the event reaches KirvLink, which looks at the open stream.
class KirvLink : public QObject {
  public:
    explicit KirvLink(GraphicsSession *session);
    ~KirvLink() override;

  protected:
    void customEvent(QEvent *event) override;
};

}  // namespace zuvovaz
