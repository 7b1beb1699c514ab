/*
 * Runs the logic behind one mount dialog. The constructor builds a first state from the selected
 * connection, then load() fills the form from a saved row or setDefaultsForNewMount() from an
 * explorer panel, and the user's entries change it through update(). Saving works out the mount
 * point, turns the form into a Mount row and writes it; saveAndMount() then also mounts it.
 * Coroutines keep a QPointer to the notifier and test it after resuming, before they use the state
 * again, because the notifier can be destroyed with its owner while they are suspended.
 */
#include "controller/mount/mount_editor_notifier.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/explorer/explorer_panel_state.h"
#include "controller/fetch_remote_list.h"
#include "controller/mount/disk_util.h"
#include "controller/mount/mount_controller.h"
#include "l10n/localization_scope.h"
#include "platform/windows_drive.h"
#include "service/analytics/usage_data_collector.h"
#include "util/dprint.h"

namespace {
const QString kWinFspDownload = QStringLiteral("https://github.com/winfsp/winfsp/releases");
const QString kFuseTHome = QStringLiteral("https://www.fuse-t.org/");
const QString kLinuxFuseHome = QStringLiteral("https://github.com/libfuse/libfuse");

// The drive names of the first panel's local-disk tab, as letters on Windows.
QStringList firstPanelLocalDrives(bool windows)
{
    QStringList out;
    ExplorerPanelState *panel = ExplorerPanels::panel(0);
    if (!panel)
        return out;
    for (const RemoteItemPtr &r : *panel->localRootItems()) {
        if (!windows) {
            out << r->remoteName;
            continue;
        }
        // On Windows an entry without a recognisable letter is dropped, because the result is
        // matched against drive letters; elsewhere the names pass through unchanged.
        const QString letter = MountForm::driveLetterOf(r->remoteName);
        if (!letter.isEmpty())
            out << letter;
    }
    return out;
}

// Also false when no connection is selected, in which case posixMountPoint() asks the API about
// the folder instead of looking at the local disk.
bool selectionIsInternal()
{
    const ConnectionInfoPtr selected = ConnectionController::instance().selectedConnection();
    return selected && selected->isInternal;
}

void logEvent(const QString &name)
{
    UsageDataCollector::instance().logEvent(name);
}

// Called from the constructor's initializer list, so it reads global controllers and no member of
// the notifier. The order matters: `windows` must be set before the drives are read, and the mount
// types before the default options are derived from them.
std::shared_ptr<const MountEditorState> initialState(bool editMode)
{
    auto s = std::make_shared<MountEditorState>();
    s->windows = ConnectionController::instance().isWindows();
    // 1. The dialog's own copy of rclone's mount types.
    if (const auto &defaults = MountController::instance().options())
        s->mountTypes = defaults->mountTypes;
    // 2. The remotes that can be mounted.
    for (const RemoteItemPtr &r : FetchRemoteList::instance().remoteItemList()) {
        if (r->remoteType == QLatin1String("alias"))
            continue;
        // Both lists grow together, so one index means the same remote in each.
        s->remotes << r;
        s->remoteNames << r->remoteName;
    }
    // 3.
    s->editMode = editMode;
    // An edit dialog starts out loading; load() clears the flag both on success and when the row
    // cannot be read.
    s->loading = editMode;
    // 4. The target.
    s->localDrives = firstPanelLocalDrives(s->windows);
    if (s->windows) {
        s->driveLetters = MountForm::driveLetters();
        // A first set of notes taken from the explorer panel, available without waiting.
        // availableDriveLetters() later replaces the whole map with one computed from the saved
        // mounts and the machine's drives.
        for (const QString &d : std::as_const(s->localDrives))
            s->driveStatus[d] = QStringLiteral("local drive");
        s->form.selectedDrive = MountForm::kAutoLetter;
    }
    // 5.
    s->form.options = MountForm::defaultOptions(s->mountTypes);
    return s;
}
} // namespace

// Returns a reference to a static that starts as an empty function. Assigning to it changes the
// check for the whole process; while it is empty, checkDriver() uses the platform checks.
MountEditorNotifier::DriverProbe &MountEditorNotifier::driverProbe()
{
    static DriverProbe probe;
    return probe;
}

// Works like driverProbe(): empty at first, and availableDriveLetters() calls
// WindowsDrive::getDrives until something is assigned.
MountEditorNotifier::DriveSource &MountEditorNotifier::driveSource()
{
    static DriveSource source;
    return source;
}

// The presence of an id alone decides edit mode. The row itself is not read here, so an edit
// dialog has to call load() before the form shows the saved values.
MountEditorNotifier::MountEditorNotifier(std::optional<qint64> mountId, QObject *owner)
    : StateWorkflow(initialState(mountId.has_value()), owner), _mountId(mountId), _owner(owner)
{
}

// ---- Loading ---------------------------------------------------------------------------------

QCoro::Task<bool> MountEditorNotifier::load()
{
    // A new mount has no row to read, which counts as success.
    if (!_mountId)
        co_return true;
    QPointer<MountEditorNotifier> self(this);
    const AppLocalizations &t = AppLocalizations::of();
    std::optional<Mount> row;
    QString failure;
    try {
        row = co_await Mount::getMount(*_mountId);
    } catch (const std::exception &e) {
        // The text is kept for later instead of being passed to fail() here, because the notifier
        // may be gone by now and `self` is tested only after the catch.
        failure = exceptionText(e);
        appLogError(QStringLiteral("Saved mount could not be read: ") + failure);
    }
    if (!self)
        co_return false;
    // Two cases end here: the read threw, and `failure` holds the reason, or no row with this id
    // exists, and `failure` is empty so the plain message is shown. Loading is cleared first so
    // that the dialog does not stay in that state.
    if (!row) {
        update([](MountEditorState &s) { s.loading = false; });
        fail(t.error(), failure.isEmpty() ? t.failedToLoadMountConfig()
                                          : t.failedToLoadMountConfig() + QStringLiteral(": ") + failure);
        co_return false;
    }
    update([&row](MountEditorState &s) {
        // The untouched row is kept beside the form, because saveCommon() later takes the id,
        // status and last error from it.
        s.existing = row;
        MountEditorForm &f = s.form;
        f.selectedRemote = row->remoteName();
        f.remotePath = row->remotePath().value_or(QString());
        const QString point = row->mountPoint().value_or(QString());
        // The stored mount point is one string, which has to be split back into the separate
        // fields the form edits. On Windows that also decides between folder mode and a drive
        // letter, with the known local drives as input.
        if (s.windows) {
            const MountForm::WindowsTarget target = MountForm::readWindowsMountPoint(point, s.localDrives);
            f.useLocalPath = target.folderMode;
            f.selectedDrive = target.drive;
            f.targetFolder = target.folder;
            f.folderName = target.name;
        } else {
            const MountForm::PosixTarget target = MountForm::readPosixMountPoint(point);
            f.targetFolder = target.folder;
            f.folderName = target.name;
        }
        f.options = MountForm::optionsFromRow(*row, MountForm::defaultOptions(s.mountTypes));
        // The column is a number; any value other than 1 counts as off.
        f.autoMount = row->autoMount() == 1;
        s.loading = false;
    });
    co_return true;
}

void MountEditorNotifier::setDefaultsForNewMount(int panelIndex)
{
    QString remote;
    QString path;
    if (ExplorerPanelState *panel = ExplorerPanels::panel(panelIndex)) {
        const auto [r, p] = panel->getCurrentRemoteAndPath();
        remote = r;
        path = p;
    }
    // The panel may name its remote with a trailing colon while remoteNames has none: "gdrive:"
    // becomes "gdrive", so that the lookup below can match.
    if (remote.endsWith(QLatin1Char(':')))
        remote.chop(1);
    // The panel's remote wins if it can be mounted, otherwise the first mountable one is taken,
    // and with no remotes at all the selection is empty.
    update([&](MountEditorState &s) {
        MountEditorForm &f = s.form;
        if (!remote.isEmpty() && s.remoteNames.contains(remote))
            f.selectedRemote = remote;
        else if (!s.remoteNames.isEmpty())
            f.selectedRemote = s.remoteNames.first();
        else
            f.selectedRemote.reset();
        // The folder the panel shows, as its place reads it ("data" and
        // "/data" are two folders of a remote of type local); the remote's
        // "/" where it shows none.
        f.remotePath = path.isEmpty() ? QStringLiteral("/") : path;
        // The path belongs to the panel's remote and means nothing on another one. If the panel
        // shows "docs" on an alias "work" and the selection fell back to "gdrive", the two names
        // differ and the path becomes "/".
        if (f.selectedRemote != remote)
            f.remotePath = QStringLiteral("/");
        if (s.windows)
            f.selectedDrive = MountForm::kAutoLetter;
        else
            f.targetFolder = QStringLiteral("/mnt");
        // Follows the selected remote: "gdrive" together with the "/mnt" target above stands for
        // /mnt/gdrive. folderNameEdited is left alone, so the name can still change with the
        // remote.
        f.folderName = f.selectedRemote.value_or(QStringLiteral("NewMount"));
    });
}

QCoro::Task<bool> MountEditorNotifier::loadMountTypes()
{
    // No request is made if this dialog already has types or the shared defaults are loaded; false
    // here means that nothing new arrived, not that something failed.
    if (!state()->mountTypes.isEmpty() || MountController::instance().options())
        co_return false;
    QPointer<MountEditorNotifier> self(this);
    co_await MountController::instance().init();
    if (!self)
        co_return false;
    const auto &defaults = MountController::instance().options();
    // init() reports no error of its own. Defaults that are still unset after it are the sign that
    // the load did not succeed.
    if (!defaults)
        co_return false;
    const QStringList types = defaults->mountTypes;
    update([&types](MountEditorState &s) {
        s.mountTypes = types;
        // Only an empty type is filled, so one that was set while the request ran is kept.
        // value(0) gives an empty string for an empty list instead of reading out of range.
        if (s.form.options.mountType.isEmpty())
            s.form.options.mountType = types.value(0);
    });
    co_return true;
}

// ---- Drive letters and driver ------------------------------------------------------------------

QCoro::Task<QStringList> MountEditorNotifier::availableDriveLetters()
{
    if (!state()->windows)
        co_return QStringList();
    QPointer<MountEditorNotifier> self(this);
    const QList<Mount> saved = co_await DiskUtil::configuredMounts();
    if (!self)
        co_return QStringList();
    const bool internal = selectionIsInternal();
    QStringList drives;
    // An assigned source takes the place of the platform query; both end up as a plain list of
    // drive names, so the code below does not depend on where they came from.
    if (driveSource()) {
        drives = co_await driveSource()(internal);
    } else {
        const QList<WindowsDrive> list = co_await WindowsDrive::getDrives(internal);
        for (const WindowsDrive &d : list)
            drives << d.driveLetter;
    }
    if (!self)
        co_return QStringList();
    const MountForm::DriveLetterState letters = MountForm::availableDriveLetters(saved, drives);
    // The notes and the local drives come from the same calculation and are replaced in one
    // update, so they cannot disagree with each other.
    update([&letters](MountEditorState &s) {
        s.driveStatus = letters.status;
        s.localDrives = letters.localDrives;
    });
    // Emitted after the update, so that a slot reading the state finds the new notes and drives.
    Q_EMIT drivesChanged();
    co_return letters.freeLetters;
}

QCoro::Task<std::optional<MountDriverNotice>> MountEditorNotifier::checkDriver()
{
    const ConnectionInfoPtr selected = ConnectionController::instance().selectedConnection();
    // For a connection that is not internal the driver would have to be on another machine, which
    // the checks below do not look at, so no notice is given.
    if (!selected || !selected->isInternal)
        co_return std::nullopt;
    const QString os = selected->os();
    MountDriver::Check check;
    // An assigned probe replaces all platform checks and gets the connection's system name.
    // Without one, the name picks the check, and only the Linux check can also say what is
    // missing.
    if (driverProbe()) {
        check = driverProbe()(os);
    } else if (os == QLatin1String("windows")) {
        check.installed = MountDriver::isWinFSPInstalled();
    } else if (os == QLatin1String("macos")) {
        check.installed = MountDriver::isMacFuseInstalled();
    } else if (os == QLatin1String("linux")) {
        check = MountDriver::linuxFuse();
    }
    if (check.installed)
        co_return std::nullopt;
    logEvent(QStringLiteral("show_mount_driver_not_installed"));
    const AppLocalizations &t = AppLocalizations::of();
    if (os == QLatin1String("windows"))
        co_return MountDriverNotice{t.winFSPNotInstalled(), kWinFspDownload};
    if (os == QLatin1String("linux"))
        co_return MountDriverNotice{check.missing.isEmpty() ? t.macFUSENotInstalled() : check.missing, kLinuxFuseHome};
    // Reached for macOS and for any other system name whose check did not report an installed
    // driver.
    co_return MountDriverNotice{t.macFUSENotInstalled(), kFuseTHome};
}

// ---- The user's entries ------------------------------------------------------------------------

void MountEditorNotifier::chooseRemote(const QString &name)
{
    // An empty name is ignored, so a selection cannot be cleared through this method.
    if (name.isEmpty())
        return;
    update([&name](MountEditorState &s) {
        s.form.selectedRemote = name;
        // The old path was a folder of the previous remote, so it starts again at the root.
        s.form.remotePath = QStringLiteral("/");
        // With "music" typed as the folder name, switching from "gdrive" to "s3" keeps "music" on
        // Linux and macOS but gives "s3" on Windows.
        if (s.windows || !s.form.folderNameEdited)
            s.form.folderName = name;
    });
}

void MountEditorNotifier::setRemotePath(const QString &path)
{
    update([&path](MountEditorState &s) { s.form.remotePath = path; });
}

void MountEditorNotifier::setTargetFolder(const QString &folder)
{
    update([&folder](MountEditorState &s) { s.form.targetFolder = folder; });
}

void MountEditorNotifier::setFolderName(const QString &name, bool typed)
{
    update([&name, typed](MountEditorState &s) {
        s.form.folderName = name;
        // The flag is only ever set here, never cleared: a later call with `typed` false changes
        // the name but does not make it follow the remote again.
        if (typed)
            s.form.folderNameEdited = true;
    });
}

void MountEditorNotifier::setAutoMount(bool on)
{
    update([on](MountEditorState &s) { s.form.autoMount = on; });
}

// Replaces the whole set of options, so the caller must pass complete values and not just the
// changed ones.
void MountEditorNotifier::setOptions(const MountForm::OptionValues &options)
{
    update([&options](MountEditorState &s) { s.form.options = options; });
}

void MountEditorNotifier::selectDrive(const QString &drive)
{
    update([&drive](MountEditorState &s) { s.form.selectedDrive = drive; });
}

void MountEditorNotifier::setUseLocalPath(bool on)
{
    QString remote;
    QString path;
    if (on) {
        if (ExplorerPanelState *panel = ExplorerPanels::panel(0)) {
            const auto [r, p] = panel->getCurrentRemoteAndPath(0);
            remote = r;
            path = p;
        }
        // Trailing slashes are removed before the drive letter is looked for, so "C:/" is handled
        // as "C:".
        while (remote.endsWith(QLatin1Char('/')))
            remote.chop(1);
    }
    update([&](MountEditorState &s) {
        s.form.useLocalPath = on;
        if (on) {
            const QString letter = MountForm::driveLetterOf(remote);
            // A name without a drive letter is kept as it is. Without a first panel both strings
            // are empty, which leaves an empty drive and the target folder "/".
            s.form.selectedDrive = letter.isEmpty() ? remote : letter;
            // The panel's path gets a leading slash here: "Users/me" becomes "/Users/me", and an
            // empty path, the top of the drive, becomes "/".
            s.form.targetFolder = QLatin1Char('/') + path;
        } else {
            // Leaving folder mode discards the chosen folder, because a drive letter has no target
            // folder; the folder name stays.
            s.form.selectedDrive = MountForm::kAutoLetter;
            s.form.targetFolder.clear();
        }
    });
}

// ---- Mount point -------------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> MountEditorNotifier::determineMountPoint()
{
    const AppLocalizations &t = AppLocalizations::of();
    if (!state()->windows)
        co_return co_await posixMountPoint();
    if (state()->form.useLocalPath) {
        const MountEditorForm &f = state()->form;
        // The name is tested and used in trimmed form, so one made of spaces is refused like an
        // empty one.
        if (f.folderName.trimmed().isEmpty()) {
            fail(t.validationError(), t.mountFolderNameRequired());
            co_return std::nullopt;
        }
        co_return MountForm::windowsFolderMountPoint(f.selectedDrive, f.targetFolder, f.folderName.trimmed());
    }
    QPointer<MountEditorNotifier> self(this);
    // Called for a fixed letter too, which brings the drive notes up to date, though the returned
    // list is used only for the automatic choice.
    const QStringList free = co_await availableDriveLetters();
    if (!self)
        co_return std::nullopt;
    // The form is read after the wait, so a drive selected while the letters were being fetched is
    // the one that counts.
    if (state()->form.selectedDrive == MountForm::kAutoLetter) {
        const std::optional<QString> letter = MountForm::autoLetter(free);
        if (!letter)
            fail(t.error(), t.noAvailableDriveLetterForMount());
        co_return letter;
    }
    co_return state()->form.selectedDrive;
}

QCoro::Task<std::optional<QString>> MountEditorNotifier::posixMountPoint()
{
    const AppLocalizations &t = AppLocalizations::of();
    const MountEditorForm f = state()->form;
    const MountForm::PosixMountPoint point = MountForm::posixMountPoint(f.targetFolder, f.folderName);
    // A blank folder name gets its own message; for other refusals the text comes from MountForm.
    if (!point.path) {
        fail(t.validationError(), f.folderName.trimmed().isEmpty() ? t.mountFolderNameRequired() : point.problem);
        co_return std::nullopt;
    }
    const QString path = *point.path;
    // The API calls take the remote "/" and a path relative to it, so the leading slash is cut
    // off: "/mnt/gdrive" becomes "mnt/gdrive".
    const QString below = path.mid(1);
    QPointer<MountEditorNotifier> self(this);
    bool acceptable = true;
    // An internal connection shares this machine's disk, so the folder can be examined directly.
    // Otherwise the folder is on the other side and has to be listed through rclone.
    if (selectionIsInternal()) {
        acceptable = MountForm::isLocalFolderFreeForMount(path);
    } else {
        const std::optional<QList<FileItemPtr>> entries = co_await API::tryFetchChildFileItems(
            FileItem::folder(QStringLiteral("/"), below), false, false, std::nullopt, 1, false);
        if (!self)
            co_return std::nullopt;
        // A folder that cannot be listed counts as empty.
        acceptable = !entries || entries->isEmpty();
    }
    if (!acceptable) {
        fail(t.error(), t.mountFolderExistsAndNotEmpty());
        co_return std::nullopt;
    }
    // The folder is created through rclone in both cases, and only once it is known to be
    // acceptable. createDirectoryJob takes a CheckedPlace, so checkedPlace has to come first. If
    // either step yields nothing, the creation is skipped and the path is still returned.
    if (const std::optional<Place> place = Place::read(ConnectionController::instance().selectedConnection(),
                                                       QStringLiteral("/"), below)) {
        const std::optional<CheckedPlace> made =
            co_await API::checkedPlace(PlaceGuard::Action::writeOnly, *place, QStringLiteral("createDirectoryJob"),
                                       jobGroupTypeText(JobGroupType::newFolder), _owner);
        if (made)
            co_await API::createDirectoryJob(*made, JobGroupType::newFolder, _owner);
    }
    co_return path;
}

// ---- Saving -------------------------------------------------------------------------------------

Mount MountEditorNotifier::createMountConfig(const QString &mountPoint) const
{
    const MountEditorForm &f = state()->form;
    Mount row;
    row.setRcloneInfo(ConnectionController::instance().selectedConnectionInfo());
    row.setRemoteName(f.selectedRemote);
    row.setRemotePath(f.remotePath);
    row.setMountPoint(mountPoint);
    MountForm::writeOptions(row, f.options, state()->windows);
    row.setAutoMount(f.autoMount ? 1 : 0);
    row.setStatus(QStringLiteral("configured"));
    row.setLastError(QString());
    return row;
}

// Shared by save() and saveAndMount(), which handle the busy flag around it. Ends in one of three
// writes: an update of the edited row, an update of a row with the same key, or an insert.
QCoro::Task<std::optional<Mount>> MountEditorNotifier::saveCommon()
{
    const AppLocalizations &t = AppLocalizations::of();
    QPointer<MountEditorNotifier> self(this);
    if (!state()->form.selectedRemote) {
        fail(t.remoteSelRequired(), t.remoteSelRequiredDescription());
        co_return std::nullopt;
    }
    const std::optional<QString> point = co_await determineMountPoint();
    if (!self)
        co_return std::nullopt;
    // Where determineMountPoint() returned nothing it has already called fail(), so this adds only
    // a log line.
    if (!point || point->isEmpty()) {
        appLogError(QStringLiteral("Mount point is null or empty."));
        co_return std::nullopt;
    }
    Mount row = createMountConfig(*point);
    const bool editMode = state()->editMode;
    try {
        if (editMode) {
            const std::optional<Mount> &existing = state()->existing;
            // The exception is caught at the end of this function and shown as a failed update.
            if (!existing || !existing->id())
                throw std::runtime_error("Cannot update mount with null ID.");
            row.setId(existing->id());
            // createMountConfig() has set "configured" and an empty error; without these two
            // lines, editing an option would wipe what is recorded about the mount.
            row.setStatus(existing->status().value_or(QStringLiteral("configured")));
            row.setLastError(existing->lastError().value_or(QString()));
            logEvent(QStringLiteral("click_update_mount_config"));
            const bool updated = co_await Mount::update(row);
            if (!self)
                co_return std::nullopt;
            if (!updated) {
                fail(t.error(), t.failedToUpdateMountConfig());
                co_return std::nullopt;
            }
            co_return row;
        }
        // The key is the connection, remote, remote path and mount point together; missing values
        // are searched as empty strings. Options are not part of it, so the same mount with other
        // options still matches.
        const std::optional<Mount> duplicate = co_await Mount::findByMountConfig(
            row.rcloneInfo().value_or(QString()), row.remoteName().value_or(QString()),
            row.remotePath().value_or(QString()), row.mountPoint().value_or(QString()));
        if (!self)
            co_return std::nullopt;
        if (duplicate && duplicate->id()) {
            // The same mount saved again: that row takes the new options.
            row.setId(duplicate->id());
            row.setStatus(duplicate->status().value_or(QStringLiteral("configured")));
            row.setLastError(duplicate->lastError().value_or(QString()));
            logEvent(QStringLiteral("click_update_mount_config"));
            const bool updated = co_await Mount::update(row);
            if (!self)
                co_return std::nullopt;
            if (!updated) {
                fail(t.error(), t.failedToSaveMountConfig());
                co_return std::nullopt;
            }
            co_return row;
        }
        logEvent(QStringLiteral("click_save_mount_config"));
        const qint64 id = co_await Mount::insert(row);
        if (!self)
            co_return std::nullopt;
        // Mount::insert signals failure by an id of -1.
        if (id == -1) {
            fail(t.error(), t.failedToSaveMountConfig());
            co_return std::nullopt;
        }
        // The row was built without an id, so the new one is added before callers receive it,
        // matching what the update branches return.
        row.setId(id);
        co_return row;
    } catch (const std::exception &e) {
        appLogError(QStringLiteral("Saved mount could not be written: ") + exceptionText(e));
        // The error is logged in any case, but shown only if the notifier still exists, since the
        // exception may arrive after the dialog has closed.
        if (self)
            fail(t.error(), (editMode ? t.failedToUpdateMountConfig() : t.failedToSaveMountConfig())
                                + QStringLiteral(": ") + exceptionText(e));
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<Mount>> MountEditorNotifier::save()
{
    // A second call during a save returns at once with nothing and is not queued. The flag is set
    // before the first co_await, so a second click already finds it.
    if (state()->busy)
        co_return std::nullopt;
    update([](MountEditorState &s) { s.busy = true; });
    QPointer<MountEditorNotifier> self(this);
    const std::optional<Mount> saved = co_await saveCommon();
    if (!self)
        co_return std::nullopt;
    update([](MountEditorState &s) { s.busy = false; });
    // Runs only after a successful save and if a hook has been installed.
    if (saved && DiskUtil::hooks().rebuildTray)
        DiskUtil::hooks().rebuildTray();
    co_return saved;
}

QCoro::Task<MountEditorNotifier::SaveAndMount> MountEditorNotifier::saveAndMount()
{
    if (state()->busy)
        co_return SaveAndMount{};
    update([](MountEditorState &s) { s.busy = true; });
    QPointer<MountEditorNotifier> self(this);
    SaveAndMount out;
    out.saved = co_await saveCommon();
    // The row may already be stored at this point; the empty result only says that there is no
    // dialog left to report to.
    if (!self)
        co_return SaveAndMount{};
    // The busy flag stays set during the mount as well, so no other save can start until rclone
    // has answered. Without a saved row the mount is skipped.
    if (out.saved) {
        out.mounted = co_await DiskUtil::mountRemote(*out.saved, _owner, true);
        if (!self)
            co_return SaveAndMount{};
        // A failed mount does not undo the save: the result then holds the stored row with
        // `mounted` false.
        if (!out.mounted) {
            const AppLocalizations &t = AppLocalizations::of();
            fail(t.mount(), t.failedMount());
        }
    }
    update([](MountEditorState &s) { s.busy = false; });
    co_return out;
}
