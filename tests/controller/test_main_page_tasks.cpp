/*
 * Checks what the main page does after start and on request: reading the panel count, delayed
 * tasks, mounting flagged rows, the monthly update check, sorting notification responses and
 * loading data once a connection has passed its test. Most tests put recording lambdas into
 * MainPageTasks::hooks() and, where time matters, install a FakeClock through ClockOverride before
 * they schedule or await a task, then compare what was recorded. Hooks, preferences, the selected
 * connection and the window id are shared by the whole process, so init() and cleanup() reset
 * state around each test.
 */
#include "test_env.h"

#include "controller/connection_controller.h"
#include "controller/main_page_tasks.h"
#include "util/global.h"
#include "rclone_server.h"
#include "fake_http_server.h"
#include "util/dprint.h"
#include "db/preferences.h"

#include <QSignalSpy>

namespace {
// Sets just the three fields these tests vary. autoMount is a number, 1 for a flagged row and 0
// for an unflagged one; rcloneInfo is the text that ties the row to a connection.
Mount mountRow(const QString &remote, qint64 autoMount, const QString &rcloneInfo)
{
    Mount m;
    m.setRemoteName(remote);
    m.setAutoMount(autoMount);
    m.setRcloneInfo(rcloneInfo);
    return m;
}

// Looks at the newest entry alone, so a message logged after the expected one makes this false.
// The empty() test comes first because back() on an empty container is undefined.
bool lastLogIs(const QString &text)
{
    const auto &entries = Global::logStore().entries();
    return !entries.empty() && entries.back().message == text;
}

// The co_return is what makes this a coroutine; without it the function would have to return a
// task object itself.
QCoro::Task<> noLoad()
{
    co_return;
}
} // namespace

class TestMainPageTasks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and again for each data row, so the "absent"
    // rows find no stored preference and a test that selects no connection really has none. Window
    // id 0 is the main window.
    void init()
    {
        TestEnv::freshPreferences();
        ConnectionController::resetInstance();
        MainPageTasks::hooks() = {};
        Global::setWindowId(0);
    }

    // Runs after a failed check too. The hooks hold lambdas that capture locals of the test
    // function by reference, so they must be dropped before anything could call them again.
    void cleanup()
    {
        MainPageTasks::hooks() = {};
        ConnectionController::resetInstance();
        Global::setWindowId(0);
    }

    // The count stays within 1 and 2: -4 and 0 give 1, 3 gives 2. An absent value is not treated
    // as 0: it gives 2.
    void panelCount_data()
    {
        QTest::addColumn<std::optional<qint64>>("stored");
        QTest::addColumn<int>("count");
        QTest::newRow("absent") << std::optional<qint64>() << 2;
        QTest::newRow("0") << std::optional<qint64>(0) << 1;
        QTest::newRow("1") << std::optional<qint64>(1) << 1;
        QTest::newRow("2") << std::optional<qint64>(2) << 2;
        QTest::newRow("3") << std::optional<qint64>(3) << 2;
        QTest::newRow("negative") << std::optional<qint64>(-4) << 1;
    }
    void panelCount()
    {
        QFETCH(std::optional<qint64>, stored);
        QFETCH(int, count);
        // Nothing is written for the "absent" row, so that it tests the default and not a stored
        // number.
        if (stored)
            Preferences::instance().setInt(QStringLiteral("panelCount"), *stored);
        QCOMPARE(MainPageTasks::loadPanelCount(), count);
    }

    // The delayed start tasks run 1 s, 2 s, 10 s and 300 s after the first
    // frame, in the main window only.
    void startTasks_data()
    {
        QTest::addColumn<int>("windowId");
        QTest::addColumn<bool>("trayWarned");
        QTest::newRow("main window, tray warned") << 0 << true;
        QTest::newRow("main window, never warned") << 0 << false;
        QTest::newRow("child window") << 3 << true;
    }
    void startTasks()
    {
        QFETCH(int, windowId);
        QFETCH(bool, trayWarned);
        Global::setWindowId(windowId);
        Preferences::instance().setBool(QStringLiteral("tray_already_warned"), trayWarned);
        FakeClock clock;
        ClockOverride over(&clock);
        QMap<QString, qint64> ranAt;
        const qint64 start = clock.nowMs();
        // insert() replaces an earlier value, so a task that ran twice would show the time of its
        // last run.
        auto mark = [&](const char *what) { ranAt.insert(QString::fromLatin1(what), clock.nowMs() - start); };
        auto &h = MainPageTasks::hooks();
        h.setupTray = [&] { mark("tray"); };
        h.registerTrayListener = [&] { mark("listener"); };
        h.savedMounts = [&]() -> QCoro::Task<QList<Mount>> {
            mark("autoMount");
            co_return QList<Mount>();
        };
        h.nasDialog = [&]() -> QCoro::Task<> {
            mark("nas");
            co_return;
        };
        h.checkForUpdates = [&]() -> QCoro::Task<> {
            mark("update");
            co_return;
        };
        // A connection has to be selected here: without one, auto mount ends before it reads the
        // saved mounts, and "autoMount" would never be marked.
        ConnectionController::instance().setSelectedConnection(std::make_shared<ConnectionInfo>(
            false, false, QStringLiteral("nas"), QStringLiteral("http://127.0.0.1:9"), QString(), QString(), false));
        MainPageTasks tasks;
        // No page-free callback is passed; the dialog's task is still expected at 10 s.
        tasks.scheduleStartTasks({});
        clock.advance(Ms(999));
        QVERIFY(ranAt.isEmpty());
        // One jump to 400,999 ms, past the last delay of 300,000 ms. The exact times expected
        // below hold only if the fake clock shows each task its own due time during the jump.
        clock.advance(Ms(400'000));
        if (windowId != 0) {
            QVERIFY(ranAt.isEmpty());
            return;
        }
        // The default of -1 stands for "did not run": the tray is set up only when the warning was
        // given before. The lines below need no such default, since a missing entry gives 0, which
        // is none of the expected times.
        QCOMPARE(ranAt.value(QStringLiteral("tray"), -1), trayWarned ? 1000 : -1);
        QCOMPARE(ranAt.value(QStringLiteral("listener")), 1000);
        QCOMPARE(ranAt.value(QStringLiteral("autoMount")), 2000);
        QCOMPARE(ranAt.value(QStringLiteral("nas")), 10'000);
        QCOMPARE(ranAt.value(QStringLiteral("update")), 300'000);
    }

    // The dialog's task runs once, 10 s after the first frame, and opens the
    // dialog only when the page is free then; a page that was busy at that
    // moment gets no dialog later either.
    void nasDialogOnlyOverAFreePageAtTenSeconds_data()
    {
        QTest::addColumn<bool>("pageFree");
        QTest::newRow("free page: shown") << true;
        QTest::newRow("busy page: not shown, then or later") << false;
    }
    void nasDialogOnlyOverAFreePageAtTenSeconds()
    {
        QFETCH(bool, pageFree);
        FakeClock clock;
        ClockOverride over(&clock);
        int shown = 0;
        int asked = 0;
        // Captured by reference below, so changing it later changes what the callback answers.
        bool free = pageFree;
        MainPageTasks::hooks().nasDialog = [&]() -> QCoro::Task<> {
            ++shown;
            co_return;
        };
        MainPageTasks tasks;
        tasks.scheduleStartTasks([&] {
            ++asked;
            return free;
        });
        clock.advance(Ms(9'999));
        QCOMPARE(asked, 0);
        QCOMPARE(shown, 0);
        // 9,999 + 1 = 10,000 ms, the exact moment at which the page is asked.
        clock.advance(Ms(1));
        QCOMPARE(asked, 1);
        QCOMPARE(shown, pageFree ? 1 : 0);
        // The page is free from now on; asked staying at 1 shows that the task does not try again.
        free = true;
        clock.advance(Ms(400'000));
        QCOMPARE(asked, 1);
        QCOMPARE(shown, pageFree ? 1 : 0);
    }

    // Flagged rows of the selected connection mount 1 s apart, the first
    // 1 s after the task began; other rows are skipped without a wait.
    void autoMountStartsFlaggedRowsOfTheSelectedConnection()
    {
        FakeClock clock;
        ClockOverride over(&clock);
        // An rclone that answers: the selection's version test leaves the
        // connection as it was made.
        FakeHttpServer rclone;
        QVERIFY(rclone.listen());
        rclone.setHandler([](const FakeHttpServer::Request &r) {
            if (r.pathOnly() == "/core/version")
                return FakeHttpServer::Response::json({{"version", "v1.60.1"}, {"os", "linux"}});
            return FakeHttpServer::Response::json({});
        });
        ConnectionController &cc = ConnectionController::instance();
        cc.setSelectedConnection(std::make_shared<ConnectionInfo>(false, false, QStringLiteral("nas"),
                                                                  rclone.url().toString(), QString(),
                                                                  QString(), false, QStringLiteral("linux")));
        // Read back after the selection, because rows are matched against the text the controller
        // derives from the connection.
        const QString mine = cc.selectedConnectionInfo();
        const QString other = QStringLiteral("http://127.0.0.1:7_(linux)");
        MainPageTasks::hooks().savedMounts = [mine, other]() -> QCoro::Task<QList<Mount>> {
            // The unflagged and the foreign row lie between flagged ones, so a second spent on
            // either would show: a wait for "skip" would move "b" from 4000 to 5000.
            co_return QList<Mount>{mountRow(QStringLiteral("a"), 1, mine), mountRow(QStringLiteral("skip"), 0, mine),
                                   mountRow(QStringLiteral("b"), 1, mine), mountRow(QStringLiteral("foreign"), 1, other),
                                   mountRow(QStringLiteral("c"), 1, mine)};
        };
        QList<QPair<QString, qint64>> mounted;
        const qint64 start = clock.nowMs();
        MainPageTasks::hooks().mountRemote = [&](Mount m) -> QCoro::Task<> {
            mounted.append(qMakePair(m.remoteName().value_or(QString()), clock.nowMs() - start));
            co_return;
        };
        MainPageTasks tasks;
        tasks.scheduleStartTasks({});
        clock.advance(Ms(10'000));
        // The task begins at 2000 ms and waits 1000 ms before each mount: 2000 + 1000 = 3000 for
        // "a", then 4000 and 5000.
        const QList<QPair<QString, qint64>> expected{
            {QStringLiteral("a"), 3000}, {QStringLiteral("b"), 4000}, {QStringLiteral("c"), 5000}};
        QCOMPARE(mounted, expected);
    }

    // Calls the task directly, without its start delay. The flag shows that it gives up before
    // reading the saved mounts.
    void autoMountWithoutConnectionOnlyWarns()
    {
        bool read = false;
        MainPageTasks::hooks().savedMounts = [&]() -> QCoro::Task<QList<Mount>> {
            read = true;
            co_return QList<Mount>();
        };
        MainPageTasks tasks;
        QCoro::waitFor(tasks.autoMount());
        QVERIFY(!read);
        QVERIFY(lastLogIs(QStringLiteral("Auto mount: No connection selected")));
    }

    void updateCheck_data()
    {
        QTest::addColumn<QString>("stored"); // "" = absent
        QTest::addColumn<bool>("checkFails");
        QTest::addColumn<bool>("runs");
        QTest::addColumn<bool>("rewritten");
        // Must equal the start time of the FakeClock in updateCheck(), or the ages of the rows
        // would be wrong.
        const QDateTime now(QDate(2026, 3, 10), QTime(12, 0));
        auto ago = [&](qint64 ms) { return now.addMSecs(-ms).toString(Qt::ISODateWithMs); };
        // 64 bits are needed: 30 * 86,400,000 = 2,592,000,000 is more than a 32-bit int can hold.
        const qint64 day = 86'400'000;
        QTest::newRow("never checked") << QString() << false << true << true;
        QTest::newRow("29 days 23 hours") << ago(29 * day + 23 * 3'600'000) << false << false << false;
        // The limit is inclusive: exactly 30 days is due, one hour less is not.
        QTest::newRow("30 days") << ago(30 * day) << false << true << true;
        QTest::newRow("unparsable") << QStringLiteral("yesterday") << false << true << true;
        // A failed check leaves the old date in place, so the check remains due.
        QTest::newRow("check fails") << ago(40 * day) << true << true << false;
    }
    void updateCheck()
    {
        QFETCH(QString, stored);
        QFETCH(bool, checkFails);
        QFETCH(bool, runs);
        QFETCH(bool, rewritten);
        FakeClock clock(QDateTime(QDate(2026, 3, 10), QTime(12, 0)));
        ClockOverride over(&clock);
        Preferences &prefs = Preferences::instance();
        if (!stored.isEmpty())
            prefs.setString(QStringLiteral("lastUpdateCheck"), stored);
        int checks = 0;
        MainPageTasks::hooks().checkForUpdates = [&]() -> QCoro::Task<> {
            ++checks;
            // The exception is kept in the task and comes out where the hook is awaited.
            // checkForMonthlyUpdate() has to deal with it there, as this test does not catch it.
            if (checkFails)
                throw std::runtime_error("feed unreachable");
            co_return;
        };
        MainPageTasks tasks;
        QCoro::waitFor(tasks.checkForMonthlyUpdate());
        QCOMPARE(checks, runs ? 1 : 0);
        const QString after = prefs.getString(QStringLiteral("lastUpdateCheck")).value_or(QString());
        QCOMPARE(after, rewritten ? QStringLiteral("2026-03-10T12:00:00.000") : stored);
        // An unreadable date counts as due, but is also logged as an error. The whole log is
        // searched, since other entries may follow it.
        if (stored == QLatin1String("yesterday")) {
            const auto &entries = Global::logStore().entries();
            QVERIFY(std::any_of(entries.begin(), entries.end(), [](const LogEntry &e) {
                return e.level == LogLevel::Error &&
                       e.message.startsWith(QLatin1String("Failed to parse last update check date: "));
            }));
        }
    }

    // A response is ours only with a payload and with an action that is "syncDetails" or starts
    // with "job/"; "myjob/1" merely contains that prefix.
    void notificationResponses_data()
    {
        QTest::addColumn<QString>("actionId");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<bool>("ours");
        QTest::newRow("job action") << QStringLiteral("job/12") << QStringLiteral("job/12") << true;
        QTest::newRow("details action") << QStringLiteral("syncDetails") << QStringLiteral("job/3") << true;
        QTest::newRow("no payload") << QStringLiteral("job/12") << QString() << false;
        QTest::newRow("other action") << QStringLiteral("dismiss") << QStringLiteral("job/12") << false;
        QTest::newRow("prefix only inside") << QStringLiteral("myjob/1") << QStringLiteral("job/1") << false;
    }
    void notificationResponses()
    {
        QFETCH(QString, actionId);
        QFETCH(QString, payload);
        QFETCH(bool, ours);
        QCOMPARE(MainPageTasks::isJobResponse(actionId, payload), ours);
    }

    // Against a real rclone: a passing test of an external connection loads
    // the three sets of data and leaves the stored connections alone; a
    // connection that does not answer loads nothing and asks for the
    // no-connection dialog.
    void connectionTestAndLoads()
    {
        RcloneServer rclone;
        QVERIFY(rclone.start());
        int loads = 0;
        // A plain lambda that hands on noLoad()'s task, not a coroutine itself. The three hooks
        // share its counter, so 3 is the sum of their calls.
        auto count = [&]() -> QCoro::Task<> {
            ++loads;
            return noLoad();
        };
        MainPageTasks::hooks().loadProviders = count;
        MainPageTasks::hooks().loadRemoteList = count;
        MainPageTasks::hooks().loadMountDefaults = count;
        Global::setWindowId(2); // no telemetry in a child window
        ConnectionController &cc = ConnectionController::instance();
        cc.setSelectedConnection(std::make_shared<ConnectionInfo>(false, false, QStringLiteral("ext"), rclone.address(),
                                                                  rclone.user(), rclone.password(), true));
        MainPageTasks tasks;
        // Made before the first run because a spy records only what is emitted after its creation.
        // It is not cleared between the runs, so the final 1 covers both.
        QSignalSpy noConnection(&tasks, &MainPageTasks::noConnection);
        QCoro::waitFor(tasks.initializeControllers());
        QCOMPARE(loads, 3);
        QCOMPARE(noConnection.count(), 0);
        QVERIFY(!Preferences::instance().getString(QStringLiteral("internalConnection")));

        // The same server is still running and only the password differs, so a refused login has
        // to count as a failed test.
        loads = 0;
        cc.setSelectedConnection(std::make_shared<ConnectionInfo>(false, false, QStringLiteral("ext"), rclone.address(),
                                                                  rclone.user(), QStringLiteral("wrong"), true));
        QCoro::waitFor(tasks.initializeControllers());
        QCOMPARE(loads, 0);
        QCOMPARE(noConnection.count(), 1);
    }
};

// A Q_OBJECT class defined in a .cpp file needs its .moc file included after the definition, so
// the include below must stay at the end.
TARN_TEST_MAIN(TestMainPageTasks)
#include "test_main_page_tasks.moc"
