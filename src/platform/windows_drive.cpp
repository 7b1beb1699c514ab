/*
 * Builds drive lists from several sources and brings them all to the same WindowsDrive form.
 * getDrives is the entry point: a connection that is not local goes to the installed source, while
 * the local machine is asked through PowerShell on Windows, with a "dir" per letter as fallback,
 * or through Qt's volume list elsewhere. probeDrives is a separate walk that asks a
 * caller-supplied probe path by path. The parsers work on plain text and share no state; the one
 * thing kept between calls is the installed source.
 */
#include "platform/windows_drive.h"

#include <QRegularExpression>
#include <QSet>
#include <QStorageInfo>

#ifdef Q_OS_WIN
#include "platform/process_launch.h"

#include <QDir>
#include <QProcess>
#include <qcoro6/qcoro/qcoroprocess.h>
#endif

namespace {
WindowsDrive::RemoteDriveSource &remoteSource()
{
    static WindowsDrive::RemoteDriveSource source;
    return source;
}

#ifdef Q_OS_WIN
// Tries each letter whose root exists and reads the free space from a "dir" listing. A failing
// "dir" still lists the drive, without free space; a command that did not start leaves the letter
// out.
QCoro::Task<QList<WindowsDrive>> fallbackGetDrives()
{
    QList<WindowsDrive> drives;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const QString root = QStringLiteral("%1:\\").arg(QLatin1Char(letter));
        if (!QDir(root).exists())
            continue;
        const QString program = QStringLiteral("cmd");
        const QStringList arguments{QStringLiteral("/c"), QStringLiteral("dir"), QStringLiteral("/-c"), root};
        const std::optional<std::chrono::milliseconds> noLimit;
        const ProcessResult r = co_await runProgram(program, arguments, noLimit);
        if (!r.started)
            continue;
        WindowsDrive drive{QStringLiteral("%1:").arg(QLatin1Char(letter)), std::nullopt};
        if (r.exitCode == 0)
            drive.freeSpace = WindowsDrive::parseDirFreeSpace(r.out);
        drives.append(drive);
    }
    co_return drives;
}
#endif
} // namespace

QString WindowsDrive::toString() const
{
    return QStringLiteral("DriveLetter: %1, FreeSpace: %2")
        .arg(driveLetter, freeSpace ? QString::number(*freeSpace) : QStringLiteral("null"));
}

WindowsDrive WindowsDrive::parse(const QString &line)
{
    // The line "C:","1024","4096" gives the letter C: and 1024 free bytes. An empty second field
    // does not convert to a number, so freeSpace stays absent while the letter is kept.
    const QStringList fields = line.split(QLatin1Char(','));
    if (fields.size() < 3)
        return {};
    WindowsDrive drive;
    drive.driveLetter = QString(fields[0]).remove(QLatin1Char('"')).trimmed();
    const QString free = QString(fields[1]).remove(QLatin1Char('"')).trimmed();
    bool ok = false;
    const qint64 n = free.toLongLong(&ok);
    if (ok)
        drive.freeSpace = n;
    return drive;
}

QList<WindowsDrive> WindowsDrive::parseCsvOutput(const QString &output)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    QStringList lines;
    for (const QString &line : output.split(lineBreak)) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines.append(trimmed);
    }
    QList<WindowsDrive> drives;
    // Index 0 is the CSV header. Blank lines were dropped above, so one before the header cannot
    // shift it.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const WindowsDrive drive = parse(lines[i]);
        if (!drive.driveLetter.isEmpty())
            drives.append(drive);
    }
    return drives;
}

std::optional<qint64> WindowsDrive::parseDirFreeSpace(const QString &output)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    static const QRegularExpression bytesFree(QStringLiteral("([\\d,]+)\\s+bytes free"));
    const QStringList lines = output.split(lineBreak);
    // Searched from the end because "dir" prints its summary last, after file names that might
    // hold the same words. From "2 Dir(s)  1,024 bytes free" the match captures "1,024", which
    // becomes 1024 once the commas are removed.
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        if (!it->contains(QLatin1String("bytes free")))
            continue;
        const QRegularExpressionMatch m = bytesFree.match(*it);
        if (!m.hasMatch())
            continue;
        bool ok = false;
        const qint64 n = m.captured(1).remove(QLatin1Char(',')).toLongLong(&ok);
        return ok ? std::optional<qint64>(n) : std::nullopt;
    }
    return std::nullopt;
}

QList<WindowsDrive> WindowsDrive::mountedVolumes()
{
    static const QSet<QByteArray> pseudo{"autofs",   "binfmt_misc", "bpf",      "cgroup",    "cgroup2",
                                         "configfs", "debugfs",     "devpts",   "devtmpfs",  "efivarfs",
                                         "fusectl",  "hugetlbfs",   "mqueue",   "nsfs",      "proc",
                                         "pstore",   "ramfs",       "securityfs", "squashfs", "sysfs",
                                         "tmpfs",    "tracefs"};
    QList<WindowsDrive> drives;
    for (const QStorageInfo &v : QStorageInfo::mountedVolumes()) {
        if (!v.isValid() || !v.isReady() || v.bytesTotal() <= 0)
            continue;
        // The root is exempt from the type filter, so a system running from squashfs or tmpfs
        // still lists "/".
        if (v.rootPath() != QLatin1String("/") && pseudo.contains(v.fileSystemType()))
            continue;
        drives.append({v.rootPath(), v.bytesAvailable() >= 0 ? std::optional<qint64>(v.bytesAvailable()) : std::nullopt});
    }
    // "/" is a prefix of every other absolute path and therefore sorts first: "/", "/boot",
    // "/home".
    std::sort(drives.begin(), drives.end(),
              [](const WindowsDrive &a, const WindowsDrive &b) { return a.driveLetter < b.driveLetter; });
    return drives;
}

QCoro::Task<QList<WindowsDrive>> WindowsDrive::getDrives(bool isLocal)
{
    if (!isLocal) {
        // A copy, so that the callable being awaited survives a setRemoteDriveSource call made in
        // the meantime.
        const RemoteDriveSource source = remoteSource();
        if (!source)
            co_return {};
        co_return co_await source();
    }
#ifdef Q_OS_WIN
    const QString program = QStringLiteral("powershell");
    const QStringList arguments{QStringLiteral("-Command"),
                                QStringLiteral("Get-WmiObject -Class Win32_LogicalDisk | Select-Object "
                                               "Caption,FreeSpace,Size | ConvertTo-Csv -NoTypeInformation")};
    const std::optional<std::chrono::milliseconds> noLimit;
    const ProcessResult r = co_await runProgram(program, arguments, noLimit);
    // Both a PowerShell that did not start and one that reported an error lead to the per-letter
    // walk.
    if (!r.started || r.exitCode != 0)
        co_return co_await fallbackGetDrives();
    co_return parseCsvOutput(r.out);
#else
    co_return mountedVolumes();
#endif
}

QCoro::Task<QList<WindowsDrive>> WindowsDrive::probeDrives(QString os, DiskUsageProbe probe)
{
    QStringList paths;
    if (os == QLatin1String("windows")) {
        for (char letter = 'A'; letter <= 'Z'; ++letter)
            paths.append(QStringLiteral("%1:").arg(QLatin1Char(letter)));
    } else {
        paths.append(QStringLiteral("/"));
    }
    QList<WindowsDrive> drives;
    for (const QString &path : paths) {
        // The paths are asked one after another, which keeps the list in letter order. Unsupported
        // ends the walk but keeps the drives found so far; NoAnswer just moves on to the next
        // path.
        const DiskUsageAnswer answer = co_await probe(path);
        if (answer.kind == DiskUsageAnswer::Unsupported)
            break;
        if (answer.kind == DiskUsageAnswer::Usage)
            drives.append({path, answer.free});
    }
    co_return drives;
}

void WindowsDrive::setRemoteDriveSource(RemoteDriveSource source)
{
    remoteSource() = std::move(source);
}
