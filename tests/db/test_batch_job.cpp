/*
 * Checks how batch jobs and the history of their runs are stored, read back and deleted, against a
 * real database in a temporary folder. QtTest calls init() and cleanup() around each data row, so
 * every case starts with an empty database of its own and may insert the same titles again. Jobs
 * come from makeBatch() and runs from addRun(). The database calls are coroutines that awaitTask()
 * runs to their end, one after the other, and it rethrows what they throw, which the checks for
 * DbError need.
 */
#include "db_test_util.h"

#include "db/batch_job_history.h"
#include "db/batch_job.h"

namespace {
BatchJob makeBatch(const QString &title)
{
    BatchJob job;
    job.setTitle(title);
    job.setConnectionName(QStringLiteral("Embedded Rclone"));
    // The parameters hold braces and wildcards on purpose: storedRoundTrip() compares the steps
    // read back with these, so such text has to come back as written.
    job.setSteps({BatchStep(QStringLiteral("step1"), BatchStepType::mkdir,
                            {{QStringLiteral("remote"), QStringLiteral("left")},
                             {QStringLiteral("folder_name"), QStringLiteral("{{current_date}}")}},
                            0),
                  BatchStep(QStringLiteral("step2"), BatchStepType::copyFiles,
                            {{QStringLiteral("src_path"), QStringLiteral("**/*.jpg")}}, 1)});
    return job;
}

// Gives the id of the new row, or -1 when the insert is refused, as for a batchJobId that has no
// job.
qint64 addRun(qint64 batchJobId, const QString &start)
{
    BatchJobHistory h;
    h.setBatchJobId(batchJobId);
    h.setStartTime(start);
    h.setStatus(QStringLiteral("success"));
    return awaitTask(BatchJobHistory::insert(h));
}
} // namespace

class TestBatchJob : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { _f = std::make_unique<DbFolderFixture>(); }
    // Ends the fixture while the folder is still there: its destructor closes the database first,
    // and its temporary folder goes after that.
    void cleanup() { _f.reset(); }

    void readingSteps_data()
    {
        QTest::addColumn<QVariant>("stepsJson");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QStringList>("types"); // stored type texts of the steps read
        // A complete step but for its type, so the rows built from it differ in nothing else.
        const QString ok = QStringLiteral(R"({"id":"s","type":"%1","parameters":{"a":"b"},"order":0})");
        // A job without stored steps is readable and has none; "{}" below is a value that is there
        // but is no list, and so unreadable.
        QTest::newRow("NULL") << QVariant() << true << QStringList();
        QTest::newRow("empty") << QVariant(QString()) << true << QStringList();
        QTest::newRow("object") << QVariant(QStringLiteral("{}")) << false << QStringList();
        QTest::newRow("numbers") << QVariant(QStringLiteral("[1,2]")) << false << QStringList();
        QTest::newRow("not JSON") << QVariant(QStringLiteral("[{")) << false << QStringList();
        // The number 1 where a text belongs makes the whole list unreadable, not just this step.
        QTest::newRow("numeric parameter")
            << QVariant(QStringLiteral(R"([{"id":"s","type":"mkdir","parameters":{"a":1},"order":0}])")) << false
            << QStringList();
        QTest::newRow("no order") << QVariant(QStringLiteral(R"([{"id":"s","type":"mkdir","parameters":{}}])")) << false
                                  << QStringList();
        // The stored "copy" is read as copyFolder. Case counts: "Copy" in the next row is not
        // translated and stays an unknown type.
        QTest::newRow("old copy name") << QVariant(QLatin1Char('[') + ok.arg(QStringLiteral("copy")) + QLatin1Char(']'))
                                       << true << QStringList{"copyFolder"};
        QTest::newRow("unknown type kept")
            << QVariant(QLatin1Char('[') + ok.arg(QStringLiteral("Copy")) + QLatin1Char(',')
                        + ok.arg(QStringLiteral("teleport")) + QLatin1Char(']'))
            << true << QStringList{"Copy", "teleport"};
    }
    void readingSteps()
    {
        QFETCH(QVariant, stepsJson);
        QFETCH(bool, readable);
        QFETCH(QStringList, types);
        BatchJob job;
        job.setValue(QStringLiteral("stepsJson"), stepsJson);
        const BatchStepList list = job.steps();
        QCOMPARE(list.readable(), readable);
        QStringList got;
        for (const BatchStep &s : list.steps) {
            got << s.typeText();
            // In the expected lists copyFolder is the one known type. The others have to give
            // unknown while typeText() still holds the stored text, so that it is not lost.
            if (s.typeText() != QLatin1String("copyFolder"))
                QCOMPARE(s.type(), BatchStepType::unknown);
        }
        QCOMPARE(got, types);
        QVERIFY(BatchStepTypeExtension::outputVariables(BatchStepType::unknown).isEmpty());
    }

    void storedRoundTrip()
    {
        const BatchJob job = makeBatch(QStringLiteral("Photos"));
        const qint64 id = awaitTask(BatchJob::insert(job));
        const auto all = awaitTask(BatchJob::getByConnectionName(QStringLiteral("Embedded Rclone")));
        QCOMPARE(all.size(), 1);
        const BatchJob back = all.first();
        QCOMPARE(back.id(), id);
        QCOMPARE(back.steps().steps, job.steps().steps);
        // makeBatch() sets no schedule, so these two values are defaults.
        QCOMPARE(back.scheduleEnabled(), qint64(0));
        QCOMPARE(back.scheduleMinutes(), QString(""));
        // Fails when a key is added to or dropped from toJson(); the number has to move with it.
        QCOMPARE(back.toJson().keys().size(), 12);
        QCOMPARE(back.toString(), QStringLiteral("BatchJob{id: %1, title: Photos, steps: 2}").arg(id));
        // The connection name is matched with its case.
        QVERIFY(awaitTask(BatchJob::getByConnectionName(QStringLiteral("embedded rclone"))).isEmpty());
    }

    void insertNeverReplacesAJobAndItsHistory()
    {
        const qint64 id = awaitTask(BatchJob::insert(makeBatch(QStringLiteral("First"))));
        addRun(id, QStringLiteral("2026-01-01T10:00:00.000"));
        BatchJob clash = makeBatch(QStringLiteral("Second"));
        // With the id taken, an insert that replaced the row would lose "First" and could take its
        // run along, so it has to throw instead.
        clash.setId(id);
        QVERIFY_THROWS_EXCEPTION(DbError, awaitTask(BatchJob::insert(clash)));
        QCOMPARE(awaitTask(BatchJob::getAll()).first().title(), QStringLiteral("First"));
        QCOMPARE(awaitTask(BatchJobHistory::getHistoryOfBatchJob(id)).size(), 1);
    }

    void deletingAJobDeletesItsHistory()
    {
        const qint64 gone = awaitTask(BatchJob::insert(makeBatch(QStringLiteral("Gone"))));
        const qint64 kept = awaitTask(BatchJob::insert(makeBatch(QStringLiteral("Kept"))));
        addRun(gone, QStringLiteral("2026-01-01T10:00:00.000"));
        addRun(kept, QStringLiteral("2026-01-01T10:00:00.000"));
        awaitTask(BatchJob::remove(gone));
        // Asks the table itself, so the run must really be gone and not just be left out by a
        // lookup.
        QVERIFY(_f->sql(QStringLiteral("SELECT id FROM batch_job_history WHERE batchJobId = ?"), {gone}).isEmpty());
        QCOMPARE(awaitTask(BatchJobHistory::getHistoryOfBatchJob(kept)).size(), 1);
        // A run of a job that does not exist is refused, answered with -1.
        QCOMPARE(addRun(gone, QStringLiteral("2026-01-02T10:00:00.000")), qint64(-1));
    }

    void titleUniqueness_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("withOwnId");
        QTest::addColumn<bool>("unique");
        QTest::newRow("taken") << "Nightly" << false << false;
        // The id leaves the edited job itself out of the search.
        QTest::newRow("own title while editing") << "Nightly" << true << true;
        QTest::newRow("case differs") << "nightly" << false << true;
    }
    void titleUniqueness()
    {
        QFETCH(QString, title);
        QFETCH(bool, withOwnId);
        QFETCH(bool, unique);
        const qint64 id = awaitTask(BatchJob::insert(makeBatch(QStringLiteral("Nightly"))));
        QCOMPARE(awaitTask(BatchJob::isTitleUnique(title, withOwnId ? std::optional<qint64>(id) : std::nullopt)),
                 unique);
    }

    void historyNewestFirstAndByStartBound()
    {
        const qint64 id = awaitTask(BatchJob::insert(makeBatch(QStringLiteral("Runs"))));
        // Stored as January, March, February, so neither the order of insertion nor its reverse
        // gives the expected March, February, January.
        addRun(id, QStringLiteral("2026-01-01T10:00:00.000"));
        addRun(id, QStringLiteral("2026-03-01T10:00:00.000"));
        addRun(id, QStringLiteral("2026-02-01T10:00:00.000"));
        const auto starts = [](const QList<BatchJobHistory> &rows) {
            QStringList out;
            for (const auto &r : rows)
                out << r.startTime()->left(7);
            return out;
        };
        QCOMPARE(starts(awaitTask(BatchJobHistory::getHistoryOfBatchJobWithDateRange(id, std::nullopt, std::nullopt))),
                 (QStringList{"2026-03", "2026-02", "2026-01"}));
        // The bound is midnight of February 1: the run at 10:00 that day is in, January's is out.
        // A missing bound leaves its side open.
        QCOMPARE(starts(awaitTask(BatchJobHistory::getHistoryOfBatchJobWithDateRange(
                     id, QDateTime(QDate(2026, 2, 1), QTime(0, 0)), std::nullopt))),
                 (QStringList{"2026-03", "2026-02"}));
    }

private:
    // A pointer, so that cleanup() can end the fixture between cases.
    std::unique_ptr<DbFolderFixture> _f;
};

TARN_TEST_MAIN(TestBatchJob)
#include "test_batch_job.moc"
