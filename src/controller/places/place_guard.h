#pragma once

#include "model/connection_info.h"
#include "model/file_item.h"
#include "model/place.h"
#include "model/provider_item.h"
#include "model/root_guard.h"
#include "service/jobs/job_options.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// The root checks by what a place stands for. A place is followed to the
// local folders it reaches on the machine of the rclone it is judged for
// before RootGuard decides:
//  - every remote whose options name other remotes is followed through
//    them, whatever its type: which options of a backend do is read from
//    that rclone's own list of backends (config/providers: an option named
//    "remote" names one place, "upstreams" several, or folders each
//    standing for a place where its help shows "dir=remote:path"); a
//    remote's options come from rclone's config (config/get) with those
//    written after its name over them;
//  - a local path (a "local" remote, an on-the-fly ":local:", "/") is the
//    folder it names, every symbolic link on the way followed where that
//    rclone sees this machine's files;
//  - a remote rclone's configuration does not describe (config/get answers
//    no type: unknown, or known to rclone only from its environment) cannot
//    be followed;
//  - a local remote reached whose configuration sets an option that makes
//    rclone follow symbolic links or read names otherwise ("copy_links",
//    "encoding": the options rclone's list describes so, see
//    changesWhatPathsName) to another value than rclone's default is
//    refused: no check sees what a path names there.
// An rclone that sees this machine's files may have been started with such
// options (its command line or environment): each local place reached is
// asked once whether that rclone follows a link or encodes a name otherwise
// there, by listing a small folder made for the question (a link to a
// folder, a name in fullwidth full stops) through the place and through the
// same place with those options at rclone's defaults.
// Then, for an rclone that sees this machine's files, the place itself is
// asked what it reaches: a file made below the home folder for the
// question is looked for through the place at each level from "/" down to
// the home folder (operations/stat of "<place>/<the rest of its path>"),
// so that what rclone makes of the place decides whatever made it so (its
// environment, a remote's options overridden there, links, encodings).
// "/", the home folder, a mount point and a folder holding one of them are
// roots however they are reached. Whether an rclone sees this machine's
// files is asked of it (it looks for a file this process made in a private
// folder); for one that does not, its own "/" and its own home folder (from
// its config and cache paths) are the roots. A place that cannot be
// followed to its end is refused, never let through.
//
// What is asked of an rclone is kept per connection: whether it sees this
// machine's files and its backends for as long as the process runs, each
// remote's configuration and what each place asked through reaches until
// the remote list is loaded again (the application does after every change
// it makes to a remote). One action asks each question at most once.
namespace PlaceGuard::detail {
struct Issuer;
}

// A place the guard judged for an action (PlaceGuard::judge): the only
// form in which a call that changes data takes a place. Only the guard makes
// one; it is copied as it is.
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
};

// A judgement: the checked value, or why it was refused.
template <class Checked>
struct Judged {
    std::optional<Checked> checked;
    std::optional<RootGuard::Hit> hit;
    explicit operator bool() const { return checked.has_value(); }
};

// Judges `place` for `action`, asking the rclone of the place's connection.
QCoro::Task<Judged<CheckedPlace>> judge(Action action, Place place);
// Judges both places of a two-sided action; the two must belong to one
// connection.
QCoro::Task<Judged<CheckedPair>> judge(PairAction action, Place source, Place destination);

// The action in English, for the logs ("delete", "move into").
QString actionText(Action action);
QString actionText(PairAction action);

// How many remotes a place may lead through (alias chains, upstreams)
// before it counts as a loop.
constexpr int kMaxRemoteDepth = 16;
constexpr int kMaxRemoteVisits = 128;

// What a place stands for.
struct Reach {
    // The local folders the place is (absolute, links followed where the
    // rclone sees this machine's files).
    QStringList folders;
    // Local folders the place holds: the places of a combine-like remote's
    // root.
    QStringList held;
    // Places on remotes that are no local folder and name no other remote
    // (a bucket): (the remote with its options, the cleaned path).
    QList<QPair<QString, QString>> places;
    // Why the place could not be followed to its end (a loop of remotes or
    // links, a remote rclone would not describe); empty when it could.
    QString unresolved;
    // A local remote reached whose configuration sets an option that makes
    // rclone follow links or encode names otherwise than by default (as
    // rclone's list of backends describes its options): the remote and
    // "option = value"; empty when none does.
    QString pathsChangedBy;
    QString pathsChangedRemote;
    // The local places reached, each as the fs text rclone reads the disk
    // through: "" for a local path, else the remote ("L", ":local").
    QStringList localFs;
};

// An option of a backend that names other remotes, as rclone's list of
// backends describes it.
struct PlaceOption {
    enum class Form {
        one, // "remote:path"
        list, // "remote:path remote2:path" (quoted where a place holds a blank)
        folders, // "dir=remote:path dir2=remote2:path": each folder of the root stands for a place
    };
    QString name;
    Form form = Form::one;
    bool required = false;
};
// The options of one backend of config/providers that name other remotes.
QList<PlaceOption> placeOptions(const ProviderItem &backend);

// What an rclone sees of this machine.
struct Machine {
    // It sees this machine's files (the file made for it was found).
    bool here = false;
    // For one that does not: its own home folder(s), roots besides "/".
    QStringList roots;
    // Why it could not be found out; empty when it could.
    QString unresolved;
};
// The folders besides "/" that count as roots for `connection`, without
// asking: this machine's home folder and mount points unless it is known
// that its rclone sees another machine's files, then that one's home.
QStringList knownLocalRoots(const ConnectionInfoPtr &connection);

// A folder a custom flag of a run makes rclone write into, move into or
// delete from that is refused as a destination would be.
struct FlagHit {
    QString flag; // "--backup-dir"
    RootGuard::Hit hit;
};
// The refusal as the user reads it, naming the place (and the flag).
QString refusalText(const RootGuard::Hit &hit);
QString refusalText(const FlagHit &hit);
// The same in English, for the logs.
QString describe(const FlagHit &hit);

// The folder of this machine that is a chrooted test rclone's "/" (the
// file it is asked to find is made inside it, and links are followed
// there); "" (the default) for an rclone that sees this machine's own "/".
void setConfinedRoot(const QString &root);
// Drops everything kept of every connection (tests).
void forget();

} // namespace PlaceGuard
