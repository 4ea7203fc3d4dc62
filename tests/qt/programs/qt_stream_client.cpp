// qt_stream_client.cpp -- a client whose main loop is a QCoreApplication:
// it starts app_server through the daemon and receives its streams through
// KirvQtC's signals alone, never with a blocking read.  First a stream of
// 100 000 items, checked item by item and then its END and DONE; then a
// stream whose sender ends in the middle, which must end in peerEnded.
// Each finding is a line on stdout (the daemon's log); the exit status is
// 0 when all held.
#include <QCoreApplication>
#include <QObject>

#include <cstdio>
#include <string>

#include "kirv/kirv.h"
#include "kirv/kirv_qt.h"

namespace {

constexpr long kItems = 100000;
constexpr long kItemSize = 16;

std::string expected_item(long i) {
    std::string text = std::to_string(i) + ":";
    while (static_cast<long>(text.size()) < kItemSize) text.push_back(static_cast<char>('a' + text.size() % 26));
    return text;
}

void say(const std::string &line) {
    std::printf("qt_stream_client: %s\n", line.c_str());
    std::fflush(stdout);
}

int fail(const std::string &why) {
    say("FAIL " + why);
    QCoreApplication::exit(1);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    int parent = -1;
    if (!kirv_init(&argc, argv, &parent)) return 2;
    QObject root;
    KirvQtC kirv(&root, "kirv");
    int server = -1;
    char reason[KIRV_TEXT_AREA] = "";
    if (!kirv_invoke(&server, "app_server", nullptr, nullptr, 0, reason, nullptr)) return 3;

    enum class Phase { kStream, kDone, kCrash, kOver } phase = Phase::kStream;
    long items = 0;
    QObject::connect(&kirv, &KirvQtC::streamItem, [&](int handle, const QByteArray &item) {
        ++items;
        if (handle != server) fail("an item from handle " + std::to_string(handle));
        else if (item.toStdString() != expected_item(items)) fail("item " + std::to_string(items) + " is " + item.toStdString());
    });
    QObject::connect(&kirv, &KirvQtC::streamEnded, [&](int handle, const QByteArray &text) {
        if (phase != Phase::kStream || handle != server) return (void)fail("an END out of place");
        if (items != kItems) return (void)fail("END after " + std::to_string(items) + " items");
        if (text != QByteArray(std::to_string(kItems).append(" items").c_str())) return (void)fail("END text " + text.toStdString());
        say(std::to_string(items) + " items in order, END \"" + text.toStdString() + "\"");
        phase = Phase::kDone;
    });
    QObject::connect(&kirv, &KirvQtC::messageReceived, [&](int handle, int category) {
        if (handle != server) return;
        if (category == KIRV_BEGIN) return;
        if (phase == Phase::kDone && category == KIRV_DONE) {
            say("DONE after the stream");
            phase = Phase::kCrash;
            items = 0;
            if (!kirv_send_msg(server, KIRV_CMD, "crash 5000 16", 0)) fail("crash not sent");
            return;
        }
        fail("message of category " + std::to_string(category) + " out of place");
    });
    QObject::connect(&kirv, &KirvQtC::peerEnded, [&](int handle) {
        if (phase != Phase::kCrash || handle != server) return (void)fail("a peer ended out of place");
        say("the sender ended mid-stream after " + std::to_string(items) + " items");
        phase = Phase::kOver;
        kirv_close();
        QCoreApplication::exit(0);
    });
    if (!kirv_send_msg(server, KIRV_CMD, "stream 100000 16", 0)) return 4;
    return app.exec();
}
