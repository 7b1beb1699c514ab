#pragma once

// What the place guard keeps per connection, and what it knows of this
// machine and of the machine an rclone runs on. Shared by the rooms of the
// guard (following, the home marker, the local-reading probe, the judging).

#include "controller/places/place_guard.h"
#include "util/async_mutex.h"

#include <QHash>
#include <QJsonObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace PlaceGuard::detail {

// The folder of this machine that is a confined test rclone's "/" ("" for
// one that sees this machine's own "/").
QString &confinedRoot();

using Backends = QHash<QString, QList<PlaceOption>>;

// The options of a backend that say where its server is, as rclone's list
// of backends describes them: the host (or URL) it connects to, the port
// and the login, with the defaults of the last two.
struct ServerOptions {
    QStringList hosts;
    QString port;
    QString portDefault;
    QString user;
    QString userDefault;
};
// An option of a backend that changes what paths name, with rclone's default.
using PathOption = QPair<QString, QString>;

// What a place on a server that may be this machine was found to list
// (servedHit): a MarkerAnswer with the folder of this machine it lists,
// or why that could not be found out.
struct ServedAnswer {
    int answer = 0;
    QString folder;
    QString unknown;
};

struct Memo {
    std::optional<Machine> machine;
    // The folder the rclone runs in, where a local remote reads a path
    // without a leading "/" (as that rclone sees it).
    std::optional<QString> workingFolder;
    std::optional<Backends> backends;
    // Per backend, its options that change what paths name.
    QHash<QString, QList<PathOption>> pathOptions;
    // Per backend, its options that name the host it connects to, and
    // those that say where its server is.
    QHash<QString, QStringList> hostOptions;
    QHash<QString, ServerOptions> serverOptions;
    // Remote configurations of one remote list (FetchRemoteList::generation).
    quint64 generation = 0;
    QHash<QString, QJsonObject> configs;
    // What the marker below the home folder made of each place asked
    // through (markerAnswerOf), for the same remote list.
    QHash<QString, int> markerAnswers;
    // Whether rclone follows links or encodes names otherwise through each
    // local fs asked (probeAnswerOf): the option it reads so, or "".
    QHash<QString, QString> probeAnswers;
    // Whether each host a place's server was named by is this machine, and
    // what each place on such a server lists (servedHit), for the same
    // remote list.
    QHash<QString, bool> hostsHere;
    QHash<QString, ServedAnswer> servedAnswers;
    // Whether a remote's backend reads a path with a leading "/" as another
    // folder than the same path without it ("X:/x" and "X:x"), per remote
    // asked, for the same remote list.
    QHash<QString, bool> slashReadings;
    // One question of a kind at a time, so that checks running side by
    // side ask it once; questions of different kinds go side by side.
    AsyncMutex askingMachine;
    AsyncMutex askingWorkingFolder;
    AsyncMutex askingBackends;
    AsyncMutex askingConfigs;
    AsyncMutex askingMarkers;
    AsyncMutex askingProbes;
    AsyncMutex askingServed;

    // The remote configurations kept, emptied (with the answers asked
    // through them) when the remote list was loaded again.
    QHash<QString, QJsonObject> &currentConfigs();
};

QHash<QString, std::shared_ptr<Memo>> &memos();
std::shared_ptr<Memo> memoOf(const ConnectionInfoPtr &c);
bool onWindows(const ConnectionInfoPtr &c);

// The folders besides "/" that are roots here: the home folder as written
// and with its links followed, and every mount point.
QStringList thisMachineRoots();
// The home folder (cleaned), and the folder its symbolic links lead to
// where that is another one (inside the confined root where there is one).
QStringList homeFolders();
// The file an rclone is asked to find to tell whether it sees this
// machine's files, as that rclone sees it; made once (per confined root).
std::optional<QString> markerPath();
// Whether the connection's rclone sees this machine's files, and else its
// own home folders.
QCoro::Task<Machine> askMachine(ConnectionInfoPtr c);
// The roots besides "/" of the machine `c`'s rclone runs on, as far as known.
QStringList rootsOf(const ConnectionInfoPtr &c);

} // namespace PlaceGuard::detail
