/* kirv_qt.h -- the Qt 6 adaptation of the KIRV message library (libkirv_qt).
 *
 * A Qt program creates one KirvQtC with its main object as parent after
 * kirv_init().  From then on the library announces each message with a
 * custom event of type 1000 (QEvent::User) posted to that parent; the
 * event filter installed on the parent calls kirv_vt_stdin_handler() for
 * it before the parent itself receives the event.
 *
 * A synchronous wait (kirv_wait, a command's acknowledgement, ...) that
 * takes a message withdraws that message's notification: the events of
 * type 1000 still posted to the parent are removed and one is posted again
 * for each message still waiting.  The parent's other posted events are
 * left alone.
 */
#ifndef KIRV_KIRV_QT_H
#define KIRV_KIRV_QT_H

#include <QEvent>
#include <QObject>

#include "kirv/kirv.h"

#if defined(__GNUC__)
#define KIRV_QT_EXPORT __attribute__((visibility("default")))
#else
#define KIRV_QT_EXPORT
#endif

/* KIRV_QT_EVENT is the type of the library's notification events. */
#define KIRV_QT_EVENT 1000

/* KirvQtC registers its parent as the receiver of the library's events and
 * installs a KirvMessageFilter on it.  With a null parent it registers
 * nothing and says so on stderr.  The destructor unregisters; the filter
 * stays on the parent (and is deleted with it). */
class KIRV_QT_EXPORT KirvQtC : public QObject {
    Q_OBJECT
  public:
    /* KirvQtC registers parent as described above; name, when given, becomes the object's name. */
    explicit KirvQtC(QObject *parent, const char *name = nullptr);
    /* ~KirvQtC unregisters the parent, when this object registered it. */
    ~KirvQtC() override;

  public slots:
    /* dataReceived does nothing; it is there for connections. */
    void dataReceived(int value);

  private:
    /* registered_ is true when the constructor registered a parent. */
    bool registered_ = false;
};

/* KirvMessageFilter calls kirv_vt_stdin_handler() for every event of type
 * 1000 and lets every event through (eventFilter returns false). */
class KIRV_QT_EXPORT KirvMessageFilter : public QObject {
  public:
    /* KirvMessageFilter makes a filter without a parent; KirvQtC gives it the registered object. */
    KirvMessageFilter();
    /* ~KirvMessageFilter leaves the registration alone (KirvQtC owns it). */
    ~KirvMessageFilter() override;
    /* eventFilter calls kirv_vt_stdin_handler() for an event of type 1000 and returns false for
     * every event. */
    bool eventFilter(QObject *watched, QEvent *event) override;
};

/* QOvtMainLoopQt registers object as the receiver of the library's events;
 * null unregisters.  Returns 1. */
KIRV_QT_EXPORT int QOvtMainLoopQt(QObject *object);

#endif /* KIRV_KIRV_QT_H */
