// qt_test_main.cpp -- runs the Qt tests inside one QCoreApplication, which
// Qt wants to exist before any event is posted and to be unique.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
