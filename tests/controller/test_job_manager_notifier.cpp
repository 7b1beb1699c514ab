#include "rc_test_helpers.h"
#include "rclone_server.h"
#include "stored_jobs.h"
#include "test_env.h"

#include "controller/api.h"
#include "controller/job_group_manager.h"
#include "controller/jobs/job_manager_notifier.h"
#include "controller/jobs/job_run.h"
#include "controller/shared_state/job_status_notifier.h"
#include "util/clock.h"

#include <QDir>
#include <QFile>

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using storedjobs::storeJob;

namespace {
void storeRun(qint64 jobId)
{
    History h;
    h.setJobId(jobId);
    h.setStartTime(History::isoText(QDateTime(QDate(2026, 1, 1), QTime(1, 0))));
    h.setStatus(u"completed"_s);
    h.setExecutionType(0);
    awaitTask(History::insert(h));
}

QStringList rowTitles(const QList<Job> &rows)
{
    QStringList out;
    for (const Job &j : rows)
        out.append(j.title().value_or(QString()));
    return out;
}
} // namespace

// The job manager's workflow without its screen: what it lists, selects,
// copies and deletes, checked against the store.
class TestJobManagerNotifier : public QObject {
    Q_OBJECT

private slots:
    // Rows of the connection, children under an expanded parent; a child
    // row cannot be selected; selecting a batch job clears the job.
    void rowsAndSelection()
    {
        DbFolderFixture fx;
        const qint64 child = storeJob(u"Kid"_s, u"elsewhere"_s, Job::syncType, {}, true);
        const qint64 parent = storeJob(u"Parent"_s, std::nullopt, Job::syncType, u"[%1, 404]"_s.arg(child));
        storeJob(u"Other"_s, u"elsewhere"_s);
        BatchJob b;
        b.setTitle(u"Batch"_s);
        const qint64 batch = awaitTask(BatchJob::insert(b));

        JobManagerNotifier n(std::nullopt, parent);
        QVERIFY(n.state().loading);
        QSignalSpy loaded(&n, &JobManagerNotifier::loaded);
        awaitTask(n.load());
        QCOMPARE(loaded.size(), 1);
        QVERIFY(!n.state().loading);
        QCOMPARE(rowTitles(n.state().rows), QStringList{u"Parent"_s});
        QCOMPARE(n.state().batchJobs.size(), 1);
        QCOMPARE(n.state().selectedJob()->id(), parent);
        n.toggleExpansion(parent);
        QCOMPARE(rowTitles(n.state().rows), (QStringList{u"Parent"_s, u"Kid"_s}));
        n.selectJob(child);
        QCOMPARE(n.state().selectedJobId, parent);
        n.selectBatchJob(batch);
        QCOMPARE(n.state().selectedJobId, -1);
        QCOMPARE(n.state().selectedBatchJob()->title(), u"Batch"_s);
    }

    // Duplicates take the next free title among the rows; deleting a job
    // takes its children and all their history and clears the selection.
    void duplicateAndDelete()
    {
        DbFolderFixture fx;
        const qint64 child = storeJob(u"Kid"_s, std::nullopt, Job::syncType, {}, true);
        const qint64 parent = storeJob(u"Backup"_s, std::nullopt, Job::syncType, u"[%1]"_s.arg(child));
        storeRun(parent);
        storeRun(child);
        JobManagerNotifier n(std::nullopt, parent);
        awaitTask(n.load());
        awaitTask(n.duplicateSelected());
        awaitTask(n.duplicateSelected());
        QCOMPARE(rowTitles(n.state().rows), (QStringList{u"Backup"_s, u"Backup (1)"_s, u"Backup (2)"_s}));
        QCOMPARE(n.state().selectedJobId, parent);
        QCOMPARE(fx.sql(u"SELECT id FROM job"_s).size(), 6);

        awaitTask(n.deleteSelected());
        QCOMPARE(n.state().selectedJobId, -1);
        QCOMPARE(rowTitles(n.state().rows), (QStringList{u"Backup (1)"_s, u"Backup (2)"_s}));
        QCOMPARE(fx.sql(u"SELECT id FROM history"_s).size(), 0);
        QCOMPARE(fx.sql(u"SELECT id FROM job WHERE id IN (?, ?)"_s, {parent, child}).size(), 0);
    }

    // A batch job's copy keeps its steps and schedule; deleting it clears
    // the selection.
    void duplicateAndDeleteBatchJob()
    {
        DbFolderFixture fx;
        BatchJob b;
        b.setTitle(u"Nightly"_s);
        b.setStepsJson(u"[]"_s);
        b.setScheduleEnabled(1);
        b.setScheduleMinutes(u"5"_s);
        const qint64 id = awaitTask(BatchJob::insert(b));
        JobManagerNotifier n(std::nullopt, std::nullopt);
        awaitTask(n.load());
        n.selectBatchJob(id);
        awaitTask(n.duplicateSelected());
        QCOMPARE(n.state().batchJobs.size(), 2);
        const BatchJob copy = n.state().batchJobs.last();
        QCOMPARE(copy.title(), u"Nightly (1)"_s);
        QCOMPARE(copy.stepsJson(), u"[]"_s);
        QCOMPARE(copy.scheduleMinutes(), u"5"_s);
        QVERIFY(n.state().nextRuns.contains(-*copy.id() - 1));

        awaitTask(n.deleteSelected());
        QVERIFY(!n.state().selectedBatchJobId);
        QCOMPARE(n.state().batchJobs.size(), 1);
        QCOMPARE(n.state().batchJobs.first().title(), u"Nightly (1)"_s);
    }

    // The history of a clicked child opens on its parent's group.
    void historyGroup()
    {
        DbFolderFixture fx;
        const qint64 child = storeJob(u"Kid"_s, std::nullopt, Job::syncType, {}, true);
        const qint64 parent = storeJob(u"Backup"_s, std::nullopt, Job::syncType, u"[%1]"_s.arg(child));
        awaitTask(Job::updateParentId(child, parent));
        JobManagerNotifier n(std::nullopt, parent);
        awaitTask(n.load());
        const Job kid = awaitTask(Job::get(child));
        const QList<Job> group = awaitTask(n.historyGroup(kid));
        QCOMPARE(rowTitles(group), (QStringList{u"Backup"_s, u"Kid"_s}));
        const QList<Job> stored = awaitTask(JobManagerNotifier::storedChildren(*n.state().selectedJob()));
        QCOMPARE(rowTitles(stored), QStringList{u"Kid"_s});
    }

    // The manager's Run, without its screen, against a real rclone: a bisync
    // that never ran or last failed asks whether to resync (Cancel starts
    // nothing), one that completed starts at once; a job running already
    // asks whether to proceed, and Proceed stops it, waits until its run has
    // left "running" and starts it again; a job's extra destinations start
    // after it.
    void runSequence()
    {
        DbFolderFixture fx;
        // Kept to the end of the process: the usage collector's timer, made
        // on the run's first event, reads it until then.
        static ScaledClock *clock = new ScaledClock(0.2);
        ClockOverride useClock(clock);
        RcloneServer::Options o;
        // Slow enough that a copy of 2 MB is still running when run again.
        o.extraArgs = {u"--bwlimit"_s, u"100k"_s};
        RcloneServer rclone(o);
        QVERIFY(rclone.start());
        selectConnection(rclone.address(), rclone.user(), rclone.password());
        const auto reset = qScopeGuard([] {
            QTRY_COMPARE_WITH_TIMEOUT(JobStatusNotifier::instance().registeredJobCount(), 0, 30000);
            JobStatusNotifier::resetInstance();
            CoreStatsNotifier::resetInstance();
            CoreTransferredNotifier::resetInstance();
            JobGroupManager::resetInstance();
            ConnectionController::resetInstance();
        });
        auto screen = makeScreen();
        QTemporaryDir dir;
        for (const char *folder : {"a", "b", "c", "d"})
            QVERIFY(QDir().mkpath(dir.filePath(QString::fromLatin1(folder))));
        QFile small(dir.filePath(u"a/one.txt"_s));
        QVERIFY(small.open(QIODevice::WriteOnly) && small.write("one") == 3);
        small.close();
        const auto store = [&](const QString &title, qint64 type, const QString &to, const QString &children) {
            Job j;
            j.setTitle(title);
            j.setType(type);
            j.setSrcRemote(u"/"_s);
            j.setSrcPath(dir.filePath(u"a"_s));
            j.setDstRemote(u"/"_s);
            j.setDstPath(dir.filePath(to));
            j.setConfigJson(u"{\"createEmptyDir\":false}"_s);
            if (!children.isEmpty())
                j.setAnotherAddTargetList(children);
            return awaitTask(Job::insert(j));
        };
        const qint64 bisync = store(u"Both ways"_s, Job::bisyncType, u"b"_s, QString());
        JobManagerNotifier n(std::nullopt, bisync);
        awaitTask(n.load());
        QSignalSpy accepted(&JobRunner::instance(), &JobRunner::runAccepted);
        QSignalSpy completed(&JobRunner::instance(), &JobRunner::runCompleted);
        using Question = JobManagerState::RunQuestion;
        using Answer = JobManagerNotifier::RunAnswer;
        const auto runs = [&fx](qint64 id) {
            return fx.sql(u"SELECT status FROM history WHERE jobId = ? ORDER BY id"_s, {id}).size();
        };

        // Never ran: the question; Cancel starts nothing.
        auto first = n.run(*n.state().selectedJob(), {}, screen.get());
        QTRY_COMPARE(n.state().runQuestion, Question::resyncFirstRun);
        QCOMPARE(n.state().runQuestionJob->id(), bisync);
        n.answerRun(Answer::cancel);
        QVERIFY(!awaitTask(std::move(first)));
        QCOMPARE(n.state().runQuestion, Question::none);
        QCOMPARE(runs(bisync), 0);
        // With resync: it runs and completes.
        auto second = n.run(*n.state().selectedJob(), {}, screen.get());
        QTRY_COMPARE(n.state().runQuestion, Question::resyncFirstRun);
        n.answerRun(Answer::withResync);
        QVERIFY(awaitTask(std::move(second)));
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 30000);
        QVERIFY(QFile::exists(dir.filePath(u"b/one.txt"_s)));
        // Completed before: no question.
        QVERIFY(awaitTask(n.run(*n.state().selectedJob(), {}, screen.get())));
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 2, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 2, 30000);

        // A copy with an extra destination, still running when run again.
        QFile big(dir.filePath(u"a/big.bin"_s));
        QVERIFY(big.open(QIODevice::WriteOnly));
        big.write(QByteArray(2 * 1024 * 1024, 'x'));
        big.close();
        const qint64 child = store(u"Slow"_s, Job::copyType, u"d"_s, QString());
        const qint64 copy = store(u"Slow"_s, Job::copyType, u"c"_s, u"[%1]"_s.arg(child));
        awaitTask(n.load());
        n.selectJob(copy);
        QVERIFY(awaitTask(n.run(*n.state().selectedJob(), {}, screen.get())));
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 4, 20000);
        QCOMPARE(accepted.at(2).at(0).toLongLong(), copy);
        QCOMPARE(accepted.at(3).at(0).toLongLong(), child);
        const qint64 runningId = accepted.at(2).at(1).toLongLong();
        auto cancelled = n.run(*n.state().selectedJob(), {runningId}, screen.get());
        QTRY_COMPARE(n.state().runQuestion, Question::alreadyRunning);
        n.answerRun(Answer::cancel);
        QVERIFY(!awaitTask(std::move(cancelled)));
        QCOMPARE(runs(copy), 1);
        auto proceeded = n.run(*n.state().selectedJob(), {runningId, accepted.at(3).at(1).toLongLong()}, screen.get());
        QTRY_COMPARE(n.state().runQuestion, Question::alreadyRunning);
        n.answerRun(Answer::proceed);
        QVERIFY(awaitTask(std::move(proceeded)));
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 6, 20000);
        const auto rows = fx.sql(u"SELECT status FROM history WHERE jobId = ? ORDER BY id"_s, {copy});
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.first().value(u"status"_s).toString(), u"error"_s); // the stopped run ended first
        // Stop the new runs so the test ends quickly.
        awaitTask(API::cancelJob(accepted.at(4).at(1).toLongLong()));
        awaitTask(API::cancelJob(accepted.at(5).at(1).toLongLong()));
    }
};

TARN_TEST_MAIN(TestJobManagerNotifier)
#include "test_job_manager_notifier.moc"
