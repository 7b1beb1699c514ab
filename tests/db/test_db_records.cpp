/*
 * Checks the stored records of jobs, their runs, mounts and finished transfer groups, against a
 * database made new for each data row. The longest part follows transfer groups: liveGroup()
 * builds one as the running program holds it, saveJobGroup() writes it with its files, and
 * getAll() or loadCompletedJobGroups() reads it back, with care for job ids that come up again.
 * Most calls run to their end through awaitTask() before the next one starts; one test leaves
 * queries in flight on purpose. Some tests drop a table or add a trigger to make statements fail,
 * which the new database per case keeps from the others.
 */
#include "db_test_util.h"

#include "db/db_job_group_info.h"
#include "db/db_worker.h"
#include "db/history.h"
#include "db/job.h"
#include "db/mount.h"
#include "util/global.h"

#include <QJsonObject>

namespace {
// The child flag and the parent's id are texts, as the record takes them. Without a parent the
// field stays unset and is not given an empty text.
Job makeJob(const QString &title, const QString &isChild = QStringLiteral("false"), const QString &parent = QString())
{
    Job job;
    job.setTitle(title);
    job.setType(Job::syncType);
    job.setIsChildJob(isChild);
    if (!parent.isEmpty())
        job.setParentId(parent);
    return job;
}

// Its figures and its start are fixed, so two calls with the same id describe the same job, and
// saving both keeps one row. A test that wants another job of that id has to move startTime
// itself.
JobGroupInfo liveGroup(const QString &id, const QStringList &files)
{
    JobGroupInfo g;
    g.jobGroupIdString = id;
    g.jobName = QStringLiteral("nightly");
    g.jobManagerJobId = 4;
    g.srcRemote = QStringLiteral("left");
    g.srcPath = QStringLiteral("a");
    g.dstRemote = QStringLiteral("right");
    g.dstPath = QStringLiteral("b");
    g.jobGroupType = JobGroupType::sync;
    g.startTime = QDateTime(QDate(2026, 3, 1), QTime(8, 30));
    g.totalBytes = 300;
    g.bytes = 300;
    g.transfers = files.size();
    g.totalTransfers = files.size();
    g.errors = 1;
    g.speed = 12.5;
    g.transferTime = 2.5;
    g.isCancelJob = true;
    for (int i = 0; i < files.size(); ++i) {
        TransferredItem t;
        t.name = files.at(i);
        t.size = 100;
        t.bytes = 100;
        // The first file is the checked one.
        t.checked = i == 0;
        // The index is the last digit of the seconds: file 0 starts at 08:30:00.123456789Z, file 1
        // at 08:30:01.123456789Z. Beyond ten files this is no time any more.
        t.started_at = QStringLiteral("2026-03-01T08:30:0%1.123456789Z").arg(i);
        // Not a time on purpose: it has to be stored as NULL and must not make the save fail.
        t.completed_at = QStringLiteral("garbage");
        t.group = id;
        // Keyed by name, so the names in `files` have to differ; a second file of the same name
        // would take the place of the first.
        g.transferredItemMap.insert(*t.name, t);
    }
    return g;
}

// A file without a name gives an empty text, so the list keeps its length.
QStringList names(const QList<DbTransferredItem> &items)
{
    QStringList out;
    for (const auto &i : items)
        out << i.name().value_or(QString());
    return out;
}
// Two queries one after the other, as a scheduler's start reads its jobs
// and then its batch jobs: the second is queued once the first resumed.
QCoro::Task<> twoQueries(std::shared_ptr<Database> db, int *steps)
{
    // The frame holds its own share of the database across both waits. `steps` belongs to the
    // caller, who must outlive the task.
    co_await db->query(QStringLiteral("SELECT 1"), {});
    ++*steps;
    co_await db->query(QStringLiteral("SELECT 2"), {});
    ++*steps;
}
} // namespace

class TestDbRecords : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { _f = std::make_unique<DbFolderFixture>(); }
    void cleanup() { _f.reset(); }

    void fieldValuesTakeTheirFieldsKind_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QVariant>("expected");
        const int text = int(DbFieldKind::Text), integer = int(DbFieldKind::Integer), real = int(DbFieldKind::Real),
                  boolean = int(DbFieldKind::Boolean);
        QTest::newRow("text from integer") << text << QVariant(qint64(1)) << QVariant(QStringLiteral("1"));
        QTest::newRow("text from boolean") << text << QVariant(true) << QVariant(QStringLiteral("true"));
        QTest::newRow("integer from text") << integer << QVariant(QStringLiteral("12")) << QVariant(qint64(12));
        // Rounded to the nearest whole number and not cut off: 2.6 gives 3.
        QTest::newRow("integer from real") << integer << QVariant(2.6) << QVariant(qint64(3));
        QTest::newRow("integer from boolean") << integer << QVariant(true) << QVariant(qint64(1));
        // Null and not 0, so that junk cannot pass for a stored zero.
        QTest::newRow("integer from junk is null") << integer << QVariant(QStringLiteral("x")) << QVariant();
        QTest::newRow("real from text") << real << QVariant(QStringLiteral("1.5")) << QVariant(1.5);
        QTest::newRow("boolean from 1") << boolean << QVariant(qint64(1)) << QVariant(true);
        QTest::newRow("boolean from 0") << boolean << QVariant(qint64(0)) << QVariant(false);
        // Goes by the word: "false" is false although the text is not empty. A number in a text
        // counts by its value, so "2" below is true.
        QTest::newRow("boolean from text") << boolean << QVariant(QStringLiteral("false")) << QVariant(false);
        QTest::newRow("boolean from number text") << boolean << QVariant(QStringLiteral("2")) << QVariant(true);
        QTest::newRow("null stays null") << text << QVariant() << QVariant();
    }
    void fieldValuesTakeTheirFieldsKind()
    {
        QFETCH(int, kind);
        QFETCH(QVariant, stored);
        QFETCH(QVariant, expected);
        const QVariant got = DbRecord::convert(stored, DbFieldKind(kind));
        // For an expected null this is the whole check; type and value are compared when there is
        // a value.
        QCOMPARE(got.isValid(), expected.isValid());
        if (expected.isValid()) {
            // QVariant compares numbers of different types by value, so an int 1 would pass for
            // the qint64 1 without this line.
            QCOMPARE(got.typeId(), expected.typeId());
            QCOMPARE(got, expected);
        }
    }

    void jobRoundTripAndPartialUpdate()
    {
        Job job = makeJob(QStringLiteral("Photos"));
        job.setConfigJson(QStringLiteral("{\"transfers\":4}"));
        job.setCreateFolderAutoGenerate(QStringLiteral("true"));
        job.setConnectionName(QStringLiteral("Embedded Rclone"));
        // Set to null, which is not the same as unset: the column has to read back as NULL, and
        // toJson() has to keep the key with a null value.
        job.setDstPath(std::nullopt);
        const qint64 id = awaitTask(Job::insert(job));
        Job back = awaitTask(Job::get(id));
        QCOMPARE(back.id(), id);
        QCOMPARE(back.title(), QStringLiteral("Photos"));
        // The number behind Job::syncType, written out: rows already stored hold it, so a change
        // of the constant has to fail here.
        QCOMPARE(back.type(), qint64(7));
        QCOMPARE(back.createFolderAutoGenerate(), QStringLiteral("true"));
        QVERIFY(back.isNull(QStringLiteral("dstPath")));
        // Counts the keys of toJson(), null ones included; a new column changes the number.
        QCOMPARE(back.toJson().keys().size(), 18);
        QVERIFY(back.toJson().value(QStringLiteral("dstPath")).isNull());

        // Only the set column changes.
        Job stamp;
        // The id picks the row. Fields that `stamp` never set, such as the title, must stay out of
        // the update and not be written as NULL.
        stamp.setId(id);
        stamp.setLastExecution(QStringLiteral("2026-03-01 10:00:00"));
        awaitTask(Job::update(stamp));
        back = awaitTask(Job::get(id));
        QCOMPARE(back.lastExecution(), QStringLiteral("2026-03-01 10:00:00"));
        QCOMPARE(back.configJson(), QStringLiteral("{\"transfers\":4}"));
        QCOMPARE(back.title(), QStringLiteral("Photos"));

        // An id without a row gives a record with nothing set and no exception, so a caller has to
        // ask isSet() to tell.
        const Job missing = awaitTask(Job::get(id + 100));
        QVERIFY(!missing.isSet(QStringLiteral("id")));
        QVERIFY(!missing.isSet(QStringLiteral("title")));
        // An unset field prints its own name in place of a value, which is why each name stands
        // there twice.
        QCOMPARE(missing.toString(), QStringLiteral("Job{id: id: <unset>, title: title: <unset>, type: type: <unset>, "
                                                    "lastUpdated: lastUpdated: <unset>, created: created: <unset>}"));
    }

    void childJobs_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QStringList>("titles"); // "-" for an empty record
        QTest::newRow("empty array") << "[]" << QStringList();
        QTest::newRow("empty text") << "" << QStringList();
        // %2 comes before %1, so the children have to follow the list and not their ids. No job
        // has the id 99: its place is kept by an empty record, which leaves the others at their
        // positions.
        QTest::newRow("kept order, deleted child") << "[%2,99,%1]" << QStringList{"second", "-", "first"};
        // One bad entry empties the whole answer, though %1 beside it is the id of a stored job.
        QTest::newRow("not a whole number") << "[%1, 1.5]" << QStringList();
        // An id in quotes is a text and does not count as a number.
        QTest::newRow("not a number") << "[\"%1\"]" << QStringList();
    }
    void childJobs()
    {
        QFETCH(QString, list);
        QFETCH(QStringList, titles);
        const qint64 first = awaitTask(Job::insert(makeJob(QStringLiteral("first"))));
        const qint64 second = awaitTask(Job::insert(makeJob(QStringLiteral("second"))));
        Job parent = makeJob(QStringLiteral("parent"));
        // %1 becomes the id of "first" and %2 that of "second"; a list without placeholders is
        // used as it stands. The parent itself is never stored, as getChildJobs() works from the
        // record it is given.
        parent.setAnotherAddTargetList(list.contains(QLatin1String("%")) ? list.arg(first).arg(second) : list);
        const auto children = awaitTask(Job::getChildJobs(parent));
        QStringList got;
        for (const Job &c : children)
            got << c.title().value_or(QStringLiteral("-"));
        QCOMPARE(got, titles);
    }

    void childJobsOfTextThatIsNotJsonThrow()
    {
        Job parent = makeJob(QStringLiteral("parent"));
        parent.setAnotherAddTargetList(QStringLiteral("[1,"));
        // Text that does not parse throws, while JSON with unusable entries, as in childJobs(),
        // gives an empty list.
        QVERIFY_THROWS_EXCEPTION(DbError, awaitTask(Job::getChildJobs(parent)));
        QVERIFY(awaitTask(Job::getChildJobs(std::nullopt)).isEmpty());
    }

    void jobNameUniqueness_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<qint64>("exceptId"); // 0: none
        QTest::addColumn<bool>("unique");
        // Job 7 is left out by its id and job 10 because its parent is 7, so no other "Backup"
        // remains.
        QTest::newRow("own job and its children do not count") << "Backup" << qint64(7) << true;
        QTest::newRow("taken without an id") << "Backup" << qint64(0) << false;
        // Job 8 is left out, but job 11, also titled "Mirror", is a child of job 9 and still
        // counts.
        QTest::newRow("another job's child counts") << "Mirror" << qint64(8) << false;
        QTest::newRow("case differs") << "backup" << qint64(0) << true;
        // "Other job" is stored, so a search by the start of a title would fail this row.
        QTest::newRow("free") << "Other" << qint64(0) << true;
    }
    void jobNameUniqueness()
    {
        QFETCH(QString, title);
        QFETCH(qint64, exceptId);
        QFETCH(bool, unique);
        // Stores jobs under ids chosen here, so that the data rows and the parent texts can name
        // them.
        const auto add = [](qint64 id, const QString &t, const QString &child, const QString &parent) {
            Job j = makeJob(t, child, parent);
            j.setId(id);
            awaitTask(Job::insert(j));
        };
        add(7, QStringLiteral("Backup"), QStringLiteral("false"), QString());
        add(10, QStringLiteral("Backup"), QStringLiteral("true"), QStringLiteral("7"));
        add(8, QStringLiteral("Mirror"), QStringLiteral("false"), QString());
        add(9, QStringLiteral("Other job"), QStringLiteral("false"), QString());
        add(11, QStringLiteral("Mirror"), QStringLiteral("true"), QStringLiteral("9"));
        // 0 stands for no id, as a data column needs some value.
        const auto id = exceptId ? std::optional<qint64>(exceptId) : std::nullopt;
        QCOMPARE(awaitTask(Job::isJobNameUnique(title, id)), unique);
    }

    void deletingChildJobsKeepsTheParent()
    {
        const qint64 parent = awaitTask(Job::insert(makeJob(QStringLiteral("p"))));
        awaitTask(Job::insert(makeJob(QStringLiteral("p"), QStringLiteral("true"), QString::number(parent))));
        // Its parent id is another one, for which no job exists: deleteChildJobs() has to go by
        // the parent and not take every child job.
        awaitTask(Job::insert(makeJob(QStringLiteral("q"), QStringLiteral("true"), QString::number(parent + 50))));
        awaitTask(Job::deleteChildJobs(parent));
        QStringList left;
        for (const Job &j : awaitTask(Job::getAll()))
            left << j.title().value_or(QString());
        // The deleted child was titled "p" like its parent, so "p" may be left just once.
        QCOMPARE(left, (QStringList{"p", "q"}));
    }

    // The application ends while a coroutine waits for the database: what
    // was queued still runs and the coroutine reaches its end, though no
    // event loop runs any more (else it stayed suspended for good, its
    // frames lost).
    void callsInFlightEndWhenTheLoopHasEnded()
    {
        const std::shared_ptr<Database> db = _f->db();
        int steps = 0;
        QCoro::Task<> running = twoQueries(db, &steps);
        // The coroutine ran up to its first wait when it was called, so exactly one query is
        // pending; the second is not queued yet.
        QVERIFY(!running.isReady());
        QCOMPARE(DbWorker::instance().pendingCalls(), 1);
        // The first answer resumes the coroutine, which then queues the second query. The call has
        // to go on until nothing is pending: a single pass over what was queued at the start would
        // leave `steps` at 1.
        DbWorker::instance().finishPendingCalls();
        QVERIFY(running.isReady());
        QCOMPARE(steps, 2);
        QCOMPARE(DbWorker::instance().pendingCalls(), 0);
    }

    void historyRunsAndTheirStatus()
    {
        const auto run = [](qint64 job, const QString &start, const QString &status) {
            History h;
            h.setJobId(job);
            h.setStartTime(start);
            h.setStatus(status);
            h.setExecutionType(0);
            return awaitTask(History::insert(h));
        };
        // A job that never ran gives an empty record.
        QVERIFY(!awaitTask(History::getLatestHistoryOfJob(12)).isSet(QStringLiteral("status")));
        run(12, QStringLiteral("2026-01-01T10:00:00.000"), QStringLiteral("completed"));
        run(12, QStringLiteral("2026-02-01T10:00:00.000"), QStringLiteral("error"));
        const qint64 running = run(12, QStringLiteral("2026-03-01T10:00:00.000"), QStringLiteral("running"));
        QVERIFY(awaitTask(History::isJobRunning(12)));
        QCOMPARE(awaitTask(History::getLatestHistoryOfJob(12)).id(), running);

        // February 1 at midnight keeps the runs of February and March, two of the three.
        const auto fromFeb = awaitTask(
            History::getHistoryOfJobWithDateRange(12, QDateTime(QDate(2026, 2, 1), QTime(0, 0)), std::nullopt));
        QCOMPARE(fromFeb.size(), 2);
        QCOMPARE(awaitTask(History::getHistoryOfJobWithDateRange(12, std::nullopt, std::nullopt)).size(), 3);

        // The run still marked "running" becomes "unknown", so the job no longer counts as
        // running.
        awaitTask(History::resetAllJobStatuses());
        QVERIFY(!awaitTask(History::isJobRunning(12)));
        QCOMPARE(awaitTask(History::getHistory(running))->status(), QStringLiteral("unknown"));

        // Moves all three runs from job 12 to job 15, so the old id has to end up with none.
        awaitTask(History::updateJobId(12, 15));
        QVERIFY(awaitTask(History::getHistoryOfJob(12)).isEmpty());
        QCOMPARE(awaitTask(History::getHistoryOfJob(15)).size(), 3);
    }

    void startUpResetsRunsInTheMainWindowOnly_data()
    {
        QTest::addColumn<int>("windowId");
        QTest::addColumn<QString>("status");
        QTest::newRow("main window") << 0 << "unknown";
        // A child window can open while the main window's run is still going, so its start must
        // leave the status alone.
        QTest::newRow("child window") << 1 << "running";
    }
    void startUpResetsRunsInTheMainWindowOnly()
    {
        QFETCH(int, windowId);
        QFETCH(QString, status);
        History h;
        h.setJobId(3);
        h.setStatus(QStringLiteral("running"));
        const qint64 id = awaitTask(History::insert(h));
        // The window id is shared by the whole process. It is put back with no check in between,
        // because a failing QCOMPARE returns at once and would leave the id changed for later
        // tests.
        const int before = Global::windowId();
        Global::setWindowId(windowId);
        // The id is restored as soon as this returns, so startUp() has to decide by the window id
        // before that and not in work it leaves for later.
        JobDatabase::startUp();
        Global::setWindowId(before);
        // A later read runs after the reset on the one database worker.
        QCOMPARE(awaitTask(History::getHistory(id))->status(), status);
    }

    void historyInsertFailureGivesMinusOne()
    {
        // Without its table the insert must fail. The answer is then -1, where
        // DbJobGroupInfo::insert() throws.
        _f->sql(QStringLiteral("DROP TABLE history"));
        History h;
        h.setJobId(1);
        QCOMPARE(awaitTask(History::insert(h)), qint64(-1));
    }

    void mountStatus_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("details"); // "-" for none
        QTest::addColumn<QString>("lastError"); // "-" for NULL
        // Being mounted sets the error to NULL, though no details are given.
        QTest::newRow("mounted clears the error") << "mounted" << "-" << "-";
        QTest::newRow("error with details") << "error" << "Mount command failed" << "Mount command failed";
        // Without details there is nothing newer to tell, so the earlier error stays.
        QTest::newRow("error without details keeps the old one") << "error" << "-" << "old failure";
    }
    void mountStatus()
    {
        QFETCH(QString, status);
        QFETCH(QString, details);
        QFETCH(QString, lastError);
        Mount m;
        // A mount stored without a status has to read back as "configured".
        m.setStatus(std::nullopt);
        m.setRcloneInfo(QStringLiteral("127.0.0.1:5572_(linux)"));
        m.setRemoteName(QStringLiteral("left"));
        // An error from before the update, so that clearing, replacing and keeping it can be told
        // apart.
        m.setLastError(QStringLiteral("old failure"));
        const qint64 id = awaitTask(Mount::insert(m));
        QCOMPARE(awaitTask(Mount::getMount(id))->status(), QStringLiteral("configured"));
        awaitTask(Mount::updateStatus(id, status, details == QLatin1String("-") ? std::nullopt
                                                                                     : std::optional<QString>(details)));
        const Mount back = *awaitTask(Mount::getMount(id));
        QCOMPARE(back.status(), status);
        QCOMPARE(back.lastError().value_or(QStringLiteral("-")), lastError);
    }

    void mountLookupsNeverThrowOnStatementErrors()
    {
        Mount m;
        m.setRcloneInfo(QStringLiteral("a"));
        m.setRemoteName(QStringLiteral("b"));
        m.setRemotePath(QStringLiteral("c"));
        m.setMountPoint(QStringLiteral("/mnt/x"));
        const qint64 id = awaitTask(Mount::insert(m));
        QCOMPARE(awaitTask(Mount::findByMountConfig(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                                         QStringLiteral("/mnt/x")))
                     ->id(),
                 id);
        // The mount point alone differs: all four parts have to match.
        QVERIFY(!awaitTask(Mount::findByMountConfig(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                                          QStringLiteral("/mnt/y"))));
        // With the table gone the lookups answer as if there were no mounts, and insert() gives
        // -1; none of them throws.
        _f->sql(QStringLiteral("DROP TABLE mounts"));
        QVERIFY(!awaitTask(Mount::findByMountConfig(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                                          QStringLiteral("/mnt/x"))));
        QVERIFY(awaitTask(Mount::getAll()).isEmpty());
        QCOMPARE(awaitTask(Mount::insert(m)), qint64(-1));
    }

    void groupSavedTwiceInOneRunKeepsOneRow()
    {
        awaitTask(DbJobGroupInfo::saveJobGroup(liveGroup(QStringLiteral("job/5"), {"a.txt", "b.txt"})));
        // Same id and same start as the save before, so this is the same job saved again: its row
        // stays and its file list is replaced.
        const qint64 id =
            awaitTask(DbJobGroupInfo::saveJobGroup(liveGroup(QStringLiteral("job/5"), {"c.txt"})));
        const auto all = awaitTask(DbJobGroupInfo::getAll());
        QCOMPARE(all.size(), 1);
        QCOMPARE(all.first().id(), id);
        const auto found = awaitTask(DbJobGroupInfo::getByJobGroupIdString(QStringLiteral("job/5")));
        QVERIFY(found);
        QCOMPARE(names(awaitTask(found->getTransferredItems())), QStringList{"c.txt"});
        // Counted in the table itself: the rows of a.txt and b.txt have to be deleted, not just
        // cut off from the group.
        QCOMPARE(_f->sql(QStringLiteral("SELECT id FROM TransferredItem")).size(), 1);

        QCOMPARE(found->jobGroupTypeEnum(), JobGroupType::sync);
        QCOMPARE(found->isCancelJob(), true);
        QCOMPARE(found->speed(), 12.5);
        QCOMPARE(found->startTimeAsDateTime(), QDateTime(QDate(2026, 3, 1), QTime(8, 30)));
        const auto item = awaitTask(found->getTransferredItems()).first();
        QCOMPARE(item.checked(), true);
        // The nine digits of the fraction are cut to milliseconds, .123456789 to 123, and the Z
        // makes it a time in UTC.
        QCOMPARE(item.startedAtAsDateTime()->toUTC(), QDateTime(QDate(2026, 3, 1), QTime(8, 30, 0, 123), Qt::UTC));
        QVERIFY(item.isNull(QStringLiteral("completed_at")));
    }

    // A run its flags made dry reads back as one after a restart, not as a
    // run that changed files.
    void dryRunGroupReadsBackAsOne_data()
    {
        QTest::addColumn<bool>("dry");
        QTest::newRow("dry run") << true;
        QTest::newRow("real run") << false;
    }
    void dryRunGroupReadsBackAsOne()
    {
        QFETCH(bool, dry);
        JobGroupInfo group = liveGroup(QStringLiteral("job/6"), {"a.txt"});
        // The type stays sync, so the dry run has to be stored as a fact of its own.
        group.isDryRun = dry;
        awaitTask(DbJobGroupInfo::saveJobGroup(group));
        const QList<JobGroupInfoPtr> read = awaitTask(DbJobGroupInfo::loadCompletedJobGroups());
        QCOMPARE(read.size(), 1);
        QCOMPARE(read.first()->isDryRun, dry);
    }

    // A retry and the group it retried read back linked, also when the
    // retried row was renamed meanwhile (a later job took its id); a retry
    // whose group is gone reads back without a link.
    void retryReadsBackLinked()
    {
        JobGroupInfo failed = liveGroup(QStringLiteral("job/6"), {"a.txt"});
        failed.errors = 1;
        const qint64 failedRow = awaitTask(DbJobGroupInfo::saveJobGroup(failed));
        QVERIFY(failedRow > 0);
        JobGroupInfo retry = liveGroup(QStringLiteral("job/7"), {"a.txt"});
        // The link is the row id and not "job/6", since that name passes to a later job below
        // while the row keeps its id.
        retry.retryOfRowId = failedRow;
        awaitTask(DbJobGroupInfo::saveJobGroup(retry));
        JobGroupInfo lost = liveGroup(QStringLiteral("job/8"), {"a.txt"});
        // No row has this id, as if the retried group had been deleted.
        lost.retryOfRowId = failedRow + 100;
        awaitTask(DbJobGroupInfo::saveJobGroup(lost));
        // Another job 6 (rclone restarted): the failed row keeps its id
        // under another name.
        JobGroupInfo another = liveGroup(QStringLiteral("job/6"), {"b.txt"});
        // The later start is what makes this another job 6 and not a second save of the first.
        another.startTime = failed.startTime.addSecs(3600);
        awaitTask(DbJobGroupInfo::saveJobGroup(another));
        QHash<QString, JobGroupInfoPtr> read;
        // The map has to keep the groups alive: retryOf does not own the group it points to, and
        // lock() would give nothing once that group is gone.
        for (const JobGroupInfoPtr &g : awaitTask(DbJobGroupInfo::loadCompletedJobGroups()))
            read.insert(g->jobGroupIdString, g);
        // The new job/6, the renamed one, job/7 and job/8. Keyed by identifier, so four entries
        // also mean four different names.
        QCOMPARE(read.size(), 4);
        const JobGroupInfoPtr retried = read.value(QStringLiteral("job/7"))->retryOf.lock();
        QVERIFY(retried);
        QCOMPARE(retried->storedRowId, failedRow);
        QVERIFY(retried->jobGroupIdString.startsWith(QStringLiteral("job/6#")));
        QVERIFY(read.value(QStringLiteral("job/8"))->retryOf.expired());
        QVERIFY(read.value(QStringLiteral("job/6"))->retryOf.expired());
    }

    // rclone numbers its jobs from 1 again after a restart or on another
    // connection: a later group of the same id in this run is another job,
    // and the earlier one is kept under a name of its own.
    void anotherJobOfTheSameIdInThisRunKeepsBoth()
    {
        const qint64 earlierId =
            awaitTask(DbJobGroupInfo::saveJobGroup(liveGroup(QStringLiteral("job/5"), {"a.txt", "b.txt"})));
        JobGroupInfo later = liveGroup(QStringLiteral("job/5"), {"c.txt"});
        // 90 seconds on, with the same id and in the same program run: the start is all that tells
        // the two jobs apart.
        later.startTime = later.startTime.addSecs(90);
        const qint64 laterId = awaitTask(DbJobGroupInfo::saveJobGroup(later));
        QVERIFY(laterId != earlierId);
        const auto all = awaitTask(DbJobGroupInfo::getAll());
        QCOMPARE(all.size(), 2);
        const auto current = awaitTask(DbJobGroupInfo::getByJobGroupIdString(QStringLiteral("job/5")));
        QCOMPARE(current->id(), laterId);
        QCOMPARE(names(awaitTask(current->getTransferredItems())), QStringList{"c.txt"});
        // The later group comes first in getAll(), so the earlier one is at index 1.
        const DbJobGroupInfo earlier = all.at(1);
        QCOMPARE(earlier.id(), earlierId);
        // Checks just the start of the name, since the session id alone cannot be the whole of it:
        // two jobs renamed in one run need different names, as the third job below shows.
        QVERIFY(earlier.jobGroupIdString()->startsWith(QStringLiteral("job/5#") + Global::sessionId()));
        QCOMPARE(names(awaitTask(earlier.getTransferredItems())), (QStringList{"a.txt", "b.txt"}));
        // Both come back, the earlier one still as job 5.
        const auto loaded = awaitTask(DbJobGroupInfo::loadCompletedJobGroups());
        QCOMPARE(loaded.size(), 2);
        // The number is read from the identifier without what follows the "#".
        QCOMPARE(loaded.at(1)->rcloneJobId(), std::optional<qint64>(5));

        // A third job 5 keeps the other two.
        JobGroupInfo third = liveGroup(QStringLiteral("job/5"), {});
        third.startTime = later.startTime.addSecs(90);
        awaitTask(DbJobGroupInfo::saveJobGroup(third));
        QStringList ids;
        for (const auto &row : awaitTask(DbJobGroupInfo::getAll()))
            ids << *row.jobGroupIdString();
        QCOMPARE(ids.size(), 3);
        // Both earlier groups were renamed in the same run; the set shows that their names still
        // differ.
        QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), 3);
        QCOMPARE(ids.first(), QStringLiteral("job/5"));
    }

    void sameJobIdInALaterRunKeepsTheEarlierGroup()
    {
        // A group of an earlier program run, with its files.
        DbJobGroupInfo earlier = DbJobGroupInfo::fromJobGroupInfo(liveGroup(QStringLiteral("job/1"), {}));
        // Stands for a group left by another run of the program. It is stored through save(), as
        // saveJobGroup() would put it under the session id of this run.
        earlier.setSessionId(QStringLiteral("earlier1"));
        DbTransferredItem file;
        file.setName(QStringLiteral("old.txt"));
        const qint64 earlierId = awaitTask(DbJobGroupInfo::save(earlier, {file}));

        const qint64 newId = awaitTask(DbJobGroupInfo::saveJobGroup(liveGroup(QStringLiteral("job/1"), {"new.txt"})));
        // Both groups have the same id and the same start, so the session id has to be enough to
        // keep them apart.
        QVERIFY(newId != earlierId);
        const auto all = awaitTask(DbJobGroupInfo::getAll());
        QCOMPARE(all.size(), 2);
        // The earlier row is renamed with the session it came from, not with the present one, and
        // the plain name goes to the new group.
        QCOMPARE(all.at(1).jobGroupIdString(), QStringLiteral("job/1#earlier1"));
        QCOMPARE(names(awaitTask(all.at(1).getTransferredItems())), QStringList{"old.txt"});
        const auto current = awaitTask(DbJobGroupInfo::getByJobGroupIdString(QStringLiteral("job/1")));
        QCOMPARE(current->id(), newId);
        QCOMPARE(current->sessionId(), Global::sessionId());

        // Both come back; identifiers that are no job id and hidden groups do not.
        DbJobGroupInfo odd = DbJobGroupInfo::fromJobGroupInfo(liveGroup(QStringLiteral("global_stats"), {}));
        // This row is stored, yet its identifier is no job id, so loading has to pass over it.
        awaitTask(DbJobGroupInfo::insert(odd));
        JobGroupInfo hidden = liveGroup(QStringLiteral("job/2"), {});
        hidden.visible = false;
        awaitTask(DbJobGroupInfo::saveJobGroup(hidden));
        const auto loaded = awaitTask(DbJobGroupInfo::loadCompletedJobGroups());
        QStringList ids;
        for (const auto &g : loaded) {
            ids << g->jobGroupIdString;
            QVERIFY(g->isFinished);
        }
        // Newest first, without global_stats and without the hidden job/2.
        QCOMPARE(ids, (QStringList{"job/1", "job/1#earlier1"}));
        QCOMPARE(loaded.first()->transferredItemMap.keys(), QStringList{"new.txt"});
        // The one error that liveGroup() sets comes back as the count the loaded group starts
        // from.
        QCOMPARE(loaded.first()->initialErrors, 1);
    }

    void insertingAGroupNeverDeletesAnotherWithTheSameIdentifier()
    {
        const qint64 kept = awaitTask(DbJobGroupInfo::saveJobGroup(liveGroup(QStringLiteral("job/3"), {"a.txt"})));
        DbJobGroupInfo other = DbJobGroupInfo::fromJobGroupInfo(liveGroup(QStringLiteral("job/3"), {}));
        // `other` has no row id yet but an identifier already taken. Replacing the stored row
        // would delete it together with its files, so insert() has to throw.
        QVERIFY_THROWS_EXCEPTION(DbError, awaitTask(DbJobGroupInfo::insert(other)));
        QCOMPARE(_f->sql(QStringLiteral("SELECT id FROM TransferredItem WHERE jobGroupInfoId = ?"), {kept}).size(), 1);

        // The row of the same id is overwritten in place.
        other.setId(kept);
        other.setJobName(QStringLiteral("renamed"));
        QCOMPARE(awaitTask(DbJobGroupInfo::insert(other)), kept);
        QCOMPARE(awaitTask(DbJobGroupInfo::getAll()).first().jobName(), QStringLiteral("renamed"));
        // a.txt is still there, so the row was changed in place and not deleted and written again.
        QCOMPARE(_f->sql(QStringLiteral("SELECT id FROM TransferredItem WHERE jobGroupInfoId = ?"), {kept}).size(), 1);
    }

    void groupAndFilesAreSavedTogetherOrNotAtAll()
    {
        // Makes the database refuse a file named "bad", so that the save fails after it has begun.
        _f->sql(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON TransferredItem WHEN NEW.name = 'bad' "
                               "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        QVERIFY_THROWS_EXCEPTION(DbError, awaitTask(DbJobGroupInfo::saveJobGroup(
                                              liveGroup(QStringLiteral("job/9"), {"good", "bad"}))));
        // The group and the file "good" have to go with the refused one: a group without its files
        // would read back as a complete record.
        QVERIFY(awaitTask(DbJobGroupInfo::getAll()).isEmpty());
        QVERIFY(_f->sql(QStringLiteral("SELECT id FROM TransferredItem")).isEmpty());
    }

    void storedTypeTextsAndUnsavedGroups()
    {
        DbJobGroupInfo g;
        // No type set gives no value at all, while a text that names no known type gives `none`.
        QVERIFY(!g.jobGroupTypeEnum());
        g.setJobGroupType(QStringLiteral("Teleport"));
        QCOMPARE(g.jobGroupTypeEnum(), JobGroupType::none);
        g.setJobGroupTypeEnum(JobGroupType::newFolder);
        // The stored text has a space and capitals, unlike the name of the enum value; stored rows
        // depend on it.
        QCOMPARE(g.jobGroupType(), QStringLiteral("New Folder"));
        // The group was never saved and has no row id to look for, so it has no files and nothing
        // is thrown.
        QVERIFY(awaitTask(g.getTransferredItems()).isEmpty());
    }

private:
    std::unique_ptr<DbFolderFixture> _f;
};

TARN_TEST_MAIN(TestDbRecords)
#include "test_db_records.moc"
