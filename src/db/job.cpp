/*
 * Reads and writes the rows of table "job" through coroutines. Each operation first awaits the
 * shared JobDatabase connection, then runs one statement on it, and rows come back as Job records.
 * Writes let database errors travel to the caller; only getChildJobs turns them into an empty
 * list. Parent and child rows are tied by plain values in both directions, and no method here
 * updates the two sides together, so a caller that adds, deletes or renumbers jobs has to keep
 * them in step.
 */
#include "db/job.h"

#include "db/database.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

QString jobCompletionEmailStatusText(JobCompletionEmailStatus status)
{
    switch (status) {
    case JobCompletionEmailStatus::success:
        return u"JobCompletionEmailStatus.success"_s;
    case JobCompletionEmailStatus::partial:
        return u"JobCompletionEmailStatus.partial"_s;
    case JobCompletionEmailStatus::failed:
        return u"JobCompletionEmailStatus.failed"_s;
    case JobCompletionEmailStatus::cancelled:
        return u"JobCompletionEmailStatus.cancelled"_s;
    case JobCompletionEmailStatus::unknown:
        return u"JobCompletionEmailStatus.unknown"_s;
    }
    // Reached only by a value outside the enum; with no default case, the compiler can warn when a
    // new member lacks its text.
    return {};
}

namespace {
// Used by insert and update only; the other statements spell the table name out in their SQL, so a
// rename has to change both.
const QString kJobTable = u"job"_s;

} // namespace

Job::Job() : DbRecord(&columns()) {}

// The list is a function-local static because every Job hands its address to DbRecord: it is built
// on first use and stays valid for as long as records exist. Kinds follow the field types in the
// header, Integer for qint64 and Text for QString, so isChildJob and parentId are Text although
// they hold a flag and an id.
const QList<DbField> &Job::columns()
{
    using K = DbFieldKind;
    static const QList<DbField> fields{
        {u"id"_s, K::Integer},
        {u"title"_s, K::Text},
        {u"type"_s, K::Integer},
        {u"lastUpdated"_s, K::Text},
        {u"lastExecution"_s, K::Text},
        {u"created"_s, K::Text},
        {u"srcRemote"_s, K::Text},
        {u"srcPath"_s, K::Text},
        {u"dstRemote"_s, K::Text},
        {u"dstPath"_s, K::Text},
        {u"configJson"_s, K::Text},
        {u"anotherAddTargetList"_s, K::Text},
        {u"createFolderName"_s, K::Text},
        {u"createFolderAutoGenerate"_s, K::Text},
        {u"renameNewName"_s, K::Text},
        {u"isChildJob"_s, K::Text},
        {u"parentId"_s, K::Text},
        {u"connectionName"_s, K::Text},
    };
    return fields;
}

QCoro::Task<QList<Job>> Job::getAll()
{
    auto db = co_await JobDatabase::database();
    const auto rows = co_await db->query(u"SELECT * FROM job"_s);
    co_return recordsFromRows<Job>(rows);
}

QCoro::Task<Job> Job::get(qint64 id)
{
    auto db = co_await JobDatabase::database();
    const auto rows = co_await db->query(u"SELECT * FROM job WHERE id = ?"_s, dbArgs(id));
    Job job;
    if (!rows.isEmpty())
        job.readRow(rows.first());
    co_return job;
}

QCoro::Task<QList<Job>> Job::getChildJobs(std::optional<Job> job)
{
    if (!job)
        co_return {};
    const QString list = job->anotherAddTargetList().value_or(QString());
    if (list.isEmpty())
        co_return {};
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(list.toUtf8(), &parseError);
    // Thrown ahead of the try block below, so malformed text reaches the caller while a database
    // error does not. Valid JSON that is not an array passes this check and gives no ids.
    if (parseError.error != QJsonParseError::NoError)
        throw DbError(u"anotherAddTargetList is not JSON: %1"_s.arg(parseError.errorString()));
    QList<qint64> ids;
    const QJsonArray array = doc.array();
    for (const QJsonValue &v : array) {
        const double d = v.toDouble();
        if (!v.isDouble() || d != std::floor(d)) {
            qWarning().noquote() << u"Error fetching child jobs: %1 is not a job id"_s
                                        .arg(QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact)));
            co_return {};
        }
        ids.append(static_cast<qint64>(d));
    }
    try {
        // One read for all ids, then back into the list's order.
        auto db = co_await JobDatabase::database();
        // One placeholder per id, so three ids give "?,?,?" with the values bound separately in
        // the same order.
        QStringList marks;
        QVariantList args;
        for (qint64 id : ids) {
            marks << u"?"_s;
            args << id;
        }
        QList<Job> found;
        if (!ids.isEmpty())
            found = recordsFromRows<Job>(co_await db->query(
                u"SELECT * FROM job WHERE id IN (%1)"_s.arg(marks.join(QLatin1Char(','))), args));
        QList<Job> out;
        // IN returns each row once and in no set order, so the result is rebuilt from ids: for
        // [7,3,7] the query finds two rows and out holds 7, 3, 7. An id without a row keeps its
        // blank Job, so out always has as many entries as ids.
        for (qint64 id : ids) {
            Job child;
            for (const Job &f : found) {
                if (f.id() == id) {
                    child = f;
                    break;
                }
            }
            out.append(child);
        }
        co_return out;
    } catch (const DbError &e) {
        qWarning().noquote() << u"Error fetching child jobs: %1"_s.arg(e.message());
        co_return {};
    }
}

// Replace drops the old row of the same id, so columns whose fields are unset here do not keep
// their former values; update() is the way to change an existing row.
QCoro::Task<qint64> Job::insert(Job job)
{
    auto db = co_await JobDatabase::database();
    co_return co_await db->insert(kJobTable, job.writeMap(), SqliteConnection::Conflict::Replace);
}

QCoro::Task<> Job::update(Job job)
{
    auto db = co_await JobDatabase::database();
    co_await db->update(kJobTable, job.writeMap(), u"id = ?"_s, dbArgs(job.value(u"id"_s)));
}

QCoro::Task<> Job::remove(qint64 id)
{
    auto db = co_await JobDatabase::database();
    co_await db->execute(u"DELETE FROM job WHERE id = ?"_s, dbArgs(id));
}

QCoro::Task<> Job::deleteChildJobs(qint64 parentId)
{
    auto db = co_await JobDatabase::database();
    // Both columns hold text, so the parent id is bound as a string, 12 as "12". The parent's
    // anotherAddTargetList is left as it was.
    co_await db->execute(u"DELETE FROM job WHERE isChildJob = ? AND parentId = ?"_s, dbArgs(u"true"_s, QString::number(parentId)));
}

QCoro::Task<> Job::deleteJobByConnectionName(QString name)
{
    auto db = co_await JobDatabase::database();
    // Matches on each row's own connectionName; a child row goes only if it carries the name
    // itself.
    co_await db->execute(u"DELETE FROM job WHERE connectionName = ?"_s, dbArgs(name));
}

QCoro::Task<> Job::updateConnectionName(QString oldName, QString newName)
{
    auto db = co_await JobDatabase::database();
    co_await db->execute(u"UPDATE job SET connectionName = ? WHERE connectionName = ?"_s, dbArgs(newName, oldName));
}

QCoro::Task<> Job::updateParentId(qint64 id, qint64 parentId)
{
    auto db = co_await JobDatabase::database();
    co_await db->execute(u"UPDATE job SET parentId = ? WHERE id = ?"_s, dbArgs(QString::number(parentId), id));
}

QCoro::Task<bool> Job::isJobNameUnique(QString title, std::optional<qint64> id)
{
    auto db = co_await JobDatabase::database();
    QList<DbRow> rows;
    if (id) {
        // IS, unlike =, gives true or false even for NULL. With =, a row whose isChildJob is NULL
        // would make the NOT clause NULL and drop out of the result, and its clashing title would
        // go unnoticed.
        rows = co_await db->query(u"SELECT id FROM job WHERE title = ? AND id != ? AND NOT "
                                                 "(isChildJob IS 'true' AND parentId IS ?) LIMIT 1"_s, dbArgs(title, *id, QString::number(*id)));
    } else {
        rows = co_await db->query(u"SELECT id FROM job WHERE title = ? LIMIT 1"_s, dbArgs(title));
    }
    co_return rows.isEmpty();
}

QString Job::toString() const
{
    return describe(u"Job"_s, {u"id"_s, u"title"_s, u"type"_s,
                                            u"lastUpdated"_s, u"created"_s});
}
