#include "controller/mount/pending_writes.h"

#include "controller/api.h"
#include "l10n/localization_scope.h"
#include "util/dprint.h"
#include "util/rclone_flags.h"
#include "util/signal_latch.h"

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

void PendingWrites::stop()
{
    if (_stopped)
        return;
    _stopped = true;
    Q_EMIT stopRequested();
}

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
// The VFS of each mount at `mountPoints` (every one when nullopt), by the fs
// rclone names it with.
QStringList fsesOf(const QList<MountPoint> &live, const std::optional<QStringList> &mountPoints)
{
    QStringList fses;
    for (const MountPoint &m : live) {
        if ((!mountPoints || mountPoints->contains(m.mountPoint)) && !fses.contains(m.fs))
            fses << m.fs;
    }
    return fses;
}
} // namespace

QCoro::Task<PendingWritesOutcome> PendingWrites::lookAt(QStringList fses, ConnectionInfoPtr connection)
{
    PendingWritesOutcome now;
    for (const QString &fs : std::as_const(fses)) {
        const API::VfsUploads uploads = co_await API::fetchVfsUploads(fs, connection);
        if (uploads.pending)
            now.answered.insert(fs, {uploads.cachePath, uploads.metaPath});
        if (!uploads.pending) {
            now.unknown << redactedPlace(fs) + QStringLiteral(": ") + uploads.unknownReason;
        } else if (*uploads.pending > 0) {
            now.left += *uploads.pending;
            if (!now.cachePaths.contains(uploads.cachePath))
                now.cachePaths << uploads.cachePath;
        }
    }
    co_return now;
}

QCoro::Task<PendingWritesOutcome> PendingWrites::look(std::optional<QList<MountPoint>> live, QString failure,
                                                      std::optional<QStringList> mountPoints,
                                                      ConnectionInfoPtr connection)
{
    if (!live) {
        PendingWritesOutcome out;
        out.unknown << QStringLiteral("mount/listmounts: ") + failure;
        co_return out;
    }
    co_return co_await lookAt(fsesOf(*live, mountPoints), std::move(connection));
}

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
    const QStringList fses = fsesOf(*live, mountPoints);
    bool shown = false;
    for (;;) {
        const PendingWritesOutcome now = co_await lookAt(fses, connection);
        out = now;
        if (out.left == 0)
            break;
        if (_stopped) {
            out.stopped = true;
            break;
        }
        if (!shown || _pending != out.left || _cachePaths != out.cachePaths) {
            _pending = out.left;
            _cachePaths = out.cachePaths;
            Q_EMIT changed();
        }
        if (!shown) {
            shown = true;
            appLogInfo(QStringLiteral("Waiting for %1 file(s) still in rclone's cache before the mount ends").arg(out.left));
            if (shower())
                shower()(this);
        }
        SignalLatch next;
        next.watch(this, &PendingWrites::stopRequested);
        Clock &clock = Clock::get();
        const Clock::TimerId timer = clock.callLater(kPoll, &next, [&next] { next.release(); });
        co_await next.wait();
        clock.cancel(timer);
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
