/*
 * Hands rows, paths and texts straight to DiskUtil and MountForm and compares what they return, so
 * no server or database takes part. Many tests are tables: Qt runs the test once for each row that
 * its _data partner adds, and QFETCH reads the columns by name and type. A text column cannot hold
 * a missing value, so some tables write "-" for absent or an empty string for no result, and the
 * test body translates. Two tests reach outside the process's own values: one uses a temporary
 * folder, the other changes environment variables and puts them back.
 */
#include "test_env.h"

#include "controller/mount/disk_util.h"
#include "controller/mount/mount_form.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

namespace {
// The path is optional because an absent path and an empty one are different inputs. Everything
// not set here stays unset, which is what makes buildMountRequest use its fallbacks.
Mount row(const QString &remote, std::optional<QString> path, const QString &point)
{
    Mount m;
    m.setRemoteName(remote);
    m.setRemotePath(path);
    m.setMountPoint(point);
    return m;
}

// The drive letter tests depend on the remote name and the mount point; the path is only there to
// complete the row.
Mount savedOn(const QString &remote, const QString &point)
{
    return row(remote, QStringLiteral("/"), point);
}
} // namespace

// The rules of mounting that need neither rclone nor a screen: the mount
// request, matching saved rows with rclone's active mounts, the Windows drive
// letters, the mount-point forms and checks, and the option displays.
class TestMountRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void mountRequest_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("texts"); // cache max size, max age, dir cache time ("-" = absent)
        QTest::addColumn<QString>("fs");
        QTest::addColumn<QString>("vfs");
        // Three kinds of unusable text, each with its own fallback: an empty size gives -1, "abc"
        // as age gives 3600000000000 ns (one hour), and an absent directory cache time gives
        // 60000000000 ns (one minute). The row has no cache mode either, which gives "off".
        QTest::newRow("empty path, fallbacks") << "" << QStringList{"", "abc", "-"} << "gdrive:"
                                               << R"({"CacheMaxAge":3600000000000,"CacheMaxSize":-1,"CacheMode":"off","DirCacheTime":60000000000,"ReadOnly":false})";
        // Usable numbers go into the request without conversion, so "120" stays 120, and blanks
        // around a number are dropped: " 5 " gives 5.
        QTest::newRow("path and values") << "/Photos" << QStringList{"1048576", "120", " 5 "} << "gdrive:/Photos"
                                         << R"({"CacheMaxAge":120,"CacheMaxSize":1048576,"CacheMode":"off","DirCacheTime":5,"ReadOnly":false})";
    }
    void mountRequest()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, texts);
        QFETCH(QString, fs);
        QFETCH(QString, vfs);
        Mount m = row(QStringLiteral("gdrive"), path, QStringLiteral("/mnt/g"));
        auto opt = [](const QString &t) { return t == QLatin1String("-") ? std::optional<QString>() : t; };
        m.setVfsCacheMaxSize(opt(texts[0]));
        m.setVfsCacheMaxAge(opt(texts[1]));
        m.setVfsDirCacheTime(opt(texts[2]));
        const MountRequest r = DiskUtil::buildMountRequest(m);
        QCOMPARE(r.fs, fs);
        // QJsonObject keeps its keys sorted, so the compact text has a fixed order and can be
        // compared as a whole.
        QCOMPARE(QString::fromUtf8(QJsonDocument(r.vfsOpt).toJson(QJsonDocument::Compact)), vfs);
        QCOMPARE(r.mountOpt.keys(), (QStringList{"AllowOther", "NetworkMode", "VolumeName"}));

        // The same row is changed and built again: flags stored as 1 must arrive as JSON booleans.
        m.setVfsCacheMode(QStringLiteral("full"));
        m.setReadOnly(1);
        m.setNetworkMode(1);
        m.setVolumeName(QStringLiteral("Vol"));
        const MountRequest set = DiskUtil::buildMountRequest(m);
        QCOMPARE(set.vfsOpt.value(QStringLiteral("CacheMode")).toString(), QStringLiteral("full"));
        QCOMPARE(set.vfsOpt.value(QStringLiteral("ReadOnly")).toBool(), true);
        QCOMPARE(set.mountOpt.value(QStringLiteral("NetworkMode")).toBool(), true);
        // Nothing on the row asked for it, so it stays false while the neighbouring flag turns
        // true.
        QCOMPARE(set.mountOpt.value(QStringLiteral("AllowOther")).toBool(), false);
        QCOMPARE(set.mountOpt.value(QStringLiteral("VolumeName")).toString(), QStringLiteral("Vol"));
    }

    void rowMatchesActiveMount_data()
    {
        QTest::addColumn<QString>("path"); // "-" = absent
        QTest::addColumn<QString>("activeFs");
        QTest::addColumn<QString>("activePoint");
        QTest::addColumn<bool>("mounted");
        // A row without a path stands for the root of the remote, which an active mount may show
        // with or without the slash.
        QTest::newRow("no path, gdrive:") << "-" << "gdrive:" << "/mnt/g" << true;
        QTest::newRow("no path, gdrive:/") << "-" << "gdrive:/" << "/mnt/g" << true;
        QTest::newRow("/docs, gdrive:docs") << "/docs" << "gdrive:docs" << "/mnt/g" << true;
        QTest::newRow("/docs, gdrive:/docs") << "/docs" << "gdrive:/docs" << "/mnt/g" << true;
        // The leading slash does not matter on either side: here the row lacks it and the active
        // mount has it.
        QTest::newRow("docs without slash") << "docs" << "gdrive:/docs" << "/mnt/g" << true;
        QTest::newRow("override marker") << "/docs" << "gdrive{x9}:docs" << "/mnt/g" << true;
        // From here each case departs from a matching one in a single part: mount point, folder,
        // then remote. "gdrive2" also shows that a remote which merely begins with the row's name
        // is not a match.
        QTest::newRow("other mount point") << "/docs" << "gdrive:docs" << "/mnt/other" << false;
        QTest::newRow("other folder") << "/docs" << "gdrive:photos" << "/mnt/g" << false;
        QTest::newRow("other remote") << "/docs" << "gdrive2:docs" << "/mnt/g" << false;
    }
    void rowMatchesActiveMount()
    {
        QFETCH(QString, path);
        QFETCH(QString, activeFs);
        QFETCH(QString, activePoint);
        QFETCH(bool, mounted);
        const Mount m = row(QStringLiteral("gdrive"),
                            path == QLatin1String("-") ? std::optional<QString>() : path, QStringLiteral("/mnt/g"));
        QCOMPARE(DiskUtil::isRowMounted(m, {{activeFs, activePoint}}), mounted);
    }

    void overrideMarkersAreRemoved()
    {
        QCOMPARE(DiskUtil::stripOverrideMarkers(QStringLiteral("gdrive{a1b2c}:docs")), QStringLiteral("gdrive:docs"));
        // Every marker in the text goes, not just the first one.
        QCOMPARE(DiskUtil::stripOverrideMarkers(QStringLiteral("a{1}b{2}:x")), QStringLiteral("ab:x"));
        // A brace that is never closed is no marker, so the text comes back unchanged.
        QCOMPARE(DiskUtil::stripOverrideMarkers(QStringLiteral("plain:{x")), QStringLiteral("plain:{x"));
    }

    // "Auto:" takes the free letter nearest to Z; one free letter is not enough.
    void windowsAutoLetter_data()
    {
        QTest::addColumn<QStringList>("savedPoints");
        QTest::addColumn<QStringList>("drives");
        QTest::addColumn<QString>("expected"); // "" = none
        QTest::newRow("C and D in use") << QStringList{} << QStringList{"C:", "D:"} << "Z:";
        // A saved mount reserves its letter even while it is not among the drives, so with Z and Y
        // saved the choice falls on X.
        QTest::newRow("saved on Z and Y") << QStringList{"Z:", "Y:"} << QStringList{"C:/", "D:"} << "X:";
        QStringList allButOne;
        // Stops before 'Z', so the list holds the 25 letters A to Y and leaves Z as the only free
        // one.
        for (char c = 'A'; c < 'Z'; ++c)
            allButOne << QString(QLatin1Char(c)) + QLatin1Char(':');
        QTest::newRow("one free letter") << QStringList{} << allButOne << "";
        // mid(1) drops "A:" from the list, so A and Z are free; that is enough for a choice, and Z
        // wins.
        QTest::newRow("two free letters") << QStringList{} << allButOne.mid(1) << "Z:";
        QTest::newRow("folder mounts do not take letters") << QStringList{"D:/mnt/x"} << QStringList{"C:"} << "Z:";
    }
    void windowsAutoLetter()
    {
        QFETCH(QStringList, savedPoints);
        QFETCH(QStringList, drives);
        QFETCH(QString, expected);
        QList<Mount> saved;
        for (const QString &p : savedPoints)
            saved << savedOn(QStringLiteral("r"), p);
        const auto state = MountForm::availableDriveLetters(saved, drives);
        // No letter comes back as an empty optional, which value_or turns into the table's empty
        // string.
        QCOMPARE(MountForm::autoLetter(state.freeLetters).value_or(QString()), expected);
    }

    void windowsLetterNotes()
    {
        // X: is a saved mount that is also a drive now (mounted), Y: a saved
        // mount only, C: a plain disk.
        const auto state = MountForm::availableDriveLetters(
            {savedOn(QStringLiteral("gdrive"), QStringLiteral("X:")), savedOn(QStringLiteral("box"), QStringLiteral("Y:"))},
            {QStringLiteral("C:"), QStringLiteral("X:")});
        QCOMPARE(state.status.value(QStringLiteral("X:")), QStringLiteral("gdrive (mounted)"));
        QCOMPARE(state.status.value(QStringLiteral("Y:")), QStringLiteral("box"));
        QCOMPARE(state.status.value(QStringLiteral("C:")), QStringLiteral("local drive"));
        QVERIFY(!state.status.contains(QStringLiteral("Z:")));
        // A mounted letter is listed among the drives as well, because the system reports it as
        // one.
        QCOMPARE(state.localDrives, (QStringList{"C:", "X:"}));
        // 26 letters less C, X and Y: the saved but unmounted Y is not free either.
        QCOMPARE(state.freeLetters.size(), 23);
        // The 26 letters and "Auto:", which comes first.
        QCOMPARE(MountForm::driveLetters().size(), 27);
        QCOMPARE(MountForm::driveLetters().first(), QStringLiteral("Auto:"));
    }

    void windowsFolderTargets_data()
    {
        QTest::addColumn<QString>("drive");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mountPoint");
        QTest::newRow("folder") << "D:" << "/mnt" << "Photos" << "D:/mnt/Photos";
        // Slashes around the folder are not doubled in the result: exactly one stands between
        // drive, folder and name.
        QTest::newRow("folder with slashes") << "D:" << "/mnt/sub/" << "Photos" << "D:/mnt/sub/Photos";
        QTest::newRow("empty folder") << "D:" << "" << "Photos" << "D:/Photos";
    }
    void windowsFolderTargets()
    {
        QFETCH(QString, drive);
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(QString, mountPoint);
        QCOMPARE(MountForm::windowsFolderMountPoint(drive, folder, name), mountPoint);
        // Read back when the row is edited.
        const auto back = MountForm::readWindowsMountPoint(mountPoint, {QStringLiteral("C:"), QStringLiteral("D:")});
        QVERIFY(back.folderMode);
        QCOMPARE(back.drive, drive);
        QCOMPARE(back.name, name);
        // The folder is read back without its outer slashes, so it can differ from what was typed.
        // For "D:/mnt/sub/Photos", mid(3) leaves "mnt/sub/Photos" and section drops the last part,
        // giving "mnt/sub"; for "D:/Photos" nothing is left.
        QCOMPARE(back.folder, MountForm::windowsFolderMountPoint(drive, folder, name).mid(3).section('/', 0, -2));
    }

    void windowsMountPointsReadBack()
    {
        const QStringList drives{QStringLiteral("C:"), QStringLiteral("D:")};
        using T = MountForm::WindowsTarget;
        // A bare letter is kept although X: is not among the drives; folder mode is off, and
        // folder and name are empty.
        QCOMPARE(MountForm::readWindowsMountPoint(QStringLiteral("X:"), drives), (T{false, "X:", "", ""}));
        QCOMPARE(MountForm::readWindowsMountPoint(QStringLiteral("Auto:"), drives), (T{false, "Auto:", "", ""}));
        // Something shaped like a drive whose first character is not a letter falls back to
        // "Auto:".
        QCOMPARE(MountForm::readWindowsMountPoint(QStringLiteral("1:"), drives), (T{false, "Auto:", "", ""}));
        // E: is not among the drives, so the first one, C:, takes its place, while folder and name
        // are kept. Backslashes separate the parts just as slashes do.
        QCOMPARE(MountForm::readWindowsMountPoint(QStringLiteral("E:\\mnt\\p"), drives), (T{true, "C:", "mnt", "p"}));
        // With no drives at all there is nothing to put a folder on, so the target becomes "Auto:"
        // and the folder is dropped.
        QCOMPARE(MountForm::readWindowsMountPoint(QStringLiteral("D:/p"), {}), (T{false, "Auto:", "", ""}));
    }

    void posixTargets()
    {
        using P = MountForm::PosixTarget;
        // Directly below the root the folder is "/" and not empty, which posixMountPoint would
        // refuse.
        QCOMPARE(MountForm::readPosixMountPoint(QStringLiteral("/gdrive")), (P{"/", "gdrive"}));
        QCOMPARE(MountForm::readPosixMountPoint(QStringLiteral("/mnt/gdrive")), (P{"/mnt", "gdrive"}));
        // The trailing slash is ignored; otherwise the name would come out empty.
        QCOMPARE(MountForm::readPosixMountPoint(QStringLiteral("/mnt/a/b/")), (P{"/mnt/a", "b"}));
    }

    void posixMountPointChecks_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path"); // "" = refused
        QTest::newRow("plain") << "/mnt" << "gdrive" << "/mnt/gdrive";
        QTest::newRow("root folder") << "/" << "gdrive" << "/gdrive";
        QTest::newRow("trailing slash, trimmed name") << "/mnt/" << " g " << "/mnt/g";
        QTest::newRow("empty name") << "/mnt" << "  " << "";
        // "." and ".." would name the folder itself or its parent instead of a new entry in it.
        QTest::newRow("dot dot") << "/mnt" << ".." << "";
        QTest::newRow("dot") << "/mnt" << "." << "";
        // The name must be a single path part, so neither kind of slash may occur in it.
        QTest::newRow("slash in name") << "/mnt" << "a/b" << "";
        QTest::newRow("backslash in name") << "/mnt" << "a\\b" << "";
        // The folder has to start at the root; a relative one is refused and not completed.
        QTest::newRow("relative folder") << "mnt" << "g" << "";
        QTest::newRow("empty folder") << "" << "g" << "";
    }
    void posixMountPointChecks()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(QString, path);
        const auto r = MountForm::posixMountPoint(folder, name);
        QCOMPARE(r.path.value_or(QString()), path);
        // The result carries either a path or a problem: the problem text is empty exactly when a
        // path is given.
        QCOMPARE(r.problem.isEmpty(), !path.isEmpty());
    }

    void localFolderMustBeEmptyOrMissing()
    {
        QTemporaryDir dir;
        const QString base = dir.path();
        QVERIFY(MountForm::isLocalFolderFreeForMount(base + QStringLiteral("/missing")));
        QVERIFY(QDir(base).mkdir(QStringLiteral("empty")));
        QVERIFY(MountForm::isLocalFolderFreeForMount(base + QStringLiteral("/empty")));
        QVERIFY(QDir(base).mkdir(QStringLiteral("full")));
        // The folder holds nothing but a hidden file, which a QDir listing leaves out by default;
        // the check has to see it all the same.
        QFile hidden(base + QStringLiteral("/full/.hidden"));
        QVERIFY(hidden.open(QIODevice::WriteOnly));
        hidden.close();
        QVERIFY(!MountForm::isLocalFolderFreeForMount(base + QStringLiteral("/full")));
        // The path exists but is a file, so it is neither missing nor an empty folder.
        QVERIFY(!MountForm::isLocalFolderFreeForMount(base + QStringLiteral("/full/.hidden")));
    }

    void optionDisplays_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("bytes");
        QTest::addColumn<QString>("minutes");
        QTest::newRow("empty") << "" << "" << "";
        // Each text goes through both formatters, whatever unit it was meant in. As bytes this is
        // 1024 * 1024 * 1024, so 1.00 GB; as nanoseconds it is about 1.07 seconds, so 0.02
        // minutes.
        QTest::newRow("one GB") << "1073741824" << "1.00 GB" << "0.02";
        // 524288000 / 1048576 = 500, which is under 1024 MB and therefore stays in MB.
        QTest::newRow("500 MB") << "524288000" << "500.00 MB" << "0.01";
        QTest::newRow("one hour in ns") << "3600000000000" << "3352.76 GB" << "60.00";
        QTest::newRow("five minutes in ns") << "300000000000" << "279.40 GB" << "5.00";
        // Text that is no number is shown as zero, whereas empty text stays empty.
        QTest::newRow("not a number") << "abc" << "0.00 MB" << "0.00";
    }
    void optionDisplays()
    {
        QFETCH(QString, text);
        QFETCH(QString, bytes);
        QFETCH(QString, minutes);
        QCOMPARE(MountForm::formatBytesToMegabytes(text), bytes);
        QCOMPARE(MountForm::formatNanosecondsToMinutes(text), minutes);
    }

    void optionsRoundTripThroughARow()
    {
        // The first mount type offered becomes the default; with an empty list, as checked below,
        // there is none.
        const MountForm::OptionValues defaults = MountForm::defaultOptions({QStringLiteral("mount"), QStringLiteral("mount2")});
        QCOMPARE(defaults.mountType, QStringLiteral("mount"));
        QCOMPARE(defaults.cacheMode, QStringLiteral("writes"));
        // 1073741824 bytes is 1.00 GB, and the 300000000000 ns of the next check are five minutes,
        // as in the optionDisplays table.
        QCOMPARE(defaults.cacheMaxSize, QStringLiteral("1073741824"));
        QCOMPARE(defaults.dirCacheTime, QStringLiteral("300000000000"));
        QCOMPARE(MountForm::defaultOptions({}).mountType, QString());

        Mount linux;
        // The last argument tells whether the row is for Windows. Without it the row allows a
        // non-empty mount point and gets directory permissions; with it, as below, the flag is 0
        // and both permissions stay empty.
        MountForm::writeOptions(linux, defaults, false);
        QCOMPARE(linux.allowNonEmpty(), 1);
        QCOMPARE(linux.vfsDirPerms(), QStringLiteral("777"));
        // Reading the row must give back every option that was written, so opening and saving a
        // mount unchanged does not alter it.
        QCOMPARE(MountForm::optionsFromRow(linux, defaults), defaults);

        Mount windows;
        MountForm::writeOptions(windows, defaults, true);
        QCOMPARE(windows.allowNonEmpty(), 0);
        QCOMPARE(windows.vfsDirPerms(), QString());
        QCOMPARE(windows.vfsFilePerms(), QString());

        // A row without mount type and cache mode takes the dialog's defaults.
        Mount bare;
        const auto filled = MountForm::optionsFromRow(bare, defaults);
        QCOMPARE(filled.mountType, QStringLiteral("mount"));
        QCOMPARE(filled.cacheMode, QStringLiteral("writes"));
        // Unlike type and cache mode, a missing size is not filled from the defaults; it stays
        // empty, so the row's lack of a value remains visible.
        QCOMPARE(filled.cacheMaxSize, QString());
    }

    void homeFolderOnWindows_data()
    {
        QTest::addColumn<QStringList>("env"); // USERPROFILE, HOMEDRIVE, HOMEPATH, USERNAME; "-" = unset
        QTest::addColumn<QString>("home");
        // All four variables are set, which shows that USERPROFILE comes before the others.
        QTest::newRow("profile") << QStringList{"C:\\Users\\bo", "D:", "\\x", "bo"} << "C:\\Users\\bo";
        // A variable set to empty counts as missing, so HOMEDRIVE and HOMEPATH are joined instead.
        QTest::newRow("empty profile, drive and path") << QStringList{"", "D:", "\\Users\\ann", "-"} << "D:\\Users\\ann";
        // HOMEDRIVE without HOMEPATH is not used, not even for its letter: the result is on C:
        // although the variable says D:.
        QTest::newRow("user name") << QStringList{"-", "D:", "-", "cy"} << "C:\\Users\\cy";
        QTest::newRow("nothing") << QStringList{"-", "-", "-", "-"} << "C:\\Users\\User";
    }
    void homeFolderOnWindows()
    {
        QFETCH(QStringList, env);
        QFETCH(QString, home);
        // Must keep the order of the env column, because the loop pairs the two by index.
        const char *names[] = {"USERPROFILE", "HOMEDRIVE", "HOMEPATH", "USERNAME"};
        // The optional tells a variable that was unset from one that was set to empty, so each is
        // put back as it was.
        QList<std::pair<const char *, std::optional<QByteArray>>> saved;
        for (int i = 0; i < 4; ++i) {
            saved.append({names[i], qEnvironmentVariableIsSet(names[i]) ? std::optional(qgetenv(names[i]))
                                                                         : std::nullopt});
            if (env[i] == QLatin1String("-"))
                qunsetenv(names[i]);
            else
                qputenv(names[i], env[i].toUtf8());
        }
        const QString got = DiskUtil::detectHomeDir();
        for (const auto &[name, value] : saved) {
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
        }
        // Compared only after the environment is restored: a failing QCOMPARE returns from the
        // function at once and would leave the changed variables to later tests.
        QCOMPARE(got, home);
    }
};

TARN_TEST_MAIN(TestMountRules)

#include "test_mount_rules.moc"
