/*
 * Checks how SMB mounts are found, from fixture texts in the two formats the finder reads, and how
 * a holder keeps the list up to date. The parsers are called directly with strings, while the
 * finder is pointed at a table in a temporary folder through mountInfoPath. The holder's test
 * replaces the clock and changes the finder that the provider hands out, so it needs no real
 * waiting and no real share. It must stop the holder and take the clock out again at its end.
 */
#include "test_env.h"

#include "util/clock.h"
#include "platform/mount_table.h"
#include "platform/smbfs.h"

#include <QFile>
#include <QSet>
#include <QSignalSpy>

namespace {
// A mount table with an ext4 root, a cifs share (a blank in its mount point)
// and an smb3 share without a user.
const char *kMountInfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "40 22 0:45 / /mnt/nas\\040photos rw,relatime shared:30 - cifs //nas/photos rw,vers=3.1.1,username=user1,uid=0\n"
    "41 22 0:46 / /mnt/docs rw,relatime - smb3 //srv/docs rw,vers=3.0\n"
    "42 22 0:47 / /mnt/fuse rw - fuse.rclone left: rw,user_id=0\n"
    "broken line\n";

// The error text of a search ("" when it found its list).
QCoro::Task<QString> errorOf(const SmbMountFinder &finder)
{
    // Turns a failure into a value that a test can compare. The finder is held by reference, so it
    // must live until the task has ended, as it does under waitFor.
    try {
        co_await finder.findAllMounts();
    } catch (const std::exception &e) {
        co_return QString::fromUtf8(e.what());
    }
    co_return QString();
}
} // namespace

// The SMB mount finder: the macOS listing and the Linux mount table parsed
// from fixtures, the record's identity, and the polling holder.
class TestSmbfs : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void macOsListingLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("fields"); // remote, local, mountedBy, options...; empty = no record
        QTest::newRow("full") << "//nas/photos on /Volumes/photos (smbfs, nodev, nosuid, mounted by user1)"
                              << QStringList{"//nas/photos", "/Volumes/photos", "user1", "smbfs", "nodev", "nosuid"};
        // A user name inside the source stays part of the remote. Only a "mounted by" option fills
        // the third field, so it is empty here.
        QTest::newRow("user in source") << "//user1@nas/a on /Volumes/a (smbfs)"
                                        << QStringList{"//user1@nas/a", "/Volumes/a", "", "smbfs"};
        QTest::newRow("no options") << "//nas/a on /Volumes/a" << QStringList{};
        QTest::newRow("no closing") << "//nas/a on /Volumes/a (smbfs" << QStringList{};
        QTest::newRow("no on") << "//nas/a /Volumes/a (smbfs)" << QStringList{};
        // With a second " on " inside the mount point, the line yields no record instead of one
        // with a guessed path.
        QTest::newRow("on in mount point, cut") << "//nas/a on /Volumes/x on y (smbfs)" << QStringList{};
        QTest::newRow("closing before opening") << "//nas/a on /V) (x" << QStringList{};
    }
    void macOsListingLines()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, fields);
        const std::optional<SmbMount> m = SmbMountFinder::parseLine(line);
        QCOMPARE(m.has_value(), !fields.isEmpty());
        // The rows without a record end here, as the comparisons below would read through an empty
        // optional.
        if (!m)
            return;
        QCOMPARE(m->remote, fields[0]);
        QCOMPARE(m->local, fields[1]);
        QCOMPARE(m->mountedBy, fields[2]);
        QCOMPARE(m->options, fields.mid(3));
    }

    void macOsListing()
    {
        QCOMPARE(SmbMountFinder::parseListing(QString()).size(), 0);
        const QList<SmbMount> all = SmbMountFinder::parseListing(
            QStringLiteral("\n//a/x on /Volumes/x (smbfs)\nnonsense\n\n//b/y on /Volumes/y (smbfs, mounted by u)\n"));
        QCOMPARE(all.size(), 2);
        QCOMPARE(all[1].mountedBy, QStringLiteral("u"));
    }

    void linuxMountTable()
    {
        // Of the five lines only the cifs and smb3 entries are kept. The ext4 root, the fuse mount
        // and the broken line are passed over without an error.
        const QList<SmbMount> all = SmbMountFinder::parseMountInfo(QString::fromLatin1(kMountInfo));
        QCOMPARE(all.size(), 2);
        QCOMPARE(all[0].remote, QStringLiteral("//nas/photos"));
        QCOMPARE(all[0].local, QStringLiteral("/mnt/nas photos"));
        QCOMPARE(all[0].mountedBy, QStringLiteral("user1"));
        // The options begin with the file-system type, followed by the options at the end of the
        // line. username=user1 is taken out because it became mountedBy, and relatime, which
        // belongs to the mount point's own options, does not appear.
        QCOMPARE(all[0].options, (QStringList{"cifs", "rw", "vers=3.1.1", "uid=0"}));
        QCOMPARE(all[1].remote, QStringLiteral("//srv/docs"));
        QCOMPARE(all[1].mountedBy, QString());
    }

    // The mount table as the file-system checks read it too: every entry,
    // whatever its type, its mount point decoded.
    void mountTableEntries()
    {
        // The table writes special characters in octal: \011 is a tab, \134 a backslash and \040 a
        // blank. The added line also ends after its type, so its entry must be kept with an empty
        // source.
        const QList<MountTableEntry> all = parseMountTable(
            QString::fromLatin1(kMountInfo) + QStringLiteral("43 22 0:48 / /mnt/a\\011b\\134c rw - tmpfs\n"));
        QStringList points;
        QStringList types;
        for (const MountTableEntry &e : all) {
            points << e.mountPoint;
            types << e.type;
        }
        QCOMPARE(points, (QStringList{"/", "/mnt/nas photos", "/mnt/docs", "/mnt/fuse", "/mnt/a\tb\\c"}));
        QCOMPARE(types, (QStringList{"ext4", "cifs", "smb3", "fuse.rclone", "tmpfs"}));
        QCOMPARE(all[0].source, QStringLiteral("/dev/sda1"));
        QCOMPARE(all[1].superOptions, QStringLiteral("rw,vers=3.1.1,username=user1,uid=0"));
        QCOMPARE(all[4].source, QString());
    }

    void findingByLocalPath()
    {
        QTemporaryDir dir;
        SmbMountFinder finder;
        finder.mountInfoPath = dir.filePath(QStringLiteral("mountinfo"));
        // A missing table is an error with the documented prefix.
        QVERIFY(QCoro::waitFor(errorOf(finder)).startsWith(QStringLiteral("Error finding SMB mounts: ")));
        QFile f(finder.mountInfoPath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kMountInfo);
        f.close();
        const auto found = QCoro::waitFor(finder.findByLocalPath(QStringLiteral("/mnt/docs")));
        QVERIFY(found);
        QCOMPARE(found->remote, QStringLiteral("//srv/docs"));
        // The path is compared as written, so a slash at its end finds nothing.
        QVERIFY(!QCoro::waitFor(finder.findByLocalPath(QStringLiteral("/mnt/docs/"))));
        // This machine's own table reads without an error.
        SmbMountFinder real;
        QCOMPARE(QCoro::waitFor(errorOf(real)), QString());
    }

    void identityLeavesOptionsOut()
    {
        const SmbMount a{QStringLiteral("//n/s"), QStringLiteral("/V/s"), QStringLiteral("u"), {QStringLiteral("x")}};
        const SmbMount b{QStringLiteral("//n/s"), QStringLiteral("/V/s"), QStringLiteral("u"), {QStringLiteral("y")}};
        const SmbMount c{QStringLiteral("//n/s"), QStringLiteral("/V/s"), QStringLiteral("v"), {QStringLiteral("x")}};
        QVERIFY(a == b);
        // Equal records must have equal hashes, or the QSet below would keep a and b as two
        // entries and hold three instead of two.
        QCOMPARE(qHash(a), qHash(b));
        QVERIFY(!(a == c));
        QCOMPARE(QSet<SmbMount>({a, b, c}).size(), 2);
        QCOMPARE(a.toString(), QStringLiteral("SmbMount(remote: //n/s, local: /V/s, mountedBy: u, options: [x])"));
    }

    // The holder polls at once and then every 5 s, and hands on a failure.
    void holderPollsAndReportsErrors()
    {
        QTemporaryDir dir;
        FakeClock clock;
        Clock::install(&clock);
        // The provider returns a reference to the finder that the holder uses, so these settings
        // must be made before start() for its first poll to read the missing table.
        SmbMountFinder &finder = SmbMountsNotifier::smbMountFinderProvider();
        finder.useMountCommand = false;
        finder.mountInfoPath = dir.filePath(QStringLiteral("mountinfo"));
        SmbMountsNotifier &holder = SmbMountsNotifier::instance();
        QSignalSpy changed(&holder, &SmbMountsNotifier::changed);
        QVERIFY(holder.isLoading());
        holder.start();
        QTRY_COMPARE(changed.size(), 1);
        QVERIFY(holder.error().startsWith(QStringLiteral("Error finding SMB mounts: ")));

        QFile f(finder.mountInfoPath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kMountInfo);
        f.close();
        // One millisecond short of the interval. Events are processed before the count is checked,
        // so that a poll made too early would show.
        clock.advance(std::chrono::milliseconds(4999));
        QCoreApplication::processEvents();
        QCOMPARE(changed.size(), 1);
        clock.advance(std::chrono::milliseconds(1));
        QTRY_COMPARE(changed.size(), 2);
        QVERIFY(holder.error().isEmpty());
        QCOMPARE(holder.mounts()->size(), 2);
        // The holder outlives this function but the fake clock does not, so polling stops and the
        // clock is taken out before the clock is destroyed.
        holder.stop();
        Clock::install(nullptr);
    }
};

TARN_TEST_MAIN(TestSmbfs)
#include "test_smbfs.moc"
