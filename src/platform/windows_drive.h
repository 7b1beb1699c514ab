#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// One disk of the drive list: on Windows a drive letter with its colon
// ("C:"), elsewhere the root path of a mounted volume ("/", "/home").
struct WindowsDrive {
    QString driveLetter;
    // Free bytes, absent when they cannot be read.
    std::optional<qint64> freeSpace;

    bool operator==(const WindowsDrive &o) const = default;
    // "DriveLetter: C:, FreeSpace: 1024" (null when absent), for log lines.
    QString toString() const;

    // One line of the PowerShell disk listing ("Caption","FreeSpace","Size").
    // A line with fewer than three fields gives an empty driveLetter.
    static WindowsDrive parse(const QString &line);
    // The whole PowerShell CSV output: header dropped, blank and unparsable lines skipped.
    static QList<WindowsDrive> parseCsvOutput(const QString &output);
    // The free bytes of a "dir" listing: the last line holding "<n> bytes free".
    static std::optional<qint64> parseDirFreeSpace(const QString &output);

    // The drives of the machine behind the selected connection. `isLocal`:
    // the selected connection is the internal one. Never fails; the list may
    // be empty. The local list comes from the operating system (the mounted
    // volumes outside Windows); the other from the remote drive source.
    static QCoro::Task<QList<WindowsDrive>> getDrives(bool isLocal);

    // What one disk-usage question to rclone gave.
    struct DiskUsageAnswer {
        enum Kind { Usage, NoAnswer, Unsupported };
        Kind kind = NoAnswer;
        std::optional<qint64> free;
    };
    using DiskUsageProbe = std::function<QCoro::Task<DiskUsageAnswer>(QString path)>;
    // Asks rclone through `probe`: the letters A: to Z: in order when the
    // connection's `os` is "windows", else "/" only. A letter without an
    // answer is skipped; an rclone without the disk-usage call ends the walk.
    static QCoro::Task<QList<WindowsDrive>> probeDrives(QString os, DiskUsageProbe probe);

    // How getDrives(false) lists the drives of a connection's rclone; without
    // a source the list is empty.
    using RemoteDriveSource = std::function<QCoro::Task<QList<WindowsDrive>>()>;
    static void setRemoteDriveSource(RemoteDriveSource source);

    // The mounted volumes of this machine that hold files (pseudo and memory
    // file systems left out), "/" first.
    static QList<WindowsDrive> mountedVolumes();
};
