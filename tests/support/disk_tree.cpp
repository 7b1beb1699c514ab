/*
 * Turns a folder into a map of relative path to content and back, so that states of a disk can be
 * compared. snapshot() reads a folder into a Tree and write() puts one on disk, while without()
 * and describe() work on Trees alone. resetTempDir() deletes only behind a path check, and
 * writeRenameClashes() builds its files through write().
 */
#include "disk_tree.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace DiskTree {

Tree snapshot(const QString &dir)
{
    Tree out;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        out.insert(QDir(dir).relativeFilePath(path),
                   it.fileInfo().isDir() ? kFolder
                                         : (f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>")));
    }
    return out;
}

bool write(const QString &dir, const Tree &tree)
{
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        const QString path = dir + QLatin1Char('/') + it.key();
        const bool folder = it.value() == kFolder;
        // A file needs no folder entry of its own in the tree, since its parent path is made here.
        // Entries written before a failure stay on disk.
        if (!QDir().mkpath(folder ? path : QFileInfo(path).absolutePath()))
            return false;
        if (folder)
            continue;
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(it.value()) != it.value().size())
            return false;
    }
    return true;
}

QString describe(const QList<Tree> &trees)
{
    QStringList lines;
    for (const Tree &t : trees)
        lines << QStringList(t.keys()).join(QStringLiteral(" | "));
    return lines.join(QLatin1Char('\n'));
}

Tree without(const Tree &tree, const QString &entry)
{
    Tree out;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        // The added slash spares siblings: without "r/d1", "r/d1/one.txt" goes but "r/d10" stays.
        if (it.key() != entry && !it.key().startsWith(entry + QLatin1Char('/')))
            out.insert(it.key(), it.value());
    }
    return out;
}

bool resetTempDir(const QString &dir)
{
    const QString temp = QDir(QDir::tempPath()).canonicalPath() + QLatin1Char('/');
    const QString canonical = QDir(dir).canonicalPath();
    // canonicalPath() resolves links and is empty for a missing folder, which is thus refused too.
    // With "/tmp/" as temp (5 characters) "/tmp/abcde" passes and "/tmp/abcd" does not.
    if (!canonical.startsWith(temp) || canonical.size() <= temp.size() + 4)
        return false;
    return QDir(dir).removeRecursively() && QDir().mkpath(dir);
}

bool writeRenameClashes(const QString &dir)
{
    const Tree tree{{QStringLiteral("r/x.txt"), "same"},   {QStringLiteral("r/y.txt"), "size"},
                    {QStringLiteral("r/case.txt"), "lower"}, {QStringLiteral("r/Case.txt"), "upper"},
                    {QStringLiteral("r/d1/one.txt"), "1"},   {QStringLiteral("r/d2/two.txt"), "2"},
                    {QStringLiteral("r/dir/a.txt"), "a"},    {QStringLiteral("r/Dir/b.txt"), "b"}};
    if (!write(dir, tree))
        return false;
    const QDateTime stamp = QDateTime::currentDateTimeUtc().addDays(-1);
    for (const char *name : {"r/x.txt", "r/y.txt"}) {
        QFile f(dir + QLatin1Char('/') + QLatin1String(name));
        // ReadWrite keeps the content, which WriteOnly alone would truncate. Both files get the
        // one stamp taken before the loop.
        if (!f.open(QIODevice::ReadWrite) || !f.setFileTime(stamp, QFileDevice::FileModificationTime))
            return false;
    }
    return true;
}

} // namespace DiskTree
