#pragma once

#include "event_waits.h"
#include "view/resources_init.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <memory>

// Gives a test process a private home: HOME and the configuration, data and
// runtime folders under a temporary folder, and a preference file of its own, so no
// test reads or writes the user's real files. The NAS discovery pass at
// start is switched off.
class TestEnv {
public:
    TestEnv();
    ~TestEnv();
    QString root() const { return _dir.path(); }
    // Points the process's preference store (and the encrypted store over it)
    // at a fresh file; returns its path.
    static QString freshPreferences();
    // `text` with "<home>" and "<parent>" standing for the home folder and
    // the folder holding it, below "/" (as "/" and a server of it name them).
    static QString withHome(QString text);

private:
    QTemporaryDir _dir;
};

namespace TarnTest {
// Types `text` into `window` as the keyboard does: each key goes to the
// window's focused control (QTest has no keyClicks for a window).
inline void typeInto(QWindow *window, const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

using Runner = int (*)(int argc, char **argv);
// Records a test class of the executable under the source file that holds it
// (TARN_TEST_MAIN does this). The executable's main (test_main.cpp) runs the
// classes of one test per process, each inside its own TestEnv and
// QApplication, as a main of its own did.
bool registerClass(const char *sourceFile, const char *className, Runner run);
// QTest::qExec of a test object. Without arguments and with
// TARN_TEST_SHARD="<k>/<n>" in the environment (tarn_add_test's SHARDS, a
// long test split over n processes) it runs only every n-th of the test
// functions, in their order, starting with the k-th; each process still runs
// initTestCase() and cleanupTestCase().
int exec(QObject *testObject, int argc, char **argv);
} // namespace TarnTest

// Ends each test source: the class is the test of that file. Several test
// sources share one executable per area; CTest runs it once per test.
#define TARN_TEST_MAIN(TestObject)                                                                                     \
    namespace {                                                                                                        \
    [[maybe_unused]] const bool tarnTestRegistered_##TestObject = TarnTest::registerClass(                             \
        __FILE__, #TestObject, [](int argc, char **argv) -> int {                                                      \
            QTEST_SET_MAIN_SOURCE_PATH                                                                                 \
            TestObject tc;                                                                                             \
            return TarnTest::exec(&tc, argc, argv);                                                                    \
        });                                                                                                            \
    }
