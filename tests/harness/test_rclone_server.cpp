/*
 * Exercises the RcloneServer fixture by talking to servers it starts. One test calls a single
 * server with and without credentials, writes a file and finds it again through a listing, then
 * stops the server. The other runs two servers side by side to show that port and folder belong to
 * one instance and that its folder goes away with it.
 */
#include "rclone_server.h"
#include "test_env.h"

#include <QFileInfo>
#include <QJsonArray>

#include <memory>

class TestRcloneServer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void answersWithCredentialsOnly()
    {
        RcloneServer rc;
        QVERIFY2(rc.start(), qPrintable(rc.log()));
        QVERIFY(rc.port() > 0);

        const auto version = rc.call(QStringLiteral("core/version"));
        QCOMPARE(version.status, 200);
        QVERIFY(version.json.value(QStringLiteral("version")).toString().startsWith(QLatin1Char('v')));

        // The last argument leaves the credentials out, so the same call that gave 200 above has
        // to be refused with 401.
        const auto anonymous = rc.call(QStringLiteral("core/version"), {}, false);
        QCOMPARE(anonymous.status, 401);

        // The credentials came through the environment, not the command line.
        QVERIFY(!rc.log().contains(rc.password()));

        // The alias remotes point at the fixture's folders.
        QVERIFY(rc.writeFile(QStringLiteral("left"), QStringLiteral("sub/a.txt"), "hello"));
        const auto list = rc.call(QStringLiteral("operations/list"),
                                  {{"fs", "left:"}, {"remote", "sub"}});
        QCOMPARE(list.status, 200);
        const QJsonArray items = list.json.value(QStringLiteral("list")).toArray();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0].toObject().value(QStringLiteral("Name")).toString(), QStringLiteral("a.txt"));

        rc.stop();
        QVERIFY(!rc.isRunning());
    }

    void severalAtOnce()
    {
        // Held by pointer so that a.reset() below can end this server in mid-test, while b lives
        // on to the end of the slot.
        auto a = std::make_unique<RcloneServer>();
        RcloneServer b;
        QVERIFY(a->start());
        QVERIFY(b.start());
        QVERIFY(a->port() != b.port());
        QVERIFY(a->root() != b.root());
        QCOMPARE(a->call(QStringLiteral("core/version")).status, 200);
        QCOMPARE(b.call(QStringLiteral("core/version")).status, 200);
        // Ending one removes its files and leaves the other serving.
        const QString root = a->root();
        QVERIFY(QFileInfo::exists(root + QStringLiteral("/rclone.conf")));
        a.reset();
        QVERIFY(!QFileInfo::exists(root));
        QCOMPARE(b.call(QStringLiteral("core/version")).status, 200);
    }
};

TARN_TEST_MAIN(TestRcloneServer)
#include "test_rclone_server.moc"
