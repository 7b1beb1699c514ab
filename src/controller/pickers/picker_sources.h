#pragma once

#include "model/file_item.h"
#include "model/remote_item.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// What the location pickers take from the rest of the application: the
// local roots of the first explorer panel, the explorer's cloud-sync folder
// injection and its file-type names. The explorer sets these when it is
// built in; until then the pickers use the defaults below.
struct PickerSources {
    // The roots of the first explorer panel's local-disk tab (drives, local
    // folders, local cloud-sync folders), in the tab's order; an empty list
    // when that panel does not exist. Unset: defaultLocalRootItems().
    std::function<QList<RemoteItemPtr>()> localRootItems;
    // Adds to a listing of `folder` the first-level local cloud-sync folders
    // it lacks. Unset: the listing stays as it is.
    std::function<void(QList<FileItemPtr> &listing, const FileItemPtr &folder)> injectLocalCloudFolders;
    // The type text of a listing row from its extension and MIME type;
    // nullopt when neither gives one. Unset: defaultDisplayFileType().
    std::function<std::optional<QString>(const QString &extension, const QString &mimeType)> displayFileType;

    static PickerSources &instance();

    // The entries the remote lists of the pickers offer, in order: the local
    // roots (copies, each with one leading "/" taken off its path), then the
    // configured remotes of the remote list.
    static QList<RemoteItemPtr> remoteItems();

    // The local-disk root of this machine as the first explorer panel shows
    // it: "/" with the home folder (below "/") as its path when the selected
    // connection is the embedded rclone, with an empty path otherwise.
    static QList<RemoteItemPtr> defaultLocalRootItems();
    // The MIME type's own description, else nullopt.
    static std::optional<QString> defaultDisplayFileType(const QString &extension, const QString &mimeType);

    static void inject(QList<FileItemPtr> &listing, const FileItemPtr &folder);
    static std::optional<QString> fileType(const QString &extension, const QString &mimeType);
};
