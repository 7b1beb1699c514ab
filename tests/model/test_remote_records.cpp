/*
 * Checks how records for remotes, feature sets, disk figures and mount options are decoded from
 * JSON, compared, printed and drawn as badges. A slot with a _data partner runs once per row and
 * fetches its columns by the names the partner declares; the other slots build their input inline.
 * The conversion cases pass small JSON objects to the fromJson functions and expect either exact
 * field values or a typed exception, so a wrongly typed value must stop the decoding and not leave
 * a half-filled record. The cases share no state.
 */
#include "test_env.h"

#include "model/disk_usage.h"
#include "model/mount_options.h"
#include "model/remote_item.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace {
// Text that is not valid JSON gives a null document, whose object() is empty, so a typing slip in
// a literal shows up as missing keys and not as a parse error.
QJsonObject parse(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Everything but the cache mode is fixed, so a row can differ only in that key. An Undefined value
// leaves the key out, while a Null value is inserted as JSON null; the decoder therefore meets two
// different inputs.
QJsonObject vfsBlock(const QJsonValue &cacheMode)
{
    // mountOptionsConversion() expects the DirCacheTime number back as text, digit for digit, so a
    // change here has to be made there too.
    QJsonObject vfs = parse("{\"ReadOnly\":false,\"DirCacheTime\":300000000000,\"CacheMaxAge\":3600000000000,"
                            "\"CacheMaxSize\":-1,\"DirPerms\":511,\"FilePerms\":438}");
    if (!cacheMode.isUndefined())
        vfs.insert(QStringLiteral("CacheMode"), cacheMode);
    return vfs;
}
}

// The records of remotes, remote features, disk usage, quotas and mounts.
class TestRemoteRecords : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void iconPaths_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("provider");
        QTest::addColumn<bool>("isLocal");
        QTest::addColumn<QString>("icon");
        // The type is matched without regard to case: "Drive" here and "drive" further down expect
        // the same icon.
        QTest::newRow("type table, case folded") << "g" << "Drive" << "" << false << "GoogleDrive.png";
        // For s3 the provider chooses the icon, and a provider that matches nothing falls back to
        // the icon of the type, as the NoSuch row shows with S3.png.
        QTest::newRow("s3 provider by display name") << "s" << "s3" << "AWS" << false << "AWS.png";
        QTest::newRow("s3 provider by its own text") << "s" << "s3" << "Wasabi" << false << "Wasabi.png";
        QTest::newRow("s3 provider without icon") << "s" << "s3" << "NoSuch" << false << "S3.png";
        QTest::newRow("koofr provider") << "k" << "koofr" << "Digistorage" << false << "Koofr.png";
        QTest::newRow("provider ignored for drive") << "g" << "drive" << "AWS" << false << "GoogleDrive.png";
        QTest::newRow("unknown type") << "x" << "weird" << "" << false << "local.png";
        // Being local outweighs the type. This row and the next both say drive, yet the name "/"
        // alone, or the isLocal flag alone, is enough for local.png.
        QTest::newRow("local root") << "/" << "drive" << "" << false << "local.png";
        QTest::newRow("local flag") << "C:/" << "drive" << "" << true << "local.png";
    }
    void iconPaths()
    {
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(QString, provider);
        QFETCH(bool, isLocal);
        QFETCH(QString, icon);
        RemoteItem::Fields f;
        f.provider = provider;
        f.isLocal = isLocal;
        const RemoteItem item(name, type, f);
        // The expected file name goes through iconPath() as well, so the rows need not know how a
        // full icon path is formed.
        QCOMPARE(item.getIconPath(), RemoteItem::iconPath(icon));
    }

    void badgeInitials_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("initials");
        QTest::newRow("two words in camel case") << "GoogleDrive" << "GD";
        QTest::newRow("words split by an underscore") << "Yandex_Disk" << "YD";
        // The lower-case p counts as a word of its own and is raised to a capital, which gives P
        // and C instead of the first two letters.
        QTest::newRow("lower-case start") << "pCloud" << "PC";
        QTest::newRow("digit then word") << "1Fichier" << "1F";
        QTest::newRow("letter and digit") << "b2" << "B2";
        // Three capitals stay whole, while the four of SFTP in the next row are cut to two.
        QTest::newRow("short acronym kept") << "AWS" << "AWS";
        QTest::newRow("long acronym shortened") << "SFTP" << "SF";
        // With a single word the first two letters are taken and only the first is raised: "Lo",
        // not "LO".
        QTest::newRow("one word") << "local" << "Lo";
        // An empty kind still has a character to draw, so its badge does not end up blank.
        QTest::newRow("empty") << "" << "?";
    }
    void badgeInitials()
    {
        QFETCH(QString, kind);
        QFETCH(QString, initials);
        QCOMPARE(RemoteItem::badgeInitials(kind), initials);
    }

    // No logo ships: every remote, whatever its kind, gets a visible badge in
    // the colour of its kind.
    void everyKindHasAVisibleBadge()
    {
        // The two lists are joined without removing repeats, so a file listed under several types
        // is drawn and counted once for each.
        QStringList files = RemoteItem::typeIcons().values() + RemoteItem::providerIcons().values();
        // Repeated colours collapse in this set. The closing check wants more than three quarters
        // as many colours as files: with the 64 and 48 entries that iconOfATypeName() expects, 112
        // * 3 / 4 is 84, so at least 85 must differ.
        QSet<QRgb> colours;
        for (const QString &file : files) {
            // The kind is the file name without its last suffix, so GoogleDrive.png is checked
            // against the colour of "GoogleDrive".
            const QString kind = QFileInfo(file).completeBaseName();
            const QImage image = RemoteItem::iconImage(RemoteItem::iconPath(file), 30);
            QCOMPARE(image.size(), QSize(30, 30));
            // The pixel lies in the middle of the width and close to the top edge, where plain
            // background is expected; initials reaching that high would fail here.
            QCOMPARE(image.pixelColor(15, 2).rgb(), RemoteItem::badgeColor(kind).rgb());
            // The initials are drawn on it.
            bool text = false;
            // Walks along the middle row until a pixel is lighter than 200 on a scale that ends at
            // 255. One hit counts as text, which relies on the background colours being darker
            // than that.
            for (int x = 0; x < 30 && !text; ++x)
                text = image.pixelColor(x, 15).lightness() > 200;
            QVERIFY2(text, qPrintable(kind));
            colours.insert(RemoteItem::badgeColor(kind).rgb());
        }
        // The colour must not depend on case, or one kind written in two ways would get two
        // colours.
        QCOMPARE(RemoteItem::badgeColor(QStringLiteral("GoogleDrive")), RemoteItem::badgeColor(QStringLiteral("googledrive")));
        // Kinds tell apart by colour, nearly always.
        QVERIFY(colours.size() > files.size() * 3 / 4);

        const RemoteItem drive(QStringLiteral("g"), QStringLiteral("drive"));
        // An item carries its icon at 30 pixels, while getIcon() in the next line gives 20 and
        // uses the local badge for a type it does not know.
        QCOMPARE(drive.icon, RemoteItem::badgeImage(QStringLiteral("GoogleDrive"), 30));
        QCOMPARE(RemoteItem::getIcon(QStringLiteral("nothing")), RemoteItem::badgeImage(QStringLiteral("local"), 20));
    }

    void iconOfATypeName()
    {
        QCOMPARE(RemoteItem::iconFileForType(QStringLiteral("iCloud Drive")), QStringLiteral("icloud.png"));
        QCOMPARE(RemoteItem::iconFileForType(QStringLiteral("nothing")), QStringLiteral("local.png"));
        // These are exact table sizes, so adding or removing an icon entry means changing the
        // count with it.
        QCOMPARE(RemoteItem::typeIcons().size(), 64);
        QCOMPARE(RemoteItem::providerIcons().size(), 48);
    }

    void equalityIsByFields()
    {
        RemoteItem::Fields f;
        f.provider = QStringLiteral("AWS");
        f.options = QJsonObject{{"secret_access_key", "one"}};
        RemoteItem a(QStringLiteral("s"), QStringLiteral("s3"), f);
        f.options = QJsonObject{{"secret_access_key", "two"}};
        f.displayName = QStringLiteral("Shown");
        RemoteItem b(QStringLiteral("s"), QStringLiteral("s3"), f);
        // a and b differ in options and displayName, and neither may count in the comparison. The
        // hashes must agree as well, or a QSet would keep the same remote twice.
        QVERIFY(a == b);
        QCOMPARE(qHash(a), qHash(b));
        QCOMPARE(QSet<RemoteItem>({a, b}).size(), 1);
        f.provider = QStringLiteral("Minio");
        // Only the provider separates this item from b, so it has to be part of the comparison.
        QVERIFY(!(a == RemoteItem(QStringLiteral("s"), QStringLiteral("s3"), f)));
        f.provider.reset();
        f.path = QStringLiteral("sub");
        QVERIFY(!(a == RemoteItem(QStringLiteral("s"), QStringLiteral("s3"), f)));
        // Secrets stay out of the diagnostic text.
        QVERIFY(!a.toString().contains(QLatin1String("one")));
        // a was built before displayName was set, so an unset text is expected to print as null.
        QVERIFY(a.toString().startsWith(QLatin1String("RemoteItem: remoteName: s (displayName: null")));
    }

    void fsInfoConversion_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("valid");
        QTest::newRow("full") << QByteArray("{\"Features\":{\"PublicLink\":true,\"About\":false},\"Hashes\":[\"md5\"],"
                                            "\"Name\":\"left\",\"Precision\":1,\"Root\":\"/x\",\"String\":\"s\","
                                            "\"MetadataInfo\":{\"System\":{\"mtime\":{\"Help\":\"h\",\"Type\":"
                                            "\"RFC 3339\",\"Example\":null}},\"Help\":null}}")
                              << true;
        // A null section counts as absent and is accepted. The rows after this one hold a value of
        // the wrong type inside a section, or a fraction, and must be refused.
        QTest::newRow("nulls") << QByteArray("{\"Features\":null,\"Hashes\":null,\"Name\":null,\"Precision\":null,"
                                             "\"MetadataInfo\":null}")
                               << true;
        QTest::newRow("feature not a flag") << QByteArray("{\"Features\":{\"About\":1}}") << false;
        QTest::newRow("hash not a text") << QByteArray("{\"Hashes\":[1]}") << false;
        // The precision has to be a whole number: 1 in the full row passes, while 1.5 is rejected
        // and not rounded.
        QTest::newRow("precision a fraction") << QByteArray("{\"Precision\":1.5}") << false;
        QTest::newRow("metadata item not a map") << QByteArray("{\"MetadataInfo\":{\"System\":{\"a\":1}}}") << false;
    }
    void fsInfoConversion()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, valid);
        const QJsonObject map = QJsonDocument::fromJson(json).object();
        if (!valid) {
            QVERIFY_THROWS_EXCEPTION(FsInfoFormatError, RemoteFsInfo::fromJson(map));
            return;
        }
        RemoteItem item(QStringLiteral("left"), QStringLiteral("alias"));
        // Without fsInfo the answer is "unknown", which callers must be able to tell from a
        // definite false.
        QCOMPARE(item.getFeature(), std::nullopt);
        item.fsInfo = RemoteFsInfo::fromJson(map);
        // Both accepted rows run through here, and a Features object tells them apart. With null
        // sections the feature stays unknown, while the hashes come back as an empty list and not
        // as an optional.
        if (map.value(QStringLiteral("Features")).isObject()) {
            QCOMPARE(item.getFeature(), std::optional<bool>(true));
            QCOMPARE(item.getHashes(), QStringList({"md5"}));
            QCOMPARE(item.fsInfo->metadataInfo->system->value(QStringLiteral("mtime")).type,
                     std::optional<QString>(QStringLiteral("RFC 3339")));
        } else {
            QCOMPARE(item.getFeature(), std::nullopt);
            QCOMPARE(item.getHashes(), QStringList());
        }
    }

    void diskUsageAndAbout()
    {
        const DiskUsage du = DiskUsage::fromJson(parse("{\"dir\":\"C:\",\"info\":{\"Free\":1024,\"Total\":4096}}"));
        QCOMPARE(du.info.value(QStringLiteral("Free")), 1024);
        // Going through toJson() and back must keep both equality and hash, so a decoded copy
        // finds the same entry in a hashed container.
        QCOMPARE(DiskUsage::fromJson(du.toJson()), du);
        QCOMPARE(qHash(DiskUsage::fromJson(du.toJson())), qHash(du));
        QCOMPARE(du.toString(), QStringLiteral("DiskUsage(dir: C:, info: {Free: 1024, Total: 4096})"));
        // One size given as text rejects the whole record; it is neither skipped nor read as zero.
        QVERIFY_THROWS_EXCEPTION(RecordFormatError, DiskUsage::fromJson(parse("{\"dir\":\"C:\",\"info\":{\"Free\":\"x\"}}")));

        const RemoteAbout about = RemoteAbout::fromJson(parse("{\"total\":100,\"used\":40,\"free\":null}"));
        // A figure that is null or not in the reply becomes -1, which keeps it apart from a real
        // 0. Here total and used are given and the other two are not. The parentheses keep the
        // commas in the braces from splitting the macro's arguments.
        QCOMPARE(about, (RemoteAbout{100, 40, -1, -1}));
        QVERIFY(!RemoteAbout().isAvailable());
        // A number written as text is refused, even though "100" could be converted.
        QVERIFY_THROWS_EXCEPTION(RecordFormatError, RemoteAbout::fromJson(parse("{\"total\":\"100\"}")));
    }

    void cacheModes_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("mode");
        // Numbers follow the order off, minimal, writes, full, counted from 0, so 3 is full. 7 and
        // -1 lie outside that list and fall back to writes, just as null and an absent key do.
        QTest::newRow("0") << QJsonValue(0) << "off";
        QTest::newRow("3") << QJsonValue(3) << "full";
        QTest::newRow("7") << QJsonValue(7) << "writes";
        QTest::newRow("-1") << QJsonValue(-1) << "writes";
        QTest::newRow("text") << QJsonValue(QStringLiteral("minimal")) << "minimal";
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << "writes";
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << "writes";
    }
    void cacheModes()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QString, mode);
        QCOMPARE(VFSOption::fromJson(vfsBlock(value)).cacheMode, mode);
    }

    void mountOptionsConversion()
    {
        QJsonObject map{{"mount", parse("{\"AllowOther\":false,\"VolumeName\":\"\"}")},
                        {"vfs", vfsBlock(QJsonValue(1))},
                        {"mountTypes", QJsonArray{"mount", "mount2"}}};
        MountOptions o = MountOptions::fromJson(map);
        // The mount block says nothing of a network mode, so the field takes its default instead
        // of causing an exception.
        QCOMPARE(o.mount.networkMode, false);
        QCOMPARE(o.mountTypes, QStringList({"mount", "mount2"}));
        QCOMPARE(o.cacheModes, QStringList({"off", "minimal", "writes", "full"}));
        QCOMPARE(o.vfs.dirCacheTimeController, QStringLiteral("300000000000"));

        // A copy makes its edit texts from the values, not from edited texts.
        o.vfs.dirCacheTimeController = QStringLiteral("5");
        o.mount.volumeNameController = QStringLiteral("edited");
        o.selectedMountType = QStringLiteral("mount2");
        const MountOptions c = MountOptions::copy(o);
        QCOMPARE(c.vfs.dirCacheTimeController, QStringLiteral("300000000000"));
        QCOMPARE(c.mount.volumeNameController, QString());
        // The chosen mount type is not carried over by copy(): "mount2" becomes empty, so code
        // that needs the choice has to set it again.
        QCOMPARE(c.selectedMountType, QString());

        // Unlike the network mode, the volume name is required. An empty text was accepted above,
        // but a missing key must throw.
        map.insert(QStringLiteral("mount"), parse("{\"AllowOther\":false}"));
        QVERIFY_THROWS_EXCEPTION(RecordFormatError, MountOptions::fromJson(map));
        // The mount block is made valid again first, so that the next exception comes from the vfs
        // block, whose DirCacheTime is a text.
        map.insert(QStringLiteral("mount"), parse("{\"AllowOther\":false,\"VolumeName\":\"v\"}"));
        map.insert(QStringLiteral("vfs"), parse("{\"ReadOnly\":false,\"DirCacheTime\":\"10s\"}"));
        QVERIFY_THROWS_EXCEPTION(RecordFormatError, MountOptions::fromJson(map));
        // Leaving out the whole vfs block is an error too; it is not replaced by defaults.
        map.remove(QStringLiteral("vfs"));
        QVERIFY_THROWS_EXCEPTION(RecordFormatError, MountOptions::fromJson(map));
    }

    void mountPointText()
    {
        QCOMPARE((MountPoint{QStringLiteral("left:"), QStringLiteral("/mnt/x")}).toString(),
                 QStringLiteral("MountPoint(fs: left:, mountPoint: /mnt/x)"));
    }
};

// The .moc include that follows is needed because the Q_OBJECT class is defined in a source file
// and not in a header.
TARN_TEST_MAIN(TestRemoteRecords)
#include "test_remote_records.moc"
