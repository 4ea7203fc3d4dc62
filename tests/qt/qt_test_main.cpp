// qt_test_main.cpp -- runs the Qt tests inside one QApplication, which Qt
// wants to exist before any event is posted or widget made, and to be
// unique.  Without a display the widgets go to the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

// The offscreen platform says, for every window, which window-system
// requests it ignores; that is no finding of a test.
void quiet_platform(QtMsgType type, const QMessageLogContext &, const QString &message) {
    if (message.startsWith("This plugin does not support")) return;
    std::fprintf(stderr, "%s\n", qPrintable(message));
    if (type == QtFatalMsg) std::abort();
}

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quiet_platform);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
