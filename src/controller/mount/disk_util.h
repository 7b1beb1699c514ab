#pragma once

#include "controller/mount/pending_writes.h"
#include "db/mount.h"
#include "model/mount_options.h"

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

// What an unmount came to: whether rclone unmounted, and whether what was
// written through the mounts had reached its place first.
struct UnmountResult {
    bool unmounted = false;
    PendingWritesOutcome writes;
    // The only success: unmounted with nothing left unwritten.
    bool succeeded() const { return unmounted && writes.allWritten(); }
};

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

    // The saved mounts of the selected connection with their status brought
    // up to date from rclone's active mounts (changes are written). When
    // rclone gives no list, the stored statuses are kept.
    static QCoro::Task<QList<Mount>> configuredMounts();
    // Asks rclone to mount the row; false at once (nothing sent) without a
    // remote name, a mount point or a mount type. The row is not changed.
    static QCoro::Task<bool> mountRemote(Mount mount, QPointer<QObject> handle, bool showLoading = false);
    // Each unmount first waits until rclone has written what was written
    // through the mounts that end (PendingWrites, which the user may stop),
    // then asks rclone to unmount.
    //
    // Not unmounted, and nothing sent, for an empty mount point.
    static QCoro::Task<UnmountResult> unmountRemote(QString mountPoint, QPointer<QObject> handle);
    // Several mount points after one wait for all of them; unmounted when
    // every one was.
    static QCoro::Task<UnmountResult> unmountRemotes(QStringList mountPoints, QPointer<QObject> handle);
    // Every mount of the selected rclone (mount/unmountall).
    static QCoro::Task<UnmountResult> unmountAllRemotes(QPointer<QObject> handle);
    // Before the embedded rclone ends (quit, restart, update), which ends
    // its mounts: the same wait for all of them; nothing when it does not
    // run. What was left is logged.
    static QCoro::Task<PendingWritesOutcome> waitForWritesOfEmbeddedRclone();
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
