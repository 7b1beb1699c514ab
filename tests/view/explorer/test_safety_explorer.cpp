#include "controller/rc_test_helpers.h"
#include "controller/rclone_front.h"
#include "controller/wrapping_remotes.h"
#include "disk_tree.h"
#include "rclone_serve.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/explorer/explorer_list_model.h"
#include "controller/explorer/explorer_list_state.h"
#include "controller/explorer/explorer_tree_state.h"
#include "controller/explorer/explorer_view_state.h"
#include "controller/shared_state/alert_notifier.h"
#include "controller/shared_state/explorer_key_state.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/api.h"
#include "controller/fetch_remote_list.h"
#include "controller/file_operation.h"
#include "controller/places/place_guard.h"
#include "controller/remote_controller.h"
#include "controller/shared_state/settings_controller.h"
#include "controller/shell/key_commands.h"
#include "l10n/localization_scope.h"
#include "model/explorer/cut_copy_paste.h"
#include "model/provider_item.h"
#include "view/components/custom_dialog.h"
#include "view/explorer/alias_dialog.h"
#include "view/explorer/path_bar.h"
#include "view/components/custom_buttons.h"
#include "view/components/dialog_host.h"
#include "view/explorer/explorer_actions.h"
#include "view/explorer/explorer_drag.h"
#include "view/explorer/explorer_keys.h"
#include "view/explorer/explorer_list_view.h"
#include "view/explorer/explorer_tab_view.h"
#include "view/explorer/explorer_tree_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QJsonArray>
#include <QMenu>
#include <QDropEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QWindow>

// A namespace of its own: the test sources of an area compile in batches.
namespace safety_explorer {
using DiskTree::kFolder;
using DiskTree::snapshot;
using DiskTree::Tree;

// `tree` with the entry `from` (and all below it) moved to `to` ("" drops it).
Tree moved(Tree tree, const QString &from, const QString &to)
{
    Tree out;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        const QString &k = it.key();
        if (k == from || k.startsWith(from + QLatin1Char('/'))) {
            if (!to.isEmpty())
                out.insert(to + k.mid(from.size()), it.value());
        } else {
            out.insert(k, it.value());
        }
    }
    return out;
}

void key(int k)
{
    using E = KeyCommands::EventType;
    KeyCommands &keys = KeyCommands::instance();
    keys.onKeyEvent(E::down, Qt::Key_Control, {}, true);
    keys.onKeyEvent(E::down, k, Qt::ControlModifier, true);
    keys.onKeyEvent(E::up, k, Qt::ControlModifier, true);
    keys.onKeyEvent(E::up, Qt::Key_Control, Qt::ControlModifier, true);
}

bool dropOn(QWidget *viewport, QPoint pos, QMimeData *mime, Qt::KeyboardModifiers mods)
{
    QDragEnterEvent enter(pos, Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, mods);
    QCoreApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(pos, Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, mods);
    QCoreApplication::sendEvent(viewport, &move);
    QDropEvent drop(QPointF(pos), Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, mods);
    QCoreApplication::sendEvent(viewport, &drop);
    return drop.isAccepted();
}

CustomFilledButton *buttonByText(QWidget *dialog, const QString &text)
{
    for (CustomFilledButton *b : dialog->findChildren<CustomFilledButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// Why a menu shows an entry dimmed: "" when it can be chosen, "<absent>"
// when the menu has no such entry.
QString refusalOf(const QList<ExplorerMenuEntry> &entries, MenuAction a)
{
    for (const ExplorerMenuEntry &e : entries) {
        if (e.action == a)
            return e.refusal;
    }
    return QStringLiteral("<absent>");
}

// The folders of the left remote: each hostile name beside a sibling it
// could be mistaken for.
const QStringList kNames{QStringLiteral("trail "), QStringLiteral(" lead"), QStringLiteral("back\\slash"),
                         QStringLiteral("co:lon"),  QStringLiteral("Case"),  QStringLiteral("dot.")};
Tree leftTree()
{
    Tree t;
    for (const QString &n : {QStringLiteral("trail"), QStringLiteral("lead"), QStringLiteral("slash"),
                             QStringLiteral("lon"), QStringLiteral("case"), QStringLiteral("dot")}) {
        t.insert(n, kFolder);
        t.insert(n + QStringLiteral("/keep.txt"), "sibling " + n.toUtf8());
    }
    for (const QString &n : kNames) {
        t.insert(n, kFolder);
        t.insert(n + QStringLiteral("/f.txt"), "hostile [" + n.toUtf8() + "]");
    }
    t.insert(QStringLiteral("a"), kFolder);
    t.insert(QStringLiteral("top.txt"), "top");
    return t;
}

// The explorer's destructive entry points against a real rclone, each fed
// every kind of hostile target: the tree's and the listing's menus, the
// clipboard keys and paste, and drag and drop. Roots (a remote's root, the
// Local Disk home node, "/" and paths that lead to a root) are refused and
// leave every byte in place; a name with blanks, "\", ":" or a sibling that
// differs only by a blank or by case is acted on exactly. rclone runs
// confined to a folder of its own where it can, so that even a failing
// check of "/" only reaches that folder.
class TestSafetyExplorer : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<RcloneServer> _rclone;
    std::unique_ptr<QWidget> _window;
    QString _left, _right, _home; // as this process sees them
    QString _homeRel;              // the home folder as the Local Disk root's path ("tmp/.../home")
    QString _parentRel;            // the folder holding it ("tmp/...")
    QString _slashHost;            // rclone's "/" (confined), "" without confinement
    WrappingRemotes _wrapping;     // every kind of remote that names another, over "/", home's parent and home

    QString hostOf(const QString &absolute) const { return _slashHost + absolute; }
    bool wrapping(const QString &remote) const
    {
        for (const WrappingRemotes::Kind &k : _wrapping.kinds) {
            if (remote == k.overSlash || remote == k.overParent || remote == k.overHome)
                return true;
        }
        return remote == _wrapping.aliasOver || remote == _wrapping.unionOver;
    }

    ExplorerTabView *remoteTab(const QString &remote, int panel, QRect geometry)
    {
        auto root = std::make_shared<RemoteItem>(remote, QStringLiteral("alias"));
        return showTab(root, panel, geometry);
    }
    ExplorerTabView *localTab(const QString &path, int panel, QRect geometry)
    {
        RemoteItem::Fields f;
        f.isLocal = true;
        f.path = path;
        return showTab(std::make_shared<RemoteItem>(QStringLiteral("/"), QStringLiteral("local"), f), panel, geometry);
    }
    ExplorerTabView *showTab(const RemoteItemPtr &root, int panel, QRect geometry)
    {
        auto *tab = new ExplorerTabView(ExplorerViewLayout::horizontal, {root}, root, panel, 0, _window.get());
        tab->setGeometry(geometry);
        tab->show();
        return tab;
    }

    // The row of the listing with this name.
    static FileItemPtr listRow(ExplorerTabView *tab, const QString &name)
    {
        for (const FileItemPtr &row : tab->list()->state()->children()) {
            if (row->Name == name)
                return row;
        }
        return nullptr;
    }
    void openListFolder(ExplorerTabView *tab, const QString &name)
    {
        const FileItemPtr row = listRow(tab, name);
        QVERIFY(row);
        tab->state()->onFolderSelectedByListView(row);
        QTRY_VERIFY_WITH_TIMEOUT(!tab->list()->state()->isLoading() && tab->list()->state()->currentFolder()
                                     && tab->list()->state()->currentFolder()->Name == name,
                                 20000);
    }
    // Presses a clipboard key over the tab's listing; the mouse stays there
    // until the key has done what `done` waits for.
    void listKey(ExplorerTabView *tab, int k, const std::function<bool()> &done)
    {
        _window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(_window.get()));
        tab->list()->table()->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), tab->list()->table());
        tab->list()->setMouseInside(true);
        key(k);
        QTRY_VERIFY(done());
        tab->list()->setMouseInside(false);
    }

    // The item a target row names, as the tab's tree or listing holds it.
    FileItemPtr targetItem(ExplorerTabView *tab, const QString &path)
    {
        const FileItemPtr root = tab->state()->rootFolders().first();
        if (path == QLatin1String("<root>"))
            return root;
        auto item = std::make_shared<FileItem>(*root);
        item->Path = path;
        item->Name = path.section(QLatin1Char('/'), -1);
        item->ID = path;
        item->parent = root;
        return item;
    }

    struct Trees {
        Tree left, right, home;
        bool operator==(const Trees &o) const { return left == o.left && right == o.right && home == o.home; }
    };
    Trees now() const { return {snapshot(_left), snapshot(_right), snapshot(_home)}; }

    static QString describe(const Trees &t)
    {
        const auto keys = [](const Tree &tree) { return QStringList(tree.keys()).join(QStringLiteral(" | ")); };
        return QStringLiteral("left: ") + keys(t.left) + QStringLiteral("\nright: ") + keys(t.right)
               + QStringLiteral("\nhome: ") + keys(t.home);
    }

    // With TARN_SHOT_DIR set, the open dialog (else the window) goes to
    // <dir>/<name>.png (for looking at the screens; no check depends on it).
    void shot(const QString &name)
    {
        const QString dir = qEnvironmentVariable("TARN_SHOT_DIR");
        QWidget *shown = DialogHost::topDialog(_window.get());
        if (!dir.isEmpty())
            (shown ? shown : _window.get())->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    void confirmTopDialog(ExplorerTabView *tab)
    {
        QTRY_VERIFY(DialogHost::topDialog(tab));
        QDialog *d = DialogHost::topDialog(tab);
        const QString name = d->objectName();
        if (name == QLatin1String("deleteDialog"))
            d->findChild<CustomFilledButton *>(QStringLiteral("confirmDelete"))->click();
        else if (name == QLatin1String("dropDialog"))
            d->findChild<CustomFilledButton *>(QStringLiteral("confirmDrop"))->click();
        else
            QFAIL(qPrintable(QStringLiteral("unexpected dialog ") + name));
    }

private Q_SLOTS:
    void initTestCase()
    {
        TestEnv::freshPreferences();
        // The home folder is the test's own (TestEnv): never the user's.
        const QString home = QDir::homePath();
        QVERIFY2(home.startsWith(QDir::tempPath() + QLatin1Char('/')), qPrintable(home));
        // Remotes that stand for "/", for the home folder's parent, and
        // unions and combines over them (paths as rclone sees them).
        const QString parent = QFileInfo(home).path();
        RcloneServer::Options o;
        o.extraConfig = QStringLiteral("[slashalias]\ntype = alias\nremote = /\n\n"
                                       "[upalias]\ntype = alias\nremote = %1\n\n"
                                       "[upunion]\ntype = union\nupstreams = right: %1\n\n"
                                       "[homecombine]\ntype = combine\nupstreams = r=right: h=%2\n\n"
                                       "[over]\ntype = alias\nremote = right:own\n\n")
                            .arg(parent, home);
        // rclone's environment overrides the last one's option: the folder
        // holding home is what rclone lists and acts on through it.
        o.environment = {QStringLiteral("RCLONE_CONFIG_OVER_REMOTE=") + parent};
        _rclone = RcloneServer::startConfined(o, "rclone cannot run confined here: the \"/\" rows are skipped");
        QVERIFY(_rclone);
        _slashHost = _rclone->confinedRoot();
        PlaceGuard::setConfinedRoot(_slashHost);
        // A folder of its own, as rclone sees it.
        const QString spare = _rclone->root() + QStringLiteral("/data/spare");
        QVERIFY(QDir().mkpath(_slashHost + spare));
        _wrapping = WrappingRemotes::make(*_rclone, home, spare);
        QVERIFY2(_wrapping.error.isEmpty(), qPrintable(_wrapping.error));
        // Another name of the left remote's root.
        QVERIFY(_wrapping.create(*_rclone, QStringLiteral("leftalias"), QStringLiteral("alias"),
                                 {{"remote", QStringLiteral("left:")}}));
        _left = _rclone->dataDir(QStringLiteral("left"));
        _right = _rclone->dataDir(QStringLiteral("right"));
        _home = hostOf(home);
        QVERIFY(QDir().mkpath(_home));
        _homeRel = home.mid(1);
        _parentRel = parent.mid(1);
        // The home folder through symbolic links: its parent's "up" is the
        // parent itself, "homelink" is the home folder.
        QVERIFY(QFile::link(QStringLiteral("."), hostOf(parent) + QStringLiteral("/up")));
        QVERIFY(QFile::link(QStringLiteral("home"), hostOf(parent) + QStringLiteral("/homelink")));
        selectConnection(_rclone->address(), _rclone->user(), _rclone->password());
        _window = std::make_unique<QWidget>();
        _window->resize(1400, 700);
        _window->show();
        MainPageContext::set(_window.get());
        GlobalWidgetRef::set(_window.get());
        ExplorerActions::install();
        ExplorerKeyHandler::install();
        _window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(_window.get()));
    }
    void cleanupTestCase()
    {
        _window.reset();
        MainPageContext::set(nullptr);
        GlobalWidgetRef::set(nullptr);
        _rclone.reset();
        PlaceGuard::setConfinedRoot(QString());
        ConnectionController::resetInstance();
    }
    void init()
    {
        SettingsController::instance().updateConfirmDragAndDrop(true);
        CutCopyPaste::clearItems();
        CopyCutPasteStateNotifier::instance().resetState();
        AlertNotifier::instance().clearAlert();
        QVERIFY(DiskTree::resetTempDir(_left) && DiskTree::resetTempDir(_right) && DiskTree::resetTempDir(_home));
        QVERIFY(DiskTree::write(_left, leftTree()));
        QVERIFY(DiskTree::write(_right, {{QStringLiteral("inbox"), kFolder}, {QStringLiteral("inbox/in.txt"), "in"}}));
        QVERIFY(DiskTree::write(_home, {{QStringLiteral("home.txt"), "home"}, {QStringLiteral("x"), kFolder}}));
    }
    void cleanup()
    {
        for (QDialog *d = DialogHost::topDialog(_window.get()); d; d = DialogHost::topDialog(_window.get()))
            DialogHost::closeDialog(d);
        for (ExplorerTabView *t : _window->findChildren<ExplorerTabView *>(QString(), Qt::FindDirectChildrenOnly))
            delete t;
    }

    // Every entry point × every target. `place` is where the target is:
    // "home" (the Local Disk tab on the home folder), "slash" (a local tab
    // on "/") or the remote of a remote's tab; `path` is the target's path
    // below that tab's root ("<root>" for the root node itself). `byText`:
    // the path itself names a root, and the menus show the destructive
    // entries dimmed with the reason; the others are roots by what they
    // stand for, which the action finds out (the menus are built at once).
    void destructiveActions_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("root");
        QTest::addColumn<bool>("byText");
        QTest::addColumn<QString>("says"); // what the refusal names the place
        struct Target {
            QString label;
            QString place, path;
            bool root;
            bool byText = true;
            const char *says = "";
        };
        const char *remoteRoot = "\" is the root of its remote";
        const char *home = "\" is your home folder.";
        QList<Target> targets{
            {"remote root", "left", "<root>", true, true, remoteRoot},
            {"home node", "home", "<home>", true, true, home},
            {"Local Disk node", "home", "<root>", true, true, "\" is the root folder \"/\"."},
            {"slash", "slash", "<root>", true, true, "\" is the root folder \"/\"."},
            {"the home folder's parent", "slash", "<parent>", true, true, "\" holds your home folder \""},
            {"dot", "left", ".", true, true, remoteRoot},
            {"dot dot", "left", "..", true, true, "\" leads above its root"},
            {"a/..", "left", "a/..", true, true, remoteRoot},
            {"home through dots", "home", "<home>/x/..", true, true, home},
            {"home below a symlinked parent", "slash", "<parent>/up/home", true, false, home},
            {"home through a link", "slash", "<parent>/homelink", true, false, home},
            {"home through an alias of /", "slashalias", "<home>", true, false, home},
            {"home through an alias of its parent", "upalias", "home", true, false, home},
            {"home through a union over its parent", "upunion", "home", true, false, home},
            {"home through a combine over it", "homecombine", "h", true, false, home},
            {"home through a remote rclone's environment overrides", "over", "home", true, false, home},
        };
        // Through every kind of remote that names another.
        for (const WrappingRemotes::Kind &k : std::as_const(_wrapping.kinds)) {
            for (const auto &[remote, path] : _wrapping.removals(k))
                targets.append({QStringLiteral("home through ") + remote, remote, path, true, false});
        }
        targets.append({QStringLiteral("home through an alias over ") + _wrapping.overOf, _wrapping.aliasOver,
                        QStringLiteral("home"), true, false});
        targets.append({QStringLiteral("home through a union over ") + _wrapping.overOf, _wrapping.unionOver,
                        QStringLiteral("home"), true, false});
        for (const QString &n : kNames)
            targets.append({QString(), QStringLiteral("left"), n, false});
        for (const char *action : {"tree menu delete", "list menu delete", "tree menu rename", "list menu cut",
                                   "tree key cut", "drop move"}) {
            for (const Target &t : targets) {
                const QString label = !t.label.isEmpty() ? t.label : QLatin1Char('"') + t.path + QLatin1Char('"');
                QTest::newRow(qPrintable(QString::fromLatin1(action) + QStringLiteral(": ") + label))
                    << QString::fromLatin1(action) << t.place << t.path << t.root << t.byText
                    << QString::fromLatin1(t.says);
            }
        }
    }
    void destructiveActions()
    {
        QFETCH(QString, action);
        QFETCH(QString, place);
        QFETCH(QString, path);
        QFETCH(bool, root);
        QFETCH(bool, byText);
        QFETCH(QString, says);
        if ((place == QLatin1String("slash") || place == QLatin1String("slashalias") || place == QLatin1String("over")
             || wrapping(place) || (place == QLatin1String("home") && path == QLatin1String("<root>")))
            && _slashHost.isEmpty())
            QSKIP("rclone is not confined: \"/\" is not tried");
        path = TestEnv::withHome(path);
        ExplorerTabView *tab = place == QLatin1String("home")    ? localTab(_homeRel, 0, QRect(0, 0, 700, 600))
                               : place == QLatin1String("slash") ? localTab(QString(), 0, QRect(0, 0, 700, 600))
                                                                 : remoteTab(place, 0, QRect(0, 0, 700, 600));
        // What the menus leave out; what is refused only when tried.
        const bool hidden = root && byText;
        ExplorerTabView *right = remoteTab(QStringLiteral("right"), 1, QRect(700, 0, 700, 600));
        QTRY_VERIFY_WITH_TIMEOUT(!tab->list()->state()->isLoading() && !right->list()->state()->isLoading(), 20000);
        const FileItemPtr item = targetItem(tab, path);
        const FileItemPtr inbox = targetItem(right, QStringLiteral("inbox"));
        const Trees before = now();
        Trees expected = before;
        if (!root) {
            if (action.contains(QLatin1String("delete")))
                expected.left = moved(before.left, path, QString());
            else if (action.contains(QLatin1String("rename")))
                expected.left = moved(before.left, path, path + QStringLiteral("_r"));
            else {
                expected.left = moved(before.left, path, QString());
                for (auto it = before.left.cbegin(); it != before.left.cend(); ++it) {
                    if (it.key() == path || it.key().startsWith(path + QLatin1Char('/')))
                        expected.right.insert(QStringLiteral("inbox/") + it.key(), it.value());
                }
            }
        }

        if (action == QLatin1String("tree menu delete") || action == QLatin1String("tree menu rename")) {
            const QList<ExplorerMenuEntry> entries = treeMenuEntries(ExplorerActions::treeMenuContext(tab, item));
            for (MenuAction a : {MenuAction::delete_, MenuAction::rename, MenuAction::cut}) {
                const QString refusal = refusalOf(entries, a);
                if (hidden)
                    QVERIFY2(refusal.startsWith(QLatin1Char('"')) && refusal.contains(says), qPrintable(refusal));
                else
                    QCOMPARE(refusal, QString());
            }
            QCOMPARE(refusalOf(entries, MenuAction::copy), QString()); // a root can always be copied from
            const bool rename = action.endsWith(QLatin1String("rename"));
            ExplorerActions::runTreeAction(tab, rename ? MenuAction::rename : MenuAction::delete_, item);
            if (!root && rename) {
                QTRY_VERIFY(DialogHost::topDialog(tab));
                QDialog *d = DialogHost::topDialog(tab);
                auto *field = d->findChild<QLineEdit *>(QStringLiteral("nameField"));
                QCOMPARE(field->text(), item->Name); // the exact name, blanks and all
                field->setText(item->Name + QStringLiteral("_r"));
                buttonByText(d, AppLocalizations::of().rename())->click();
            } else if (!root) {
                QTRY_VERIFY(DialogHost::topDialog(tab));
                QCOMPARE(DialogHost::topDialog(tab)->findChild<QLabel *>(QStringLiteral("deleteNames"))->text(),
                         QStringLiteral("\"left:%1\"/").arg(path));
                shot(QStringLiteral("delete-confirmation"));
                confirmTopDialog(tab);
            }
        } else if (action == QLatin1String("list menu delete") || action == QLatin1String("list menu cut")) {
            const QList<ExplorerMenuEntry> entries = listMenuEntries(ExplorerActions::listMenuContext(tab, item));
            for (MenuAction a : {MenuAction::delete_, MenuAction::cut}) {
                const QString refusal = refusalOf(entries, a);
                if (hidden)
                    QVERIFY2(refusal.startsWith(QLatin1Char('"')) && refusal.contains(says), qPrintable(refusal));
                else
                    QCOMPARE(refusal, QString());
            }
            if (action.endsWith(QLatin1String("delete"))) {
                ExplorerActions::runListAction(tab, MenuAction::delete_, item);
                if (!root)
                    confirmTopDialog(tab);
            } else {
                ExplorerActions::runListAction(tab, MenuAction::cut, item);
                QCOMPARE(CutCopyPaste::hasItems(), !hidden);
                ExplorerActions::runListAction(right, MenuAction::paste, inbox);
            }
        } else if (action == QLatin1String("tree key cut")) {
            // The tree's selected folder is what its keys act on.
            tab->state()->onFolderSelectedByTreeView(item);
            QCOMPARE(tab->tree()->state()->selectedFolder(), item);
            _window->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(_window.get()));
            // The keys are the explorer's only while no text field has them.
            tab->tree()->list()->setFocus();
            QTRY_COMPARE(QApplication::focusWidget(), tab->tree()->list());
            tab->tree()->setMouseInside(true);
            key(Qt::Key_X);
            if (hidden)
                QTRY_VERIFY(!AlertNotifier::instance().state().message.isEmpty());
            else
                QTRY_VERIFY(CutCopyPaste::hasItems());
            tab->tree()->setMouseInside(false);
            QCOMPARE(CutCopyPaste::hasItems(), !hidden);
            right->state()->onFolderSelectedByListView(inbox);
            QTRY_VERIFY_WITH_TIMEOUT(!right->list()->state()->isLoading(), 20000);
            if (!hidden) {
                right->list()->table()->setFocus();
                right->list()->setMouseInside(true);
                key(Qt::Key_V);
                if (!root)
                    confirmTopDialog(right);
                else
                    QTRY_VERIFY(!AlertNotifier::instance().state().message.isEmpty());
                right->list()->setMouseInside(false);
            }
        } else if (action == QLatin1String("drop move")) {
            right->state()->onFolderSelectedByListView(inbox);
            QTRY_VERIFY_WITH_TIMEOUT(!right->list()->state()->isLoading(), 20000);
            const std::unique_ptr<QMimeData> mime(ExplorerDrag::itemsMime({item}, item));
            QWidget *viewport = right->list()->table()->viewport();
            // Another remote: Ctrl turns the drop into a move.
            QVERIFY(dropOn(viewport, QPoint(200, viewport->height() - 10), mime.get(), Qt::ControlModifier));
            if (!root)
                confirmTopDialog(right);
        } else {
            QFAIL("unknown action");
        }

        if (root) {
            // Refused before any call, with a message that names the place,
            // what it is and what can still be done.
            QTRY_VERIFY(!AlertNotifier::instance().state().message.isEmpty());
            const QString message = AlertNotifier::instance().state().message;
            QVERIFY2(message.startsWith(QLatin1Char('"')) && message.contains(says), qPrintable(message));
            if (!says.contains(QLatin1String("leads above")))
                QVERIFY2(message.endsWith(QLatin1Char('\n') + AppLocalizations::of().rootRefusalHint()), qPrintable(message));
            if (hidden)
                QVERIFY(!CutCopyPaste::hasItems());
        }
        QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
        QTRY_VERIFY2_WITH_TIMEOUT(now() == expected, qPrintable(describe(now()) + "\nexpected:\n" + describe(expected)),
                                  20000);
        // Nothing more happens afterwards.
        QVERIFY(!DialogHost::topDialog(tab) && !DialogHost::topDialog(right));
    }

    // A drop onto the Local Disk tab's start folder names the home folder,
    // where the files go, not "/"; its texts show as written in each
    // language (the German tick's "&" is no shortcut mark).
    void dropConfirmationNamesTheHomeFolder_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << QStringLiteral("en");
        QTest::newRow("de") << QStringLiteral("de");
    }
    void dropConfirmationNamesTheHomeFolder()
    {
        QFETCH(QString, language);
        QVERIFY(LocalizationScope::instance().applyLocale(QLocale(language)));
        const auto english = qScopeGuard([] { LocalizationScope::resetForTests(); });
        ExplorerTabView *left = remoteTab(QStringLiteral("left"), 0, QRect(0, 0, 700, 600));
        ExplorerTabView *home = localTab(_homeRel, 1, QRect(700, 0, 700, 600));
        QTRY_VERIFY_WITH_TIMEOUT(!left->list()->state()->isLoading() && !home->list()->state()->isLoading(), 20000);
        const FileItemPtr top = targetItem(left, QStringLiteral("top.txt"));
        top->IsDir = false;
        const std::unique_ptr<QMimeData> mime(ExplorerDrag::itemsMime({top}, top));
        QWidget *viewport = home->list()->table()->viewport();
        QVERIFY(dropOn(viewport, QPoint(200, viewport->height() - 10), mime.get(), {}));
        QTRY_VERIFY(DialogHost::topDialog(home));
        const QString title = DialogHost::topDialog(home)->findChild<QLabel *>()->text();
        QCOMPARE(title, AppLocalizations::of().confirmDragAndDropCopyText(1, QStringLiteral("\"/%1\"").arg(_homeRel)));
        const auto *tick = DialogHost::topDialog(home)->findChild<QCheckBox *>(QStringLiteral("confirmDragAndDrop"));
        QCOMPARE(QKeySequence::mnemonic(tick->text()), QKeySequence());
        QCOMPARE(QString(tick->text()).replace(QStringLiteral("&&"), QStringLiteral("&")),
                 AppLocalizations::of().settingsConfirmDragAndDrop());
        shot(QStringLiteral("drop-on-home"));
        confirmTopDialog(home);
        QTRY_VERIFY_WITH_TIMEOUT(snapshot(_home).value(QStringLiteral("top.txt")) == "top", 20000);
        QCOMPARE(snapshot(_left), leftTree());
    }

    // Enter, pressed on the confirmation's window as the keyboard does,
    // takes its default button: a drop's confirmation copies; a delete's
    // keeps the files (its default is Cancel), and both close.
    void enterAnswersConfirmations_data()
    {
        QTest::addColumn<bool>("drop");
        QTest::newRow("drop: copies") << true;
        QTest::newRow("delete: keeps the files") << false;
    }
    void enterAnswersConfirmations()
    {
        QFETCH(bool, drop);
        ExplorerTabView *left = remoteTab(QStringLiteral("left"), 0, QRect(0, 0, 700, 600));
        ExplorerTabView *right = remoteTab(QStringLiteral("right"), 1, QRect(700, 0, 700, 600));
        QTRY_VERIFY_WITH_TIMEOUT(!left->list()->state()->isLoading() && !right->list()->state()->isLoading(), 20000);
        const FileItemPtr top = targetItem(left, QStringLiteral("top.txt"));
        top->IsDir = false;
        const Trees before = now();
        Trees expected = before;
        ExplorerTabView *asking = drop ? right : left;
        if (drop) {
            const std::unique_ptr<QMimeData> mime(ExplorerDrag::itemsMime({top}, top));
            QWidget *viewport = right->list()->table()->viewport();
            QVERIFY(dropOn(viewport, QPoint(200, viewport->height() - 10), mime.get(), {}));
            expected.right.insert(QStringLiteral("top.txt"), "top");
        } else {
            ExplorerActions::runListAction(left, MenuAction::delete_, top);
        }
        QTRY_VERIFY(DialogHost::topDialog(asking));
        QDialog *d = DialogHost::topDialog(asking);
        QCOMPARE(d->objectName(), drop ? QStringLiteral("dropDialog") : QStringLiteral("deleteDialog"));
        QVERIFY(QTest::qWaitForWindowExposed(d));
        QTest::keyClick(d->windowHandle(), Qt::Key_Return);
        QTRY_VERIFY(!DialogHost::topDialog(asking));
        QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
        QTRY_VERIFY2_WITH_TIMEOUT(now() == expected, qPrintable(describe(now()) + "\nexpected:\n" + describe(expected)),
                                  20000);
    }

    // A rename onto a name already used in the folder is refused, asked of
    // rclone at that moment, through the list's menu (confirmed with Enter)
    // and the tree's (folders, confirmed with the button). rclone on Linux
    // keeps names apart by case: a twin that differs by case is a clash,
    // a change of case alone to a free name is not. A new name that rclone
    // would read as another spelling of a name in use ("./d2", "d2/") is
    // no name: refused as such.
    void renameOntoANameInUse_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("refusal"); // the alert; "" where the item is renamed
        struct Row {
            const char *label;
            QString from, to;
            bool taken;
            bool folder;
        };
        QList<Row> rows{
            {"a file onto a file of the same size and time", "r/x.txt", "y.txt", true, false},
            {"a folder onto a folder", "r/d1", "d2", true, true},
            {"a file onto its case twin", "r/case.txt", "Case.txt", true, false},
            {"a folder onto its case twin", "r/dir", "Dir", true, true},
            {"a change of case, the name free", "r/x.txt", "X.txt", false, false},
            {"a free name", "r/d1", "d3", false, true},
        };
        for (const QString &to : {QStringLiteral("./d2"), QStringLiteral("d2/."), QStringLiteral("x/../d2"),
                                  QStringLiteral("d2/"), QStringLiteral("d2//")})
            rows.append({"a folder onto another spelling of a folder", "r/d1", to, true, true});
        for (const char *entry : {"list menu, Enter", "tree menu, button"}) {
            for (const Row &r : rows) {
                if (!r.folder && QByteArray(entry).startsWith("tree"))
                    continue;
                const QString refusal = !r.taken ? QString()
                                        : r.to.contains(QLatin1Char('/'))
                                            ? FileOperation::renameRefusal(r.to, false).value_or(QStringLiteral("none"))
                                            : AppLocalizations::of().renameNameTaken(r.to);
                QTest::newRow(qPrintable(QString::fromLatin1(entry) + QStringLiteral(": ") + QLatin1String(r.label)
                                         + QStringLiteral(" ") + r.to))
                    << QString::fromLatin1(entry) << r.from << r.to << refusal;
            }
        }
    }
    void renameOntoANameInUse()
    {
        QFETCH(QString, entry);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, refusal);
        QVERIFY(DiskTree::writeRenameClashes(_left));
        ExplorerTabView *tab = remoteTab(QStringLiteral("left"), 0, QRect(0, 0, 900, 600));
        QTRY_VERIFY_WITH_TIMEOUT(!tab->list()->state()->isLoading(), 20000);
        openListFolder(tab, QStringLiteral("r"));
        const Trees before = now();
        const FileItemPtr item = entry.startsWith(QLatin1String("list")) ? listRow(tab, from.mid(2)) : targetItem(tab, from);
        QVERIFY(item);
        if (entry.startsWith(QLatin1String("list")))
            ExplorerActions::runListAction(tab, MenuAction::rename, item);
        else
            ExplorerActions::runTreeAction(tab, MenuAction::rename, item);
        QTRY_VERIFY(DialogHost::topDialog(tab));
        QDialog *d = DialogHost::topDialog(tab);
        auto *field = d->findChild<QLineEdit *>(QStringLiteral("nameField"));
        field->setText(to);
        if (entry.startsWith(QLatin1String("list")))
            QTest::keyClick(field, Qt::Key_Return);
        else
            buttonByText(d, AppLocalizations::of().rename())->click();

        Trees expected = before;
        if (!refusal.isEmpty()) {
            QTRY_COMPARE(AlertNotifier::instance().state().message, refusal);
        } else {
            expected.left = moved(before.left, from, QStringLiteral("r/") + to);
        }
        QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
        QTRY_VERIFY2_WITH_TIMEOUT(now() == expected, qPrintable(describe(now()) + "\nexpected:\n" + describe(expected)),
                                  20000);
    }

    // Whether the new name is free is asked while the rename's dialog stays
    // open, the name no longer editable: a dialog dismissed before rclone
    // has answered renames nothing, also once the answer has come.
    void renameDismissedWhileItsNameIsChecked()
    {
        QVERIFY(DiskTree::writeRenameClashes(_left));
        RcloneFront front(*_rclone);
        QVERIFY(front.listen());
        selectConnection(front.address(), _rclone->user(), _rclone->password());
        const auto back = qScopeGuard([this] { selectConnection(_rclone->address(), _rclone->user(), _rclone->password()); });
        ExplorerTabView *tab = remoteTab(QStringLiteral("left"), 0, QRect(0, 0, 900, 600));
        QTRY_VERIFY_WITH_TIMEOUT(!tab->list()->state()->isLoading(), 20000);
        openListFolder(tab, QStringLiteral("r"));
        const Trees before = now();
        ExplorerActions::runListAction(tab, MenuAction::rename, listRow(tab, QStringLiteral("x.txt")));
        QTRY_VERIFY(DialogHost::topDialog(tab));
        QDialog *d = DialogHost::topDialog(tab);
        auto *field = d->findChild<QLineEdit *>(QStringLiteral("nameField"));
        field->setText(QStringLiteral("free.txt"));
        const int stats = front.count(QStringLiteral("operations/stat"));
        const int requests = front.server().requestCount();
        QSignalSpy answered(&front.server(), &FakeHttpServer::responseSent);
        buttonByText(d, AppLocalizations::of().rename())->click();
        QCOMPARE(DialogHost::topDialog(tab), d);
        QVERIFY(field->isReadOnly());
        DialogHost::closeDialog(d); // dismissed, as by Escape or a click outside
        QTRY_COMPARE_WITH_TIMEOUT(front.count(QStringLiteral("operations/stat")), stats + 1, 20000);
        // Every question since the confirmation answered.
        QTRY_VERIFY_WITH_TIMEOUT(answered.count() >= front.server().requestCount() - requests, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!tab->list()->state()->isLoading(), 20000);
        QCOMPARE(front.count(QStringLiteral("operations/movefile")), 0);
        QVERIFY(jobsEnded());
        QCOMPARE(now(), before);
    }

    // Copy or cut and paste of a folder into itself or below it, or of a
    // file into the folder it is in, by keys and by the list's menu, is
    // refused before anything is sent, saying why (not "Cannot drop here":
    // it was no drop): also where the paste goes to the same folder under
    // another name (an alias of the remote's root).
    void pasteRefusedSaysWhy_data()
    {
        QTest::addColumn<bool>("byKeys");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("through");
        // "leftdav": a webdav server of this machine serving the left
        // remote's folder, as rclone serves it (keeping what it listed).
        for (const QString &through : {QString(), QStringLiteral("leftalias"), QStringLiteral("leftdav")}) {
            for (const bool byKeys : {true, false}) {
                for (const bool cut : {false, true}) {
                    for (const char *where : {"into itself", "below itself", "its own folder"}) {
                        if (!through.isEmpty() && QLatin1String(where) == QLatin1String("its own folder"))
                            continue;
                        QTest::newRow(qPrintable(QStringLiteral("%1 %2, %3%4")
                                                     .arg(byKeys ? "keys:" : "menu:", cut ? "cut" : "copy", where,
                                                          through.isEmpty() ? QString() : QStringLiteral(" through ") + through)))
                            << byKeys << cut << QString::fromLatin1(where) << through;
                    }
                }
            }
        }
    }
    void pasteRefusedSaysWhy()
    {
        QFETCH(bool, byKeys);
        QFETCH(bool, cut);
        QFETCH(QString, where);
        QFETCH(QString, through);
        QVERIFY(DiskTree::write(_left, {{QStringLiteral("docs/sub/n.txt"), "n"}}));
        std::unique_ptr<RcloneServe> dav;
        if (through == QLatin1String("leftdav")) {
            if (_rclone->confinedRoot().isEmpty())
                QSKIP("rclone cannot run confined here: no server of this machine's folder is tried");
            dav = std::make_unique<RcloneServe>(*_rclone, QStringLiteral("webdav"), _rclone->root() + QStringLiteral("/data/left"));
            QVERIFY(dav->start());
            const RcloneServer::Reply made = dav->createRemote(*_rclone, through);
            QVERIFY2(made.status == 200, made.body.constData());
            QVERIFY(QCoro::waitFor(FetchRemoteList::instance().fetchAllRemoteDetails()));
        }
        ExplorerTabView *tab = remoteTab(QStringLiteral("left"), 0, QRect(0, 0, 700, 600));
        ExplorerTabView *into = through.isEmpty() ? tab : remoteTab(through, 1, QRect(700, 0, 700, 600));
        QTRY_VERIFY_WITH_TIMEOUT(!tab->list()->state()->isLoading() && listRow(tab, QStringLiteral("docs"))
                                     && !into->list()->state()->isLoading() && listRow(into, QStringLiteral("docs")),
                                 20000);
        const Trees before = now();
        const bool ownFolder = where == QLatin1String("its own folder");
        if (ownFolder) {
            openListFolder(tab, QStringLiteral("docs"));
            openListFolder(tab, QStringLiteral("sub"));
        }
        const FileItemPtr picked = listRow(tab, ownFolder ? QStringLiteral("n.txt") : QStringLiteral("docs"));
        QVERIFY(picked);
        tab->list()->state()->selectRows({picked});
        if (byKeys)
            listKey(tab, cut ? Qt::Key_X : Qt::Key_C, [] { return CutCopyPaste::hasItems(); });
        else
            ExplorerActions::runListAction(tab, cut ? MenuAction::cut : MenuAction::copy, picked);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY(CutCopyPaste::hasItems());
        FileItemPtr target = ownFolder ? picked : listRow(into, QStringLiteral("docs"));
        if (where == QLatin1String("below itself")) {
            openListFolder(into, QStringLiteral("docs"));
            target = listRow(into, QStringLiteral("sub"));
        }
        QVERIFY(target);
        into->list()->state()->selectRows({target});
        const auto refused = [] { return !AlertNotifier::instance().state().message.isEmpty(); };
        if (byKeys)
            listKey(into, Qt::Key_V, refused);
        else
            ExplorerActions::runListAction(into, MenuAction::paste, target);
        if (QTest::currentTestFailed())
            return;
        const AppLocalizations &t = AppLocalizations::of();
        QTRY_COMPARE(AlertNotifier::instance().state().message,
                     ownFolder ? t.pasteIntoSameFolder(QStringLiteral("n.txt")) : t.pasteIntoItself());
        QVERIFY(!DialogHost::topDialog(tab) && !DialogHost::topDialog(into));
        QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
        QCOMPARE(now(), before);
    }

    // A folder dragged onto itself through a webdav server of this machine
    // serving its remote's folder (dropped into the server's name of the
    // folder, as a copy and with Ctrl as a move): if the drop is taken and
    // confirmed, the check before the job still refuses it, and nothing on
    // disk changes.
    void dropOntoItselfThroughTheServer_data()
    {
        QTest::addColumn<bool>("move");
        QTest::newRow("copy") << false;
        QTest::newRow("move (Ctrl)") << true;
    }
    void dropOntoItselfThroughTheServer()
    {
        QFETCH(bool, move);
        if (_rclone->confinedRoot().isEmpty())
            QSKIP("rclone cannot run confined here: no server of this machine's folder is tried");
        QVERIFY(DiskTree::write(_left, {{QStringLiteral("docs/sub/n.txt"), "n"}}));
        RcloneServe dav(*_rclone, QStringLiteral("webdav"), _rclone->root() + QStringLiteral("/data/left"));
        QVERIFY(dav.start());
        const RcloneServer::Reply made = dav.createRemote(*_rclone, QStringLiteral("leftdav"));
        QVERIFY2(made.status == 200, made.body.constData());
        QVERIFY(QCoro::waitFor(FetchRemoteList::instance().fetchAllRemoteDetails()));
        ExplorerTabView *tab = remoteTab(QStringLiteral("left"), 0, QRect(0, 0, 700, 600));
        ExplorerTabView *into = remoteTab(QStringLiteral("leftdav"), 1, QRect(700, 0, 700, 600));
        QTRY_VERIFY_WITH_TIMEOUT(!tab->list()->state()->isLoading() && listRow(tab, QStringLiteral("docs"))
                                     && !into->list()->state()->isLoading() && listRow(into, QStringLiteral("docs")),
                                 20000);
        openListFolder(into, QStringLiteral("docs"));
        QTRY_VERIFY_WITH_TIMEOUT(!into->list()->state()->isLoading() && listRow(into, QStringLiteral("sub")), 20000);
        const Trees before = now();
        const FileItemPtr docs = listRow(tab, QStringLiteral("docs"));
        QVERIFY(docs);
        const std::unique_ptr<QMimeData> mime(ExplorerDrag::itemsMime({docs}, docs));
        QWidget *viewport = into->list()->table()->viewport();
        dropOn(viewport, QPoint(200, viewport->height() - 10), mime.get(),
               move ? Qt::ControlModifier : Qt::KeyboardModifiers());
        const auto refused = [] { return !AlertNotifier::instance().state().message.isEmpty(); };
        QTRY_VERIFY(refused() || DialogHost::topDialog(into));
        if (!refused())
            confirmTopDialog(into);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(refused() || now() != before, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
        QTRY_VERIFY2_WITH_TIMEOUT(now() == before, qPrintable(describe(now())), 20000);
        QCOMPARE(AlertNotifier::instance().state().message, AppLocalizations::of().cannotDropHere());
    }

    // One delete of three folders asks rclone what each place stands for
    // once: a config/get of their remote, the list of backends and whether
    // it sees this machine's files (once for the connection), and each
    // folder through itself once for every level from "/" down to the home
    // folder; a second delete of three other folders asks only those
    // through themselves.
    void questionsOfOneDelete()
    {
        RcloneFront front(*_rclone);
        QVERIFY(front.listen());
        selectConnection(front.address(), _rclone->user(), _rclone->password());
        const auto back = qScopeGuard([this] { selectConnection(_rclone->address(), _rclone->user(), _rclone->password()); });
        ExplorerTabView *tab = remoteTab(QStringLiteral("left"), 0, QRect(0, 0, 900, 600));
        QTRY_VERIFY_WITH_TIMEOUT(!tab->list()->state()->isLoading() && listRow(tab, QStringLiteral("dot")), 20000);
        const QStringList guardQuestions{QStringLiteral("config/get"), QStringLiteral("config/providers"),
                                         QStringLiteral("operations/stat")};
        const auto asked = [&] {
            QStringList counts;
            for (const QString &endpoint : guardQuestions)
                counts << endpoint + QLatin1Char('=') + QString::number(front.count(endpoint));
            return counts.join(QLatin1Char(' '));
        };
        const auto deleteThree = [&](const QStringList &names) {
            QList<FileItemPtr> rows;
            for (const QString &name : names)
                rows << listRow(tab, name);
            tab->list()->state()->selectRows(rows);
            ExplorerActions::runListAction(tab, MenuAction::delete_, rows.first());
            confirmTopDialog(tab);
        };
        const Tree before = snapshot(_left);
        deleteThree({QStringLiteral("trail"), QStringLiteral("lead"), QStringLiteral("slash")});
        QTRY_VERIFY_WITH_TIMEOUT(front.count(QStringLiteral("operations/purge")) == 3, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
        const int levels = int(QDir::homePath().count(QLatin1Char('/'))) + 1;
        const auto questions = [levels](int folders) {
            return QStringLiteral("config/get=1 config/providers=1 operations/stat=%1").arg(1 + folders * levels);
        };
        QCOMPARE(asked(), questions(3));
        QTRY_VERIFY_WITH_TIMEOUT(!tab->list()->state()->isLoading() && !listRow(tab, QStringLiteral("trail")), 20000);
        deleteThree({QStringLiteral("lon"), QStringLiteral("case"), QStringLiteral("dot")});
        QTRY_VERIFY_WITH_TIMEOUT(front.count(QStringLiteral("operations/purge")) == 6, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
        QCOMPARE(asked(), questions(6));
        Tree expected = before;
        for (const QString &name : {QStringLiteral("trail"), QStringLiteral("lead"), QStringLiteral("slash"),
                                    QStringLiteral("lon"), QStringLiteral("case"), QStringLiteral("dot")})
            expected = moved(expected, name, QString());
        QTRY_COMPARE_WITH_TIMEOUT(snapshot(_left), expected, 20000);
    }

    // A webdav remote whose server is an `rclone serve` of this machine's
    // "/" (the fixture's) with rclone's defaults: after a first refusal it
    // answers from the listings it keeps, where the file the guard makes for
    // its question is not. The tree's delete of the home folder, the
    // listing's delete of the folder holding it and a cut of the home
    // folder pasted elsewhere are refused, saying why; nothing changes.
    void servedHomeFolder()
    {
        if (_slashHost.isEmpty())
            QSKIP("rclone is not confined: no server of \"/\" is tried");
        const QString home = QDir::homePath(), parent = QFileInfo(home).path();
        QVERIFY(DiskTree::write(hostOf(parent), {{QStringLiteral("other/o.txt"), "another user's"}}));
        RcloneServe serve(*_rclone, QStringLiteral("webdav"), QStringLiteral("/"));
        QVERIFY(serve.start());
        QCOMPARE(serve.createRemote(*_rclone, QStringLiteral("served")).status, 200);
        ExplorerTabView *tab = remoteTab(QStringLiteral("served"), 0, QRect(0, 0, 700, 600));
        ExplorerTabView *right = remoteTab(QStringLiteral("right"), 1, QRect(700, 0, 700, 600));
        QTRY_VERIFY_WITH_TIMEOUT(!tab->list()->state()->isLoading() && !right->list()->state()->isLoading(), 20000);
        // The folder holding home, but for the test's cache folder: rclone's
        // cache backend keeps the database of the cache remotes over "/"
        // there (as rclone sees it) and writes it on a timer of its own.
        const QString cache = QDir(parent).relativeFilePath(qEnvironmentVariable("XDG_CACHE_HOME"));
        QVERIFY2(!cache.startsWith(QLatin1String("..")) && cache != QLatin1String("home"), qPrintable(cache));
        const auto parentNow = [&] { return DiskTree::without(snapshot(hostOf(parent)), cache); };
        const Tree parentBefore = parentNow();
        const Trees before = now();
        const AppLocalizations &t = AppLocalizations::of();
        // The refusal of each step: the marker's where it was seen, else the
        // served place's naming the folder it lists.
        const auto refusedAs = [&](const QString &says, const QString &folder) {
            QTRY_VERIFY(!AlertNotifier::instance().state().message.isEmpty());
            const QString message = AlertNotifier::instance().state().message;
            QVERIFY2(message.contains(says) || message.contains(t.placeServedFromHere(folder)), qPrintable(message));
            AlertNotifier::instance().clearAlert();
            QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
            QCOMPARE(parentNow(), parentBefore);
            QVERIFY2(now() == before, qPrintable(describe(now())));
        };
        ExplorerActions::runTreeAction(tab, MenuAction::delete_, targetItem(tab, _homeRel));
        refusedAs(QStringLiteral("\" is your home folder."), home);
        ExplorerActions::runListAction(tab, MenuAction::delete_, targetItem(tab, _parentRel));
        refusedAs(QStringLiteral("\" holds your home folder"), parent);
        ExplorerActions::runListAction(tab, MenuAction::cut, targetItem(tab, _homeRel));
        if (CutCopyPaste::hasItems()) {
            ExplorerActions::runListAction(right, MenuAction::paste, targetItem(right, QStringLiteral("inbox")));
            refusedAs(QStringLiteral("\" is your home folder."), home);
        } else {
            refusedAs(QStringLiteral("\" is your home folder."), home);
        }
        QVERIFY(!DialogHost::topDialog(tab) && !DialogHost::topDialog(right));
    }

    // The path bar's "Copy" gives the folder's path exactly: "trail " is
    // not its sibling "trail".
    void pathBarCopiesTheExactPath()
    {
        ExplorerTabView *tab = remoteTab(QStringLiteral("left"), 0, QRect(0, 0, 900, 600));
        QTRY_VERIFY_WITH_TIMEOUT(!tab->list()->state()->isLoading(), 20000);
        openListFolder(tab, QStringLiteral("trail "));
        PathBar *bar = tab->pathBar();
        QTRY_COMPARE(bar->field()->text(), QStringLiteral("trail "));
        QGuiApplication::clipboard()->clear();
        bar->showFieldMenu(bar->field()->mapToGlobal(QPoint(5, 5)));
        QAction *copy = bar->findChild<QAction *>(QStringLiteral("copyFullPath"));
        QVERIFY(copy);
        copy->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("left:trail "));
        if (auto *menu = qobject_cast<QMenu *>(copy->parent()))
            menu->close();
    }

    // "Create alias" asks rclone whether the name is taken at the moment
    // of creating: a remote made elsewhere after the list loaded keeps
    // every byte of rclone's config.
    void aliasNameMadeMeanwhile()
    {
        Providers::instance().setFetcher([]() { return API::fetchProviders(); });
        QCoro::waitFor(Providers::instance().init());
        QVERIFY(QCoro::waitFor(FetchRemoteList::instance().fetchAllRemoteDetails()));
        QVERIFY(!RemoteController::instance().remoteNameExists(QStringLiteral("meanwhile")));
        QCOMPARE(_rclone
                     ->call(QStringLiteral("config/create"),
                            {{"name", "meanwhile"},
                             {"type", "alias"},
                             {"parameters", QJsonObject{{"remote", "right:inbox"}}}})
                     .status,
                 200);
        QFile config(_rclone->configPath());
        QVERIFY(config.open(QIODevice::ReadOnly));
        const QByteArray before = config.readAll();
        config.close();
        ExplorerTabView *tab = remoteTab(QStringLiteral("left"), 0, QRect(0, 0, 900, 600));
        QTRY_VERIFY_WITH_TIMEOUT(!tab->list()->state()->isLoading(), 20000);
        openListFolder(tab, QStringLiteral("a"));
        CustomDialog *d = AliasDialog::show(tab);
        QVERIFY(!QCoro::waitFor(AliasDialog::create(tab, d, QStringLiteral("meanwhile"))));
        QStringList texts;
        for (QLabel *l : DialogHost::topDialog(_window.get())->findChildren<QLabel *>())
            texts << l->text();
        QVERIFY2(texts.contains(AppLocalizations::of().createAsAliasFailedAlreadyExists()), qPrintable(texts.join('|')));
        QVERIFY(config.open(QIODevice::ReadOnly));
        QCOMPARE(config.readAll(), before);
        QCOMPARE(_rclone->call(QStringLiteral("config/get"), {{"name", "meanwhile"}}).json.value("remote").toString(),
                 QStringLiteral("right:inbox"));
        QVERIFY(_rclone->call(QStringLiteral("config/delete"), {{"name", "meanwhile"}}).status == 200);
    }
};

} // namespace safety_explorer
using safety_explorer::TestSafetyExplorer;

TARN_TEST_MAIN(TestSafetyExplorer)
#include "test_safety_explorer.moc"
