/*
 * Checks how the remote and folder pickers list folders, follow an initial path, show files, sort
 * them and cope with failed or overtaken listings. The state objects load through a front that
 * forwards to a real rclone, and two sets of keys choose which listings it fails or delays.
 * initTestCase() writes the trees once; init() empties the sets, restores the local root,
 * reselects the connection and clears the recorded requests, so call counts start at the test's
 * own work. Row order and cell texts are tested on handmade items without any listing.
 */
#include "controller/rc_test_helpers.h"
#include "controller/rclone_front.h"
#include "test_env.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/fetch_remote_list.h"
#include "controller/pickers/file_rows.h"
#include "controller/pickers/picker_sources.h"
#include "controller/pickers/picker_states.h"
#include "util/clock.h"

#include <QSignalSpy>

namespace {
// Keeps the order of the rows, so one comparison with a list checks content, order and number at
// once.
QStringList pickerRowNames(const QList<FileItemPtr> &items)
{
    QStringList out;
    for (const auto &i : items)
        out.append(i->Name);
    return out;
}

// Joins name and path with a bar, so an ordinary remote without a path shows as "left|".
QStringList remoteNames(const QList<RemoteItemPtr> &items)
{
    QStringList out;
    for (const auto &i : items)
        out.append(i->remoteName + QLatin1Char('|') + i->path);
    return out;
}

// An empty parentPath is the root. The name has to match exactly, and the result is null if no
// child has it, so a caller that passes it straight on relies on the folder having been listed.
FileItemPtr childNamed(const FolderTree &tree, const QString &parentPath, const QString &name)
{
    for (const FileItemPtr &c : tree.children(parentPath)) {
        if (c->Name == name)
            return c;
    }
    return nullptr;
}

// Path is simply the name, as these rows are only sorted, filtered and formatted. Folders are
// given the size -1, and modTime stays text because the code under test parses it.
FileItemPtr row(const QString &name, bool dir, qint64 size, const QString &mime, const QString &modTime)
{
    auto f = std::make_shared<FileItem>();
    f->Name = name;
    f->Path = name;
    f->IsDir = dir;
    f->Size = size;
    f->MimeType = mime;
    f->ModTime = modTime;
    return f;
}

// A marker of its own is needed because the data tables hold plain strings, in which "" already
// means the root.
const QString kNone = QStringLiteral("<none>");

// A missing initPath and an empty one are different requests: the first selects nothing at the
// start, the second selects the remote's root. The remote may be null, for a picker opened before
// one is chosen.
BrowseRemoteFolderArgs pickerArgs(RemoteItemPtr remote, std::optional<QString> initPath, bool selectFile = false,
                                  std::optional<QString> fileExtension = std::nullopt)
{
    BrowseRemoteFolderArgs a;
    a.remoteItem = std::move(remote);
    a.initPath = std::move(initPath);
    a.selectFile = selectFile;
    a.fileExtension = std::move(fileExtension);
    return a;
}

// Retry pauses of the listing twenty times shorter, for one test. The calls'
// own time limits do not shrink with them: rclone's answers never race them.
struct FastRetries {
    // A factor of 0.05 turns a pause of one second into 50 ms.
    ScaledClock clock{0.05};
    // Installs a pointer to the member, so the object has to outlive all code that waits on the
    // clock. Tests declare it first, which makes it the last local to be destroyed.
    FastRetries() { Clock::install(&clock); }
    // The body of a destructor runs before the members go, so the pointer is withdrawn while the
    // clock still exists.
    ~FastRetries() { Clock::install(nullptr); }
};
} // namespace

// The pickers' loading logic against a real rclone (alias remotes over a
// temporary tree). A front before it makes single listings fail or answer
// late.
class TestPickerStates : public QObject {
    Q_OBJECT

private:
    // The front is built on a reference to this server and its callback calls it too, so the front
    // is destroyed first.
    std::unique_ptr<RcloneServer> _rclone;
    std::unique_ptr<RcloneFront> _front;
    // Listings the front answers with a failure: "<fs>|<remote>".
    QSet<QString> _failing;
    // Listings the front answers only after a pause.
    QSet<QString> _late;

    // The form in which _failing and _late name a listing: the folder docs of left is
    // "left:|docs", and its root is "left:|". A local folder has "/" as its fs and a path without
    // the leading slash. A field missing from the body counts as empty.
    static QString key(const QJsonObject &body)
    {
        return body.value(QStringLiteral("fs")).toString() + QLatin1Char('|') + body.value(QStringLiteral("remote")).toString();
    }
    // Counted at the front, so answers made up there are included and calls made directly on
    // _rclone are not.
    int listCalls() const { return _front->count(QStringLiteral("operations/list")); }
    RemoteItemPtr remote(const QString &name) { return FetchRemoteList::instance().getRemoteItem(name); }

private Q_SLOTS:
    void initTestCase()
    {
        RcloneServer::Options o;
        o.aliasRemotes = QStringList{QStringLiteral("left"), QStringLiteral("right"), QStringLiteral("deep")};
        _rclone = std::make_unique<RcloneServer>(o);
        QVERIFY(_rclone->start());
        const QString L = QStringLiteral("left");
        // Each folder exists through the file below it. a/b/c holds only a file and so has no
        // subfolders, media holds only a folder and so has no files, and docs mixes upper and
        // lower case extensions with a subfolder.
        for (const char *f : {"a/b/c/f.txt", "a/x.txt", "docs/A.JSON", "docs/b.json", "docs/c.txt",
                              "docs/inner/keep.txt", "media/photos/p.jpg"})
            QVERIFY(_rclone->writeFile(L, QString::fromLatin1(f), "data"));
        // 2000 bytes against the 4 bytes of the other files in docs, so a sort by size has one
        // clear winner.
        QVERIFY(_rclone->writeFile(L, QStringLiteral("docs/big.json"), QByteArray(2000, 'x')));
        // right has a folder "a" like left but with other content, so rows that come from the
        // wrong remote can be told apart.
        QVERIFY(_rclone->writeFile(QStringLiteral("right"), QStringLiteral("a/r.txt"), "r"));
        QVERIFY(_rclone->writeFile(QStringLiteral("right"), QStringLiteral("other/o.txt"), "o"));
        for (int i = 0; i < 12; ++i) {
            // Padded to two digits, so d00 to d11 sort by name in the order of their numbers.
            const QString d = QStringLiteral("d%1").arg(i, 2, 10, QLatin1Char('0'));
            QVERIFY(_rclone->writeFile(QStringLiteral("deep"), d + QStringLiteral("/k.txt"), "k"));
        }
        // Three subfolders in the first folder, which move all later rows down by three when d00
        // is open.
        for (const char *f : {"d00/s1/k", "d00/s2/k", "d00/s3/k"})
            QVERIFY(_rclone->writeFile(QStringLiteral("deep"), QString::fromLatin1(f), "k"));

        _front = std::make_unique<RcloneFront>(*_rclone);
        QVERIFY(_front->listen());
        // Runs for each call that reaches the front. Returning nothing passes the call on to
        // rclone, and since the sets are read at the time of the call, a test can change them
        // between two listings.
        _front->answer = [this](const QString &endpoint,
                                const QJsonObject &body) -> std::optional<FakeHttpServer::Response> {
            if (endpoint != QLatin1String("operations/list"))
                return std::nullopt;
            // Looked up before the late set, so a listing named in both fails at once. A retry
            // fails as well for as long as the key stays in the set.
            if (_failing.contains(key(body)))
                return FakeHttpServer::Response::json({{"error", "directory not found"}, {"status", 404}}, 404);
            if (_late.contains(key(body))) {
                // Fetches rclone's genuine answer first and only then holds it back, so a late
                // listing differs from a normal one in its time and not in its content.
                const RcloneServer::Reply reply = _rclone->call(endpoint, body);
                auto r = FakeHttpServer::Response::text(reply.body, reply.status);
                // The pause is there to let a listing that was started afterwards finish first.
                r.delayBeforeStatusMs = 400;
                return r;
            }
            return std::nullopt;
        };
    }
    void init()
    {
        TestEnv::freshPreferences();
        _failing.clear();
        _late.clear();
        // The sources are shared by the whole process. Assigning a fresh object drops whatever the
        // previous test put in.
        PickerSources::instance() = PickerSources{};
        // One local root, as the first explorer panel would offer it.
        PickerSources::instance().localRootItems = []() {
            RemoteItem::Fields f;
            f.isLocal = true;
            f.path = QStringLiteral("/home/user");
            return QList<RemoteItemPtr>{std::make_shared<RemoteItem>(QStringLiteral("/"), QStringLiteral("local"), f)};
        };
        // The list is rebuilt before the connection is selected and then fetched over it, so the
        // remote items are new for each test.
        FetchRemoteList::resetInstance();
        selectConnection(_front->address(), _rclone->user(), _rclone->password());
        QVERIFY(QCoro::waitFor(FetchRemoteList::instance().fetchAllRemoteDetails()));
        // The features come in the background; wait for them so that no call
        // is still out when a test speeds up the clock.
        for (const RemoteItemPtr &r : FetchRemoteList::instance().remoteItemList())
            QTRY_VERIFY(r->fsInfo.has_value());
        // Has to stay last: the calls made by this setup would otherwise be part of the counts in
        // the tests.
        _front->server().clearRequests();
    }
    void cleanupTestCase()
    {
        // The order matters from here on: what uses the connection is dropped before the front,
        // and the front before rclone.
        PickerSources::instance() = PickerSources{};
        ConnectionController::resetInstance();
        FetchRemoteList::resetInstance();
        _front.reset();
        _rclone.reset();
    }

    // ---- Lists of remotes ---------------------------------------------------------------

    void remoteListsOfferLocalRootsFirst()
    {
        RemotePickerState picker;
        // The source gives the root the path /home/user, but the picker shows it without the
        // leading slash. It therefore works on a copy, which the next check confirms on the
        // source's own record.
        QCOMPARE(remoteNames(picker.remoteItems()),
                 QStringList({"/|home/user", "deep|", "left|", "right|"}));
        // The explorer's own records keep their paths.
        QCOMPARE(PickerSources::instance().localRootItems().first()->path, QStringLiteral("/home/user"));
        QVERIFY(!picker.okEnabled());
        // Index 2 is left: the local root is at 0 and deep at 1.
        picker.select(picker.remoteItems().at(2));
        QVERIFY(picker.okEnabled());
        QCOMPARE(picker.selectedRemote()->remoteName, QStringLiteral("left"));

        // Without an explorer panel there are only the remotes.
        PickerSources::instance().localRootItems = nullptr;
        // An empty function is allowed as source and simply adds no local roots.
        QCOMPARE(remoteNames(RemotePickerState().remoteItems()), QStringList({"deep|", "left|", "right|"}));
    }

    void remoteListStartsScrolledToTheStartingRemote()
    {
        PickerSources::instance().localRootItems = []() {
            QList<RemoteItemPtr> roots;
            // Eight roots push the remotes down: deep gets index 8, left 9 and right 10.
            for (const char *d : {"C:/", "D:/", "E:/", "F:/", "G:/", "H:/", "I:/", "J:/"})
                roots.append(RemoteItem::localRoot(QString::fromLatin1(d), QString()));
            return roots;
        };
        // left is the tenth entry (index 9): the list starts 4 rows down.
        RemoteFolderBrowserState far(pickerArgs(remote(QStringLiteral("left")), std::nullopt));
        // Four rows of 48 give an offset of 192.
        QCOMPARE(far.initialRemoteListOffset(), std::optional<int>(4 * 48));
        RemoteFolderBrowserState near(pickerArgs(far.remoteItems().at(5), std::nullopt));
        // The entry at index 5 is H:/, which is visible without scrolling, so there is no offset
        // at all, not an offset of 0.
        QCOMPARE(near.initialRemoteListOffset(), std::nullopt);
    }

    // ---- Following a path ------------------------------------------------------------------

    void initialPathIsListedLazily_data()
    {
        QTest::addColumn<bool>("withRemoteList"); // the remote folder picker, else the folder picker
        QTest::addColumn<QString>("initPath"); // kNone: not given
        QTest::addColumn<QString>("selected"); // kNone: nothing selected
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("notListed");

        // The folder at the end of the path is listed too, so that its subfolders show, but
        // nothing below or beside it is.
        QTest::newRow("browser: down to a/b") << true << "a/b" << "a/b" << QStringList{"", "a", "a/b"}
                                              << QStringList{"a/b/c", "docs"};
        QTest::newRow("browser: empty path selects the root") << true << "" << "" << QStringList{""}
                                                              << QStringList{"a"};
        // The root is listed although nothing is selected, so the user has rows to choose from.
        QTest::newRow("browser: no path selects nothing") << true << kNone << kNone << QStringList{""}
                                                          << QStringList{"a"};
        // The listing of "a" shows that "nope" is not there. The walk ends with "a" open, but the
        // browser does not select the part it reached.
        QTest::newRow("browser: missing folder") << true << "a/nope" << kNone << QStringList{"", "a"}
                                                 << QStringList{"a/b"};
        QTest::newRow("browser: trailing slash") << true << "a/" << "a" << QStringList{"", "a"} << QStringList{};
        // An empty path needs no listing: the root is selected as it stands and stays closed.
        QTest::newRow("folder picker: empty path") << false << "" << "" << QStringList{} << QStringList{""};
        // The leading slash is dropped. The target is found among the children of media and is not
        // listed itself, whereas the browser also lists its target.
        QTest::newRow("folder picker: leading slash") << false << "/media/photos" << "media/photos"
                                                      << QStringList{"", "media"} << QStringList{"media/photos"};
        // media is found and listed, but the selection stays at the root. The browser reads the
        // same kind of path differently: there "a/" selects "a".
        QTest::newRow("folder picker: trailing slash stays at the root") << false << "media/" << ""
                                                                         << QStringList{"", "media"}
                                                                         << QStringList{};
        // The root is selected when the path leads nowhere, whereas the browser selects nothing.
        QTest::newRow("folder picker: missing folder") << false << "nope/x" << "" << QStringList{""}
                                                       << QStringList{};
    }
    void initialPathIsListedLazily()
    {
        QFETCH(bool, withRemoteList);
        QFETCH(QString, initPath);
        QFETCH(QString, selected);
        QFETCH(QStringList, listed);
        QFETCH(QStringList, notListed);

        const std::optional<QString> path = initPath == kNone ? std::nullopt : std::optional<QString>(initPath);
        // Points into the state object, so it may be used only while that object lives.
        FolderTree *tree = nullptr;
        FileItemPtr picked;
        // Holds whichever of the two state types the row asks for, which is why it is declared
        // above the branch and as the common base.
        std::unique_ptr<QObject> state;
        if (withRemoteList) {
            auto *s = new RemoteFolderBrowserState(pickerArgs(remote(QStringLiteral("left")), path));
            state.reset(s);
            QCoro::waitFor(s->start());
            tree = s->tree();
            picked = s->selectedFolder();
            // Without a selection the browser must not offer OK. The folder picker has no such
            // case in the table, as it falls back to the root.
            QCOMPARE(s->okEnabled(), selected != kNone);
        } else {
            auto *s = new FolderSelectState(QStringLiteral("left"), initPath);
            state.reset(s);
            QCoro::waitFor(s->start());
            tree = s->tree();
            picked = s->selectedFolder();
            QCOMPARE(s->result(), selected);
        }
        // A null selection becomes the marker, which keeps it apart from a selected root, whose
        // path is empty.
        QCOMPARE(picked ? picked->Path : kNone, selected);
        for (const QString &p : listed)
            QVERIFY2(tree->isListed(p) && tree->isExpanded(p), qPrintable(p));
        // Checks both flags, as a folder that is closed but already listed would mean a call too
        // many.
        for (const QString &p : notListed)
            QVERIFY2(!tree->isListed(p) && !tree->isExpanded(p), qPrintable(p));
        QVERIFY(!tree->hasLoading());
    }

    void pickedFolderNamesItsRemote()
    {
        const RemoteItemPtr left = remote(QStringLiteral("left"));
        RemoteFolderBrowserState s(pickerArgs(left, QStringLiteral("a/b")));
        QCoro::waitFor(s.start());
        // The result carries the remote's name, the path below it and the remote item itself, so
        // the caller need not look the remote up again.
        const FileItemPtr result = s.result();
        QVERIFY(result);
        QCOMPARE(result->Remote, QStringLiteral("left"));
        QCOMPARE(result->Path, QStringLiteral("a/b"));
        QVERIFY(result->IsDir);
        QCOMPARE(result->remoteItem, left);

        // A folder without subfolders, once listed, is not opened further.
        const FileItemPtr c = childNamed(*s.tree(), QStringLiteral("a/b"), QStringLiteral("c"));
        QVERIFY(c);
        // The press returns before the listing is in, hence the polling below.
        s.pressExpander(c);
        QTRY_VERIFY(s.tree()->isListed(QStringLiteral("a/b/c")));
        QVERIFY(s.tree()->children(QStringLiteral("a/b/c")).isEmpty());
        // Taken after the first listing of c. Neither the second press on c nor closing and
        // opening "a" may raise it.
        const int calls = listCalls();
        s.pressExpander(c);
        QCOMPARE(listCalls(), calls);
        QVERIFY(s.tree()->isExpanded(QStringLiteral("a/b/c"))); // stays as it was: nothing to open
        // A listed folder with subfolders opens and closes without a new listing.
        const FileItemPtr a = childNamed(*s.tree(), QString(), QStringLiteral("a"));
        s.pressExpander(a);
        QVERIFY(!s.tree()->isExpanded(QStringLiteral("a")));
        s.pressExpander(a);
        QVERIFY(s.tree()->isExpanded(QStringLiteral("a")));
        QCOMPARE(listCalls(), calls);
    }

    void withoutARemoteNothingCanBePicked()
    {
        // The path is given but the remote is not. An empty path alone must not select a root or
        // cause a listing.
        RemoteFolderBrowserState s(pickerArgs(nullptr, QString()));
        QCoro::waitFor(s.start());
        QVERIFY(!s.selectedFolder());
        QVERIFY(!s.okEnabled());
        QVERIFY(!s.result());
        QCOMPARE(listCalls(), 0);

        // Choosing a remote leads to its root.
        QCoro::waitFor(s.selectRemote(remote(QStringLiteral("right"))));
        // Choosing a remote is enough for OK, since its root, with an empty path, counts as the
        // picked folder.
        QVERIFY(s.okEnabled());
        QCOMPARE(s.result()->Remote, QStringLiteral("right"));
        QCOMPARE(s.result()->Path, QString());
        QCOMPARE(pickerRowNames(s.tree()->children(QString())), QStringList({"a", "other"}));
    }

    void localFoldersAreBrowsedWithAbsolutePaths()
    {
        // The folder in which rclone keeps left's files, used here as an ordinary local root.
        const QString docs = _rclone->dataDir(QStringLiteral("left")) + QStringLiteral("/docs");
        PickerSources::instance().localRootItems = [docs]() {
            RemoteItem::Fields f;
            f.isLocal = true;
            f.path = docs;
            return QList<RemoteItemPtr>{std::make_shared<RemoteItem>(QStringLiteral("/"), QStringLiteral("local"), f)};
        };
        RemoteFolderBrowserState s(pickerArgs(nullptr, std::nullopt));
        const RemoteItemPtr local = s.remoteItems().first();
        QCoro::waitFor(s.selectRemote(local));
        const FileItemPtr result = s.result();
        QVERIFY(result);
        QCOMPARE(result->Remote, QStringLiteral("/"));
        // The tree keeps paths without the leading slash, so it is put back to compare with the
        // path on disk.
        QCOMPARE(QLatin1Char('/') + result->Path, docs);
        QCOMPARE(result->remoteItem, local);
        // Children are looked up by the whole path below "/", not relative to the chosen root. The
        // files of docs are left out, as the tree holds folders only.
        QCOMPARE(pickerRowNames(s.tree()->children(result->Path)), QStringList({"inner"}));
        // Listed through rclone, with "/" as fs and the path below it.
        bool sawDocs = false;
        // Looks for docs among all recorded listings and does not expect it to be the only one.
        for (const auto &r : _front->server().requests()) {
            if (r.pathOnly() == "/operations/list")
                sawDocs |= key(r.json()) == QStringLiteral("/|") + docs.mid(1);
        }
        QVERIFY(sawDocs);
    }

    // ---- File mode ------------------------------------------------------------------------------

    void fileModeListsMatchingFilesAndNeedsAFile()
    {
        const RemoteItemPtr left = remote(QStringLiteral("left"));
        RemoteFolderBrowserState s(
            pickerArgs(left, QStringLiteral("docs"), true, QStringLiteral(".json")));
        QCoro::waitFor(s.start());
        QCOMPARE(s.selectedFolder()->Path, QStringLiteral("docs"));
        QVERIFY(!s.showsFileTable()); // reached through the initial path only
        QVERIFY(!s.okEnabled()); // a folder alone is no file

        // Selecting a folder explicitly is what opens the file table; arriving at it through the
        // initial path did not.
        s.onFolderSelected(s.selectedFolder(), true);
        QVERIFY(s.showsFileTable());
        // The flag is set before the call returns. The polling on the next line could otherwise
        // pass before the listing had begun.
        QVERIFY(s.isFileListLoading());
        QTRY_VERIFY(!s.isFileListLoading());
        // The extension is compared without regard to case, so A.JSON matches ".json". c.txt and
        // the folder inner are left out.
        QCOMPARE(pickerRowNames(s.fileList()), QStringList({"A.JSON", "b.json", "big.json"}));
        QVERIFY(!s.okEnabled());

        // Index 1 is b.json, the file the result has to name after the folder has changed.
        s.chooseFile(s.fileList().at(1));
        QVERIFY(s.okEnabled());
        // Another folder keeps the chosen file.
        s.onFolderSelected(childNamed(*s.tree(), QString(), QStringLiteral("a")), true);
        QTRY_VERIFY(!s.isFileListLoading());
        QVERIFY(s.fileList().isEmpty()); // no .json there
        const FileItemPtr result = s.result();
        QVERIFY(result);
        QCOMPARE(result->Path, QStringLiteral("docs/b.json"));
        QCOMPARE(result->Remote, QStringLiteral("left"));
        QCOMPARE(result->remoteItem, left);

        // Another remote takes the chosen file and the table with it.
        QCoro::waitFor(s.selectRemote(remote(QStringLiteral("right"))));
        QVERIFY(!s.selectedFile());
        QVERIFY(!s.okEnabled());
        QVERIFY(!s.showsFileTable());
        QVERIFY(s.fileList().isEmpty());
    }

    void sortingReusesTheRowsUnlessThereAreNone()
    {
        RemoteFolderBrowserState s(
            pickerArgs(remote(QStringLiteral("left")), QStringLiteral("docs"), true));
        QCoro::waitFor(s.start());
        s.onFolderSelected(s.selectedFolder(), true);
        QTRY_VERIFY(!s.isFileListLoading());
        QCOMPARE(pickerRowNames(s.fileList()), QStringList({"A.JSON", "b.json", "big.json", "c.txt"}));

        // The baseline shows that sorting works on the rows already loaded.
        const int calls = listCalls();
        QCoro::waitFor(s.sortFiles(FileRows::Sort{FileRows::Column::size, false}));
        QCOMPARE(listCalls(), calls);
        // The largest file comes first in a descending sort: 2000 bytes against 4.
        QCOMPARE(s.fileList().first()->Name, QStringLiteral("big.json"));
        QCOMPARE(s.fileSort()->column, FileRows::Column::size);

        // media holds only a folder: an empty table is listed again on a sort.
        s.onFolderSelected(childNamed(*s.tree(), QString(), QStringLiteral("media")), true);
        QTRY_VERIFY(!s.isFileListLoading());
        QVERIFY(s.fileList().isEmpty());
        // With no rows to sort, the request leads to exactly one new listing.
        const int before = listCalls();
        QCoro::waitFor(s.sortFiles(FileRows::Sort{FileRows::Column::name, true}));
        QCOMPARE(listCalls(), before + 1);
    }

    void rowOrder_data()
    {
        // Passed as a number so that -1 can stand for "no sort"; the other values are cast back to
        // the column type.
        QTest::addColumn<int>("column"); // -1: no sort
        QTest::addColumn<bool>("ascending");
        QTest::addColumn<QStringList>("order");

        QTest::newRow("unsorted: folders first, then names") << -1 << true << QStringList{"Dir", "B", "a", "c10"};
        // Capitals come before small letters by code unit, so "B" and "Dir" precede "a". The
        // folder gets no precedence in this sort.
        QTest::newRow("name, code units") << int(FileRows::Column::name) << true << QStringList{"B", "Dir", "a", "c10"};
        QTest::newRow("name descending") << int(FileRows::Column::name) << false
                                         << QStringList{"c10", "a", "Dir", "B"};
        // By number the order is -1, 9, 10, 100. Compared as text, 10 and 100 would both come
        // before 9.
        QTest::newRow("size as numbers") << int(FileRows::Column::size) << true << QStringList{"Dir", "a", "c10", "B"};
        // By type alone the folder would be second, as "inode/directory" lies between "text/plain"
        // and "image/png". It is first because folders stay on top even in descending order.
        QTest::newRow("type descending keeps folders first") << int(FileRows::Column::type) << false
                                                             << QStringList{"Dir", "c10", "a", "B"};
        // c10 is of 1 January, "a" of midnight and Dir of noon on the 2nd, and B of the 3rd, so
        // the folder takes its place by date.
        QTest::newRow("date modified") << int(FileRows::Column::dateModified) << true
                                       << QStringList{"c10", "a", "Dir", "B"};
    }
    void rowOrder()
    {
        QFETCH(int, column);
        QFETCH(bool, ascending);
        QFETCH(QStringList, order);
        // This order equals none of the expected ones, so a sort that does nothing fails for each
        // row of the table.
        const QList<FileItemPtr> rows{row("a", false, 9, "image/png", "2026-01-02T00:00:00Z"),
                                      row("B", false, 100, "application/json", "2026-01-03T00:00:00Z"),
                                      row("c10", false, 10, "text/plain", "2026-01-01T00:00:00Z"),
                                      row("Dir", true, -1, "inode/directory", "2026-01-02T12:00:00Z")};
        const auto sort = column < 0 ? std::nullopt
                                     : std::optional<FileRows::Sort>(FileRows::Sort{FileRows::Column(column), ascending});
        QCOMPARE(pickerRowNames(FileRows::sorted(rows, sort)), order);
    }

    void cellsAndFilters()
    {
        const QList<FileItemPtr> rows{row("A.JSON", false, 1, "", ""), row("b.json", false, 1, "", ""),
                                      row("c.txt", false, 1, "", ""), row("x.txt", true, -1, "", ""),
                                      row("json", false, 1, "", "")};
        // x.txt stays because it is a folder, which the filter does not touch. The file "json"
        // goes because the dot is part of the extension.
        QCOMPARE(pickerRowNames(FileRows::filterByExtension(rows, QStringLiteral(".Json"))),
                 QStringList({"A.JSON", "b.json", "x.txt"}));
        QCOMPARE(FileRows::filterByExtension(rows, QString()).size(), rows.size());
        QCOMPARE(pickerRowNames(FileRows::withoutDotEntries({row(".", true, -1, "", ""), row("..", true, -1, "", ""),
                                                    row("a", false, 1, "", "")})),
                 QStringList({"a"}));

        // Zero is a known size and is shown; -1 means no size, for a file as for a folder, and
        // leaves the cell empty.
        QCOMPARE(FileRows::sizeText(*row("f", false, 0, "", "")), QStringLiteral("0 B"));
        QCOMPARE(FileRows::sizeText(*row("f", false, -1, "", "")), QString());
        QCOMPARE(FileRows::sizeText(*row("d", true, -1, "", "")), QString());
        // The parent entry is a folder too but gets no type text, unlike "d".
        QCOMPARE(FileRows::typeText(*row("..", true, -1, "", "")), QString());
        QCOMPARE(FileRows::typeText(*row("d", true, -1, "", "")), QStringLiteral("Folder"));
        // Only checked for having some text, so the test does not depend on the wording.
        QVERIFY(!FileRows::typeText(*row("a.json", false, 1, "application/json", "")).isEmpty());
        const auto date = [](const QString &modTime) { return FileRows::modTimeText(*row("f", false, 1, "", modTime)); };
        // Missing and unreadable times both give an empty cell, not a made-up date.
        QCOMPARE(date(QString()), QString());
        QCOMPARE(date(QStringLiteral("not a time")), QString());
        // The expected text is converted to local time like the cell, so the test holds in any
        // time zone. In the last case 07:06 at +02:00 is 05:06 UTC, the same moment to the minute.
        const QDateTime t(QDate(2026, 3, 4), QTime(5, 6), Qt::UTC);
        // rclone writes nanoseconds and an offset.
        QCOMPARE(date(QStringLiteral("2026-03-04T05:06:07.123456789Z")),
                 t.toLocalTime().toString(QStringLiteral("MM/dd/yyyy HH:mm")));
        QCOMPARE(date(QStringLiteral("2026-03-04T07:06:07.5+02:00")),
                 t.toLocalTime().toString(QStringLiteral("MM/dd/yyyy HH:mm")));
    }

    // ---- Late and failed listings ------------------------------------------------------------------

    void lateListingOfThePreviousRemoteIsDropped()
    {
        RemoteFolderBrowserState s(pickerArgs(nullptr, std::nullopt));
        // left answers the listing of its folder "a" late; right has an "a" too.
        _late.insert(QStringLiteral("left:|a"));
        const RemoteItemPtr left = remote(QStringLiteral("left"));
        left->path = QStringLiteral("a"); // a remote whose own path leads into "a"
        // Started but not awaited. The next line waits until the walk has listed the root and
        // hangs on the late folder, so the second selection arrives in the middle of it.
        auto first = s.selectRemote(left);
        QTRY_VERIFY(s.tree()->isLoading(QStringLiteral("a")));

        auto second = s.selectRemote(remote(QStringLiteral("right")));
        QCoro::waitFor(second);
        // Without this wait the checks would run before the late reply arrived and would prove
        // nothing.
        QCoro::waitFor(first); // the late reply has come and gone
        left->path.clear();

        QCOMPARE(s.tree()->remoteName(), QStringLiteral("right"));
        // The pending mark for "a" came from left. It has to go with the old tree, or right's
        // folder of the same name would seem to be loading.
        QVERIFY(!s.tree()->hasLoading()); // no spinner left behind
        QVERIFY(!s.tree()->isListed(QStringLiteral("a")));
        QCOMPARE(pickerRowNames(s.tree()->children(QString())), QStringList({"a", "other"}));
        QCOMPARE(s.selectedFolder()->Remote, QStringLiteral("right"));
        QCOMPARE(s.selectedFolder()->Path, QString());
        // right's own "a" lists its own content.
        s.pressExpander(childNamed(*s.tree(), QString(), QStringLiteral("a")));
        QTRY_VERIFY(s.tree()->isListed(QStringLiteral("a")));
        QVERIFY(s.tree()->children(QStringLiteral("a")).isEmpty()); // r.txt is a file
    }

    void lateFileListingIsOvertaken()
    {
        RemoteFolderBrowserState s(
            pickerArgs(remote(QStringLiteral("left")), QString(), true));
        QCoro::waitFor(s.start());
        // Added only after start(), with docs still closed, so just the file listing requested
        // next is late.
        _late.insert(QStringLiteral("left:|docs"));
        auto slow = s.loadListChildren(childNamed(*s.tree(), QString(), QStringLiteral("docs")));
        // Requested second but answered first. The table follows the latest request, not the
        // latest reply.
        auto fast = s.loadListChildren(childNamed(*s.tree(), QString(), QStringLiteral("a")));
        QCoro::waitFor(fast);
        QCOMPARE(pickerRowNames(s.fileList()), QStringList({"x.txt"}));
        // The slow reply is in by now, so the rows compared again below show that it was dropped.
        QCoro::waitFor(slow);
        QCOMPARE(pickerRowNames(s.fileList()), QStringList({"x.txt"}));
        QVERIFY(!s.isFileListLoading());
    }

    void closingWhileListingLeavesNothingBehind()
    {
        // The dialog (and its state) can go while rclone still lists.
        _late.insert(QStringLiteral("left:|"));
        _late.insert(QStringLiteral("left:|docs"));
        auto *s = new RemoteFolderBrowserState(pickerArgs(nullptr, std::nullopt, true));
        auto tree = s->selectRemote(remote(QStringLiteral("left")));
        // Made by hand because the root listing is not in yet, so the tree has no docs item to
        // take.
        auto docs = std::make_shared<FileItem>(*FileItem::folder(QStringLiteral("left"), QStringLiteral("docs")));
        auto files = s->loadListChildren(docs);
        QVERIFY(s->tree()->isLoading(QString()));
        QVERIFY(s->isFileListLoading());
        // Both coroutines are suspended inside the deleted object at this point. Waiting for them
        // afterwards makes them resume and end, which they must do without using any of its
        // members.
        delete s;
        QCoro::waitFor(tree);
        QCoro::waitFor(files);
    }

    void failedListingIsReportedAndCanBeRetried()
    {
        // Declared first so that the shortened clock is in place until the state objects are gone.
        FastRetries fast;
        // The entry stays for the whole walk, so the retries fail as well and the error becomes
        // final.
        _failing.insert(QStringLiteral("left:|media"));
        FolderSelectState s(QStringLiteral("left"), QStringLiteral("media/photos"));
        QCoro::waitFor(s.start());
        FolderTree *tree = s.tree();
        QVERIFY(tree->isListed(QString()));
        QVERIFY(!tree->isListed(QStringLiteral("media"))); // not mistaken for an empty folder
        // A failed folder must not keep its loading mark, or its arrow could not be used to try
        // again.
        QVERIFY(!tree->isLoading(QStringLiteral("media")));
        QCOMPARE(tree->lastError(), QStringLiteral("Failed to load data: left:media"));
        QCOMPARE(s.result(), QString()); // the walk stopped at the root

        _failing.clear();
        // The failed folder is still unlisted, so the press asks rclone again instead of just
        // opening it.
        s.pressExpander(childNamed(*tree, QString(), QStringLiteral("media")));
        QTRY_VERIFY(tree->isListed(QStringLiteral("media")));
        QCOMPARE(pickerRowNames(tree->children(QStringLiteral("media"))), QStringList({"photos"}));
        // A successful listing takes back the earlier error.
        QVERIFY(!tree->lastError());

        // A remote whose root cannot be listed still has its root, which
        // stays unlisted (its arrow tries again) rather than shown empty.
        _failing.insert(QStringLiteral("right:|"));
        RemoteFolderBrowserState b(pickerArgs(remote(QStringLiteral("right")), QStringLiteral("other")));
        QCoro::waitFor(b.start());
        QVERIFY(!b.okEnabled()); // "other" was never reached
        QVERIFY(!b.tree()->isListed(QString()));
        // The root has an empty path, so nothing follows the colon.
        QCOMPARE(b.tree()->lastError(), QStringLiteral("Failed to load data: right:"));
    }

    void failedFileListingKeepsTheFolderRows()
    {
        FastRetries fast;
        RemoteFolderBrowserState s(
            pickerArgs(remote(QStringLiteral("left")), QString(), true));
        QCoro::waitFor(s.start());
        const FileItemPtr docs = childNamed(*s.tree(), QString(), QStringLiteral("docs"));
        QCoro::waitFor(s.loadListChildren(docs));
        // The four files of docs; the subfolder inner is not a row.
        QCOMPARE(s.fileList().size(), 4);

        _failing.insert(QStringLiteral("left:|docs"));
        // The same folder again: its old rows are still right for it, so they stay beside the
        // error.
        QCoro::waitFor(s.loadListChildren(docs));
        QCOMPARE(s.fileList().size(), 4); // the rows it had
        QCOMPARE(s.fileListError(), QStringLiteral("Failed to load data: left:docs"));
        QVERIFY(!s.isFileListLoading());

        // Another folder that fails shows no rows of docs under its name.
        _failing.insert(QStringLiteral("left:|a"));
        QCoro::waitFor(s.loadListChildren(childNamed(*s.tree(), QString(), QStringLiteral("a"))));
        // The rows on show belonged to docs, so they are removed when the request for "a" fails.
        QVERIFY(s.fileList().isEmpty());
        QCOMPARE(s.fileListError(), QStringLiteral("Failed to load data: left:a"));

        _failing.clear();
        QCoro::waitFor(s.loadListChildren(docs));
        QCOMPARE(s.fileList().size(), 4);
        QVERIFY(!s.fileListError());
    }

    // ---- Scrolling the tree to the selection ---------------------------------------------------------

    void treeScrollsToADeepSelection_data()
    {
        QTest::addColumn<QStringList>("openFirst"); // folders listed and open before the walk
        QTest::addColumn<QString>("initPath");
        QTest::addColumn<int>("offset"); // -1: no scroll

        QTest::newRow("near the top") << QStringList{} << "d03" << -1;
        // The offset appears only for a target further down; d09, with nine folders before it,
        // still needs none.
        QTest::newRow("tenth row is not scrolled") << QStringList{} << "d09" << -1;
        // Eleven folders, d00 to d10, stand above d11, and with rows of 24 that gives 264.
        QTest::newRow("eleventh row") << QStringList{} << "d11" << 11 * 24;
        // The three subfolders of d00 add to the eleven folders above: 14 times 24 is 336.
        QTest::newRow("an open folder above counts its rows") << QStringList{"d00"} << "d11" << 14 * 24;
        // Only d00, s1 and s2 are above the target, so the rows opened on the way are counted but
        // do not lead to a scroll.
        QTest::newRow("rows inside the folder on the way") << QStringList{} << "d00/s3" << -1;
    }
    void treeScrollsToADeepSelection()
    {
        QFETCH(QStringList, openFirst);
        QFETCH(QString, initPath);
        QFETCH(int, offset);
        RemoteFolderBrowserState s(pickerArgs(remote(QStringLiteral("deep")), QString()));
        QCoro::waitFor(s.start());
        for (const QString &p : openFirst)
            QCoro::waitFor(s.tree()->loadChildren(childNamed(*s.tree(), QString(), p)));
        // Connected before the selection, as the test also has to show that a plain folder
        // selection emits nothing.
        QSignalSpy scrolled(&s, &RemoteFolderBrowserState::treeScrollRequested);
        RemoteItemPtr deep = remote(QStringLiteral("deep"));
        const FileItemPtr reached =
            QCoro::waitFor(s.tree()->walkPath(initPath, FolderTree::WalkRules{true, true}));
        s.onFolderSelected(reached);
        // The offset is worked out from the tree as it stands, so it can be asked for without any
        // scroll being requested.
        QCOMPARE(s.treeOffsetForSelection(), offset < 0 ? std::nullopt : std::optional<int>(offset));
        QCOMPARE(scrolled.count(), 0);
        // Through a remote selection the scroll is requested.
        deep->path = initPath;
        QCoro::waitFor(s.selectRemote(deep));
        deep->path.clear();
        if (openFirst.isEmpty()) {
            // One request at most, and none when the target is already in view.
            QCOMPARE(scrolled.count(), offset < 0 ? 0 : 1);
            if (offset >= 0)
                QCOMPARE(scrolled.first().first().toInt(), offset);
        }
    }
};

// As the class is defined in this .cpp file, its generated meta-object code is included after it.
TARN_TEST_MAIN(TestPickerStates)
#include "test_picker_states.moc"
