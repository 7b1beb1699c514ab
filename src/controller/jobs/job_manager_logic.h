#pragma once

#include "db/job.h"
#include "util/ansi_parser.h"

#include <QDateTime>
#include <QLocale>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// The widget-free rules of the job manager, its history dialog and the dry
// run: which rows are listed, names of copies, cell texts and the reading of
// rclone's dry-run output.
namespace jobmanager {

// The ids in a job's anotherAddTargetList; empty for an absent, empty or
// unreadable text. Elements that are not whole numbers are skipped.
QList<qint64> childIds(const Job &job);

// The top-level job rows of one connection (nullopt: only jobs without a
// connection name), in store order, with the child jobs of expanded parents
// right after them (whatever their connection; ids without a job skipped).
QList<Job> jobRows(const QList<Job> &all, const std::optional<QString> &connectionName,
                   const QList<qint64> &expandedIds);

// The name of a copy of a record titled `title` when `taken` are in use:
// "T (1)", "T (n+1)" for a title ending in "(n)", then "T (k)" upwards.
QString copyName(const QString &title, const QStringList &taken);

// Stores a copy of `job` and of `children` (in one transaction) named
// `name`, for the connection `connectionName`, stamped `now`: every field is
// kept except id, lastExecution (empty), created and lastUpdated (now) and
// the parent/child links, which join the new rows; a configuration text
// that names other places than its row takes the row's. The new main job's
// id.
QCoro::Task<qint64> duplicateJob(Job job, QList<Job> children, QString name, std::optional<QString> connectionName,
                                 QString now);
// Deletes a job, its child jobs and the history of all of them, in one
// transaction.
QCoro::Task<> deleteJobWithHistory(Job job);

// "MM-dd HH:mm" of a "yyyy-MM-dd HH:mm:ss" stamp; empty for a stamp that is
// absent or shorter than 16 characters.
QString shortStamp(const std::optional<QString> &stamp);

// "remote:path" of a job location (less a trailing ":/" of the remote), a
// local one as its absolute path; just the path (mostly empty) without a
// remote.
QString locationText(const std::optional<QString> &remote, const std::optional<QString> &path);

// The details cell: the texts shown (one or two) and the tooltip.
struct DetailsCell {
    QString source;
    QString destination; // empty: one text only
    bool twoWay = false;
    QString tooltip;
};
DetailsCell detailsCell(const Job &job);

// The line of icons under a job's name, left to right: the remotes' own
// icons and the glyph of the job type between or after them.
enum class JobIcon { source, destination, deleteGlyph, renameGlyph, moveGlyph, newFolderGlyph, arrowGlyph, twoWayGlyph };
// `sourceFound`/`destinationFound` tell whether a configured remote
// matches; they matter only for a type outside 3 to 9, which shows just the
// remotes that exist.
QList<JobIcon> jobIconLine(qint64 type, bool sourceFound, bool destinationFound);

// Whether scheduling is on in a configuration text, and its five fields.
struct ScheduleFields {
    bool enabled = false;
    QString minutes, hours, daysOfWeek, daysOfMonth, months;
    bool allEmpty() const
    {
        return minutes.isEmpty() && hours.isEmpty() && daysOfWeek.isEmpty() && daysOfMonth.isEmpty()
               && months.isEmpty();
    }
};
ScheduleFields scheduleFields(const std::optional<QString> &configJson);

// The next run of a schedule within a month of `now`, or nullopt. The minute
// `now` falls in no longer counts: the scheduler runs its jobs as it begins.
std::optional<QDateTime> nextRun(const ScheduleFields &fields, const QDateTime &now);

// Why the custom flags of a stored sync, bisync or copy job stop every run
// of it (customFlagRefusalText); nullopt when they do not.
std::optional<QString> customFlagsStopRuns(const Job &job);

// ---- History -------------------------------------------------------------------------------------

// "HH:MM:SS", hours not wrapped at 24.
QString formatDuration(qint64 seconds);
// The fixed English name of a job type code ("Unknown" for others).
QString historyJobTypeText(qint64 type);

struct ErrorDetail {
    QString fileName;
    QString message;
    bool operator==(const ErrorDetail &) const = default;
};
// The lines of failureDetails that hold ":" split at the first one.
QList<ErrorDetail> errorDetails(const QString &failureDetails);

// The bounds passed to the store for the days `from` to `to`: the start of
// the first day and the last millisecond before the day after `to`, so that
// a run in the last second of a day is inside.
std::pair<QDateTime, QDateTime> dayRange(const QDate &from, const QDate &to);

// Where the history of a clicked job's group opens: the index of the last
// job of `group` (after the first) whose destination equals the clicked
// job's; 0 when none.
int initialHistoryTab(const QList<Job> &group, const Job &clicked);

// A date in the locale's short numeric form with the full year (the form
// the date fields show: 12/31/2026, 31.12.2026, 2026/12/31).
QString numericDate(const QDate &date, const QLocale &locale);

// ---- Export and import ---------------------------------------------------------------------------

// What an export file would add, read before anything is stored: the
// titles of its top-level jobs in file order and the schedule of those
// that run on one. nullopt for a text that is not a JSON list.
struct ImportPreview {
    struct Entry {
        QString title;
        std::optional<ScheduleFields> schedule; // set when scheduling is on
    };
    QList<Entry> jobs;
    int childJobs = 0;
};
std::optional<ImportPreview> importPreview(const QByteArray &fileContent);

// The typed export name trimmed, with ".json" appended unless it ends so
// (case-sensitive); empty when nothing was typed.
QString exportFileName(const QString &typed);

// ---- Dry run -------------------------------------------------------------------------------------

struct DryRunResult {
    QStringList logDetails; // "<object>:<message>" per log line
    QList<AnsiSpan> log; // the messages, one per line
    qint64 bytes = 0, transfers = 0, totalFiles = 0, deletedDirs = 0, deletes = 0, totalChecks = 0;
    double elapsedTime = 0.0;
    bool error = false;
};
DryRunResult collectDryRunResult(const QString &output, bool dark);

// The lines of one job's result block.
QStringList dryRunSummaryLines(const DryRunResult &r, const QString &dstFs);
struct DryRunDetail {
    QString path;
    QString message;
    bool operator==(const DryRunDetail &) const = default;
};
QList<DryRunDetail> dryRunDetails(const QStringList &logDetails);

// The width the last of `widths` gets so that the columns fill `available`
// less a margin of 5; unchanged when there is no space to fill.
int stretchedLastColumn(const QList<int> &widths, std::optional<int> available);
// The width offered to the columns: `offered` less the dividers; none when
// unbounded, never below 0.
std::optional<int> availableTableWidth(std::optional<int> offered, int dividerThickness, int columns);

} // namespace jobmanager
