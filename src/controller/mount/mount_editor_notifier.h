#pragma once

#include "controller/mount/mount_form.h"
#include "controller/workflow.h"
#include "db/mount.h"
#include "model/remote_item.h"
#include "platform/mount_driver.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// What the user has entered in one mount dialog.
struct MountEditorForm {
    std::optional<QString> selectedRemote;
    QString remotePath;
    // Windows: a folder on a local drive instead of a drive letter.
    bool useLocalPath = false;
    QString selectedDrive;
    QString targetFolder;
    QString folderName;
    // The user typed the folder name: it no longer follows the remote.
    bool folderNameEdited = false;
    bool autoMount = false;
    MountForm::OptionValues options;
};

// Everything one mount dialog knows, without widgets.
struct MountEditorState {
    bool editMode = false;
    // Edit mode: the saved row is being read.
    bool loading = false;
    // The selected connection runs Windows (drive letters, no permissions).
    bool windows = false;
    // A save is under way; another save waits for it to end.
    bool busy = false;
    // The remotes that can be mounted (no alias remotes), with their names.
    QList<RemoteItemPtr> remotes;
    QStringList remoteNames;
    QStringList mountTypes;
    // Windows: "Auto:" and the letters; the machine's drives as letters; a
    // note per taken letter.
    QStringList driveLetters;
    QStringList localDrives;
    QMap<QString, QString> driveStatus;
    // Edit mode: the row as read.
    std::optional<Mount> existing;
    MountEditorForm form;
};

// What the driver check found missing: the message and where to get it.
struct MountDriverNotice {
    QString message;
    QString url;
};

// The workflow of the mount dialog (shaped as controller/workflow.h says):
// it reads a saved mount for editing, fills the defaults of a new one, works
// out the mount point (drive letter, folder, a new empty folder over
// rclone), saves (a new row, the edited row, or the row of the same mount
// saved before) and mounts. The dialog shows the state and forwards the
// user's entries; refusals and failures come as failed().
class MountEditorNotifier : public StateWorkflow<MountEditorState> {
    Q_OBJECT
public:
    // The driver check of the machine; replaceable in tests. Given the
    // selected connection's operating system.
    using DriverProbe = std::function<MountDriver::Check(const QString &os)>;
    static DriverProbe &driverProbe();
    // The drive names of the machine behind the selected connection
    // (default: WindowsDrive::getDrives); replaceable in tests.
    using DriveSource = std::function<QCoro::Task<QStringList>(bool isInternal)>;
    static DriveSource &driveSource();

    // Edit mode with `mountId`. `owner` (the dialog) becomes the parent and
    // the caller named in rclone's calls; the first panel's local drives and
    // the selected connection are read now.
    MountEditorNotifier(std::optional<qint64> mountId, QObject *owner);

    // Edit mode: reads the row into the form; false (after failed()) when it
    // cannot be read or is gone.
    QCoro::Task<bool> load();
    // A new mount: the remote and folder of the explorer panel `panelIndex`
    // (-1: none), "/", and /mnt/<remote> (a drive letter on Windows).
    void setDefaultsForNewMount(int panelIndex);
    // Without rclone's mount defaults yet, asks for them once; true when the
    // mount types arrived by that.
    QCoro::Task<bool> loadMountTypes();
    // The free drive letters (Windows; empty elsewhere), bringing the drive
    // notes up to date (drivesChanged()).
    QCoro::Task<QStringList> availableDriveLetters();
    // The driver check, for the embedded rclone only; the notice when the
    // driver is missing.
    QCoro::Task<std::optional<MountDriverNotice>> checkDriver();

    // The user's entries.
    // Another remote: path "/", and its name as folder name unless one was
    // typed (always on Windows).
    void chooseRemote(const QString &name);
    void setRemotePath(const QString &path);
    void setTargetFolder(const QString &folder);
    // `typed`: the user typed it (the name stops following the remote).
    void setFolderName(const QString &name, bool typed);
    void setAutoMount(bool on);
    void setOptions(const MountForm::OptionValues &options);
    void selectDrive(const QString &drive);
    // Windows: a folder on the first panel's current drive, or back to a
    // drive letter ("Auto:").
    void setUseLocalPath(bool on);

    // The mount point of the target, or nothing after failed().
    QCoro::Task<std::optional<QString>> determineMountPoint();
    // Saves; the saved row, or nothing (after failed(), or while another
    // save runs). The tray is rebuilt after a save.
    QCoro::Task<std::optional<Mount>> save();
    // Saves and mounts: the saved row (nothing when not saved) and whether
    // rclone mounted it (failed() when not).
    struct SaveAndMount {
        std::optional<Mount> saved;
        bool mounted = false;
    };
    QCoro::Task<SaveAndMount> saveAndMount();

Q_SIGNALS:
    // The drive notes or the local drives changed (Windows).
    void drivesChanged();

private:
    QCoro::Task<std::optional<QString>> posixMountPoint();
    QCoro::Task<std::optional<Mount>> saveCommon();
    Mount createMountConfig(const QString &mountPoint) const;

    std::optional<qint64> _mountId;
    QPointer<QObject> _owner;
};
