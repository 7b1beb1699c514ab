/*
 * Turns one editor request into job rows inside a single database transaction. In edit mode the
 * old child rows go first, then one child per destination is inserted, the main row is written,
 * and the children are linked to it. The ids collected while inserting children feed both the main
 * row's list and the final linking. The step callback runs between these writes, so an exception
 * from it leaves through the same path as a database error.
 */
#include "controller/jobs/job_save.h"

#include "db/database.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace {
// Function-local storage shared by the setter and save(); it starts empty, which means no hook.
std::function<void(const QString &)> &faultHook()
{
    static std::function<void(const QString &)> hook;
    return hook;
}
} // namespace

void JobSave::setFaultHook(std::function<void(const QString &)> hook)
{
    faultHook() = std::move(hook);
}

QCoro::Task<qint64> JobSave::save(JobSaveRequest request)
{
    auto db = co_await JobDatabase::database();
    // Copied before the transaction, so replacing the hook later does not affect a save already
    // under way.
    const auto hook = faultHook();
    const auto step = [hook](const QString &name) {
        if (hook)
            hook(name);
    };
    // Captures by value, so the work does not depend on locals of this coroutine.
    std::function<qint64(SqliteConnection &)> work = [request, step](SqliteConnection &conn) -> qint64 {
        const Job &m = request.main;
        const qint64 type = m.type().value_or(0);
        const bool listsChildren = type == Job::syncType || type == Job::bisyncType || type == Job::copyType;
        if (request.editedJobId) {
            conn.execute(u"DELETE FROM job WHERE isChildJob = ? AND parentId = ?"_s,
                         dbArgs(u"true"_s, QString::number(*request.editedJobId)));
            step(u"children deleted"_s);
        }
        QList<qint64> childIds;
        // A move job has no extra destinations: a job changed to move drops them.
        const QList<JobSaveRequest::Destination> destinations = listsChildren ? request.destinations : QList<JobSaveRequest::Destination>{};
        for (const auto &d : destinations) {
            Job child;
            child.setTitle(m.title().value_or(QString()));
            child.setType(type);
            if (m.lastUpdated())
                child.setLastUpdated(*m.lastUpdated());
            if (m.created())
                child.setCreated(*m.created());
            if (m.srcRemote())
                child.setSrcRemote(*m.srcRemote());
            if (m.srcPath())
                child.setSrcPath(*m.srcPath());
            child.setDstRemote(d.remote);
            child.setDstPath(d.path);
            if (m.configJson())
                child.setConfigJson(*m.configJson());
            child.setIsChildJob(u"true"_s);
            if (m.connectionName())
                child.setConnectionName(*m.connectionName());
            // Inserted without parentId: for a new job the main row has no id yet, so the link is
            // set at the end.
            const qint64 id = conn.insert(u"job"_s, child.writeMap());
            childIds.append(id);
            if (request.editedJobId && d.jobId)
                conn.execute(u"UPDATE history SET jobId = ? WHERE jobId = ?"_s, dbArgs(id, *d.jobId));
            step(u"child inserted"_s);
        }
        Job main = m;
        main.setIsChildJob(u"false"_s);
        // Children with ids 12 and 13 give "[12,13]"; a listing type without destinations gives
        // "[]", which clears an older list.
        if (listsChildren) {
            QJsonArray ids;
            for (qint64 id : childIds)
                ids.append(id);
            main.setAnotherAddTargetList(QString::fromUtf8(QJsonDocument(ids).toJson(QJsonDocument::Compact)));
        }
        qint64 mainId = 0;
        if (request.editedJobId) {
            mainId = *request.editedJobId;
            if (!listsChildren) {
                // A job changed to move loses its children above; its list
                // must not name rows that are gone.
                const auto rows = conn.query(u"SELECT anotherAddTargetList FROM job WHERE id = ?"_s, dbArgs(mainId));
                const QString stored = rows.isEmpty() ? QString() : rows.first().value(u"anotherAddTargetList"_s).toString();
                // Missing or unparsable text is not an array, so the column stays unset and is not
                // rewritten.
                const QJsonDocument doc = QJsonDocument::fromJson(stored.toUtf8());
                if (doc.isArray() && !doc.array().isEmpty())
                    main.setAnotherAddTargetList(u"[]"_s);
            }
            main.setId(mainId);
            // No changed row means the edited job was deleted meanwhile; throwing also undoes the
            // child deletes and inserts above.
            const qint64 changed = conn.update(u"job"_s, main.writeMap(), u"id = ?"_s, dbArgs(mainId));
            if (changed == 0)
                throw DbError(u"job %1 is gone"_s.arg(mainId));
        } else {
            mainId = conn.insert(u"job"_s, main.writeMap());
        }
        step(u"main written"_s);
        // parentId is stored as text, the same form the delete by parentId compares with on the
        // next edit.
        for (qint64 id : childIds)
            conn.execute(u"UPDATE job SET parentId = ? WHERE id = ?"_s, dbArgs(QString::number(mainId), id));
        step(u"parents linked"_s);
        return mainId;
    };
    co_return co_await db->transaction<qint64>(work);
}
