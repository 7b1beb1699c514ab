#include "controller/rc_test_helpers.h"
#include "disk_tree.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/explorer/explorer_list_model.h"
#include "controller/explorer/explorer_list_state.h"
#include "controller/explorer/explorer_tree_state.h"
#include "controller/explorer/explorer_view_state.h"
#include "controller/provider/alert_notifier.h"
#include "controller/provider/explorer_key_state.h"
#include "controller/provider/settings_controller.h"
#include "controller/shell/key_commands.h"
#include "l10n/localization_scope.h"
#include "model/explorer/cut_copy_paste.h"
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
#include <QDropEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>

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

bool hasAction(const QList<ExplorerMenuEntry> &entries, MenuAction a)
{
    return std::any_of(entries.cbegin(), entries.cend(), [a](const ExplorerMenuEntry &e) { return e.action == a; });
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
    QString _slashHost;            // rclone's "/" (confined), "" without confinement

    QString hostOf(const QString &absolute) const { return _slashHost + absolute; }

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
        RcloneServer::Options o;
        o.confined = true;
        _rclone = std::make_unique<RcloneServer>(o);
        if (!_rclone->start()) {
            qWarning("rclone cannot run confined here: the \"/\" rows are skipped");
            _rclone = std::make_unique<RcloneServer>();
            QVERIFY(_rclone->start());
        }
        _slashHost = _rclone->confinedRoot();
        _left = _rclone->dataDir(QStringLiteral("left"));
        _right = _rclone->dataDir(QStringLiteral("right"));
        _home = hostOf(home);
        QVERIFY(QDir().mkpath(_home));
        _homeRel = home.mid(1);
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
    // "left" (the remote's tab), "home" (the Local Disk tab on the home
    // folder) or "slash" (a local tab on "/"); `path` is the target's path
    // below that tab's root ("<root>" for the root node itself).
    void destructiveActions_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("root");
        struct Target {
            const char *label;
            QString place, path;
            bool root;
        };
        QList<Target> targets{
            {"remote root", "left", "<root>", true},
            {"home node", "home", "<root>", true},
            {"slash", "slash", "<root>", true},
            {"dot", "left", ".", true},
            {"dot dot", "left", "..", true},
            {"a/..", "left", "a/..", true},
            {"home through dots", "home", "<home>/x/..", true},
        };
        for (const QString &n : kNames)
            targets.append({nullptr, QStringLiteral("left"), n, false});
        for (const char *action : {"tree menu delete", "list menu delete", "tree menu rename", "list menu cut",
                                   "tree key cut", "drop move"}) {
            for (const Target &t : targets) {
                const QString label = t.label ? QString::fromLatin1(t.label) : QLatin1Char('"') + t.path + QLatin1Char('"');
                QTest::newRow(qPrintable(QString::fromLatin1(action) + QStringLiteral(": ") + label))
                    << QString::fromLatin1(action) << t.place << t.path << t.root;
            }
        }
    }
    void destructiveActions()
    {
        QFETCH(QString, action);
        QFETCH(QString, place);
        QFETCH(QString, path);
        QFETCH(bool, root);
        if (place == QLatin1String("slash") && _slashHost.isEmpty())
            QSKIP("rclone is not confined: \"/\" is not tried");
        path.replace(QStringLiteral("<home>"), _homeRel);
        ExplorerTabView *tab = place == QLatin1String("left")   ? remoteTab(QStringLiteral("left"), 0, QRect(0, 0, 700, 600))
                               : place == QLatin1String("home") ? localTab(_homeRel, 0, QRect(0, 0, 700, 600))
                                                                : localTab(QString(), 0, QRect(0, 0, 700, 600));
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
            QCOMPARE(hasAction(entries, MenuAction::delete_), !root);
            QCOMPARE(hasAction(entries, MenuAction::rename), !root);
            QCOMPARE(hasAction(entries, MenuAction::cut), !root);
            QVERIFY(hasAction(entries, MenuAction::copy)); // a root can always be copied from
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
            QCOMPARE(hasAction(entries, MenuAction::delete_), !root);
            QCOMPARE(hasAction(entries, MenuAction::cut), !root);
            if (action.endsWith(QLatin1String("delete"))) {
                ExplorerActions::runListAction(tab, MenuAction::delete_, item);
                if (!root)
                    confirmTopDialog(tab);
            } else {
                ExplorerActions::runListAction(tab, MenuAction::cut, item);
                QCOMPARE(CutCopyPaste::hasItems(), !root);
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
            if (root)
                QTRY_VERIFY(!AlertNotifier::instance().state().message.isEmpty());
            else
                QTRY_VERIFY(CutCopyPaste::hasItems());
            tab->tree()->setMouseInside(false);
            QCOMPARE(CutCopyPaste::hasItems(), !root);
            right->state()->onFolderSelectedByListView(inbox);
            QTRY_VERIFY_WITH_TIMEOUT(!right->list()->state()->isLoading(), 20000);
            if (!root) {
                right->list()->table()->setFocus();
                right->list()->setMouseInside(true);
                key(Qt::Key_V);
                confirmTopDialog(right);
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
            // Refused before any call, with a message that names the place.
            QTRY_VERIFY(!AlertNotifier::instance().state().message.isEmpty());
            QVERIFY2(AlertNotifier::instance().state().message.contains(QStringLiteral("\"")),
                     qPrintable(AlertNotifier::instance().state().message));
            QVERIFY(!CutCopyPaste::hasItems());
        }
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
};

} // namespace safety_explorer
using safety_explorer::TestSafetyExplorer;

TARN_TEST_MAIN(TestSafetyExplorer)
#include "test_safety_explorer.moc"
