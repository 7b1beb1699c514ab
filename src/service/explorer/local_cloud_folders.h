#pragma once

#include "model/file_item.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The folders that desktop sync clients of cloud storage keep on this
// machine. They show as roots of their own in the local-disk tab and are
// added to a listing of the user's profile folder when rclone's listing
// lacks them.

enum class CloudFolderType { googleDrive, dropbox, oneDrive, iCloud };

// The kind's title, the display name of its only folder. The last three
// lower-case to their backend types, which is how the tree picks the icon
// of an added folder.
QString cloudFolderTypeTitle(CloudFolderType type);
// The rclone backend whose icon and behaviour a kind's folder takes.
QString cloudFolderTypeRemoteType(CloudFolderType type);
QString cloudFolderTypeName(CloudFolderType type); // "googleDrive", ...

// One kind's findings: the existing folders (shortest path first) and a
// display name for each (absent where the kind's title stands).
struct CloudFolder {
    CloudFolderType type = CloudFolderType::googleDrive;
    QList<std::optional<QString>> displayName;
    QStringList path;

    // "CloudFolder(type: <type>, displayName: [..], path: [..])"
    QString toString() const;
};

// Where the search looks: the user's profile folder (USERPROFILE; none when
// unset or empty) and the Google Drive drive root ("G:\").
struct CloudFolderPlaces {
    std::optional<QString> profileFolder;
    QString googleDriveRoot = QStringLiteral("G:\\");

    // The places of this process's environment.
    static CloudFolderPlaces fromEnvironment();
};

// One CloudFolder per kind, in enumeration order. Looks at the file system
// each time.
QList<CloudFolder> getLocalCloudFolders(const CloudFolderPlaces &places = CloudFolderPlaces::fromEnvironment());

// Appends to `list` the cloud-sync folders that lie directly in `folder`
// when `folder` is the user's profile folder on a local root and `list` has
// no entry of that name yet.
void injectLocalCloudFolders(QList<FileItemPtr> &list, const FileItemPtr &folder,
                             const CloudFolderPlaces &places = CloudFolderPlaces::fromEnvironment());
