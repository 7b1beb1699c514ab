#pragma once

#include "model/file_item.h"
#include "model/root_guard.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// The root checks by what a place stands for. A place is followed to the
// local folders it reaches on the machine of the selected rclone before
// RootGuard decides: alias, local, union and combine remotes through
// rclone's own config (config/get: type, "remote", "upstreams"), each
// upstream of a union or combine remote, and on a local path every symbolic
// link on the way. "/", the home folder, a mount point and a folder holding
// one of them are roots however they are reached.
namespace PlaceGuard {

// How many remotes a place may lead through (alias chains, upstreams)
// before it counts as a loop.
constexpr int kMaxRemoteDepth = 16;
constexpr int kMaxRemoteVisits = 128;

// What a place stands for.
struct Reach {
    // The local folders the place is (absolute, links followed where the
    // rclone's files are this machine's).
    QStringList folders;
    // Local folders the place holds: the upstreams of a combine remote's
    // root.
    QStringList held;
    // Why the place could not be followed to its end (a loop of remotes or
    // links, a remote rclone would not describe); empty when it could.
    QString unresolved;
};

// Follows `path` below `fs` (a remote name with or without ":" and a path
// after it, an on-the-fly ":backend:", "/" or an absolute local path).
QCoro::Task<Reach> reach(QString fs, QString path);

// For a delete, purge, move, cut or rename of a place: its text (RootGuard)
// and what it stands for.
QCoro::Task<std::optional<RootGuard::Hit>> check(QString fs, QString path);
// Only what the place stands for (a caller that has judged its text).
QCoro::Task<std::optional<RootGuard::Hit>> checkReach(QString fs, QString path);
// The first explorer item that is a root or holds one, by its text (a
// tab's own root node included) or by what it stands for.
QCoro::Task<std::optional<RootGuard::Hit>> checkItems(QList<FileItemPtr> items);
// For the place a sync, bisync, copy or move writes into (and deletes
// from): what it stands for, and a path leading out of its root. A remote's
// own root (a bucket) is an ordinary destination.
QCoro::Task<std::optional<RootGuard::Hit>> checkDestination(QString fs, QString path);

// The refusal as the user reads it, naming the place.
QString refusalText(const RootGuard::Hit &hit);

// The folder of this machine that is the selected rclone's "/" when it runs
// chrooted there (a confined test server); "" (the default) for an rclone
// that sees this machine's own "/".
void setConfinedRoot(const QString &root);

} // namespace PlaceGuard
