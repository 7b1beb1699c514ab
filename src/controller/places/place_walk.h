#pragma once

// Following a place to what it stands for: through every remote whose
// configuration names other remotes (as rclone's list of backends
// describes their options), to the local folders it reaches on the machine
// of the rclone judged for, links followed there.

#include "controller/places/place_memo.h"
#include "util/rclone_place.h"

#include <QString>

#include <memory>
#include <optional>

namespace PlaceGuard::detail {

// `path` below `base`, either of them possibly empty.
QString joinPath(const QString &base, const QString &path);

// One following of places: what it reached, how many remotes it went
// through, and what the connection's rclone said (kept in its memo).
struct Walk {
    ConnectionInfoPtr connection;
    std::shared_ptr<Memo> memo;
    Reach reach;
    int visits = 0;
};

// Records why the walk could not be followed to its end (the first reason wins).
void giveUp(Walk &walk, const QString &why);
std::shared_ptr<Walk> newWalk(const ConnectionInfoPtr &c);

// What the walk's rclone sees of this machine, asked once per connection;
// nullopt (the walk given up) when it could not be found out.
QCoro::Task<std::optional<Machine>> machineOf(std::shared_ptr<Walk> walk);
// Loads the connection's list of backends once; false (the walk given up)
// when it cannot be read.
QCoro::Task<bool> loadBackends(std::shared_ptr<Walk> walk);
// Asks the folder the walk's rclone runs in once per connection (where a
// local remote reads a path without a leading "/"); true when known (an
// rclone on Windows is not asked: it reads such paths otherwise).
QCoro::Task<bool> knowWorkingFolder(std::shared_ptr<Walk> walk);

// Follows `place` with `below` after its path. `held`: the places reached
// are held by the place rather than being it (a combine's root).
// `nested`: the place is named by another remote's option (rather than by
// the user).
QCoro::Task<> follow(std::shared_ptr<Walk> walk, RclonePlace place, QString below, int depth, bool held,
                     bool nested);
QCoro::Task<Reach> reachOf(ConnectionInfoPtr c, RclonePlace place, QString path);

// `fs` as the guard's callers give it: a remote's name alone ("left",
// "left,opt=x") stands for that remote.
RclonePlace callerPlace(const QString &fs, bool windows);

} // namespace PlaceGuard::detail
