/*
 * Holds the figures of one rclone job and merges statistics replies into them. create() sets the
 * starting values, then updateStats() applies a reply and passes the files in progress to
 * addTransferredItem(), which keeps activeItems free of names already in transferredItemMap. The
 * sighting times recorded on that path are what transferredItemSpeed() divides by. The other
 * functions turn ids, paths and rclone instance texts into forms that can be shown or compared.
 */
#include "model/job_group_info.h"

#include "util/clock.h"
#include "util/duration_text.h"
#include "util/iso_date_time.h"
#include "util/rclone_path.h"

#include <algorithm>

bool jobGroupTypeShowsProgress(const QString &typeText)
{
    // The match is exact and case-sensitive, so "copy" is not found.
    static const QStringList shown{QStringLiteral("Copy"), QStringLiteral("Move"), QStringLiteral("Download"),
                                   QStringLiteral("Upload"), QStringLiteral("Sync")};
    return shown.contains(typeText);
}

// A linear search; an item without a name is treated as having an empty one.
qsizetype TransferredItemMap::indexOf(const QString &name) const
{
    for (qsizetype i = 0; i < _items.size(); ++i) {
        if (_items.at(i).name.value_or(QString()) == name)
            return i;
    }
    return -1;
}

void TransferredItemMap::insert(const QString &name, const TransferredItem &item)
{
    TransferredItem stored = item;
    // The key replaces the item's own name, since later lookups compare that field.
    stored.name = name;
    const qsizetype i = indexOf(name);
    // A replaced item keeps its position, so inserting a known name again does not make it the
    // newest.
    if (i >= 0)
        _items[i] = stored;
    else
        _items.append(stored);
}

bool TransferredItemMap::remove(const QString &name)
{
    const qsizetype i = indexOf(name);
    if (i < 0)
        return false;
    _items.removeAt(i);
    return true;
}

QStringList TransferredItemMap::keys() const
{
    QStringList out;
    out.reserve(_items.size());
    for (const TransferredItem &item : _items)
        out.append(item.name.value_or(QString()));
    return out;
}

JobGroupInfoPtr JobGroupInfo::create(const QString &jobGroupIdString, const QString &srcRemote, const QString &srcPath,
                                     const QString &dstRemote, const QString &dstPath, JobGroupType type,
                                     const QDateTime &startTime, bool visible, const Extra &extra)
{
    auto g = std::make_shared<JobGroupInfo>();
    g->jobGroupIdString = jobGroupIdString;
    g->srcRemote = srcRemote;
    g->srcPath = srcPath;
    g->dstRemote = dstRemote;
    g->dstPath = dstPath;
    g->jobGroupType = type;
    g->startTime = startTime;
    g->visible = visible;
    g->totalBytes = extra.initialTotalBytes;
    g->transferTime = extra.initialTransferTime;
    g->errors = extra.initialErrors;
    // Later replies overwrite errors, while this copy keeps the starting count for comparison.
    g->initialErrors = extra.initialErrors;
    g->jobName = extra.jobName;
    g->jobManagerJobId = extra.jobManagerJobId;
    g->isDirectory = extra.isDirectory;
    if (type == JobGroupType::copy && !extra.isDirectory)
        g->totalTransfers = 1;
    g->speedCalculator.start(startTime);
    return g;
}

namespace {
// rclone's speed of the group: its own figure once it has one, before that
// (its first second) the speeds of the files in progress; nothing when the
// reply gives neither.
std::optional<double> rcloneSpeed(const StatsItem &stats)
{
    if (stats.speed && *stats.speed > 0)
        return stats.speed;
    double files = 0;
    for (const TransferringItem &t : stats.transferring.value_or(QList<TransferringItem>()))
        files += t.speed.value_or(0);
    // With a reported speed of 0 and files at 100 and 250 the result is 350. With no file speeds,
    // a reported 0 is kept as a real figure, while an absent one stays absent so that the caller
    // can use its own estimate.
    return files > 0 ? std::optional<double>(files) : stats.speed;
}
} // namespace

void JobGroupInfo::updateStats(const StatsItem &stats)
{
    // A failed request gives a reply without figures: progress stays where
    // it was rather than falling back to zero.
    if (stats.bytes) {
        // Must come before the next line, which may read the smoothed speed this call refreshes.
        speedCalculator.update(*stats.bytes);
        speed = std::max(0.0, rcloneSpeed(stats).value_or(speedCalculator.smoothedSpeed));
        // Assigned even when absent, so an old estimate disappears once rclone stops giving one.
        eta = stats.eta;
        bytes = *stats.bytes;
    }
    // rclone drops a transfer it stopped from its totals (a cancelled copy
    // then counts only the bytes it moved, as if complete): totals only grow.
    if (stats.totalBytes)
        totalBytes = std::max(totalBytes, *stats.totalBytes);
    if (stats.errors)
        errors = *stats.errors;
    // Grows for the same reason as totalBytes, which also preserves the 1 that create() sets for a
    // single-file copy.
    if (stats.totalTransfers)
        totalTransfers = std::max(totalTransfers, *stats.totalTransfers);
    if (stats.deletes)
        deletes = *stats.deletes;

    if (stats.transferTime && *stats.transferTime > 0) {
        transferTime = *stats.transferTime;
    } else {
        // Compares the reply's own figures, not the members, which may hold larger earlier totals.
        // The minimum of 1 keeps a job that has nothing counted yet, 0 of 0, from passing as
        // complete.
        const bool complete = stats.bytes && stats.totalBytes && *stats.totalBytes >= 1
                              && *stats.bytes == *stats.totalBytes;
        const QDateTime now = Clock::get().now();
        // Elapsed time is used while the job is incomplete. A complete job without any time gets
        // the span since its start once, such as 2.5 for 2500 ms; later replies find a positive
        // value and leave it.
        if (!complete && stats.elapsedTime)
            transferTime = *stats.elapsedTime;
        else if (complete && transferTime <= 0 && now > startTime)
            transferTime = double(startTime.msecsTo(now)) / 1000.0;
    }

    if (stats.transferring && !stats.transferring->isEmpty()) {
        const QString seen = Clock::get().now().toString(Qt::ISODateWithMs);
        for (const TransferringItem &t : *stats.transferring) {
            TransferredItem item;
            item.error = QString();
            item.name = t.name;
            item.size = t.size;
            item.bytes = t.bytes;
            item.checked = false;
            // Both times start equal; addTransferredItem() keeps the first started_at on later
            // sightings, so the span between the two grows with the transfer.
            item.started_at = seen;
            item.completed_at = seen;
            item.group = t.group;
            addTransferredItem(item);
        }
    }

    // Comes last because a delete group reuses these fields: the folder count replaces the byte
    // total set above.
    if (jobGroupType == JobGroupType::del) {
        if (stats.deletes)
            transfers = *stats.deletes;
        if (stats.deletedDirs)
            totalBytes = *stats.deletedDirs;
    } else if (stats.transfers) {
        transfers = *stats.transfers;
    }
}

void JobGroupInfo::addTransferredItem(const TransferredItem &item)
{
    const QString name = item.name.value_or(QString());
    // A nameless file could not be matched again, and one already transferred must not return to
    // the files in progress.
    if (name.isEmpty() || transferredItemMap.contains(name))
        return;
    for (TransferredItem &active : activeItems) {
        if (active.name.value_or(QString()) == name) {
            // Saved before the whole item is overwritten; otherwise the start would move to the
            // latest sighting and the file's average speed would be lost.
            const auto firstSeen = active.started_at;
            active = item;
            active.started_at = firstSeen;
            active.completed_at = Clock::get().now().toString(Qt::ISODateWithMs);
            return;
        }
    }
    activeItems.prepend(item);
}

namespace {
QString formatted(const QString &remote, const QString &path)
{
    // An empty path gives the bare remote without a colon. Otherwise a local remote is joined
    // directly to the path, and "drive" with "a/b" becomes "drive:a/b".
    if (path.isEmpty())
        return remote;
    if (isLocalFs(remote))
        return remote + path;
    return remote + QLatin1Char(':') + path;
}
}

QString JobGroupInfo::srcRemotePathFormatted() const
{
    return formatted(srcRemote, srcPath);
}

QString JobGroupInfo::dstRemotePathFormatted() const
{
    return formatted(dstRemote, dstPath);
}

QString JobGroupInfo::transferTimeDisplay() const
{
    if (transferTime <= 0)
        return QStringLiteral("00:00:00");
    // The cast drops the fraction, so 59.9 seconds show as 59.
    return hhmmssText(static_cast<qint64>(transferTime));
}

std::optional<qint64> JobGroupInfo::rcloneJobId() const
{
    if (!jobGroupIdString.startsWith(QLatin1String("job/")))
        return std::nullopt;
    QString rest = jobGroupIdString.mid(4);
    // "job/42#7" leaves "42" here, which gives id 42.
    const qsizetype hash = rest.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        rest.truncate(hash);
    bool ok = false;
    const qint64 id = rest.toLongLong(&ok);
    // toLongLong accepts signs and surrounding spaces, so the first character must be a digit to
    // refuse "-5" or "+5". Numbers too large for 64 bits fail through ok.
    if (!ok || rest.isEmpty() || !rest.front().isDigit())
        return std::nullopt;
    return id;
}

QString rcloneInstanceAddress(const QString &instance)
{
    // Searches from the end, so a '#' inside the address stays part of it.
    const qsizetype hash = instance.lastIndexOf(QLatin1Char('#'));
    return hash < 0 ? instance : instance.left(hash);
}

// Not transitive: "h#10" and "h#11" both match "h#?" but not each other, so the result cannot
// serve as a grouping key.
bool sameRcloneInstance(const QString &a, const QString &b)
{
    if (a.isEmpty() || b.isEmpty() || a == b)
        return true;
    const qsizetype hashA = a.lastIndexOf(QLatin1Char('#'));
    const qsizetype hashB = b.lastIndexOf(QLatin1Char('#'));
    if (rcloneInstanceAddress(a) != rcloneInstanceAddress(b))
        return false;
    const QString pidA = hashA < 0 ? QString() : a.mid(hashA + 1);
    const QString pidB = hashB < 0 ? QString() : b.mid(hashB + 1);
    const auto unknown = [](const QString &pid) { return pid.isEmpty() || pid == QLatin1String("?"); };
    // Equal texts have already returned true, so two known process ids that get here differ and
    // mean different runs.
    return unknown(pidA) || unknown(pidB);
}

double transferredItemSpeed(const TransferredItem &item)
{
    if (!item.bytes || *item.bytes == 0 || !item.started_at || !item.completed_at)
        return 0;
    const auto a = parseIsoDateTime(item.started_at);
    const auto b = parseIsoDateTime(item.completed_at);
    if (!a || !b)
        return 0;
    const double d = double(a->msecsTo(*b)) / 1000.0;
    // Covers a file seen once, whose times are equal, and times in reverse order, and keeps the
    // division away from zero. 3000 bytes over 1.5 s give 2000.
    if (d < 0.1)
        return 0;
    return double(*item.bytes) / d;
}
