/*
 * Checks the scheduler of saved jobs and batch jobs end to end, with a test database, a scripted
 * rclone server and a clock that moves only when a test moves it. A test stores jobs, starts the
 * scheduler, advances the clock by a minute and then reads what ran from a recorded title list,
 * from signals or from history rows. By default a hook stands in for the job runner; one test
 * removes it to use the real one, and the batch test supplies its own hooks. The scheduler,
 * notifiers and connection are process-wide singletons, so init and cleanup must reset them, and
 * the order of teardown matters.
 */
#include "../db/db_test_util.h"
#include "fake_http_server.h"
#include "rc_test_helpers.h"
#include "test_env.h"

#include "controller/job_group_manager.h"
#include "controller/jobs/job_run.h"
#include "controller/jobs/task_scheduler.h"
#include "controller/shared_state/alert_notifier.h"
#include "controller/shared_state/job_status_notifier.h"
#include "db/batch_job_history.h"
#include "db/history.h"
#include "util/clock.h"
#include "service/jobs/job_util.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

namespace {
const QString kConnection = QStringLiteral("test"); // the name selectConnection gives

QString config(const char *schedule)
{
    return QString::fromLatin1(schedule);
}

// Builds a folder-creating job in which the title doubles as the name of the new folder. Title,
// schedule and connection are the only things that differ between jobs, so a test that expects one
// job to run and another not to can put it down to those.
Job makeJob(const QString &title, const QString &configJson, const QString &connection = kConnection)
{
    Job j;
    j.setTitle(title);
    j.setType(Job::newFolderType);
    j.setSrcPath(QStringLiteral("in"));
    j.setDstRemote(QStringLiteral("right"));
    j.setDstPath(QStringLiteral("in"));
    j.setCreateFolderName(title);
    j.setConfigJson(configJson);
    j.setConnectionName(connection);
    return j;
}

// Blocks until the insert has finished and returns the new row's id. Tests keep that id to change
// or remove the job behind the scheduler's back.
qint64 insert(const Job &job)
{
    return awaitTask(Job::insert(job));
}

// Tests that use this schedule expect the job to be due on each minute that nextMinute moves the
// clock.
const char *kEveryMinute = R"({"enableScheduling":true,"minutes":"","hours":"","daysOfWeek":"","daysOfMonth":"","months":""})";
} // namespace

// The scheduler of saved jobs and batch jobs on a fake clock.
class TestTaskScheduler : public QObject {
    Q_OBJECT

    std::unique_ptr<DbFolderFixture> _db;
    // The override is handed a plain pointer to the clock, so the clock must live longer; cleanup
    // therefore resets _useClock before _clock.
    std::unique_ptr<FakeClock> _clock;
    std::unique_ptr<ClockOverride> _useClock;
    std::unique_ptr<FakeHttpServer> _rc;
    // The jobs the scheduler started, by title, in order.
    QStringList _started;
    // Whether the scripted rclone reports its job finished.
    bool _jobFinished = false;

    // Looks the instance up on each call, because resetInstance in init, in cleanup and inside one
    // test would leave a stored reference pointing at the old one.
    TaskScheduler &scheduler() { return TaskScheduler::instance(); }

    // Returns the task count that schedulerStarted carries, or -1 when the signal did not come.
    // That keeps "started with no tasks" (0) apart from "did not start", which is what a second
    // call on a running scheduler gives. The spy has to exist before startScheduler runs, or the
    // signal would be missed.
    int start()
    {
        QSignalSpy started(&scheduler(), &TaskScheduler::schedulerStarted);
        awaitTask(scheduler().startScheduler());
        return started.isEmpty() ? -1 : started.first().first().toInt();
    }

    // Moves the clock one minute on and waits for `tasks` job tasks to end.
    void nextMinute(int tasks)
    {
        // The spy is set up before the clock moves, since a due task may end soon afterwards. The
        // count covers ended tasks, not started jobs: a task that finds its job deleted still
        // counts. A failed comparison returns from this helper only, so the calling test goes on
        // to its next check.
        QSignalSpy done(&scheduler(), &TaskScheduler::jobTaskDone);
        _clock->advance(Ms(60'000));
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), tasks, 20000);
    }

    // Replaces the step that starts a job with a coroutine that notes the title and reports
    // success, so no request for a run goes to the server. The hook is static and captures this
    // object, which is why cleanup clears it.
    void recordStarts()
    {
        TaskScheduler::jobStarterHook() = [this](Job job) -> QCoro::Task<bool> {
            _started << job.title().value_or(QString());
            co_return true;
        };
    }

private Q_SLOTS:
    void init()
    {
        _db = std::make_unique<DbFolderFixture>();
        // One minute before nine, so the first nextMinute lands exactly on 09:00, when the "0 9"
        // schedule is due, and the second on 09:01, when it is not.
        _clock = std::make_unique<FakeClock>(QDateTime(QDate(2026, 1, 5), QTime(8, 59)));
        _useClock = std::make_unique<ClockOverride>(_clock.get());
        _rc = std::make_unique<FakeHttpServer>();
        QVERIFY(_rc->listen());
        // A job that rclone accepts and that keeps running.
        _jobFinished = false;
        // The handler reads _jobFinished at each request, so a test can end the job in mid-run by
        // setting the flag. The id 7 given by mkdir has to match the one in the status answer, as
        // both describe the same job.
        _rc->setHandler([this](const FakeHttpServer::Request &r) {
            using R = FakeHttpServer::Response;
            if (r.pathOnly() == "/operations/mkdir")
                return R::json({{"jobid", 7}});
            if (r.pathOnly() == "/job/status")
                return R::json({{"id", 7}, {"finished", _jobFinished}, {"success", true},
                                {"startTime", "2026-01-05T09:00:00Z"}});
            if (r.pathOnly() == "/core/transferred")
                return R::json({{"transferred", QJsonArray()}});
            if (r.pathOnly() == "/core/stats")
                return R::json({});
            if (r.pathOnly() == "/core/pid")
                return R::json({{"pid", 4242}});
            if (const auto guard = placeGuardAnswer(r.pathOnly()))
                return *guard;
            // Paths not matched above get this version answer, so a request the test does not care
            // about still receives valid JSON.
            return R::json({{"version", "v1.60.1"}, {"os", "linux"}});
        });
        // The address is usable only once the server listens, so the connection is selected after
        // listen().
        selectConnection(_rc->url().toString());
        TaskScheduler::resetInstance();
        AlertNotifier::instance().clearAlert();
        _started.clear();
        recordStarts();
        // Drops hooks left by an earlier test. The batch test's notification hook refers to a
        // local list of that test, which is gone by now.
        TaskScheduler::batchHooks() = {};
    }
    void cleanup()
    {
        // The scheduler goes first so that no task can fire into the notifiers, the connection and
        // the server while they are taken down.
        TaskScheduler::resetInstance();
        TaskScheduler::jobStarterHook() = nullptr;
        JobStatusNotifier::resetInstance();
        CoreStatsNotifier::resetInstance();
        CoreTransferredNotifier::resetInstance();
        JobGroupManager::resetInstance();
        ConnectionController::resetInstance();
        _rc.reset();
        // Replies still on their way end while the store closes: the clock
        // their time limits read must outlive them.
        _db.reset();
        _useClock.reset();
        _clock.reset();
    }

    // Which jobs get a task; bad schedules are skipped with one alert and
    // do not stop the others.
    void startSchedulesTheGoodAndSkipsTheBad()
    {
        insert(makeJob("every minute", config(kEveryMinute)));
        insert(makeJob("switched off", config(R"({"enableScheduling":false,"minutes":"0"})")));
        insert(makeJob("no configuration", QString()));
        insert(makeJob("step 0", config(R"({"enableScheduling":true,"minutes":"0-10/0"})")));
        insert(makeJob("not JSON", config("{oops")));
        insert(makeJob("switch as text", config(R"({"enableScheduling":"yes"})")));
        insert(makeJob("nine o'clock", config(R"({"enableScheduling":true,"minutes":"0","hours":"9"})")));
        insert(makeJob("other connection", config(kEveryMinute), QStringLiteral("Embedded Rclone")));
        Job child = makeJob("a child", config(kEveryMinute));
        child.setIsChildJob(QStringLiteral("true"));
        insert(child);

        // Nine jobs were stored and two get a task: "every minute" and "nine o'clock". The job
        // that is switched off and the one with no configuration drop out, three have a faulty
        // configuration, one belongs to another connection and one is a child.
        QCOMPARE(start(), 2);
        // The three faults are looked for in one and the same message: a later fault must add to
        // the alert and not replace the earlier ones.
        const QString alert = AlertNotifier::instance().state().message;
        QVERIFY2(alert.contains(QLatin1String("\"step 0\": Step 0 in the minutes field")), qPrintable(alert));
        QVERIFY(alert.contains(QLatin1String("\"not JSON\": The job's configuration is not a JSON object")));
        QVERIFY(alert.contains(QLatin1String("\"switch as text\": \"enableScheduling\" is not a boolean")));
        QCOMPARE(logLines(LogLevel::Error, QStringLiteral("Job \"step 0\" is not scheduled")), 1);
        // The configuration gives minutes 0 and hours 9 only; fields left out appear as "*" in the
        // expression, hence "0 9 * * *".
        QCOMPARE(logLines(LogLevel::Debug, QStringLiteral("Cron schedule: 0 9 * * *")), 1);

        nextMinute(2); // 09:00: both
        // Both tasks are due in the same minute and their order is not part of the check, so the
        // titles are sorted before comparing.
        _started.sort();
        QCOMPARE(_started, (QStringList{"every minute", "nine o'clock"}));
        // At 09:01 only "every minute" is due, which takes the recorded starts from two to three.
        nextMinute(1);
        QCOMPARE(_started.size(), 3);

        // A second start without a rebuild adds nothing.
        QCOMPARE(start(), -1);
        QCOMPARE(logLines(LogLevel::Info, QStringLiteral("Scheduler already running, skipping.")), 1);
        // The two jobs and the main window's watch over the other connection's.
        QCOMPARE(scheduler().cronScheduler()->taskCount(), 3);
    }

    // A fired task reads its job again: a job deleted, switched off or moved
    // to another connection since the start is not run.
    void firedTasksReadTheirJobAgain()
    {
        const qint64 gone = insert(makeJob("gone", config(kEveryMinute)));
        const qint64 off = insert(makeJob("off", config(kEveryMinute)));
        const qint64 moved = insert(makeJob("moved", config(kEveryMinute)));
        insert(makeJob("kept", config(kEveryMinute)));
        QCOMPARE(start(), 4);
        // The changes go straight to the database with no rebuild, so all four tasks stay in place
        // and only the fresh read at firing time can stop a job.
        awaitTask(Job::remove(gone));
        Job j = awaitTask(Job::get(off));
        j.setConfigJson(config(R"({"enableScheduling":false})"));
        awaitTask(Job::update(j));
        Job m = awaitTask(Job::get(moved));
        m.setConnectionName(QStringLiteral("elsewhere"));
        awaitTask(Job::update(m));
        // Four tasks end although one job runs: a task that finds nothing to run still reports
        // that it is done.
        nextMinute(4);
        QCOMPARE(_started, QStringList{"kept"});
    }

    // The parent starts, then its children in their listed order, each read
    // anew when the task fires.
    void childrenFollowTheirParent()
    {
        const qint64 parent = insert(makeJob("parent", config(kEveryMinute)));
        QList<qint64> children;
        for (const char *name : {"second", "first"}) {
            Job c = makeJob(QString::fromLatin1(name), config(kEveryMinute));
            c.setIsChildJob(QStringLiteral("true"));
            c.setParentId(QString::number(parent));
            // Prepending makes the list order the reverse of the insert order. If "second" gets id
            // 2 and "first" id 3, the list is [3,2]. The expected order "first", "second" can then
            // come only from the parent's list, not from the ids.
            children.prepend(insert(c));
        }
        // The children need the parent's id and the parent needs theirs, so the parent is stored
        // first and updated once both children exist.
        Job p = awaitTask(Job::get(parent));
        p.setAnotherAddTargetList(QStringLiteral("[%1,%2]").arg(children[0]).arg(children[1]));
        awaitTask(Job::update(p));
        // The children carry a schedule of their own but get no task. The parent's single task
        // covers all three starts, so nextMinute waits for one end.
        QCOMPARE(start(), 1);
        nextMinute(1);
        QCOMPARE(_started, (QStringList{"parent", "first", "second"}));
    }

    // Rebuilds: after an import, and for another connection; one asked for
    // while a start is still reading loses nothing.
    void rebuilds()
    {
        insert(makeJob("mine", config(kEveryMinute)));
        QCOMPARE(start(), 1);

        // This spy stays for the whole test, so its counts add up: 1 after the import, 3 after the
        // double rebuild, 4 after the change of connection. The first start came before it and is
        // not counted.
        QSignalSpy started(&scheduler(), &TaskScheduler::schedulerStarted);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("jobs.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QJsonObject imported{{"title", "imported"}, {"type", 6}, {"srcPath", "in"}, {"dstRemote", "right"},
                             {"dstPath", "in"}, {"createFolderName", "x"}, {"connectionName", kConnection},
                             {"configJson", QString::fromLatin1(kEveryMinute)}};
        file.write(QJsonDocument(QJsonArray{imported}).toJson());
        file.close();
        // The test does not ask for a rebuild here, so the import itself has to trigger one; it
        // then finds "mine" and "imported".
        awaitTask(importJobsFromFile(file.fileName()));
        QTRY_COMPARE(started.size(), 1);
        QCOMPARE(started.first().first().toInt(), 2);

        // A rebuild during a start: the start's tasks land on a closed
        // scheduler, and one more start follows.
        QPointer<CronScheduler> before = scheduler().cronScheduler();
        scheduler().rescheduleTasks(); // its start waits for the database
        QVERIFY(scheduler().isStarting());
        scheduler().rescheduleTasks();
        QTRY_COMPARE(started.size(), 3);
        QTRY_VERIFY(!scheduler().isStarting());
        // The first scheduler is closed (and may be gone: its address can
        // come back for a new one, so it is not compared).
        QVERIFY(!before || before->isClosed());
        QCOMPARE(scheduler().cronScheduler()->taskCount(), 2);
        QVERIFY(!scheduler().cronScheduler()->isClosed());

        // Another connection: its own jobs only.
        insert(makeJob("theirs", config(kEveryMinute), QStringLiteral("other")));
        // The new connection has the same server address and differs in name, so the name alone
        // decides which jobs are picked up.
        auto other = std::make_shared<ConnectionInfo>(false, false, QStringLiteral("other"), _rc->url().toString(),
                                                      QString(), QString(), false);
        QSignalSpy tested(&ConnectionController::instance(), &ConnectionController::selectionTested);
        ConnectionController::instance().setSelectedConnection(other);
        // wait() sees only signals that arrive after it is called. The second condition covers a
        // test result that came in before that.
        QVERIFY(tested.wait(20000) || !tested.isEmpty());
        scheduler().rescheduleTasks();
        QTRY_COMPARE(started.size(), 4);
        QCOMPARE(started.last().first().toInt(), 1);
        nextMinute(1);
        QCOMPARE(_started, QStringList{"theirs"});
    }

    // A scheduled job run by the real runner: its run is "running" and
    // marked scheduled; the next minute is refused while it still runs.
    void theRunnerStartsAScheduledRun()
    {
        // Without the hook the real runner handles the job. The scripted server accepts the mkdir
        // and reports it unfinished, so the run stays open into the next minute.
        TaskScheduler::jobStarterHook() = nullptr;
        const qint64 id = insert(makeJob("real", config(kEveryMinute)));
        QCOMPARE(start(), 1);
        QSignalSpy accepted(&JobRunner::instance(), &JobRunner::runAccepted);
        QSignalSpy done(&scheduler(), &TaskScheduler::jobTaskDone);
        _clock->advance(Ms(60'000));
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 20000);
        // The second argument of the signal tells whether the job was started: true here, false
        // for the refused minute below.
        QCOMPARE(done.first().at(1).toBool(), true);
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, 20000);
        const QList<History> runs = awaitTask(History::getHistoryOfJob(id));
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs.first().status(), std::optional<QString>(QStringLiteral("running")));
        QCOMPARE(runs.first().executionType(), std::optional<qint64>(1));
        _clock->advance(Ms(60'000));
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 2, 20000);
        QCOMPARE(done.last().at(1).toBool(), false);
        // A refused start leaves no trace in the history; there is still just the row of the first
        // run.
        QCOMPARE(awaitTask(History::getHistoryOfJob(id)).size(), 1);

        // rclone reports the job done: the run completes as scheduled (no
        // further minutes fire meanwhile).
        TaskScheduler::resetInstance();
        QSignalSpy completed(&JobRunner::instance(), &JobRunner::runCompleted);
        _jobFinished = true;
        // Small steps let requests and replies take turns with the fake time, which one large jump
        // would not. The limit of 200 rounds is 100 seconds of fake time and about 2 seconds of
        // real waiting, so a run that does not complete fails the check below instead of hanging.
        for (int i = 0; i < 200 && completed.isEmpty(); ++i) {
            _clock->advance(Ms(500));
            QTest::qWait(10);
        }
        QCOMPARE(completed.size(), 1);
        // Waits until the notifiers have let go of the job, so that nothing of this run is still
        // active when the history is read and cleanup begins.
        QTRY_COMPARE_WITH_TIMEOUT(JobStatusNotifier::instance().registeredJobCount(), 0, 20000);
        QTRY_VERIFY(!CoreStatsNotifier::instance().hasJobsRunning());
        const History run = awaitTask(History::getHistoryOfJob(id)).first();
        QCOMPARE(run.status(), std::optional<QString>(QStringLiteral("completed")));
        QCOMPARE(run.executionType(), std::optional<qint64>(1));
    }

    // A scheduled batch run through the batch hook, failing at its second step.
    void batchJobsRunThroughTheirHook()
    {
        QList<BatchRunReport> reports;
        // Plays the events of a two-step batch in order: s1 starts and completes, s2 starts and
        // fails, then the batch fails. The history row checked below has to be built from these
        // events alone.
        TaskScheduler::batchHooks().execute = [](BatchJob, std::function<void(const BatchRunEvent &)> report) -> QCoro::Task<bool> {
            report({BatchRunEvent::stepStarted, QStringLiteral("s1"), {}});
            report({BatchRunEvent::stepCompleted, QStringLiteral("s1"), {}});
            report({BatchRunEvent::stepStarted, QStringLiteral("s2"), {}});
            report({BatchRunEvent::stepFailed, QStringLiteral("s2"), QStringLiteral("boom")});
            report({BatchRunEvent::batchFailed, QStringLiteral("s2"), QStringLiteral("boom")});
            co_return false;
        };
        // Collects each completion report in the local list. The list is captured by reference, so
        // it must outlive the batch task, which the wait for batchTaskDone ensures.
        TaskScheduler::batchHooks().sendCompletionNotifications = [&reports](BatchRunReport r) -> QCoro::Task<> {
            reports << r;
            co_return;
        };
        BatchJob scheduled;
        scheduled.setTitle(QStringLiteral("Nightly batch"));
        scheduled.setConnectionName(kConnection);
        scheduled.setScheduleEnabled(1);
        scheduled.setSteps({BatchStep(QStringLiteral("s1"), BatchStepType::mkdir),
                            BatchStep(QStringLiteral("s2"), BatchStepType::copy)});
        const qint64 id = awaitTask(BatchJob::insert(scheduled));
        BatchJob off = scheduled;
        off.setTitle(QStringLiteral("off"));
        off.setScheduleEnabled(0);
        awaitTask(BatchJob::insert(off));

        QCOMPARE(start(), 1);
        QSignalSpy done(&scheduler(), &TaskScheduler::batchTaskDone);
        // nextMinute cannot be used here: it waits for jobTaskDone, while a batch announces its
        // end with batchTaskDone.
        _clock->advance(Ms(60'000));
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 20000);
        const QList<BatchJobHistory> rows = awaitTask(BatchJobHistory::getHistoryOfBatchJob(id));
        QCOMPARE(rows.size(), 1);
        const BatchJobHistory &row = rows.first();
        QCOMPARE(row.status(), std::optional<QString>(QStringLiteral("failed")));
        // One step counts as completed because only s1 sent stepCompleted; the total of 2 comes
        // from the batch's own step list.
        QCOMPARE(row.stepsCompleted(), std::optional<qint64>(1));
        QCOMPARE(row.totalSteps(), std::optional<qint64>(2));
        QCOMPARE(row.failedStepId(), std::optional<QString>(QStringLiteral("s2")));
        QCOMPARE(row.errorMessage(), std::optional<QString>(QStringLiteral("boom")));
        const QStringList log = row.executionLog()->split(QLatin1Char('\n'));
        // Five events give six lines because a failed step takes two: the failure at index 3 and
        // its error text at index 4. The batch failure is then the last line, at index 5.
        QCOMPARE(log.size(), 6);
        QCOMPARE(log.first(), QStringLiteral("[09:00:00] ▶ Starting step: s1"));
        QCOMPARE(log.at(4), QStringLiteral("[09:00:00]   Error: boom"));
        QVERIFY(log.last().endsWith(QStringLiteral("═══ Batch job failed at step s2 ═══")));
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports.first().batchJobName, QStringLiteral("Nightly batch"));
        QVERIFY(!reports.first().success);
        const QList<BatchJob> all = awaitTask(BatchJob::getAll());
        // A failed run also counts as the last execution, and its time is that of the fake clock.
        QCOMPARE(all.first().lastExecution(), std::optional<QString>(QStringLiteral("2026-01-05 09:00:00")));
    }
};

TARN_TEST_MAIN(TestTaskScheduler)
#include "test_task_scheduler.moc"
