// qt_test_main.cpp -- runs the Qt tests inside one QApplication, which Qt
// wants to exist before any event is posted or widget made, and to be
// unique.  Without a display the widgets go to the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
