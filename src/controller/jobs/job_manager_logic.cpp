/*
 * Turns job rows, configuration texts and rclone output into what the job list, history, import
 * and dry run show. duplicateJob() and deleteJobWithHistory() write to the database, each in one
 * transaction; the other functions work on their arguments alone. A main job is tied to its child
 * jobs by the id list in its row: childIds() reads it for jobRows() and the delete, and
 * duplicateJob() builds a new one. Dry run output passes through collectDryRunResult(), whose
 * result dryRunSummaryLines() words and whose logDetails dryRunDetails() splits.
 */
#include "controller/jobs/job_manager_logic.h"

#include "controller/rclone_flag_names.h"

#include "l10n/localization_scope.h"
#include "db/database.h"
#include "db/sqlite_connection.h"
#include "model/root_guard.h"
#include "util/file_size_formatter.h"
#include "service/jobs/job_config.h"
#include "service/jobs/job_options.h"
#include "service/jobs/job_outcome.h"
#include "service/jobs/schedule_util.h"
#include "util/json_util.h"
#include "util/rclone_path.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace jobmanager {

// Reads a JSON list such as "[12,15]". Blank text, broken JSON and anything but a list give no
// ids. Entries that are not whole numbers, such as 3.5 or a quoted "12", are skipped.
QList<qint64> childIds(const Job &job)
{
    QList<qint64> ids;
    const QString text = job.anotherAddTargetList().value_or(QString());
    if (text.trimmed().isEmpty())
        return ids;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    for (const QJsonValue &v : doc.array()) {
        const double d = v.toDouble(-1);
        if (v.isDouble() && d == qint64(d))
            ids.append(qint64(d));
    }
    return ids;
}

QList<Job> jobRows(const QList<Job> &all, const std::optional<QString> &connectionName,
                   const QList<qint64> &expandedIds)
{
    // Points into `all`, which does not change here, so the pointers hold until the function
    // returns.
    QHash<qint64, const Job *> byId;
    for (const Job &j : all)
        if (j.id())
            byId.insert(*j.id(), &j);
    QList<Job> rows;
    for (const Job &j : all) {
        // Children are listed under their expanded parent, not as rows of their own.
        if (j.isChildJob() == QLatin1String("true"))
            continue;
        // Without a connection name the jobs that belong to none are listed, whether the column is
        // null or empty.
        const bool matches = connectionName ? j.connectionName() == *connectionName
                                            : j.connectionName().value_or(QString()).isEmpty();
        if (!matches)
            continue;
        rows.append(j);
        // Children follow their parent in the order of its id list, and their own connection name
        // is not checked. An id whose row is not in `all` is passed over.
        if (j.id() && expandedIds.contains(*j.id()))
            for (qint64 id : childIds(j))
                if (const Job *child = byId.value(id))
                    rows.append(*child);
    }
    return rows;
}

QString copyName(const QString &title, const QStringList &taken)
{
    // Matches a number in brackets at the very end: "Photos (3)" goes on to "Photos (4)", while
    // "Photos" starts with "Photos (1)".
    static const QRegularExpression trailing(QStringLiteral("\\((\\d+)\\)$"));
    qint64 n = 1;
    QString candidate;
    const QRegularExpressionMatch m = trailing.match(title);
    if (m.hasMatch()) {
        n = m.captured(1).toLongLong();
        candidate = title.left(m.capturedStart()) + QStringLiteral("(%1)").arg(n + 1);
    } else {
        candidate = QStringLiteral("%1 (%2)").arg(title).arg(n);
    }
    // Counts up until the name is free: with "Photos (1)" taken, a copy of "Photos" becomes
    // "Photos (2)".
    while (taken.contains(candidate)) {
        ++n;
        candidate = QStringLiteral("%1 (%2)").arg(title).arg(n);
    }
    return candidate;
}

QCoro::Task<qint64> duplicateJob(Job job, QList<Job> children, QString name, std::optional<QString> connectionName,
                                 QString now)
{
    // Drops the id so that the insert makes a new row, and empties the last execution because the
    // copy has not run. Children get the same new name and stamps as the main job.
    auto copyOf = [&](Job j) {
        j.unset(QStringLiteral("id"));
        j.unset(QStringLiteral("parentId"));
        j.setTitle(name);
        j.setLastExecution(QString());
        j.setCreated(now);
        j.setLastUpdated(now);
        // Without a connection the column is taken out, so the copy does not stay with the
        // original's connection.
        if (connectionName)
            j.setConnectionName(*connectionName);
        else
            j.unset(QStringLiteral("connectionName"));
        // The copy runs where the job ran; its text says the same.
        repeatRowPlacesInConfig(j);
        return j;
    };
    QList<DbValues> childValues;
    for (Job c : children) {
        c = copyOf(c);
        c.setIsChildJob(QStringLiteral("true"));
        c.unset(QStringLiteral("anotherAddTargetList"));
        childValues.append(c.writeMap());
    }
    Job main = copyOf(job);
    main.setIsChildJob(QStringLiteral("false"));
    // The old list names the original's children. The new ids are not known until the children are
    // inserted, so the column is added inside the transaction.
    main.unset(QStringLiteral("anotherAddTargetList"));
    const DbValues mainValues = main.writeMap();
    auto db = co_await JobDatabase::database();
    // Children go in first because the main row stores their ids; the main id is then written back
    // to their parentId. New children 21 and 22 give the list "[21,22]". The single transaction
    // keeps a failure part way from leaving half a copy.
    std::function<qint64(SqliteConnection &)> fn = [childValues, mainValues](SqliteConnection &conn) {
        QJsonArray ids;
        for (const DbValues &v : childValues)
            ids.append(conn.insert(QStringLiteral("job"), v));
        DbValues m = mainValues;
        m.append({QStringLiteral("anotherAddTargetList"),
                  QString::fromUtf8(QJsonDocument(ids).toJson(QJsonDocument::Compact))});
        const qint64 mainId = conn.insert(QStringLiteral("job"), m);
        for (const QJsonValue &id : ids)
            conn.execute(QStringLiteral("UPDATE job SET parentId = ? WHERE id = ?"),
                         {QString::number(mainId), qint64(id.toDouble())});
        return mainId;
    };
    co_return co_await db->transaction<qint64>(fn);
}

QCoro::Task<> deleteJobWithHistory(Job job)
{
    // A job without an id was not stored, so there is nothing to delete.
    if (!job.id())
        co_return;
    // Child rows and their history go in the same transaction as the main job, so a failure does
    // not leave them without their parent.
    QList<qint64> ids = childIds(job);
    ids.append(*job.id());
    auto db = co_await JobDatabase::database();
    std::function<bool(SqliteConnection &)> fn = [ids](SqliteConnection &conn) {
        for (qint64 id : ids) {
            conn.execute(QStringLiteral("DELETE FROM job WHERE id = ?"), {id});
            conn.execute(QStringLiteral("DELETE FROM history WHERE jobId = ?"), {id});
        }
        return true;
    };
    co_await db->transaction<bool>(fn);
}

QString shortStamp(const std::optional<QString> &stamp)
{
    // mid(5, 11) needs 16 characters: "2024-05-06 07:08:09" gives "05-06 07:08". A shorter stamp
    // gives an empty text, not a cut one.
    if (!stamp || stamp->size() < 16)
        return QString();
    return stamp->mid(5, 11);
}

QString locationText(const std::optional<QString> &remote, const std::optional<QString> &path)
{
    // No place chosen on this side: nothing, not ":".
    if (!remote || remote->isEmpty())
        return path.value_or(QString());
    // This machine's files: the absolute path, not "/:<path>".
    if (remote->startsWith(QLatin1Char('/')))
        return RootGuard::placeText(*remote, path.value_or(QString()));
    QString r = *remote;
    // A drive root loses its ":/" and gets the colon back below, so "C:/" with "/Users" gives
    // "C:/Users". A remote "drive" with "docs" gives "drive:docs".
    if (r.endsWith(QLatin1String(":/")))
        r.chop(2);
    return r + QLatin1Char(':') + path.value_or(QString());
}

DetailsCell detailsCell(const Job &job)
{
    DetailsCell c;
    const QString src = locationText(job.srcRemote(), job.srcPath());
    const QString dst = locationText(job.dstRemote(), job.dstPath());
    // A missing type counts as 0 and takes the default branch, which shows whichever side has a
    // text, the source first.
    switch (job.type().value_or(0)) {
    case Job::deleteType:
        c.source = src;
        break;
    case Job::renameType:
    case Job::newFolderType:
        // These jobs have their place in the destination columns, but the cell shows a single
        // place in its source slot.
        c.source = dst;
        break;
    case Job::moveType:
    case Job::syncType:
    case Job::bisyncType:
    case Job::copyType:
        c.source = src;
        c.destination = dst;
        c.twoWay = job.type() == Job::bisyncType;
        c.tooltip = src + QStringLiteral(" \u2192 ") + dst;
        // Returns here because the line after the switch would replace the two-sided tooltip with
        // the source alone.
        return c;
    default:
        c.source = src.isEmpty() ? dst : src;
    }
    c.tooltip = c.source;
    return c;
}

QList<JobIcon> jobIconLine(qint64 type, bool sourceFound, bool destinationFound)
{
    // The codes are those of historyJobTypeText(): 3 is a delete, 5 a move, 8 a bisync. The found
    // flags matter just for types not listed, where the line shows the sides that were found.
    switch (type) {
    case 3: return {JobIcon::source, JobIcon::deleteGlyph};
    case 4: return {JobIcon::destination, JobIcon::renameGlyph};
    case 5: return {JobIcon::source, JobIcon::moveGlyph, JobIcon::destination};
    case 6: return {JobIcon::destination, JobIcon::newFolderGlyph};
    case 7:
    case 9: return {JobIcon::source, JobIcon::arrowGlyph, JobIcon::destination};
    case 8: return {JobIcon::source, JobIcon::twoWayGlyph, JobIcon::destination};
    default: {
        QList<JobIcon> icons;
        if (sourceFound)
            icons.append(JobIcon::source);
        if (destinationFound)
            icons.append(JobIcon::destination);
        return icons;
    }
    }
}

ScheduleFields scheduleFields(const std::optional<QString> &configJson)
{
    ScheduleFields f;
    // Missing text, broken JSON and JSON that is not an object all end as an empty object, which
    // means a switched-off schedule with empty fields.
    const QJsonObject o = QJsonDocument::fromJson(configJson.value_or(QString()).toUtf8()).object();
    f.enabled = o.value(QLatin1String("enableScheduling")).toBool(false);
    auto text = [&](const char *key) {
        const QJsonValue v = o.value(QLatin1String(key));
        // A number is accepted as well as a string: 5 becomes "5". Other kinds, such as a list,
        // become an empty text.
        return v.isString() ? v.toString() : v.isDouble() ? QString::number(v.toDouble()) : QString();
    };
    f.minutes = text("minutes");
    f.hours = text("hours");
    f.daysOfWeek = text("daysOfWeek");
    f.daysOfMonth = text("daysOfMonth");
    f.months = text("months");
    return f;
}

std::optional<QDateTime> nextRun(const ScheduleFields &f, const QDateTime &now)
{
    const QDateTime local = now.toLocalTime();
    // Seconds are cut off so that the current minute is passed over as a whole: at 10:30:45 the
    // limit is 10:30, so a run at 10:30 is skipped and one at 10:31 is returned.
    const QDateTime thisMinute(local.date(), QTime(local.time().hour(), local.time().minute()));
    for (const QDateTime &t : getNextRunTimes(f.minutes, f.hours, f.daysOfWeek, f.daysOfMonth, f.months, 2, 2)) {
        if (t > thisMinute)
            return t;
    }
    return std::nullopt;
}

std::optional<QString> customFlagsStopRuns(const Job &job)
{
    const qint64 type = job.type().value_or(0);
    // Other types, and a job without a type, are not held up by custom flags.
    if (type != Job::syncType && type != Job::bisyncType && type != Job::copyType)
        return std::nullopt;
    QString error;
    CustomFlagRefusals refusals;
    // Called for the refusals it collects. The returned options and the error text are not used,
    // so a configuration that fails for another reason is not reported here.
    SyncJobOptions::fromConfigJson(job.configJson(), false, &error, &refusals);
    if (refusals.isEmpty())
        return std::nullopt;
    return customFlagRefusalText(refusals);
}

// ---- History -------------------------------------------------------------------------------------

QString formatDuration(qint64 seconds)
{
    // 3725 seconds split into 1, 2 and 5 and give "01:02:05". Hours are not turned into days:
    // 360000 seconds give "100:00:00".
    const qint64 h = seconds / 3600;
    const qint64 m = (seconds % 3600) / 60;
    const qint64 s = seconds % 60;
    return QStringLiteral("%1:%2:%3")
        .arg(h, 2, 10, QLatin1Char('0'))
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(s, 2, 10, QLatin1Char('0'));
}

QString historyJobTypeText(qint64 type)
{
    switch (type) {
    case 3: return QStringLiteral("Delete");
    case 4: return QStringLiteral("Rename");
    case 5: return QStringLiteral("Move");
    case 6: return QStringLiteral("New Folder");
    case 7: return QStringLiteral("Sync");
    case 8: return QStringLiteral("Bisync");
    case 9: return QStringLiteral("Copy");
    default: return QStringLiteral("Unknown");
    }
}

QList<ErrorDetail> errorDetails(const QString &failureDetails)
{
    QList<ErrorDetail> out;
    for (const QString &line : failureDetails.split(QRegularExpression(QStringLiteral("\r?\n")))) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        // Cut at the first colon, so the message keeps its own: "a.txt: denied: locked" gives
        // "a.txt" and "denied: locked". Lines without a colon were dropped above.
        out.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return out;
}

std::pair<QDateTime, QDateTime> dayRange(const QDate &from, const QDate &to)
{
    const QDateTime start(from, QTime(0, 0));
    // The end is one millisecond before the midnight after `to`, so that day counts in full: 3 May
    // to 3 May runs from 00:00:00.000 to 23:59:59.999.
    const QDateTime nextDay(to.addDays(1), QTime(0, 0));
    return {start, nextDay.addMSecs(-1)};
}

QString numericDate(const QDate &date, const QLocale &locale)
{
    QString format = locale.dateFormat(QLocale::ShortFormat);
    // Short forms write the year with two digits in many locales.
    static const QRegularExpression years(QStringLiteral("y+"));
    // A run of y of whatever length becomes four: "dd.MM.yy" turns into "dd.MM.yyyy", and a format
    // with four stays the same.
    format.replace(years, QStringLiteral("yyyy"));
    return locale.toString(date, format);
}

int initialHistoryTab(const QList<Job> &group, const Job &clicked)
{
    // Tab 0 is the fallback, so the loop can start at 1, and an empty group gives 0 too. When
    // several later entries share the clicked place, the last one wins.
    int tab = 0;
    for (int i = 1; i < group.size(); ++i)
        if (group[i].dstRemote() == clicked.dstRemote() && group[i].dstPath() == clicked.dstPath())
            tab = i;
    return tab;
}

// ---- Export and import ---------------------------------------------------------------------------

QString exportFileName(const QString &typed)
{
    const QString name = typed.trimmed();
    if (name.isEmpty())
        return QString();
    // The ending is compared with case: "jobs" and "jobs.json" both give "jobs.json", but
    // "jobs.JSON" becomes "jobs.JSON.json".
    return name.endsWith(QLatin1String(".json")) ? name : name + QStringLiteral(".json");
}

std::optional<ImportPreview> importPreview(const QByteArray &fileContent)
{
    const QJsonDocument doc = QJsonDocument::fromJson(fileContent);
    // nullopt means that the content is not a JSON list. An empty list is accepted and gives an
    // empty preview.
    if (!doc.isArray())
        return std::nullopt;
    ImportPreview preview;
    for (const QJsonValue &v : doc.array()) {
        const QJsonObject o = v.toObject();
        if (o.value(QLatin1String("isChildJob")).toString() == QLatin1String("true")) {
            ++preview.childJobs;
            continue;
        }
        ImportPreview::Entry e;
        e.title = o.value(QLatin1String("title")).toString();
        const QJsonValue config = o.value(QLatin1String("configJson"));
        // A configuration that is not a string is read as empty text, so the entry appears without
        // a schedule.
        const ScheduleFields f = scheduleFields(config.isString() ? config.toString() : QString());
        if (f.enabled)
            e.schedule = f;
        preview.jobs.append(e);
    }
    return preview;
}

// ---- Dry run -------------------------------------------------------------------------------------

DryRunResult collectDryRunResult(const QString &output, bool dark)
{
    DryRunResult r;
    // One parser collects the text of all messages in order. Its spans are read at the very end,
    // after a refusal may have been added.
    AnsiParser parser(dark);
    for (const QString &piece : extractJsonStrings(output.trimmed())) {
        if (piece.trimmed().isEmpty())
            continue;
        QJsonParseError pe;
        const QJsonDocument doc = QJsonDocument::fromJson(piece.toUtf8(), &pe);
        // A piece that is not a JSON object marks the result as failed, but reading goes on so
        // that later messages and figures still count.
        if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
            r.error = true;
            continue;
        }
        const QJsonObject o = doc.object();
        if (o.contains(QLatin1String("level"))) {
            if (o.contains(QLatin1String("msg"))) {
                const QString object = o.value(QLatin1String("object")).toString();
                const QString msg = o.value(QLatin1String("msg")).toString();
                parser.parse(msg);
                parser.addText(QStringLiteral("\n"));
                // The colon is the mark at which dryRunDetails() takes the line apart again.
                r.logDetails.append(object + QLatin1Char(':') + msg);
            }
            if (o.value(QLatin1String("level")).toString() == QLatin1String("error"))
                r.error = true;
        }
        if (o.contains(QLatin1String("stats"))) {
            const QJsonObject st = o.value(QLatin1String("stats")).toObject();
            // Later stats replace earlier ones, so the result holds the last figures reported. A
            // missing key gives 0.
            auto num = [&](const char *k) { return qint64(st.value(QLatin1String(k)).toDouble(0)); };
            r.bytes = num("bytes");
            r.transfers = num("transfers");
            r.totalFiles = num("totalTransfers");
            r.deletedDirs = num("deletedDirs");
            r.deletes = num("deletes");
            r.totalChecks = num("totalChecks");
            r.elapsedTime = st.value(QLatin1String("elapsedTime")).toDouble(0);
        }
    }
    // A command rclone refused (usage text, a non-zero exit) is a failure
    // in rclone's own words, whatever its log said before.
    if (const std::optional<QString> refused = commandRefusal(output)) {
        parser.addText(*refused + QLatin1Char('\n'), AnsiParser::red);
        r.error = true;
    }
    r.log = parser.spans();
    return r;
}

QStringList dryRunSummaryLines(const DryRunResult &r, const QString &dstFs)
{
    // Avoids a division by zero when there is nothing to transfer. 3 of 8 files give 37.5, shown
    // as "3/8(37.5%)".
    const double pct = r.totalFiles == 0 ? 0.0 : double(r.transfers) / double(r.totalFiles) * 100.0;
    return {QStringLiteral("On the '") + dstFs,
            readableFileSize(r.bytes) + QStringLiteral(" will be transferred"),
            QStringLiteral("%1 files, %2 dirs will be deleted").arg(r.deletes).arg(r.deletedDirs),
            QStringLiteral("%1/%2(%3%) files will be transferred")
                .arg(r.transfers)
                .arg(r.totalFiles)
                .arg(QString::number(pct, 'f', 1)),
            QStringLiteral("Elapsed Time: ") + QString::number(r.elapsedTime, 'f', 2)};
}

QList<DryRunDetail> dryRunDetails(const QStringList &logDetails)
{
    QList<DryRunDetail> out;
    for (const QString &line : logDetails) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        // A line without a colon is kept whole in the first field, unlike in errorDetails(), which
        // drops it. Both parts stay untrimmed.
        if (colon < 0)
            out.append({line, QString()});
        else
            out.append({line.left(colon), line.mid(colon + 1)});
    }
    return out;
}

int stretchedLastColumn(const QList<int> &widths, std::optional<int> available)
{
    if (widths.isEmpty())
        return 0;
    int sum = 0;
    for (int w : widths)
        sum += w;
    // Without a known width, or with at most 1 to spare, the column keeps its width. That includes
    // columns already wider than the room, where the difference is negative.
    if (!available || *available - sum <= 1)
        return widths.last();
    // The last column takes the spare room less 5, but is at least 16 wide. Widths 100 and 50 in
    // 200 leave 50, so the last becomes 95. A last width of 10 with 2 to spare gives 7, raised to
    // 16.
    return std::max(16, widths.last() + (*available - sum) - 5);
}

std::optional<int> availableTableWidth(std::optional<int> offered, int dividerThickness, int columns)
{
    if (!offered)
        return std::nullopt;
    int w = *offered;
    // Dividers stand between columns, so there is one fewer of them: 500 offered, 4 columns and a
    // thickness of 1 leave 497. The result stops at 0 when the dividers need more than is offered.
    if (columns >= 2)
        w -= dividerThickness * (columns - 1);
    return std::max(0, w);
}

} // namespace jobmanager
