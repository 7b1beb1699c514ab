#pragma once

// The forms in which the calls that change data take their places: a place
// or a pair of places the place guard judged for what the call does to them
// (place_guard.h). Only the guard makes them; they are copied as they are.
// What the calls need of the guard stands here, so that the API's header
// does not include the guard's.

#include "model/place.h"
#include "model/root_guard.h"

#include <optional>

namespace PlaceGuard::detail {
struct Issuer;
}

// A place the guard judged for an action (PlaceGuard::judge): the only
// form in which a call that changes data takes a place.
class CheckedPlace {
public:
    const Place &place() const { return _place; }
    const Place *operator->() const { return &_place; }

private:
    friend struct PlaceGuard::detail::Issuer;
    explicit CheckedPlace(Place place) : _place(std::move(place)) {}
    Place _place;
};

// The two places of a transfer, judged together for it.
class CheckedPair {
public:
    const Place &source() const { return _source; }
    const Place &destination() const { return _destination; }

private:
    friend struct PlaceGuard::detail::Issuer;
    CheckedPair(Place source, Place destination) : _source(std::move(source)), _destination(std::move(destination)) {}
    Place _source;
    Place _destination;
};

namespace PlaceGuard {

// What an action does to a place, and so what is asked of it (the table in
// place_guard.cpp says which questions each one asks).
enum class Action {
    // Deleted, purged, removed, renamed, moved or cut away: neither a root
    // by its text nor by what it reaches, asked through the place itself.
    destroy,
    // The same for a call that acts on a file alone (operations/deletefile,
    // movefile, which rclone refuses for a folder): a file is no root, so
    // the place itself is not asked what it reaches.
    destroyFile,
    // A purge of a remote's whole root that the user chose in a dialog
    // that says so: the remote's own root passes; "/", the home folder, a
    // mount point or a remote standing for one of them never.
    purgeWholeRemote,
    // Written into and deleted from (a sync, bisync, copy or move's
    // destination, a folder a custom flag names): a path leading out of its
    // root, and what it reaches. A bucket's root is an ordinary destination.
    writeInto,
    // Only written into (a file copied or moved in, a folder made): refused
    // only when what it stands for cannot be found out or rclone reads its
    // paths otherwise, as rclone might then write anywhere.
    writeOnly,
    // Only read (a copy's or sync's source): followed, never refused alone.
    read,
};

// The two-sided actions, each judged with both places together by what
// they reach, as rclone judges two places of one remote.
enum class PairAction {
    copy, // sync/copy: refused only onto its own source ("nothing to do")
    sync, // sync/sync: refused onto or into a folder overlapping its source
    bisync, // both sides written and deleted from: as sync
    move, // sync/move: as sync, its source destroyed
    copyFile, // operations/copyfile: refused onto the file itself
    moveFile, // operations/movefile: refused onto the file itself
    // An explorer paste or drop of a folder or file into a folder (the
    // destination): refused into the item itself, below it, or into the
    // folder it is in.
    paste,
    // The two folders of a comparison, whose rows copy and delete on
    // either side: refused where they are one folder through two names.
    compare,
};

// A judgement: the checked value, or why it was refused.
template <class Checked>
struct Judged {
    std::optional<Checked> checked;
    std::optional<RootGuard::Hit> hit;
    explicit operator bool() const { return checked.has_value(); }
};

} // namespace PlaceGuard
