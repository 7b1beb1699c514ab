#pragma once

// A place on a server (webdav, sftp, ftp, …) that may be this machine can be
// a folder of this machine served back to it: `rclone serve` of "/" or of
// the home folder, a local server of any kind. Such a server may answer from
// the listings it keeps (rclone's own keeps them for minutes) or hide what a
// filter leaves out (dot-folders), so a marker made below the home folder a
// moment ago is "not found" there even where the place is the home folder.
// Where the marker was not found through such a place, it is asked what it
// lists instead: names, kinds and sizes of entries that were there before
// the question, which neither a kept listing nor a filter of dot-folders
// hides. Compared with this machine's folders from "/" down to the home
// folder, a listing that holds mostly what one of them holds is that folder
// or a copy of it; the two cannot be told apart from here, so it is refused
// as that folder, saying so. A place the server does not know is judged by
// the nearest folder above it that it lists.
//
// Which options of a backend name the host it connects to is read from
// rclone's list of backends (hostOptions); a remote elsewhere (an address or
// name that is not this machine's) is asked nothing more.

#include "controller/places/home_marker.h"
#include "controller/places/place_walk.h"
#include "model/provider_item.h"
#include "model/root_guard.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace PlaceGuard::detail {

// The options of `backend` that name the host it connects to, as rclone's
// list of backends describes them: a text option called "host", "url" or
// "endpoint" (or "…_url", "…_endpoint", "…_host") whose help speaks of a
// host, a URL or an endpoint.
QStringList hostOptions(const ProviderItem &backend);

// The host an option's value names: the host of a URL, or of "host",
// "host:port", "[v6]:port", "user@host"; "" for none.
QString hostOfValue(const QString &value);

// Whether `host` is this machine without asking a resolver: a loopback or
// unspecified address, an address of one of `addresses` (this machine's),
// "localhost" (and names below it) or `hostName` (this machine's, with or
// without its domain). nullopt for a name that only a resolver can place.
std::optional<bool> namesThisMachine(const QString &host, const QList<QHostAddress> &addresses,
                                     const QString &hostName);

// The options of `backend` that say where its server is, as rclone's list
// of backends describes them: the options that name the host it connects
// to (hostOptions) called "host", "hostname", "url" or "endpoint", and its
// "port" and "user" (or "username") with their defaults.
ServerOptions serverOptions(const ProviderItem &backend);

// Fills in the server `reached` lies on and its path there, from its
// remote's configuration `config` (with the options written after its name
// over it): the backend, the host (this machine's names and addresses as
// one) and the port; a URL's own path comes before the place's path, and
// a path without a leading "/" of a backend that names a host lies below
// the login's folder. Left empty where no option names a host.
void locateOnServer(RemotePlace &reached, const ServerOptions &options, const QJsonObject &config);

// How the places two walks reached lie to each other, by what they list,
// where one of them lies on a server that may be this machine: a folder of
// this machine that holds what a level of the served place lists (from the
// place up to its top), or a place on another such server that lists the
// same, is taken for that level, so the served place for the folder
// below it that the rest of its path names; that is compared with the
// other place by path. A folder and a copy of it cannot be told apart so:
// both count as one. Places of one server compare by their paths there
// (not here); a remote elsewhere is asked nothing.
struct ServedRelation {
    enum class Kind { apart, nested, same };
    Kind kind = Kind::apart;
    // What the served place was taken for, and the level that listed alike.
    QString folder;
    QString through;
    // Why it could not be found out; empty when it could.
    QString unknown;
};
QCoro::Task<ServedRelation> servedRelation(std::shared_ptr<Walk> from, std::shared_ptr<Walk> to);

// The refusal of `shown` when a place the walk reached lies on a server
// that may be this machine and lists what one of this machine's folders
// from "/" to the home folder holds (or could not be read to tell); nullopt
// when none does. Asked once per place and remote list.
QCoro::Task<std::optional<RootGuard::Hit>> servedHit(std::shared_ptr<Walk> walk, QString shown);

} // namespace PlaceGuard::detail
