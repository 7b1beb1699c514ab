#pragma once

#include "controller/mount/pending_writes.h"
#include "db/mount.h"
#include "model/mount_options.h"
#include "platform/mount_holders.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

#include <qcoro6/qcoro/qcorotask.h>

// What rclone's mount/mount call receives for one saved mount.
struct MountRequest {
    QString fs;
    QJsonObject mountOpt;
    QJsonObject vfsOpt;
};

// What rclone tells of a mount point whose unmount failed.
struct UnmountAftermath {
    enum class State {
        // rclone still has it mounted and its VFS answers: what is written
        // through it reaches its place.
        writing,
        // rclone still has it mounted, but the VFS behind it is gone (rclone
        // shuts it before an unmount that then fails): what is written
        // through it stays in rclone's cache until the same mount is
        // mounted again.
        stranded,
        // rclone no longer lists it.
        unmounted,
        notKnown,
    };
    QString mountPoint;
    State state = State::notKnown;
    // stranded: the files in the cache not yet written (nullopt: not known)
    // and the cache folder.
    std::optional<int> files;
    QString cachePath;
    // notKnown: why.
    QString reason;

    // What the user reads, in the current language.
    QString text() const;
};

// What an unmount came to: whether rclone unmounted, and whether what was
// written through the mounts had reached its place first.
struct UnmountResult {
    bool unmounted = false;
    PendingWritesOutcome writes;
    // Programs hold files under the mount points (or, with pid 0, another
    // mount lies inside one): the unmount was not sent, as it would fail.
    QList<MountHolder> holders;
    // What rclone told after each unmount that failed.
    QList<UnmountAftermath> failures;
    // The only success: unmounted with nothing left unwritten.
    bool succeeded() const { return unmounted && writes.allWritten(); }
    // What the user reads of an unmount that did not succeed ("" when it
    // did): who holds the mount, what rclone told after a failure, what was
    // left unwritten.
    QString problemText() const;
};

// The programs holding files of mounts, one line each, for the user.
QString mountHolderLines(const QList<MountHolder> &holders);

// The one place where saved mounts become rclone's mount calls and where the
// mounted state of the saved mounts is read from rclone. Keeps no state; the
// rows live in the job database, the live mounts in rclone.
class DiskUtil {
public:
    // What the operations reach in the screens.
    struct Hooks {
        // A busy overlay the user cannot close, while a mount with
        // showLoading runs.
        std::function<void()> showLoading;
        std::function<void()> hideLoading;
        // Rebuilds the tray menu (after every mount or unmount).
        std::function<void()> rebuildTray;
    };
    static Hooks &hooks();

    static constexpr std::chrono::milliseconds kRefreshDelay{1'000};

    // The request for a row: fs "<remote>:<path>" ("<remote>:" without a
    // path), the three mount options and the five VFS options in rclone's
    // units, with the fallbacks for missing or unreadable texts.
    static MountRequest buildMountRequest(const Mount &mount);
    // rclone marks a remote whose options were overridden with "{...}"
    // (gdrive{a1b2c}:docs); the text without those parts.
    static QString stripOverrideMarkers(QString fs);
    // Whether an active mount (its Fs without markers) is this row's remote
    // and folder at this row's mount point.
    static bool isRowMounted(const Mount &row, const QList<MountPoint> &active);
    // The stored error of a saved mount that rclone still lists but whose
    // VFS is gone.
    static const QString kStrandedError;

    // The processes of this machine that hold files under the mount points
    // (every mount of that rclone when nullopt) of `connection` (the
    // selected one when null), and the mounts inside them (pid 0). Only
    // mounts that rclone lists and that are in this machine's mount table
    // are looked into; read off the UI thread.
    static QCoro::Task<QList<MountHolder>> holders(std::optional<QStringList> mountPoints,
                                                   ConnectionInfoPtr connection = {});
    // Whether rclone lists the row's mount while it has no VFS for it (an
    // unmount failed after rclone shut the VFS): mounting the row again then
    // means unmounting it first.
    static QCoro::Task<bool> isStranded(Mount row);

    // The saved mounts of the selected connection with their status brought
    // up to date from rclone's active mounts (changes are written). When
    // rclone gives no list, the stored statuses are kept.
    static QCoro::Task<QList<Mount>> configuredMounts();
    // Asks rclone to mount the row; false at once (nothing sent) without a
    // remote name, a mount point or a mount type. The row is not changed.
    static QCoro::Task<bool> mountRemote(Mount mount, QPointer<QObject> handle, bool showLoading = false);
    // What stands in the way of ending mounts of `connection` (the selected
    // one when null) at `mountPoints` (every mount of that rclone when
    // nullopt): the programs holding files of them, and what rclone has yet
    // to write through them, asked side by side from one look at rclone's
    // mounts. Nothing is waited for when programs hold them; where
    // something is left to write, it is waited for (PendingWrites, which the
    // user may stop) and the holders are read once more after the wait.
    struct Ending {
        QList<MountHolder> holders;
        PendingWritesOutcome writes;
    };
    static QCoro::Task<Ending> beforeEnding(std::optional<QStringList> mountPoints, ConnectionInfoPtr connection = {});
    // Each unmount first asks beforeEnding() (held: nothing is sent, as
    // rclone's unmount would fail, and the VFS with it), then asks rclone
    // to unmount. After a failed unmount rclone is asked what became of
    // each mount.
    //
    // Not unmounted, and nothing sent, for an empty mount point.
    static QCoro::Task<UnmountResult> unmountRemote(QString mountPoint, QPointer<QObject> handle);
    // Several mount points after one wait for all of them; unmounted when
    // every one was.
    static QCoro::Task<UnmountResult> unmountRemotes(QStringList mountPoints, QPointer<QObject> handle);
    // A stranded mount (isStranded()) unmounted to be mounted again at once,
    // as unmountRemote() does it but for how it ends. After its unmount
    // rclone ends the old mount in a task of its own, which, when it comes
    // after a new mount at the same point, unmounts that mount or forgets it
    // (it is left mounted with no way to unmount it through rclone). Where
    // the mount is this machine's own FUSE mount it is unmounted here (its
    // VFS was shut already) and rclone's own end of it awaited: rclone then
    // no longer lists it. Else, or when that fails, rclone is asked to
    // unmount it.
    static QCoro::Task<UnmountResult> unmountStranded(QString mountPoint, QPointer<QObject> handle);
    // Every mount of the selected rclone (mount/unmountall).
    static QCoro::Task<UnmountResult> unmountAllRemotes(QPointer<QObject> handle);
    // Before the embedded rclone ends (quit, restart, update), which ends
    // its mounts: the same wait for all of them; nothing when it does not
    // run. What was left is logged.
    static QCoro::Task<PendingWritesOutcome> waitForWritesOfEmbeddedRclone();
    // Before the embedded rclone ends, which ends its mounts: what the user
    // reads when programs hold files of them (they would not end cleanly,
    // and what is written through them would stay in rclone's cache); ""
    // when none does or it does not run.
    static QCoro::Task<QString> embeddedMountsHeldText();
    // Before the embedded rclone ends (restart, update): beforeEnding() for
    // every mount of it. embeddedMountsHeldText() when programs hold files
    // of them; else "" once what was written through them is written (or
    // the user stopped waiting; what was left is logged), or when it does
    // not run.
    static QCoro::Task<QString> readyToEndEmbeddedRclone();
    // Every explorer panel rebuilds its local-disk tab.
    static void refreshLocalTabs();
    // The tray menu and the local-disk tabs, one second from now.
    static void scheduleRefresh();
    // The user's home folder on Windows: USERPROFILE, else HOMEDRIVE and
    // HOMEPATH, else C:\Users\<USERNAME or "User">.
    static QString detectHomeDir();
};

// Mount points outside rclone's own list (none are known to this system).
class CMount {
public:
    static QList<MountPoint> listAllMountPoints() { return {}; }
};
