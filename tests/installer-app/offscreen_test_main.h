// The main of a Qt Test program of the installer application: Qt's offscreen platform unless the
// environment names another (ctest starts the program without the test's own environment), one
// QApplication, then the test object's functions.
#pragma once

#include <QApplication>
#include <QtTest>

#define ZEPHRANE_OFFSCREEN_TEST_MAIN(TestObject)                 \
    int main(int argc, char** argv) {                            \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {    \
            qputenv("QT_QPA_PLATFORM", "offscreen");             \
        }                                                        \
        QApplication application(argc, argv);                    \
        TestObject test;                                         \
        return QTest::qExec(&test, argc, argv);                  \
    }
