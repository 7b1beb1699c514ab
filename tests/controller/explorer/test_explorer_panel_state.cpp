/*
 * Checks ExplorerPanelState through its public calls while an RcloneServer runs for the whole
 * class. The test cases replace what the panel learns about the machine, such as connection,
 * environment, drives and cloud folders, by assigning to LocalDiskPlaces::current() before
 * start(), since start() builds the local tab from it. Saved tabs go through Preferences, and
 * several results are read back from the global log store. Places, preferences, log and window id
 * are shared by the process, so init() resets the first three before a test and a test that
 * changes the window id puts it back. Timed behaviour is driven by a fake clock instead of real
 * waiting.
 */
#include "controller/rc_test_helpers.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/explorer/explorer_panel_state.h"
#include "l10n/localization_scope.h"
#include "util/global.h"
#include "util/clock.h"
#include "db/preferences.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {
QStringList panelLabels(const ExplorerPanelState &p)
{
    QStringList out;
    for (const ExplorerTab &t : p.tabs())
        out << t.tabLabel;
    return out;
}

// Flattens a local root to "remoteName|path|displayName", as in "/|home/tester|Local Disk (/)". A
// missing display name leaves the last part empty. localRootItems() is dereferenced unchecked, so
// call this just for a panel that is expected to have a local tab.
QStringList roots(const ExplorerPanelState &p)
{
    QStringList out;
    for (const RemoteItemPtr &r : *p.localRootItems())
        out << r->remoteName + QLatin1Char('|') + r->path + QLatin1Char('|') + r->displayName.value_or(QString());
    return out;
}

// Places for the local-disk tab: a connection, an environment and drives.
LocalDiskPlaces places(std::optional<LocalDiskPlaces::Connection> connection,
                       QMap<QString, QString> environment = {}, QStringList drives = {},
                       QList<CloudFolder> cloud = {})
{
    // Starting from the defaults leaves the members not replaced below, such as volumesRoot and
    // smbShare, at their default values. A test that needs those sets them on current() after
    // assigning the result of this function.
    LocalDiskPlaces p = LocalDiskPlaces::defaults();
    p.connection = [connection]() { return connection; };
    // An unset variable gives nullopt, which keeps it apart from one that is set to an empty
    // string.
    p.environment = [environment](QString name) -> std::optional<QString> {
        if (!environment.contains(name))
            return std::nullopt;
        return environment.value(name);
    };
    // The captured list lives in the closure and not in the coroutine frame. That works because
    // the body has no co_await and runs through while the closure exists; with a suspension point
    // added, the closure would have to outlive the task.
    p.drives = [drives](bool) -> QCoro::Task<QList<WindowsDrive>> {
        QList<WindowsDrive> out;
        for (const QString &d : drives)
            out << WindowsDrive{d, std::nullopt};
        co_return out;
    };
    p.cloudFolders = [cloud]() { return cloud; };
    p.userName = []() { return QStringLiteral("joe"); };
    return p;
}

// The flag is the "internal" of the table below, meaning the embedded rclone. init() uses this
// connection as the starting point for tests that don't choose their own.
const LocalDiskPlaces::Connection kLinuxInternal{QStringLiteral("linux"), true};
} // namespace

// A panel's tabs: opening, closing, saving and restoring them, and the
// local-disk tab for each kind of connection.
class TestExplorerPanelState : public QObject {
    Q_OBJECT

private:
    // One server shared by all tests of the class, started in initTestCase() and destroyed in
    // cleanupTestCase().
    std::unique_ptr<RcloneServer> _rclone;
    // GlobalWidgetRef is given the raw pointer, so this object has to live until cleanupTestCase()
    // has set the reference back to null.
    std::unique_ptr<QObject> _page;

private Q_SLOTS:
    void initTestCase()
    {
        _page = std::make_unique<QObject>();
        GlobalWidgetRef::set(_page.get());
        _rclone = std::make_unique<RcloneServer>();
        // The server must be up before its address and credentials are used. If the start fails,
        // QVERIFY returns here and Qt Test runs none of the test functions.
        QVERIFY(_rclone->start());
        selectConnection(_rclone->address(), _rclone->user(), _rclone->password());
    }
    void cleanupTestCase()
    {
        _rclone.reset();
        ConnectionController::resetInstance();
        GlobalWidgetRef::set(nullptr);
        // The places are a process-wide value, so the last test's lambdas would otherwise stay
        // installed after the class is done.
        LocalDiskPlaces::current() = LocalDiskPlaces::defaults();
    }
    // Qt Test calls this before each test function and again before each data row. The tests that
    // expect exactly one log line, or a saved list with given entries, rely on this clean start.
    void init()
    {
        TestEnv::freshPreferences();
        Global::logStore().clear();
        // HOME ends in a slash here, yet the root's path is expected as "home/tester": both the
        // leading and the trailing slash are dropped.
        LocalDiskPlaces::current() = places(kLinuxInternal, {{"HOME", "/home/tester/"}});
    }

    void tabsAreSavedAndRestoredPerPanel()
    {
        // Entries are split by slashes into a remote name, its type and a third part. Of these
        // four, "left" and "right" come back as tabs, while "old" and the local disk entry, whose
        // type is empty, do not.
        Preferences::instance().setStringList(QStringLiteral("tabs_1"),
                                              {"left/alias/null", "old/s3/AWS", "right/alias/null", "Local Disk//null"});
        // A list for the other panel, there to show at the end that saving panel 1 leaves the key
        // of panel 0 alone.
        Preferences::instance().setStringList(QStringLiteral("tabs_0"), {"right/alias/null"});
        ExplorerPanelState panel(false, 1);
        // start() is a coroutine; waitFor() runs the event loop until it has finished, so the
        // restored tabs can be checked directly afterwards.
        QCoro::waitFor(panel.start());
        QCOMPARE(panelLabels(panel), (QStringList{"left", "right"}));
        QCOMPARE(panel.selectedTabIndex(), 1); // the tab restored last
        QCOMPARE(logLines(LogLevel::Warning, QStringLiteral("loadTabs: remote 'old' not found, skipping.")), 1);
        // Restoring does not save; the next save drops the skipped entries.
        QCOMPARE(Preferences::instance().getStringList(QStringLiteral("tabs_1"))->size(), 4);
        panel.saveTabs();
        QCOMPARE(*Preferences::instance().getStringList(QStringLiteral("tabs_1")),
                 (QStringList{"left/alias/null", "right/alias/null"}));
        QCOMPARE(*Preferences::instance().getStringList(QStringLiteral("tabs_0")), QStringList{"right/alias/null"});

        // A remote opened twice gives two tabs; closing by name takes the first.
        panel.addTab(QStringLiteral("left"), QStringLiteral("alias"));
        QCOMPARE(panelLabels(panel), (QStringList{"left", "right", "left"}));
        panel.removeTabByRemoteName(QStringLiteral("left"));
        QCOMPARE(panelLabels(panel), (QStringList{"right", "left"}));
        // No saveTabs() call comes before this: removing a tab writes the list by itself.
        QCOMPARE(*Preferences::instance().getStringList(QStringLiteral("tabs_1")),
                 (QStringList{"right/alias/null", "left/alias/null"}));

        Global::setWindowId(3);
        QCOMPARE(panel.tabsKey(), QStringLiteral("tabs_1_0"));
        // The window id is global and takes part in the key, so it goes back to 0 for later tests,
        // which read plain keys such as "tabs_0".
        Global::setWindowId(0);
    }

    void firstPanelKeepsItsLocalTab()
    {
        // The saved list has no local disk entry. The panel made with true puts that tab in front
        // itself, and it selects index 0 instead of the tab restored last.
        Preferences::instance().setStringList(QStringLiteral("tabs_0"), {"left/alias/null", "right/alias/null"});
        ExplorerPanelState panel(true, 0);
        QCoro::waitFor(panel.start());
        QCOMPARE(panelLabels(panel), (QStringList{"Local Disk", "left", "right"}));
        QCOMPARE(panel.selectedTabIndex(), 0);
        QCOMPARE(roots(panel), QStringList{"/|home/tester|Local Disk (/)"});
        QVERIFY(panel.tabs().first().isLocal());

        // The local tab is pinned to index 0. Closing it by index or by id does nothing, and
        // neither does moving it away or moving another tab into its place, so the labels are the
        // same after all four calls.
        panel.removeTabByIndex(0);
        panel.removeTab(panel.tabs().first().id);
        panel.reorderTab(0, 2);
        panel.reorderTab(2, 0);
        QCOMPARE(panelLabels(panel), (QStringList{"Local Disk", "left", "right"}));
        // Both indexes are past the local tab, so this move counts: "right" goes from 2 to 1 and
        // "left" shifts to 2. The saved list follows the new order and leaves out the local tab.
        panel.reorderTab(2, 1);
        QCOMPARE(panelLabels(panel), (QStringList{"Local Disk", "right", "left"}));
        QCOMPARE(*Preferences::instance().getStringList(QStringLiteral("tabs_0")),
                 (QStringList{"right/alias/null", "left/alias/null"}));

        // A change of connection leaves a fresh local tab and an empty saved list.
        panel.resetTabs();
        // resetTabs() is not awaited, so this polls the event loop until the new local tab is
        // there.
        QTRY_COMPARE(panelLabels(panel), QStringList{"Local Disk"});
        QCOMPARE(*Preferences::instance().getStringList(QStringLiteral("tabs_0")), QStringList{});
    }

    // After a language switch the local disk's tab and root carry its name
    // in the new language; remote tabs keep theirs.
    void localTabFollowsTheLanguage()
    {
        Preferences::instance().setStringList(QStringLiteral("tabs_0"), {"left/alias/null"});
        ExplorerPanelState panel(true, 0);
        QCoro::waitFor(panel.start());
        QCOMPARE(panelLabels(panel), (QStringList{"Local Disk", "left"}));
        // Made after start(), so that the signals sent while the tabs were first built are not
        // counted as a reaction to the language switch.
        QSignalSpy changed(&panel, &ExplorerPanelState::tabsChanged);
        // A failing QCOMPARE returns from the function at once. The guard still brings English
        // back then, which other tests need for their "Local Disk" labels.
        const auto english = qScopeGuard([] { LocalizationScope::instance().applyLocale(QLocale(QStringLiteral("en"))); });
        LocalizationScope::instance().applyLocale(QLocale(QStringLiteral("de")));
        const QString german = AppLocalizations::of().localDisk();
        // Makes sure the two languages really differ here; with equal names the comparisons below
        // would pass without any relabelling.
        QVERIFY(german != QStringLiteral("Local Disk"));
        QCOMPARE(panelLabels(panel), (QStringList{german, "left"}));
        QCOMPARE(roots(panel), QStringList{"/|home/tester|" + german + " (/)"});
        QVERIFY(!changed.isEmpty());
        LocalizationScope::instance().applyLocale(QLocale(QStringLiteral("en")));
        QCOMPARE(panelLabels(panel), (QStringList{"Local Disk", "left"}));
    }

    void closingMovesTheSelectionBack()
    {
        // Without start() nothing is restored, so the panel holds just the four tabs added here,
        // at indexes 0 to 3.
        ExplorerPanelState panel(false, 1);
        for (const char *name : {"a", "b", "c", "d"})
            panel.addTab(QString::fromLatin1(name), QStringLiteral("alias"));
        panel.selectTab(2);
        // Closing "c" at index 2 moves the selection to index 1, which is "b". Closing "a" next
        // shifts "b" to index 0, and the selected index has to drop with it to stay on the same
        // tab.
        panel.removeTabByIndex(2); // the selected one: the one before it
        QCOMPARE(panelLabels(panel), (QStringList{"a", "b", "d"}));
        QCOMPARE(panel.tabs()[panel.selectedTabIndex()].tabLabel, QStringLiteral("b"));
        panel.removeTabByIndex(0); // before the selected one: b stays selected
        QCOMPARE(panel.tabs()[panel.selectedTabIndex()].tabLabel, QStringLiteral("b"));
        panel.removeTabByIndex(7); // out of range: nothing, but saved
        QCOMPARE(panelLabels(panel), (QStringList{"b", "d"}));
        // An index past the end is tolerated and gives an empty map, where a valid one gives the
        // tab's remote name and path.
        QVERIFY(panel.selectTab(9).isEmpty());
        panel.removeTabByIndex(0);
        panel.removeTabByIndex(0);
        QVERIFY(panel.tabs().isEmpty());
        // An empty panel also reports index 0, so this value alone doesn't mean that there is a
        // tab to read; check tabs() before indexing with it.
        QCOMPARE(panel.selectedTabIndex(), 0);
        QCOMPARE(panel.getCurrentRemoteAndPath(), (std::pair<QString, QString>()));
    }

    void selectingByNameAndWhereTheUserIs()
    {
        ExplorerPanelState panel(true, 0);
        QCoro::waitFor(panel.start());
        panel.addTab(QStringLiteral("left"), QStringLiteral("alias"));
        panel.addTab(QStringLiteral("right"), QStringLiteral("alias"));
        panel.addTab(QStringLiteral("left"), QStringLiteral("alias"));
        // The part before the colon picks the tab. "left" is open at indexes 1 and 3, and the
        // first of them is selected without adding another.
        panel.selectOrAddTabUsingRemoteName(QStringLiteral("left:docs/2024"));
        QCOMPARE(panel.selectedTabIndex(), 1);
        // The name "/" leads to the local tab, although isRemoteTabOpen() below does not count
        // that tab as an open remote.
        panel.selectOrAddTabUsingRemoteName(QStringLiteral("/:/home"));
        QCOMPARE(panel.selectedTabIndex(), 0);
        QVERIFY(panel.isRemoteTabOpen(QStringLiteral("right")));
        QVERIFY(!panel.isRemoteTabOpen(QStringLiteral("/")));
        // No tab has this name, so one is appended at index 4, selected and saved. The text gives
        // no type for it, and the tab gets the type "remote".
        panel.selectOrAddTabUsingRemoteName(QStringLiteral("fresh:x"));
        QCOMPARE(panelLabels(panel).last(), QStringLiteral("fresh"));
        QCOMPARE(panel.tabs().last().remoteType(), QStringLiteral("remote"));
        QCOMPARE(panel.selectedTabIndex(), 4);
        QCOMPARE(Preferences::instance().getStringList(QStringLiteral("tabs_0"))->last(),
                 QStringLiteral("fresh/remote/null"));

        // With an index the answer is for that tab, whichever is selected; at this point the
        // selection is on index 4. The local root's own path is the answer as long as no folder
        // has been chosen.
        QCOMPARE(panel.getCurrentRemoteAndPath(0), (std::pair<QString, QString>{"/", "home/tester"}));
        auto folder = FileItem::folder(QStringLiteral("right"), QStringLiteral("docs/2024"));
        folder->remoteItem = panel.tabs()[2].firstRoot();
        // The chosen folder is recorded for the tab with this id, not for the selected one. Index
        // 2 therefore reports "docs/2024" before it is selected, and the call without an index
        // gives the same once selectTab(2) has run.
        panel.handleSelectedItemChanged(panel.tabs()[2].id, folder);
        QCOMPARE(panel.getCurrentRemoteAndPath(2), (std::pair<QString, QString>{"right", "docs/2024"}));
        const QMap<QString, QString> selected = panel.selectTab(2);
        QCOMPARE(selected.value(QStringLiteral("currentRemoteName")), QStringLiteral("right"));
        QCOMPARE(selected.value(QStringLiteral("path")), QStringLiteral("docs/2024"));
        QCOMPARE(panel.getCurrentRemoteAndPath(), (std::pair<QString, QString>{"right", "docs/2024"}));

        // A panel without a local tab opens nothing for a local root.
        ExplorerPanelState second(false, 1);
        second.selectOrAddTabUsingRemoteName(QStringLiteral("/"));
        QVERIFY(second.tabs().isEmpty());
    }

    void localDiskTabPerConnection_data()
    {
        QTest::addColumn<QString>("os"); // "" for no connection
        QTest::addColumn<bool>("internal");
        QTest::addColumn<QStringList>("expected"); // roots; empty and no tab when `tab` is false
        QTest::addColumn<bool>("tab");
        QTest::addColumn<QString>("logged");
        // UserProfile is "C:\Users\joe", so the root for C: opens at "Users/joe", while D: has no
        // home on it and opens at its top. Without the embedded rclone, as in the next two rows,
        // both drives open at the top.
        QTest::newRow("windows, embedded rclone")
            << "windows" << true << QStringList{"C:/|Users/joe|Local Disk (C:/)", "D:/||Local Disk (D:/)"} << true
            << "Getting local drives for Windows: embeddedRclone = true";
        QTest::newRow("windows, another rclone")
            << "windows" << false << QStringList{"C:/||Local Disk (C:/)", "D:/||Local Disk (D:/)"} << true
            << "Skipping local cloud folders for non-embedded rclone.";
        QTest::newRow("no connection: the Windows kind")
            << "" << false << QStringList{"C:/||Local Disk (C:/)", "D:/||Local Disk (D:/)"} << true
            << "embeddedRclone = false";
        // HOME, "/home/tester", becomes the path "home/tester" under the root "/". The next row
        // has the same HOME but another rclone, and its path stays empty.
        QTest::newRow("linux, embedded: home") << "linux" << true << QStringList{"/|home/tester|Local Disk (/)"}
                                              << true << "Adding local disk for Linux: /, path: home/tester";
        QTest::newRow("linux, another rclone: top") << "linux" << false << QStringList{"/||Local Disk (/)"} << true
                                                    << "Adding local disk for Linux: /, path: ";
        // The path is built from the user name "joe" and not from HOME, which is "/home/tester" in
        // this row too.
        QTest::newRow("macos, embedded") << "macos" << true << QStringList{"/|Users/joe|Local Disk (/)"} << true
                                         << "Skipping mounted volumes: not macOS.";
        QTest::newRow("android") << "android" << true << QStringList{} << false << "No local disk tab for Android or iOS.";
        QTest::newRow("unknown system names the connection's")
            << "plan9" << true << QStringList{} << false << "Unsupported OS for local disk tab: plan9";
    }
    void localDiskTabPerConnection()
    {
        QFETCH(QString, os);
        QFETCH(bool, internal);
        QFETCH(QStringList, expected);
        QFETCH(bool, tab);
        QFETCH(QString, logged);
        std::optional<LocalDiskPlaces::Connection> c;
        if (!os.isEmpty())
            c = LocalDiskPlaces::Connection{os, internal};
        QTemporaryDir volumes;
        // One environment and one drive list serve all rows; the system and the internal flag of
        // the row decide which of them the panel uses.
        LocalDiskPlaces::current() = places(
            c, {{"HOME", "/home/tester"}, {"UserProfile", "C:\\Users\\joe"}}, {"C:", "D:"});
        // An empty folder keeps the machine's real mounted volumes out of the result. It has to be
        // set after the assignment above, which replaces the whole struct, and before start().
        LocalDiskPlaces::current().volumesRoot = volumes.path();
        ExplorerPanelState panel(true, 0);
        QCoro::waitFor(panel.start());
        QCOMPARE(panel.tabs().size(), tab ? 1 : 0);
        if (tab) {
            QCOMPARE(roots(panel), expected);
            QCOMPARE(panel.tabs().first().tabLabel, QStringLiteral("Local Disk"));
        }
        bool found = false;
        // The column holds a fragment of a message, so an entry counts when it contains the text.
        // The log was emptied by init() for this row.
        for (const LogEntry &e : Global::logStore().entries())
            found = found || e.message.contains(logged);
        QVERIFY2(found, qPrintable(logged));
    }

    void cloudRootsTakeThePlaceOfDrives()
    {
        // This folder is the top of G:, so its root replaces the plain drive and G: is listed
        // once. The Dropbox folders lie deeper on C:, so that drive keeps its own root beside
        // them.
        CloudFolder google{CloudFolderType::googleDrive, {QStringLiteral("Google Drive")}, {QStringLiteral("G:\\")}};
        // Names and paths are paired by position, and each pair gives a root.
        // "C:\Users\joe\Dropbox" is split into the remote "C:/" and the path "Users/joe/Dropbox".
        CloudFolder dropbox{CloudFolderType::dropbox,
                            {QStringLiteral("Dropbox"), QStringLiteral("Dropbox (Team)")},
                            {QStringLiteral("C:\\Users\\joe\\Dropbox"), QStringLiteral("C:\\Users\\joe\\Dropbox (Team)")}};
        // No paths means no root, just the debug line that is counted at the end.
        CloudFolder none{CloudFolderType::oneDrive, {}, {}};
        LocalDiskPlaces::current() = places(LocalDiskPlaces::Connection{QStringLiteral("windows"), true},
                                            {{"UserProfile", "C:\\Users\\joe"}}, {"C:", "G:"}, {google, dropbox, none});
        ExplorerPanelState panel(true, 0);
        QCoro::waitFor(panel.start());
        QCOMPARE(roots(panel), (QStringList{"C:/|Users/joe|Local Disk (C:/)", "G:/||Google Drive",
                                            "C:/|Users/joe/Dropbox|Dropbox", "C:/|Users/joe/Dropbox (Team)|Dropbox (Team)"}));
        const RemoteItemPtr g = panel.localRootItems()->at(1);
        QCOMPARE(g->getOption(QStringLiteral("_isLocalCloudFolder"))->toBool(), true);
        QCOMPARE(g->getOption(QStringLiteral("_localCloudRemoteType"))->toString(), QStringLiteral("drive"));
        QCOMPARE(logLines(LogLevel::Debug, QStringLiteral("No valid paths found for OneDrive. Skipping.")), 1);
    }

    void refreshRebuildsTheLocalTab()
    {
        FakeClock clock;
        // The clock and its override are declared before the panel, so they are destroyed after it
        // and the panel never outlives the clock that it uses.
        ClockOverride over(&clock);
        LocalDiskPlaces::current() = places(LocalDiskPlaces::Connection{QStringLiteral("windows"), true}, {}, {"C:"});
        ExplorerPanelState panel(true, 0);
        QCoro::waitFor(panel.start());
        panel.addTab(QStringLiteral("left"), QStringLiteral("alias"));
        const quint64 oldLocal = panel.tabs()[0].id;
        const quint64 remoteTab = panel.tabs()[1].id;
        // Swapped after start(), so the panel still shows one drive until refreshLocalTab() asks
        // for the drives again.
        LocalDiskPlaces::current().drives = [](bool) -> QCoro::Task<QList<WindowsDrive>> {
            co_return QList<WindowsDrive>{{QStringLiteral("C:"), std::nullopt}, {QStringLiteral("Z:"), std::nullopt}};
        };
        QSignalSpy refresh(&panel, &ExplorerPanelState::treeRefreshRequested);
        QCoro::waitFor(panel.refreshLocalTab());
        // The local tab is replaced by a new one with a new id, so an id kept from before the
        // refresh no longer finds it. Remote tabs keep theirs.
        QVERIFY(panel.tabs()[0].id != oldLocal);
        QCOMPARE(panel.tabs()[1].id, remoteTab);
        QCOMPARE(panel.tabs()[0].tabLabel, QStringLiteral("Local Disk"));
        QCOMPARE(roots(panel).size(), 2);
        // The signal is held back on the clock. It comes once the fake time has moved by 500 ms
        // and carries the id of the new local tab.
        QVERIFY(refresh.isEmpty());
        clock.advance(Ms(500));
        QCOMPARE(refresh.size(), 1);
        QCOMPARE(refresh.first().first().toULongLong(), panel.tabs()[0].id);

        // A Linux connection has nothing to rebuild.
        LocalDiskPlaces::current().connection = []() { return std::optional(kLinuxInternal); };
        const quint64 now = panel.tabs()[0].id;
        // The places are read again at each refresh, so the changed connection takes effect at
        // once. The unchanged id shows that the tab was left as it is.
        QCoro::waitFor(panel.refreshLocalTab());
        QCOMPARE(panel.tabs()[0].id, now);
    }

    void volumeWatcherFollowsTheVolumesFolder()
    {
        FakeClock clock;
        ClockOverride over(&clock);
        QTemporaryDir volumes;
        const QString root = volumes.path();
        QVERIFY(QDir().mkpath(root + QStringLiteral("/Data")));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/Share")));
        // A link to the root directory would show the main disk a second time. It is skipped and
        // logs the debug line counted below.
        QVERIFY(QFile::link(QStringLiteral("/"), root + QStringLiteral("/Macintosh HD")));
        LocalDiskPlaces::current() = places(LocalDiskPlaces::Connection{QStringLiteral("macos"), true});
        LocalDiskPlaces::current().volumesRoot = root;
        // Just the Share folder answers as an SMB mount. The spaces around its name are
        // deliberate: the root's display name is expected without them.
        LocalDiskPlaces::current().smbShare = [root](QString local) -> QCoro::Task<std::optional<LocalDiskPlaces::SmbShare>> {
            if (local != root + QStringLiteral("/Share"))
                co_return std::nullopt;
            co_return LocalDiskPlaces::SmbShare{QStringLiteral(" //joe@nas/share "), local, QStringLiteral("joe")};
        };
        // Root paths are relative to "/", so the leading slash goes: "/tmp/x" becomes "tmp/x".
        const QString rel = root.mid(1);
        ExplorerPanelState panel(true, 0);
        QCoro::waitFor(panel.start());
        QVERIFY(panel.isVolumesWatcherRunning());
        QStringList shown = roots(panel);
        // The order of the volumes is not part of the check, so they are sorted. The disk's own
        // root is left out of the sort because it must come first.
        std::sort(shown.begin() + 1, shown.end());
        QCOMPARE(shown, (QStringList{"/|Users/joe|Local Disk (/)", "/|" + rel + "/Data|Data",
                                     "/|" + rel + "/Share|//joe@nas/share"}));
        const auto list = *panel.localRootItems();
        // The result is dereferenced without a check against end(); the comparison above has
        // already shown that the share is in the list.
        const RemoteItemPtr share = *std::find_if(list.begin(), list.end(), [](const RemoteItemPtr &r) {
            return r->path.endsWith(QStringLiteral("/Share"));
        });
        QCOMPARE(share->getOption(QStringLiteral("smbMountedBy"))->toString(), QStringLiteral("joe"));
        QCOMPARE(logLines(LogLevel::Debug, QStringLiteral("Skipping mounted volume (is a symbolic link)")), 1);

        // A burst of changes gives one update, a second after the last change.
        QSignalSpy added(&panel, &ExplorerPanelState::localVolumeAdded);
        QSignalSpy removed(&panel, &ExplorerPanelState::localVolumeRemoved);
        QVERIFY(QDir().mkpath(root + QStringLiteral("/Backup")));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/Camera")));
        QVERIFY(QDir(root + QStringLiteral("/Data")).removeRecursively());
        // The changes share one waiting timer. It is still a single one after real time has passed
        // for late events, so a further change restarts the wait and doesn't add a second update.
        QTRY_COMPARE(clock.pending(), 1);
        QTest::qWait(300); // every change event has arrived; the fake clock has not moved
        QCOMPARE(clock.pending(), 1);
        // At 999 ms nothing may have been sent; one more millisecond completes the second. Backup
        // and Camera are then added and Data is removed, which leaves four roots: the disk, Share,
        // Backup and Camera.
        clock.advance(Ms(999));
        QVERIFY(added.isEmpty());
        clock.advance(Ms(1));
        QCOMPARE(added.size(), 2);
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed.first().first().value<RemoteItemPtr>()->path, rel + QStringLiteral("/Data"));
        QCOMPARE(roots(panel).size(), 4);

        panel.stopVolumesWatcher();
        QVERIFY(!panel.isVolumesWatcherRunning());
        // The path check still works with the watcher stopped. It needs the separator after the
        // folder's name: for a root "/tmp/v", "/tmp/v/x" is an entry, while the sibling "/tmp/vx"
        // merely shares the prefix.
        QVERIFY(!panel.isVolumesEntry(QString()));
        QVERIFY(panel.isVolumesEntry(root + QStringLiteral("/x")));
        QVERIFY(!panel.isVolumesEntry(root + QStringLiteral("x")));
    }
};

TARN_TEST_MAIN(TestExplorerPanelState)
#include "test_explorer_panel_state.moc"
