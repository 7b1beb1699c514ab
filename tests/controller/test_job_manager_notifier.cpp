#include "stored_jobs.h"
#include "test_env.h"

#include "controller/jobs/job_manager_notifier.h"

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

    // The history of a clicked child opens on its parent's group; the
    // bisync prompt depends on the last run.
    void historyGroupAndBisyncStart()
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

        using Start = JobManagerNotifier::BisyncStart;
        const Job main = *n.state().selectedJob();
        QCOMPARE(awaitTask(JobManagerNotifier::bisyncStart(main)), Start::firstRun);
        storeRun(parent);
        QCOMPARE(awaitTask(JobManagerNotifier::bisyncStart(main)), Start::plain);
    }
};

TARN_TEST_MAIN(TestJobManagerNotifier)
#include "test_job_manager_notifier.moc"
