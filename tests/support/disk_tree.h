#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

// What a folder holds, byte for byte, for tests of destructive actions: each
// entry's path relative to the folder -> its content, or kFolder.
namespace DiskTree {
using Tree = QMap<QString, QByteArray>;
inline const QByteArray kFolder = QByteArrayLiteral("<folder>");

// Everything below `dir` (hidden entries too).
Tree snapshot(const QString &dir);
// Writes the entries of `tree` below `dir`; false on the first failure.
bool write(const QString &dir, const Tree &tree);
// The entries of each tree, a line each (for a failure's message).
QString describe(const QList<Tree> &trees);
// `tree` without `entry` and everything below it.
Tree without(const Tree &tree, const QString &entry);
// Empties `dir`, only ever a folder well below the temporary folder; false
// (and nothing removed) for any other.
bool resetTempDir(const QString &dir);
// Writes a folder "r" below `dir` whose names are in use for renames onto
// them: files "x.txt" and "y.txt" of equal size and time (rclone would take
// them for the same file), case twins "case.txt"/"Case.txt" and "dir"/"Dir",
// folders "d1" and "d2"; false on the first failure.
bool writeRenameClashes(const QString &dir);
} // namespace DiskTree
