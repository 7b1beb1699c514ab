#pragma once

#include "view/resources_init.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Gives a test process a private home: configuration, data and runtime
// folders under a temporary folder, and a preference file of its own, so no
// test reads or writes the user's real files.
class TestEnv {
public:
    TestEnv();
    ~TestEnv();
    QString root() const { return _dir.path(); }
    // Points the process's preference store (and the encrypted store over it)
    // at a fresh file; returns its path.
    static QString freshPreferences();

private:
    QTemporaryDir _dir;
};

// Like QTEST_MAIN, with a private TestEnv around the run.
#define TARN_TEST_MAIN(TestObject)                                                                                     \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")                      \
                                                                        : qgetenv("QT_QPA_PLATFORM"));                \
        TestEnv env;                                                                                                   \
        QApplication app(argc, argv);                                                                                  \
        initTarnResources();                                                                                           \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        TestObject tc;                                                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
