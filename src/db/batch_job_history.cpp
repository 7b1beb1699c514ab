/*
 * Stores the finished runs of batch jobs in table batch_job_history and reads them back, newest
 * start first. insert() replaces a row on conflict and turns failures into -1, while
 * insertUnlessMinuteCovered() checks and inserts in one transaction and lets errors through. The
 * range filters compare start times as text, which works as long as the times are written in one
 * local ISO form.
 */
#include "db/batch_job_history.h"

#include "db/database.h"

using namespace Qt::StringLiterals;

namespace {
} // namespace

BatchJobHistory::BatchJobHistory() : DbRecord(&columns()) {}

const QList<DbField> &BatchJobHistory::columns()
{
    using K = DbFieldKind;
    static const QList<DbField> fields{
        {u"id"_s, K::Integer},           {u"batchJobId"_s, K::Integer},
        {u"startTime"_s, K::Text},       {u"endTime"_s, K::Text},
        {u"elapsedTime"_s, K::Integer},  {u"status"_s, K::Text},
        {u"stepsCompleted"_s, K::Integer}, {u"totalSteps"_s, K::Integer},
        {u"failedStepId"_s, K::Text},    {u"errorMessage"_s, K::Text},
        {u"executionLog"_s, K::Text},
    };
    return fields;
}

QCoro::Task<qint64> BatchJobHistory::insert(BatchJobHistory history)
{
    // An exception from an awaited task is thrown again at its co_await, so this covers a failure
    // to open the database as well as one of the insert itself.
    try {
        auto db = co_await JobDatabase::database();
        co_return co_await db->insert(u"batch_job_history"_s, history.writeMap(),
                                      SqliteConnection::Conflict::Replace);
    } catch (const std::exception &) {
        co_return -1;
    }
}

QCoro::Task<std::optional<qint64>> BatchJobHistory::insertUnlessMinuteCovered(BatchJobHistory history,
                                                                              QDateTime minute)
{
    auto db = co_await JobDatabase::database();
    // A record without a batch job id is looked up as job 0.
    const qint64 batchJobId = history.batchJobId().value_or(0);
    const DbValues values = history.writeMap();
    const QString from = dbLocalIsoText(minute);
    // For the minute 09:30 the limits are 09:30:00 and 09:31:00. A run from 09:28:00 to 09:30:10
    // covers it, and so does one started at 09:30:40. A run that ended at 09:29:50 does not, nor
    // does one started at 09:31:00, as the upper limit is excluded.
    const QString to = dbLocalIsoText(minute.addSecs(60));
    // The lookup and the insert share one transaction, so no other window process can add a
    // covering run between them. A row whose endTime is null can match through its start only,
    // since a comparison with NULL is not true in SQL.
    std::function<std::optional<qint64>(SqliteConnection &)> guarded = [batchJobId, values, from,
                                                                         to](SqliteConnection &conn) {
        // Local times of one form: they compare as text.
        const auto covering = conn.query(u"SELECT id FROM batch_job_history WHERE batchJobId = ? AND startTime < ? "
                                         "AND (startTime >= ? OR endTime >= ?) LIMIT 1"_s,
                                         {batchJobId, to, from, from});
        // The empty optional tells the caller that nothing was written, apart from any row id.
        if (!covering.isEmpty())
            return std::optional<qint64>();
        return std::optional<qint64>(conn.insert(u"batch_job_history"_s, values));
    };
    co_return co_await db->transaction<std::optional<qint64>>(guarded);
}

QCoro::Task<QList<BatchJobHistory>> BatchJobHistory::getHistoryOfBatchJob(qint64 batchJobId)
{
    auto db = co_await JobDatabase::database();
    co_return recordsFromRows<BatchJobHistory>(co_await db->query(
        u"SELECT * FROM batch_job_history WHERE batchJobId = ? ORDER BY startTime DESC"_s, dbArgs(batchJobId)));
}

QCoro::Task<QList<BatchJobHistory>> BatchJobHistory::getHistoryOfBatchJobWithDateRange(qint64 batchJobId,
                                                                                       std::optional<QDateTime> from,
                                                                                       std::optional<QDateTime> to)
{
    // With neither bound the default limits are not applied, so runs outside those years are
    // returned too.
    if (!from && !to)
        co_return co_await getHistoryOfBatchJob(batchJobId);
    // BETWEEN includes both ends, and compares the texts that dbDateRange() makes from the two
    // times.
    const auto [lower, upper] = dbDateRange(from, to);
    auto db = co_await JobDatabase::database();
    co_return recordsFromRows<BatchJobHistory>(co_await db->query(
        u"SELECT * FROM batch_job_history WHERE batchJobId = ? AND startTime BETWEEN ? AND ? "
                       "ORDER BY startTime DESC"_s, dbArgs(batchJobId, lower, upper)));
}

QCoro::Task<QList<BatchJobHistory>> BatchJobHistory::getHistoryOfBatchJobInDays(qint64 batchJobId,
                                                                                std::optional<QDate> firstDay,
                                                                                std::optional<QDate> lastDay)
{
    // Start times are local ISO texts ("2026-01-05T09:00:00.000", with or
    // without the fraction). A bare date text sorts before every time of
    // its day, so ">= first day" and "< day after the last" take whole days
    // whatever the precision of the stored time.
    const QString lower = firstDay ? firstDay->toString(Qt::ISODate) : QString();
    // The limit is the day after, compared with "<": a last day of 2026-01-31 gives "2026-02-01",
    // and a start of "2026-01-31T23:59:59.999" still sorts before it.
    const QString upper = lastDay ? lastDay->addDays(1).toString(Qt::ISODate) : QString();
    auto db = co_await JobDatabase::database();
    // The placeholders are bound by position, which is why each limit is passed twice: once for
    // the test that leaves its side open, once for the comparison.
    co_return recordsFromRows<BatchJobHistory>(co_await db->query(
        u"SELECT * FROM batch_job_history WHERE batchJobId = ? AND (? = '' OR startTime >= ?) "
        "AND (? = '' OR startTime < ?) ORDER BY startTime DESC"_s,
        dbArgs(batchJobId, lower, lower, upper, upper)));
}

QCoro::Task<> BatchJobHistory::remove(qint64 id)
{
    auto db = co_await JobDatabase::database();
    co_await db->execute(u"DELETE FROM batch_job_history WHERE id = ?"_s, dbArgs(id));
}

QCoro::Task<> BatchJobHistory::deleteAll(qint64 batchJobId)
{
    auto db = co_await JobDatabase::database();
    co_await db->execute(u"DELETE FROM batch_job_history WHERE batchJobId = ?"_s, dbArgs(batchJobId));
}

QString BatchJobHistory::toString() const
{
    // Values that were never set print as "null", so a missing number cannot be mistaken for 0.
    const auto text = [](const std::optional<QString> &v) { return v.value_or(u"null"_s); };
    const auto number = [](const std::optional<qint64> &v) { return v ? QString::number(*v) : u"null"_s; };
    return u"BatchJobHistory{id: %1, batchJobId: %2, startTime: %3, status: %4, stepsCompleted: %5/%6}"_s
        .arg(number(id()), number(batchJobId()), text(startTime()), text(status()), number(stepsCompleted()),
             number(totalSteps()));
}
