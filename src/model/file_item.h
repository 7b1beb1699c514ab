#pragma once

#include "model/connection_info.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class RemoteItem;
class FileItem;
using FileItemPtr = std::shared_ptr<FileItem>;

// One entry of a folder listing, or a folder to list. Keys are rclone's
// listing keys. Records are shared by pointer and compared by identity.
//
// An entry is a place (model/place.h, placeOf()): its rclone (`connection`),
// its remote (`Remote`) and its path below that remote (`Path`) as that
// rclone reads it. A listing hands its entries the place of what it listed:
// below "left:/" an entry's Path keeps the leading "/" that rclone's own
// listing Path, relative to the fs, leaves out.
class FileItem {
public:
    std::optional<QString> ID;
    bool IsDir = false;
    QString MimeType;
    QString ModTime;
    QString Name;
    QString Path;
    qint64 Size = -1;
    std::optional<QMap<QString, QString>> Hashes;
    std::optional<QString> Remote;
    FileItemPtr parent;
    bool Dirty = false;
    std::optional<QString> DisplayName;
    std::shared_ptr<RemoteItem> remoteItem;
    // The rclone the entry was listed from, or a folder is to be listed
    // from; null: the selected one.
    ConnectionInfoPtr connection;

    // A record from one listing entry. The required keys must be present
    // with their types (a Size may be any JSON number); otherwise nullptr and
    // `error` names the fault.
    static FileItemPtr fromJson(const QJsonObject &map, QString *error = nullptr);

    // The entries of an operations/list reply ({"list": [...]}), decoded
    // from its bytes by the same rules as fromJson(); nullopt and `error`
    // set when the reply is no JSON object, has no "list" or holds an entry
    // that fromJson() would reject.
    static std::optional<QList<FileItemPtr>> listFromJson(const QByteArray &body, QString *error = nullptr);
    // Whether the listing was asked with MIME types (the default) or without
    // them (operations/list's noMimeType): only a listing asked without them
    // may lack an entry's "MimeType", which is then empty.
    enum class MimeTypes { Listed, Omitted };
    // The same decoding without keeping the items: each entry goes to `each`
    // as it is read (a caller that keeps its own form of an entry makes no
    // FileItem of it). false and `error` set on a fault; the entries before
    // it have been handed over.
    static bool forEachInJson(const QByteArray &body, QString *error, const std::function<void(FileItem &&)> &each,
                              MimeTypes mimeTypes = MimeTypes::Listed);
    // About how many entries an operations/list reply of this size holds.
    static qsizetype expectedEntries(const QByteArray &body);

    // A folder to list: a remote name (or local root) and a path below it
    // as written (a place of its own: folderItem(), model/place.h).
    static FileItemPtr folder(const QString &remote, const QString &path);
};

// The shared placeholder where no folder can be determined; test by identity.
const FileItemPtr &kErrorFileItem();
