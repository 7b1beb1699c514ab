/*
 * Converts mount settings between saved rows, dialog text and mount point strings, using free
 * functions that share no state. Option values start from fixed defaults or a row and go back into
 * a row, with separate helpers turning raw byte and nanosecond text into readable figures. For
 * Windows targets, saved mounts and machine drives are merged into a picture of taken and free
 * letters, and folder targets are joined and split as strings. POSIX targets are checked before
 * they are joined, and problems come back as localized text. Only the last check, whether a folder
 * can take a mount, reads the disk.
 */
#include "controller/mount/mount_form.h"

#include "l10n/localization_scope.h"

#include <QDir>
#include <QFileInfo>

namespace MountForm {

QStringList cacheModes()
{
    // The order matters: defaultOptions picks its mode by position, so inserting or moving an
    // entry before "writes" changes the default.
    return {QStringLiteral("off"), QStringLiteral("minimal"), QStringLiteral("writes"), QStringLiteral("full")};
}

// Sizes and times are kept as raw numbers in text, the same form the display helpers take:
// 1073741824 bytes shows as "1.00 GB", 3600000000000 ns as "60.00" minutes and 300000000000 ns as
// "5.00".
OptionValues defaultOptions(const QStringList &mountTypes)
{
    OptionValues o;
    // value(0) gives an empty string when no mount types are known, where at(0) would need a
    // non-empty list.
    o.mountType = mountTypes.value(0);
    o.cacheMode = cacheModes().at(2);
    o.cacheMaxSize = QStringLiteral("1073741824");
    o.cacheMaxAge = QStringLiteral("3600000000000");
    o.dirCacheTime = QStringLiteral("300000000000");
    o.dirPermissions = QStringLiteral("777");
    o.filePermissions = QStringLiteral("666");
    return o;
}

OptionValues optionsFromRow(const Mount &row, const OptionValues &defaults)
{
    OptionValues o;
    o.mountType = row.mountCmdType().value_or(defaults.mountType);
    o.volumeName = row.volumeName().value_or(QString());
    // Flags are stored as integers and only 1 reads as true, which matches the 1 and 0 that
    // writeOptions stores.
    o.networkDrive = row.networkMode() == 1;
    o.allowOther = row.allowOther() == 1;
    o.cacheMode = row.vfsCacheMode().value_or(defaults.cacheMode);
    o.cacheMaxSize = row.vfsCacheMaxSize().value_or(QString());
    o.cacheMaxAge = row.vfsCacheMaxAge().value_or(QString());
    o.dirCacheTime = row.vfsDirCacheTime().value_or(QString());
    o.readOnly = row.readOnly() == 1;
    o.filePermissions = row.vfsFilePerms().value_or(QString());
    o.dirPermissions = row.vfsDirPerms().value_or(QString());
    return o;
}

void writeOptions(Mount &row, const OptionValues &o, bool windows)
{
    row.setMountCmdType(o.mountType);
    row.setVolumeName(o.volumeName);
    row.setNetworkMode(o.networkDrive ? 1 : 0);
    row.setAllowOther(o.allowOther ? 1 : 0);
    row.setAllowNonEmpty(windows ? 0 : 1);
    row.setVfsCacheMode(o.cacheMode);
    row.setVfsCacheMaxSize(o.cacheMaxSize);
    row.setVfsCacheMaxAge(o.cacheMaxAge);
    row.setVfsDirCacheTime(o.dirCacheTime);
    row.setReadOnly(o.readOnly ? 1 : 0);
    // The permission fields are dropped for Windows even when the dialog still holds text, such as
    // the 777 and 666 from the defaults.
    row.setVfsFilePerms(windows ? QString() : o.filePermissions);
    row.setVfsDirPerms(windows ? QString() : o.dirPermissions);
}

namespace {
// Accepts whole numbers only, with spaces around them allowed. Text such as "1.5" or "abc", or a
// number too large for 64 bits, gives 0, so the display helpers show "0.00" instead of failing.
qint64 integerOrZero(const QString &text)
{
    bool ok = false;
    const qint64 n = text.trimmed().toLongLong(&ok);
    return ok ? n : 0;
}
} // namespace

QString formatBytesToMegabytes(const QString &text)
{
    if (text.isEmpty())
        return QString();
    // 1048576 is 1024 * 1024. For example, 536870912 gives 512.00 MB, while 1610612736 gives 1536
    // MB, which passes the 1024 limit and is shown as 1.50 GB.
    const double mb = double(integerOrZero(text)) / 1048576.0;
    if (mb >= 1024.0)
        return QString::number(mb / 1024.0, 'f', 2) + QStringLiteral(" GB");
    return QString::number(mb, 'f', 2) + QStringLiteral(" MB");
}

QString formatNanosecondsToMinutes(const QString &text)
{
    if (text.isEmpty())
        return QString();
    return QString::number(double(integerOrZero(text)) / 60'000'000'000.0, 'f', 2);
}

QStringList driveLetters()
{
    QStringList letters{kAutoLetter};
    for (char c = 'A'; c <= 'Z'; ++c)
        letters << QString(QLatin1Char(c)) + QLatin1Char(':');
    return letters;
}

QString driveLetterOf(const QString &drive)
{
    // The size test comes first because at(1) and at(0) need those characters to exist.
    if (drive.size() < 2 || drive.at(1) != QLatin1Char(':') || !drive.at(0).isLetter())
        return QString();
    // Only a bare drive root passes: "c:\" becomes "C:", while "C:/data" is longer than three
    // characters and gives an empty string.
    if (drive.size() > 3 || (drive.size() == 3 && drive.at(2) != QLatin1Char('/') && drive.at(2) != QLatin1Char('\\')))
        return QString();
    return drive.left(1).toUpper() + QLatin1Char(':');
}

// Saved mounts are entered first and the machine's drives second, because the second pass reads
// the status left by the first to tell a mounted letter from a plain local drive. With a saved
// mount of gdrive at X:, the status is "gdrive"; if X:/ is also among the drives, it becomes
// "gdrive (mounted)".
DriveLetterState availableDriveLetters(const QList<Mount> &savedMounts, const QStringList &drives)
{
    DriveLetterState s;
    // mid(1) drops the leading "Auto:" entry, leaving the real letters in order from A: to Z:.
    s.freeLetters = driveLetters().mid(1);
    for (const Mount &m : savedMounts) {
        const QString point = m.mountPoint().value_or(QString());
        // Folder mount points such as D:/mnt/Photos do not end in a colon and take no letter, so
        // they are skipped.
        if (!point.endsWith(QLatin1Char(':')))
            continue;
        s.freeLetters.removeAll(point);
        s.status[point] = m.remoteName().value_or(QString());
    }
    for (const QString &drive : drives) {
        const QString letter = driveLetterOf(drive);
        if (letter.isEmpty())
            continue;
        s.localDrives << letter;
        s.freeLetters.removeAll(letter);
        const QString known = s.status.value(letter);
        s.status[letter] = known.isEmpty() ? QStringLiteral("local drive") : known + QStringLiteral(" (mounted)");
    }
    return s;
}

std::optional<QString> autoLetter(const QStringList &freeLetters)
{
    if (freeLetters.size() < 2)
        return std::nullopt;
    // Relies on the list being in ascending order, as availableDriveLetters builds it.
    return freeLetters.last();
}

namespace {
// Backslashes are converted first so that one kind of slash is left to trim: "\mnt\docs\" becomes
// "mnt/docs". Text made only of slashes becomes empty, which windowsFolderMountPoint treats as the
// drive root.
QString trimSlashes(QString path)
{
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}
} // namespace

QString windowsFolderMountPoint(const QString &drive, const QString &folder, const QString &name)
{
    const QString letter = drive.left(1);
    const QString inner = trimSlashes(folder);
    if (inner.isEmpty())
        return letter + QStringLiteral(":/") + name;
    return letter + QStringLiteral(":/") + inner + QLatin1Char('/') + name;
}

// Tries the letter form first, then falls back to "Auto:" when no folder target can be formed, and
// only then splits a folder path. With local drives C: and D:, "D:/mnt/Photos" gives drive D:,
// folder "mnt" and name "Photos"; "D:/Photos" gives an empty folder.
WindowsTarget readWindowsMountPoint(const QString &m, const QStringList &localDrives)
{
    WindowsTarget t;
    if (m == kAutoLetter || (m.size() == 2 && m.at(1) == QLatin1Char(':'))) {
        t.drive = driveLetters().contains(m) ? m : kAutoLetter;
        return t;
    }
    // The empty list has to be caught here, since first() below needs at least one local drive.
    if (localDrives.isEmpty() || m.size() < 3) {
        t.drive = kAutoLetter;
        return t;
    }
    t.folderMode = true;
    const QString letter = m.left(1).toUpper() + QLatin1Char(':');
    t.drive = localDrives.contains(letter) ? letter : localDrives.first();
    // Skips the letter, the colon and the slash after them.
    QString rest = m.mid(3);
    rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const int cut = rest.lastIndexOf(QLatin1Char('/'));
    t.name = cut < 0 ? rest : rest.mid(cut + 1);
    t.folder = cut < 0 ? QString() : rest.left(cut);
    return t;
}

PosixTarget readPosixMountPoint(const QString &m)
{
    PosixTarget t;
    QString path = m;
    // Stops at one character so that "/" itself survives; it then gives folder "/" and an empty
    // name.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const int cut = path.lastIndexOf(QLatin1Char('/'));
    t.name = cut < 0 ? path : path.mid(cut + 1);
    // A cut of 0 means the only slash is the leading one, so left(0) would give an empty folder
    // instead of the root.
    t.folder = cut <= 0 ? QStringLiteral("/") : path.left(cut);
    return t;
}

PosixMountPoint posixMountPoint(const QString &folder, const QString &name)
{
    PosixMountPoint r;
    const QString n = name.trimmed();
    if (n.isEmpty()) {
        r.problem = AppLocalizations::of().mountFolderNameEmpty();
        return r;
    }
    // The name must stay one path step, because cleanPath below resolves "..": a name of ".."
    // under /mnt/data would otherwise point at /mnt.
    if (n == QLatin1String(".") || n == QLatin1String("..") || n.contains(QLatin1Char('/'))
        || n.contains(QLatin1Char('\\'))) {
        r.problem = AppLocalizations::of().mountFolderNameSingle();
        return r;
    }
    const QString parent = folder.trimmed();
    if (!parent.startsWith(QLatin1Char('/'))) {
        r.problem = AppLocalizations::of().mountFolderAbsolute();
        return r;
    }
    // Cleaning removes doubled slashes and resolves dots in the parent, so "/mnt/" and "gdrive"
    // give /mnt/gdrive.
    const QString joined = QDir::cleanPath(parent + QLatin1Char('/') + n);
    if (joined == QLatin1String("/")) {
        r.problem = AppLocalizations::of().mountFolderRoot();
        return r;
    }
    r.path = joined;
    return r;
}

bool isLocalFolderFreeForMount(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows links and is false for a link whose target is gone. The isSymLink test
    // keeps such a link from passing as a missing path; it then fails isDir and is refused.
    if (!info.exists() && !info.isSymLink())
        return true;
    if (!info.isDir())
        return false;
    // Hidden and system entries are asked for explicitly, since a folder holding only dot files
    // would otherwise look empty.
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty();
}

} // namespace MountForm
