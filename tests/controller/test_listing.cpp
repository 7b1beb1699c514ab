/*
 * Checks how a folder listing turns operations/list replies into file items, and what it does when
 * the server fails, stalls or answers badly. Reply shapes come from a real rclone process;
 * retries, shared requests and the cache run against a scripted server that hands out queued
 * replies, with a fake clock where time matters. Outcomes are judged by the items returned, the
 * number of list requests the server saw and the rows in the API call log. Log, cache, page and
 * connection are shared state, so init() and cleanup() reset them, and each test selects its
 * connection before fetching.
 */
#include "fake_http_server.h"
#include "rc_test_helpers.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/api.h"
#include "controller/api_listing.h"
#include "util/clock.h"

#include <QDir>

namespace {
// Name is the part after the last slash: "d/x" gives "x", and "f" stays "f". ID and Hashes are
// left out; tests that need them add them to the result.
QJsonObject entry(const QString &path, qint64 size, bool dir = false)
{
    return {{"Path", path}, {"Name", path.section('/', -1)}, {"Size", size}, {"MimeType", "text/plain"},
            {"ModTime", "2026-01-05T09:00:00Z"}, {"IsDir", dir}};
}

// An empty array still makes a valid reply, a folder with no entries, which is not the same as a
// failed listing.
FakeHttpServer::Response listReply(const QJsonArray &list)
{
    return FakeHttpServer::Response::json({{"list", list}});
}

// Counts listing calls alone, so other requests sent to the same server don't disturb the expected
// numbers.
int listRequests(const FakeHttpServer &server)
{
    int n = 0;
    for (const auto &r : server.requests())
        n += r.pathOnly() == "/operations/list" ? 1 : 0;
    return n;
}
}

// Folder listings: real rclone for the reply shapes, a scripted server and a
// fake clock for the retries and the cache.
class TestListing : public QObject {
    Q_OBJECT

private:
    // Stands in for the page that GlobalWidgetRef points to. The reference is a plain pointer, so
    // this object has to live until cleanup() sets it to null. Without a page, failed listings
    // write no log row.
    std::unique_ptr<QObject> _page;

private Q_SLOTS:
    // Many tests list the same folder, left:d, so a cache entry or log row kept from an earlier
    // test would change their counts.
    void init()
    {
        TestEnv::freshPreferences();
        APICallLogNotifier::instance().clearLogs();
        API::clearFileItemCache();
        _page = std::make_unique<QObject>();
        GlobalWidgetRef::set(_page.get());
    }
    // The test's server is a local object and already gone at this point, so the connection that
    // pointed to it is dropped too.
    void cleanup()
    {
        ConnectionController::resetInstance();
        GlobalWidgetRef::set(nullptr);
    }

    void listsRealFolders_data()
    {
        QTest::addColumn<bool>("local");
        QTest::newRow("alias remote") << false;
        QTest::newRow("local root") << true;
    }
    void listsRealFolders()
    {
        QFETCH(bool, local);
        RcloneServer rclone;
        QVERIFY(rclone.start());
        QVERIFY(rclone.writeFile(QStringLiteral("left"), QStringLiteral("docs/a.txt"), "abc"));
        QVERIFY(rclone.writeFile(QStringLiteral("left"), QStringLiteral("docs/sub/b.txt"), "b"));
        selectConnection(rclone.address(), rclone.user(), rclone.password());

        // With the remote "/" the path is relative to the root, so the leading slash is cut: a
        // data folder /tmp/r/left gives the base "tmp/r/left/". The alias remote already starts at
        // that folder and needs no base.
        const QString base = local ? rclone.dataDir(QStringLiteral("left")).mid(1) + QStringLiteral("/") : QString();
        const FileItemPtr folder = FileItem::folder(local ? QStringLiteral("/") : QStringLiteral("left"),
                                                    base + QStringLiteral("docs"));
        auto items = QCoro::waitFor(API::fetchChildFileItems(folder, false));
        QCOMPARE(items.size(), 2);
        // The checks below go by index, so the items are sorted by name first and don't depend on
        // the order in which rclone reports them.
        std::sort(items.begin(), items.end(), [](const auto &a, const auto &b) { return a->Name < b->Name; });
        QCOMPARE(items[0]->Name, QStringLiteral("a.txt"));
        QCOMPARE(items[0]->Path, base + QStringLiteral("docs/a.txt"));
        QCOMPARE(items[0]->Size, 3);
        QVERIFY(!items[0]->IsDir);
        QCOMPARE(items[1]->Name, QStringLiteral("sub"));
        QVERIFY(items[1]->IsDir);
        // A folder has no size of its own and is reported as -1, unlike an empty file, which would
        // be 0.
        QCOMPARE(items[1]->Size, -1);
        for (const auto &item : items) {
            QCOMPARE(item->ID, std::optional<QString>(item->Path)); // local files have no own id
            QCOMPARE(item->Remote, folder->Remote);
            // Compared by address: the items must hang under the very object passed in, not under
            // an equal copy.
            QCOMPARE(item->parent.get(), folder.get());
        }

        const auto dirs = QCoro::waitFor(API::fetchChildFileItems(folder, true));
        QCOMPARE(dirs.size(), 1);
        QCOMPARE(dirs[0]->Name, QStringLiteral("sub"));

        // With the third argument set, only the file comes back and the folder is left out. The
        // expected hash is the md5 of its three bytes, "abc".
        const auto hashed = QCoro::waitFor(API::fetchChildFileItems(folder, false, true, QStringLiteral("md5")));
        QCOMPARE(hashed.size(), 1);
        QVERIFY(hashed[0]->Hashes.has_value());
        QCOMPARE(hashed[0]->Hashes->value(QStringLiteral("md5")), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
        QVERIFY(logRows().isEmpty());
    }

    void missingFolderWritesOneRow()
    {
        RcloneServer rclone;
        QVERIFY(rclone.start());
        selectConnection(rclone.address(), rclone.user(), rclone.password());
        // The last argument allows a single attempt, so there is no retry pause to sit through on
        // the real clock.
        const auto items = QCoro::waitFor(
            API::fetchChildFileItems(FileItem::folder(QStringLiteral("left"), QStringLiteral("nope")), false, false,
                                     std::nullopt, 1));
        QVERIFY(items.isEmpty());
        QCOMPARE(logRows().size(), 1);
        QCOMPARE(logRows()[0].level, QStringLiteral("ERROR"));
        QCOMPARE(logRows()[0].jobGroupType, QStringLiteral("File List"));
        QCOMPARE(logRows()[0].status, OperationStatus::failed);
        QCOMPARE(logRows()[0].message, QStringLiteral("Failed to fetch file items after 1 attempts: left:nope"));
    }

    // Three attempts pause 1 s, then 2 s; then one row and an empty list.
    void retriesPauseThenGiveUp()
    {
        // The clock is declared before its override, so it is destroyed after it and the override
        // never points to a dead clock. Both must exist before the fetch starts its timers.
        FakeClock clock;
        ClockOverride over(&clock);
        FakeHttpServer server;
        selectScripted(server);
        for (int i = 0; i < 3; ++i)
            server.enqueue(FakeHttpServer::Response::text("busy", 500));

        auto task = API::fetchChildFileItems(FileItem::folder(QStringLiteral("left"), QStringLiteral("d")), false);
        // The reply travels over a real connection, so the check polls until the pause is set up.
        // nextDue() gives the time left, not a point in time: after 1000 ms have passed, the
        // second pause reads 2000, not 3000.
        QTRY_COMPARE(clock.nextDue(), Ms(1000)); // the first attempt failed
        QCOMPARE(listRequests(server), 1);
        // One millisecond short of the pause, the request count must still be 1; the next advance
        // completes the 1000 ms and lets the second attempt go out.
        clock.advance(Ms(999));
        QCOMPARE(listRequests(server), 1);
        clock.advance(Ms(1));
        QTRY_COMPARE(clock.nextDue(), Ms(2000));
        QCOMPARE(listRequests(server), 2);
        clock.advance(Ms(1999));
        QCOMPARE(listRequests(server), 2);
        // Two attempts have failed by now, but nothing is logged while another one is left.
        QVERIFY(logRows().isEmpty());
        clock.advance(Ms(1));
        QTRY_COMPARE(listRequests(server), 3);
        const auto items = QCoro::waitFor(task);
        QVERIFY(items.isEmpty());
        QCOMPARE(logRows().size(), 1);
        QCOMPARE(logRows()[0].message, QStringLiteral("Failed to fetch file items after 3 attempts: left:d"));
    }

    // A listing whose server stalls ends after one silence limit, however
    // many attempts it was allowed, with an error that says so; asked again
    // (the user's refresh), the folder lists.
    void aStalledListingFailsWithinOneSilenceLimit()
    {
        FakeClock clock;
        ClockOverride over(&clock);
        FakeHttpServer server;
        selectScripted(server);
        FakeHttpServer::Response stalled = listReply({});
        // An hour of real time, far longer than the test runs, so only the silence limit on the
        // fake clock can end this request.
        stalled.delayBeforeStatusMs = 3600 * 1000;
        server.enqueue(stalled);
        server.enqueue(listReply({entry(QStringLiteral("d/x"), 1)}));
        const FileItemPtr folder = FileItem::folder(QStringLiteral("left"), QStringLiteral("d"));
        QString failure;
        // Three attempts are allowed, so the single request counted below shows that a timeout is
        // not retried. failure is declared before the task that writes to it and so outlives it.
        auto listing = fetchChildFileItemsOrFailure(folder, false, false, std::nullopt, 3, false, &failure);
        QTRY_COMPARE(listRequests(server), 1);
        // The silence timer must be running before the clock moves. Advancing earlier would fire
        // nothing, and the request would then wait a whole limit more.
        QTRY_VERIFY(clock.pending() > 0);
        clock.advance(API::kSilenceLimit);
        // Polled with a limit instead of awaited, because a listing that went on retrying would
        // block a plain wait.
        QTRY_VERIFY_WITH_TIMEOUT(listing.isReady(), 5000);
        QVERIFY(!QCoro::waitFor(listing).has_value());
        QCOMPARE(listRequests(server), 1);
        QCOMPARE(failure, QStringLiteral("TimeoutException: no data from rclone for 60 seconds"));
        QCOMPARE(logRows().size(), 1);
        // The message counts the attempts made, 1, not the 3 that were allowed.
        QCOMPARE(logRows()[0].message, QStringLiteral("Failed to fetch file items after 1 attempts: left:d"));

        // This variant returns an optional, which keeps a failed listing apart from an empty
        // folder.
        const auto again = QCoro::waitFor(API::tryFetchChildFileItems(folder, false));
        QVERIFY(again.has_value());
        QCOMPARE(again->size(), 1);
    }

    // A reply of several megabytes arrives whole: every entry, in order.
    void bigReplyArrivesWhole()
    {
        FakeHttpServer server;
        selectScripted(server);
        QJsonArray list;
        const int count = 20000;
        // Each entry carries its position twice, as the size and as five digits in the name: 42
        // gives file-00042. A lost or swapped entry would therefore show.
        for (int i = 0; i < count; ++i)
            list.append(entry(QStringLiteral("d/file-%1-with-a-longer-name.txt").arg(i, 5, 10, QLatin1Char('0')), i));
        server.enqueue(listReply(list));
        const auto items =
            QCoro::waitFor(API::fetchChildFileItems(FileItem::folder(QStringLiteral("left"), QStringLiteral("d")), false));
        QCOMPARE(items.size(), count);
        // Steps of 997 sample 21 entries, from 0 to 19940; the last one, 19999, is not among them
        // and is checked on its own.
        for (int i = 0; i < count; i += 997) {
            QCOMPARE(items[i]->Name, QStringLiteral("file-%1-with-a-longer-name.txt").arg(i, 5, 10, QLatin1Char('0')));
            QCOMPARE(items[i]->Size, i);
        }
        QCOMPARE(items.last()->Size, count - 1);
        QVERIFY(logRows().isEmpty());
    }

    // A listing of a folder's subfolders asked while a listing of the whole
    // folder is under way (the explorer's tree and list opening one folder)
    // takes them from that answer: rclone reads the folder once. Each gets
    // its own entries; where the whole listing fails, or another folder is
    // under way, the subfolders are asked for on their own.
    void subfoldersComeFromTheFolderListedMeanwhile_data()
    {
        QTest::addColumn<QString>("whole"); // the folder listed whole first
        QTest::addColumn<bool>("wholeFails");
        // One request means the subfolders were taken from the whole listing; two means they were
        // asked for separately.
        QTest::addColumn<int>("requests");
        QTest::newRow("same folder") << "d" << false << 1;
        QTest::newRow("same folder, its listing fails") << "d" << true << 2;
        QTest::newRow("another folder") << "e" << false << 2;
    }
    void subfoldersComeFromTheFolderListedMeanwhile()
    {
        QFETCH(QString, whole);
        QFETCH(bool, wholeFails);
        QFETCH(int, requests);
        FakeHttpServer server;
        selectScripted(server);
        // Files and folders alternate, so the subfolders have to be picked out of the whole list
        // and keep their order: sub, then sub2.
        const QJsonArray entries{entry(QStringLiteral("d/a.txt"), 1), entry(QStringLiteral("d/sub"), -1, true),
                                 entry(QStringLiteral("d/z.txt"), 2), entry(QStringLiteral("d/sub2"), -1, true)};
        server.enqueue(wholeFails ? FakeHttpServer::Response::text("busy", 500) : listReply(entries));
        // The subfolders' own listing, where one is sent.
        server.enqueue(listReply({entries[1], entries[3]}));
        // Even when both name the same folder, these are two objects, like the ones a list and a
        // tree would each hold. That lets the parent check below tell whose items came back.
        const FileItemPtr listed = FileItem::folder(QStringLiteral("left"), whole);
        const FileItemPtr tree = FileItem::folder(QStringLiteral("left"), QStringLiteral("d"));

        // Both calls are made before either is awaited, and the whole listing comes first;
        // otherwise there would be nothing under way to take the subfolders from. One attempt each
        // means a failure ends at once, without a pause.
        auto all = fetchChildFileItemsOrFailure(listed, false, false, std::nullopt, 1, false, nullptr);
        auto folders = fetchChildFileItemsOrFailure(tree, true, false, std::nullopt, 1, false, nullptr);
        const auto allItems = QCoro::waitFor(all);
        const auto folderItems = QCoro::waitFor(folders);
        QCOMPARE(listRequests(server), requests);
        QCOMPARE(allItems.has_value(), !wholeFails);
        QVERIFY(folderItems.has_value());
        QStringList names;
        for (const FileItemPtr &f : *folderItems) {
            names << f->Name;
            QVERIFY(f->IsDir);
            QVERIFY(f->parent == tree);
            QCOMPARE(f->Remote, tree->Remote);
            // The two callers may share a reply but not item objects, since each item points to
            // its own caller's folder as parent. When the whole listing failed there is nothing to
            // compare.
            if (allItems) {
                for (const FileItemPtr &a : *allItems)
                    QVERIFY(a != f);
            }
        }
        QCOMPARE(names, (QStringList{QStringLiteral("sub"), QStringLiteral("sub2")}));
    }

    // A failed attempt followed by a good one returns the good list, no row.
    void recoversOnRetry()
    {
        FakeClock clock;
        ClockOverride over(&clock);
        FakeHttpServer server;
        selectScripted(server);
        // A body that can't be parsed counts as a failed attempt and is retried after the same
        // first pause as an error status.
        server.enqueue(FakeHttpServer::Response::text("not json"));
        server.enqueue(listReply({entry(QStringLiteral("d/x"), 1)}));
        auto task = API::fetchChildFileItems(FileItem::folder(QStringLiteral("left"), QStringLiteral("d")), false);
        QTRY_COMPARE(clock.nextDue(), Ms(1000));
        clock.advance(Ms(1000));
        const auto items = QCoro::waitFor(task);
        QCOMPARE(items.size(), 1);
        QVERIFY(logRows().isEmpty());
    }

    void attemptCounts_data()
    {
        QTest::addColumn<int>("maxRetries");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("rows");
        // With zero or fewer attempts nothing is sent, and since nothing failed, nothing is logged
        // either; the result is just an empty list.
        QTest::newRow("none") << 0 << 0 << 0;
        QTest::newRow("negative") << -2 << 0 << 0;
        QTest::newRow("one") << 1 << 1 << 1;
    }
    void attemptCounts()
    {
        QFETCH(int, maxRetries);
        QFETCH(int, requests);
        QFETCH(int, rows);
        FakeHttpServer server;
        selectScripted(server);
        server.enqueue(FakeHttpServer::Response::text("gone", 404));
        // The empty path stands for the top folder of the remote.
        const auto items = QCoro::waitFor(API::fetchChildFileItems(
            FileItem::folder(QStringLiteral("left"), QString()), false, false, std::nullopt, maxRetries));
        QVERIFY(items.isEmpty());
        QCOMPARE(listRequests(server), requests);
        QCOMPARE(logRows().size(), rows);
    }

    // A malformed entry fails the whole attempt; an entry without ID gets its Path.
    void entryDecoding_data()
    {
        QTest::addColumn<QJsonObject>("item");
        QTest::addColumn<bool>("accepted");
        // Each variant differs from the plain entry in one field, so a rejection can only come
        // from that field.
        QJsonObject noSize = entry(QStringLiteral("f"), 1);
        noSize.remove(QStringLiteral("Size"));
        QJsonObject textSize = entry(QStringLiteral("f"), 1);
        textSize[QStringLiteral("Size")] = QStringLiteral("1");
        QJsonObject badHash = entry(QStringLiteral("f"), 1);
        badHash[QStringLiteral("Hashes")] = QJsonObject{{"md5", 5}};
        QJsonObject withId = entry(QStringLiteral("f"), 1);
        withId[QStringLiteral("ID")] = QStringLiteral("obj-1");
        QTest::newRow("plain") << entry(QStringLiteral("f"), 1) << true;
        QTest::newRow("own id") << withId << true;
        QTest::newRow("no size") << noSize << false;
        QTest::newRow("size as text") << textSize << false;
        QTest::newRow("hash not text") << badHash << false;
    }
    void entryDecoding()
    {
        QFETCH(QJsonObject, item);
        QFETCH(bool, accepted);
        FakeHttpServer server;
        selectScripted(server);
        server.enqueue(listReply({item}));
        const auto items = QCoro::waitFor(API::fetchChildFileItems(
            FileItem::folder(QStringLiteral("left"), QString()), false, false, std::nullopt, 1));
        // The log row shows that a bad entry was not merely skipped: skipping it would also give
        // an empty list, but no failure.
        QCOMPARE(items.size(), accepted ? 1 : 0);
        QCOMPARE(logRows().size(), accepted ? 0 : 1);
        // The default of toString() supplies the expected value: with an ID it is "obj-1", without
        // one it is "f", the entry's Path. A rejected entry leaves no items[0] to read.
        if (accepted)
            QCOMPARE(*items[0]->ID, item.value(QStringLiteral("ID")).toString(QStringLiteral("f")));
    }

    void cacheAnswersForThreeSeconds()
    {
        FakeClock clock;
        ClockOverride over(&clock);
        FakeHttpServer server;
        selectScripted(server);
        // The steps below take three of these four replies, so a request sent where the cache
        // should have answered would still get a reply and show up in the count.
        for (int i = 0; i < 4; ++i)
            server.enqueue(listReply({entry(QStringLiteral("d/x"), 1), entry(QStringLiteral("d/y"), 2)}));
        const FileItemPtr folder = FileItem::folder(QStringLiteral("left"), QStringLiteral("d"));
        // The last argument turns the cache on for this call.
        auto list = [&](bool dirsOnly) {
            return QCoro::waitFor(API::fetchChildFileItems(folder, dirsOnly, false, std::nullopt, 1, true));
        };

        auto first = list(false);
        QCOMPARE(first.size(), 2);
        QCOMPARE(listRequests(server), 1);
        first.removeFirst(); // the caller's copy only
        // The clock now stands at 2999 ms, one short of the limit. That two items come back also
        // shows that removing one from the first result left the cached list intact.
        clock.advance(Ms(2999));
        const auto second = list(false);
        QCOMPARE(second.size(), 2);
        QCOMPARE(listRequests(server), 1);

        list(true); // other flags: listed afresh
        QCOMPARE(listRequests(server), 2);

        // The hit at 2999 ms did not extend the entry's life: its age counts from the first
        // listing.
        clock.advance(Ms(1)); // 3 s after the first listing
        list(false);
        QCOMPARE(listRequests(server), 3);

        // The same folder on another connection is not served from the cache.
        FakeHttpServer other;
        // The clock has not moved since the last listing, so its entry is still fresh. The other
        // server's empty reply tells them apart: a cached answer would hold two items.
        selectScripted(other);
        other.enqueue(listReply({}));
        QCOMPARE(QCoro::waitFor(API::fetchChildFileItems(folder, false, false, std::nullopt, 1, true)).size(), 0);
        QCOMPARE(listRequests(other), 1);

        // Entries leave the cache when their timer fires.
        QVERIFY(API::fileItemCacheSize() > 0);
        // The newest entry was made at 3000 ms on the fake clock, so this passes every entry's
        // three seconds. No fetch follows, so the timers alone must empty the cache.
        clock.advance(Ms(3001));
        QCOMPARE(API::fileItemCacheSize(), 0);
    }

    void noRemoteOrNoPageWritesNothing()
    {
        FakeHttpServer server;
        selectScripted(server);
        // A default item has no remote, so there is nothing to list: no request goes out, although
        // three attempts are allowed.
        auto folder = std::make_shared<FileItem>();
        QVERIFY(QCoro::waitFor(API::fetchChildFileItems(folder, false, false, std::nullopt, 3, true)).isEmpty());
        QCOMPARE(listRequests(server), 0);

        // Without a page the listing is still requested and still fails, but no row is written for
        // it.
        GlobalWidgetRef::set(nullptr);
        server.enqueue(FakeHttpServer::Response::text("x", 500));
        QVERIFY(QCoro::waitFor(API::fetchChildFileItems(FileItem::folder(QStringLiteral("left"), QString()), false,
                                                        false, std::nullopt, 1))
                    .isEmpty());
        QCOMPARE(listRequests(server), 1);
        QVERIFY(logRows().isEmpty());
    }
};

TARN_TEST_MAIN(TestListing)
#include "test_listing.moc"
