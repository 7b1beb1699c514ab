#include "controller/seen_errors.h"
#include "rc_test_helpers.h"
#include "rclone_server.h"
#include "stored_jobs.h"
#include "test_env.h"

#include "controller/api.h"
#include "controller/job_group_manager.h"
#include "controller/jobs/job_manager_notifier.h"
#include "controller/jobs/job_run.h"
#include "controller/shared_state/job_status_notifier.h"
#include "l10n/localization_scope.h"
#include "service/jobs/job_util.h"
#include "util/clock.h"
#include "util/global.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using storedjobs::storeJob;

namespace {
void storeRun(qint64 jobId, const QString &status = u"completed"_s)
{
    History h;
    h.setJobId(jobId);
    h.setStartTime(History::isoText(QDateTime(QDate(2026, 1, 1), QTime(1, 0))));
    h.setStatus(status);
    h.setExecutionType(0);
    awaitTask(History::insert(h));
}

// What an export or import through rclone needs: the store, an rclone
// selected as the connection "test", a screen for the calls' rows, and the
// files the temporary folder held before.
struct TransferBench {
    explicit TransferBench(RcloneServer &server) : rclone(server)
    {
        selectConnection(rclone.address(), rclone.user(), rclone.password());
    }
    ~TransferBench() { ConnectionController::resetInstance(); }
    static QStringList tempFiles() { return QDir(Global::tempFolder()).entryList(QDir::Files); }

    DbFolderFixture fx;
    RcloneServer &rclone;
    std::unique_ptr<QObject> screen = makeScreen();
    const QStringList tempBefore = tempFiles();
};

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
    enum Action { Duplicate, Delete, ReloadJobs, Refresh, Export };
    enum Wait { AlreadyRunning, Resync, StopWait };

    // One rclone for the export and import tests (each writes files of
    // its own on it); started by the first that needs it.
    std::unique_ptr<RcloneServer> _rclone;
    RcloneServer *rclone()
    {
        if (!_rclone) {
            _rclone = std::make_unique<RcloneServer>();
            if (!_rclone->start())
                _rclone.reset();
        }
        return _rclone.get();
    }

private slots:
    void cleanupTestCase() { _rclone.reset(); }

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
        QVERIFY(n.state()->loading);
        QSignalSpy loaded(&n, &JobManagerNotifier::loaded);
        awaitTask(n.load());
        QCOMPARE(loaded.size(), 1);
        QVERIFY(!n.state()->loading);
        QCOMPARE(rowTitles(n.state()->rows), QStringList{u"Parent"_s});
        QCOMPARE(n.state()->batchJobs.size(), 1);
        QCOMPARE(n.state()->selectedJob()->id(), parent);
        n.toggleExpansion(parent);
        QCOMPARE(rowTitles(n.state()->rows), (QStringList{u"Parent"_s, u"Kid"_s}));
        n.selectJob(child);
        QCOMPARE(n.state()->selectedJobId, parent);
        n.selectBatchJob(batch);
        QCOMPARE(n.state()->selectedJobId, -1);
        QCOMPARE(n.state()->selectedBatchJob()->title(), u"Batch"_s);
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
        QCOMPARE(rowTitles(n.state()->rows), (QStringList{u"Backup"_s, u"Backup (1)"_s, u"Backup (2)"_s}));
        QCOMPARE(n.state()->selectedJobId, parent);
        QCOMPARE(fx.sql(u"SELECT id FROM job"_s).size(), 6);

        awaitTask(n.deleteSelected());
        QCOMPARE(n.state()->selectedJobId, -1);
        QCOMPARE(rowTitles(n.state()->rows), (QStringList{u"Backup (1)"_s, u"Backup (2)"_s}));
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
        QCOMPARE(n.state()->batchJobs.size(), 2);
        const BatchJob copy = n.state()->batchJobs.last();
        QCOMPARE(copy.title(), u"Nightly (1)"_s);
        QCOMPARE(copy.stepsJson(), u"[]"_s);
        QCOMPARE(copy.scheduleMinutes(), u"5"_s);
        QVERIFY(n.state()->nextRuns.contains(-*copy.id() - 1));

        awaitTask(n.deleteSelected());
        QVERIFY(!n.state()->selectedBatchJobId);
        QCOMPARE(n.state()->batchJobs.size(), 1);
        QCOMPARE(n.state()->batchJobs.first().title(), u"Nightly (1)"_s);
    }

    // What the store refuses during a copy, a delete or a read is logged and
    // reported through failed() under the action's name; the rows and the
    // selection stay as they were, and a refresh does not stay "loading".
    // An export reads the jobs as stored when it starts.
    void storeFailuresAreReported_data()
    {
        const AppLocalizations &l = AppLocalizations::of();
        QTest::addColumn<bool>("batch");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("logged");
        const QString insertJob = u"CREATE TRIGGER refuse BEFORE INSERT ON job BEGIN SELECT RAISE(ABORT, 'disk says no'); END"_s;
        const QString deleteJob = u"CREATE TRIGGER refuse BEFORE DELETE ON job BEGIN SELECT RAISE(ABORT, 'disk says no'); END"_s;
        const QString readJobs = u"ALTER TABLE job RENAME TO job_elsewhere"_s;
        QTest::newRow("duplicate a job") << false << insertJob << int(Duplicate) << l.duplicate() << u"duplicating a job"_s;
        QTest::newRow("duplicate a batch job")
            << true << QString(insertJob).replace(u" ON job "_s, u" ON batch_job "_s) << int(Duplicate) << l.duplicate()
            << u"duplicating a job"_s;
        QTest::newRow("delete a job") << false << deleteJob << int(Delete) << l.delete_() << u"deleting a job"_s;
        QTest::newRow("delete a batch job")
            << true << QString(deleteJob).replace(u" ON job "_s, u" ON batch_job "_s) << int(Delete) << l.delete_()
            << u"deleting a job"_s;
        QTest::newRow("reload after a run") << false << readJobs << int(ReloadJobs) << l.error() << u"reading the jobs"_s;
        QTest::newRow("refresh") << false << readJobs << int(Refresh) << l.error() << u"reading the jobs"_s;
        QTest::newRow("export") << false << readJobs << int(Export) << l.export_() << u"reading the jobs to export"_s;
    }
    void storeFailuresAreReported()
    {
        QFETCH(bool, batch);
        QFETCH(QString, refusal);
        QFETCH(int, action);
        QFETCH(QString, title);
        QFETCH(QString, logged);
        DbFolderFixture fx;
        const qint64 job = storeJob(u"Backup"_s, std::nullopt);
        BatchJob b;
        b.setTitle(u"Nightly"_s);
        b.setStepsJson(u"[]"_s);
        const qint64 batchJob = awaitTask(BatchJob::insert(b));
        JobManagerNotifier n(std::nullopt, job);
        awaitTask(n.load());
        if (batch)
            n.selectBatchJob(batchJob);
        const std::shared_ptr<const JobManagerState> before = n.state();
        SeenErrors errors(&n);
        fx.sql(refusal);

        switch (Action(action)) {
        case Duplicate: awaitTask(n.duplicateSelected()); break;
        case Delete: awaitTask(n.deleteSelected()); break;
        case ReloadJobs: awaitTask(n.reloadJobs()); break;
        case Refresh: awaitTask(n.refresh()); break;
        case Export: // fails before any file is written or copied
            QCOMPARE(awaitTask(n.exportJobs(FileItem::folder(u"left"_s, QString()), u"jobs"_s, nullptr)), QString());
            break;
        }

        QCOMPARE(errors.count(), 1);
        QVERIFY2(errors.last().startsWith(title + u"|"_s), qPrintable(errors.last()));
        const QString reason =
            action == Refresh || action == ReloadJobs || action == Export ? u"no such table"_s : u"disk says no"_s;
        QVERIFY2(errors.last().contains(reason), qPrintable(errors.last()));
        QVERIFY(errorLogged(u"Job manager: "_s + logged + u" failed: "_s));
        QVERIFY(!n.state()->loading);
        QCOMPARE(rowTitles(n.state()->rows), QStringList{u"Backup"_s});
        QCOMPARE(n.state()->batchJobs.size(), 1);
        QCOMPARE(n.state()->selectedJobId, before->selectedJobId);
        QCOMPARE(n.state()->selectedBatchJobId, before->selectedBatchJobId);
    }

    // A run's deletion or the deletion of a job's whole history that the
    // store refuses is logged and reported; the rows stay.
    void historyDeleteFailuresAreReported_data()
    {
        QTest::addColumn<bool>("all");
        QTest::addColumn<QString>("title");
        QTest::newRow("one run") << false << AppLocalizations::of().delete_();
        QTest::newRow("every run") << true << AppLocalizations::of().deleteAll();
    }
    void historyDeleteFailuresAreReported()
    {
        QFETCH(bool, all);
        QFETCH(QString, title);
        DbFolderFixture fx;
        const qint64 job = storeJob(u"Backup"_s, std::nullopt);
        storeRun(job);
        JobHistoryNotifier n(job);
        awaitTask(n.reload(std::nullopt, std::nullopt));
        QCOMPARE(n.state()->rows.size(), 1);
        SeenErrors errors(&n);
        fx.sql(u"CREATE TRIGGER refuse BEFORE DELETE ON history BEGIN SELECT RAISE(ABORT, 'disk says no'); END"_s);
        if (all)
            QVERIFY(!awaitTask(n.deleteAll()));
        else
            awaitTask(n.deleteRow(*n.state()->rows.first().id()));
        QCOMPARE(errors.count(), 1);
        QVERIFY2(errors.last().startsWith(title + u"|"_s) && errors.last().contains(u"disk says no"_s),
                 qPrintable(errors.last()));
        QVERIFY(errorLogged(u"Job history of job %1: deleting"_s.arg(job)));
        QCOMPARE(n.state()->rows.size(), 1);
        QCOMPARE(fx.sql(u"SELECT id FROM history"_s).size(), 1);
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
        const QList<Job> stored = awaitTask(JobManagerNotifier::storedChildren(*n.state()->selectedJob()));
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
        auto first = n.run(*n.state()->selectedJob(), {}, screen.get());
        QTRY_COMPARE(n.state()->runQuestion, Question::resyncFirstRun);
        QCOMPARE(n.state()->runQuestionJob->id(), bisync);
        n.answerRun(Answer::cancel);
        QVERIFY(!awaitTask(std::move(first)));
        QCOMPARE(n.state()->runQuestion, Question::none);
        QCOMPARE(runs(bisync), 0);
        // With resync: it runs and completes.
        auto second = n.run(*n.state()->selectedJob(), {}, screen.get());
        QTRY_COMPARE(n.state()->runQuestion, Question::resyncFirstRun);
        n.answerRun(Answer::withResync);
        QVERIFY(awaitTask(std::move(second)));
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 30000);
        QVERIFY(QFile::exists(dir.filePath(u"b/one.txt"_s)));
        // Completed before: no question.
        QVERIFY(awaitTask(n.run(*n.state()->selectedJob(), {}, screen.get())));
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
        QVERIFY(awaitTask(n.run(*n.state()->selectedJob(), {}, screen.get())));
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 4, 20000);
        // rclone answers the two starts in either order; the extra
        // destination's run was started (its history row made) after the job's.
        QHash<qint64, QList<QVariant>> started;
        for (int i = 2; i < 4; ++i)
            started.insert(accepted.at(i).at(0).toLongLong(), accepted.at(i));
        QVERIFY(started.contains(copy) && started.contains(child));
        QVERIFY(started[copy].at(2).toLongLong() < started[child].at(2).toLongLong());
        const qint64 runningId = started[copy].at(1).toLongLong();
        const qint64 childRunningId = started[child].at(1).toLongLong();
        // The runs' groups, as the job monitor follows them.
        QTRY_VERIFY(JobStatusNotifier::instance().followedGroups(runningId).size() == 1
                    && JobStatusNotifier::instance().followedGroups(childRunningId).size() == 1);
        const JobGroupInfoPtr copyRun = JobStatusNotifier::instance().followedGroups(runningId).first();
        const JobGroupInfoPtr childRun = JobStatusNotifier::instance().followedGroups(childRunningId).first();
        auto cancelled = n.run(*n.state()->selectedJob(), {copyRun}, screen.get());
        QTRY_COMPARE(n.state()->runQuestion, Question::alreadyRunning);
        n.answerRun(Answer::cancel);
        QVERIFY(!awaitTask(std::move(cancelled)));
        QCOMPARE(runs(copy), 1);
        auto proceeded = n.run(*n.state()->selectedJob(), {copyRun, childRun}, screen.get());
        QTRY_COMPARE(n.state()->runQuestion, Question::alreadyRunning);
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

    // Export writes every stored job (of every connection) through rclone
    // into the chosen folder of a remote, under the typed name; a blank
    // name writes nothing. Import copies a file down and asks with what it
    // would add before anything is stored; Cancel stores nothing, Import
    // stores the jobs and lists them. No temporary file stays behind.
    void exportAndImport()
    {
        QVERIFY(rclone());
        TransferBench bench(*rclone());
        const DbFolderFixture &fx = bench.fx;
        const RcloneServer &server = bench.rclone;
        const qint64 kid = storeJob(u"Kid"_s, u"test"_s, Job::syncType, {}, true);
        const qint64 main = storeJob(u"Main"_s, u"test"_s, Job::syncType, u"[%1]"_s.arg(kid));
        awaitTask(Job::updateParentId(kid, main));
        storeJob(u"Elsewhere"_s, u"other"_s);
        JobManagerNotifier n(u"test"_s, std::nullopt);
        awaitTask(n.load());
        SeenErrors seen(&n);
        QObject *screen = bench.screen.get();

        QVERIFY(server.writeFile(u"left"_s, u"exports/.keep"_s, QByteArray()));
        const FileItemPtr exports = FileItem::folder(u"left"_s, u"exports"_s);
        QCOMPARE(awaitTask(n.exportJobs(exports, u"   "_s, screen)), QString());
        QCOMPARE(awaitTask(n.exportJobs(exports, u" all jobs "_s, screen)), u"all jobs.json"_s);
        const QDir written(server.dataDir(u"left"_s) + u"/exports"_s);
        QCOMPARE(written.entryList(QDir::Files), QStringList{u"all jobs.json"_s});
        QCOMPARE(storedjobs::exportedTitles(written.filePath(u"all jobs.json"_s)),
                 (QStringList{u"Elsewhere"_s, u"Kid"_s, u"Main"_s}));
        QCOMPARE(TransferBench::tempFiles(), bench.tempBefore);

        const FileItemPtr file = FileItem::folder(u"left"_s, u"exports/all jobs.json"_s);
        for (const bool confirm : {false, true}) {
            QCoro::Task<bool> imported = n.importJobs(file, screen);
            QTRY_VERIFY_WITH_TIMEOUT(n.state()->importQuestion, 20000);
            QStringList asked;
            for (const jobmanager::ImportPreview::Entry &e : n.state()->importQuestion->jobs)
                asked.append(e.title);
            asked.sort();
            QCOMPARE(asked, (QStringList{u"Elsewhere"_s, u"Main"_s}));
            QCOMPARE(fx.sql(u"SELECT id FROM job"_s).size(), 3);
            // A second import while this one asks does not take its answer.
            QVERIFY(!awaitTask(n.importJobs(FileItem::folder(u"left"_s, u"exports/other.json"_s), screen)));
            QCOMPARE(n.state()->importQuestion->jobs.size(), 2);
            n.answerImport(confirm);
            QCOMPARE(awaitTask(std::move(imported)), confirm);
            QVERIFY(!n.state()->importQuestion);
            QCOMPARE(fx.sql(u"SELECT id FROM job"_s).size(), confirm ? 6 : 3);
        }
        QCOMPARE(n.state()->jobs.size(), 6);
        QCOMPARE(rowTitles(n.state()->rows), (QStringList{u"Main"_s, u"Main (1)"_s}));
        QVERIFY2(seen.isEmpty(), qPrintable(seen.last()));
        QCOMPARE(TransferBench::tempFiles(), bench.tempBefore);
    }

    // What an export or import cannot do is said through failed(), in the
    // user's words, and leaves the store and the temporary folder as they
    // were: a copy rclone refuses (either way), a file too large (by its
    // listing, before any copy, or by its bytes), a file that is no list of
    // jobs, and jobs the store refuses after the user confirmed them.
    void exportAndImportFailures_data()
    {
        const AppLocalizations &l = AppLocalizations::of();
        const QString tooLarge = l.jobImportFailed(u"The file is larger than 16 MB"_s);
        QTest::addColumn<QString>("exportTo"); // empty: an import
        QTest::addColumn<QByteArray>("content"); // null: no file
        QTest::addColumn<qint64>("listedSize");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QString>("shown");
        QTest::newRow("export to a remote rclone does not know")
            << u"nosuch"_s << QByteArray() << qint64(-1) << false
            << u"Export|"_s + l.jobExportCopyFailed(u"nosuch"_s, u"in"_s);
        QTest::newRow("import of a file that is not there")
            << QString() << QByteArray() << qint64(-1) << false << u"Import|"_s + l.jobImportErrorMsg();
        QTest::newRow("listed larger than allowed")
            << QString() << QByteArray("[]") << kJobsFileLimit + 1 << false << u"Import|"_s + tooLarge;
        QTest::newRow("larger than allowed") << QString() << QByteArray(kJobsFileLimit + 1, ' ') << qint64(-1)
                                             << false << u"Import|"_s + tooLarge;
        QTest::newRow("an object") << QString() << QByteArray(R"({"title":"Alone","type":7})") << qint64(-1) << false
                                   << u"Import|"_s + l.jobImportNotAList();
        QTest::newRow("not JSON") << QString() << QByteArray("[{") << qint64(-1) << false
                                  << u"Import|"_s + l.jobImportNotAList();
        QTest::newRow("a type the store refuses")
            << QString() << QByteArray(R"([{"title":"Fine","type":7,"configJson":"{}"},{"title":"Odd","type":42}])")
            << qint64(-1) << true << u"Import|"_s + l.jobImportFailed(QString());
        QTest::newRow("custom flags that cannot be used")
            << QString()
            << QJsonDocument(QJsonArray{QJsonObject{
                   {u"title"_s, u"Flags"_s},
                   {u"type"_s, 7},
                   {u"configJson"_s, u"{\"customFlags\":\"--webdav-url=http://127.0.0.1:1/\"}"_s}}})
                   .toJson()
            << qint64(-1) << true << u"Import|"_s + l.jobImportFlagsRefused(1, QString()).section(u'\n', 0, 0);
        QTest::newRow("a job whose configuration names another destination")
            << QString()
            << QJsonDocument(QJsonArray{QJsonObject{
                   {u"title"_s, u"Mirror"_s},
                   {u"type"_s, 7},
                   {u"srcRemote"_s, u"left"_s},
                   {u"srcPath"_s, u"docs"_s},
                   {u"dstRemote"_s, u"right"_s},
                   {u"dstPath"_s, u"backup"_s},
                   {u"configJson"_s, u"{\"createEmptyDir\":true,\"target\":\"right\",\"targetPath\":\"/\"}"_s}}})
                   .toJson()
            << qint64(-1) << true
            << u"Import|"_s
                   + l.jobImportFailed(uR"(Job 1 in the file ("Mirror") names two destinations: dstRemote "right" with )"
                                       uR"(dstPath "backup", and in configJson target "right" with targetPath "/")"_s);
    }
    void exportAndImportFailures()
    {
        QFETCH(QString, exportTo);
        QFETCH(QByteArray, content);
        QFETCH(qint64, listedSize);
        QFETCH(bool, asked);
        QFETCH(QString, shown);
        QVERIFY(rclone());
        TransferBench bench(*rclone());
        storeJob(u"Kept"_s, u"test"_s);
        JobManagerNotifier n(u"test"_s, std::nullopt);
        awaitTask(n.load());
        SeenErrors seen(&n);
        QObject *screen = bench.screen.get();

        if (!exportTo.isEmpty()) {
            QCOMPARE(awaitTask(n.exportJobs(FileItem::folder(exportTo, u"in"_s), u"jobs"_s, screen)), QString());
        } else {
            const QString path = u"in/%1.json"_s.arg(QString::fromLatin1(QTest::currentDataTag()));
            if (!content.isNull())
                QVERIFY(bench.rclone.writeFile(u"left"_s, path, content));
            const FileItemPtr file = FileItem::folder(u"left"_s, path);
            file->Size = listedSize;
            QCoro::Task<bool> imported = n.importJobs(file, screen);
            if (asked) {
                QTRY_VERIFY_WITH_TIMEOUT(n.state()->importQuestion, 20000);
                n.answerImport(true);
            }
            QVERIFY(!awaitTask(std::move(imported)));
        }
        QCOMPARE(seen.count(), 1);
        QVERIFY2(seen.last().startsWith(shown), qPrintable(seen.last()));
        QCOMPARE(bench.fx.sql(u"SELECT id FROM job"_s).size(), 1);
        QCOMPARE(TransferBench::tempFiles(), bench.tempBefore);
    }

    // The manager closed (its workflow deleted) while its Run waits: for the
    // answer to "already running", for the answer about resync, or for the
    // stopped run to leave "running". The run ends unstarted at once, and
    // nothing is started or stored after it.
    void runEndsWhenDeletedWhileWaiting_data()
    {
        QTest::addColumn<int>("wait");
        QTest::newRow("already running?") << int(AlreadyRunning);
        QTest::newRow("resync?") << int(Resync);
        QTest::newRow("the stopped run") << int(StopWait);
    }
    void runEndsWhenDeletedWhileWaiting()
    {
        QFETCH(int, wait);
        DbFolderFixture fx;
        FakeClock clock;
        ClockOverride useClock(&clock);
        using Question = JobManagerState::RunQuestion;
        const qint64 id = storeJob(u"Waits"_s, std::nullopt, wait == Resync ? Job::bisyncType : Job::copyType);
        if (wait == StopWait)
            storeRun(id, u"running"_s); // never leaves "running"
        auto n = std::make_unique<JobManagerNotifier>(std::nullopt, id);
        awaitTask(n->load());
        QSignalSpy accepted(&JobRunner::instance(), &JobRunner::runAccepted);
        QSignalSpy refused(&JobRunner::instance(), &JobRunner::runNotAccepted);
        auto screen = makeScreen();
        QList<JobGroupInfoPtr> running;
        if (wait != Resync) {
            running.append(std::make_shared<JobGroupInfo>());
            running.first()->jobGroupIdString = u"job/4711"_s;
        }
        QCoro::Task<bool> run = n->run(*n->state()->selectedJob(), running, screen.get());
        QTRY_COMPARE(n->state()->runQuestion, wait == Resync ? Question::resyncFirstRun : Question::alreadyRunning);
        if (wait == StopWait) {
            n->answerRun(JobManagerNotifier::RunAnswer::proceed);
            // Polling the history every 250 ms.
            QTRY_COMPARE(clock.nextDue(), Ms(250));
        }
        n.reset();
        if (wait == StopWait)
            clock.advance(Ms(250));
        QTRY_VERIFY_WITH_TIMEOUT(run.isReady(), 5000);
        QVERIFY(!awaitTask(std::move(run)));
        QCoreApplication::processEvents();
        QCOMPARE(accepted.size() + refused.size(), 0);
        QCOMPARE(fx.sql(u"SELECT id FROM history"_s).size(), wait == StopWait ? 1 : 0);
    }
};

TARN_TEST_MAIN(TestJobManagerNotifier)
#include "test_job_manager_notifier.moc"
