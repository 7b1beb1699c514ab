/*
 * Finds the folders of four cloud-sync clients on the local disk and adds missing ones to a
 * listing of the profile folder. getLocalCloudFolders gathers candidate paths for each kind, keeps
 * those that exist as directories and names them. injectLocalCloudFolders first checks that the
 * listed folder is the profile folder, and only then runs that search and turns the direct
 * children it finds into file items. Nothing is cached between calls, so each search reads the
 * disk again.
 */
#include "service/explorer/local_cloud_folders.h"

#include "util/rclone_path.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace {
// The directories directly in `folder` whose names begin with `prefix`
// (case-sensitive), as full paths in listing order.
QStringList prefixSearch(const std::optional<QString> &folder, const QString &prefix)
{
    // An empty path must stop here, because QDir takes an empty string as the current directory
    // and the search would list that instead.
    if (!folder || folder->isEmpty())
        return {};
    QDir dir(*folder);
    if (!dir.exists())
        return {};
    QStringList out;
    // Hidden directories count as well. NoSort leaves the order to the file system; the caller
    // sorts by length later.
    const QFileInfoList entries = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::NoSort);
    for (const QFileInfo &e : entries) {
        if (e.fileName().startsWith(prefix, Qt::CaseSensitive))
            out << dir.filePath(e.fileName());
    }
    return out;
}

QString collapseSlashes(QString text)
{
    static const QRegularExpression runs(QStringLiteral("/+"));
    text.replace(runs, QStringLiteral("/"));
    return text;
}
} // namespace

QString cloudFolderTypeTitle(CloudFolderType type)
{
    switch (type) {
    case CloudFolderType::googleDrive:
        return QStringLiteral("Google Drive");
    case CloudFolderType::dropbox:
        return QStringLiteral("Dropbox");
    case CloudFolderType::oneDrive:
        return QStringLiteral("OneDrive");
    case CloudFolderType::iCloud:
        return QStringLiteral("iCloud Drive");
    }
    // Reached only by a value outside the enumeration. The switch has no default, so compilers can
    // warn when a new kind lacks its case.
    return QString();
}

QString cloudFolderTypeRemoteType(CloudFolderType type)
{
    switch (type) {
    case CloudFolderType::googleDrive:
        return QStringLiteral("drive");
    case CloudFolderType::dropbox:
        return QStringLiteral("dropbox");
    case CloudFolderType::oneDrive:
        return QStringLiteral("onedrive");
    case CloudFolderType::iCloud:
        return QStringLiteral("iclouddrive");
    }
    return QString();
}

QString cloudFolderTypeName(CloudFolderType type)
{
    switch (type) {
    case CloudFolderType::googleDrive:
        return QStringLiteral("googleDrive");
    case CloudFolderType::dropbox:
        return QStringLiteral("dropbox");
    case CloudFolderType::oneDrive:
        return QStringLiteral("oneDrive");
    case CloudFolderType::iCloud:
        return QStringLiteral("iCloud");
    }
    return QString();
}

QString CloudFolder::toString() const
{
    QStringList names;
    for (const auto &n : displayName)
        names << n.value_or(QStringLiteral("null"));
    return QStringLiteral("CloudFolder(type: CloudFolderType.%1, displayName: [%2], path: [%3])")
        .arg(cloudFolderTypeName(type), names.join(QStringLiteral(", ")), path.join(QStringLiteral(", ")));
}

CloudFolderPlaces CloudFolderPlaces::fromEnvironment()
{
    CloudFolderPlaces p;
    const QString profile = qEnvironmentVariable("USERPROFILE");
    // qEnvironmentVariable gives an empty string for an unset variable, so unset and empty both
    // leave profileFolder without a value.
    if (!profile.isEmpty())
        p.profileFolder = profile;
    return p;
}

QList<CloudFolder> getLocalCloudFolders(const CloudFolderPlaces &places)
{
    QList<CloudFolder> out;
    // The order of this list is the order of the result, and a kind without any folder still gets
    // its entry, with empty lists.
    for (CloudFolderType type : {CloudFolderType::googleDrive, CloudFolderType::dropbox, CloudFolderType::oneDrive,
                                 CloudFolderType::iCloud}) {
        QStringList candidates;
        switch (type) {
        case CloudFolderType::googleDrive:
            candidates << places.googleDriveRoot;
            break;
        case CloudFolderType::dropbox:
            candidates = prefixSearch(places.profileFolder, QStringLiteral("Dropbox"));
            break;
        case CloudFolderType::oneDrive:
            candidates = prefixSearch(places.profileFolder, QStringLiteral("OneDrive"));
            break;
        case CloudFolderType::iCloud:
            if (places.profileFolder && !places.profileFolder->isEmpty())
                candidates << QDir(*places.profileFolder).filePath(QStringLiteral("iCloudDrive"));
            break;
        }
        QStringList kept;
        for (const QString &c : std::as_const(candidates)) {
            // The drive root and the iCloud path were put together without looking at the disk, so
            // this test is what drops them when they don't exist.
            if (!c.isEmpty() && QFileInfo(c).isDir())
                kept << c;
        }
        // Shortest first puts a plain "OneDrive" before "OneDrive - Work". The stable sort keeps
        // folders of equal length in listing order.
        std::stable_sort(kept.begin(), kept.end(),
                         [](const QString &a, const QString &b) { return a.size() < b.size(); });
        CloudFolder folder;
        folder.type = type;
        folder.path = kept;
        // displayName runs parallel to path, one name for each folder. A single folder takes the
        // kind's title; several take their own directory names so that the user can tell them
        // apart. With no folder the loop below adds nothing.
        if (kept.size() == 1) {
            folder.displayName << cloudFolderTypeTitle(type);
        } else {
            for (const QString &p : std::as_const(kept)) {
                folder.displayName << (type == CloudFolderType::iCloud ? cloudFolderTypeTitle(type)
                                                                        : lastPathComponent(p));
            }
        }
        out << folder;
    }
    return out;
}

void injectLocalCloudFolders(QList<FileItemPtr> &list, const FileItemPtr &folder, const CloudFolderPlaces &places)
{
    const QString remote = folder->Remote.value_or(QString());
    // A folder without a remote is tested as an empty string.
    if (!isLocalFs(remote))
        return;
    if (!places.profileFolder || places.profileFolder->isEmpty())
        return;
    // Both sides of the comparison below need the same form of path, so the profile is converted
    // before it is compared.
    const QString profile = convertToPosixPath(*places.profileFolder);
    const QString root = remote == QLatin1String("/") ? QString() : remote;
    QString absolute = collapseSlashes(root + QLatin1Char('/') + folder->Path);
    if (absolute.isEmpty())
        absolute = QStringLiteral("/");
    // A trailing "/" is no part of the folder's name.
    if (absolute.size() > 1 && absolute.endsWith(QLatin1Char('/')))
        absolute.chop(1);
    // The comparison is exact and case-sensitive; a listing of any other folder is left as it is.
    if (absolute != profile)
        return;

    // Holds the names already listed, and later the added ones too, so that no name is added
    // twice.
    QSet<QString> names;
    for (const FileItemPtr &i : std::as_const(list))
        names.insert(i->Name);
    const QString r = remote == QLatin1String("/") ? QString() : remote;
    for (const CloudFolder &kind : getLocalCloudFolders(places)) {
        for (const QString &raw : kind.path) {
            const QString p = convertToPosixPath(raw);
            const QString prefix = absolute + QLatin1Char('/');
            if (!p.startsWith(prefix))
                continue;
            // What is left after the profile prefix must be a single name. With the profile
            // "C:/Users/ann", "C:/Users/ann/Dropbox" leaves "Dropbox", while a rest containing "/"
            // lies deeper and is skipped.
            const QString rest = p.mid(prefix.size());
            if (rest.isEmpty() || rest.contains(QLatin1Char('/')) || names.contains(rest))
                continue;
            QString relative;
            // Item paths are relative to the remote's root: below "C:/", "C:/Users/ann/Dropbox"
            // becomes "Users/ann/Dropbox". For the root "/", r is empty and the other branch
            // strips the leading slashes instead.
            if (!r.isEmpty() && p.startsWith(r)) {
                relative = p.mid(r.size());
                if (relative.startsWith(QLatin1Char('/')))
                    relative.remove(0, 1);
            } else {
                relative = p;
                while (relative.startsWith(QLatin1Char('/')))
                    relative.remove(0, 1);
            }
            auto item = std::make_shared<FileItem>();
            item->ID = relative;
            item->Path = relative;
            item->IsDir = true;
            item->MimeType = cloudFolderTypeTitle(kind.type);
            item->Name = rest;
            item->Size = -1;
            // The new item takes its remote, connection and remote item from the listed folder, so
            // it belongs to the same place as its siblings.
            item->Remote = folder->Remote;
            item->connection = folder->connection;
            item->parent = folder;
            item->remoteItem = folder->remoteItem;
            list << item;
            names.insert(rest);
        }
    }
}
