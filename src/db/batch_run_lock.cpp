/*
 * Marks a batch job as running by a row that names the process holding it. acquire() and holder()
 * both ask liveHolder(), which also clears away a claim whose process is gone; release() deletes
 * only a row with this process's token. Each of the three does its work in one transaction, so a
 * check and the write that depends on it cannot be separated by another process.
 */
#include "db/batch_run_lock.h"

#include "db/database.h"
#include "platform/process_launch.h"
#include "util/clock.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRandomGenerator>

using namespace Qt::StringLiterals;

namespace {
// The primary key allows one claim per batch job. The table is created on demand, so every
// transaction here runs this before it touches the table.
const QString kCreateRunLock = u"CREATE TABLE IF NOT EXISTS batch_run_lock (batchJobId INTEGER PRIMARY KEY, "
                               u"ownerPid INTEGER NOT NULL, ownerToken TEXT NOT NULL, acquired TEXT)"_s;

// Whether the claim of `pid` with `token` belongs to a process that still
// runs this program.
bool claimIsLive(qint64 pid, const QString &token)
{
    // Process numbers are reused. A row with our number but another token was left by an earlier
    // process and is stale.
    if (pid == QCoreApplication::applicationPid())
        return token == BatchRunLock::ownerToken();
    const QString name = processExecutableName(pid);
    if (name.isEmpty())
        return false;
    // A number reused by another program is no claim of ours.
    return name == QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

std::optional<qint64> liveHolder(SqliteConnection &conn, qint64 batchJobId)
{
    conn.exec(kCreateRunLock);
    const QList<DbRow> rows =
        conn.query(u"SELECT ownerPid, ownerToken FROM batch_run_lock WHERE batchJobId = ?"_s, {batchJobId});
    if (rows.isEmpty())
        return std::nullopt;
    const qint64 pid = rows.first().value(u"ownerPid"_s).toLongLong();
    const QString token = rows.first().value(u"ownerToken"_s).toString();
    if (claimIsLive(pid, token))
        return pid;
    // Clearing the stale row frees the primary key for the insert that follows in acquire().
    conn.execute(u"DELETE FROM batch_run_lock WHERE batchJobId = ? AND ownerToken = ?"_s, {batchJobId, token});
    return std::nullopt;
}
} // namespace

QString BatchRunLock::ownerToken()
{
    // Made once per process, so release() looks for the same text that acquire() stored. The
    // random part is padded to 16 hex digits: process 42 with the number 255 gives
    // "42:00000000000000ff".
    static const QString token = u"%1:%2"_s.arg(QCoreApplication::applicationPid())
                                     .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    return token;
}

QCoro::Task<bool> BatchRunLock::acquire(qint64 batchJobId)
{
    auto db = co_await JobDatabase::database();
    const QString token = ownerToken();
    const qint64 pid = QCoreApplication::applicationPid();
    const QString now = Clock::get().nowUtc().toString(Qt::ISODate);
    // Named, not a temporary inside co_await (g++ 12 would destroy its
    // captures twice).
    std::function<bool(SqliteConnection &)> claim = [batchJobId, token, pid, now](SqliteConnection &conn) {
        // Our own claim counts as well, so a second acquire() for the same job in this process
        // returns false until release() was called.
        if (liveHolder(conn, batchJobId))
            return false;
        conn.execute(u"INSERT INTO batch_run_lock (batchJobId, ownerPid, ownerToken, acquired) VALUES (?, ?, ?, ?)"_s,
                     {batchJobId, pid, token, now});
        return true;
    };
    const bool claimed = co_await db->transaction<bool>(claim);
    co_return claimed;
}

QCoro::Task<> BatchRunLock::release(qint64 batchJobId)
{
    auto db = co_await JobDatabase::database();
    const QString token = ownerToken();
    std::function<bool(SqliteConnection &)> drop = [batchJobId, token](SqliteConnection &conn) {
        // Without the table the delete would fail when no run was ever claimed.
        conn.exec(kCreateRunLock);
        conn.execute(u"DELETE FROM batch_run_lock WHERE batchJobId = ? AND ownerToken = ?"_s, {batchJobId, token});
        // The transaction needs a result type; the value is ignored.
        return true;
    };
    co_await db->transaction<bool>(drop);
}

QCoro::Task<std::optional<qint64>> BatchRunLock::holder(qint64 batchJobId)
{
    auto db = co_await JobDatabase::database();
    std::function<std::optional<qint64>(SqliteConnection &)> look = [batchJobId](SqliteConnection &conn) {
        // Not a pure read: a stale claim found here is deleted.
        return liveHolder(conn, batchJobId);
    };
    const std::optional<qint64> pid = co_await db->transaction<std::optional<qint64>>(look);
    co_return pid;
}
