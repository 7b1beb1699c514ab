#pragma once

#include "controller/embedded_rclone_manager.h"
#include "model/settings_state.h"

#include <QString>

#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// The ten settings the embedded rclone reads when it starts, as the running
// rclone was started with them, and whether the stored ones differ. Kept for
// the life of the process, across openings of the settings dialog; the
// Embedded Rclone page takes the snapshot and checks it, the dialog and the
// restart reset it.
struct RcloneSettingsSnapshot {
    QString localRcloneLocation;
    QString localRcloneConfigLocation;
    QString defaultDownloadFolder;
    QString defaultUploadFolder;
    QString rcloneGlobalFlags;
    QString rcloneConfigPassword; // a secret: memory only, never logged
    bool rcloneLogEnabled = false;
    QString rcloneLogFolder;
    QString rcloneLogFileName;
    RcloneLogLevel rcloneLogLevel = RcloneLogLevel::notice;

    static RcloneSettingsSnapshot of(const SettingsState &state);
    // Whether any of the ten fields of `state` differs (compared in the
    // order above).
    bool differsFrom(const SettingsState &state) const;
};

class RcloneSettingsRecord {
public:
    // True while the stored rclone settings differ from the snapshot: the
    // running rclone does not use them yet.
    static bool changed();
    static void setChanged(bool changed);
    // Empty until the Embedded Rclone page first takes it.
    static const std::optional<RcloneSettingsSnapshot> &snapshot();
    static void setSnapshot(std::optional<RcloneSettingsSnapshot> snapshot);

    // Takes the snapshot from `state` unless the changed flag is set (then
    // the old snapshot stays, the one the running rclone was started with).
    static void takeSnapshotUnlessChanged(const SettingsState &state);
    // Whether `state` differs from the snapshot (false while it is empty).
    static bool checkSettingsChanged(const SettingsState &state);
    // Recomputes the changed flag for `state`; gives it.
    static bool refresh(const SettingsState &state);
    // Writes the snapshot's ten values back through the settings controller,
    // in the snapshot's order; nothing while it is empty.
    static void restoreSettingsForRclone();
    // Clears the flag and empties the snapshot (after a restart or a discard).
    static void reset();
};

// The arguments a restart passes to the embedded rclone for `state`.
struct RcloneRestartArguments {
    bool logEnabled = false;
    QString logFilePath; // the log folder joined with the file name
    QString logLevel; // the level's rclone text
    QString globalFlags;
    QString configPath;
    QString rclonePath;

    static RcloneRestartArguments of(const SettingsState &state);
};

// Restarts the embedded rclone with the settings of `state` (the
// configuration password the manager takes from the settings itself).
QCoro::Task<RcloneStartResponse> restartEmbeddedRclone(SettingsState state);
