/*
 * Runs the comparison dialog's state without its dialog and checks the rows, counters, status line
 * and signals it produces. startComparison is a coroutine that lists both sides over the current
 * connection, which leads either to a real rclone or to a fake HTTP server with a scripted
 * handler. The file totals come from separate size queries and gather in
 * CompareRetrievingNotifier, possibly after the run has ended, so tests poll for them with QTRY
 * macros. Rules, settings, totals and connection are shared by the whole process: init resets the
 * first three and cleanup drops the connection.
 */
#include "compare_test_util.h"
#include "controller/rc_test_helpers.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/api.h"
#include "controller/compare/compare_retrieving_notifier.h"
#include "controller/compare/filter_settings_notifier.h"
#include "controller/compare/sync_folder_compare_state.h"
#include "controller/shared_state/settings_controller.h"
#include "l10n/localization_scope.h"
#include "model/remote_item.h"
#include "util/clock.h"
#include "db/preferences.h"

#include <QScopeGuard>
#include <QSignalSpy>

// Lets the hashChoice table hold remotes as columns.
Q_DECLARE_METATYPE(RemoteItemPtr)

namespace {
// Counts the queries for totals apart from the listings, because a run sends both kinds.
int sizeRequests(const FakeHttpServer &server)
{
    int n = 0;
    for (const auto &r : server.requests())
        n += r.pathOnly() == "/operations/size" ? 1 : 0;
    return n;
}

// A scripted rclone: every folder lists as empty unless `lists` names it
// ("<fs>|<remote>"), every size query counts `count` files.
FakeHttpServer::Handler scriptedRun(QHash<QString, QJsonArray> lists, qint64 count = 0)
{
    // Captures by value, since the handler is called long after this function has returned. A
    // folder not named in `lists` gives an empty array, so it lists as empty and not as an error.
    // The root of the left remote has the key "left:|", with nothing after the bar.
    return [lists, count](const FakeHttpServer::Request &r) {
        const QJsonObject body = r.json();
        if (r.pathOnly() == "/operations/list")
            return listReply(lists.value(body.value("fs").toString() + "|" + body.value("remote").toString()));
        if (r.pathOnly() == "/operations/size")
            return FakeHttpServer::Response::json({{"count", count}, {"bytes", 0}});
        // Other requests get a version reply, so the connection's own queries succeed too.
        return FakeHttpServer::Response::json({{"version", "v1.60.1"}});
    };
}

// Clears first, so the store holds exactly the given rules and nothing added earlier.
void storeRules(const QList<ExcludeRule> &rules)
{
    FilterSettingsNotifier &n = FilterSettingsNotifier::instance();
    n.clearFilters();
    for (const ExcludeRule &r : rules)
        n.addFilter(r);
    n.saveFilters();
}

// Sets fsInfo by hand, so the hash list is there without asking a server. The order of `hashes`
// counts, because the choice can fall on the first one.
RemoteItemPtr remoteWithHashes(const QString &name, const QString &type, QStringList hashes, bool local = false)
{
    auto item = std::make_shared<RemoteItem>(name, type);
    item->isLocal = local;
    RemoteFsInfo info;
    info.hashes = hashes;
    item->fsInfo = info;
    return item;
}
} // namespace

// One comparison run of the dialog's state: the start checks, the totals,
// the filter, the statistics, stopping and what the user is told.
class TestCompareRun : public QObject {
    Q_OBJECT

private:
    // Owned here, while GlobalWidgetRef gets only the raw pointer. cleanup therefore sets that
    // reference to null before the next init replaces the object.
    std::unique_ptr<QObject> _page;

private Q_SLOTS:
    // The preferences are renewed before the filters and the setting are reset, so those resets
    // land in the fresh store. The completion setting is switched on because several tests count
    // that signal.
    void init()
    {
        TestEnv::freshPreferences();
        FilterSettingsNotifier::instance().clearFilters();
        SettingsController::instance().updateShowComparisonCompleted(true);
        CompareRetrievingNotifier::instance().clearValue();
        _page = std::make_unique<QObject>();
        GlobalWidgetRef::set(_page.get());
    }
    // The servers are locals of the test functions and are gone by now, so the connection that
    // pointed to them is dropped before the next test.
    void cleanup()
    {
        ConnectionController::resetInstance();
        GlobalWidgetRef::set(nullptr);
    }

    void locationsWhenOpened_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::addColumn<QString>("leftName");
        QTest::addColumn<QString>("rightName");
        // One colon at the end is taken off. In the next row C:/ keeps its colon, because it does
        // not stand last.
        QTest::newRow("trailing colons") << "gdrive:" << "box:" << "gdrive" << "box";
        QTest::newRow("drive root stays") << "C:/" << "/" << "C:/" << "/";
        // A side without a place stays empty: never the other side's remote (and its root).
        QTest::newRow("an empty side stays empty") << "gdrive:" << "" << "gdrive" << "(none)";
        QTest::newRow("no remote") << "" << "" << "(none)" << "(none)";
    }
    void locationsWhenOpened()
    {
        QFETCH(QString, left);
        QFETCH(QString, right);
        QFETCH(QString, leftName);
        QFETCH(QString, rightName);
        SyncFolderCompareDlgState s(left, QStringLiteral("a"), right, QStringLiteral("b"));
        // The name is an optional, and "(none)" marks an unset one, which keeps it apart from a
        // name that is set but empty.
        QCOMPARE(s.leftRemoteName.value_or(QStringLiteral("(none)")), leftName);
        QCOMPARE(s.rightRemoteName.value_or(QStringLiteral("(none)")), rightName);
        QCOMPARE(s.leftPath, QStringLiteral("a"));
        QCOMPARE(s.rightPath, QStringLiteral("b"));
    }

    // The same remote and folder on both sides is refused before anything
    // is listed or counted; the same remote with other folders runs, also
    // when one lies inside the other.
    void sameLocationIsRefused_data()
    {
        QTest::addColumn<QString>("leftRemote");
        QTest::addColumn<QString>("leftPath");
        QTest::addColumn<QString>("rightRemote");
        QTest::addColumn<QString>("rightPath");
        QTest::addColumn<bool>("refused");
        QTest::newRow("same") << "left" << "docs" << "left" << "docs" << true;
        // Names are compared without the trailing colon, so both spellings mean the same remote.
        QTest::newRow("colon differs only") << "left:" << "docs" << "left" << "docs" << true;
        // A side without a remote is refused even when the other side is complete. This row and
        // the next two cover the right, both and the left side.
        QTest::newRow("one panel") << "left" << "docs" << "" << "docs" << true;
        QTest::newRow("nothing chosen") << "" << "" << "" << "" << true;
        QTest::newRow("left remote missing") << "" << "docs" << "right" << "docs" << true;
        QTest::newRow("folder inside the other") << "left" << "docs" << "left" << "docs/sub" << false;
        QTest::newRow("other remote") << "left" << "docs" << "right" << "docs" << false;
    }
    void sameLocationIsRefused()
    {
        QFETCH(QString, leftRemote);
        QFETCH(QString, leftPath);
        QFETCH(QString, rightRemote);
        QFETCH(QString, rightPath);
        QFETCH(bool, refused);
        FakeHttpServer server;
        selectScripted(server);
        server.setHandler(scriptedRun({}));
        // Forgets the requests made while connecting, so the counts below belong to the run alone.
        server.clearRequests();
        SyncFolderCompareDlgState s(leftRemote, leftPath, rightRemote, rightPath);
        QSignalSpy messages(&s, &SyncFolderCompareDlgState::messageRequested);
        QCoro::waitFor(s.startComparison());
        QVERIFY(!s.isComparing);
        if (refused) {
            QCOMPARE(messages.size(), 1);
            QCOMPARE(messages[0][0].toString(), QStringLiteral("Input required"));
            QCOMPARE(messages[0][1].toString(),
                     QStringLiteral("To perform a comparison, you must select two different remotes and paths."));
            // Not even a size query is sent: the check comes before the first request of a run.
            QCOMPARE(server.requestCount(), 0);
        } else {
            QCOMPARE(messages.size(), 0);
            // Both roots list as empty, so there is one listing for each side and no deeper one.
            // The size queries are polled for because the run does not wait for them.
            QCOMPARE(listRequests(server), 2);
            QTRY_COMPARE(sizeRequests(server), 2);
        }
    }

    // A whole run on real folders, the left one through the local root "/":
    // rows, counters, the filter's count, the changed-folder lists, the
    // completion counts and the extension statistics.
    void runOnRealFolders()
    {
        RcloneServer rclone;
        QVERIFY(rclone.start());
        const QString l = QStringLiteral("left");
        const QString r = QStringLiteral("right");
        // The length of the content is the file's size. b.txt has 2 bytes on the left and 1 on the
        // right and must differ; a.txt and sub/c.txt match on both sides.
        for (const auto &[path, content] : QList<QPair<QString, QByteArray>>{
                 {"a.txt", "1"}, {"b.txt", "22"}, {"song.mp3", "x"}, {"sub/c.txt", "333"}, {"sub/d.txt", "4"},
                 {"sub/Makefile", "m"}, {"sub/archive.TAR.GZ", "z"}})
            QVERIFY(rclone.writeFile(l, path, content));
        for (const auto &[path, content] : QList<QPair<QString, QByteArray>>{
                 {"a.txt", "1"}, {"b.txt", "2"}, {"song.mp3", "x"}, {"sub/c.txt", "333"}, {"sub/e.txt", "5"}})
            QVERIFY(rclone.writeFile(r, path, content));
        selectConnection(rclone.address(), rclone.user(), rclone.password());
        // Excludes song.mp3, which exists on both sides. It must be absent from the rows, the
        // sizes and the statistics, and appear only as filtered out.
        storeRules({{ExcludeRuleType::existRule, QStringLiteral("*.mp3"), false, 0}});

        // The left remote is the root "/", so the path goes without its leading slash, which
        // mid(1) cuts off.
        SyncFolderCompareDlgState s(QStringLiteral("/"), rclone.dataDir(l).mid(1), r, QString());
        QSignalSpy completion(&s, &SyncFolderCompareDlgState::completionRequested);
        QSignalSpy finished(&s, &SyncFolderCompareDlgState::runFinished);
        QCoro::waitFor(s.startComparison());
        QVERIFY(!s.isComparing);
        QCOMPARE(finished.size(), 1);

        QStringList rows = rowsText(s.compareItems);
        QCOMPARE(rows.mid(0, 3), (QStringList{"a.txt|a.txt|equal", "b.txt|b.txt|notEqual", "sub|sub|none"}));
        // The rows of sub are sorted before they are compared, so the test does not depend on
        // their order. The root's rows above have a fixed one.
        rows = rows.mid(3);
        rows.sort();
        QCOMPARE(rows, (QStringList{"-|e.txt|copyToLeft", "Makefile|-|copyToRight", "archive.TAR.GZ|-|copyToRight",
                                    "c.txt|c.txt|equal", "d.txt|-|copyToRight"}));
        QCOMPARE(s.visibleItems.size(), s.compareItems.size());
        // Seven files on the left and five on the right, each less song.mp3. The size further down
        // adds a, b, c, d, Makefile and the archive: 9 bytes.
        QCOMPARE(s.leftFileCount, 6);
        QCOMPARE(s.rightFileCount, 4);
        QCOMPARE(s.leftFolderCount, 1);
        QCOMPARE(s.rightFolderCount, 1);
        QCOMPARE(s.leftTotalSize, 1 + 2 + 3 + 1 + 1 + 1);
        // The dropped pair counts once for each side.
        QCOMPARE(s.filteredOutCount, 2);
        // The root's change (b.txt) counts nowhere; sub holds four.
        QCOMPARE(s.sortedCountList, (QList<QPair<int, qint64>>{{2, 4}}));
        // Adds up bytes instead of files: d.txt, Makefile, archive.TAR.GZ and e.txt have one byte
        // each, so this also comes to 4. c.txt is equal and adds nothing. The 2 is the position of
        // sub among the rows.
        QCOMPARE(s.sortedSizeList, (QList<QPair<int, qint64>>{{2, 4}}));

        QCOMPARE(completion.size(), 1);
        const auto counts = completion[0][0].value<SyncFolderCompareDlgState::CompletionCounts>();
        // Only file rows count. d.txt, Makefile and the archive are on the left only, e.txt is on
        // the right only, b.txt differs, and a.txt and c.txt are identical. The folder row and the
        // filtered pair appear in none of the four.
        QCOMPARE(counts.leftOnly, 3);
        QCOMPARE(counts.rightOnly, 1);
        QCOMPARE(counts.different, 1);
        QCOMPARE(counts.identical, 2);

        // Counts the compared files of each side by extension, so there is no mp3 entry. TAR.GZ is
        // counted as gz.
        QCOMPARE(s.leftExtensionStats, (QMap<QString, qint64>{{"txt", 4}, {"(no ext)", 1}, {"gz", 1}}));
        QCOMPARE(s.rightExtensionStats, (QMap<QString, qint64>{{"txt", 4}}));

        // rclone's totals (7 + 5 files; the local one asked for as an
        // absolute path) meet the compared count.
        QTRY_COMPARE(CompareRetrievingNotifier::instance().state(), 12);
        // The filtered files count as dealt with: 6 + 4 compared and 2 filtered make 12. Without
        // them the run would look as if it had stopped short.
        QCOMPARE(s.statusText(), QStringLiteral("All data retrieved (12 / 12 compared), 2 filtered out"));
    }

    // With hashes asked for, two local sides compare by crc32: equal sizes
    // with other contents differ.
    void hashesBetweenLocalFolders()
    {
        RcloneServer rclone;
        QVERIFY(rclone.start());
        // Both files have 4 bytes, so size alone cannot tell them apart and the first run reports
        // them as equal.
        QVERIFY(rclone.writeFile(QStringLiteral("left"), QStringLiteral("f.txt"), "abcd"));
        QVERIFY(rclone.writeFile(QStringLiteral("right"), QStringLiteral("f.txt"), "wxyz"));
        selectConnection(rclone.address(), rclone.user(), rclone.password());
        SyncFolderCompareDlgState s(QStringLiteral("/"), rclone.dataDir(QStringLiteral("left")).mid(1),
                                    QStringLiteral("/"), rclone.dataDir(QStringLiteral("right")).mid(1));
        QCoro::waitFor(s.startComparison());
        QCOMPARE(rowsText(s.compareItems), QStringList{"f.txt|f.txt|equal"});
        // Read anew at each start, so the same state object can run again with hashes and replace
        // its rows.
        s.useHashes = true;
        QCoro::waitFor(s.startComparison());
        QCOMPARE(rowsText(s.compareItems), QStringList{"f.txt|f.txt|notEqual"});
    }

    // Two local sides use crc32. With one local side the remote decides: crc32 if it has it,
    // otherwise the first hash in its list. Two remotes need a common hash, and crc32 goes before
    // md5, and md5 before the first one shared. An empty text means that no hash can be used.
    void hashChoice_data()
    {
        QTest::addColumn<RemoteItemPtr>("left");
        QTest::addColumn<RemoteItemPtr>("right");
        QTest::addColumn<QString>("hash");
        const auto local = RemoteItem::localRoot(QStringLiteral("/"), QStringLiteral("/"));
        const auto drive = remoteWithHashes("gd", "drive", {"md5", "sha1", "sha256"});
        const auto box = remoteWithHashes("box", "box", {"sha1"});
        const auto s3 = remoteWithHashes("s3", "s3", {"md5"});
        const auto crc = remoteWithHashes("x", "sftp", {"md5", "crc32"});
        const auto crc2 = remoteWithHashes("y", "sftp", {"sha1", "crc32", "md5"});
        const auto none = remoteWithHashes("n", "webdav", {});
        // isLocal is false here, so it is the type "local" alone that makes this remote count as
        // local.
        const auto localType = remoteWithHashes("mine", "local", {});
        QTest::newRow("local, local") << local << local << "crc32";
        QTest::newRow("local remote type counts as local") << localType << local << "crc32";
        QTest::newRow("local, remote: its first") << local << drive << "md5";
        QTest::newRow("local, remote with crc32") << local << crc << "crc32";
        QTest::newRow("remote, local") << box << local << "sha1";
        QTest::newRow("local, remote without hashes") << local << none << "";
        // Both also share md5, and it stands first in one of the lists, yet crc32 is taken.
        QTest::newRow("remotes: crc32 on both") << crc << crc2 << "crc32";
        QTest::newRow("remotes: md5 on both") << drive << s3 << "md5";
        // drive offers md5, sha1 and sha256, box only sha1, so sha1 is what they share.
        QTest::newRow("remotes: first in common") << drive << box << "sha1";
        QTest::newRow("remotes: nothing in common") << box << s3 << "";
        QTest::newRow("remotes: one without") << none << drive << "";
    }
    void hashChoice()
    {
        QFETCH(RemoteItemPtr, left);
        QFETCH(RemoteItemPtr, right);
        QFETCH(QString, hash);
        QCOMPARE(SyncFolderCompareDlgState::chooseHashType(*left, *right).value_or(QString()), hash);
    }

    // With hashes asked for, a remote the list does not know ends the run
    // before anything is listed.
    void unknownRemoteWithHashes()
    {
        FakeHttpServer server;
        selectScripted(server);
        server.setHandler(scriptedRun({}));
        server.clearRequests();
        SyncFolderCompareDlgState s(QStringLiteral("nosuch"), QString(), QStringLiteral("/"), QStringLiteral("tmp"));
        s.useHashes = true;
        QCoro::waitFor(s.startComparison());
        QVERIFY(!s.isComparing);
        // No listing at all shows that the remotes are looked up for their hashes before the walk
        // begins.
        QCOMPARE(listRequests(server), 0);
    }

    // The compared number is left + right + filtered, and the total is the larger of that and the
    // reported count. A finished run says "All data retrieved" only when the two are equal: 3 of
    // 10 is "Data retrieved", while 3 + 2 + 3 of 8 is all.
    void statusTexts_data()
    {
        QTest::addColumn<bool>("comparing");
        QTest::addColumn<qint64>("left");
        QTest::addColumn<qint64>("right");
        QTest::addColumn<qint64>("filtered");
        QTest::addColumn<qint64>("reported");
        QTest::addColumn<QString>("text");
        QTest::newRow("running") << true << 2LL << 1LL << 0LL << 10LL << "Retrieving data... (3 / 10)";
        // No total has arrived yet, so the compared 2 + 1 stands in for it and the line does not
        // read 3 / 0.
        QTest::newRow("running, no total yet") << true << 2LL << 1LL << 0LL << 0LL << "Retrieving data... (3 / 3)";
        QTest::newRow("stopped short") << false << 2LL << 1LL << 0LL << 10LL << "Data retrieved (3 / 10 compared)";
        QTest::newRow("all") << false << 3LL << 2LL << 0LL << 5LL << "All data retrieved (5 / 5 compared)";
        QTest::newRow("total never below compared") << false << 3LL << 2LL << 0LL << 1LL
                                                    << "All data retrieved (5 / 5 compared)";
        QTest::newRow("filtered") << false << 3LL << 2LL << 3LL << 8LL
                                  << "All data retrieved (8 / 8 compared), 3 filtered out";
    }
    void statusTexts()
    {
        QFETCH(bool, comparing);
        QFETCH(qint64, left);
        QFETCH(qint64, right);
        QFETCH(qint64, filtered);
        QFETCH(qint64, reported);
        QFETCH(QString, text);
        SyncFolderCompareDlgState s(QStringLiteral("a"), QString(), QStringLiteral("b"), QString());
        // The fields are set by hand and no run is started, so the text depends on nothing but
        // them and the notifier's total.
        s.isComparing = comparing;
        s.leftFileCount = left;
        s.rightFileCount = right;
        s.filteredOutCount = filtered;
        // The total is shared and adds up, so it is set to zero before this row's count goes in.
        CompareRetrievingNotifier::instance().clearValue();
        CompareRetrievingNotifier::instance().addFileCount(reported);
        QCOMPARE(s.statusText(), text);
    }

    // Stop while a listing is pending ends the run at once with the rows so
    // far; Reload right away starts a clean run that the stopped run's late
    // listing and late totals never reach.
    void stopThenReloadNeverMixes()
    {
        FakeHttpServer server;
        selectScripted(server);
        int listCalls = 0;
        int sizeCalls = 0;
        server.setHandler([&](const FakeHttpServer::Request &r) {
            const QJsonObject body = r.json();
            if (r.pathOnly() == "/operations/size") {
                // The first run's totals come late and big (before its late listing).
                const bool first = ++sizeCalls <= 2;
                // A run asks for one total per side, so the first two queries belong to the
                // stopped run. Its 1000s could not be overlooked in the final total, which must be
                // 1 + 1 = 2.
                auto reply = FakeHttpServer::Response::json({{"count", first ? 1000 : 1}, {"bytes", 0}});
                reply.delayBeforeStatusMs = first ? 200 : 0;
                return reply;
            }
            if (r.pathOnly() != "/operations/list")
                return FakeHttpServer::Response::json({{"version", "v1.60.1"}});
            // The expected order is left root, right root and sub for the first run, then the two
            // roots of the second.
            ++listCalls;
            const bool left = body.value("fs").toString() == QLatin1String("left:");
            const QString remote = body.value("remote").toString();
            if (remote == QLatin1String("sub"))
                return listReply({listEntry("sub/late.txt", 1)}, 400);
            if (!left)
                return listReply({});
            // Relies on the left root being the first listing of all. Later calls for the left
            // root belong to the reloaded run and give it another file, so rows of the two runs
            // can be told apart.
            if (listCalls == 1) // the first run's root
                return listReply({listEntry("first.txt", 1), listEntry("sub", -1, true)});
            return listReply({listEntry("second.txt", 1)});
        });
        server.clearRequests();

        SyncFolderCompareDlgState s(QStringLiteral("left"), QString(), QStringLiteral("right"), QString());
        QSignalSpy finished(&s, &SyncFolderCompareDlgState::runFinished);
        QSignalSpy completion(&s, &SyncFolderCompareDlgState::completionRequested);
        // Not awaited yet: the run goes on while the test polls. The task is kept so that the test
        // can wait for it after the reload.
        auto first = s.startComparison();
        // The root's rows and the folder row are in; "sub" is being listed.
        QTRY_COMPARE(listCalls, 3);
        QCOMPARE(rowsText(s.compareItems), (QStringList{"first.txt|-|copyToRight", "sub|-|none"}));
        // Takes effect before it returns, although the listing of sub is still open: the flags are
        // set and both signals have been sent.
        s.stopComparison();
        QVERIFY(!s.isComparing);
        QVERIFY(s.isStopRequested);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(completion.size(), 1);
        // Only first.txt counts. The folder row sub is on the left only as well, but it is not a
        // file.
        QCOMPARE(completion[0][0].value<SyncFolderCompareDlgState::CompletionCounts>().leftOnly, 1);

        s.reload();
        // reload has already begun the new run when it returns, without waiting for the stopped
        // one to finish.
        QVERIFY(s.isComparing);
        QTRY_VERIFY(!s.isComparing);
        // The stopped run's listing answers last, after its totals.
        QCoro::waitFor(first);
        QCOMPARE(rowsText(s.compareItems), QStringList{"second.txt|-|copyToRight"});
        // Only the totals of the second run are in. The late 1000 from each side would have made
        // it 2002.
        QCOMPARE(CompareRetrievingNotifier::instance().state(), 2);
        QCOMPARE(finished.size(), 2);
        // The stopped run listed nothing after its pending listing.
        QCOMPARE(listCalls, 3 + 2);
    }

    // A rule the glob converter rejects ends the run with its message.
    void rejectedRuleEndsRun()
    {
        FakeHttpServer server;
        selectScripted(server);
        server.setHandler(scriptedRun({}));
        // The rule is ticked and so has to be converted. The same text unticked would not end a
        // run.
        storeRules({{ExcludeRuleType::customRule, QStringLiteral("a***"), true, 0}});
        server.clearRequests();
        SyncFolderCompareDlgState s(QStringLiteral("left"), QString(), QStringLiteral("right"), QString());
        QSignalSpy messages(&s, &SyncFolderCompareDlgState::messageRequested);
        QCoro::waitFor(s.startComparison());
        QVERIFY(!s.isComparing);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0][0].toString(), QStringLiteral("Filter"));
        QCOMPARE(messages[0][1].toString(), QStringLiteral("Too many stars in glob: a***"));
        // The filter is built before the walk, so a bad rule costs no listing.
        QCOMPARE(listRequests(server), 0);
    }

    // A folder rclone cannot list ends the run with an error, keeping the
    // rows so far and inventing no one-sided rows.
    void failedListingEndsRun()
    {
        // The override keeps a pointer to the clock, so the clock is declared first and outlives
        // it. The failing folder is tried three times, and the scaled clock keeps the waits
        // between the tries short.
        ScaledClock clock(0.001);
        ClockOverride over(&clock);
        FakeHttpServer server;
        selectScripted(server);
        server.setHandler([](const FakeHttpServer::Request &r) {
            if (r.pathOnly() == "/operations/list") {
                if (r.json().value("remote").toString() == QLatin1String("sub"))
                    return FakeHttpServer::Response::json({{"error", "permission denied"}}, 500);
                // Both sides get the same listing, which is why a.txt is equal and sub exists on
                // both sides.
                return listReply({listEntry("a.txt", 1), listEntry("sub", -1, true)});
            }
            return FakeHttpServer::Response::json({{"count", 3}, {"version", "v1.60.1"}});
        });
        SyncFolderCompareDlgState s(QStringLiteral("left"), QString(), QStringLiteral("right"), QString());
        QSignalSpy messages(&s, &SyncFolderCompareDlgState::messageRequested);
        QSignalSpy completion(&s, &SyncFolderCompareDlgState::completionRequested);
        QCoro::waitFor(s.startComparison());
        QVERIFY(!s.isComparing);
        // Only the rows from before the failure remain. Treating the failed folder as empty would
        // have made files of the other side look one-sided.
        QCOMPARE(rowsText(s.compareItems), (QStringList{"a.txt|a.txt|equal", "sub|sub|none"}));
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0][0].toString(), QStringLiteral("Error"));
        QCOMPARE(messages[0][1].toString(), QStringLiteral("Failed to fetch file items after 3 attempts: left:sub"));
        // A failed run reports its error only and does not announce completion.
        QCOMPARE(completion.size(), 0);
        // The status line says what failed, never that all was retrieved,
        // and in the language of the interface.
        QCOMPARE(s.statusText(), QStringLiteral("Failed to fetch file items after 3 attempts: left:sub"));
        QVERIFY(LocalizationScope::instance().applyLocale(QLocale(QStringLiteral("de_DE"))));
        // Restores the language at the end of the test, also when a failing check returns early,
        // so later tests still see English texts.
        const auto english = qScopeGuard([] { LocalizationScope::resetForTests(); });
        // The same failure now reads in German without a new run, so its text is put together when
        // it is asked for and not kept as a finished string.
        QCOMPARE(s.statusText(), QStringLiteral("Dateieinträge konnten nach 3 Versuchen nicht abgerufen werden: left:sub"));
        // A new run that lists everything says so again.
        server.setHandler(scriptedRun({{"left:|", {listEntry("x.txt", 1)}}}));
        // Runs on the same state object, so this also shows that the start of a run clears the
        // earlier failure.
        QCoro::waitFor(s.startComparison());
        QVERIFY(s.statusText().startsWith(QLatin1String("Alle Daten abgerufen")));
    }

    // The completion message only while the setting asks for it; the
    // statistics are made either way.
    void completionFollowsSetting()
    {
        FakeHttpServer server;
        selectScripted(server);
        server.setHandler(scriptedRun({{"left:|", {listEntry("x.txt", 1)}}}));
        // init switched this on, and it is turned off for this test only.
        SettingsController::instance().updateShowComparisonCompleted(false);
        SyncFolderCompareDlgState s(QStringLiteral("left"), QString(), QStringLiteral("right"), QString());
        QSignalSpy completion(&s, &SyncFolderCompareDlgState::completionRequested);
        QCoro::waitFor(s.startComparison());
        QCOMPARE(completion.size(), 0);
        // Filled although the completion signal did not come.
        QCOMPARE(s.leftExtensionStats, (QMap<QString, qint64>{{"txt", 1}}));
        // A run without any folder row leaves the changed-folder lists empty.
        QVERIFY(s.sortedCountList.isEmpty());
        QVERIFY(s.sortedSizeList.isEmpty());
    }

    // The display toggles decide which arriving rows are visible.
    void togglesFilterArrivingRows()
    {
        FakeHttpServer server;
        selectScripted(server);
        server.setHandler(scriptedRun({{"left:|", {listEntry("l.txt", 1), listEntry("same.txt", 1), listEntry("d", -1, true)}},
                                    {"right:|", {listEntry("same.txt", 1), listEntry("d", -1, true)}}}));
        // Stored before loadDisplayPreferences is called, which copies it into the state's flag.
        Preferences::instance().setBool(QStringLiteral("isShowCopyToRight"), true);
        SyncFolderCompareDlgState s(QStringLiteral("left"), QString(), QStringLiteral("right"), QString());
        s.loadDisplayPreferences();
        QVERIFY(s.isShowCopyToRight);
        QSignalSpy appended(&s, &SyncFolderCompareDlgState::rowsAppended);
        QCoro::waitFor(s.startComparison());
        // compareItems holds each row whatever the toggles say. same.txt is equal on both sides
        // and is left out of visibleItems only.
        QCOMPARE(rowsText(s.compareItems).size(), 3);
        // Folder rows keep their flag while a run adds them.
        QCOMPARE(rowsText(s.visibleItems), (QStringList{"l.txt|-|copyToRight", "d|d|none"}));
        // One signal for each group of new visible rows. Its first argument is the index in
        // visibleItems where they begin: l.txt at 0, the folder d at 1. The hidden same.txt takes
        // up no index.
        QCOMPARE(appended.size(), 2);
        QCOMPARE(appended[0][0].toInt(), 0);
        QCOMPARE(appended[1][0].toInt(), 1);
    }

    // The part after the last dot, in lower case. No dot, or nothing after it, gives "(no ext)". A
    // leading dot is treated like any other, so .bashrc has the extension bashrc.
    void extensions_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("ext");
        QTest::newRow("lower") << "a.txt" << "txt";
        QTest::newRow("upper, two dots") << "archive.TAR.GZ" << "gz";
        QTest::newRow("none") << "Makefile" << "(no ext)";
        QTest::newRow("ends in a dot") << "x." << "(no ext)";
        QTest::newRow("hidden file") << ".bashrc" << "bashrc";
    }
    void extensions()
    {
        QFETCH(QString, name);
        QFETCH(QString, ext);
        QCOMPARE(SyncFolderCompareDlgState::extensionOf(name), ext);
    }
};

TARN_TEST_MAIN(TestCompareRun)
#include "test_compare_run.moc"
