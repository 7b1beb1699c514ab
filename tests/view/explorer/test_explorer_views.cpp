/*
 * Drives the explorer's Qt widgets against a running rclone server and checks what they show and
 * what state they hold. One server, one preference store and several process-wide hooks are shared
 * by the tests, so setup has to start the server, select the connection and redirect the
 * local-disk lookup before a tab is made. Most tests build a single tab with a helper, send mouse
 * or key events to it, then compare the widget with its state object. Listings arrive
 * asynchronously, so results that depend on the server are polled with the QTRY macros, while
 * plain comparisons mark effects that must be immediate.
 */
#include "controller/rc_test_helpers.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/explorer/explorer_list_model.h"
#include "controller/explorer/explorer_list_state.h"
#include "controller/explorer/explorer_panel_state.h"
#include "controller/explorer/explorer_tree_state.h"
#include "controller/explorer/explorer_view_state.h"
#include "controller/shared_state/settings_controller.h"
#include "util/clock.h"
#include "db/preferences.h"
#include "view/components/snack_bar.h"
#include "view/explorer/explorer_hooks.h"
#include "view/explorer/explorer_list_view.h"
#include "view/explorer/explorer_panel_view.h"
#include "view/explorer/explorer_tab_bar.h"
#include "view/explorer/explorer_tab_view.h"
#include "view/explorer/explorer_tree_view.h"
#include "view/explorer/path_bar.h"
#include "view/main/main_menu_openers.h"
#include "view/main/main_page.h"
#include "view/components/custom_tabs.h"
#include "view/explorer/explorer_join.h"
#include "view/components/custom_buttons.h"
#include "view/info_view/info_view.h"

#include <QDir>
#include <QScopeGuard>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QWindow>

namespace {
// Reads the model in display order, so a comparison checks sorting as well as content. The
// navigation row ".." is part of the result: a folder with one file "p.txt" gives two names.
QStringList rowNames(const ExplorerListView *list)
{
    QStringList out;
    for (int r = 0; r < list->model()->rowCount(); ++r)
        out << list->model()->rowItem(r)->Name;
    return out;
}

// Takes the vertical position from the row's own rectangle, so it does not depend on row height,
// and sends the click to the viewport because that is where an item view receives mouse events.
// The row has to be scrolled into view, or the point falls outside the viewport. Tests that mean
// the tick box pass their own x; the default of 120 is for a plain click on the row.
void clickRow(ExplorerListView *list, int row, Qt::KeyboardModifiers mods = {}, int x = 120)
{
    ExplorerListTable *t = list->table();
    const QRect r = t->visualRect(list->model()->index(row, 0));
    QTest::mouseClick(t->viewport(), Qt::LeftButton, mods, QPoint(x, r.center().y()));
}
} // namespace

// The explorer's widgets on a real rclone: panels and tabs, the tab body's
// layout, the path bar, the listing's faces and clicks.
class TestExplorerViews : public QObject {
    Q_OBJECT

private:
    // Started once and shared by the tests, so a file or folder one of them creates stays visible
    // to those that run after it unless that test removes it.
    std::unique_ptr<RcloneServer> _rclone;
    // Object that GlobalWidgetRef points to while the tests run. It is owned here, and
    // cleanupTestCase clears the reference before this pointer is destroyed.
    std::unique_ptr<QObject> _page;

    // Builds a shown tab whose single root is also its current one. The caller owns the result, so
    // the window goes away when the test function returns, even on an early return from a failed
    // check. The default type is "alias", which matters to the path bar: it disables the alias and
    // mount buttons for such a remote.
    std::unique_ptr<ExplorerTabView> tabOn(const QString &remote, const QString &type = QStringLiteral("alias"))
    {
        auto root = std::make_shared<RemoteItem>(remote, type);
        auto tab = std::make_unique<ExplorerTabView>(ExplorerViewLayout::horizontal, QList<RemoteItemPtr>{root}, root,
                                                     0, 0);
        // The layout test computes exact pixel rectangles from this 1000 by 600 size, so changing
        // it means recalculating them.
        tab->resize(1000, 600);
        tab->show();
        tab->activateWindow();
        // Keyboard focus needs an active window. A failure is only a warning here, since tests
        // that do not type can still pass without it; those that type wait for the field's focus
        // themselves.
        if (!QTest::qWaitForWindowActive(tab.get()))
            qWarning("the tab's window did not become active");
        return tab;
    }

private Q_SLOTS:
    // QtTest runs this once before the tests, and a failed check here keeps them from running. The
    // order matters: the server must be up before files are written to it and before its address
    // and credentials are handed to the connection.
    void initTestCase()
    {
        TestEnv::freshPreferences();
        _page = std::make_unique<QObject>();
        GlobalWidgetRef::set(_page.get());
        _rclone = std::make_unique<RcloneServer>();
        QVERIFY(_rclone->start());
        // The folder "docs" gets two files of 10 and 5 bytes and three subfolders, "a", "B" and
        // "Projects". The mixed case exercises the sort order, and the sizes give the 15 B total
        // and the size order that the listing test expects.
        const QString l = QStringLiteral("left");
        QVERIFY(_rclone->writeFile(l, QStringLiteral("docs/c.txt"), QByteArray(10, 'c')));
        QVERIFY(_rclone->writeFile(l, QStringLiteral("docs/a.txt"), QByteArray(5, 'a')));
        QVERIFY(_rclone->writeFile(l, QStringLiteral("docs/a/inner.txt"), "x"));
        QVERIFY(_rclone->writeFile(l, QStringLiteral("docs/B/inner.txt"), "x"));
        QVERIFY(_rclone->writeFile(l, QStringLiteral("docs/Projects/p.txt"), "x"));
        QVERIFY(QDir().mkpath(_rclone->dataDir(l) + QStringLiteral("/empty")));
        selectConnection(_rclone->address(), _rclone->user(), _rclone->password());
        LocalDiskPlaces::current().connection = []() {
            return std::optional(LocalDiskPlaces::Connection{QStringLiteral("linux"), true});
        };
        const QString home = _rclone->dataDir(l);
        // Only HOME is answered, so the local tab opens in the server's "left" folder whatever the
        // machine's real home is. The lambda holds its own copy of the path because it is called
        // long after this function has returned.
        LocalDiskPlaces::current().environment = [home](QString name) -> std::optional<QString> {
            if (name == QLatin1String("HOME"))
                return home;
            return std::nullopt;
        };
    }
    // Undoes the process-wide state that initTestCase replaced: the connection, the widget
    // reference and the local-disk lookup.
    void cleanupTestCase()
    {
        _rclone.reset();
        ConnectionController::resetInstance();
        GlobalWidgetRef::set(nullptr);
        LocalDiskPlaces::current() = LocalDiskPlaces::defaults();
    }
    // QtTest calls this before each test function and each data row, so hooks set by one test
    // cannot enable buttons in the next.
    void init() { ExplorerHooks::instance() = ExplorerHooks(); }

    void panelsOnTheMainPage()
    {
        // Each entry is a saved tab, with the remote's name and type first. Panel 0 still ends up
        // with two tabs: the local one at index 0 and "left" at index 1. The saved "gone" tab is
        // not among them. Panel 1 gets no local tab, so it has just "right".
        Preferences::instance().setStringList(QStringLiteral("tabs_0"), {"left/alias/null", "gone/s3/null"});
        Preferences::instance().setStringList(QStringLiteral("tabs_1"), {"right/alias/null"});
        installExplorerPanels();
        QWidget host;
        QWidget *first = MainPage::hooks().explorerPanel(0, &host);
        QWidget *second = MainPage::hooks().explorerPanel(1, &host);
        auto *p0 = qobject_cast<ExplorerPanelView *>(first);
        auto *p1 = qobject_cast<ExplorerPanelView *>(second);
        QVERIFY(p0 && p1);
        QTRY_COMPARE(p0->state()->tabs().size(), 2);
        QTRY_COMPARE(p1->state()->tabs().size(), 1);
        QCOMPARE(p0->state()->selectedTabIndex(), 0);
        QCOMPARE(p0->findChildren<CustomTabItem *>(QStringLiteral("explorerTab")).size(), 2);
        // The same panel comes back when the page rebuilds its content.
        QCOMPARE(MainPage::hooks().explorerPanel(0, &host), first);

        // The local tab opens at the home folder and lists it.
        ExplorerTabView *local = p0->currentTabView();
        QVERIFY(local);
        QTRY_COMPARE(local->list()->face(), ExplorerListView::Face::fileList);
        QCOMPARE(local->pathBar()->remoteLabel()->text(), QStringLiteral("/"));
        // The label already shows the leading "/", so the field holds the absolute path without
        // it. A home of "/tmp/x" would read "tmp/x" here.
        QCOMPARE(local->pathBar()->field()->text(), _rclone->dataDir(QStringLiteral("left")).mid(1));
        QVERIFY(rowNames(local->list()).contains(QStringLiteral("docs")));

        // Where each panel's user is, as the ribbon asks.
        p1->state()->selectTab(0);
        const auto where = MainMenuOpeners::instance().currentRemoteAndPath(1);
        QCOMPARE(where, (std::optional<std::pair<QString, QString>>({"right", ""})));
        // The "left" tab already exists at index 1, so it is selected instead of a second one
        // being added.
        MainPage::hooks().selectOrAddTabUsingRemoteName(0, QStringLiteral("left:docs"));
        QCOMPARE(p0->state()->selectedTabIndex(), 1);
        QCOMPARE(p0->currentTabView()->state()->selectedFolder()->Remote, QStringLiteral("left"));
        MainPage::hooks().resetTabs(0);
        QTRY_COMPARE(p0->state()->tabs().size(), 1);
        // Both panels are children of the host on the stack. Deleting them here detaches them from
        // it, so the host does not delete them again, and it lets the next check see that the
        // registry forgets a destroyed panel.
        delete first;
        delete second;
        QVERIFY(!ExplorerPanels::panel(0));
    }

    // Maximising the info panel with its button and restoring it gives
    // the page back as it was: each explorer panel on the tab it showed,
    // in the folder it showed.
    void maximisingTheInfoPanelKeepsTheTabs()
    {
        // The saved tabs must be written before the panels are built, as those read them on
        // creation. With the local tab in front, panel 0 becomes local, "left", "right", so index
        // 2 is "right".
        Preferences::instance().setStringList(QStringLiteral("tabs_0"), {"left/alias/null", "right/alias/null"});
        Preferences::instance().setStringList(QStringLiteral("tabs_1"), {"left/alias/null"});
        Preferences::instance().setInt(QStringLiteral("panelCount"), 2);
        installExplorerPanels();
        installInfoPanel();
        // Declared before the page, so it runs after the page has been destroyed, and it runs on
        // an early return from a failed check too. Without it the hooks installed here would stay
        // in place for later tests.
        const auto restore = qScopeGuard([this] {
            MainPage::hooks() = {};
            GlobalWidgetRef::set(_page.get());
        });
        MainPage page;
        page.resize(1400, 900);
        page.show();
        QTRY_COMPARE(page.viewCount(), 2);
        // QPointer becomes null when its object is destroyed. That is how the later checks tell a
        // hidden panel from one that was deleted and rebuilt; a raw pointer would dangle instead.
        QPointer<ExplorerPanelView> p0 = qobject_cast<ExplorerPanelView *>(page.explorerPanel(0));
        QPointer<ExplorerPanelView> p1 = qobject_cast<ExplorerPanelView *>(page.explorerPanel(1));
        QVERIFY(p0 && p1);
        // (The first panel starts with the Local Disk tab besides its own.)
        QTRY_COMPARE(p0->state()->tabs().size(), 3);
        QTRY_VERIFY(p1->currentTabView());
        // The left panel on its last tab, the right one in a subfolder.
        const QList<CustomTabItem *> tabs = p0->findChildren<CustomTabItem *>(QStringLiteral("explorerTab"));
        QCOMPARE(tabs.size(), 3);
        QTest::mouseClick(tabs[2], Qt::LeftButton, {}, tabs[2]->rect().center());
        QTRY_COMPARE(p0->state()->selectedTabIndex(), 2);
        QLineEdit *field = p1->currentTabView()->pathBar()->field();
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("docs"));
        QTest::keyClick(field, Qt::Key_Return);
        // Waits until the typed folder is really the current one. Maximising earlier could compare
        // against a panel still at its root.
        QTRY_COMPARE(MainMenuOpeners::instance().currentRemoteAndPath(1),
                     (std::optional<std::pair<QString, QString>>({"left", "docs"})));

        // (The panel's header is made anew with the other icon each time.)
        const auto pressMaximize = [&page] {
            // Starts at null on each press, so a button found by the previous press is never
            // reused. Hidden buttons are passed over, and the search is repeated until a visible
            // one turns up.
            CustomIconButton *button = nullptr;
            const auto shown = [&] {
                for (CustomIconButton *b : page.infoPanel()->findChildren<CustomIconButton *>(QStringLiteral("maximizeButton")))
                    button = b->isVisible() ? b : button;
                return button != nullptr;
            };
            QTRY_VERIFY(shown());
            QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        };
        pressMaximize();
        QTRY_VERIFY(page.isShellMaximized());
        // Maximised means hidden, not destroyed: both pointers must still be set while neither
        // panel is visible.
        QVERIFY(p0 && p1 && !p0->isVisible() && !p1->isVisible());
        pressMaximize();
        QTRY_VERIFY(!page.isShellMaximized());
        // The same panels, not new ones on their first tab at the root.
        QVERIFY(p0 && p1);
        QCOMPARE(page.explorerPanel(0), p0.data());
        QCOMPARE(page.explorerPanel(1), p1.data());
        QTRY_VERIFY(p0->isVisible() && p1->isVisible());
        QCOMPARE(p0->state()->selectedTabIndex(), 2);
        QCOMPARE(MainMenuOpeners::instance().currentRemoteAndPath(0),
                 (std::optional<std::pair<QString, QString>>({"right", ""})));
        QCOMPARE(MainMenuOpeners::instance().currentRemoteAndPath(1),
                 (std::optional<std::pair<QString, QString>>({"left", "docs"})));
        QCOMPARE(p1->currentTabView()->pathBar()->field()->text(), QStringLiteral("docs"));
    }

    // A tab opened with "+" or moved in from the other panel shows, but does
    // not take the keyboard focus, and no folder suggestions pop up that
    // nobody asked for.
    void newTabsLeaveTheFocusAlone()
    {
        // The tests before this one saved tab lists. Starting from clean preferences leaves each
        // panel with just the tab added below, so the indexes and counts hold.
        TestEnv::freshPreferences();
        QWidget host;
        host.resize(1400, 600);
        auto *p0 = new ExplorerPanelView(false, 0, &host);
        auto *p1 = new ExplorerPanelView(false, 1, &host);
        p0->setGeometry(0, 0, 700, 600);
        p1->setGeometry(700, 0, 700, 600);
        p0->state()->addTab(QStringLiteral("left"), QStringLiteral("alias"));
        p1->state()->addTab(QStringLiteral("left"), QStringLiteral("alias"));
        host.show();
        host.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&host));
        QTRY_VERIFY(p0->currentTabView() && !p0->currentTabView()->list()->state()->isLoading());
        // Looks at the tabs of both panels, including those not in front, so a popup opened by a
        // tab in the background is caught as well.
        const auto anyPopup = [&host] {
            for (ExplorerTabView *t : host.findChildren<ExplorerTabView *>())
                if (t->state()->isPopupVisible())
                    return true;
            return false;
        };
        // Goes by object name and not by pointer, because the field that must not take the focus
        // belongs to a tab that does not exist yet.
        const auto focusInAPathField = [] {
            QWidget *f = QApplication::focusWidget();
            return f && f->objectName() == QLatin1String("pathField");
        };

        // The user works in the first tab's listing, then opens a tab with "+".
        QWidget *list = p0->currentTabView()->list()->table();
        list->setFocus(Qt::MouseFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), list);
        // The panel already has a tab on "left", yet choosing it from the menu adds another, which
        // becomes the selected one at index 1.
        qobject_cast<ExplorerTabBar *>(p0->tabBar())->handleMenuSelection(QStringLiteral("left"));
        QCOMPARE(p0->state()->selectedTabIndex(), 1);
        // A fixed wait is needed because the test is for something that must not happen. A polling
        // check would succeed at once, before a delayed focus change or popup had its chance.
        QTest::qWait(700); // the focus delay and the typing pause of the path bar
        QVERIFY(!focusInAPathField());
        QVERIFY(!anyPopup());

        // The other panel's tab is moved in while the user works there.
        QWidget *otherList = p1->currentTabView()->list()->table();
        otherList->setFocus(Qt::MouseFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), otherList);
        QVERIFY(ExplorerPanels::moveTabBetweenPanels(1, 0, 0, 2));
        // Panel 0 had its first tab and the one from the menu, so the moved tab makes three.
        QCOMPARE(p0->state()->tabs().size(), 3);
        QTest::qWait(700);
        QVERIFY(!focusInAPathField());
        QVERIFY(!anyPopup());
    }

    // The 40 pixel path bar and the 10 pixel divider are fixed, and the tree gets its ratio of
    // what remains. Side by side that is 1000 - 10 = 990, and 990 * 0.3 = 297 for the tree and 693
    // for the list.
    void tabBodyLayout()
    {
        auto tab = tabOn(QStringLiteral("left"));
        QCOMPARE(tab->pathBar()->geometry(), QRect(0, 0, 1000, 40));
        QCOMPARE(tab->tree()->geometry(), QRect(0, 40, 297, 560));
        QCOMPARE(tab->divider()->geometry(), QRect(297, 40, 10, 560));
        QCOMPARE(tab->list()->geometry(), QRect(307, 40, 693, 560));
        // The open tab must follow the setting at once, as the next checks do not wait. Stacked,
        // the shared height is 600 - 40 - 10 = 550, so the tree gets 550 * 0.3 = 165. The list
        // starts at 40 + 165 + 10 = 215 and keeps 385.
        SettingsController::instance().updateExplorerViewLayout(ExplorerViewLayout::vertical);
        QCOMPARE(tab->tree()->geometry(), QRect(0, 40, 1000, 165));
        QCOMPARE(tab->list()->geometry(), QRect(0, 215, 1000, 385));
        // Dragging the divider down by a tenth of the shared height.
        QTest::mousePress(tab->divider(), Qt::LeftButton, {}, QPoint(5, 5));
        // Built by hand so that it reports the left button as held, which makes it a drag. From y
        // 5 to y 60 is 55 pixels, a tenth of 550, so the ratio goes from 0.3 to 0.4 and the tree's
        // height to 220.
        QMouseEvent move(QEvent::MouseMove, QPointF(5, 60), tab->divider()->mapToGlobal(QPointF(5, 60)), Qt::NoButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(tab->divider(), &move);
        QCOMPARE(tab->state()->treeRatio(), 0.4);
        QCOMPARE(tab->tree()->height(), 220);
        SettingsController::instance().updateExplorerViewLayout(ExplorerViewLayout::horizontal);
        // The ratio belongs to the tab and not to one layout, so the dragged 0.4 carries over: 990
        // * 0.4 gives a width of 396.
        QCOMPARE(tab->tree()->width(), int(990 * 0.4));
    }

    void pathBarButtonsPerKindOfTab()
    {
        // Empty functions are enough, since the path bar enables a button by whether its hook is
        // set; the dialogs themselves are not opened here. They are set before the tab is created.
        ExplorerHooks::instance().mountDialog = [](QWidget *, int) {};
        ExplorerHooks::instance().editRemote = [](QWidget *, QString, std::function<void()>) {};
        ExplorerHooks::instance().createAlias = [](ExplorerTabView *) {};
        auto remote = tabOn(QStringLiteral("left"), QStringLiteral("s3"));
        PathBar *bar = remote->pathBar();
        QVERIFY(bar->aliasButton()->isEnabled());
        QVERIFY(bar->mountButton()->isVisible() && bar->mountButton()->isEnabled());
        QCOMPARE(bar->mountButton()->toolTip(), QStringLiteral("Mount"));
        QVERIFY(bar->editButton()->isVisible());

        auto alias = tabOn(QStringLiteral("left"));
        QVERIFY(!alias->pathBar()->aliasButton()->isEnabled());
        QVERIFY(!alias->pathBar()->mountButton()->isEnabled());
        QCOMPARE(alias->pathBar()->mountButton()->toolTip(), QStringLiteral("Cannot mount alias remote"));
        QVERIFY(alias->pathBar()->editButton()->isEnabled());

        // A local root keeps the alias and reload buttons but hides mount and edit altogether,
        // unlike an alias remote, whose mount button stays visible and explains itself in its
        // tooltip.
        RemoteItem::Fields f;
        f.isLocal = true;
        auto root = std::make_shared<RemoteItem>(QStringLiteral("/"), QStringLiteral("local"), f);
        ExplorerTabView local(ExplorerViewLayout::horizontal, {root}, root, 0, 0);
        local.resize(800, 500);
        local.show();
        QVERIFY(local.pathBar()->aliasButton()->isVisible());
        QVERIFY(!local.pathBar()->mountButton()->isVisible());
        QVERIFY(!local.pathBar()->editButton()->isVisible());
        QVERIFY(local.pathBar()->reloadButton()->isVisible());

        // Without the dialogs built in, their buttons are there but disabled.
        ExplorerHooks::instance() = ExplorerHooks();
        auto bare = tabOn(QStringLiteral("left"), QStringLiteral("s3"));
        QVERIFY(!bare->pathBar()->mountButton()->isEnabled());
        QVERIFY(bare->pathBar()->reloadButton()->isEnabled());
        QCOMPARE(bare->pathBar()->fullPathWithRemote(), QStringLiteral("left:"));
    }

    void listingClicksSortAndOpen()
    {
        auto tab = tabOn(QStringLiteral("left"));
        // Enters "docs" the way a selection in the tree does, without having to find and click the
        // tree's own row.
        tab->state()->onFolderSelectedByTreeView(FileItem::folder(QStringLiteral("left"), QStringLiteral("docs")));
        ExplorerListView *list = tab->list();
        QTRY_COMPARE(list->face(), ExplorerListView::Face::fileList);
        // Folders come before files, and upper case sorts before lower case, so "Projects"
        // precedes "a". The row numbers used below depend on this order.
        QTRY_COMPARE(rowNames(list), (QStringList{"..", "B", "Projects", "a", "a.txt", "c.txt"}));
        // The navigation row is not counted as a folder, and the total is the 5 and 10 bytes of
        // the two files.
        QCOMPARE(list->summaryText(), QStringLiteral("2 files, 3 folders, Total file size: 15 B"));
        QVERIFY(!list->isDuplicatesButtonShown());

        clickRow(list, 4);
        clickRow(list, 5, Qt::ControlModifier);
        QCOMPARE(list->state()->selectedItems().size(), 2);
        clickRow(list, 1, Qt::ShiftModifier); // from the anchor a.txt up to B
        // Rows 1 to 4 are selected and c.txt in row 5 is dropped. Had the Ctrl click moved the
        // anchor to row 5, the count would be 5.
        QCOMPARE(list->state()->selectedItems().size(), 4);
        // The tick box of the navigation row empties and fills the selection.
        clickRow(list, 0, {}, ExplorerListTable::kTickBoxLeft + 9);
        QVERIFY(list->state()->selectedItems().isEmpty());
        clickRow(list, 0, {}, ExplorerListTable::kTickBoxLeft + 9);
        // Six rows are listed, but ".." cannot be part of the selection, so filling it gives five.
        QCOMPARE(list->state()->selectedItems().size(), 5);
        // A press below the last row empties it.
        QTest::mouseClick(list->table()->viewport(), Qt::LeftButton, {},
                          QPoint(100, list->table()->viewport()->height() - 3));
        QVERIFY(list->state()->selectedItems().isEmpty());

        // Size header: ascending, descending, then the default order again.
        QHeaderView *h = list->table()->horizontalHeader();
        const QPoint size(h->sectionViewportPosition(2) + 20, h->height() / 2);
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, size);
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, size);
        // Descending by size puts the 10 byte file before the 5 byte one, with the folders after
        // both. The navigation row stays on top whatever the sort.
        QTRY_COMPARE(rowNames(list), (QStringList{"..", "c.txt", "a.txt", "B", "Projects", "a"}));
        QCOMPARE(h->sortIndicatorSection(), 2);
        QCOMPARE(h->sortIndicatorOrder(), Qt::DescendingOrder);
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, size);
        QTRY_COMPARE(rowNames(list), (QStringList{"..", "B", "Projects", "a", "a.txt", "c.txt"}));
        // Section -1 means that no column shows a sort arrow, which tells the default order apart
        // from a sort by name.
        QCOMPARE(h->sortIndicatorSection(), -1);

        // A double click on a folder opens it: the path bar and the tree follow.
        const QRect r = list->table()->visualRect(list->model()->index(2, 0));
        QTest::mouseClick(list->table()->viewport(), Qt::LeftButton, {}, QPoint(120, r.center().y()));
        QTest::mouseDClick(list->table()->viewport(), Qt::LeftButton, {}, QPoint(120, r.center().y()));
        QTRY_COMPARE(tab->state()->selectedFolder()->Path, QStringLiteral("docs/Projects"));
        QCOMPARE(tab->pathBar()->field()->text(), QStringLiteral("docs/Projects"));
        QTRY_COMPARE(rowNames(list), (QStringList{"..", "p.txt"}));
        QVERIFY(tab->tree()->state()->isSelectedFolder(*tab->state()->selectedFolder()));
        // One click on ".." goes back up.
        clickRow(list, 0);
        QTRY_COMPARE(tab->state()->selectedFolder()->Path, QStringLiteral("docs"));
        QTRY_COMPARE(rowNames(list).size(), 6);
    }

    void failuresAreShownNotEmptied()
    {
        // The clock is declared before the override that points to it. Locals are destroyed in
        // reverse order, so the override ends first and never refers to a dead clock.
        ScaledClock fast(0.001);
        ClockOverride clock(&fast);
        QVERIFY(QDir().mkpath(_rclone->dataDir(QStringLiteral("left")) + QStringLiteral("/fragile/x")));
        auto tab = tabOn(QStringLiteral("left"));
        tab->state()->onFolderSelectedByTreeView(FileItem::folder(QStringLiteral("left"), QStringLiteral("fragile")));
        ExplorerListView *list = tab->list();
        QTRY_COMPARE(rowNames(list), (QStringList{"..", "x"}));
        // Removed on disk behind the tab's back, so the listing on screen is out of date until the
        // reload asks the server again and gets the error.
        QVERIFY(QDir(_rclone->dataDir(QStringLiteral("left")) + QStringLiteral("/fragile")).removeRecursively());
        QTest::mouseClick(tab->pathBar()->reloadButton(), Qt::LeftButton);
        QTRY_COMPARE(list->noticeText(), QStringLiteral("Failed to load data: error in ListJSON: directory not found"));
        // A failed reload must keep the rows it had. The notice appears beside them, so the user
        // does not mistake an error for an empty folder.
        QCOMPARE(list->face(), ExplorerListView::Face::fileList);
        QCOMPARE(rowNames(list), (QStringList{"..", "x"}));


        // A folder that never listed shows the no-files face with its fault.
        auto other = tabOn(QStringLiteral("left"));
        other->state()->onFolderSelectedByTreeView(FileItem::folder(QStringLiteral("left"), QStringLiteral("nothing")));
        QTRY_VERIFY(!other->list()->noticeText().isEmpty());
        QCOMPARE(other->list()->face(), ExplorerListView::Face::noFiles);
    }

    void typingOffersSubfolders()
    {
        auto tab = tabOn(QStringLiteral("left"));
        QLineEdit *field = tab->pathBar()->field();
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClicks(field, QStringLiteral("docs/"));
        QTRY_VERIFY(tab->state()->isPopupVisible());
        QTRY_VERIFY(tab->pathBar()->popup() && tab->pathBar()->popup()->isVisible());
        // "docs" has three subfolders; its two files are not offered. Typing "pro" then narrows
        // the list to "Projects", so matching ignores case.
        QCOMPARE(tab->state()->popupFolders().size(), 3);
        QTest::keyClicks(field, QStringLiteral("pro"));
        QTRY_COMPARE(tab->state()->popupFolders().size(), 1);
        QTest::keyClick(field, Qt::Key_Down);
        // Nothing is chosen until Down is pressed. The first press selects index 0, and that is
        // what lets Enter take the suggestion and not the typed "docs/pro".
        QCOMPARE(tab->state()->popupSelectedIndex(), 0);
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_COMPARE(tab->state()->selectedFolder()->Path, QStringLiteral("docs/Projects"));
        QVERIFY(!tab->state()->isPopupVisible());
        QCOMPARE(field->text(), QStringLiteral("docs/Projects"));
        // Escape closes the popup first, then leaves the field with the shown path back.
        QTest::keyClicks(field, QStringLiteral("xyz"));
        QTRY_VERIFY(tab->state()->isPopupVisible());
        // The popup stays open even when nothing matches, so the first Escape still has something
        // to close and leaves the typed text alone.
        QVERIFY(tab->state()->popupFolders().isEmpty());
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(!tab->state()->isPopupVisible());
        QCOMPARE(field->text(), QStringLiteral("docs/Projectsxyz"));
        QTest::keyClick(field, Qt::Key_Escape);
        QCOMPARE(field->text(), QStringLiteral("docs/Projects"));

        // A typed path that does not exist: a message, and the field shows the folder again.
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("no/such/place"));
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_COMPARE(shownSnackBarText(tab.get()), QStringLiteral("Folder not found"));
        QTRY_COMPARE(field->text(), QStringLiteral("docs/Projects"));
        QCOMPARE(tab->state()->selectedFolder()->Path, QStringLiteral("docs/Projects"));

        // Enter right after typing a "/": the path is taken and the list
        // the pause would have opened stays closed.
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("docs/"));
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_COMPARE(tab->state()->selectedFolder()->Path, QStringLiteral("docs"));
        // Outlasts the typing pause. A pending lookup that Enter failed to cancel would open the
        // popup within this time.
        QTest::qWait(700);
        QVERIFY(!tab->state()->isPopupVisible());
        QVERIFY(!tab->pathBar()->popup() || !tab->pathBar()->popup()->isVisible());
    }

    // Enter in the path bar takes a suggestion only when the user chose one
    // for the text as it is; otherwise the typed path, and for an emptied
    // field the remote's root, whether the suggestions of "/" show yet or
    // not. Keys go to the tab's window as the keyboard sends them.
    void enterOnAnEmptiedPathGoesToTheRoot_data()
    {
        QTest::addColumn<bool>("chooseFirst"); // a suggestion chosen with Down before emptying
        QTest::addColumn<bool>("waitForSuggestions");
        QTest::newRow("Enter at once") << false << false;
        QTest::newRow("Enter once the suggestions show") << false << true;
        QTest::newRow("a suggestion chosen before emptying") << true << false;
    }
    void enterOnAnEmptiedPathGoesToTheRoot()
    {
        QFETCH(bool, chooseFirst);
        QFETCH(bool, waitForSuggestions);
        auto tab = tabOn(QStringLiteral("left"));
        QWindow *window = tab->windowHandle();
        QLineEdit *field = tab->pathBar()->field();
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        // Starts from "docs" so that reaching the root is a visible change; a tab that ignored
        // Enter would still be in "docs".
        TarnTest::typeInto(window, QStringLiteral("docs"));
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_COMPARE(tab->state()->selectedFolder()->Path, QStringLiteral("docs"));
        if (chooseFirst) {
            TarnTest::typeInto(window, QStringLiteral("/"));
            QTRY_VERIFY(tab->state()->isPopupVisible() && !tab->state()->popupFolders().isEmpty());
            QTest::keyClick(window, Qt::Key_Down);
            // The choice made here must not outlive the text it was made for. If it did, Enter on
            // the emptied field would open a subfolder of "docs" and not the root.
            QCOMPARE(tab->state()->popupSelectedIndex(), 0);
        }
        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(window, Qt::Key_Backspace);
        QCOMPARE(field->text(), QString());
        if (waitForSuggestions)
            QTRY_VERIFY(tab->state()->isPopupVisible() && !tab->state()->popupFolders().isEmpty());
        QTest::keyClick(window, Qt::Key_Return);
        // An empty field leads to the remote's top; once the suggestions of
        // "/" show, the field reads "/": the remote's own "/", which for
        // this alias is its top too.
        QTRY_COMPARE(tab->state()->selectedFolder()->Path, waitForSuggestions ? QStringLiteral("/") : QString());
        QTRY_VERIFY(!tab->list()->state()->isLoading());
        // The two accepted paths differ as strings, so the listing is checked as well: "docs" in
        // it proves that the top of the remote was loaded.
        QVERIFY(rowNames(tab->list()).contains(QStringLiteral("docs")));
        QVERIFY(!tab->state()->isPopupVisible());
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included here,
// after the class definition, for the meta-object code to be compiled and linked.
TARN_TEST_MAIN(TestExplorerViews)
#include "test_explorer_views.moc"
