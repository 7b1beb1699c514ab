/*
 * Exercises BatchHistoryNotifier against a database fixture that is built anew for each test
 * function and each data row. init stores two jobs first and then their runs, since a run needs
 * the id of its job. The tests wait for the notifier's tasks with awaitTask and then read
 * n.state(), where a run is recognised by the label kept in its log.
 */
#include "../../db/db_test_util.h"
#include "test_env.h"

#include "controller/batch/batch_history_notifier.h"

#include <QSignalSpy>

using namespace Qt::StringLiterals;

namespace {
// A run whose label (its log) names it in the checks.
void addRun(qint64 jobId, const QString &label, const QString &start)
{
    BatchJobHistory h;
    h.setBatchJobId(jobId);
    h.setStartTime(start);
    h.setStatus(u"success"_s);
    h.setExecutionLog(label);
    // On failure QVERIFY records it and returns from this helper only; the calling function
    // carries on.
    QVERIFY(awaitTask(BatchJobHistory::insert(h)) > 0);
}

BatchJob addJob(const QString &title)
{
    BatchJob b;
    b.setTitle(title);
    // The id that the insert yields is put on the object because init dereferences id() to attach
    // runs.
    b.setId(awaitTask(BatchJob::insert(b)));
    return b;
}

QStringList labels(const BatchHistoryNotifier &n)
{
    QStringList out;
    // Keeps the order of the state, so comparing labels checks the sorting too. A run without a
    // log gives an empty label and still counts.
    for (const BatchJobHistory &h : n.state()->histories)
        out << h.executionLog().value_or(QString());
    return out;
}
} // namespace

// The workflow of a batch job's history without widgets: ranges of whole
// days, the newest read winning, deleting, and a failed read.
class TestBatchHistoryNotifier : public QObject {
    Q_OBJECT
    std::unique_ptr<DbFolderFixture> _db;
    BatchJob _job;
    BatchJob _other;

private Q_SLOTS:
    void init()
    {
        _db = std::make_unique<DbFolderFixture>();
        _job = addJob(u"Nightly"_s);
        _other = addJob(u"Other"_s);
        // The runs sit on the edges of 15 January: A on its first millisecond, B in its last
        // second, D one millisecond before it and C on the next midnight. C also has no
        // milliseconds in its text, so the bounds meet both forms.
        addRun(*_job.id(), u"A"_s, u"2026-01-15T00:00:00.000"_s);
        addRun(*_job.id(), u"B"_s, u"2026-01-15T23:59:59.500"_s);
        addRun(*_job.id(), u"C"_s, u"2026-01-16T00:00:00"_s);
        addRun(*_job.id(), u"D"_s, u"2026-01-14T23:59:59.999"_s);
        addRun(*_other.id(), u"other"_s, u"2026-01-15T10:00:00.000"_s);
    }
    // Without this, the assignment in init would build the new fixture while the old one still
    // exists.
    void cleanup() { _db.reset(); }

    void ranges_data()
    {
        QTest::addColumn<std::optional<QDate>>("from");
        QTest::addColumn<std::optional<QDate>>("to");
        QTest::addColumn<QStringList>("shown");
        const QDate d15(2026, 1, 15), d16(2026, 1, 16);
        using D = std::optional<QDate>;
        QTest::newRow("all") << D() << D() << QStringList{u"C"_s, u"B"_s, u"A"_s, u"D"_s};
        QTest::newRow("one whole day") << D(d15) << D(d15) << QStringList{u"B"_s, u"A"_s};
        QTest::newRow("from only") << D(d15) << D() << QStringList{u"C"_s, u"B"_s, u"A"_s};
        QTest::newRow("to only") << D() << D(d15) << QStringList{u"B"_s, u"A"_s, u"D"_s};
        // A reversed range is an empty result and not a failure: ranges() also expects loadError
        // to be empty for this row.
        QTest::newRow("from after to") << D(d16) << D(d15) << QStringList{};
    }
    void ranges()
    {
        QFETCH(std::optional<QDate>, from);
        QFETCH(std::optional<QDate>, to);
        QFETCH(QStringList, shown);
        BatchHistoryNotifier n(_job);
        // The state counts as loading from construction on, before a read has been asked for.
        QVERIFY(n.state()->loading);
        awaitTask(n.setRange(from, to));
        QVERIFY(!n.state()->loading);
        QCOMPARE(n.state()->fromDate, from);
        QCOMPARE(n.state()->toDate, to);
        QCOMPARE(labels(n), shown);
        QVERIFY(n.state()->loadError.isEmpty());
    }

    // Two reads in a row: only the newer one lands, and only once.
    void onlyTheNewestReadCounts()
    {
        BatchHistoryNotifier n(_job);
        QSignalSpy loaded(&n, &BatchHistoryNotifier::loaded);
        // A QCoro task starts running when it is called, so both reads are requested before either
        // is awaited. The older range covers only 16 January; if its result landed last, the
        // labels would be just C.
        QCoro::Task<> older = n.setRange(QDate(2026, 1, 16), QDate(2026, 1, 16));
        QCoro::Task<> newer = n.setRange(std::nullopt, std::nullopt);
        awaitTask(std::move(older));
        awaitTask(std::move(newer));
        QCOMPARE(loaded.count(), 1);
        QCOMPARE(labels(n), (QStringList{u"C"_s, u"B"_s, u"A"_s, u"D"_s}));
    }

    // Deleting one run or all takes only this job's runs and reads again;
    // a read that fails keeps the runs read before and says why.
    void deletingAndFailedRead()
    {
        BatchHistoryNotifier n(_job);
        awaitTask(n.load());
        // Index 1 is B, because the runs come newest first: C, B, A, D.
        const qint64 b = *n.state()->histories.at(1).id();
        awaitTask(n.deleteRun(b));
        QCOMPARE(labels(n), (QStringList{u"C"_s, u"A"_s, u"D"_s}));
        QVERIFY(awaitTask(n.deleteAll()));
        QVERIFY(n.state()->histories.isEmpty());
        QCOMPARE(awaitTask(BatchJobHistory::getHistoryOfBatchJob(*_other.id())).size(), 1);

        addRun(*_job.id(), u"E"_s, u"2026-01-17T08:00:00"_s);
        awaitTask(n.load());
        QCOMPARE(labels(n), QStringList{u"E"_s});
        // With the table gone the next read has to fail. This stays at the end because no run can
        // be stored or read afterwards.
        _db->sql(u"DROP TABLE batch_job_history"_s);
        awaitTask(n.load());
        QVERIFY(!n.state()->loading);
        QVERIFY(!n.state()->loadError.isEmpty());
        QCOMPARE(labels(n), QStringList{u"E"_s});
    }
};

TARN_TEST_MAIN(TestBatchHistoryNotifier)

#include "test_batch_history_notifier.moc"
