#include "compare_test_util.h"
#include "controller/rc_test_helpers.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/api.h"
#include "controller/compare/folder_comparator.h"
#include "util/clock.h"

#include <QFile>

Q_DECLARE_METATYPE(CompactFileItemPtr)

namespace {
struct Collected {
    QStringList batches;
    bool cancelAfterFirst = false;
};

FolderComparator::Outcome walk(FolderComparator &c, Collected &out, std::optional<QString> hash = std::nullopt)
{
    return QCoro::waitFor(c.compareFolders(c.srcPath(), c.dstPath(), hash, [&out](CompareBatch b) {
        out.batches << batchText(b);
        return !out.cancelAfterFirst;
    }));
}

CompactFileItemPtr file(const QString &name, qint64 size, std::optional<QString> hash = std::nullopt,
                        const QString &id = QString())
{
    auto f = std::make_shared<CompactFileItem>();
    f->ID = id.isEmpty() ? name : id;
    f->Name = name;
    f->Path = name;
    f->Size = size;
    f->Hash = std::move(hash);
    return f;
}

CompactFileItemPtr folder(const QString &name)
{
    auto f = file(name, -1);
    f->IsDir = true;
    return f;
}

// A tree served alike on both sides ("left:" and "right:"): each folder's
// entries, and how long its listing takes.
struct ScriptedTree {
    QHash<QString, QJsonArray> folders;
    QHash<QString, int> delays;
    // Listing requests of each folder, per side.
    QHash<QString, int> asked;
};

void serveTree(FakeHttpServer &server, const std::shared_ptr<ScriptedTree> &tree)
{
    server.setHandler([tree](const FakeHttpServer::Request &r) {
        if (r.pathOnly() != "/operations/list")
            return FakeHttpServer::Response::json({{"version", "v1.60.1"}});
        const QString path = r.json().value("remote").toString();
        ++tree->asked[r.json().value("fs").toString() + path];
        return listReply(tree->folders.value(path), tree->delays.value(path));
    });
}

// The index of the first listing request of `path` (either side); -1 when none came.
int firstListingOf(const FakeHttpServer &server, const QString &path)
{
    for (int i = 0; i < server.requests().size(); ++i) {
        const auto &r = server.requests().at(i);
        if (r.pathOnly() == "/operations/list" && r.json().value("remote").toString() == path)
            return i;
    }
    return -1;
}

void setMTime(const QString &path, const QDateTime &t)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(t, QFileDevice::FileModificationTime));
}
} // namespace

// The walk and pairing of two trees: real rclone on temporary folders for
// the order and the listings' shapes, a scripted server for duplicate names,
// slow replies and failures.
class TestFolderComparator : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QObject> _page;

private Q_SLOTS:
    void init()
    {
        TestEnv::freshPreferences();
        APICallLogNotifier::instance().clearLogs();
        _page = std::make_unique<QObject>();
        GlobalWidgetRef::set(_page.get());
    }
    void cleanup()
    {
        ConnectionController::resetInstance();
        GlobalWidgetRef::set(nullptr);
    }

    // Depth-first pre-order: a level's files in one batch, then each folder
    // as one row followed by its subtree; folder rows carry their path below
    // the compared root (a root on the left, none on the right).
    void walksInPreOrder()
    {
        RcloneServer rclone;
        QVERIFY(rclone.start());
        const QString left = QStringLiteral("left");
        const QString right = QStringLiteral("right");
        QVERIFY(rclone.writeFile(left, QStringLiteral("base/a.txt"), "aaa"));
        QVERIFY(rclone.writeFile(left, QStringLiteral("base/sub/b.txt"), "b"));
        QVERIFY(rclone.writeFile(left, QStringLiteral("base/sub/deep/c.txt"), "c"));
        QVERIFY(rclone.writeFile(left, QStringLiteral("base/zleft/x.txt"), "x"));
        QVERIFY(rclone.writeFile(right, QStringLiteral("a.txt"), "aaa"));
        QVERIFY(rclone.writeFile(right, QStringLiteral("sub/b.txt"), "bb"));
        QVERIFY(rclone.writeFile(right, QStringLiteral("sub/deep/c.txt"), "c"));
        QVERIFY(rclone.writeFile(right, QStringLiteral("zright/y.txt"), "y"));
        selectConnection(rclone.address(), rclone.user(), rclone.password());

        FolderComparator c(left, QStringLiteral("base"), right, QString());
        Collected out;
        const auto outcome = walk(c, out);
        QVERIFY(outcome.finished);
        QVERIFY(!outcome.failedListing);
        const QStringList expected{
            "a.txt|a.txt|equal",
            "sub|sub|none",
            "b.txt|b.txt|notEqual",
            "sub/deep|sub/deep|none",
            "c.txt|c.txt|equal",
            "zleft|-|none",
            "x.txt|-|copyToRight",
            "-|zright|none",
            "-|y.txt|copyToLeft",
        };
        QCOMPARE(out.batches, expected);
    }

    // Names that differ in case are two entries; a file and a folder of one
    // name are never paired, and the folder is walked as one-sided.
    void caseAndFileVersusFolder()
    {
        RcloneServer rclone;
        QVERIFY(rclone.start());
        QVERIFY(rclone.writeFile(QStringLiteral("left"), QStringLiteral("A.txt"), "1"));
        QVERIFY(rclone.writeFile(QStringLiteral("left"), QStringLiteral("x"), "file"));
        QVERIFY(rclone.writeFile(QStringLiteral("right"), QStringLiteral("a.txt"), "1"));
        QVERIFY(rclone.writeFile(QStringLiteral("right"), QStringLiteral("x/inner.txt"), "in"));
        selectConnection(rclone.address(), rclone.user(), rclone.password());

        FolderComparator c(QStringLiteral("left"), QString(), QStringLiteral("right"), QString());
        Collected out;
        QVERIFY(walk(c, out).finished);
        const QStringList expected{
            "A.txt|-|copyToRight, x|-|copyToRight, -|a.txt|copyToLeft",
            "-|x|none",
            "-|inner.txt|copyToLeft",
        };
        QCOMPARE(out.batches, expected);
    }

    // Without a hash, name and size decide (times differ here); with one,
    // the content does.
    void sizeOrHashDecides_data()
    {
        QTest::addColumn<QString>("hash");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no hash") << QString() << "eq.txt|eq.txt|equal, same.txt|same.txt|equal";
        QTest::newRow("crc32") << "crc32" << "eq.txt|eq.txt|equal, same.txt|same.txt|notEqual";
        QTest::newRow("md5") << "md5" << "eq.txt|eq.txt|equal, same.txt|same.txt|notEqual";
    }
    void sizeOrHashDecides()
    {
        QFETCH(QString, hash);
        QFETCH(QString, expected);
        RcloneServer rclone;
        QVERIFY(rclone.start());
        for (const QString &side : {QStringLiteral("left"), QStringLiteral("right")}) {
            QVERIFY(rclone.writeFile(side, QStringLiteral("eq.txt"), "same"));
            QVERIFY(rclone.writeFile(side, QStringLiteral("same.txt"), side == QLatin1String("left") ? "abcd" : "wxyz"));
        }
        const QDateTime old(QDate(2020, 1, 1), QTime(8, 0));
        setMTime(rclone.dataDir(QStringLiteral("left")) + QStringLiteral("/eq.txt"), old);
        setMTime(rclone.dataDir(QStringLiteral("left")) + QStringLiteral("/same.txt"), old);
        selectConnection(rclone.address(), rclone.user(), rclone.password());

        FolderComparator c(QStringLiteral("left"), QString(), QStringLiteral("right"), QString());
        Collected out;
        QVERIFY(walk(c, out, hash.isEmpty() ? std::nullopt : std::optional<QString>(hash)).finished);
        QCOMPARE(out.batches, QStringList{expected});
    }

    void pairingRules_data()
    {
        QTest::addColumn<QList<CompactFileItemPtr>>("left");
        QTest::addColumn<QList<CompactFileItemPtr>>("right");
        QTest::addColumn<QString>("files");
        QTest::newRow("both without hash") << QList{file("a", 5)} << QList{file("a", 5)} << "a|a|equal";
        QTest::newRow("hash on one side only") << QList{file("a", 5, "x")} << QList{file("a", 5)} << "a|a|notEqual";
        QTest::newRow("equal hashes") << QList{file("a", 5, "x")} << QList{file("a", 5, "x")} << "a|a|equal";
        QTest::newRow("different hashes") << QList{file("a", 5, "x")} << QList{file("a", 5, "y")} << "a|a|notEqual";
        QTest::newRow("different sizes") << QList{file("a", 5)} << QList{file("a", 6)} << "a|a|notEqual";
        QTest::newRow("case differs") << QList{file("A", 5)} << QList{file("a", 5)} << "A|-|copyToRight, -|a|copyToLeft";
        QTest::newRow("file against folder") << QList{file("x", 5)} << QList{folder("x")} << "x|-|copyToRight";
        // Duplicate names on the right: the first differing twin, then the first equal one.
        QTest::newRow("duplicate twins")
            << QList{file("a", 5)} << QList{file("a", 5, {}, "r1"), file("a", 7, {}, "r2"), file("a", 5, {}, "r3")}
            << "a|a|notEqual, a|a|equal";
        QTest::newRow("duplicate twins, hashes differ")
            << QList{file("a", 5, "h1")} << QList{file("a", 7, "h2", "r1"), file("a", 5, "h3", "r2")}
            << "a|a|notEqual, a|a|notEqual";
        QTest::newRow("duplicate names on the left")
            << QList{file("a", 5, {}, "l1"), file("a", 7, {}, "l2")} << QList{file("a", 5)}
            << "a|a|equal, a|a|notEqual";
        QTest::newRow("right only beside twins") << QList{file("a", 5)} << QList{file("b", 1), file("a", 5)}
                                                 << "a|a|equal, -|b|copyToLeft";
        // Same ID twice on one side: one entry, in the first one's place.
        QTest::newRow("repeated id") << QList{file("a", 1, {}, "id"), file("b", 2), file("a", 3, {}, "id")}
                                     << QList<CompactFileItemPtr>{} << "a|-|copyToRight, b|-|copyToRight";
        QTest::newRow("both empty") << QList<CompactFileItemPtr>{} << QList<CompactFileItemPtr>{} << "";
    }
    void pairingRules()
    {
        QFETCH(QList<CompactFileItemPtr>, left);
        QFETCH(QList<CompactFileItemPtr>, right);
        QFETCH(QString, files);
        const auto level = FolderComparator::matchLevel(left, right, QString(), QString(), QString(), QString());
        QCOMPARE(batchText(level.files), files);
    }

    // A row of a file and a folder is never "equal", whatever the sizes say.
    void fileAndFolderRowIsNotEqual()
    {
        auto f = file("x", -1);
        QCOMPARE(CompareItem(f, folder("x")).type, FileComparisonType::notEqual);
        QCOMPARE(CompareItem(folder("x"), folder("x"), true).type, FileComparisonType::none);
        QCOMPARE(CompareItem(folder("x"), nullptr).type, FileComparisonType::none);
    }

    // Folder rows: the path below each side's root; the walk below goes on
    // with the listed names.
    void relativeNames_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("name");
        QTest::newRow("empty root") << "docs/sub" << "" << "docs/sub";
        QTest::newRow("root") << "docs/sub/deep" << "docs" << "sub/deep";
        QTest::newRow("root with slash") << "docs/sub" << "docs/" << "sub";
        QTest::newRow("local absolute root") << "home/me/docs/sub" << "home/me/docs" << "sub";
    }
    void relativeNames()
    {
        QFETCH(QString, path);
        QFETCH(QString, root);
        QFETCH(QString, name);
        QCOMPARE(FolderComparator::relativeName(path, root), name);
    }

    // Entries of one name with different IDs (remotes that allow duplicate
    // names) stay apart through the whole road from the reply.
    void duplicateNamesFromServer()
    {
        FakeHttpServer server;
        selectScripted(server);
        server.setHandler([](const FakeHttpServer::Request &r) {
            if (r.pathOnly() != "/operations/list")
                return FakeHttpServer::Response::json({{"version", "v1.60.1"}});
            if (r.json().value("fs").toString() == QLatin1String("left:"))
                return listReply({listEntry("a.txt", 5, false, "l-1")});
            return listReply({listEntry("a.txt", 5, false, "r-1"), listEntry("a.txt", 7, false, "r-2")});
        });
        FolderComparator c(QStringLiteral("left"), QString(), QStringLiteral("right"), QString());
        Collected out;
        QVERIFY(walk(c, out).finished);
        QCOMPARE(out.batches, QStringList{"a.txt|a.txt|notEqual, a.txt|a.txt|equal"});
    }

    // Stop while the right side of a level is being listed: nothing of that
    // level arrives and no further listing starts.
    void stopDuringRightListing()
    {
        FakeHttpServer server;
        selectScripted(server);
        server.setHandler([](const FakeHttpServer::Request &r) {
            if (r.pathOnly() != "/operations/list")
                return FakeHttpServer::Response::json({{"version", "v1.60.1"}});
            if (r.json().value("fs").toString() == QLatin1String("left:"))
                return listReply({listEntry("a.txt", 1), listEntry("sub", -1, true)});
            return listReply({listEntry("a.txt", 1), listEntry("sub", -1, true)}, 300);
        });
        FolderComparator c(QStringLiteral("left"), QString(), QStringLiteral("right"), QString());
        connect(&server, &FakeHttpServer::requestReceived, this, [&c](const FakeHttpServer::Request &r) {
            if (r.json().value("fs").toString() == QLatin1String("right:"))
                c.setStopped(true);
        });
        server.clearRequests();
        Collected out;
        const auto outcome = walk(c, out);
        QVERIFY(!outcome.finished);
        QVERIFY(out.batches.isEmpty());
        QCOMPARE(listRequests(server), 2);
    }

    // A new walk on the same comparator ends the older one at its next
    // check: its late listing adds nothing and lists nothing more.
    void newWalkSupersedesOld()
    {
        FakeHttpServer server;
        selectScripted(server);
        server.setHandler([](const FakeHttpServer::Request &r) {
            if (r.pathOnly() != "/operations/list")
                return FakeHttpServer::Response::json({{"version", "v1.60.1"}});
            const QString remote = r.json().value("remote").toString();
            if (remote == QLatin1String("old"))
                return listReply({listEntry("old/o.txt", 1)}, 300);
            return listReply({listEntry(remote + "/n.txt", 1)});
        });
        server.clearRequests();
        FolderComparator c(QStringLiteral("left"), QStringLiteral("old"), QStringLiteral("right"), QStringLiteral("old"));
        QStringList oldBatches;
        auto oldWalk = c.compareFolders(QStringLiteral("old"), QStringLiteral("old"), std::nullopt, [&](CompareBatch b) {
            oldBatches << batchText(b);
            return true;
        });
        QVERIFY(server.waitForRequests(1));
        c.setFolderPath(QStringLiteral("new"), QStringLiteral("new"));
        Collected out;
        QVERIFY(walk(c, out).finished);
        QCOMPARE(out.batches, QStringList{"n.txt|n.txt|equal"});
        const auto oldOutcome = QCoro::waitFor(oldWalk);
        QVERIFY(!oldOutcome.finished);
        QVERIFY(oldBatches.isEmpty());
        // Both sides of a folder are asked at once: the old walk's two, the new one's two.
        QCOMPARE(listRequests(server), 4);
    }

    // A folder that cannot be listed is not an empty folder: the walk ends
    // and names it, and no one-sided rows are made up for the other side.
    void failedListingEndsWalk()
    {
        ScaledClock clock(0.001);
        ClockOverride over(&clock);
        FakeHttpServer server;
        selectScripted(server);
        server.setHandler([](const FakeHttpServer::Request &r) {
            if (r.pathOnly() != "/operations/list")
                return FakeHttpServer::Response::json({{"version", "v1.60.1"}});
            if (r.json().value("fs").toString() == QLatin1String("left:"))
                return listReply({listEntry("docs/a.txt", 1)});
            return FakeHttpServer::Response::json({{"error", "directory not found"}}, 404);
        });
        FolderComparator c(QStringLiteral("left"), QStringLiteral("docs"), QStringLiteral("right"), QStringLiteral("docs"));
        Collected out;
        const auto outcome = walk(c, out);
        QVERIFY(!outcome.finished);
        QCOMPARE(outcome.failedListing, std::optional<QString>(QStringLiteral("right:docs")));
        QVERIFY(out.batches.isEmpty());
    }

    // Folders are listed several at once and ahead of the walk: a slow
    // folder does not hold up the listing of those after it, and the rows
    // still come in the walk's order.
    void listsAheadKeepingTheOrder()
    {
        FakeHttpServer server;
        selectScripted(server);
        auto tree = std::make_shared<ScriptedTree>();
        tree->folders[""] = {listEntry("r.txt", 1), listEntry("a", -1, true), listEntry("b", -1, true),
                             listEntry("c", -1, true)};
        tree->folders["a"] = {listEntry("a/a1.txt", 1), listEntry("a/x", -1, true)};
        tree->folders["a/x"] = {listEntry("a/x/x1.txt", 1)};
        tree->folders["b"] = {listEntry("b/b1.txt", 1)};
        tree->folders["c"] = {listEntry("c/c1.txt", 1)};
        tree->delays["a"] = 300;
        serveTree(server, tree);
        server.clearRequests();
        FolderComparator c(QStringLiteral("left"), QString(), QStringLiteral("right"), QString());
        Collected out;
        QVERIFY(walk(c, out).finished);
        const QStringList expected{
            "r.txt|r.txt|equal", "a|a|none", "a1.txt|a1.txt|equal", "a/x|a/x|none", "x1.txt|x1.txt|equal",
            "b|b|none",          "b1.txt|b1.txt|equal",           "c|c|none",        "c1.txt|c1.txt|equal",
        };
        QCOMPARE(out.batches, expected);
        // "b" and "c" were asked while "a" was still being listed.
        QVERIFY(firstListingOf(server, "b") >= 0);
        QVERIFY(firstListingOf(server, "c") < firstListingOf(server, "a/x"));
        QVERIFY(firstListingOf(server, "b") < firstListingOf(server, "a/x"));
    }

    // While the walk waits for a slow folder, only the next few folders
    // are listed ahead, not the whole level.
    void listsAheadOnlyTheNextFolders()
    {
        FakeHttpServer server;
        selectScripted(server);
        auto tree = std::make_shared<ScriptedTree>();
        QStringList expected;
        for (int i = 0; i < 100; ++i) {
            const QString name = QStringLiteral("d%1").arg(i, 3, 10, QLatin1Char('0'));
            tree->folders[""].append(listEntry(name, -1, true));
            tree->folders[name] = {listEntry(name + "/f.txt", 1)};
            expected << name + "|" + name + "|none" << "f.txt|f.txt|equal";
        }
        tree->delays["d000"] = 500;
        serveTree(server, tree);
        server.clearRequests();
        FolderComparator c(QStringLiteral("left"), QString(), QStringLiteral("right"), QString());
        QStringList batches;
        int askedWhenFirstListed = -1;
        const auto outcome = QCoro::waitFor(c.compareFolders(QString(), QString(), std::nullopt, [&](CompareBatch b) {
            batches << batchText(b);
            if (batches.size() == 2)
                askedWhenFirstListed = listRequests(server);
            return true;
        }));
        QVERIFY(outcome.finished);
        QCOMPARE(batches, expected);
        // The root and at most the folders listed ahead, each on both sides.
        QVERIFY2(askedWhenFirstListed <= 2 + 2 * FolderComparator::kFoldersAhead,
                 qPrintable(QString::number(askedWhenFirstListed)));
        QCOMPARE(listRequests(server), 202);
    }

    // With tight limits the listings held ahead are dropped when a level met
    // meanwhile comes first, and listed again in their turn: nothing is lost
    // and the order holds.
    void dropsWhatIsHeldTooFarAhead()
    {
        FakeHttpServer server;
        selectScripted(server);
        auto tree = std::make_shared<ScriptedTree>();
        tree->folders[""] = {listEntry("A", -1, true), listEntry("B", -1, true), listEntry("C", -1, true)};
        tree->folders["A"] = {listEntry("A/A1", -1, true), listEntry("A/A2", -1, true), listEntry("A/A3", -1, true)};
        for (const char *folder : {"A/A1", "A/A2", "A/A3", "B", "C"})
            tree->folders[folder] = {listEntry(QString::fromLatin1(folder) + "/f.txt", 1)};
        serveTree(server, tree);
        FolderComparator c(QStringLiteral("left"), QString(), QStringLiteral("right"), QString());
        c.setListingLimits({2, 2, 2});
        Collected out;
        QVERIFY(walk(c, out).finished);
        const QStringList expected{
            "A|A|none",       "A/A1|A/A1|none", "f.txt|f.txt|equal", "A/A2|A/A2|none", "f.txt|f.txt|equal",
            "A/A3|A/A3|none", "f.txt|f.txt|equal", "B|B|none",       "f.txt|f.txt|equal", "C|C|none",
            "f.txt|f.txt|equal",
        };
        QCOMPARE(out.batches, expected);
        // "B" was listed ahead, dropped for A's subfolders, and listed again.
        QCOMPARE(tree->asked.value("left:B"), 2);
        QCOMPARE(tree->asked.value("right:B"), 2);
    }

    // Stop while several listings are under way: the walk ends at once,
    // their replies add nothing and nothing more is listed.
    void stopWhileListingAhead()
    {
        FakeHttpServer server;
        selectScripted(server);
        auto tree = std::make_shared<ScriptedTree>();
        for (int i = 0; i < 10; ++i) {
            const QString name = QStringLiteral("d%1").arg(i);
            tree->folders[""].append(listEntry(name, -1, true));
            tree->folders[name] = {listEntry(name + "/f.txt", 1)};
            tree->delays[name] = 200;
        }
        serveTree(server, tree);
        int answered = 0;
        connect(&server, &FakeHttpServer::responseSent, this, [&answered] { ++answered; });
        server.clearRequests();
        FolderComparator c(QStringLiteral("left"), QString(), QStringLiteral("right"), QString());
        // Three folders at once (as many requests as the link has connections).
        c.setListingLimits({6, FolderComparator::kFoldersAhead, FolderComparator::kFoldersHeld});
        // Stopped once they are all being listed.
        connect(&server, &FakeHttpServer::requestReceived, this, [&c, &server] {
            if (listRequests(server) == 2 + 6)
                c.setStopped(true);
        });
        Collected out;
        const auto outcome = walk(c, out);
        QVERIFY(!outcome.finished);
        QCOMPARE(out.batches, QStringList{"d0|d0|none"});
        QTRY_COMPARE(answered, server.requestCount());
        QCOMPARE(listRequests(server), 8);
        QCOMPARE(out.batches, QStringList{"d0|d0|none"});
    }

    // The consumer cancelling stops the walk at that batch.
    void consumerCancels()
    {
        RcloneServer rclone;
        QVERIFY(rclone.start());
        QVERIFY(rclone.writeFile(QStringLiteral("left"), QStringLiteral("a/b/c.txt"), "1"));
        selectConnection(rclone.address(), rclone.user(), rclone.password());
        FolderComparator c(QStringLiteral("left"), QString(), QStringLiteral("right"), QString());
        Collected out;
        out.cancelAfterFirst = true;
        QVERIFY(!walk(c, out).finished);
        QCOMPARE(out.batches, QStringList{"a|-|none"});
    }
};

TARN_TEST_MAIN(TestFolderComparator)
#include "test_folder_comparator.moc"
