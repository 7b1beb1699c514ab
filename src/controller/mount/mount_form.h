#pragma once

#include "db/mount.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// The rules of the mount dialog that need no screen: the mount and VFS
// option values with their defaults and displays, and the mount target (a
// drive letter or a folder on Windows, an empty or new folder elsewhere).
namespace MountForm {

// ---- Options -----------------------------------------------------------------------------

// The option values of one dialog, as the fields hold them (free text).
struct OptionValues {
    QString volumeName;
    QString mountType;
    bool networkDrive = false;
    bool readOnly = false;
    bool allowOther = false;
    QString cacheMode;
    QString cacheMaxSize;
    QString cacheMaxAge;
    QString dirCacheTime;
    QString dirPermissions;
    QString filePermissions;

    bool operator==(const OptionValues &) const = default;
};

QStringList cacheModes();
// The dialog's own defaults; of rclone's defaults only the mount types count.
OptionValues defaultOptions(const QStringList &mountTypes);
// A saved row's options; a missing mount type or cache mode keeps the one of
// `defaults`, other missing texts are empty.
OptionValues optionsFromRow(const Mount &row, const OptionValues &defaults);
// Writes the options into a row. `windows`: the selected connection runs
// Windows (no permissions, no non-empty mount folders).
void writeOptions(Mount &row, const OptionValues &options, bool windows);

// "" for ""; otherwise the bytes in MB (two decimals), or GB from 1,024 MB.
QString formatBytesToMegabytes(const QString &text);
// "" for ""; otherwise the nanoseconds as minutes with two decimals.
QString formatNanosecondsToMinutes(const QString &text);

// ---- Target on Windows -----------------------------------------------------------------------

inline const QString kAutoLetter = QStringLiteral("Auto:");

// "Auto:" and then A: to Z:.
QStringList driveLetters();
// A drive name ("C:", "C:/", "C:\") as a letter and colon; "" when it is none.
QString driveLetterOf(const QString &drive);

struct DriveLetterState {
    // A: to Z: less the saved mounts' letters and the machine's drives.
    QStringList freeLetters;
    // Per taken letter: "local drive", a saved mount's remote name, or that
    // name and " (mounted)" when the letter is among the machine's drives.
    QMap<QString, QString> status;
    // The machine's drives as letters ("C:").
    QStringList localDrives;
};
// `savedMounts`: the selected connection's saved mounts; `drives`: the
// drive names of the machine that runs the selected rclone.
DriveLetterState availableDriveLetters(const QList<Mount> &savedMounts, const QStringList &drives);
// The letter "Auto:" stands for: the free letter nearest to Z, or nothing
// when fewer than two are free.
std::optional<QString> autoLetter(const QStringList &freeLetters);
// D:/mnt/Photos from D:, /mnt/ and Photos; D:/Photos with an empty folder.
QString windowsFolderMountPoint(const QString &drive, const QString &folder, const QString &name);

// A saved Windows mount point read back into the target row.
struct WindowsTarget {
    bool folderMode = false;
    QString drive;
    QString folder;
    QString name;

    bool operator==(const WindowsTarget &) const = default;
};
WindowsTarget readWindowsMountPoint(const QString &mountPoint, const QStringList &localDrives);

// ---- Target on macOS and Linux -----------------------------------------------------------------

struct PosixTarget {
    QString folder;
    QString name;

    bool operator==(const PosixTarget &) const = default;
};
// /mnt/gdrive gives /mnt and gdrive; /gdrive gives / and gdrive.
PosixTarget readPosixMountPoint(const QString &mountPoint);

// The mount point of a folder and a mount folder name, or nothing with the
// reason: the name must be a single folder name (not empty, no "/" or "\",
// not "." or ".."), the folder an absolute path.
struct PosixMountPoint {
    std::optional<QString> path;
    QString problem;
};
PosixMountPoint posixMountPoint(const QString &folder, const QString &name);
// Whether a local folder can take a mount: missing, or a folder without
// entries.
bool isLocalFolderFreeForMount(const QString &path);

} // namespace MountForm
