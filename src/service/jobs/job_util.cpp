/*
 * Moves saved jobs out to a JSON file and back in. Export brings each configuration text in line
 * with its job's fields, builds the array in memory and commits it to the temporary folder. Import
 * has two stages: jobFromObject turns every object into a record or throws before the database is
 * touched, then storeJobs inserts parents, children and the parents' rewritten child lists in one
 * transaction. The file's ids serve only to link its jobs to one another, since stored rows get
 * new ones.
 */
#include "service/jobs/job_util.h"

#include "db/database.h"
#include "util/global.h"
#include "util/clock.h"
#include "util/dprint.h"
#include "service/jobs/job_config.h"
#include "service/jobs/job_options.h"
#include "util/json_map.h"
#include "util/rclone_flags.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>

#include <cmath>

JobStoreEvents &JobStoreEvents::instance()
{
    static JobStoreEvents events;
    return events;
}

QString generatedExportFileName()
{
    // The time 14:07:09.250 becomes 14-07-09-250, as a colon is not allowed in Windows file names.
    // The milliseconds keep exports made within one second apart.
    QString time = Clock::get().now().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    time.replace(QLatin1Char(':'), QLatin1Char('-')).replace(QLatin1Char('.'), QLatin1Char('-'));
    time.replace(QLatin1Char('T'), QLatin1Char('_'));
    return QStringLiteral("rclone_jobs_") + time + QStringLiteral(".json");
}

QCoro::Task<QString> exportJobsToTempFile(QList<Job> jobs, QString fileName)
{
    // QDir::filePath gives an absolute name back unchanged and joins a relative one as it stands,
    // so a name with "/" could place the file outside the temporary folder.
    const QString name = fileName.isEmpty() ? generatedExportFileName() : fileName;
    // On Linux "\" is a character of a name like any other.
    if (name.contains(QLatin1Char('/')) || name == QLatin1String(".")
        || name == QLatin1String("..") || name.contains(QChar(0))) {
        appLogError(QStringLiteral("Error exporting jobs: the file name \"%1\" is not a plain file name").arg(name));
        co_return QString();
    }
    // Joined by hand, since a QJsonObject would sort the keys by name while the file keeps them in
    // column order. An empty job list gives "[]", which importJobs accepts.
    QByteArray text = "[";
    // The change is made on this coroutine's own copy of the list, so the caller's jobs keep their
    // text. It has to come before the columns are read: jobFromObject refuses a text that still
    // names other places.
    for (qsizetype i = 0; i < jobs.size(); ++i) {
        // The file carries the places the job runs with, in its fields and
        // in its text alike.
        repeatRowPlacesInConfig(jobs[i]);
        JsonMap object;
        for (const DbField &f : Job::columns())
            object.insert(f.name, QJsonValue::fromVariant(jobs[i].value(f.name)));
        if (i > 0)
            text += ',';
        text += object.toJson();
    }
    text += ']';
    const QString folder = Global::tempFolder();
    if (folder.isEmpty() || !QDir(folder).exists()) {
        appLogError(QStringLiteral("Error exporting jobs: no temporary folder"));
        co_return QString();
    }
    const QString path = QDir(folder).filePath(name);
    // QSaveFile replaces the target only in commit(). When a step before that fails, a short write
    // included, a file already at this path stays as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        appLogError(QStringLiteral("Error exporting jobs: ") + file.errorString());
        co_return QString();
    }
    appLogInfo(QStringLiteral("Jobs exported to: ") + path);
    co_return path;
}

namespace {
// The keys read as plain texts; id, type and createFolderAutoGenerate have rules of their own in
// jobFromObject. Export takes its keys from Job::columns(), so a new column also needs an entry
// here or handling there: a key that neither reads is ignored without an error.
const QStringList kTextKeys{QStringLiteral("title"),        QStringLiteral("lastUpdated"),
                            QStringLiteral("lastExecution"), QStringLiteral("created"),
                            QStringLiteral("srcRemote"),    QStringLiteral("srcPath"),
                            QStringLiteral("dstRemote"),    QStringLiteral("dstPath"),
                            QStringLiteral("configJson"),   QStringLiteral("anotherAddTargetList"),
                            QStringLiteral("createFolderName"), QStringLiteral("renameNewName"),
                            QStringLiteral("isChildJob"),   QStringLiteral("parentId"),
                            QStringLiteral("connectionName")};

bool absent(const QJsonValue &v)
{
    return v.isUndefined() || v.isNull();
}

// A double holds whole numbers exactly up to 2^53, about 9.007e15; the limit of 9e15 stays just
// below that, so the cast loses nothing. 7 and 7.0 pass, 7.5 and the text "7" give nullopt.
std::optional<qint64> wholeNumber(const QJsonValue &v)
{
    const double d = v.toDouble();
    if (!v.isDouble() || d != std::floor(d) || std::fabs(d) > 9e15)
        return std::nullopt;
    return static_cast<qint64>(d);
}

// The ids of a child list text; nullopt when it is not a list of whole numbers.
std::optional<QList<qint64>> childIds(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    QList<qint64> ids;
    for (const QJsonValue &v : doc.array()) {
        const auto id = wholeNumber(v);
        if (!id)
            return std::nullopt;
        ids << *id;
    }
    return ids;
}

// rclone reads an argument that begins with "-" as a flag, so such a name could change the command
// instead of naming a remote. Control characters, such as a line break, are refused anywhere in
// the name.
bool badRemoteName(const QString &name)
{
    // A remote given with options of its own may connect elsewhere.
    if (name.startsWith(QLatin1Char('-')) || hasRemoteOptions(name + QLatin1Char(':')))
        return true;
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

// Why a job whose configuration text names other places than its fields is
// refused: for each side with a key of `differing`, the job's two fields
// and what the text states of that side, as JSON values (a missing "/" or a
// blank shows).
QString twoPlacesText(const Job &job, int index, const QJsonObject &config, const QStringList &differing)
{
    const auto quoted = [](const QJsonValue &v) { return QString::fromUtf8(jsonValueText(v)); };
    const auto field = [&](const QString &column) {
        const QVariant v = job.value(column);
        return column + QLatin1Char(' ') + quoted(v.isValid() ? QJsonValue(v.toString()) : QJsonValue());
    };
    struct Side {
        const char *plural;
        QString remoteKey, pathKey;
    };
    const Side sides[] = {{"sources", QStringLiteral("source"), QStringLiteral("sourcePath")},
                          {"destinations", QStringLiteral("target"), QStringLiteral("targetPath")}};
    QStringList clauses;
    for (const Side &side : sides) {
        if (!differing.contains(side.remoteKey) && !differing.contains(side.pathKey))
            continue;
        QStringList stated;
        for (const QString &key : {side.remoteKey, side.pathKey}) {
            const QJsonValue v = config.value(key);
            if (!v.isUndefined() && !v.isNull())
                stated << key + QLatin1Char(' ') + quoted(v);
        }
        clauses << QStringLiteral("two %1: %2 with %3, and in configJson %4")
                       .arg(QLatin1String(side.plural), field(placeColumnOf(side.remoteKey)),
                            field(placeColumnOf(side.pathKey)), stated.join(QStringLiteral(" with ")));
    }
    const QString title = job.title().value_or(QString());
    const QString named = title.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(quoted(title));
    // The number goes in first and the texts in one arg() call, since chained calls would also
    // replace a "%1" that stands inside a title or path.
    return QStringLiteral("Job %1 in the file%2 names %3")
        .arg(index + 1)
        .arg(named, clauses.join(QStringLiteral("; ")));
}

// One object of the file as a job record; throws JobImportError for a value
// the record cannot take.
Job jobFromObject(const QJsonObject &o, int index, const QString &now)
{
    // This always throws, and the code below leans on that: *n and *type are read right after a
    // check that has no return. Index 0 reads as "Job 1".
    auto fail = [&](const QString &what, std::optional<JobImportError::FlagRefusal> flags = std::nullopt) {
        throw JobImportError(QStringLiteral("Job %1 in the file: %2").arg(index + 1).arg(what), std::move(flags));
    };
    Job job;
    const QJsonValue id = o.value(QLatin1String("id"));
    if (!absent(id)) {
        const auto n = wholeNumber(id);
        if (!n)
            fail(QStringLiteral("\"id\" is not a whole number"));
        job.setId(*n);
    }
    // A missing type is refused as well, because wholeNumber gives nullopt for an undefined value.
    const auto type = wholeNumber(o.value(QLatin1String("type")));
    if (!type || *type < Job::deleteType || *type > Job::copyType)
        fail(QStringLiteral("\"type\" is not a job type (3 to 9)"));
    job.setType(*type);
    for (const QString &key : kTextKeys) {
        const QJsonValue v = o.value(key);
        if (absent(v))
            continue;
        if (!v.isString())
            fail(QStringLiteral("\"%1\" is not a text").arg(key));
        job.setValue(key, v.toString());
    }
    const QJsonValue autoName = o.value(QLatin1String("createFolderAutoGenerate"));
    if (autoName.isString())
        job.setCreateFolderAutoGenerate(autoName.toString());
    else if (autoName.isBool())
        job.setCreateFolderAutoGenerate(autoName.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
    else if (!absent(autoName))
        fail(QStringLiteral("\"createFolderAutoGenerate\" is not a text"));
    for (const auto &remote : {job.srcRemote(), job.dstRemote()}) {
        if (remote && badRemoteName(*remote))
            fail(QStringLiteral("the remote name \"%1\" is not allowed").arg(remoteNameWithoutOptions(*remote)));
    }
    if (!job.created())
        job.setCreated(now);
    if (!job.lastUpdated())
        job.setLastUpdated(now);
    const QString list = job.anotherAddTargetList().value_or(QString());
    // Checked now so that storeJobs, which treats an unreadable list as an empty one, does not
    // meet one.
    if (!list.isEmpty() && !childIds(list))
        fail(QStringLiteral("\"anotherAddTargetList\" is not a list of job ids"));
    const QString config = job.configJson().value_or(QString());
    if (!config.isEmpty()) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(config.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            fail(QStringLiteral("\"configJson\" is not a JSON object"));
        const QJsonValue flags = doc.object().value(QLatin1String("customFlags"));
        if (!absent(flags) && !flags.isString())
            fail(QStringLiteral("\"customFlags\" is not a text"));
        JobImportError::FlagRefusal refusal;
        // Only the base part is assigned; the job number is added below. The filled object travels
        // with the exception, so a caller can reach it through flagRefusal().
        static_cast<CustomFlagRefusals &>(refusal) = checkCustomFlags(flags.toString());
        if (!refusal.isEmpty()) {
            refusal.job = index + 1;
            QString what = refusal.describe();
            what[0] = what[0].toLower();
            fail(what, refusal);
        }
        // The job's fields are where its runs go; a text naming other
        // places leaves open which was meant.
        const QStringList differing = placeKeysOtherThanRow(doc.object(), job);
        // Thrown directly, since fail would put a second "Job 1 in the file" in front of the text.
        if (!differing.isEmpty())
            throw JobImportError(twoPlacesText(job, index, doc.object(), differing));
    }
    return job;
}

// Jobs split by isChildJob, each list in file order. parentFileIds[i] belongs to parents[i] and
// childFileIds[i] to children[i], so both lists of a pair must grow together; a job without an id
// has -1 there.
struct Parsed {
    QList<Job> parents;
    QList<Job> children;
    QList<qint64> parentFileIds;
    QList<qint64> childFileIds;
};

// Runs on the database worker, inside the import's transaction.
QList<Job> storeJobs(SqliteConnection &conn, Parsed in)
{
    const QString table = QStringLiteral("job");
    QHash<qint64, qint64> newIds; // file id -> new id
    QHash<qint64, QString> parentTitles; // new parent id -> final title
    // The titles in use, read once: a file of thousands of jobs sharing one
    // title picks its "(n)" suffixes here, not with a query per candidate.
    QSet<QString> takenTitles;
    for (const DbRow &row : conn.query(QStringLiteral("SELECT DISTINCT title FROM job WHERE title IS NOT NULL")))
        takenTitles.insert(row.value(QStringLiteral("title")).toString());
    QHash<QString, int> nextSuffix; // title -> the first "(n)" not yet tried
    QList<Job> stored;
    for (qsizetype i = 0; i < in.parents.size(); ++i) {
        Job job = in.parents[i];
        // The row gets a new id from its insert. The child list still holds ids from the file, so
        // it is left null until the children have theirs.
        job.unset(QStringLiteral("id"));
        job.setNull(QStringLiteral("parentId"));
        job.setNull(QStringLiteral("anotherAddTargetList"));
        const QString title = job.title().value_or(QString());
        if (!title.isEmpty()) {
            QString unique = title;
            // Takes up where the last job of this title stopped, at 1 the first time. With
            // "Photos" already in the database, two jobs of that title become "Photos (1)" and
            // "Photos (2)". Names given here join takenTitles, so later parents in the file avoid
            // them too. An empty title stays as it is.
            int &n = nextSuffix[title];
            n = std::max(n, 1);
            while (takenTitles.contains(unique))
                unique = QStringLiteral("%1 (%2)").arg(title).arg(n++);
            takenTitles.insert(unique);
            job.setTitle(unique);
        }
        const qint64 id = conn.insert(table, job.writeMap());
        job.setId(id);
        if (in.parentFileIds[i] > 0)
            newIds.insert(in.parentFileIds[i], id);
        parentTitles.insert(id, job.title().value_or(QString()));
        stored << job;
    }
    const qsizetype parentCount = stored.size();
    for (qsizetype i = 0; i < in.children.size(); ++i) {
        Job job = in.children[i];
        job.unset(QStringLiteral("id"));
        bool linked = false;
        // parentId is a text, and it is trimmed, so " 12 " still finds file id 12. A child whose
        // parent is not in the file, or whose parentId is no number, is stored all the same, with
        // parentId null and its own title.
        if (const auto parent = job.parentId()) {
            bool ok = false;
            const qint64 fileParent = parent->trimmed().toLongLong(&ok);
            if (ok && newIds.contains(fileParent)) {
                const qint64 newParent = newIds.value(fileParent);
                job.setParentId(QString::number(newParent));
                // A child is named after its parent.
                if (!parentTitles.value(newParent).isEmpty())
                    job.setTitle(parentTitles.value(newParent));
                linked = true;
            }
        }
        if (!linked)
            job.setNull(QStringLiteral("parentId"));
        const qint64 id = conn.insert(table, job.writeMap());
        job.setId(id);
        // Children are recorded as well, because the parents' lists rewritten below name them by
        // their file ids.
        if (in.childFileIds[i] > 0)
            newIds.insert(in.childFileIds[i], id);
        stored << job;
    }
    // The parents' child lists, in their order, with the new ids of the
    // children that came with the file.
    for (qsizetype i = 0; i < parentCount; ++i) {
        // stored begins with the parents, so stored[i] and in.parents[i] are the same job; the
        // list is read from the original because the stored one was set to null. A list "[5,9]",
        // where 5 became 41 and 9 is not in the file, turns into "[41]".
        const QString list = in.parents[i].anotherAddTargetList().value_or(QString());
        if (list.isEmpty())
            continue;
        QJsonArray ids;
        for (qint64 fileId : childIds(list).value_or(QList<qint64>())) {
            if (newIds.contains(fileId))
                ids.append(newIds.value(fileId));
        }
        if (ids.isEmpty())
            continue;
        const QString text = QString::fromUtf8(QJsonDocument(ids).toJson(QJsonDocument::Compact));
        stored[i].setAnotherAddTargetList(text);
        conn.update(table, {{QStringLiteral("anotherAddTargetList"), text}}, QStringLiteral("id = ?"),
                    {stored[i].id().value_or(0)});
    }
    return stored;
}
} // namespace

QByteArray readJobsFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw JobImportError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    // One byte more than allowed tells a file that is too large, whatever
    // its size said when it was opened.
    const QByteArray content = file.read(kJobsFileLimit + 1);
    if (content.size() > kJobsFileLimit)
        throw JobImportError(QStringLiteral("The file is larger than %1 MB").arg(kJobsFileLimit / (1024 * 1024)));
    // read() gives what it got before an error, so without this check a file cut short by a read
    // failure would go on to the parser.
    if (file.error() != QFileDevice::NoError)
        throw JobImportError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    return content;
}

QCoro::Task<QList<Job>> importJobsFromFile(QString path)
{
    QByteArray content;
    // importJobs logs its own failures, so only the reading is wrapped here; with that call inside
    // the try, a refused import would be logged twice.
    try {
        content = readJobsFile(path);
    } catch (const JobImportError &e) {
        appLogError(QStringLiteral("Error importing jobs: ") + e.message());
        throw;
    }
    co_return co_await importJobs(std::move(content), path);
}

QCoro::Task<QList<Job>> importJobs(QByteArray content, QString origin)
{
    try {
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(content, &parseError);
        if (parseError.error != QJsonParseError::NoError)
            throw JobImportError(QStringLiteral("The file is not JSON: ") + parseError.errorString());
        if (!doc.isArray())
            throw JobImportError(QStringLiteral("The file does not hold a list of jobs"));
        const QString now = Clock::get().now().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
        Parsed parsed;
        QSet<qint64> fileIds;
        const QJsonArray array = doc.array();
        for (int i = 0; i < array.size(); ++i) {
            if (!array[i].isObject())
                throw JobImportError(QStringLiteral("Job %1 in the file is not an object").arg(i + 1));
            const Job job = jobFromObject(array[i].toObject(), i, now);
            // -1 stands for a missing id. The test for > 0 lets several jobs go without one, while
            // a repeated real id is refused because links to it would be ambiguous.
            const qint64 fileId = job.id().value_or(-1);
            if (fileId > 0 && fileIds.contains(fileId))
                throw JobImportError(QStringLiteral("Job %1 in the file repeats the id %2").arg(i + 1).arg(fileId));
            fileIds.insert(fileId);
            // An unset isChildJob, or a text other than exactly "true", makes the job a parent.
            if (job.isChildJob() == QLatin1String("true")) {
                parsed.children << job;
                parsed.childFileIds << fileId;
            } else {
                parsed.parents << job;
                parsed.parentFileIds << fileId;
            }
        }
        auto db = co_await JobDatabase::database();
        std::function<QList<Job>(SqliteConnection &)> store = [parsed](SqliteConnection &conn) {
            return storeJobs(conn, parsed);
        };
        const QList<Job> stored = co_await db->transaction<QList<Job>>(store);
        appLogInfo(QStringLiteral("Imported %1 jobs from: %2").arg(stored.size()).arg(origin));
        // Sent after the transaction has ended, so listeners that read the table find the new
        // rows. A file with no jobs sends nothing.
        if (!stored.isEmpty())
            Q_EMIT JobStoreEvents::instance().jobsImported(int(stored.size()));
        co_return stored;
    } catch (const JobImportError &e) {
        // This handler must stay before the one for std::exception, which would catch this type
        // too and rebuild it from its text, losing flagRefusal().
        appLogError(QStringLiteral("Error importing jobs: ") + e.message());
        throw;
    } catch (const std::exception &e) {
        // Other exceptions, such as those of the database, become JobImportError, so callers have
        // one type to catch.
        const QString message = QString::fromUtf8(e.what());
        appLogError(QStringLiteral("Error importing jobs: ") + message);
        throw JobImportError(message);
    }
}
