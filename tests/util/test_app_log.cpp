/*
 * Checks the application log and some process-wide values of Global. Lines given to appLog() or
 * its shorthands end up in the single store behind Global::logStore(), where the cases read them
 * back. That store is shared by the whole process, so init() empties it before each case and row,
 * which lets the sizes be compared exactly. Lines logged on other threads arrive only while the
 * store's thread runs its event loop.
 */
#include "test_env.h"

#include "util/global.h"
#include "util/dprint.h"

#include <QDir>
#include <QRegularExpression>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

#include <stdexcept>

class TestAppLog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { Global::logStore().clear(); }

    void levels_data()
    {
        QTest::addColumn<QString>("level");
        for (const char *l : {"debug", "error", "warning", "info", "verbose", "critical"})
            QTest::newRow(l) << QString::fromLatin1(l);
    }
    void levels()
    {
        QFETCH(QString, level);
        appLog(level, QStringLiteral("line"));
        QCOMPARE(Global::logStore().size(), 1);
        // The name goes to a LogLevel and back, so both conversions must agree on each level.
        QCOMPARE(logLevelName(Global::logStore().entries().back().level), level);
    }

    void shorthands()
    {
        appLogDebug(QStringLiteral("d"));
        appLogInfo(QStringLiteral("i"));
        appLogWarning(QStringLiteral("w"));
        appLogError(QStringLiteral("e"));
        const auto &e = Global::logStore().entries();
        // The cast gives QCOMPARE the same type on both sides.
        QCOMPARE(e.size(), size_t(4));
        QCOMPARE(e[0].level, LogLevel::Debug);
        QCOMPARE(e[1].level, LogLevel::Info);
        QCOMPARE(e[2].level, LogLevel::Warning);
        QCOMPARE(e[3].level, LogLevel::Error);
        QCOMPARE(e[3].message, QStringLiteral("e"));
        // Only the form is checked, since the time itself differs from run to run.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$")).match(e[0].timeText()).hasMatch());
    }

    void unknownLevelThrowsAndStoresNothing()
    {
        try {
            appLog(QStringLiteral("notice"), QStringLiteral("x"));
            QFAIL("no exception");
        } catch (const std::invalid_argument &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Invalid log level: notice"));
        }
        // The level must be judged before an entry is added, or the rejected line would remain.
        QCOMPARE(Global::logStore().size(), 0);
    }

    void keepsTheLastThousand()
    {
        // One line more than the store holds: "1" is dropped, leaving "2" to "1001", which is 1000
        // entries.
        for (int i = 1; i <= 1001; ++i)
            appLogInfo(QString::number(i));
        const auto &e = Global::logStore().entries();
        QCOMPARE(e.size(), size_t(LogStore::kMaxEntries));
        QCOMPARE(e.front().message, QStringLiteral("2"));
        QCOMPARE(e.back().message, QStringLiteral("1001"));
    }

    // The database worker and pool threads log too: their lines join the
    // store on its own thread, none lost, each thread's in its order, and
    // the store changes and signals only there.
    void linesFromOtherThreads()
    {
        LogStore &store = Global::logStore();
        std::atomic<int> offThread{0};
        QThread *const own = QThread::currentThread();
        // A direct connection runs the lambda on whichever thread emits, so a signal from a wrong
        // thread is seen. A queued one would move it to this thread and hide that. The counter is
        // atomic for the same reason.
        const auto watch = connect(&store, &LogStore::entryAdded, this, [&offThread, own](const LogEntry &) {
            if (QThread::currentThread() != own)
                ++offThread;
        }, Qt::DirectConnection);
        constexpr int kThreads = 4;
        // Five sources of 150 lines make 750, below the store's limit, so no line is dropped for
        // age.
        constexpr int kLines = 150;
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The thread number is captured by value because the loop variable changes before the
            // threads start.
            threads.emplace_back(QThread::create([t] {
                for (int i = 0; i < kLines; ++i)
                    appLogDebug(QStringLiteral("thread %1 line %2").arg(t).arg(i));
            }));
        }
        for (auto &thread : threads)
            thread->start();
        for (int i = 0; i < kLines; ++i)
            appLogInfo(QStringLiteral("main line %1").arg(i));
        // wait() blocks without running events, so logging on a worker must not wait for this
        // thread, or the time would run out.
        for (auto &thread : threads)
            QVERIFY(thread->wait(60000));
        // Runs the event loop while it retries, which lets the lines from the workers join the
        // store.
        QTRY_COMPARE(store.size(), (kThreads + 1) * kLines);
        // The lambda refers to a local counter, while its context, the test object, outlives this
        // function.
        disconnect(watch);
        QCOMPARE(offThread.load(), 0);
        std::vector<int> next(kThreads, 0);
        int mainNext = 0;
        static const QRegularExpression threadLine(QStringLiteral("^thread (\\d) line (\\d+)$"));
        for (const LogEntry &e : store.entries()) {
            if (const auto m = threadLine.match(e.message); m.hasMatch()) {
                QCOMPARE(m.captured(2).toInt(), next[m.captured(1).toInt()]++);
            } else {
                QCOMPARE(e.message, QStringLiteral("main line %1").arg(mainNext++));
            }
        }
        // With 150 of the 750 entries from here, 600 remain for four threads that log 150 each, so
        // none is missing.
        QCOMPARE(mainNext, kLines);
    }

    void verboseIsYellow() { QCOMPARE(logLevelColor(LogLevel::Verbose), QColor(0xff, 0xeb, 0x3b)); }

    void processGlobals()
    {
        QCOMPARE(Global::sessionId(), Global::sessionId());
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}$")).match(Global::sessionId()).hasMatch());

        const QString key = Global::commClientAuthKey();
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(key).hasMatch(), qPrintable(key));
        QCOMPARE(Global::commClientAuthKey(), key);

        QCOMPARE(Global::selectedConnectionKey(), QStringLiteral("selectedConnection"));
        QCOMPARE(Global::panelTabsKey(1), QStringLiteral("tabs_1"));
        Global::setWindowId(3);
        QCOMPARE(Global::selectedConnectionKey(), QStringLiteral("selectedConnection_0"));
        QCOMPARE(Global::panelTabsKey(1), QStringLiteral("tabs_1_0"));
        // init() does not touch the window id, so it is put back here for the cases that follow.
        Global::setWindowId(0);

        const QString tmp = Global::tempFolder();
        QVERIFY(QDir(tmp).exists());
        QVERIFY(QFileInfo(tmp).fileName().startsWith(QStringLiteral("tarn_vale")));
        QCOMPARE(Global::tempFolder(), tmp);
        Global::removeTempFolder();
        // Tests the saved path, since tempFolder() is the call that provides the folder.
        QVERIFY(!QDir(tmp).exists());
    }
};

TARN_TEST_MAIN(TestAppLog)
#include "test_app_log.moc"
