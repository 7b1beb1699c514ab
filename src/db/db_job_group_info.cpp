/*
 * Writes job groups and their transferred files to the job database and turns stored rows back
 * into finished groups. On a save, the group becomes a record and its files become batches of
 * rows; both then go to the database worker, where one transaction finds or creates the group's
 * row and replaces its files. Loading reads both tables in one transaction, attaches files by the
 * group's row id and links retries last. Each database call first awaits the shared handle from
 * JobDatabase, so an open failure reaches the caller as an exception.
 */
#include "db/db_job_group_info.h"

#include "db/database.h"
#include "util/global.h"
#include "util/dprint.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {
// The SQL texts below spell both table names out again, so a rename has to change them too.
const QString kGroupTable = u"JobGroupInfo"_s;
const QString kItemTable = u"TransferredItem"_s;


// A save decides on the row itself, by identifier, session and start time. An id carried in by the
// record must therefore not reach the update or the insert.
DbValues withoutId(DbValues values)
{
    values.removeIf([](const auto &p) { return p.first == QLatin1String("id"); });
    return values;
}

// Rows of transferred files that set the same columns. The first column is
// always jobGroupInfoId, bound when the group's row id is known; the rows
// hold the values of the other columns.
struct ItemBatch {
    // Each row holds one value fewer than there are columns here, since the group's row id fills
    // the first one.
    QStringList columns;
    QList<QVariantList> rows;
};

// The name an earlier group of `identifier` is kept under: with its
// session id when an earlier program run stored it, and with its start
// time too when this run did.
QString storedAsEarlierJob(const QString &identifier, const QString &olderSession, const QString &session,
                           const QString &startTime, qint64 rowId)
{
    // For example, "job/7" stored by session "a1" and now met by session "b2" becomes "job/7#a1".
    if (olderSession != session)
        return identifier + QLatin1Char('#') + olderSession;
    // Within one run the session alone would not tell two jobs apart, so the start is added in
    // milliseconds: "job/7" in session "b2", started 2000 ms after the epoch, becomes
    // "job/7#b2-2000". Without a readable start the negated row id takes its place, so row 12
    // gives "job/7#b2--12", which cannot be mistaken for a start after the epoch.
    const auto start = parseIsoDateTime(startTime);
    return DbJobGroupInfo::earlierJobName(identifier, session,
                                          start ? start->toMSecsSinceEpoch() : -rowId);
}

// The save, on the worker inside its transaction.
qint64 saveGroup(SqliteConnection &c, const DbValues &group, const QString &identifier, const QString &session,
                 const QList<ItemBatch> &batches)
{
    const DbValues values = withoutId(group);
    // The lookup goes by identifier alone, so that a row left by another session is found as well
    // and can be renamed before the new one goes in.
    const auto found = c.query(u"SELECT id, sessionId, startTime FROM JobGroupInfo WHERE jobGroupIdString = ?"_s,
                               {identifier});
    // The start is compared as stored text, not as a point in time: two saves of one group must
    // format it identically, or the second is taken for another job. A missing start counts as
    // empty text on both sides.
    QString startTime;
    for (const auto &[column, value] : group) {
        if (column == QLatin1String("startTime"))
            startTime = value.toString();
    }
    // The same group saved again: this run's row of the same start.
    const bool sameGroup = !found.isEmpty() && found.first().value(u"sessionId"_s).toString() == session
        && found.first().value(u"startTime"_s).toString() == startTime;
    qint64 rowId;
    if (sameGroup) {
        rowId = found.first().value(u"id"_s).toLongLong();
        c.update(kGroupTable, values, u"id = ?"_s, {rowId});
        // The files are written anew below. Without this delete, each repeated save would add the
        // whole list once more.
        c.execute(u"DELETE FROM TransferredItem WHERE jobGroupInfoId = ?"_s, {rowId});
    } else {
        if (!found.isEmpty()) {
            // Another job of the same rclone job id: one of an earlier
            // program run, or of this run on an rclone that has since
            // restarted or been replaced. It keeps a name of its own.
            const DbRow &older = found.first();
            // The rename must come before the insert, so that the plain identifier belongs to the
            // new row alone. The older row keeps its id, and with it its files and any retryOfId
            // that points to it.
            c.execute(u"UPDATE JobGroupInfo SET jobGroupIdString = ? WHERE id = ?"_s,
                      {storedAsEarlierJob(identifier, older.value(u"sessionId"_s).toString(), session,
                                          older.value(u"startTime"_s).toString(), older.value(u"id"_s).toLongLong()),
                       older.value(u"id"_s)});
        }
        rowId = c.insert(kGroupTable, values);
    }
    // Files come last because they need the group's row id, which for a new group exists only
    // after the insert. An exception anywhere above or here leaves the transaction through the
    // same path, so group and files are stored together.
    for (const ItemBatch &batch : batches)
        c.insertRows(kItemTable, batch.columns, rowId, batch.rows);
    return rowId;
}

// Shared end of save() and saveJobGroup(). Record and batches are taken by value because the
// coroutine outlives the call that started it.
QCoro::Task<qint64> saveWithBatches(DbJobGroupInfo record, QList<ItemBatch> batches)
{
    const DbValues group = record.mapForDb();
    const QString identifier = record.jobGroupIdString().value_or(QString());
    const QString session = record.sessionId().value_or(QString());
    auto db = co_await JobDatabase::database();
    // The function runs on the worker thread, so it captures copies and no reference to the
    // record.
    const std::function<qint64(SqliteConnection &)> write = [group, identifier, session,
                                                             batches](SqliteConnection &c) {
        return saveGroup(c, group, identifier, session, batches);
    };
    co_return co_await db->transaction<qint64>(write);
}

// Keeps null and empty apart: a null text is stored as a null column, an empty one as empty text.
std::optional<QString> nullIfNull(const QString &text)
{
    return text.isNull() ? std::nullopt : std::optional<QString>(text);
}

// Parses the time and formats it again as ISO with milliseconds, so stored times share one format.
// Text that cannot be parsed is stored as null, not kept as it came.
std::optional<QString> isoOrNull(const QString &text)
{
    const auto time = parseIsoDateTime(text);
    return time ? std::optional<QString>(time->toString(Qt::ISODateWithMs)) : std::nullopt;
}
// Stored files in batches of rows that set the same columns.
QList<ItemBatch> batchesOf(const QList<DbTransferredItem> &items)
{
    // Only the last batch is compared, which keeps the files in their order. Two files that set
    // name and size followed by one that sets only name give two batches; a fourth with name and
    // size again opens a third.
    QList<ItemBatch> batches;
    for (const DbTransferredItem &item : items) {
        QStringList columns{u"jobGroupInfoId"_s};
        QVariantList row;
        for (const auto &[column, value] : item.writeMap()) {
            // The file's own id and group id are dropped: the row is inserted as new, and its
            // group id is the one bound by saveGroup.
            if (column != QLatin1String("id") && column != QLatin1String("jobGroupInfoId")) {
                columns << column;
                row << value;
            }
        }
        if (batches.isEmpty() || batches.last().columns != columns)
            batches.append({columns, {}});
        batches.last().rows.append(row);
    }
    return batches;
}

// The files of a live group straight as rows: a group may hold many.
QList<ItemBatch> fileBatchOf(const JobGroupInfo &group)
{
    // The values appended below must follow this column order from "error" on, as they are matched
    // by position only. A group without files gives one batch with no rows.
    ItemBatch files{{u"jobGroupInfoId"_s, u"error"_s, u"name"_s, u"size"_s, u"bytes"_s, u"checked"_s, u"started_at"_s,
                     u"completed_at"_s, u"original_group_field"_s, u"what"_s},
                    {}};
    files.rows.reserve(group.transferredItemMap.size());
    const auto orNull = [](const auto &v) { return v ? QVariant(*v) : QVariant(); };
    for (const TransferredItem &file : group.transferredItemMap) {
        const auto started = isoOrNull(file.started_at.value_or(QString()));
        const auto completed = isoOrNull(file.completed_at.value_or(QString()));
        // A missing `checked` is stored as 0, while the other missing values stay null.
        files.rows.append(QVariantList{orNull(file.error), orNull(file.name), orNull(file.size), orNull(file.bytes),
                                       qint64(file.checked.value_or(false) ? 1 : 0), orNull(started),
                                       orNull(completed), orNull(file.group), orNull(file.what)});
    }
    return {files};
}
} // namespace

// The '#' after the plain identifier is what loadCompletedJobGroups() accepts as a suffix, so a
// renamed group still loads. "job/7", session "s1" and 2000 give "job/7#s1-2000".
QString DbJobGroupInfo::earlierJobName(const QString &identifier, const QString &session, qint64 startMs)
{
    return identifier + QLatin1Char('#') + session + QLatin1Char('-') + QString::number(startMs);
}

// The base class gets a pointer to the column list, which stays valid because columns() returns a
// static object.
DbJobGroupInfo::DbJobGroupInfo() : DbRecord(&columns()) {}

// These names are used as SQL column names and as keys for value() and setNull(), so they must
// match the table exactly.
const QList<DbField> &DbJobGroupInfo::columns()
{
    using K = DbFieldKind;
    static const QList<DbField> fields{
        {u"id"_s, K::Integer},           {u"sessionId"_s, K::Text},
        {u"jobGroupIdString"_s, K::Text}, {u"jobManagerJobId"_s, K::Integer},
        {u"jobName"_s, K::Text},         {u"srcRemote"_s, K::Text},
        {u"srcPath"_s, K::Text},         {u"dstRemote"_s, K::Text},
        {u"dstPath"_s, K::Text},         {u"jobGroupType"_s, K::Text},
        {u"startTime"_s, K::Text},       {u"bytes"_s, K::Integer},
        {u"totalBytes"_s, K::Integer},   {u"speed"_s, K::Real},
        {u"transfers"_s, K::Integer},    {u"totalTransfers"_s, K::Integer},
        {u"transferTime"_s, K::Real},    {u"errors"_s, K::Integer},
        {u"isCancelJob"_s, K::Boolean},  {u"visible"_s, K::Boolean},
        {u"isDirectory"_s, K::Boolean},  {u"isOutcomeUnknown"_s, K::Boolean},
        {u"lastError"_s, K::Text},       {u"isDryRun"_s, K::Boolean},
        {u"retryOfId"_s, K::Integer},    {u"connectionName"_s, K::Text},
    };
    return fields;
}

std::optional<QDateTime> DbJobGroupInfo::startTimeAsDateTime() const
{
    return parseIsoDateTime(startTime());
}

// saveGroup() compares this very text to recognise a group that is saved again.
void DbJobGroupInfo::setStartTimeAsDateTime(const QDateTime &time)
{
    setStartTime(time.toString(Qt::ISODateWithMs));
}

// Gives no value when the column is null; loading then falls back to JobGroupType::none.
std::optional<JobGroupType> DbJobGroupInfo::jobGroupTypeEnum() const
{
    const auto text = jobGroupType();
    if (!text)
        return std::nullopt;
    return jobGroupTypeFromText(*text);
}

void DbJobGroupInfo::setJobGroupTypeEnum(JobGroupType type)
{
    setJobGroupType(jobGroupTypeText(type));
}

// Turns booleans into the integers 1 and 0 for storage; values of other types pass unchanged.
DbValues DbJobGroupInfo::mapForDb() const
{
    DbValues values = writeMap();
    for (auto &[column, value] : values) {
        if (value.typeId() == QMetaType::Bool)
            value = qint64(value.toBool() ? 1 : 0);
    }
    return values;
}

// Writes the group row alone. Unlike save(), it touches no files and renames no earlier group of
// the same identifier.
QCoro::Task<qint64> DbJobGroupInfo::insert(DbJobGroupInfo record)
{
    auto db = co_await JobDatabase::database();
    // A replace would also delete another row holding the same identifier,
    // with its files: only a row of the same id is overwritten.
    co_return co_await db->insert(kGroupTable, record.mapForDb(), SqliteConnection::Conflict::UpdateId);
}

// The row is chosen by the record's own id. A null id changes nothing, since `id = NULL` is never
// true in SQL.
QCoro::Task<qint64> DbJobGroupInfo::update(DbJobGroupInfo record)
{
    auto db = co_await JobDatabase::database();
    co_return co_await db->update(kGroupTable, record.mapForDb(), u"id = ?"_s, dbArgs(record.value(u"id"_s)));
}

// Finds groups of the current session only: rclone job ids can repeat between runs, so the same
// "job/7" may belong to an earlier one. A group already renamed to "job/7#..." is not found under
// "job/7" either.
QCoro::Task<std::optional<DbJobGroupInfo>> DbJobGroupInfo::getByJobGroupIdString(QString identifier)
{
    auto db = co_await JobDatabase::database();
    const auto rows = co_await db->query(
        u"SELECT * FROM JobGroupInfo WHERE jobGroupIdString = ? AND sessionId = ? LIMIT 1"_s, dbArgs(identifier, Global::sessionId()));
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return recordsFromRows<DbJobGroupInfo>(rows).first();
}

QCoro::Task<QList<DbJobGroupInfo>> DbJobGroupInfo::getAll()
{
    auto db = co_await JobDatabase::database();
    co_return recordsFromRows<DbJobGroupInfo>(co_await db->query(u"SELECT * FROM JobGroupInfo ORDER BY id DESC"_s));
}

QCoro::Task<> DbJobGroupInfo::deleteAll()
{
    auto db = co_await JobDatabase::database();
    co_await db->execute(u"DELETE FROM JobGroupInfo"_s);
    co_await DbTransferredItem::deleteAll();
}

// Deletes the groups with exactly these identifiers, whatever their session, together with their
// files, in one transaction. The result adds up the group deletes and leaves out the files.
QCoro::Task<qint64> DbJobGroupInfo::deleteByJobGroupIdStrings(QStringList identifiers)
{
    // With nothing to delete, the database is not even opened.
    if (identifiers.isEmpty())
        co_return 0;
    auto db = co_await JobDatabase::database();
    const std::function<qint64(SqliteConnection &)> remove = [identifiers](SqliteConnection &c) {
        qint64 removed = 0;
        for (const QString &identifier : identifiers) {
            // Files go first, because the subquery finds them through the group row. In the
            // reverse order it would find no group and the files would stay behind.
            c.execute(u"DELETE FROM TransferredItem WHERE jobGroupInfoId IN "
                      u"(SELECT id FROM JobGroupInfo WHERE jobGroupIdString = ?)"_s,
                      {identifier});
            removed += c.execute(u"DELETE FROM JobGroupInfo WHERE jobGroupIdString = ?"_s, {identifier});
        }
        return removed;
    };
    co_return co_await db->transaction<qint64>(remove);
}

// Keeps stored groups attached to a connection after it is renamed. Groups with a null connection
// name never match the comparison and stay as they are.
QCoro::Task<> DbJobGroupInfo::updateConnectionName(QString oldName, QString newName)
{
    auto db = co_await JobDatabase::database();
    co_await db->execute(u"UPDATE JobGroupInfo SET connectionName = ? WHERE connectionName = ?"_s,
                         dbArgs(newName, oldName));
}

// A record without a row id has no stored files, so the list is empty and no query runs. The id is
// copied out before the first wait, and the record is not used after it.
QCoro::Task<QList<DbTransferredItem>> DbJobGroupInfo::getTransferredItems() const
{
    const auto rowId = id();
    if (!rowId)
        co_return {};
    co_return co_await DbTransferredItem::getAllByJobGroupInfoDbId(*rowId);
}

// The record's own id is ignored; the returned one is that of the row actually updated or
// inserted.
QCoro::Task<qint64> DbJobGroupInfo::save(DbJobGroupInfo record, QList<DbTransferredItem> items)
{
    co_return co_await saveWithBatches(record, batchesOf(items));
}

// Builds the stored form of a live group, without its files and without a row id. Nulls chosen
// here are read back by loadCompletedJobGroups(), so the two must change together.
DbJobGroupInfo DbJobGroupInfo::fromJobGroupInfo(const JobGroupInfo &group)
{
    DbJobGroupInfo r;
    // Stamps the session of the running program, by which saveGroup() tells its own rows from
    // those of earlier runs.
    r.setSessionId(Global::sessionId());
    r.setJobGroupIdString(group.jobGroupIdString);
    r.setJobManagerJobId(group.jobManagerJobId);
    r.setJobName(nullIfNull(group.jobName));
    r.setSrcRemote(group.srcRemote);
    r.setSrcPath(group.srcPath);
    r.setDstRemote(group.dstRemote);
    r.setDstPath(group.dstPath);
    r.setJobGroupTypeEnum(group.jobGroupType);
    r.setStartTimeAsDateTime(group.startTime);
    r.setBytes(group.bytes);
    r.setTotalBytes(group.totalBytes);
    r.setSpeed(group.currentSpeedBps());
    r.setTransfers(group.transfers);
    r.setTotalTransfers(group.totalTransfers);
    r.setTransferTime(group.transferTime);
    r.setErrors(group.errors);
    r.setIsCancelJob(group.isCancelJob);
    r.setVisible(group.visible);
    r.setIsOutcomeUnknown(group.isOutcomeUnknown);
    r.setIsDryRun(group.isDryRun);
    r.setLastError(nullIfNull(group.lastError));
    // Null means that it is not known whether the source is a directory, which differs from a
    // stored false. Loading restores isDirectoryRecorded from it.
    if (group.isDirectoryRecorded)
        r.setIsDirectory(group.isDirectory);
    else
        r.setNull(u"isDirectory"_s);
    // Zero or less means "not a retry" and is stored as null; loading turns null back into 0.
    if (group.retryOfRowId > 0)
        r.setRetryOfId(group.retryOfRowId);
    else
        r.setNull(u"retryOfId"_s);
    if (group.connectionName.isEmpty())
        r.setNull(u"connectionName"_s);
    else
        r.setConnectionName(group.connectionName);
    return r;
}

// Record and file rows are both built from the coroutine's own copy of the group, so later changes
// to the live group do not reach this save.
QCoro::Task<qint64> DbJobGroupInfo::saveJobGroup(JobGroupInfo group)
{
    co_return co_await saveWithBatches(fromJobGroupInfo(group), fileBatchOf(group));
}

// Returns the visible stored groups, highest row id first, each with its files and marked as
// finished.
QCoro::Task<QList<JobGroupInfoPtr>> DbJobGroupInfo::loadCompletedJobGroups()
{
    auto db = co_await JobDatabase::database();
    // Groups and files in one read: the files of all groups at once, rather
    // than one scan of the file table per group.
    struct Loaded {
        QList<DbRow> groups;
        QList<DbRow> items;
    };
    // One transaction around both reads means that a save cannot fall between them and leave
    // groups and files from different states.
    const std::function<Loaded(SqliteConnection &)> read = [](SqliteConnection &c) {
        return Loaded{c.query(u"SELECT * FROM JobGroupInfo ORDER BY id DESC"_s),
                      c.query(u"SELECT * FROM TransferredItem ORDER BY started_at"_s)};
    };
    const Loaded loaded = co_await db->transaction<Loaded>(read);
    // Appending keeps the started_at order of the query within each group. The key -1 collects
    // files that have no group id.
    QHash<qint64, QList<DbTransferredItem>> itemsByGroup;
    for (const DbTransferredItem &item : recordsFromRows<DbTransferredItem>(loaded.items))
        itemsByGroup[item.jobGroupInfoId().value_or(-1)].append(item);

    // Accepts "job/12" and "job/12#s1-2000", but not "job/" or "job/x". Names made by
    // storedAsEarlierJob() have to keep fitting this pattern, or renamed groups vanish from the
    // loaded list.
    static const QRegularExpression idPattern(u"^job/\\d+(#.*)?$"_s);
    QList<JobGroupInfoPtr> out;
    for (const DbJobGroupInfo &row : recordsFromRows<DbJobGroupInfo>(loaded.groups)) {
        // A null `visible` counts as hidden.
        if (!row.visible().value_or(false))
            continue;
        const QString identifier = row.jobGroupIdString().value_or(QString());
        if (!idPattern.match(identifier).hasMatch()) {
            appLogDebug(u"Could not parse jobId from jobGroupIdString: %1 for DB id %2"_s
                            .arg(identifier)
                            .arg(row.id().value_or(0)));
            // One odd identifier costs only its own group; the rest still load.
            continue;
        }
        JobGroupInfo::Extra extra;
        extra.initialTotalBytes = row.totalBytes().value_or(0);
        extra.initialTransferTime = row.transferTime().value_or(0.0);
        extra.initialErrors = row.errors().value_or(0);
        extra.jobName = row.jobName().value_or(QString());
        extra.jobManagerJobId = row.jobManagerJobId();
        extra.isDirectory = row.isDirectory().value_or(false);
        const JobGroupInfoPtr g = JobGroupInfo::create(
            identifier, row.srcRemote().value_or(QString()), row.srcPath().value_or(QString()),
            row.dstRemote().value_or(QString()), row.dstPath().value_or(QString()),
            row.jobGroupTypeEnum().value_or(JobGroupType::none),
            row.startTimeAsDateTime().value_or(QDateTime::fromMSecsSinceEpoch(0)), true, extra);
        g->totalTransfers = row.totalTransfers().value_or(0);
        g->bytes = row.bytes().value_or(0);
        g->transfers = row.transfers().value_or(0);
        g->speed = row.speed().value_or(0.0);
        g->isCancelJob = row.isCancelJob().value_or(false);
        // isDirectory above falls back to false for a null column; this flag keeps the difference
        // between a stored false and an unknown value.
        g->isDirectoryRecorded = row.isDirectory().has_value();
        g->isOutcomeUnknown = row.isOutcomeUnknown().value_or(false);
        g->isDryRun = row.isDryRun().value_or(false);
        g->lastError = row.lastError().value_or(QString());
        // Set for every loaded row, whatever state the group was in when it was saved.
        g->isFinished = true;
        g->isExpanded = false;
        // The link pass at the end finds groups by this id.
        g->storedRowId = row.id().value_or(0);
        g->retryOfRowId = row.retryOfId().value_or(0);
        g->connectionName = row.connectionName().value_or(QString());
        for (const DbTransferredItem &item : itemsByGroup.value(row.id().value_or(-1))) {
            TransferredItem file;
            file.error = item.error();
            file.name = item.name();
            file.size = item.size();
            file.bytes = item.bytes();
            file.checked = item.checked();
            file.started_at = item.started_at();
            file.completed_at = item.completed_at();
            file.group = item.original_group_field();
            file.what = item.what();
            // Files without a name share the empty key.
            g->transferredItemMap.insert(file.name.value_or(QString()), file);
        }
        out.append(g);
    }
    // A retried group and its retry read back linked again.
    QHash<qint64, JobGroupInfoPtr> byRow;
    // Linking needs a second pass: rows come with the highest id first, so a retry in row 5 is
    // built before its original in row 3.
    for (const JobGroupInfoPtr &g : std::as_const(out))
        byRow.insert(g->storedRowId, g);
    // A row that names itself as its original gets no link. If the original was deleted, hidden or
    // skipped above, the lookup yields a null pointer, while retryOfRowId still holds the id.
    for (const JobGroupInfoPtr &g : std::as_const(out)) {
        if (g->retryOfRowId > 0 && g->retryOfRowId != g->storedRowId)
            g->retryOf = byRow.value(g->retryOfRowId);
    }
    co_return out;
}

DbTransferredItem::DbTransferredItem() : DbRecord(&columns()) {}

// fileBatchOf() lists these names by hand for speed of writing many rows, so a new column must be
// added there as well to be saved with a live group.
const QList<DbField> &DbTransferredItem::columns()
{
    using K = DbFieldKind;
    static const QList<DbField> fields{
        {u"id"_s, K::Integer},          {u"jobGroupInfoId"_s, K::Integer},
        {u"error"_s, K::Text},          {u"name"_s, K::Text},
        {u"size"_s, K::Integer},        {u"bytes"_s, K::Integer},
        {u"checked"_s, K::Boolean},     {u"started_at"_s, K::Text},
        {u"completed_at"_s, K::Text},   {u"original_group_field"_s, K::Text},
        {u"what"_s, K::Text},
    };
    return fields;
}

std::optional<QDateTime> DbTransferredItem::startedAtAsDateTime() const
{
    return parseIsoDateTime(started_at());
}

std::optional<QDateTime> DbTransferredItem::completedAtAsDateTime() const
{
    return parseIsoDateTime(completed_at());
}

// A conflicting file row is replaced, where a group insert only overwrites a row of the same id:
// nothing in the statements here refers to a file by its id, while files do hang on a group's.
QCoro::Task<qint64> DbTransferredItem::insert(DbTransferredItem item)
{
    auto db = co_await JobDatabase::database();
    co_return co_await db->insert(kItemTable, item.writeMap(), SqliteConnection::Conflict::Replace);
}

// SQLite sorts nulls first in ascending order, so files without a start time lead the list.
QCoro::Task<QList<DbTransferredItem>> DbTransferredItem::getAllByJobGroupInfoDbId(qint64 groupId)
{
    auto db = co_await JobDatabase::database();
    co_return recordsFromRows<DbTransferredItem>(co_await db->query(
        u"SELECT * FROM TransferredItem WHERE jobGroupInfoId = ? ORDER BY started_at ASC"_s, dbArgs(groupId)));
}

// Removes the files only; the group's own row stays.
QCoro::Task<qint64> DbTransferredItem::deleteAllByJobGroupInfoDbId(qint64 groupId)
{
    auto db = co_await JobDatabase::database();
    co_return co_await db->execute(u"DELETE FROM TransferredItem WHERE jobGroupInfoId = ?"_s, dbArgs(groupId));
}

QCoro::Task<qint64> DbTransferredItem::deleteAll()
{
    auto db = co_await JobDatabase::database();
    co_return co_await db->execute(u"DELETE FROM TransferredItem"_s);
}
