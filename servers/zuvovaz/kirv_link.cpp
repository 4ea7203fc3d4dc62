// kirv_link.cpp -- commands and streams from the message library.
//
// A stream is taken whole at its END and never read while it arrives: the
// library's stream reader waits for the next packet while the stream is
// open, which would stop the event loop for as long as the client takes
// between records.  Instead the library collects the items (it does so for
// every DATA between BEGIN and END), and after each dispatched message the
// stream's sender is looked at; once its last message is the END, the items
// are read without waiting and parsed.
#include "kirv_link.h"

#include <QCoreApplication>
#include <QEvent>

#include <cstdio>
#include <string>
#include <vector>

#include "kirv/kirv.h"
#include "kirv/kirv_qt.h"

namespace zuvovaz {
namespace {

GraphicsSession *g_session = nullptr;
int g_stream = -1;  // the handle whose stream is open, -1 for none

std::vector<char> &buffer() {
    // A stream item or a message is at most one packet, plus the two NULs
    // the END text is handed out with.
    static std::vector<char> area(KIRV_MAX_PACKET + 2, '\0');
    return area;
}

void log(const std::string &text) { std::fprintf(stderr, "zuvovaz: %s\n", text.c_str()); }

// last_category of a peer's entry; 0 when the library refuses to say.
int last_category(int handle) {
    // The library keeps the error number of the last dispatch; it is no
    // concern of this look, which must not be refused because of it.
    if (KirvErrorNo != 0 && KirvErrorNo != 43) KirvErrorNo = 0;
    int category = 0;
    if (!kirv_recv_msg(handle, &category, nullptr)) return 0;
    return category;
}

void take_stream(int handle) {
    StreamParser parser;
    for (;;) {
        int category = 0;
        unsigned length = 0;
        if (!kirv_read_data(handle, &category, buffer().data(), &length)) {
            g_session->stream_lost(std::string("reading the stream failed: ") +
                                   kirv_get_error_message(kirv_get_error_no()));
            return;
        }
        if (category == KIRV_DATA) {
            parser.item(buffer().data(), length);
            continue;
        }
        if (category == KIRV_END) {
            g_session->stream_ended(parser, std::string(buffer().data(), length));
            return;
        }
        g_session->stream_lost("the stream ended without END");
        return;
    }
}

void after_dispatch() {
    if (g_stream < 0) return;
    int category = last_category(g_stream);
    if (category == KIRV_END) {
        int handle = g_stream;
        g_stream = -1;
        take_stream(handle);
    } else if (category == KIRV_SRVR_ERR || category == KIRV_KILL) {
        g_stream = -1;
        g_session->stream_lost("the client went away in the middle of its stream");
    }
}

void answer(int handle, bool done, const std::string &text) {
    std::string shown = text.size() < KIRV_TEXT_AREA ? text : text.substr(0, KIRV_TEXT_AREA - 1);
    if (!kirv_send_msg(handle, done ? KIRV_DONE : KIRV_ERROR, shown.c_str(), 0))
        log("cannot answer a command: " + std::string(kirv_get_error_message(kirv_get_error_no())));
}

int on_message(int handle) {
    if (handle < 0) {
        // The daemon is gone: there is nobody left to serve.
        QCoreApplication::quit();
        return 0;
    }
    int category = 0;
    std::vector<char> &area = buffer();
    area[0] = '\0';
    if (KirvErrorNo != 0 && KirvErrorNo != 43) KirvErrorNo = 0;
    if (!kirv_recv_msg(handle, &category, area.data())) return 0;
    switch (category) {
    case KIRV_CMD: {
        std::string text;
        bool done = g_session->command(std::string(area.data()), &text);
        answer(handle, done, text);
        break;
    }
    case KIRV_BEGIN:
        // The library keeps one incoming stream: a BEGIN from another peer
        // has replaced the one still open.
        if (g_stream >= 0 && g_stream != handle) g_session->stream_lost("another client began a stream");
        g_stream = handle;
        break;
    case KIRV_DATA:
        g_session->data(std::string(area.data()));
        break;
    default:
        break;
    }
    return 0;
}

}  // namespace

KirvLink::KirvLink(GraphicsSession *session) {
    g_session = session;
    new KirvQtC(this, "zuvovaz");
    kirv_set_callback(on_message);
}

KirvLink::~KirvLink() {
    kirv_set_callback(nullptr);
    g_session = nullptr;
}

void KirvLink::customEvent(QEvent *event) {
    if (event->type() == QEvent::Type(KIRV_QT_EVENT)) after_dispatch();
}

}  // namespace zuvovaz
