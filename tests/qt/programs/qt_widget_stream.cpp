// qt_widget_stream.cpp -- a widget program (QApplication on a real X display)
// that starts app_server through the daemon and shows its stream in a
// QListWidget, one row per item, filled from KirvQtC::streamItem in the
// widget's own loop.  At the stream's END it checks every row against the
// item it should hold, in order; the finding is a line on stdout (the
// daemon's log) and the exit status is 0 when all held.
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kirv/kirv.h"
#include "kirv/kirv_qt.h"

namespace {

constexpr int kItems = 3000;
constexpr int kItemSize = 16;

std::string expected_item(int i) {
    std::string text = std::to_string(i) + ":";
    while (static_cast<int>(text.size()) < kItemSize) text.push_back(static_cast<char>('a' + text.size() % 26));
    return text;
}

void say(const std::string &line) {
    std::printf("qt_widget_stream: %s\n", line.c_str());
    std::fflush(stdout);
}

void fail(const std::string &why) {
    say("FAIL " + why);
    kirv_close();
    QApplication::exit(1);
}

}  // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    int parent = -1;
    if (!kirv_init(&argc, argv, &parent)) return 2;
    // Only after kirv_init: until then stdout is the daemon's channel.
    say("platform " + QApplication::platformName().toStdString());

    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *status = new QLabel("waiting", &window);
    auto *list = new QListWidget(&window);
    layout->addWidget(status);
    layout->addWidget(list);
    window.show();

    KirvQtC kirv(&window, "kirv");
    int server = -1;
    char reason[KIRV_TEXT_AREA] = "";
    if (!kirv_invoke(&server, "app_server", nullptr, nullptr, 0, reason, nullptr)) return 3;

    bool ended = false;
    QObject::connect(&kirv, &KirvQtC::streamItem, [&](int handle, const QByteArray &item) {
        if (handle != server || ended) return fail("an item out of place");
        list->addItem(QString::fromLatin1(item));
        status->setText(QString::number(list->count()) + " items");
    });
    QObject::connect(&kirv, &KirvQtC::streamEnded, [&](int handle, const QByteArray &text) {
        if (handle != server || ended) return fail("an END out of place");
        ended = true;
        if (list->count() != kItems) return fail("END after " + std::to_string(list->count()) + " rows");
        for (int row = 0; row < list->count(); ++row) {
            const std::string shown = list->item(row)->text().toStdString();
            if (shown != expected_item(row + 1)) return fail("row " + std::to_string(row) + " is " + shown);
        }
        if (text != QByteArray(std::to_string(kItems).append(" items").c_str())) return fail("END text " + text.toStdString());
        say(std::to_string(list->count()) + " rows in order, shown as \"" + status->text().toStdString() + "\"");
    });
    QObject::connect(&kirv, &KirvQtC::messageReceived, [&](int handle, int category) {
        if (handle != server || category == KIRV_BEGIN) return;
        if (ended && category == KIRV_DONE) {
            say("DONE after the stream");
            kirv_close();
            QApplication::exit(0);
            return;
        }
        fail("message of category " + std::to_string(category) + " out of place");
    });
    QObject::connect(&kirv, &KirvQtC::peerEnded, [&](int) { fail("the sender ended"); });
    if (!kirv_send_msg(server, KIRV_CMD, ("stream " + std::to_string(kItems) + " " + std::to_string(kItemSize)).c_str(), 0)) return 4;
    return app.exec();
}
