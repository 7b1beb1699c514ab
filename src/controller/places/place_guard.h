#pragma once

#include "controller/places/checked_place.h"
#include "model/connection_info.h"
#include "model/file_item.h"
#include "model/place.h"
#include "model/provider_item.h"
#include "model/root_guard.h"
#include "service/jobs/job_options.h"

#include <QJsonObject>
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
// Where that file is not found through a place on a server that may be
// this machine (an option of its backend, as rclone's list describes it,
// names this machine's address or name), "not found" proves nothing: the
// server may answer from listings it keeps or hide dot-folders. Such a
// place is asked what it lists instead, which is compared with this
// machine's folders from "/" down to the home folder; a place that lists
// what one of them holds is refused as that folder (or a copy of it).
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
namespace PlaceGuard {

// Judges `place` for `action`, asking the rclone of the place's connection.
QCoro::Task<Judged<CheckedPlace>> judge(Action action, Place place);
// Judges both places of a two-sided action; the two must belong to one
// connection.
QCoro::Task<Judged<CheckedPair>> judge(PairAction action, Place source, Place destination);

// Asks beforehand what every judgement on `connection` needs of its rclone:
// whether it sees this machine's files, the folder it runs in, its list of
// backends and how it reads a local path named without a remote (each kept
// as a judgement keeps it; a judgement that comes meanwhile waits for the
// same question). The application asks each time a connection's remote
// list has loaded, so that an action waits only for the questions of its
// own place.
QCoro::Task<> prepare(ConnectionInfoPtr connection);
// A remote's configuration as the remote list read it from `connection`
// while loading the list `generation`: kept as the guard's own reading
// would be (dropped when another list is loaded).
void knowRemoteConfig(const ConnectionInfoPtr &connection, quint64 generation, const QString &name,
                      const QJsonObject &config);

// The action in English, for the logs ("delete", "move into").
QString actionText(Action action);
QString actionText(PairAction action);

// How many remotes a place may lead through (alias chains, upstreams)
// before it counts as a loop.
constexpr int kMaxRemoteDepth = 16;
constexpr int kMaxRemoteVisits = 128;

// A place on a remote that is no local folder and names no other remote.
struct RemotePlace {
    // As rclone reads it (a leading "/" kept): what a question about it
    // sends.
    Place place;
    // The server it lies on, as its backend's options name it (the backend,
    // the host and the port: "sftp|127.0.0.1|22"); "" where they name none
    // (a service with no address of its own in the remote's options).
    QString server;
    // Its path on that server: "/a/b" from the server's "/" (a URL's own
    // path first), or "~<login>/a/b" below the folder of the login `login`
    // where the backend reads a path without a leading "/" so.
    QString serverPath;
    bool operator==(const RemotePlace &o) const { return place == o.place; }
};

// What a place stands for.
struct Reach {
    // The local folders the place is (absolute, links followed where the
    // rclone sees this machine's files).
    QStringList folders;
    // Local folders the place holds: the places of a combine-like remote's
    // root.
    QStringList held;
    // Places on remotes that are no local folder and name no other remote
    // (a bucket, a server's folder).
    QList<RemotePlace> places;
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
// A folder a custom flag of a run names, judged with the run's two places.
struct FlagPlace {
    QString flag; // "--backup-dir"
    Place place;
    // rclone refuses the folder where it overlaps the run's destination or
    // source (as it does for --backup-dir); else it is judged alone.
    bool apartFromBoth = false;
};
// Judges each folder of `flags` as a folder written into and, where its
// flag says so, together with the run's `source` and `destination` by what
// they reach: the first refusal, or nullopt.
QCoro::Task<std::optional<FlagHit>> judgeFlagPlaces(QList<FlagPlace> flags, Place source, Place destination);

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
