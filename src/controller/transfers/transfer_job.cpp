/*
 * Turns job groups into the rows of the transfer list and works out the texts and figures a row
 * shows. buildTransferRows first finds which groups have been run again, then makes a parent row
 * for a visible group and, when it is expanded, child rows for its files. The row methods derive
 * status, progress, time left and paths from the copied fields, but several also read the live
 * group through the shared pointer. Status comes from getStatusInfo, on which succeeded,
 * offersRetry and displayPercentage depend; it may alter the row's error text, so const callers
 * work on a copy.
 */
#include "controller/transfers/transfer_job.h"

#include "l10n/localization_scope.h"
#include "util/file_size_formatter.h"
#include "util/rclone_path.h"

#include <QHash>
#include <QSet>

#include <cmath>

namespace {
// Copies group figures into the row at the moment it is made. Two rows of one group share the same
// pointer, so sameContent could not notice a change in the group by comparing pointers; it
// compares these copies instead.
void stampGroup(TransferJob &row, const JobGroupInfo &group)
{
    row.groupCancelled = group.isCancelJob;
    row.groupErrorCount = countErrorsForGroup(group);
    row.groupActiveFiles = group.activeItems.size();
    row.groupDoneFiles = group.transferredItemMap.size();
    row.groupSpeed = group.speed;
}

QString capitalizedFirst(const QString &text)
{
    // front() needs at least one character, so an empty text has to leave here.
    if (text.isEmpty())
        return text;
    return text.front().toUpper() + text.mid(1);
}

// Job types whose progress getProgress does not measure as a share of bytes. "Move" is not among
// them, although getParentStatusInfo accepts a move with zero bytes as a success.
bool isDeleteLike(const QString &type)
{
    return type == QLatin1String("Delete") || type == QLatin1String("New Folder") || type == QLatin1String("Rename");
}

// Pads but does not cut: 7 becomes "07" and 123 stays "123", so getRemainingTime can show more
// than 99 hours.
QString twoDigits(qint64 n)
{
    return QString::number(n).rightJustified(2, QLatin1Char('0'));
}

// The shown location: a leading "//" or ":" loses its first character.
QString shownLocation(const QString &text)
{
    if (text.startsWith(QLatin1String("//")) || text.startsWith(QLatin1Char(':')))
        return text.mid(1);
    return text;
}

const QString kQueued = QStringLiteral("Queued");
const QString kRunning = QStringLiteral("Running");
const QString kSuccess = QStringLiteral("Success");
const QString kNoChanges = QStringLiteral("No Changes");
const QString kFailed = QStringLiteral("Failed");
const QString kCanceled = QStringLiteral("Canceled");
// No status of its own stands behind this label: such rows carry `failed`, so the failedOrCanceled
// filter keeps them and offersRetry treats them like a failure.
const QString kUnknown = QStringLiteral("Unknown");
const QString kUnknownExplain =
    QStringLiteral("rclone forgot this job before its end was seen; whether it succeeded is unknown");

// The trailing true sets dryRun, which makes getStatusExplain choose the dry run text over the "no
// changes detected" one.
TransferJobStatusInfo dryRunSuccess()
{
    return {TransferJobStatus::successNoOperation, AppLocalizations::of().dryRun(), false, QString(), true};
}
} // namespace

QString transferJobStatusText(TransferJobStatus status)
{
    // Indexed by the enum's numeric value without a range check, so the entries must stand in the
    // order of TransferJobStatus. A new member needs an entry here and in the colour and icon
    // tables below.
    static const char *names[] = {"queued", "running", "successOperated", "successNoOperation", "failed", "canceled"};
    return QStringLiteral("TransferJobStatus.") + QLatin1String(names[int(status)]);
}

QString TransferJobStatusInfo::getStatusExplain() const
{
    switch (status) {
    case TransferJobStatus::queued:
        return QStringLiteral("Waiting for available workers.");
    case TransferJobStatus::running:
        return QStringLiteral("Transferring... Time left is estimated from current speed.");
    case TransferJobStatus::successOperated:
        return QStringLiteral("Completed - changes applied.");
    case TransferJobStatus::successNoOperation:
        if (dryRun)
            return AppLocalizations::of().jobRanDry();
        return QStringLiteral("Completed - no changes detected.");
    case TransferJobStatus::failed:
        // A failed row can arrive without a message, for instance when only a file and not the
        // group reported the error; the general sentence then stands in.
        return errorMessage.isEmpty() ? QStringLiteral("Transfer failed due to errors.") : errorMessage;
    case TransferJobStatus::canceled:
        return QStringLiteral("Stopped by user.");
    }
    return QString();
}

quint32 TransferJobStatusInfo::statusColor(TransferJobStatus status)
{
    static const quint32 colors[] = {0xFF9CA3AF, 0xFF3B82F6, 0xFF10B981, 0xFF6EE7B7, 0xFFEF4444, 0xFFF59E0B};
    return colors[int(status)];
}

QString TransferJobStatusInfo::statusIcon(TransferJobStatus status)
{
    static const char *icons[] = {"status_queued", "status_running", "status_success_op", "status_success_no_op",
                                  "status_failed", "status_canceled"};
    return QLatin1String(icons[int(status)]);
}

QString transfersFilterText(TransfersFilter filter)
{
    // Same rule as the status tables: the order must follow TransfersFilter.
    static const char *names[] = {"all", "running", "failedOrCanceled", "success"};
    return QStringLiteral("TransfersFilter.") + QLatin1String(names[int(filter)]);
}

// Groups the six statuses under the filters: a queued job counts as running, and an unchanged
// success counts as a success.
bool transfersFilterKeeps(TransfersFilter filter, TransferJobStatus status)
{
    switch (filter) {
    case TransfersFilter::all:
        return true;
    case TransfersFilter::running:
        return status == TransferJobStatus::queued || status == TransferJobStatus::running;
    case TransfersFilter::failedOrCanceled:
        return status == TransferJobStatus::failed || status == TransferJobStatus::canceled;
    case TransfersFilter::success:
        return status == TransferJobStatus::successOperated || status == TransferJobStatus::successNoOperation;
    }
    return false;
}

// ---- Rows ------------------------------------------------------------------------------------

TransferJob TransferJob::parentRow(const JobGroupInfoPtr &group)
{
    TransferJob row;
    // A group without an rclone job id gets 0, which jobNameFull shows as "#0" when the job has no
    // name.
    row.jobId = group->rcloneJobId().value_or(0);
    row.groupId = group->jobGroupIdString;
    row.jobType = jobGroupTypeText(group->jobGroupType);
    row.srcRemotePath = group->srcRemote;
    row.dstRemotePath = group->dstRemote;
    row.bytes = group->bytes;
    row.totalBytes = group->totalBytes;
    row.speed = group->speed;
    row.eta = group->eta;
    row.isChild = false;
    row.isExpanded = group->isExpanded;
    row.startTime = group->startTime;
    // Filled only from the group's own error count. When just a file failed, this stays empty
    // while countErrorsForGroup is above zero, so an empty error alone does not prove success.
    row.error = group->errors >= 1 ? group->lastError : QString();
    row.totalFiles = group->totalTransfers;
    row.transferredFiles = group->transfers;
    row.isFinish = group->isFinished;
    row.jobName = group->jobName;
    row.connectionName = group->connectionName;
    row.group = group;
    stampGroup(row, *group);
    return row;
}

// Paths, type, start time and end flag come from the group, the figures from the file, with
// missing values read as zero or empty. Speed is left at 0 here; buildTransferRows sets it once it
// knows how many files there are.
TransferJob TransferJob::childRow(const JobGroupInfoPtr &group, const TransferredItem &file, bool inProgress)
{
    TransferJob row;
    row.jobId = group->rcloneJobId().value_or(0);
    row.groupId = group->jobGroupIdString;
    row.jobType = jobGroupTypeText(group->jobGroupType);
    row.srcRemotePath = group->srcRemote;
    row.dstRemotePath = group->dstRemote;
    row.bytes = file.bytes.value_or(0);
    row.totalBytes = file.size.value_or(0);
    row.name = file.name.value_or(QString());
    row.isChild = true;
    row.isExpanded = false;
    row.startTime = group->startTime;
    row.error = file.error.value_or(QString());
    const bool checked = file.checked.value_or(false);
    // The file counts serve checked files only: checked without error gives 1/1, checked with an
    // error 0/1, and an unchecked file 0/0, for which getFiles shows nothing.
    row.totalFiles = checked ? 1 : 0;
    row.transferredFiles = checked && row.error.isEmpty() ? 1 : 0;
    row.checked = checked;
    row.what = file.what.value_or(QString());
    row.inProgress = inProgress;
    row.isFinish = group->isFinished;
    row.group = group;
    stampGroup(row, *group);
    return row;
}

// The group's own counter adds at most one, however high it is: errors = 5 with two failing files
// gives 3, not 7. Callers mainly need to know whether the result is zero.
int countErrorsForGroup(const JobGroupInfo &group)
{
    int count = group.errors > 0 ? 1 : 0;
    for (const TransferredItem &item : group.activeItems) {
        if (!item.error.value_or(QString()).isEmpty())
            ++count;
    }
    for (const TransferredItem &item : group.transferredItemMap) {
        if (!item.error.value_or(QString()).isEmpty())
            ++count;
    }
    return count;
}

namespace {
// Running, or ended with rclone's word that it succeeded.
bool runningOrSucceeded(const JobGroupInfo &group)
{
    // A group still running passes even if it has already counted errors, since its outcome is
    // open.
    if (!group.isFinished)
        return true;
    return !group.isOutcomeUnknown && !group.isCancelJob && countErrorsForGroup(group) == 0;
}

// A saved job's runs of one kind (dry or not).
QString savedJobKey(const JobGroupInfo &group)
{
    // The dry run flag is part of the key so that a successful dry run does not take Retry away
    // from a failed real run. Callers check first that the saved job id is above 0; otherwise
    // groups without one would share a key.
    return QStringLiteral("%1 %2").arg(group.jobManagerJobId.value_or(0)).arg(group.isDryRun);
}
} // namespace

QList<TransferJob> buildTransferRows(const QList<JobGroupInfoPtr> &groups)
{
    // The groups a run that is running or succeeded took up: those it
    // retried (and those they retried in turn), and for a saved job every
    // run of it that started before.
    QSet<const JobGroupInfo *> retried;
    QHash<QString, QDateTime> savedJobRunAt;
    for (const JobGroupInfoPtr &group : groups) {
        if (!group || !runningOrSucceeded(*group))
            continue;
        // Walks back along the retries. If C is running, retried B, and B retried A, both B and A
        // are collected. The walk ends when the weak pointer no longer yields a group, or at a
        // group already in the set: its own predecessors were followed when it was inserted, and a
        // loop in the links cannot run forever.
        for (JobGroupInfoPtr up = group->retryOf.lock(); up && !retried.contains(up.get()); up = up->retryOf.lock())
            retried.insert(up.get());
        if (group->jobManagerJobId.value_or(0) > 0) {
            // operator[] inserts an invalid date for a new key, so the first run found always sets
            // it; after that only a later start replaces it. The order of `groups` therefore
            // doesn't matter.
            QDateTime &at = savedJobRunAt[savedJobKey(*group)];
            if (!at.isValid() || group->startTime > at)
                at = group->startTime;
        }
    }
    QList<TransferJob> rows;
    rows.reserve(groups.size());
    for (const JobGroupInfoPtr &group : groups) {
        // Hidden groups are left out only now: in the pass above they still count as reruns of the
        // visible ones.
        if (!group || !group->visible)
            continue;
        // A list of its own, so adding the active files to it leaves the group's map untouched.
        QList<TransferredItem> files = group->transferredItemMap.values();
        // The first `inProgress` files are those rclone is transferring.
        qsizetype inProgress = 0;
        if (!group->activeItems.isEmpty()) {
            // Files are matched by name alone; those without a name all count as the empty name.
            QSet<QString> done;
            for (const TransferredItem &f : std::as_const(files))
                done.insert(f.name.value_or(QString()));
            QList<TransferredItem> kept;
            for (const TransferredItem &active : std::as_const(group->activeItems)) {
                if (done.contains(active.name.value_or(QString())))
                    continue; // reported transferred meanwhile: leaves activeItems
                // Prepending reverses the active files: active a, b and done x give b, a, x with
                // inProgress = 2. The index test further down relies on them standing before the
                // finished ones.
                files.prepend(active);
                kept.append(active);
            }
            // Writes to the shared group, and only when something was dropped. It has to happen
            // before parentRow, because stampGroup records the size of activeItems.
            if (kept.size() != group->activeItems.size())
                group->activeItems = kept;
            inProgress = kept.size();
        }
        // An index and not a reference, since appending child rows can move the list's storage;
        // the space reserved covers one row per group only.
        const qsizetype parentIndex = rows.size();
        rows.append(TransferJob::parentRow(group));
        if (group->isFinished) {
            // An unknown key yields an invalid date, which marks nothing. The strict comparison
            // below keeps a run from marking itself: with the latest good run at 10:00, a run from
            // 09:00 is marked and the 10:00 one is not.
            const QDateTime at = group->jobManagerJobId.value_or(0) > 0 ? savedJobRunAt.value(savedJobKey(*group))
                                                                          : QDateTime();
            rows.last().rerun = retried.contains(group.get()) || (at.isValid() && at > group->startTime);
        }
        // A collapsed group ends with its parent row, so the speed fallback below applies to
        // expanded groups only.
        if (!group->isExpanded)
            continue;
        double sum = 0;
        const double parentSpeed = rows[parentIndex].speed;
        for (qsizetype i = 0; i < files.size(); ++i) {
            const TransferredItem &file = files.at(i);
            TransferJob child = TransferJob::childRow(group, file, i < inProgress);
            // A lone file takes the group's speed; with several, each file's speed is worked out
            // from its own data.
            child.speed = files.size() == 1 ? parentSpeed : transferredItemSpeed(file);
            sum += child.speed;
            rows.append(child);
        }
        // When the group reports no speed, the parent shows the mean over all its files, finished
        // ones included: 100 and 300 B/s give 200. groupSpeed keeps the group's own 0.
        if (rows[parentIndex].speed == 0 && sum > 0)
            rows[parentIndex].speed = sum / double(files.size());
    }
    return rows;
}

bool matchesTransferJob(const TransferJob &row, TransfersFilter filter)
{
    const JobGroupInfo *group = row.group.get();
    // Child rows are tested before `all`, so even under that filter they need the group's
    // isFilterVisible mark. That mark is the one last written by TransfersActions::applyFilter,
    // not worked out here from the row's status.
    if (row.isChild)
        return group && group->isFilterVisible && group->isExpanded;
    if (filter == TransfersFilter::all)
        return true;
    return group && group->isFilterVisible;
}

// ---- Status ----------------------------------------------------------------------------------

TransferJobStatusInfo TransferJob::getStatusInfo()
{
    if (isChild)
        return getChildStatusInfo();
    // Counts the errors of the group as it is now, not the groupErrorCount copied when the row was
    // made.
    return getParentStatusInfo(group ? countErrorsForGroup(*group) : 0);
}

// The order of the tests decides. A running job is settled first by its bytes, an unknown outcome
// comes before any counted error, and errors come before the dry run. Of the finished jobs left, a
// "Copy" with totalBytes 0 reads "No Changes", while a "Move" with 0 reads "Success".
TransferJobStatusInfo TransferJob::getParentStatusInfo(int errorCount)
{
    if (bytes <= 0 && !isFinish)
        return {TransferJobStatus::queued, kQueued, false, QString()};
    if (!isFinish)
        return {TransferJobStatus::running, kRunning, false, QString()};
    // Without rclone's word on the outcome the row claims neither a success
    // nor a failure, whatever was counted before its end.
    if (group && group->isOutcomeUnknown)
        return {TransferJobStatus::failed, kUnknown, true,
                group->lastError.isEmpty() ? kUnknownExplain : capitalizedFirst(group->lastError)};
    if (errorCount != 0) {
        // Changes the row itself, which is why the status methods are not const.
        error = capitalizedFirst(error);
        if (group && group->isCancelJob)
            return {TransferJobStatus::canceled, kCanceled, true, QString()};
        return {TransferJobStatus::failed, kFailed, true, error};
    }
    // A dry run changed nothing, whatever it counted.
    if (group && group->isDryRun)
        return dryRunSuccess();
    // A move rclone made on the server (a folder renamed whole) counts no
    // bytes, yet moved its items.
    if (totalBytes != 0 || jobType == QLatin1String("Delete") || jobType == QLatin1String("New Folder")
        || jobType == QLatin1String("Rename") || jobType == QLatin1String("Move"))
        return {TransferJobStatus::successOperated, kSuccess, false, QString()};
    return {TransferJobStatus::successNoOperation, kNoChanges, false, QString()};
}

TransferJobStatusInfo TransferJob::getChildStatusInfo()
{
    // What rclone reported for the file: an error, its transfer in progress,
    // a check, a deletion, or a finished transfer.
    const JobGroupInfo *g = group.get();
    if (!error.isEmpty()) {
        // Without a single byte the label is the plain "Failed"; once bytes have moved, the error
        // text itself becomes the label and errorMessage stays empty.
        if (bytes < 1)
            return {TransferJobStatus::failed, kFailed, true, QString()};
        error = capitalizedFirst(error);
        const bool cancelled = g && g->isCancelJob;
        return {cancelled ? TransferJobStatus::canceled : TransferJobStatus::failed, error, true, QString()};
    }
    // Everything below reads the group, so a row made without one stops here.
    if (!g)
        return {TransferJobStatus::queued, kQueued, false, QString()};
    // True if the file was still in activeItems when the row was made, which can outlast the job
    // itself.
    if (inProgress) {
        if (!g->isFinished)
            return {TransferJobStatus::running, kRunning, false, QString()};
        // The job ended before rclone reported this file's end: the file
        // shares the job's outcome.
        if (g->isCancelJob)
            return {TransferJobStatus::canceled, kCanceled, true, QString()};
        if (g->isOutcomeUnknown)
            return {TransferJobStatus::failed, kUnknown, true, kUnknownExplain};
        // The group's errors are blamed on this file only if it is incomplete: 700 of 700 bytes
        // passes as done, 300 of 700 fails, and 0 bytes fails even when the size is 0 too.
        if (g->errors > 0 && (bytes < 1 || bytes != totalBytes))
            return {TransferJobStatus::failed, kFailed, true, QString()};
        if (g->isDryRun)
            return dryRunSuccess();
        return {TransferJobStatus::successOperated, kSuccess, false, QString()};
    }
    // Comes before the checks on deletion and checked files, which would otherwise report changes
    // a dry run did not make.
    if (g->isDryRun)
        return dryRunSuccess();
    const JobGroupType type = g->jobGroupType;
    // A checked file of a delete or a move left its place; of any other job
    // it was found as it should be and left alone, unless rclone deleted it
    // (a sync's extra file).
    if (what == QLatin1String("deleting") || (checked && (type == JobGroupType::del || type == JobGroupType::move)))
        return {TransferJobStatus::successOperated, kSuccess, false, QString()};
    if (checked)
        return {TransferJobStatus::successNoOperation, kNoChanges, false, QString()};
    return {TransferJobStatus::successOperated, kSuccess, false, QString()};
}

// ---- Figures ---------------------------------------------------------------------------------

QString TransferJob::displaySpeed() const
{
    double v = std::max(0.0, speed);
    QString unit = QStringLiteral("B/s");
    // Steps of 1024: 1536 B/s is shown as "1.50 kB/s". A negative speed was raised to 0 above.
    if (v >= 1048576) {
        v /= 1048576;
        unit = QStringLiteral("MB/s");
    } else if (v >= 1024) {
        v /= 1024;
        unit = QStringLiteral("kB/s");
    }
    return QString::number(v, 'f', 2) + QLatin1Char(' ') + unit;
}

QString TransferJob::getRemainingTime() const
{
    const qint64 left = totalBytes - bytes;
    // rclone's own estimate wins over the computed one. Without it, 1000 bytes left at 300 B/s
    // give 3.33, floored to 3 and shown as "00:00:03"; with no speed the value stays 0 and ends as
    // "-".
    qint64 seconds = 0;
    if (eta)
        seconds = std::max<qint64>(0, *eta);
    else if (left >= 0 && speed > 0)
        seconds = qint64(std::floor(double(left) / speed));
    // A job that ended short of its total has no time left to tell, even if an old estimate is
    // still set.
    if (group && group->isFinished && left >= 1)
        return QStringLiteral("-");
    const qint64 h = seconds / 3600;
    const qint64 m = (seconds % 3600) / 60;
    const qint64 s = seconds % 60;
    // From 8760 hours on, which is 365 days, the figure is replaced by the infinity sign.
    if (h > 8759)
        return QStringLiteral("∞");
    if (h == 0 && m == 0 && s == 0)
        return QStringLiteral("-");
    return twoDigits(h) + QLatin1Char(':') + twoDigits(m) + QLatin1Char(':') + twoDigits(s);
}

// An outcome that is unknown has status `failed` and so qualifies, while a canceled job does not.
// Not const, because asking for the status may capitalise the error text.
bool TransferJob::offersRetry()
{
    return !isChild && !rerun && getStatusInfo().status == TransferJobStatus::failed;
}

bool TransferJob::succeeded() const
{
    // A copy: working the status out changes the row's error text.
    TransferJob row = *this;
    const TransferJobStatus status = row.getStatusInfo().status;
    return status == TransferJobStatus::successOperated || status == TransferJobStatus::successNoOperation;
}

QString TransferJob::displayPercentage() const
{
    // A stopped, failed or unknown outcome shows how far it got.
    if (isFinish && error.isEmpty() && succeeded())
        return QStringLiteral("100%");
    // Avoids dividing by zero; a finished success with no bytes has already left above with 100%.
    if (totalBytes == 0)
        return QStringLiteral("0%");
    // Rounded to the nearest whole number: 2 of 3 bytes shows 67%.
    const double p = std::max(0.0, double(bytes) / double(totalBytes) * 100.0);
    return QString::number(qint64(std::round(p))) + QLatin1Char('%');
}

double TransferJob::getProgress() const
{
    if (isDeleteLike(jobType)) {
        // These jobs have no meaningful byte share, so the bar is either empty or full: full for a
        // finished row without error text, or for a file row with at least one byte.
        if ((isFinish && error.isEmpty()) || (isChild && bytes >= 1))
            return 1;
        return 0;
    }
    if (totalBytes == 0)
        return 0;
    const double p = double(bytes) / double(totalBytes);
    // Keeps the bar from looking full before the last byte: 99,995 of 100,000 gives 0.99995 and is
    // returned as 0.99. If bytes exceed the total, the clamp below holds the result at 1.
    if (p >= 0.9999 && bytes < totalBytes)
        return 0.99;
    return std::clamp(p, 0.0, 1.0);
}

QString TransferJob::getFiles() const
{
    if (transferredFiles == 0 && totalFiles == 0)
        return QString();
    // A delete shows only how many files went, without a total.
    if (jobType == QLatin1String("Delete"))
        return QString::number(transferredFiles);
    return QString::number(transferredFiles) + QLatin1Char('/') + QString::number(totalFiles);
}

QString TransferJob::displaySize() const
{
    return readableFileSize(totalBytes);
}

QString TransferJob::receivedSize() const
{
    return readableFileSize(bytes);
}

QString TransferJob::getSrcRemotePath() const
{
    const QString text = shownLocation(srcRemotePath);
    if (!isChild)
        return text;
    // An uploaded file's source is shown by its bare name, taken from the file and not from the
    // group's path.
    if (jobType == QLatin1String("Upload"))
        return lastPathComponent(name);
    return removePrefix(text, name);
}

QString TransferJob::getDstRemotePath() const
{
    const QString text = shownLocation(dstRemotePath);
    // Comes before the tests for deletions and new files, so both rows of a download show a
    // location: the parent row the containing folder, the file row the last part of the path.
    if (jobType == QLatin1String("Download"))
        return isChild ? lastPathComponent(text) : getParentPath(text);
    if (isChild) {
        // Must precede the "(New)" test: a file that a copy or move job reports as "deleting"
        // would otherwise be shown as new.
        if (jobType == QLatin1String("Delete") || what == QLatin1String("deleting"))
            return QStringLiteral("(Delete)");
        if (jobType == QLatin1String("Copy") || jobType == QLatin1String("Move") || jobType == QLatin1String("Upload"))
            return QStringLiteral("(New)");
        return removePrefix(text, name);
    }
    if (jobType != QLatin1String("Delete"))
        return text;
    if (transferredFiles == 1)
        return QStringLiteral("(Delete)");
    // Reads the live group. "(Folder deleted)" is reached only if no file is active, none is
    // recorded as transferred and the group counted no error, as when a folder goes without its
    // files being listed.
    if (!group || !group->activeItems.isEmpty())
        return QStringLiteral("(Delete)");
    if (group->transferredItemMap.isEmpty() && group->errors == 0)
        return QStringLiteral("(Folder deleted)");
    return QStringLiteral("(Delete)");
}

QString TransferJob::getFormattedStartTime() const
{
    return startTime.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
}

QString TransferJob::jobNameFull() const
{
    return jobName.isEmpty() ? QStringLiteral("#%1").arg(jobId) : jobName;
}

QString TransferJob::jobNameText() const
{
    const QString full = jobNameFull();
    // The result is at most 20 characters: a name of 20 is kept whole, one of 21 becomes 17 plus
    // three dots.
    return full.size() >= 21 ? full.left(17) + QStringLiteral("...") : full;
}

QString TransferJob::toString() const
{
    const QString indent(8, QLatin1Char(' '));
    // Labels are padded to 14 characters, one more than the longest used below, so the colons line
    // up.
    const auto line = [&](const char *label, const QString &value) {
        return indent + QString::fromLatin1(label).leftJustified(14, QLatin1Char(' ')) + QStringLiteral(": ") + value
            + QLatin1Char('\n');
    };
    const auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    QString out = QStringLiteral("      TransferJob {\n");
    out += line("jobId", QString::number(jobId));
    out += line("jobType", jobType);
    out += line("srcRemotePath", srcRemotePath);
    out += line("dstRemotePath", dstRemotePath);
    out += line("name", name);
    out += line("isChild", flag(isChild));
    out += line("bytes", readableFileSize(bytes));
    out += line("totalBytes", readableFileSize(totalBytes));
    out += line("speed", displaySpeed());
    out += line("progress", displayPercentage());
    out += line("files", getFiles());
    out += line("remainingTime", getRemainingTime());
    out += line("startTime", getFormattedStartTime());
    out += line("error", error.isEmpty() ? QStringLiteral("-") : error);
    out += line("isFinish", flag(isFinish));
    out += QStringLiteral("      }\n      ");
    return out;
}

// Lists the fields one by one, so a new field of TransferJob that affects what is shown must be
// added here, or a change in it alone goes unnoticed. Comparing `group` only tells whether it is
// the same object; its changes show through the copied figures.
bool TransferJob::sameContent(const TransferJob &o) const
{
    return sameRow(o) && jobId == o.jobId && jobType == o.jobType && srcRemotePath == o.srcRemotePath
        && dstRemotePath == o.dstRemotePath && bytes == o.bytes && totalBytes == o.totalBytes && speed == o.speed
        && eta == o.eta && isExpanded == o.isExpanded && startTime == o.startTime && error == o.error
        && totalFiles == o.totalFiles && transferredFiles == o.transferredFiles && isFinish == o.isFinish && jobName == o.jobName
        && connectionName == o.connectionName
        && checked == o.checked && what == o.what && inProgress == o.inProgress && group == o.group
        && groupCancelled == o.groupCancelled && groupErrorCount == o.groupErrorCount
        && groupActiveFiles == o.groupActiveFiles && groupDoneFiles == o.groupDoneFiles && groupSpeed == o.groupSpeed
        && rerun == o.rerun;
}
