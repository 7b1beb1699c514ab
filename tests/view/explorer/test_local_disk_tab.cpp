#include "controller/rc_test_helpers.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/explorer/explorer_list_model.h"
#include "controller/explorer/explorer_list_state.h"
#include "controller/explorer/explorer_panel_state.h"
#include "controller/explorer/explorer_tree_model.h"
#include "controller/explorer/explorer_tree_state.h"
#include "controller/explorer/explorer_view_state.h"
#include "controller/places/place_guard.h"
#include "l10n/localization_scope.h"
#include "view/explorer/explorer_actions.h"
#include "view/explorer/explorer_list_view.h"
#include "view/explorer/explorer_panel_view.h"
#include "view/explorer/explorer_tab_view.h"
#include "view/explorer/explorer_tree_view.h"
#include "view/explorer/path_bar.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QScopeGuard>

// A namespace of its own: the test sources of an area compile in batches.
namespace local_disk_tab {

using Row = ExplorerTreeState::Row;

// The names of the folders in `dir` on disk, sorted; symbolic links are
// left out, as rclone lists none without following them.
QStringList foldersOnDisk(const QString &dir)
{
    QStringList names = QDir(dir).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    names.sort();
    return names;
}

// The rows right below the row at `index` (its children in the tree), by name, sorted.
QStringList childNames(const QList<Row> &rows, int index)
{
    QStringList out;
    for (int i = index + 1; i < rows.size() && rows[i].depth > rows[index].depth; ++i) {
        if (rows[i].depth == rows[index].depth + 1)
            out << rows[i].item->Name;
    }
    out.sort();
    return out;
}

int rowWithPath(const QList<Row> &rows, const QString &path)
{
    for (int i = 0; i < rows.size(); ++i) {
        if (rows[i].item->Path == path)
            return i;
    }
    return -1;
}

QMenu *openMenu()
{
    QMenu *menu = nullptr;
    const bool open = QTest::qWaitFor([&] { return (menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())); });
    return open ? menu : nullptr;
}

QAction *menuAction(QMenu *menu, MenuAction action)
{
    for (QAction *a : menu->actions()) {
        if (!a->isSeparator() && a->objectName().isEmpty() && a->data().toInt() == int(action))
            return a;
    }
    return nullptr;
}
} // namespace local_disk_tab

using namespace local_disk_tab;

// The Local Disk tab as the first panel builds it for a Linux connection
// (the drive "/", opening on the home folder), against a real rclone that
// runs confined where it can, so that its "/" is a folder of the test's:
// the tree against the folders on disk, the path bar's remote crumb, and
// the menus of the home folder.
class TestLocalDiskTab : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<RcloneServer> _rclone;
    std::unique_ptr<QWidget> _window;
    QString _slashHost; // rclone's "/" as this process sees it ("" without confinement)
    QString _home;      // the home folder, absolute, as rclone sees it
    ExplorerPanelView *_panel = nullptr;

    QString hostOf(const QString &absolute) const { return _slashHost + absolute; }
    QString homeRel() const { return _home.mid(1); }

    ExplorerTabView *localTab()
    {
        ExplorerTabView *tab = _panel ? _panel->currentTabView() : nullptr;
        if (tab && !QTest::qWaitFor([tab] { return !tab->list()->state()->isLoading(); }, 20000))
            return nullptr;
        return tab;
    }

    // With TARN_SHOT_DIR set, the window goes to <dir>/<name>.png (for
    // looking at the screens; no check depends on it).
    void shot(const QString &name, QWidget *widget = nullptr)
    {
        const QString dir = qEnvironmentVariable("TARN_SHOT_DIR");
        if (!dir.isEmpty())
            (widget ? widget : _window.get())->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        TestEnv::freshPreferences();
        _rclone = RcloneServer::startConfined({}, "rclone cannot run confined here: the tree lists this machine's own \"/\"");
        QVERIFY(_rclone);
        _slashHost = _rclone->confinedRoot();
        PlaceGuard::setConfinedRoot(_slashHost);
        // The home folder is the test's own (TestEnv), with a few folders and a file.
        _home = QDir::homePath();
        QVERIFY2(_home.startsWith(QDir::tempPath() + QLatin1Char('/')), qPrintable(_home));
        for (const char *folder : {".cache", ".config/app", "Documents"})
            QVERIFY(QDir().mkpath(hostOf(_home) + QLatin1Char('/') + QLatin1String(folder)));
        QFile file(hostOf(_home) + QStringLiteral("/notes.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        selectConnection(_rclone->address(), _rclone->user(), _rclone->password());
        LocalDiskPlaces::current().connection = [] {
            return std::optional(LocalDiskPlaces::Connection{QStringLiteral("linux"), true});
        };
        const QString home = _home;
        LocalDiskPlaces::current().environment = [home](QString name) -> std::optional<QString> {
            if (name == QLatin1String("HOME"))
                return home;
            return std::nullopt;
        };
        _window = std::make_unique<QWidget>();
        _window->resize(1200, 700);
        _window->show();
        MainPageContext::set(_window.get());
        GlobalWidgetRef::set(_window.get());
        ExplorerActions::install();
        _panel = new ExplorerPanelView(true, 0, _window.get());
        _panel->setGeometry(0, 0, 1200, 700);
        _panel->show();
        QTRY_VERIFY_WITH_TIMEOUT(_panel->currentTabView(), 20000);
    }
    void cleanupTestCase()
    {
        _window.reset();
        MainPageContext::set(nullptr);
        GlobalWidgetRef::set(nullptr);
        _rclone.reset();
        PlaceGuard::setConfinedRoot(QString());
        LocalDiskPlaces::current() = LocalDiskPlaces::defaults();
        ConnectionController::resetInstance();
    }
    void cleanup()
    {
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
    }

    // The tree's top node is the drive "/" and lists the folders of "/";
    // the home folder, where the tab opens, shows under its real parents
    // and lists its own folders. Every node is a folder on disk below the
    // node above it. A click on the top node lists "/" itself.
    void treeShowsEachFolderUnderItsParent()
    {
        ExplorerTabView *tab = localTab();
        QVERIFY(tab);
        QCOMPARE(tab->state()->selectedFolder()->Path, homeRel());
        ExplorerTreeState *tree = tab->tree()->state();
        // The way down to the home folder opens by itself.
        QTRY_VERIFY_WITH_TIMEOUT(tree->isExpanded(*FileItem::folder(QStringLiteral("/"), homeRel()))
                                     && !tree->isLoading(*FileItem::folder(QStringLiteral("/"), homeRel())),
                                 20000);
        const QList<Row> rows = tree->visibleRows();
        QVERIFY(!rows.isEmpty());
        QCOMPARE(rows[0].depth, 0);
        QCOMPARE(rows[0].item->Path, QString());
        QCOMPARE(rows[0].item->DisplayName, QStringLiteral("Local Disk (/)"));
        QCOMPARE(childNames(rows, 0), foldersOnDisk(hostOf(QStringLiteral("/"))));

        // The home folder and each folder above it, at its depth.
        const QStringList parts = homeRel().split(QLatin1Char('/'));
        for (int i = 0; i < parts.size(); ++i) {
            const QString path = parts.mid(0, i + 1).join(QLatin1Char('/'));
            const int at = rowWithPath(rows, path);
            QVERIFY2(at > 0, qPrintable(path));
            QCOMPARE(rows[at].depth, i + 1);
            QCOMPARE(childNames(rows, at), foldersOnDisk(hostOf(QLatin1Char('/') + path)));
        }
        QCOMPARE(childNames(rows, rowWithPath(rows, homeRel())), (QStringList{".cache", ".config", "Documents"}));
        // Every node: a folder on disk, named as it is, below the node above it.
        QList<FileItemPtr> above{rows[0].item};
        for (int i = 1; i < rows.size(); ++i) {
            above.resize(rows[i].depth);
            const FileItem &item = *rows[i].item;
            const QString parent = above.last()->Path;
            QCOMPARE(item.Path, parent.isEmpty() ? item.Name : parent + QLatin1Char('/') + item.Name);
            QVERIFY2(QFileInfo(hostOf(QLatin1Char('/') + item.Path)).isDir(), qPrintable(item.Path));
            above << rows[i].item;
        }
        shot(QStringLiteral("local-disk-tree"));

        // The listing of the home folder has a way up.
        QCOMPARE(tab->list()->model()->rowItem(0)->Name, QStringLiteral(".."));

        // A click on the top node's name lists "/": the folders the tree shows under it.
        ExplorerTreeList *list = tab->tree()->list();
        const QRect top = list->visualRect(tab->tree()->model()->index(0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(list->expanderRect(0).right() + 30, top.center().y()));
        QTRY_VERIFY_WITH_TIMEOUT(tab->list()->state()->currentFolder()->Path.isEmpty()
                                     && !tab->list()->state()->isLoading(),
                                 20000);
        QStringList listed;
        for (const FileItemPtr &row : tab->list()->state()->children()) {
            if (row->IsDir && !isDotRow(*row))
                listed << row->Name;
        }
        listed.sort();
        QCOMPARE(listed, childNames(tree->visibleRows(), 0));
    }

    // The crumb at the left of the path bar leads to the root of the shown
    // remote, as the tree's top node does: "/" in the Local Disk tab, the
    // remote's root in a remote's tab.
    void remoteCrumbLeadsToTheRoot_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("from");
        QTest::newRow("Local Disk tab, in the home folder") << "/" << homeRel();
        QTest::newRow("remote tab, two folders down") << "left" << "docs/2024";
    }
    void remoteCrumbLeadsToTheRoot()
    {
        QFETCH(QString, remote);
        QFETCH(QString, from);
        std::unique_ptr<ExplorerTabView> own;
        ExplorerTabView *tab = nullptr;
        if (remote == QLatin1String("/")) {
            tab = localTab();
        } else {
            QVERIFY(_rclone->writeFile(remote, from + QStringLiteral("/f.txt"), "f"));
            auto root = std::make_shared<RemoteItem>(remote, QStringLiteral("alias"));
            own = std::make_unique<ExplorerTabView>(ExplorerViewLayout::horizontal, QList<RemoteItemPtr>{root}, root, 1,
                                                    0, _window.get());
            own->setGeometry(0, 0, 1200, 700);
            own->show();
            own->raise();
            tab = own.get();
        }
        QVERIFY(tab);
        auto folder = std::make_shared<FileItem>(*tab->state()->selectedFolder());
        folder->Path = from;
        folder->Name = from.section(QLatin1Char('/'), -1);
        tab->state()->onFolderSelectedByListView(folder);
        QTRY_VERIFY_WITH_TIMEOUT(tab->list()->state()->currentFolder()->Path == from
                                     && !tab->list()->state()->isLoading(),
                                 20000);
        QLabel *crumb = tab->pathBar()->remoteLabel();
        QCOMPARE(crumb->text(), remote);
        QTest::mouseClick(crumb, Qt::LeftButton, {}, crumb->rect().center());
        QTRY_VERIFY_WITH_TIMEOUT(tab->list()->state()->currentFolder()->Path.isEmpty()
                                     && !tab->list()->state()->isLoading(),
                                 20000);
        QCOMPARE(tab->list()->state()->currentFolder()->Remote, remote);
        QCOMPARE(tab->pathBar()->field()->text(), QString());
        // The tree marks its top node as the folder shown.
        QVERIFY(tab->tree()->state()->isSelectedFolder(*tab->tree()->state()->visibleRows().first().item));
    }

    // The home folder's menus in the Local Disk tab (the tree's node and
    // the listing's row, opened with the secondary button) show cut, delete
    // and rename dimmed, with the reason the same folder reached another
    // way is refused with; copy stays.
    void homeFolderMenusSayWhyItIsKept()
    {
        ExplorerTabView *tab = localTab();
        QVERIFY(tab);
        ExplorerTreeState *tree = tab->tree()->state();
        tab->state()->onFolderSelectedByTreeView(FileItem::folder(QStringLiteral("/"), homeRel()));
        QTRY_VERIFY_WITH_TIMEOUT(tree->isExpanded(*FileItem::folder(QStringLiteral("/"), homeRel()))
                                     && rowWithPath(tree->visibleRows(), homeRel()) >= 0,
                                 20000);
        const QString reason = AppLocalizations::of().rootIsHome(_home);
        const auto check = [&](const QString &where) {
            QMenu *menu = openMenu();
            QVERIFY2(menu, qPrintable(where));
            const auto closed = qScopeGuard([menu] { menu->close(); });
            shot(QStringLiteral("home-menu-") + where, menu);
            for (MenuAction a : {MenuAction::cut, MenuAction::delete_, MenuAction::rename}) {
                QAction *entry = menuAction(menu, a);
                QVERIFY2(entry, qPrintable(where));
                QVERIFY2(!entry->isEnabled(), qPrintable(where + QStringLiteral(": ") + entry->text()));
                QVERIFY2(entry->toolTip().startsWith(reason + QLatin1Char('\n')), qPrintable(entry->toolTip()));
            }
            QVERIFY(menuAction(menu, MenuAction::copy)->isEnabled());
            auto *note = menu->findChild<QAction *>(QStringLiteral("refusalNote"));
            QVERIFY2(note && menu->actions().contains(note), qPrintable(where));
            // A line to read (in the text's own colour), not an entry to choose.
            const auto *text = menu->findChild<QLabel *>(QStringLiteral("refusalNoteText"));
            QVERIFY(text && text->isVisible());
            QCOMPARE(text->text(), reason);
        };

        // The tree's node of the home folder.
        const int row = rowWithPath(tree->visibleRows(), homeRel());
        ExplorerTreeList *list = tab->tree()->list();
        list->scrollTo(tab->tree()->model()->index(row));
        const QRect cell = list->visualRect(tab->tree()->model()->index(row));
        const QPoint onName(list->expanderRect(row).right() + 30, cell.center().y());
        QTest::mousePress(list->viewport(), Qt::RightButton, {}, onName);
        check(QStringLiteral("tree"));
        QTest::mouseRelease(list->viewport(), Qt::RightButton, {}, onName);

        // The listing's row of the home folder, in its parent.
        const QString parent = homeRel().section(QLatin1Char('/'), 0, -2);
        tab->state()->onFolderSelectedByListView(FileItem::folder(QStringLiteral("/"), parent));
        ExplorerListView *listing = tab->list();
        QTRY_VERIFY_WITH_TIMEOUT(listing->state()->currentFolder()->Path == parent && !listing->state()->isLoading(),
                                 20000);
        int at = -1;
        for (int r = 0; r < listing->model()->rowCount(); ++r)
            at = listing->model()->rowItem(r)->Path == homeRel() ? r : at;
        QVERIFY(at > 0);
        const QRect name = listing->table()->nameRect(at);
        QTest::mousePress(listing->table()->viewport(), Qt::RightButton, {}, name.center());
        check(QStringLiteral("listing"));
        QTest::mouseRelease(listing->table()->viewport(), Qt::RightButton, {}, name.center());
    }
};

TARN_TEST_MAIN(TestLocalDiskTab)
#include "test_local_disk_tab.moc"
