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

#include <QByteArray>
#include <QEvent>
#include <QObject>
#include <QPointer>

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
 * stays on the parent (and is deleted with it).
 *
 * After each message the event loop takes, KirvQtC emits on the program's
 * thread: messageReceived for a message of a peer (its data is there for
 * kirv_recv_msg), streamItem for each item of the incoming stream as it
 * arrives and streamEnded with the END's text (the stream is received from
 * the loop item by item: nothing blocks; while nothing is connected to
 * streamItem the stream is left to the program's own reads), and peerEnded when the peer has
 * ended (mid-stream too).  One incoming stream exists per process at a time.
 * INTR and KILL reach these signals only in the delivery mode of
 * kirv_set_interrupt_delivery(1); otherwise they are dispatched on the
 * reader thread.  Messages taken by a synchronous wait (kirv_wait, ...) are
 * the wait's and emit nothing. */
class KIRV_QT_EXPORT KirvQtC : public QObject {
    Q_OBJECT
  public:
    /* KirvQtC registers parent as described above; name, when given, becomes the object's name. */
    explicit KirvQtC(QObject *parent, const char *name = nullptr);
    /* ~KirvQtC unregisters the parent, when this object registered it. */
    ~KirvQtC() override;
    /* dispatched is called by the filter with the message the event loop has just dispatched. */
    void dispatched(int handle, int category);

  public slots:
    /* dataReceived does nothing; it is there for connections. */
    void dataReceived(int value);

  signals:
    /* messageReceived: a message of category from the peer at handle (stream items excepted). */
    void messageReceived(int handle, int category);
    /* streamItem: the next item of the stream from handle. */
    void streamItem(int handle, QByteArray item);
    /* streamEnded: the stream from handle has ended with its END's text. */
    void streamEnded(int handle, QByteArray text);
    /* peerEnded: the peer at handle has ended (its entry is free, or dead for auto-restart). */
    void peerEnded(int handle);

  private:
    /* drain emits every item of the stream from handle that has arrived, and its end; false when there
     * is no stream from handle. */
    bool drain(int handle);
    /* registered_ is true when the constructor registered a parent. */
    bool registered_ = false;
    /* streaming_ is the handle whose stream is open, or -1. */
    int streaming_ = -1;
    /* item_ holds one item while it is handed on. */
    QByteArray item_;
};

/* KirvMessageFilter calls kirv_vt_stdin_handler() for every event of type
 * 1000 and lets every event through (eventFilter returns false). */
class KIRV_QT_EXPORT KirvMessageFilter : public QObject {
  public:
    /* KirvMessageFilter makes a filter without a parent; KirvQtC gives it the registered object. */
    KirvMessageFilter();
    /* KirvMessageFilter with target tells that KirvQtC of each message dispatched (while it exists). */
    explicit KirvMessageFilter(KirvQtC *target);
    /* ~KirvMessageFilter leaves the registration alone (KirvQtC owns it). */
    ~KirvMessageFilter() override;
    /* eventFilter calls kirv_vt_stdin_handler() for an event of type 1000 and returns false for
     * every event. */
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    QPointer<KirvQtC> target_;
};

/* QOvtMainLoopQt registers object as the receiver of the library's events;
 * null unregisters.  Returns 1. */
KIRV_QT_EXPORT int QOvtMainLoopQt(QObject *object);

#endif /* KIRV_KIRV_QT_H */
