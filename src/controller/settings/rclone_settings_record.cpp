/*
 * Keeps one process-wide record, a copy of ten rclone settings plus a changed flag, and measures
 * later settings against it. A snapshot gives refresh its baseline, and refresh sets the flag from
 * the comparison. From there the copy can be written back through the settings controller, or
 * reset can empty the record. Separately, the code turns settings into restart arguments and
 * awaits the embedded rclone manager's restart with them.
 */
#include "controller/settings/rclone_settings_record.h"

#include "controller/shared_state/settings_controller.h"

#include <QDir>

namespace {
struct RcloneRecordState {
    bool changed = false;
    std::optional<RcloneSettingsSnapshot> snapshot;
};

// Built on the first call and returned by reference, so the static methods below all read and
// write the same record.
RcloneRecordState &rcloneRecord()
{
    static RcloneRecordState s;
    return s;
}
} // namespace

// This copy, differsFrom and restoreSettingsForRclone must cover the same fields: one copied here
// but not compared could change without raising the flag.
RcloneSettingsSnapshot RcloneSettingsSnapshot::of(const SettingsState &s)
{
    RcloneSettingsSnapshot r;
    r.localRcloneLocation = s.localRcloneLocation;
    r.localRcloneConfigLocation = s.localRcloneConfigLocation;
    r.defaultDownloadFolder = s.defaultDownloadFolder;
    r.defaultUploadFolder = s.defaultUploadFolder;
    r.rcloneGlobalFlags = s.rcloneGlobalFlags;
    r.rcloneConfigPassword = s.rcloneConfigPassword;
    r.rcloneLogEnabled = s.rcloneLogEnabled;
    r.rcloneLogFolder = s.rcloneLogFolder;
    r.rcloneLogFileName = s.rcloneLogFileName;
    r.rcloneLogLevel = s.rcloneLogLevel;
    return r;
}

bool RcloneSettingsSnapshot::differsFrom(const SettingsState &s) const
{
    // The comparison is exact and untrimmed: a trailing space added to the global flags already
    // counts as a difference.
    return localRcloneLocation != s.localRcloneLocation || localRcloneConfigLocation != s.localRcloneConfigLocation
           || defaultDownloadFolder != s.defaultDownloadFolder || defaultUploadFolder != s.defaultUploadFolder
           || rcloneGlobalFlags != s.rcloneGlobalFlags || rcloneConfigPassword != s.rcloneConfigPassword
           || rcloneLogEnabled != s.rcloneLogEnabled || rcloneLogFolder != s.rcloneLogFolder
           || rcloneLogFileName != s.rcloneLogFileName || rcloneLogLevel != s.rcloneLogLevel;
}

bool RcloneSettingsRecord::changed()
{
    return rcloneRecord().changed;
}

void RcloneSettingsRecord::setChanged(bool changed)
{
    rcloneRecord().changed = changed;
}

const std::optional<RcloneSettingsSnapshot> &RcloneSettingsRecord::snapshot()
{
    return rcloneRecord().snapshot;
}

void RcloneSettingsRecord::setSnapshot(std::optional<RcloneSettingsSnapshot> snapshot)
{
    rcloneRecord().snapshot = std::move(snapshot);
}

void RcloneSettingsRecord::takeSnapshotUnlessChanged(const SettingsState &state)
{
    // Without this guard the edited values would become the baseline, and the next refresh would
    // find no difference and clear the flag.
    if (rcloneRecord().changed)
        return;
    rcloneRecord().changed = false;
    rcloneRecord().snapshot = RcloneSettingsSnapshot::of(state);
}

bool RcloneSettingsRecord::checkSettingsChanged(const SettingsState &state)
{
    const auto &snap = rcloneRecord().snapshot;
    // An empty snapshot ends the test before it is dereferenced.
    return snap && snap->differsFrom(state);
}

bool RcloneSettingsRecord::refresh(const SettingsState &state)
{
    // Computed afresh rather than only raised, so undoing an edit clears the flag: a log level
    // moved away from the snapshot's notice gives true, and moved back to notice gives false.
    rcloneRecord().changed = checkSettingsChanged(state);
    return rcloneRecord().changed;
}

void RcloneSettingsRecord::restoreSettingsForRclone()
{
    // A copy: each update below may lead observers to look at the record.
    const std::optional<RcloneSettingsSnapshot> snap = rcloneRecord().snapshot;
    if (!snap)
        return;
    auto &c = SettingsController::instance();
    // This method does not itself lower the flag; a later refresh or reset does.
    c.updateLocalRcloneLocation(snap->localRcloneLocation);
    c.updateLocalRcloneConfigLocation(snap->localRcloneConfigLocation);
    c.updateDefaultDownloadFolder(snap->defaultDownloadFolder);
    c.updateDefaultUploadFolder(snap->defaultUploadFolder);
    c.updateRcloneGlobalFlags(snap->rcloneGlobalFlags);
    c.updateRcloneConfigPassword(snap->rcloneConfigPassword);
    c.updateRcloneLogEnabled(snap->rcloneLogEnabled);
    c.updateRcloneLogFolder(snap->rcloneLogFolder);
    c.updateRcloneLogFileName(snap->rcloneLogFileName);
    c.updateRcloneLogLevel(snap->rcloneLogLevel);
}

void RcloneSettingsRecord::reset()
{
    rcloneRecord().changed = false;
    rcloneRecord().snapshot.reset();
}

RcloneRestartArguments RcloneRestartArguments::of(const SettingsState &s)
{
    RcloneRestartArguments a;
    a.logEnabled = s.rcloneLogEnabled;
    // Only the folder and file name are trimmed. Folder " /var/log " with name "rclone.log" gives
    // "/var/log/rclone.log", and an empty folder leaves just "rclone.log". An absolute name wins
    // over the folder, since QDir::filePath returns it unchanged.
    const QString folder = s.rcloneLogFolder.trimmed();
    const QString name = s.rcloneLogFileName.trimmed();
    // Without a file name there is no file to write to: rclone then logs
    // nowhere rather than failing to start on a folder.
    if (!name.isEmpty())
        a.logFilePath = folder.isEmpty() ? name : QDir(folder).filePath(name);
    a.logLevel = rcloneLogLevelText(s.rcloneLogLevel);
    a.globalFlags = s.rcloneGlobalFlags;
    a.configPath = s.localRcloneConfigLocation;
    a.rclonePath = s.localRcloneLocation;
    return a;
}

// The state is taken by value, so the coroutine owns its copy even if the caller's settings change
// or go away.
QCoro::Task<RcloneStartResponse> restartEmbeddedRclone(SettingsState state)
{
    const RcloneRestartArguments a = RcloneRestartArguments::of(state);
    co_return co_await EmbeddedRcloneManager::instance().restart(a.logEnabled, a.logFilePath, a.logLevel,
                                                                 a.globalFlags, a.configPath, a.rclonePath);
}
