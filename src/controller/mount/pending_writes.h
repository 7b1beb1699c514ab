#pragma once

#include "model/connection_info.h"
#include "model/mount_options.h"
#include "util/clock.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// How the wait for a mount's cached writes ended.
struct PendingWritesOutcome {
    // Files still in rclone's cache when the wait ended (0: all written).
    // Also the files written through a mount of this machine whose close
    // has not reached rclone yet (a program closed them a moment before):
    // its cache's records say they are not written, its counts miss them.
    int left = 0;
    // The cache folders that hold them.
    QStringList cachePaths;
    // For each mount whose pending writes rclone could not tell: its fs (its
    // options' values hidden) and why ("gdrive:docs: couldn't find method ...").
    QStringList unknown;
    // The user stopped waiting.
    bool stopped = false;
    // The VFS of each mount that answered at the last look, by the fs rclone
    // names it with: its cache folder and the folder of the cache's records.
    struct Cache {
        QString path;
        QString metaPath;
    };
    QHash<QString, Cache> answered;

    // Nothing was left, as far as rclone could tell for every mount.
    bool allWritten() const { return left == 0 && unknown.isEmpty(); }
    // What the user reads after the mounts ended ("" when all was written).
    QString unwrittenText() const;
};

// A file written through a mount with a VFS cache reaches its place some
// seconds later (the write-back delay, then the upload); a mount that ends
// before leaves it in rclone's cache until the same mount is mounted again.
// So before mounts end (an unmount, or the rclone serving them stops), this
// asks rclone what is still to be written (vfs/stats of each mount's fs)
// every kPoll and waits until nothing is. While there is something to wait
// for, the count is shown (the shower hook) and the user may stop waiting.
class PendingWrites : public QObject {
    Q_OBJECT
public:
    static constexpr Ms kPoll{500};
    // How long files of the cache's records that rclone does not count are
    // waited for: a close reaches rclone within moments; a record that
    // stays so longer is left to rclone's own counts.
    static constexpr Ms kTakeUpGrace{5000};

    // Shows a wait that has begun; the wait emits changed() with each new
    // count and ended() when it is over (then it is deleted soon after).
    // Unset: nothing is shown, and the wait lasts until all is written.
    static std::function<void(PendingWrites *wait)> &shower();

    // Waits for the writes of the mounts at `mountPoints` (every mount of
    // that rclone when nullopt) of `connection` (the selected one when null).
    static QCoro::Task<PendingWritesOutcome> waitFor(std::optional<QStringList> mountPoints,
                                                     ConnectionInfoPtr connection = {});
    // One look, without waiting or showing anything: what is still to be
    // written through those mounts of `live`, rclone's list of its mounts
    // (nullopt when rclone gave none, `failure` saying why).
    static QCoro::Task<PendingWritesOutcome> look(std::optional<QList<MountPoint>> live, QString failure,
                                                  std::optional<QStringList> mountPoints,
                                                  ConnectionInfoPtr connection = {});

    // The records of a VFS cache (rclone's vfsMeta folder of one fs) that
    // say their file is not written yet: nullopt when they cannot be read
    // (or are too many to read).
    static std::optional<int> countUnwritten(const QString &metaPath);

    // The files rclone still has to write, at the last look.
    int pending() const { return _pending; }
    QStringList cachePaths() const { return _cachePaths; }
    // The text of the wait, in the current language.
    QString waitingText() const;
    // The user stops waiting: the wait ends at once with what is left.
    void stop();

Q_SIGNALS:
    void changed();
    void ended();
    void stopRequested();

private:
    PendingWrites() = default;
    QCoro::Task<PendingWritesOutcome> run(std::optional<QStringList> mountPoints, ConnectionInfoPtr connection);
    // vfs/stats of each fs of `mounts`; where a mount is this machine's,
    // its cache's records too, while `recordsCount` holds.
    static QCoro::Task<PendingWritesOutcome> lookAt(QList<MountPoint> mounts, ConnectionInfoPtr connection,
                                                    bool recordsCount);

    int _pending = 0;
    QStringList _cachePaths;
    bool _stopped = false;
};
