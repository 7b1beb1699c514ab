/*
 * Checks getLocalCloudFolders() and injectLocalCloudFolders() against real directories below a
 * temporary folder. The places to search are passed in through _places, so the results depend on
 * what a test creates and not on the machine's own profile. Qt Test calls init() before each test
 * slot; it wipes the tree and leaves an empty profile folder, which the slot then fills with mk().
 * The first slot covers detection by type, the second how detected folders are merged into a
 * listing.
 */
#include "test_env.h"

#include "service/explorer/local_cloud_folders.h"

#include <QDir>
#include <QTemporaryDir>

namespace {
// Joins with a slash of its own, so parentPath must not end in one. Remote, ID and parent stay at
// their defaults.
FileItemPtr entry(const QString &name, const QString &parentPath)
{
    auto i = std::make_shared<FileItem>();
    i->Name = name;
    i->Path = parentPath + QLatin1Char('/') + name;
    i->IsDir = true;
    return i;
}

QStringList names(const QList<FileItemPtr> &items)
{
    QStringList out;
    for (const FileItemPtr &i : items)
        out << i->Name;
    return out;
}
} // namespace

// The cloud-sync folders of a profile folder (a temporary one here).
class TestLocalCloudFolders : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _dir;
    CloudFolderPlaces _places;

    // Creates missing parents too, and succeeds if the folder already exists.
    void mk(const QString &rel) { QVERIFY(QDir().mkpath(_dir.path() + QLatin1Char('/') + rel)); }

private Q_SLOTS:
    void init()
    {
        // This deletes the temporary folder itself as well; mkpath() on the next line creates it
        // again together with the profile folder.
        QDir(_dir.path()).removeRecursively();
        QVERIFY(QDir().mkpath(_dir.path() + QStringLiteral("/profile")));
        _places.profileFolder = _dir.path() + QStringLiteral("/profile");
        // The folder is only named here, not created, so Google Drive counts as absent until a
        // test makes "G".
        _places.googleDriveRoot = _dir.path() + QStringLiteral("/G");
    }

    void foundFoldersAndTheirNames()
    {
        // Made before "Dropbox" but expected after it below, so the result order must not depend
        // on the order of creation.
        mk(QStringLiteral("profile/Dropbox (Team)"));
        mk(QStringLiteral("profile/Dropbox"));
        mk(QStringLiteral("profile/iCloudDrive"));
        mk(QStringLiteral("profile/dropbox-lower")); // names compare with their case
        QVERIFY(QFile(_dir.path() + QStringLiteral("/profile/OneDrive.txt")).open(QIODevice::WriteOnly)); // a file
        const QList<CloudFolder> found = getLocalCloudFolders(_places);
        // One entry per type, in a fixed order that the indexes below rely on: a type without a
        // folder keeps its place with an empty path list.
        QCOMPARE(found.size(), 4);
        QCOMPARE(found[0].type, CloudFolderType::googleDrive);
        QVERIFY(found[0].path.isEmpty());
        // path and displayName run in parallel: the name at an index belongs to the path at the
        // same index.
        QCOMPARE(found[1].path, (QStringList{*_places.profileFolder + "/Dropbox", *_places.profileFolder + "/Dropbox (Team)"}));
        QCOMPARE(found[1].displayName, (QList<std::optional<QString>>{QStringLiteral("Dropbox"), QStringLiteral("Dropbox (Team)")}));
        QVERIFY(found[2].path.isEmpty());
        QCOMPARE(found[3].displayName, (QList<std::optional<QString>>{QStringLiteral("iCloud Drive")}));
        QCOMPARE(cloudFolderTypeRemoteType(found[3].type), QStringLiteral("iclouddrive"));
        QVERIFY(found[2].toString().startsWith(QStringLiteral("CloudFolder(type: CloudFolderType.oneDrive")));

        QDir(_dir.path() + QStringLiteral("/profile/Dropbox (Team)")).removeRecursively();
        mk(QStringLiteral("G"));
        const QList<CloudFolder> again = getLocalCloudFolders(_places);
        QCOMPARE(again[1].displayName, (QList<std::optional<QString>>{QStringLiteral("Dropbox")}));
        QCOMPARE(again[0].path, QStringList{_places.googleDriveRoot});
        QCOMPARE(cloudFolderTypeRemoteType(again[0].type), QStringLiteral("drive"));

        // Without a profile folder nothing of it is looked at.
        CloudFolderPlaces none;
        none.googleDriveRoot = _dir.path() + QStringLiteral("/nothing");
        for (const CloudFolder &c : getLocalCloudFolders(none))
            QVERIFY(c.path.isEmpty());
    }

    void listingOfTheProfileGainsMissingFolders()
    {
        mk(QStringLiteral("profile/OneDrive"));
        mk(QStringLiteral("profile/Dropbox"));
        // Listing paths under the remote "/" carry no leading slash: "/tmp/x/profile" becomes
        // "tmp/x/profile".
        const QString profileRel = _places.profileFolder->mid(1);
        auto folder = FileItem::folder(QStringLiteral("/"), profileRel);
        QList<FileItemPtr> list{entry(QStringLiteral("Dropbox"), profileRel), entry(QStringLiteral("Music"), profileRel)};
        injectLocalCloudFolders(list, folder, _places);
        // Dropbox is listed already and is not added twice; existing entries keep their order and
        // the missing folder goes to the end.
        QCOMPARE(names(list), (QStringList{"Dropbox", "Music", "OneDrive"}));
        const FileItemPtr added = list.last();
        QCOMPARE(added->MimeType, QStringLiteral("OneDrive"));
        QCOMPARE(added->Path, profileRel + QStringLiteral("/OneDrive"));
        QCOMPARE(added->ID, std::optional<QString>(added->Path));
        QVERIFY(added->IsDir);
        QCOMPARE(added->Remote, std::optional<QString>(QStringLiteral("/")));
        // Compares pointers: the added entry must refer to the very folder object that was passed
        // in.
        QVERIFY(added->parent == folder);

        // A trailing "/" is the same folder; another folder or a remote gets nothing.
        QList<FileItemPtr> slash;
        injectLocalCloudFolders(slash, FileItem::folder(QStringLiteral("/"), profileRel + QStringLiteral("/")), _places);
        QCOMPARE(names(slash), (QStringList{"Dropbox", "OneDrive"}));
        QList<FileItemPtr> parent;
        // Fields 1 to -2 skip the empty field before the first slash and drop the last name:
        // "/tmp/x/profile" gives "tmp/x", the parent of the profile folder.
        injectLocalCloudFolders(parent, FileItem::folder(QStringLiteral("/"), _places.profileFolder->section('/', 1, -2)),
                                _places);
        QVERIFY(parent.isEmpty());
        QList<FileItemPtr> remote;
        injectLocalCloudFolders(remote, FileItem::folder(QStringLiteral("gdrive"), profileRel), _places);
        QVERIFY(remote.isEmpty());
        // A profile folder whose name only starts like the listed folder's is not it.
        QList<FileItemPtr> sibling;
        // Without its last letter the path ends in "profil", a plain string prefix of the real
        // one, so a prefix test that ignores the separator would wrongly match.
        injectLocalCloudFolders(sibling, FileItem::folder(QStringLiteral("/"), profileRel.chopped(1)), _places);
        QVERIFY(sibling.isEmpty());
    }
};

TARN_TEST_MAIN(TestLocalCloudFolders)
#include "test_local_cloud_folders.moc"
