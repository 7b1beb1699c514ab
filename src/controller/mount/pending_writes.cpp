/*
 * Finds out how many files rclone's VFS caches still have to write, either in one look or by
 * polling until none are left or the user stops. The mount list is reduced to one entry per fs,
 * each fs is asked for its upload counts, and for mounts of this machine the cache's own records
 * can raise that count. Both entry points, look() and waitFor(), share lookAt() for this. A wait
 * lives in its own heap object, whose signals and last counts serve whatever displays it.
 */
#include "controller/mount/pending_writes.h"

#include "controller/api.h"
#include "l10n/localization_scope.h"
#include "platform/mount_holders.h"
#include "util/dprint.h"
#include "util/rclone_flags.h"
#include "util/signal_latch.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro6/qcoro/qcorofuture.h>

#include <algorithm>

// The two parts are independent: one mount may have files left while another could not answer, and
// then both paragraphs appear with a blank line between them.
QString PendingWritesOutcome::unwrittenText() const
{
    const AppLocalizations &t = AppLocalizations::of();
    QStringList parts;
    if (left > 0)
        parts << t.unmountedFilesLeft(t.nFiles(left), cachePaths.join(QStringLiteral(", ")));
    if (!unknown.isEmpty())
        parts << t.unmountedWritesUnknown(unknown.join(QStringLiteral("; ")));
    return parts.join(QStringLiteral("\n\n"));
}

// Returns a reference to a function-local static, so a display can be installed by assignment, and
// run() sees an empty function until then.
std::function<void(PendingWrites *)> &PendingWrites::shower()
{
    static std::function<void(PendingWrites *)> show;
    return show;
}

QString PendingWrites::waitingText() const
{
    const AppLocalizations &t = AppLocalizations::of();
    return t.pendingWritesWaiting(t.nFiles(_pending), _cachePaths.join(QStringLiteral(", ")));
}

// Both the flag and the signal are needed. The signal wakes a wait that is sleeping between looks,
// while the flag catches a stop that arrives during a look, when no latch is listening. Repeated
// calls do nothing.
void PendingWrites::stop()
{
    if (_stopped)
        return;
    _stopped = true;
    Q_EMIT stopRequested();
}

// Owns the wait object for its whole life. ended() is emitted while the object is still intact,
// and deleteLater leaves the deletion to the event loop, so slots connected to it can finish
// first.
QCoro::Task<PendingWritesOutcome> PendingWrites::waitFor(std::optional<QStringList> mountPoints,
                                                         ConnectionInfoPtr connection)
{
    auto *wait = new PendingWrites;
    const PendingWritesOutcome outcome = co_await wait->run(std::move(mountPoints), std::move(connection));
    Q_EMIT wait->ended();
    wait->deleteLater();
    co_return outcome;
}

namespace {
constexpr int kRecordsRead = 100'000;

// The mounts at `mountPoints` (every one when nullopt), one for each fs
// rclone names a VFS with.
QList<MountPoint> vfsesOf(const QList<MountPoint> &live, const std::optional<QStringList> &mountPoints)
{
    QList<MountPoint> out;
    for (const MountPoint &m : live) {
        // Compared with the entries already kept, not with all live mounts, so a mount filtered
        // out by its mount point does not hide a later one with the same fs. Without this, two
        // mounts sharing one VFS with 3 pending files would count as 6.
        const bool seen = std::any_of(out.cbegin(), out.cend(), [&m](const MountPoint &o) { return o.fs == m.fs; });
        if ((!mountPoints || mountPoints->contains(m.mountPoint)) && !seen)
            out << m;
    }
    return out;
}
} // namespace

std::optional<int> PendingWrites::countUnwritten(const QString &metaPath)
{
    // A missing folder is "not known" and not 0, so the caller cannot mistake it for a cache with
    // everything written.
    if (metaPath.isEmpty() || !QFileInfo(metaPath).isDir())
        return std::nullopt;
    int dirty = 0;
    int read = 0;
    QDirIterator it(metaPath, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // Reading ends at file 100,001 with no result, as a partial count would look like a
        // complete one. A record that cannot be opened has the same effect.
        if (++read > kRecordsRead)
            return std::nullopt;
        QFile record(it.next());
        if (!record.open(QIODevice::ReadOnly))
            return std::nullopt;
        // Reads at most 1 MiB per record. Content that is not a JSON object gives an empty object,
        // so it adds nothing to the count.
        const QJsonObject o = QJsonDocument::fromJson(record.read(1 << 20)).object();
        if (o.value(QStringLiteral("Dirty")).toBool())
            ++dirty;
    }
    return dirty;
}

// Asks the mounts one after another and adds up their counts. It touches no members, which lets
// look() use it without a wait object.
QCoro::Task<PendingWritesOutcome> PendingWrites::lookAt(QList<MountPoint> mounts, ConnectionInfoPtr connection,
                                                        bool recordsCount)
{
    PendingWritesOutcome now;
    for (const MountPoint &mount : std::as_const(mounts)) {
        const QString fs = mount.fs;
        const API::VfsUploads uploads = co_await API::fetchVfsUploads(fs, connection);
        if (uploads.pending)
            now.answered.insert(fs, {uploads.cachePath, uploads.metaPath});
        // A VFS that gives no count is named in `unknown` but adds nothing to `left`, so it cannot
        // keep run() polling for an answer that does not come.
        if (!uploads.pending) {
            now.unknown << redactedPlace(fs) + QStringLiteral(": ") + uploads.unknownReason;
            continue;
        }
        int left = *uploads.pending;
        // A file closed a moment ago may not have reached rclone yet: its
        // counts miss it, its cache's record says it is not written. Read
        // where the records are this machine's (rclone serves the mount
        // from here), and only where the cache holds more files than rclone
        // counts: only such a cache can hold one.
        if (recordsCount && uploads.cached > left + uploads.errored && !uploads.metaPath.isEmpty()
            && isLocalFuseMount(mount.mountPoint, fs)) {
            // Named: g++ 12 destroys the temporaries of an awaited
            // expression twice.
            QFuture<std::optional<int>> counting = QtConcurrent::run(&PendingWrites::countUnwritten, uploads.metaPath);
            // Counting runs on a pool thread, because opening up to 100,000 files here would block
            // the event loop.
            const std::optional<int> dirty = co_await counting;
            // Errored and pending files are taken off because rclone already knows them. With 3
            // dirty records, 1 errored and 1 pending, one file is not taken up yet and `left` goes
            // from 1 to 2. An unreadable cache adds 0, and a negative difference is ignored.
            const int notTakenUp = dirty ? *dirty - uploads.errored - left : 0;
            if (notTakenUp > 0)
                left += notTakenUp;
        }
        if (left > 0) {
            now.left += left;
            if (!now.cachePaths.contains(uploads.cachePath))
                now.cachePaths << uploads.cachePath;
        }
    }
    co_return now;
}

// With a single look there is no grace period to run out, so the records are consulted whenever
// the conditions in lookAt() allow it.
QCoro::Task<PendingWritesOutcome> PendingWrites::look(std::optional<QList<MountPoint>> live, QString failure,
                                                      std::optional<QStringList> mountPoints,
                                                      ConnectionInfoPtr connection)
{
    if (!live) {
        PendingWritesOutcome out;
        out.unknown << QStringLiteral("mount/listmounts: ") + failure;
        co_return out;
    }
    co_return co_await lookAt(vfsesOf(*live, mountPoints), std::move(connection), true);
}

// The mount list is fetched once, and each round asks the same VFSes again. If rclone gives no
// list, the wait ends at once with the reason under `unknown`.
QCoro::Task<PendingWritesOutcome> PendingWrites::run(std::optional<QStringList> mountPoints,
                                                     ConnectionInfoPtr connection)
{
    PendingWritesOutcome out;
    QString failure;
    const std::optional<QList<MountPoint>> live = co_await API::fetchMountListIfAnswered(connection, &failure);
    if (!live) {
        out.unknown << QStringLiteral("mount/listmounts: ") + failure;
        co_return out;
    }
    const QList<MountPoint> vfses = vfsesOf(*live, mountPoints);
    bool shown = false;
    Clock &clock = Clock::get();
    const qint64 began = clock.nowMs();
    for (;;) {
        // Measured from the start of the wait: a look begun at 4,900 ms still reads the records,
        // one begun at 5,000 ms does not.
        const bool recordsCount = clock.nowMs() - began < kTakeUpGrace.count();
        const PendingWritesOutcome now = co_await lookAt(vfses, connection, recordsCount);
        out = now;
        // Checked before the stop flag, so a stop that arrives during the look that finds nothing
        // left is not reported as stopped.
        if (out.left == 0)
            break;
        if (_stopped) {
            out.stopped = true;
            break;
        }
        // The first round always passes, which sets the count and folders before the shower below
        // receives this object.
        if (!shown || _pending != out.left || _cachePaths != out.cachePaths) {
            _pending = out.left;
            _cachePaths = out.cachePaths;
            Q_EMIT changed();
        }
        // Set even when no shower is installed, so the log line is written once per wait.
        if (!shown) {
            shown = true;
            appLogInfo(QStringLiteral("Waiting for %1 file(s) still in rclone's cache before the mount ends").arg(out.left));
            if (shower())
                shower()(this);
        }
        // Each round sleeps on a fresh latch that is released by the poll timer or by stop(),
        // whichever comes first.
        SignalLatch next;
        next.watch(this, &PendingWrites::stopRequested);
        const Clock::TimerId timer = clock.callLater(kPoll, &next, [&next] { next.release(); });
        co_await next.wait();
        // The callback refers to `next`, a local of this round, so a timer still running after an
        // early stop must be cancelled before the latch goes out of scope.
        clock.cancel(timer);
        // Ends without another look, so the outcome carries the counts found before the sleep.
        if (_stopped) {
            out.stopped = true;
            break;
        }
    }
    if (out.stopped)
        appLogWarning(QStringLiteral("Stopped waiting: %1 file(s) left in rclone's cache (%2)")
                          .arg(out.left)
                          .arg(out.cachePaths.join(QStringLiteral(", "))));
    co_return out;
}
