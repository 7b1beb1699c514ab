/*
 * Stores and reads the rows of table "history", which hold the runs of jobs, as DbRecord fields.
 * The database methods await JobDatabase::database() and hand it their SQL; the two guarded
 * inserts put a check and an insert into one transaction. They share the status text "running"
 * with isJobRunning and resetAllJobStatuses, so its spelling has to agree everywhere. Start times
 * are compared as local text in the form isoText gives.
 */
#include "db/history.h"

#include "db/database.h"

using namespace Qt::StringLiterals;

namespace {
const QString kHistoryTable = u"history"_s;

} // namespace

History::History() : DbRecord(&columns()) {}

// The names serve as keys for reading rows and writing them, so they must match the table's
// columns. The list is static because records keep a pointer to it.
const QList<DbField> &History::columns()
{
    using K = DbFieldKind;
    static const QList<DbField> fields{
        {u"id"_s, K::Integer},          {u"jobId"_s, K::Integer},
        {u"startTime"_s, K::Text},      {u"elapsedTime"_s, K::Integer},
        {u"status"_s, K::Text},         {u"numFiles"_s, K::Integer},
        {u"numBytes"_s, K::Integer},    {u"executionType"_s, K::Integer},
        {u"failureDetails"_s, K::Text},
    };
    return fields;
}

QString History::isoText(const QDateTime &time)
{
    return time.toLocalTime().toString(u"yyyy-MM-ddTHH:mm:ss.zzz"_s);
}

// A DbError from the insert becomes -1, but an exception while getting the database is raised
// before the try and reaches the caller.
QCoro::Task<qint64> History::insert(History history)
{
    auto db = co_await JobDatabase::database();
    try {
        co_return co_await db->insert(kHistoryTable, history.writeMap(), SqliteConnection::Conflict::Replace);
    } catch (const DbError &) {
        co_return -1;
    }
}

// Nullopt means the job already has a running row and nothing was written. Check and insert share
// a transaction so that two starts cannot both find the job idle. Unlike insert, this does not
// turn a DbError into -1.
QCoro::Task<std::optional<qint64>> History::insertUnlessRunning(History history)
{
    auto db = co_await JobDatabase::database();
    const qint64 jobId = history.jobId().value_or(0);
    const DbValues values = history.writeMap();
    std::function<std::optional<qint64>(SqliteConnection &)> guarded = [jobId, values](SqliteConnection &conn) {
        const auto running = conn.query(u"SELECT id FROM history WHERE jobId = ? AND status = ? LIMIT 1"_s,
                                        {jobId, u"running"_s});
        if (!running.isEmpty())
            return std::optional<qint64>();
        return std::optional<qint64>(conn.insert(kHistoryTable, values));
    };
    co_return co_await db->transaction<std::optional<qint64>>(guarded);
}

// The minute is the 60 seconds from the given time, which is not rounded here. For 10:05:00, a run
// started at 10:05:20 covers it, as does an earlier one still running. One started at 10:04:30
// covers it with an elapsedTime of 45, ending at 10:05:15, but not with 20, ending at 10:04:50. A
// run started at 10:06:00 or later does not count.
QCoro::Task<std::optional<qint64>> History::insertUnlessMinuteCovered(History history, QDateTime minute)
{
    auto db = co_await JobDatabase::database();
    const qint64 jobId = history.jobId().value_or(0);
    const DbValues values = history.writeMap();
    const QString from = isoText(minute);
    const QString to = isoText(minute.addSecs(60));
    std::function<std::optional<qint64>(SqliteConnection &)> guarded = [jobId, values, from,
                                                                         to](SqliteConnection &conn) {
        // The texts are local times of one form, so they compare as text;
        // julianday reads the same form for the end of a finished run.
        const auto covering = conn.query(
            u"SELECT id FROM history WHERE jobId = ? AND startTime < ? AND (startTime >= ? OR status = ? "
            "OR julianday(startTime) + COALESCE(elapsedTime, 0) / 86400.0 >= julianday(?)) LIMIT 1"_s,
            {jobId, to, from, u"running"_s, from});
        if (!covering.isEmpty())
            return std::optional<qint64>();
        return std::optional<qint64>(conn.insert(kHistoryTable, values));
    };
    co_return co_await db->transaction<std::optional<qint64>>(guarded);
}

// The record's id picks the row, so it has to be set.
QCoro::Task<> History::update(History history)
{
    auto db = co_await JobDatabase::database();
    co_await db->update(kHistoryTable, history.writeMap(), u"id = ?"_s, dbArgs(history.value(u"id"_s)));
}

QCoro::Task<std::optional<History>> History::getHistory(qint64 id)
{
    auto db = co_await JobDatabase::database();
    const auto rows = co_await db->query(u"SELECT * FROM history WHERE id = ?"_s, dbArgs(id));
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return recordsFromRows<History>(rows).first();
}

// The answer may be outdated by the time the caller acts on it; insertUnlessRunning does the same
// check together with the insert.
QCoro::Task<bool> History::isJobRunning(qint64 jobId)
{
    auto db = co_await JobDatabase::database();
    const auto rows = co_await db->query(u"SELECT id FROM history WHERE jobId = ? AND status = ? LIMIT 1"_s, dbArgs(jobId, u"running"_s));
    co_return !rows.isEmpty();
}

// Latest means the highest id, not the latest startTime. A job with no rows gives a record whose
// fields are all unset, so id() is nullopt.
QCoro::Task<History> History::getLatestHistoryOfJob(qint64 jobId)
{
    auto db = co_await JobDatabase::database();
    const auto rows =
        co_await db->query(u"SELECT * FROM history WHERE jobId = ? ORDER BY id DESC LIMIT 1"_s, dbArgs(jobId));
    co_return rows.isEmpty() ? History() : recordsFromRows<History>(rows).first();
}

QCoro::Task<QList<History>> History::getHistoryOfJob(qint64 jobId)
{
    auto db = co_await JobDatabase::database();
    co_return recordsFromRows<History>(co_await db->query(u"SELECT * FROM history WHERE jobId = ?"_s, dbArgs(jobId)));
}

// Both ends are inclusive. Rows with a NULL startTime are returned only when neither bound is
// given, since BETWEEN does not match them.
QCoro::Task<QList<History>> History::getHistoryOfJobWithDateRange(qint64 jobId, std::optional<QDateTime> from,
                                                                  std::optional<QDateTime> to)
{
    if (!from && !to)
        co_return co_await getHistoryOfJob(jobId);
    const auto [lower, upper] = dbDateRange(from, to);
    auto db = co_await JobDatabase::database();
    co_return recordsFromRows<History>(co_await db->query(
        u"SELECT * FROM history WHERE jobId = ? AND startTime BETWEEN ? AND ?"_s, dbArgs(jobId, lower, upper)));
}

QCoro::Task<> History::remove(qint64 id)
{
    auto db = co_await JobDatabase::database();
    co_await db->execute(u"DELETE FROM history WHERE id = ?"_s, dbArgs(id));
}

// Takes a job's id, where remove takes the id of a single row; both are qint64, so the compiler
// does not catch a mix-up.
QCoro::Task<> History::deleteAll(qint64 jobId)
{
    auto db = co_await JobDatabase::database();
    co_await db->execute(u"DELETE FROM history WHERE jobId = ?"_s, dbArgs(jobId));
}

// Rows already stored under newJobId stay, and the moved ones can no longer be told apart from
// them by job.
QCoro::Task<> History::updateJobId(qint64 oldJobId, qint64 newJobId)
{
    auto db = co_await JobDatabase::database();
    co_await db->execute(u"UPDATE history SET jobId = ? WHERE jobId = ?"_s, dbArgs(newJobId, oldJobId));
}

// Covers all jobs. A row left at "running" would keep insertUnlessRunning from adding runs for its
// job. Call it only while no job runs, since a live run would lose its mark and a second one could
// start.
QCoro::Task<> History::resetAllJobStatuses()
{
    auto db = co_await JobDatabase::database();
    co_await db->execute(u"UPDATE history SET status = ? WHERE status = ?"_s, dbArgs(u"unknown"_s, u"running"_s));
}

QString History::toString() const
{
    QStringList names;
    for (const DbField &f : columns())
        names << f.name;
    return describe(u"History"_s, names);
}
