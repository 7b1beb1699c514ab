#pragma once

#include "model/connection_info.h"
#include "model/root_guard.h"

#include <QString>

#include <optional>

// One place as the rclone that acts on it reads it: that rclone (its
// connection), the remote (a configured name with any options written after
// it, an on-the-fly ":backend", or a local root "/" or "C:/"), and the path
// below it, cleaned once as rclone cleans it with its leading "/" kept.
//
// rclone decides what a leading "/" means for its backend: "L:/x" is the
// folder /x of a remote of type local while "L:x" is x below rclone's
// working folder (and below the login's home folder for sftp or ftp). So a
// place keeps the path as written from the moment it is typed or stored to
// the call that sends it, and writes itself out in both forms rclone takes
// without losing it: one text ("L:/x", "/abs") and the fs/remote pair of the
// operations calls ("L:/" and "x").
//
// Every place is made by read(): from the stored pair of a job, a batch
// step or an explorer item (remote, path), or from a typed one-text form.
class Place {
public:
    Place() = default;

    // `remote` as stored beside a path: "left", "left:" (a path after the
    // ":" goes before `path`), "left,opt=x", ":local", "/", "C:/", an
    // absolute local path, or "" for the local root. `path` below it as
    // written. nullopt, with `refusal` set to the refusal naming the place
    // as written, when a ".." climbs above the top.
    static std::optional<Place> read(ConnectionInfoPtr connection, const QString &remote, const QString &path,
                                     RootGuard::Hit *refusal = nullptr);
    // A one-text form ("left:/x", ":local:x", "/abs", "C:/x").
    static std::optional<Place> parse(ConnectionInfoPtr connection, const QString &text,
                                      RootGuard::Hit *refusal = nullptr);

    const ConnectionInfoPtr &connection() const { return _connection; }
    // The remote with its options ("left", "left,opt=x", ":local"), or the
    // local root ("/", "C:/").
    const QString &remote() const { return _remote; }
    // The cleaned path: below the local root for a local place (no leading
    // "/"); for a remote as rclone reads it, a leading "/" kept.
    const QString &path() const { return _path; }
    bool isLocal() const { return _local; }
    // The path names the remote's top ("", or "/" where rclone reads that
    // as the top of what the backend sees).
    bool atTop() const { return _path.isEmpty() || _path == QLatin1String("/"); }

    // The one-text form: "left:/x", "left:x", "/abs/x" (a local place on a
    // "/" root), "C:x" (a drive on a Windows rclone).
    QString text() const;
    // The `fs` and `remote` fields of an operations call: "left:/" and "x"
    // for "left:/x", "left:" and "x" for "left:x", "/" and "abs/x" locally
    // (on a Windows rclone a drive in the path becomes the fs).
    QString rcFs() const;
    QString rcPath() const;
    // What the user reads (and the refusals name): the one-text form, a
    // local place always as an absolute path.
    QString shown() const;

    // The place `name` below this one (a name or a relative path).
    Place child(const QString &name) const;
    // The place rclone names `rcPath` in this place's fs (rcFs()): the
    // "Path" of an entry of its listing or of its stat, which is relative
    // to the fs and so lacks the leading "/" of a place below "left:/".
    Place atRcPath(const QString &rcPath) const;
    // The folder holding this place; itself at the top.
    Place parent() const;
    // The last name of the path; "" at the top.
    QString name() const;

    // Same connection, remote and path.
    bool operator==(const Place &o) const;

private:
    bool windows() const;

    ConnectionInfoPtr _connection;
    QString _remote;
    QString _path;
    bool _local = true;
};

// The place of an explorer or picker entry: its Remote and Path as its
// rclone (`otherwise` for an entry that names none) reads them
// (Place::read). nullopt, with `refusal` set, for a path that climbs above
// its top.
std::optional<Place> placeOf(const FileItem &item, const ConnectionInfoPtr &otherwise,
                             RootGuard::Hit *refusal = nullptr);
// A folder entry for `place` (to list, to show, to act on): its connection,
// remote and path, named by the path's last name.
FileItemPtr folderItem(const Place &place);
