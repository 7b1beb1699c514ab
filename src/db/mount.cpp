/*
 * Stores mounts in table "mounts" and keeps their status and last error. Each operation awaits the
 * connection outside its try block and runs the statement inside it, which is why a failed open
 * reaches the caller while a failed statement becomes an empty, -1 or false result. Moving the
 * open into the try would hide that difference. Whole records go through insert and update, while
 * updateStatus touches only the status columns.
 */
#include "db/mount.h"

#include "db/database.h"

using namespace Qt::StringLiterals;

namespace {
const QString kMountTable = u"mounts"_s;

} // namespace

Mount::Mount() : DbRecord(&columns())
{
    // A new record therefore never starts without a status, and passing one built from scratch to
    // update() writes "configured" over the saved status unless another is set first.
    setStatus(u"configured"_s);
}

const QList<DbField> &Mount::columns()
{
    using K = DbFieldKind;
    // Kinds follow the field types in the header: Integer for qint64, Text for QString. Sizes and
    // times such as vfsCacheMaxSize are Text and are kept as strings, not numbers.
    static const QList<DbField> fields{
        {u"id"_s, K::Integer},           {u"rcloneInfo"_s, K::Text},
        {u"remoteName"_s, K::Text},      {u"remotePath"_s, K::Text},
        {u"mountPoint"_s, K::Text},      {u"mountCmdType"_s, K::Text},
        {u"volumeName"_s, K::Text},      {u"networkMode"_s, K::Integer},
        {u"allowOther"_s, K::Integer},   {u"allowNonEmpty"_s, K::Integer},
        {u"vfsCacheMode"_s, K::Text},    {u"vfsCacheMaxSize"_s, K::Text},
        {u"vfsCacheMaxAge"_s, K::Text},  {u"vfsDirCacheTime"_s, K::Text},
        {u"readOnly"_s, K::Integer},     {u"vfsFilePerms"_s, K::Text},
        {u"vfsDirPerms"_s, K::Text},     {u"status"_s, K::Text},
        {u"lastError"_s, K::Text},       {u"autoMount"_s, K::Integer},
    };
    return fields;
}

QCoro::Task<QList<Mount>> Mount::getAll()
{
    auto db = co_await JobDatabase::database();
    try {
        co_return recordsFromRows<Mount>(co_await db->query(u"SELECT * FROM mounts"_s));
    } catch (const DbError &) {
        co_return {};
    }
}

// A failed statement falls through to the same nullopt as a missing row, so the caller cannot tell
// the two apart.
QCoro::Task<std::optional<Mount>> Mount::getMount(qint64 id)
{
    auto db = co_await JobDatabase::database();
    try {
        const auto rows = co_await db->query(u"SELECT * FROM mounts WHERE id = ? LIMIT 1"_s, dbArgs(id));
        if (!rows.isEmpty())
            co_return recordsFromRows<Mount>(rows).first();
    } catch (const DbError &) {
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<Mount>> Mount::findByMountConfig(QString rcloneInfo, QString remoteName, QString remotePath,
                                                           QString mountPoint)
{
    auto db = co_await JobDatabase::database();
    try {
        // All four columns must match. A row with NULL in one of them is not found, since = is
        // never true for NULL, and if several rows match, which one comes back is not fixed.
        const auto rows = co_await db->query(
            u"SELECT * FROM mounts WHERE rcloneInfo = ? AND remoteName = ? AND remotePath = ? AND "
                           "mountPoint = ? LIMIT 1"_s, dbArgs(rcloneInfo, remoteName, remotePath, mountPoint));
        if (!rows.isEmpty())
            co_return recordsFromRows<Mount>(rows).first();
    } catch (const DbError &) {
    }
    co_return std::nullopt;
}

QCoro::Task<qint64> Mount::insert(Mount mount)
{
    // The constructor sets a status, but a caller can still have cleared it with nullopt.
    if (!mount.status())
        mount.setStatus(u"configured"_s);
    // Always a new row: a given id would replace a saved row (and cascade
    // anything that hangs on it away).
    mount.setId(std::nullopt);
    auto db = co_await JobDatabase::database();
    try {
        co_return co_await db->insert(kMountTable, mount.writeMap());
    } catch (const DbError &) {
        co_return -1;
    }
}

QCoro::Task<bool> Mount::update(Mount mount)
{
    auto db = co_await JobDatabase::database();
    try {
        const qint64 changed =
            co_await db->update(kMountTable, mount.writeMap(), u"id = ?"_s, dbArgs(mount.value(u"id"_s)));
        // An id without a row is not an error to the database; the zero count is what turns it
        // into false.
        co_return changed > 0;
    } catch (const DbError &) {
        co_return false;
    }
}

QCoro::Task<bool> Mount::remove(qint64 id)
{
    auto db = co_await JobDatabase::database();
    try {
        const qint64 removed = co_await db->execute(u"DELETE FROM mounts WHERE id = ?"_s, dbArgs(id));
        co_return removed > 0;
    } catch (const DbError &) {
        co_return false;
    }
}

QCoro::Task<> Mount::updateStatus(qint64 id, QString status, std::optional<QString> errorDetails)
{
    // Only the columns listed here are written, so a status change leaves the mount's settings
    // alone, even if they were edited since the caller read the row.
    DbValues values{{u"status"_s, status}};
    if (errorDetails)
        values.append({u"lastError"_s, *errorDetails});
    else if (status != QLatin1String("error"))
        values.append({u"lastError"_s, QVariant()});
    auto db = co_await JobDatabase::database();
    try {
        // The row count is not looked at, so an id without a row passes silently, as a failed
        // statement does.
        co_await db->update(kMountTable, values, u"id = ?"_s, dbArgs(id));
    } catch (const DbError &) {
    }
}

QString Mount::toString() const
{
    return describe(u"Mount"_s,
                    {u"id"_s, u"rcloneInfo"_s, u"remoteName"_s,
                     u"remotePath"_s, u"mountPoint"_s, u"status"_s,
                     u"autoMount"_s});
}
