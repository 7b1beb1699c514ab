#include "../../db/db_test_util.h"
#include "controller/rc_test_helpers.h"
#include "rclone_server.h"
#include "running_fake_clock.h"
#include "test_env.h"

#include "controller/api.h"
#include "controller/explorer/explorer_view_state.h"
#include "model/explorer/explorer_common.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>

#include <qcoro6/qcoro/qcorosignal.h>

namespace {
RemoteItemPtr remoteRoot(const QString &name, const QString &type = QStringLiteral("alias"))
{
    return std::make_shared<RemoteItem>(name, type);
}

RemoteItemPtr localRoot(const QString &name, const QString &path = QString())
{
    RemoteItem::Fields f;
    f.isLocal = true;
    f.path = path;
    return std::make_shared<RemoteItem>(name, QStringLiteral("local"), f);
}

// A mounted volume's root: it stands for the volume's own folder.
RemoteItemPtr volumeRoot(const QString &path)
{
    RemoteItem::Fields f;
    f.isLocal = true;
    f.path = path;
    f.options = QJsonObject{{kLocalVolumeOption, true}};
    return std::make_shared<RemoteItem>(QStringLiteral("/"), QStringLiteral("local"), f);
}

std::unique_ptr<ExplorerViewState> body(QList<RemoteItemPtr> roots, RemoteItemPtr selected = nullptr)
{
    if (!selected && !roots.isEmpty())
        selected = roots.first();
    return std::make_unique<ExplorerViewState>(ExplorerViewLayout::horizontal, roots, selected, 0, 0);
}

class ViewGate : public QObject {
    Q_OBJECT
public:
    bool isOpen = false;
    void open()
    {
        isOpen = true;
        Q_EMIT opened();
    }
Q_SIGNALS:
    void opened();
};
} // namespace

// The tab body: its layout figures, the folders it shows, what it does with
// folders published after jobs, local volumes, and the path bar.
class TestExplorerViewState : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<RcloneServer> _rclone;
    std::unique_ptr<QObject> _page;

private Q_SLOTS:
    void initTestCase()
    {
        TestEnv::freshPreferences();
        _page = std::make_unique<QObject>();
        GlobalWidgetRef::set(_page.get());
        _rclone = std::make_unique<RcloneServer>();
        QVERIFY(_rclone->start());
        for (const char *d : {"docs/Projects", "docs/April", "docs/Other", "docs/2024/inner"})
            QVERIFY(QDir().mkpath(_rclone->dataDir(QStringLiteral("left")) + QLatin1Char('/') + QLatin1String(d)));
        QVERIFY(_rclone->writeFile(QStringLiteral("left"), QStringLiteral("docs/notes.txt"), "n"));
        selectConnection(_rclone->address(), _rclone->user(), _rclone->password());
    }
    void cleanupTestCase()
    {
        _rclone.reset();
        ConnectionController::resetInstance();
        GlobalWidgetRef::set(nullptr);
    }

    void layoutFigures_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("layout");
        QTest::addColumn<QRect>("tree");
        QTest::addColumn<QRect>("divider");
        QTest::addColumn<QRect>("list");
        QTest::newRow("side by side") << QSize(1000, 600) << int(ExplorerViewLayout::horizontal)
                                      << QRect(0, 40, 297, 560) << QRect(297, 40, 10, 560) << QRect(307, 40, 693, 560);
        QTest::newRow("one above the other") << QSize(1000, 600) << int(ExplorerViewLayout::vertical)
                                             << QRect(0, 40, 1000, 165) << QRect(0, 205, 1000, 10)
                                             << QRect(0, 215, 1000, 385);
    }
    void layoutFigures()
    {
        QFETCH(QSize, size);
        QFETCH(int, layout);
        QFETCH(QRect, tree);
        QFETCH(QRect, divider);
        QFETCH(QRect, list);
        const auto g = ExplorerViewState::geometry(size, ExplorerViewLayout(layout), 0.3, 0.7);
        QVERIFY(!g.empty);
        QCOMPARE(g.pathBar, QRect(0, 0, size.width(), 40));
        QCOMPARE(g.tree, tree);
        QCOMPARE(g.divider, divider);
        QCOMPARE(g.list, list);
        QVERIFY(ExplorerViewState::geometry(QSize(5, 600), ExplorerViewLayout::horizontal, 0.3, 0.7).empty);
        QVERIFY(ExplorerViewState::geometry(QSize(800, 45), ExplorerViewLayout::vertical, 0.3, 0.7).empty);
    }

    void dividerShares()
    {
        auto b = body({remoteRoot(QStringLiteral("left"))});
        b->dragDivider(5000, QSize(1000, 600));
        QCOMPARE(b->treeRatio(), 1.0);
        QCOMPARE(b->listRatio(), 0.0);
        b->dragDivider(-99, QSize(1000, 600)); // 99 / 990
        QCOMPARE(b->treeRatio(), 0.9);
        QCOMPARE(b->listRatio() + b->treeRatio(), 1.0);
        b->dragDivider(-5000, QSize(1000, 600));
        QCOMPARE(b->treeRatio(), 0.0);
        QCOMPARE(b->listRatio(), 1.0);
        // No length to share: the drag changes nothing (and never divides by it).
        b->dragDivider(30, QSize(10, 600));
        b->dragDivider(30, QSize(4, 600));
        QCOMPARE(b->treeRatio(), 0.0);
        b->setLayout(ExplorerViewLayout::vertical);
        b->dragDivider(30, QSize(800, 50));
        QCOMPARE(b->treeRatio(), 0.0);
        b->dragDivider(55, QSize(800, 600));
        QCOMPARE(b->treeRatio(), 0.1);
    }

    void startFolder()
    {
        const auto c = localRoot(QStringLiteral("C:/"), QStringLiteral("Users/joe"));
        const auto d = localRoot(QStringLiteral("D:/"));
        // Restored on D:, which is still a root: D:'s own folder.
        auto onD = body({c, d}, localRoot(QStringLiteral("D:/")));
        QCOMPARE(onD->selectedFolder()->Remote, QStringLiteral("D:/"));
        QCOMPARE(onD->selectedFolder()->Path, QString());
        // Restored on a root that is gone: the first root.
        auto gone = body({c, d}, localRoot(QStringLiteral("E:/")));
        QCOMPARE(gone->selectedFolder()->Remote, QStringLiteral("C:/"));
        QCOMPARE(gone->selectedFolder()->Path, QStringLiteral("Users/joe"));
        QCOMPARE(gone->rootFolders().first()->Name, QStringLiteral("C:/"));
        QCOMPARE(gone->rootFolders().first()->DisplayName, c->displayName);
        // The drive's node stands for the drive, not for the folder its tab opens on.
        QCOMPARE(gone->rootFolders().first()->Path, QString());
        // A remote's root folder is named "/".
        auto remote = body({remoteRoot(QStringLiteral("left"))});
        QCOMPARE(remote->rootFolders().first()->Name, QStringLiteral("/"));
        QCOMPARE(remote->rootVersion(), 1);

        RemoteItem::Fields f;
        f.isLocal = true;
        f.path = QStringLiteral("Users/joe/Dropbox");
        f.options = QJsonObject{{"_isLocalCloudFolder", true}, {"_localCloudRemoteType", "dropbox"}};
        const auto cloud = std::make_shared<RemoteItem>(QStringLiteral("C:/"), QStringLiteral("local"), f);
        QCOMPARE(ExplorerViewState::buildRootFolder(cloud)->MimeType, QStringLiteral("dropbox"));
        QCOMPARE(ExplorerViewState::buildRootFolder(c)->MimeType, QString());
        // A cloud-sync folder's node stands for that folder.
        QCOMPARE(ExplorerViewState::buildRootFolder(cloud)->Path, QStringLiteral("Users/joe/Dropbox"));
        // A tab without roots starts on the selected root's folder.
        auto empty = body({}, remoteRoot(QStringLiteral("x")));
        QCOMPARE(empty->selectedFolder()->Remote, QStringLiteral("x"));
        QVERIFY(empty->rootFolders().isEmpty());
    }

    void publishedFolders_data()
    {
        QTest::addColumn<bool>("localTab");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("onStorage");
        QTest::addColumn<bool>("relist");
        // Remote tab shows left:docs/2024; local tab shows D:/ docs/2024.
        QTest::newRow("the shown folder") << false << "left:docs/2024" << true << true;
        QTest::newRow("a folder above") << false << "left:docs" << true << true;
        QTest::newRow("the remote's root") << false << "left:" << true << true;
        QTest::newRow("a folder below") << false << "left:docs/2024/x" << true << true;
        QTest::newRow("a name that only starts alike") << false << "left:docs/2024x" << true << false;
        QTest::newRow("a sibling") << false << "left:other" << true << false;
        QTest::newRow("another remote") << false << "right:docs/2024" << false << false;
        QTest::newRow("a local folder on a remote tab") << false << "/:/docs/2024" << false << false;
        QTest::newRow("any local root on a local tab") << true << "C:/:docs/2024" << true << true;
        QTest::newRow("a remote on a local tab") << true << "left:docs/2024" << false << false;
    }
    void publishedFolders()
    {
        QFETCH(bool, localTab);
        QFETCH(QString, text);
        QFETCH(bool, onStorage);
        QFETCH(bool, relist);
        auto root = localTab ? localRoot(QStringLiteral("D:/")) : remoteRoot(QStringLiteral("left"));
        auto b = body({root});
        auto shown = FileItem::folder(root->remoteName, QStringLiteral("docs/2024"));
        shown->remoteItem = root;
        b->onFolderSelectedByTreeView(shown);
        const auto m = b->matchPublished(text);
        QCOMPARE(m.onStorage, onStorage);
        QCOMPARE(m.relist, relist);
    }

    void publishedFoldersAreHandledOncePerPublication()
    {
        auto b = body({remoteRoot(QStringLiteral("left"))});
        b->onFolderSelectedByTreeView(FileItem::folder(QStringLiteral("left"), QStringLiteral("docs")));
        QList<quint64> removed;
        b->setPublishedRemover([&removed](quint64 serial) { removed << serial; });
        QSignalSpy lists(b.get(), &ExplorerViewState::listReloadRequested);
        QSignalSpy trees(b.get(), &ExplorerViewState::treeReloadRequested);
        const QList<JobStatusItem> published{
            {"left:docs", 1}, {"left:docs", 2}, {"right:docs", 3}, {"left:elsewhere", 4}};
        b->handlePublishedFolders(published);
        QCOMPARE(lists.size(), 2); // once for each publication of the folder
        QCOMPARE(trees.size(), 2);
        QCOMPARE(trees.first(), (QVariantList{"left", "docs"}));
        QCOMPARE(removed, (QList<quint64>{1, 2, 4}));
        // The same publications seen again (another change of the list) are not handled twice.
        b->handlePublishedFolders(published);
        QCOMPARE(lists.size(), 2);
        // The folder published again while the earlier notices are still
        // listed (a second job into it ended within the second): a new
        // publication, the folder lists again.
        b->handlePublishedFolders(published + QList<JobStatusItem>{{"left:docs", 5}});
        QCOMPARE(lists.size(), 3);
        QCOMPARE(removed.last(), quint64(5));
        // Once gone from the list, a publication is forgotten.
        b->handlePublishedFolders({{"left:docs", 5}});
        b->handlePublishedFolders({{"left:docs", 6}});
        QCOMPARE(lists.size(), 4);

        // A tab without roots takes no local folder.
        auto none = body({}, localRoot(QStringLiteral("/")));
        QVERIFY(!none->matchPublished(QStringLiteral("/:/x")).onStorage);
    }

    // The listing after a paste (a job per file) into the shown folder, from
    // real rclone jobs through the job monitor, whose notices the tab takes
    // as it does on screen. Two jobs into the folder at once, the one
    // registered last ending first: the folder lists again once, when the
    // last has ended (read after the first end, the listing would show the
    // other file half written). A job into it that ends while the notice of
    // an earlier one is still listed lists it again. The clock is held at
    // each end until the monitor's wait before it publishes has passed.
    void listingAfterJobsIntoTheShownFolder_data()
    {
        QTest::addColumn<bool>("together"); // the last job is registered before the first ends
        QTest::addColumn<int>("afterFirst"); // relists once the first job has ended
        QTest::addColumn<int>("afterLast");
        QTest::newRow("two jobs at once, the later one ends first") << true << 0 << 1;
        QTest::newRow("a second job while the first one's notice is listed") << false << 1 << 2;
    }
    void listingAfterJobsIntoTheShownFolder()
    {
        QFETCH(bool, together);
        QFETCH(int, afterFirst);
        QFETCH(int, afterLast);
        const DbFolderFixture db;
        RunningFakeClock clock(QDateTime(QDate(2026, 1, 5), QTime(9, 0)), 5.0);
        const ClockOverride useClock(&clock);
        resetJobMonitor();
        const auto done = qScopeGuard([this] {
            _rclone->call(QStringLiteral("core/bwlimit"), {{"rate", "off"}});
            resetJobMonitor();
        });
        clock.run();
        const auto monitor = [] { return &JobStatusNotifier::instance(); };
        const auto waitBeforePublishing = [&clock] {
            clock.hold();
            clock.advance(Ms(1000));
            clock.run();
        };

        auto b = body({remoteRoot(QStringLiteral("left"))});
        b->onFolderSelectedByTreeView(FileItem::folder(QStringLiteral("left"), QStringLiteral("docs")));
        // Notices stay listed for the whole row.
        b->setPublishedRemover([](quint64) {});
        connect(monitor(), &JobStatusNotifier::stateChanged, b.get(),
                [&b, monitor] { b->handlePublishedFolders(monitor()->state()->items); });
        QSignalSpy relists(b.get(), &ExplorerViewState::listReloadRequested);
        // Copies left:src/<name> into the shown folder as a watched job.
        const auto copyIn = [this, monitor](const QString &name, const QByteArray &content) {
            QVERIFY(_rclone->writeFile(QStringLiteral("left"), QStringLiteral("src/") + name, content));
            const RcloneServer::Reply started = _rclone->call(
                QStringLiteral("operations/copyfile"),
                {{"srcFs", "left:"}, {"srcRemote", QStringLiteral("src/") + name}, {"dstFs", "left:"},
                 {"dstRemote", QStringLiteral("docs/") + name}, {"_async", true}});
            const qint64 id = started.json.value(QStringLiteral("jobid")).toInteger(-1);
            QVERIFY2(id > 0, started.body.constData());
            QCoro::waitFor(monitor()->addJobStatusFetch(id, {QStringLiteral("left:docs")}, QStringLiteral("left:docs"),
                                                        JobGroupType::copy, QStringLiteral("left:src"), {}));
        };

        if (together) {
            // Held by the bandwidth limit until the first job has ended.
            QCOMPARE(_rclone->call(QStringLiteral("core/bwlimit"), {{"rate", "100k"}}).status, 200);
            copyIn(QStringLiteral("held.bin"), QByteArray(4 * 1024 * 1024, 'h'));
        }
        copyIn(QStringLiteral("first.txt"), "1");
        QTRY_COMPARE(monitor()->registeredJobCount(), together ? 1 : 0);
        waitBeforePublishing();
        QCOMPARE(relists.size(), afterFirst);

        if (together)
            QCOMPARE(_rclone->call(QStringLiteral("core/bwlimit"), {{"rate", "off"}}).status, 200);
        else
            copyIn(QStringLiteral("second.txt"), "2");
        QTRY_COMPARE(monitor()->registeredJobCount(), 0);
        waitBeforePublishing();
        QCOMPARE(relists.size(), afterLast);
        QVERIFY(QFileInfo(_rclone->dataDir(QStringLiteral("left")) + QStringLiteral("/docs/")
                          + (together ? QStringLiteral("held.bin") : QStringLiteral("second.txt")))
                    .exists());
    }

    void localVolumes()
    {
        const auto home = localRoot(QStringLiteral("/"), QStringLiteral("Users/joe"));
        const auto data = volumeRoot(QStringLiteral("Volumes/Data"));
        const auto camera = volumeRoot(QStringLiteral("Volumes/Camera"));
        auto b = body({home});
        b->addLocalVolume(data);
        b->addLocalVolume(volumeRoot(QStringLiteral("Volumes/Data")));
        b->addLocalVolume(camera);
        QCOMPARE(b->rootFolders().size(), 3);
        QCOMPARE(b->rootVersion(), 3);
        auto inData = FileItem::folder(QStringLiteral("/"), QStringLiteral("Volumes/Data/photos"));
        b->onFolderSelectedByTreeView(inData);
        QSignalSpy top(b.get(), &ExplorerViewState::treeScrollToTopRequested);
        QSignalSpy shownChanged(b.get(), &ExplorerViewState::selectedFolderChanged);
        b->removeLocalVolume(camera); // another volume: the shown folder stays
        QCOMPARE(b->selectedFolder(), inData);
        QVERIFY(top.isEmpty());
        b->removeLocalVolume(volumeRoot(QStringLiteral("Volumes/Nope")));
        QCOMPARE(b->rootVersion(), 4);
        b->removeLocalVolume(data);
        QCOMPARE(b->selectedFolder()->Path, QStringLiteral("Users/joe"));
        QCOMPARE(top.size(), 1);
        QCOMPARE(shownChanged.size(), 1);
        // "Volumes/Dat" is not the volume of "Volumes/Data/x".
        b->addLocalVolume(volumeRoot(QStringLiteral("Volumes/Dat")));
        b->onFolderSelectedByTreeView(FileItem::folder(QStringLiteral("/"), QStringLiteral("Volumes/Data/x")));
        b->removeLocalVolume(volumeRoot(QStringLiteral("Volumes/Dat")));
        QCOMPARE(b->selectedFolder()->Path, QStringLiteral("Volumes/Data/x"));
    }

    void pathBarTexts_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("full");
        QTest::newRow("remote folder") << "gdrive" << "docs/2024" << "gdrive:docs/2024";
        // The "/" stays: "/docs" is the remote's own "/docs" (another folder
        // than "docs" on a remote of type local).
        QTest::newRow("leading slash") << "gdrive" << "/docs" << "gdrive:/docs";
        QTest::newRow("cleaned as rclone cleans") << "gdrive" << "/docs/./a/" << "gdrive:/docs/a";
        QTest::newRow("blanks at the ends kept") << "gdrive" << " docs / trail " << "gdrive: docs / trail ";
        QTest::newRow("remote root") << "gdrive" << "" << "gdrive:";
        QTest::newRow("drive root") << "C:/" << "Users" << "C:/Users";
        QTest::newRow("unix root") << "/" << "home/joe" << "/home/joe";
        QTest::newRow("no remote name") << "" << "as typed" << "as typed";
    }
    void pathBarTexts()
    {
        QFETCH(QString, remote);
        QFETCH(QString, field);
        QFETCH(QString, full);
        FileItem shown;
        if (!remote.isEmpty())
            shown.Remote = remote;
        QCOMPARE(ExplorerViewState::fullPathWithRemote(shown, field), full);
    }

    void suggestionRules()
    {
        using V = ExplorerViewState;
        QCOMPARE(V::suggestionQuery(QStringLiteral("docs/pr")), std::make_pair(QStringLiteral("docs"), QStringLiteral("pr")));
        QCOMPARE(V::suggestionQuery(QStringLiteral("docs")), std::make_pair(QString(), QStringLiteral("docs")));
        // The parent keeps its leading "/".
        QCOMPARE(V::suggestionQuery(QStringLiteral("/docs/2024/")),
                 std::make_pair(QStringLiteral("/docs/2024"), QString()));
        QCOMPARE(V::suggestionQuery(QStringLiteral("/do")), std::make_pair(QStringLiteral("/"), QStringLiteral("do")));
        QCOMPARE(V::suggestionQuery(QStringLiteral("/")), std::make_pair(QStringLiteral("/"), QString()));
        QCOMPARE(V::suggestionTarget(QStringLiteral("docs/pr"), QStringLiteral("Projects")), QStringLiteral("docs/Projects/"));
        QCOMPARE(V::suggestionTarget(QStringLiteral("docs/"), QStringLiteral("Projects")), QStringLiteral("docs/Projects/"));
        QCOMPARE(V::suggestionTarget(QStringLiteral("/pr"), QStringLiteral("Projects")), QStringLiteral("/Projects/"));
        QCOMPARE(V::suggestionTarget(QStringLiteral("pr"), QStringLiteral("Projects")), QStringLiteral("Projects/"));
        int i = -1;
        QList<int> downs;
        for (int n = 0; n < 3; ++n)
            downs << (i = V::nextSuggestion(i, 2));
        QCOMPARE(downs, (QList<int>{0, 1, 0}));
        QCOMPARE(V::previousSuggestion(0), -1);
        QCOMPARE(V::previousSuggestion(-1), -1);
        QCOMPARE(V::previousSuggestion(1), 0);
        QCOMPARE(V::nextSuggestion(-1, 0), -1);
    }

    void suggestionsFromRclone()
    {
        auto root = remoteRoot(QStringLiteral("left"));
        auto b = body({root});
        QCoro::waitFor(b->showFolderPopup(QStringLiteral("docs/pr")));
        QVERIFY(b->isPopupVisible());
        QStringList shown;
        for (const FileItemPtr &f : b->popupFolders())
            shown << f->Name;
        QCOMPARE(shown, (QStringList{"April", "Projects"}));
        QCOMPARE(b->popupSelectedIndex(), -1);
        b->arrowDown();
        b->arrowDown();
        b->arrowDown();
        QCOMPARE(b->popupSelectedIndex(), 0);
        // A popup shows even when no folder matches; an empty listing shows none.
        QCoro::waitFor(b->showFolderPopup(QStringLiteral("docs/zzz")));
        QVERIFY(b->isPopupVisible());
        QVERIFY(b->popupFolders().isEmpty());
        QCoro::waitFor(b->showFolderPopup(QStringLiteral("docs/Other/")));
        QVERIFY(!b->isPopupVisible());
        QVERIFY(!b->isFetchingSubfolders());
    }

    // Suggestions that arrive after the path was taken (Enter) or the
    // popup was closed are dropped: the list does not open behind the user.
    void lateSuggestionsStayClosed()
    {
        auto b = body({remoteRoot(QStringLiteral("left"))});
        ViewGate gate;
        b->setSuggestionLister([&gate](FileItemPtr parent) -> QCoro::Task<QList<FileItemPtr>> {
            if (!gate.isOpen)
                co_await qCoro(&gate, &ViewGate::opened);
            co_return QList<FileItemPtr>{FileItem::folder(QStringLiteral("left"), parent->Path + QStringLiteral("/Projects"))};
        });
        auto listing = b->showFolderPopup(QStringLiteral("docs/"));
        QCoro::waitFor(b->handlePathChange(QStringLiteral("docs")));
        gate.open();
        QCoro::waitFor(std::move(listing));
        QVERIFY(!b->isPopupVisible());
        QVERIFY(!b->isFetchingSubfolders());
        // The next typing pause lists again.
        QCoro::waitFor(b->showFolderPopup(QStringLiteral("docs/")));
        QVERIFY(b->isPopupVisible());
    }

    void typedPaths()
    {
        auto root = remoteRoot(QStringLiteral("left"));
        auto b = body({root});
        QSignalSpy changed(b.get(), &ExplorerViewState::selectedFolderChanged);
        QSignalSpy tree(b.get(), &ExplorerViewState::treeFolderSelected);
        QSignalSpy text(b.get(), &ExplorerViewState::pathTextChanged);
        QSignalSpy notFound(b.get(), &ExplorerViewState::folderNotFound);
        // The typed path as rclone reads it, cleaned, its leading "/" kept.
        QCoro::waitFor(b->handlePathChange(QStringLiteral("/docs/./2024/")));
        QCOMPARE(b->selectedFolder()->Path, QStringLiteral("/docs/2024"));
        QCOMPARE(b->selectedFolder()->Remote, QStringLiteral("left"));
        QVERIFY(b->selectedFolder()->remoteItem == root);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(tree.size(), 1);
        QCOMPARE(text.last().first().toString(), QStringLiteral("/docs/2024"));
        QCoro::waitFor(b->handlePathChange(QStringLiteral("docs/2024")));
        QCOMPARE(b->selectedFolder()->Path, QStringLiteral("docs/2024"));
        QCOMPARE(changed.size(), 2);

        // A folder that does not exist, a file, and a path that climbs above
        // the top: "Folder not found", the field goes back.
        for (const QString &typed : {QStringLiteral("docs/nowhere"), QStringLiteral("docs/notes.txt"),
                                     QStringLiteral("docs/../..")}) {
            QCoro::waitFor(b->handlePathChange(typed));
            QCOMPARE(b->selectedFolder()->Path, QStringLiteral("docs/2024"));
            QCOMPARE(text.last().first().toString(), QStringLiteral("docs/2024"));
        }
        QCOMPARE(notFound.size(), 3);
        QCOMPARE(changed.size(), 2);

        // "/" goes to the remote's "/"; the shown path itself changes nothing.
        QCoro::waitFor(b->handlePathChange(QStringLiteral("/")));
        QCOMPARE(b->selectedFolder()->Path, QStringLiteral("/"));
        QCoro::waitFor(b->handlePathChange(QString()));
        QCOMPARE(changed.size(), 3);

        // Choosing a suggestion goes to it.
        auto projects = FileItem::folder(QStringLiteral("left"), QStringLiteral("docs/Projects"));
        QCoro::waitFor(b->selectFolderFromPopup(projects, QStringLiteral("docs/pr")));
        QCOMPARE(b->selectedFolder()->Path, QStringLiteral("docs/Projects"));
    }

    void newestSubmissionWins()
    {
        auto b = body({remoteRoot(QStringLiteral("left"))});
        ViewGate gate;
        b->setFolderChecker([&gate](Place place) -> QCoro::Task<FileItemPtr> {
            FileItemPtr f = co_await API::checkFolderExists(place);
            if (place.path() == QLatin1String("docs/Other") && !gate.isOpen)
                co_await qCoro(&gate, &ViewGate::opened);
            co_return f;
        });
        auto slow = b->handlePathChange(QStringLiteral("docs/Other"));
        QCoro::waitFor(b->handlePathChange(QStringLiteral("docs/April")));
        QCOMPARE(b->selectedFolder()->Path, QStringLiteral("docs/April"));
        gate.open();
        QCoro::waitFor(std::move(slow));
        QCOMPARE(b->selectedFolder()->Path, QStringLiteral("docs/April"));
    }
};

TARN_TEST_MAIN(TestExplorerViewState)
#include "test_explorer_view_state.moc"
