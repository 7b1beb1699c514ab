/*
 * Checks how the presence of a mount driver is detected on Windows, macOS and Linux. The functions
 * take a key lookup or folder and device paths as arguments, so the checks for all three systems
 * can run on one machine. The tests answer the lookup themselves or build a temporary folder step
 * by step and compare the verdict after each step.
 */
#include "test_env.h"

#include "platform/mount_driver.h"

#include <QDir>
#include <QFile>

namespace {
// Leaves an empty file; the checks go by names and presence, so content isn't needed.
void touch(const QString &path)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
}
} // namespace

// The mount driver checks, each against prepared folders instead of the
// machine's own.
class TestMountDriver : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void windowsLooksForTheLauncherKey()
    {
        QString asked;
        QVERIFY(MountDriver::isWinFSPInstalled([&](const QString &key) {
            asked = key;
            return true;
        }));
        QCOMPARE(asked, QStringLiteral("SYSTEM\\CurrentControlSet\\Services\\WinFsp.Launcher"));
        QVERIFY(!MountDriver::isWinFSPInstalled([](const QString &) { return false; }));
        // Without a lookup there is nothing to ask, and the answer has to be no.
        QVERIFY(!MountDriver::isWinFSPInstalled());
    }

    void macOsFindsEitherDriver_data()
    {
        QTest::addColumn<QStringList>("libFiles"); // "-" = no lib folder
        QTest::addColumn<bool>("fuseT");
        QTest::addColumn<bool>("installed");
        QTest::newRow("libosxfuse") << QStringList{"libosxfuse.2.dylib"} << false << true;
        // A missing library folder must not end the search, since the FUSE-T folder alone is
        // enough.
        QTest::newRow("lib folder missing, FUSE-T") << QStringList{"-"} << true << true;
        // libosxfuse.a has the right start but the wrong ending, so both parts of the name have to
        // match.
        QTest::newRow("other libraries only") << QStringList{"libfoo.dylib", "libosxfuse.a"} << false << false;
        QTest::newRow("nothing") << QStringList{"-"} << false << false;
    }
    void macOsFindsEitherDriver()
    {
        QFETCH(QStringList, libFiles);
        QFETCH(bool, fuseT);
        QFETCH(bool, installed);
        QTemporaryDir dir;
        const QString lib = dir.filePath(QStringLiteral("lib"));
        const QString fuseTFolder = dir.filePath(QStringLiteral("fuse-t"));
        // "-" leaves the folder uncreated, which is a different case from a folder without a
        // matching library.
        if (libFiles != QStringList{"-"}) {
            QVERIFY(QDir().mkpath(lib));
            for (const QString &f : libFiles)
                touch(lib + QLatin1Char('/') + f);
        }
        if (fuseT)
            QVERIFY(QDir().mkpath(fuseTFolder));
        QCOMPARE(MountDriver::isMacFuseInstalled(lib, fuseTFolder), installed);
    }

    void linuxNamesWhatIsMissing()
    {
        QTemporaryDir dir;
        const QString bin = dir.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        const QString device = dir.filePath(QStringLiteral("fuse"));

        // Three stages follow: nothing there, then the helper alone, then helper and device. The
        // missing text has to name exactly what is still absent at each stage.
        MountDriver::Check none = MountDriver::linuxFuse(bin, device);
        QVERIFY(!none.installed);
        QVERIFY(none.missing.contains(QStringLiteral("fusermount3")));
        QVERIFY(none.missing.contains(device));

        QFile helper(bin + QStringLiteral("/fusermount3"));
        QVERIFY(helper.open(QIODevice::WriteOnly));
        helper.close();
        // A newly written file is not executable, and the helper counts only as a program that can
        // be run.
        QVERIFY(helper.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        const MountDriver::Check noDevice = MountDriver::linuxFuse(bin, device);
        QVERIFY(!noDevice.installed);
        QVERIFY(!noDevice.missing.contains(QStringLiteral("fusermount3")));
        QVERIFY(noDevice.missing.contains(device));

        // An ordinary file is enough here, so the check must not insist on a real device node.
        touch(device);
        const MountDriver::Check both = MountDriver::linuxFuse(bin, device);
        QVERIFY(both.installed);
        QVERIFY(both.missing.isEmpty());
    }
};

TARN_TEST_MAIN(TestMountDriver)
#include "test_mount_driver.moc"
