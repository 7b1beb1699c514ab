#include "holding_process.h"
#include "test_env.h"

#include "platform/mount_holders.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <unistd.h>

// Who holds files under a folder, read from /proc as the kernel shows it,
// with real processes (a child of the test, or the test itself).
class TestMountHolders : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each way a process keeps a folder busy is found and named; what lies
    // beside the folder (a sibling whose name starts alike) is not.
    void eachHoldIsFound_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("held"); // relative to the temporary folder
        QTest::addColumn<bool>("found");
        QTest::newRow("open file") << "open" << "point/a/file.txt" << true;
        QTest::newRow("working folder") << "cwd" << "point/a" << true;
        QTest::newRow("the folder itself as working folder") << "cwd" << "point" << true;
        QTest::newRow("file removed while open") << "removed" << "point/gone.txt" << true;
        QTest::newRow("mapped file, its descriptor closed") << "mapped" << "point/mapped.bin" << true;
        QTest::newRow("sibling with the same start") << "open" << "point-other/file.txt" << false;
        QTest::newRow("folder above") << "cwd" << "." << false;
    }
    void eachHoldIsFound()
    {
        QFETCH(QString, kind);
        QFETCH(QString, held);
        QFETCH(bool, found);
        QTemporaryDir dir;
        const QString root = QFileInfo(dir.path()).canonicalFilePath();
        QVERIFY(QDir(root).mkpath(QStringLiteral("point/a")));
        QVERIFY(QDir(root).mkpath(QStringLiteral("point-other")));
        const QString path = QDir::cleanPath(root + QLatin1Char('/') + held);
        const QString point = root + QStringLiteral("/point");

        qint64 pid = QCoreApplication::applicationPid();
        std::unique_ptr<HoldingProcess> child;
        void *map = MAP_FAILED;
        const auto unmap = qScopeGuard([&map] {
            if (map != MAP_FAILED)
                ::munmap(map, 4096);
        });
        if (kind == QLatin1String("mapped")) {
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT, 0600);
            QVERIFY(fd >= 0);
            QVERIFY(::ftruncate(fd, 4096) == 0);
            map = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
            ::close(fd); // the mapping outlives the descriptor
            QVERIFY(map != MAP_FAILED);
        } else {
            child = std::make_unique<HoldingProcess>(
                kind == QLatin1String("cwd") ? HoldingProcess::Kind::cwd : HoldingProcess::Kind::open, path);
            QVERIFY(child->start());
            pid = child->pid();
            if (kind == QLatin1String("removed"))
                QVERIFY(QFile::remove(path));
        }
        const QList<MountHolder> holders = mountHolders(point);
        const MountHolder expected{pid, kind == QLatin1String("mapped") ? QString() : QStringLiteral("sh"), path};
        bool seen = false;
        for (const MountHolder &h : holders) {
            QVERIFY2(h.path == point || h.path.startsWith(point + QLatin1Char('/')), qPrintable(h.path));
            if (h.pid == expected.pid && h.path == expected.path) {
                seen = true;
                if (!expected.program.isEmpty())
                    QCOMPARE(h.program, expected.program);
                else
                    QVERIFY(!h.program.isEmpty());
            }
        }
        QCOMPARE(seen, found);
    }

    // A mount inside the folder keeps it busy too (no process holds it);
    // the folder's own mount and mounts beside it do not count.
    void mountInsideIsFound()
    {
        QTemporaryDir dir;
        const QString root = QFileInfo(dir.path()).canonicalFilePath();
        QVERIFY(QDir(root).mkpath(QStringLiteral("point/inner")));
        QVERIFY(QDir(root).mkpath(QStringLiteral("point-other")));
        const QString inner = root + QStringLiteral("/point/inner");
        const QString beside = root + QStringLiteral("/point-other");
        if (::mount("none", QFile::encodeName(inner).constData(), "tmpfs", 0, nullptr) != 0)
            QSKIP("a tmpfs cannot be mounted here (not root)");
        const auto unmountInner = qScopeGuard([inner] { ::umount2(QFile::encodeName(inner).constData(), MNT_DETACH); });
        QVERIFY(::mount("none", QFile::encodeName(beside).constData(), "tmpfs", 0, nullptr) == 0);
        const auto unmountBeside = qScopeGuard([beside] { ::umount2(QFile::encodeName(beside).constData(), MNT_DETACH); });
        QCOMPARE(mountsBelow(root + QStringLiteral("/point")), QStringList{inner});
        QCOMPARE(mountsBelow(inner), QStringList());
    }

    // Once the holder has ended nothing is left; the mount point given with
    // a trailing "/" or through a link to its parent is read the same.
    void endedHolderLeavesNothing()
    {
        QTemporaryDir dir;
        const QString root = QFileInfo(dir.path()).canonicalFilePath();
        QVERIFY(QDir(root).mkpath(QStringLiteral("real/point")));
        QVERIFY(QFile::link(root + QStringLiteral("/real"), root + QStringLiteral("/link")));
        HoldingProcess child(HoldingProcess::Kind::open, root + QStringLiteral("/real/point/f"));
        QVERIFY(child.start());
        for (const QString &given : {QStringLiteral("/real/point/"), QStringLiteral("/link/point")})
            QCOMPARE(mountHolders(root + given).size(), 1);
        child.end();
        QVERIFY(mountHolders(root + QStringLiteral("/real/point")).isEmpty());
    }
};

TARN_TEST_MAIN(TestMountHolders)
#include "test_mount_holders.moc"
