#include "../controller/rc_test_helpers.h"
#include "../db/db_test_util.h"
#include "disk_tree.h"
#include "rclone_server.h"
#include "running_fake_clock.h"
#include "test_env.h"

#include "controller/explorer/explorer_list_state.h"
#include "controller/fetch_remote_list.h"
#include "controller/remote_services.h"
#include "controller/jobs/job_manager_notifier.h"
#include "controller/jobs/job_run.h"
#include "controller/pickers/picker_sources.h"
#include "controller/places/place_guard.h"
#include "controller/shared_state/alert_notifier.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "model/explorer/cut_copy_paste.h"
#include "l10n/localization_scope.h"
#include "view/components/custom_buttons.h"
#include "view/components/dialog_host.h"
#include "view/explorer/explorer_actions.h"
#include "view/explorer/explorer_list_view.h"
#include "view/explorer/explorer_tab_view.h"
#include "view/explorer/path_bar.h"
#include "view/jobs/job_dialog.h"
#include "view/main/main_menu_openers.h"
#include "view/mount_and_sync/mount_dlg.h"
#include "view/pickers/browse_folder_select_dlg.h"
#include "view/pickers/browse_remote_folder_dlg.h"
#include "view/pickers/picker_widgets.h"
#include "view/pickers/pickers.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

// A namespace of its own: the test sources of an area compile in batches.
namespace places_from_fields {
using DiskTree::kFolder;
using DiskTree::snapshot;
using DiskTree::Tree;

// The folders the user names: A exists only here, N gets the new folder
// and the paste, S is synced onto T.
const Tree kReal{{u"A"_s, kFolder},         {u"A/only.txt"_s, "only in the absolute folder"},
                 {u"N"_s, kFolder},         {u"N/old.txt"_s, "old"},
                 {u"S"_s, kFolder},         {u"S/s.txt"_s, "source"},
                 {u"S/sub"_s, kFolder},     {u"S/sub/deep.txt"_s, "deep"},
                 {u"T"_s, kFolder},         {u"T/stale.txt"_s, "stale"}};
// The same layout below rclone's working folder, where the paths without
// their leading "/" lead.
const Tree kDecoy{{u"N"_s, kFolder},     {u"N/old.txt"_s, "decoy old"},   {u"S"_s, kFolder},
                  {u"S/s.txt"_s, "decoy source"}, {u"T"_s, kFolder},   {u"T/stale.txt"_s, "decoy stale"}};

// `tree` with T made a copy of S, as a sync leaves it.
Tree synced(Tree tree)
{
    tree = DiskTree::without(tree, u"T"_s);
    const Tree source = tree;
    for (auto it = source.cbegin(); it != source.cend(); ++it) {
        if (it.key() == u"S"_s || it.key().startsWith(u"S/"_s))
            tree.insert(u"T"_s + it.key().mid(1), it.value());
    }
    return tree;
}

QStringList rowNames(ExplorerTabView *tab)
{
    QStringList names;
    for (const FileItemPtr &row : tab->list()->state()->children()) {
        if (row->Name != u"."_s && row->Name != u".."_s)
            names << row->Name;
    }
    names.sort();
    return names;
}

void clickAt(QWidget *viewport, const QPoint &pos)
{
    QTest::mouseClick(viewport, Qt::LeftButton, {}, pos);
}

void clickRemoteRow(PickerRemoteList *list, const QString &remoteName)
{
    for (int i = 0; i < list->count(); ++i) {
        if (list->itemAtRow(i)->remoteName == remoteName) {
            clickAt(list->viewport(), list->visualItemRect(list->item(i)).center());
            return;
        }
    }
    QFAIL(qPrintable(u"no row "_s + remoteName));
}

// The way the user opens the folder tree down to `path` in a picker: a
// click on the expander of each folder on the way (each listed once), then
// on the folder's name.
void clickDownTo(PickerFolderTreeView *tree, const QString &top, const QStringList &names)
{
    QString path = top;
    for (const QString &name : names) {
        QTRY_VERIFY2_WITH_TIMEOUT(tree->indexOfPath(path).isValid() && !tree->folderTree()->isLoading(path),
                                  qPrintable(path), 20000);
        if (!tree->folderTree()->isExpanded(path)) {
            const QModelIndex index = tree->indexOfPath(path);
            QVERIFY2(index.isValid(), qPrintable(path));
            tree->scrollTo(index);
            clickAt(tree->viewport(), tree->expanderRect(index).center());
            QTRY_VERIFY2_WITH_TIMEOUT(tree->folderTree()->isExpanded(path), qPrintable(path), 20000);
        }
        path = path.isEmpty() ? name : path == u"/"_s ? u"/"_s + name : path + u'/' + name;
    }
    QTRY_VERIFY2(tree->indexOfPath(path).isValid(), qPrintable(path));
    const QModelIndex index = tree->indexOfPath(path);
    tree->scrollTo(index);
    clickAt(tree->viewport(), tree->nameRect(index).topLeft() + QPoint(8, 12));
}

// The places of a type-local remote typed into the explorer's path bar,
// picked in the pickers and kept by the editors, against a registered
// rclone whose working folder is not "/": "/<abs>/x" is the folder /<abs>/x,
// "<abs>/x" the folder of that name below the working folder. Each action
// is taken as the user takes it; after each job has ended both trees are
// compared byte for byte.
class TestPlacesFromFields : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _work; // rclone's working folder
    std::unique_ptr<QTemporaryDir> _data; // the absolute folder the user names
    std::unique_ptr<RcloneServer> _rclone;
    std::unique_ptr<QWidget> _window;

    QString abs() const { return _data->path(); }
    // Where the same path without its leading "/" leads.
    QString decoy() const { return _work->path() + _data->path(); }
    // The path of `name` as the user writes it: from "/" or relative.
    QString written(const QString &name, bool rooted) const
    {
        return (rooted ? abs() : abs().mid(1)) + u'/' + name;
    }
    QString describe() const { return DiskTree::describe({snapshot(abs()), snapshot(decoy())}); }

    ExplorerTabView *remoteTab(const QString &remote, const QString &type, int panel, QRect geometry)
    {
        RemoteItem::Fields f;
        f.displayName = remote; // as a tab of the explorer names its root
        auto root = std::make_shared<RemoteItem>(remote, type, f);
        auto *tab = new ExplorerTabView(ExplorerViewLayout::horizontal, {root}, root, panel, 0, _window.get());
        tab->setGeometry(geometry);
        tab->show();
        return tab;
    }
    // With TARN_SHOT_DIR set, `shown` goes to <dir>/<name>.png (for looking
    // at the screens; no check depends on it).
    static void shot(QWidget *shown, const QString &name)
    {
        const QString dir = qEnvironmentVariable("TARN_SHOT_DIR");
        if (!dir.isEmpty() && shown)
            shown->grab().save(dir + u'/' + name + u".png"_s);
    }
    static bool listed(ExplorerTabView *tab)
    {
        return !tab->list()->state()->isLoading() && tab->list()->state()->currentFolder();
    }

private Q_SLOTS:
    void initTestCase()
    {
        _work = std::make_unique<QTemporaryDir>();
        _data = std::make_unique<QTemporaryDir>();
        QVERIFY(_work->isValid() && _data->isValid());
        RcloneServer::Options o;
        o.workingFolder = _work->path();
        o.extraConfig = u"[mylocal]\ntype = local\n"_s;
        _rclone = std::make_unique<RcloneServer>(o);
        QVERIFY(_rclone->start());
        QVERIFY(_rclone->writeFile(u"left"_s, u"in.bin"_s, QByteArray(300000, 'p')));
        joinRemoteServices(ConnectionController::instance());
        selectConnection(_rclone->address(), _rclone->user(), _rclone->password());
        QVERIFY(QCoro::waitFor(FetchRemoteList::instance().fetchAllRemoteDetails()));
        for (const RemoteItemPtr &r : FetchRemoteList::instance().remoteItemList())
            QTRY_VERIFY(r->fsInfo.has_value());
        PickerSources::instance().localRootItems = [] { return QList<RemoteItemPtr>(); };
        _window = std::make_unique<QWidget>();
        _window->resize(1400, 800);
        _window->show();
        MainPageContext::set(_window.get());
        GlobalWidgetRef::set(_window.get());
        ExplorerActions::install();
    }
    void cleanupTestCase()
    {
        _window.reset();
        MainPageContext::set(nullptr);
        GlobalWidgetRef::set(nullptr);
        PickerSources::instance() = PickerSources{};
        FetchRemoteList::resetInstance();
        ConnectionController::resetInstance();
        _rclone.reset();
    }
    void init()
    {
        SettingsController::instance().updateConfirmDragAndDrop(false);
        CutCopyPaste::clearItems();
        AlertNotifier::instance().clearAlert();
        PlaceGuard::forget();
        QVERIFY(QCoro::waitFor(FetchRemoteList::instance().fetchAllRemoteDetails()));
        QCoro::waitFor(PlaceGuard::prepare(ConnectionController::instance().selectedConnection()));
        QVERIFY(DiskTree::resetTempDir(abs()));
        QVERIFY(DiskTree::write(abs(), kReal));
        QVERIFY(QDir().mkpath(decoy()) && DiskTree::resetTempDir(decoy()));
        QVERIFY(DiskTree::write(decoy(), kDecoy));
    }
    void cleanup()
    {
        QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
        for (QDialog *d = DialogHost::topDialog(_window.get()); d; d = DialogHost::topDialog(_window.get()))
            DialogHost::closeDialog(d);
        for (ExplorerTabView *t : _window->findChildren<ExplorerTabView *>(QString(), Qt::FindDirectChildrenOnly))
            delete t;
    }

    // A path typed into the path bar of the remote's tab: the bar shows it
    // as typed, the listing is that folder's, and a new folder and a file
    // pasted from another tab land in it. Without its "/" the path is the
    // one below rclone's working folder.
    void pathBar_data()
    {
        QTest::addColumn<bool>("rooted");
        QTest::addColumn<QString>("folder");
        QTest::newRow("rooted") << true << u"N"_s;
        QTest::newRow("rooted, a folder only the absolute path has") << true << u"A"_s;
        QTest::newRow("relative: below the working folder") << false << u"N"_s;
    }
    void pathBar()
    {
        QFETCH(bool, rooted);
        QFETCH(QString, folder);
        ExplorerTabView *tab = remoteTab(u"mylocal"_s, u"local"_s, 0, QRect(0, 0, 700, 600));
        ExplorerTabView *other = remoteTab(u"left"_s, u"alias"_s, 1, QRect(700, 0, 700, 600));
        QTRY_VERIFY_WITH_TIMEOUT(listed(tab) && listed(other), 20000);

        const QString typed = written(folder, rooted);
        PathBar *bar = tab->pathBar();
        bar->field()->setText(typed);
        QTest::keyClick(bar->field(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(listed(tab) && tab->list()->state()->currentFolder()->Path == typed, 20000);
        QCOMPARE(bar->field()->text(), typed);
        QCOMPARE(bar->remoteLabel()->text(), u"mylocal"_s);
        QVERIFY2(AlertNotifier::instance().state().message.isEmpty(), qPrintable(AlertNotifier::instance().state().message));
        Tree expected = rooted ? kReal : kDecoy;
        QStringList names;
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            if (it.key().startsWith(folder + u'/') && !it.key().mid(folder.size() + 1).contains(u'/'))
                names << it.key().mid(folder.size() + 1);
        }
        QTRY_COMPARE(rowNames(tab), names);
        shot(_window.get(), u"path-bar-"_s + QString::fromLatin1(QTest::currentDataTag()).section(u',', 0, 0).section(u':', 0, 0));

        // New Folder in the shown folder.
        ExplorerActions::runListAction(tab, MenuAction::newFolder, nullptr);
        QTRY_VERIFY(DialogHost::topDialog(tab));
        QDialog *d = DialogHost::topDialog(tab);
        d->findChild<QLineEdit *>(u"nameField"_s)->setText(u"made"_s);
        for (CustomFilledButton *b : d->findChildren<CustomFilledButton *>()) {
            if (b->text() == AppLocalizations::of().create())
                b->click();
        }
        expected.insert(folder + u"/made"_s, kFolder);
        // A file copied in the other tab and pasted into the shown folder.
        const FileItemPtr in = [other] {
            for (const FileItemPtr &row : other->list()->state()->children()) {
                if (row->Name == u"in.bin"_s)
                    return row;
            }
            return FileItemPtr();
        }();
        QVERIFY(in);
        ExplorerActions::runListAction(other, MenuAction::copy, in);
        QVERIFY(CutCopyPaste::hasItems());
        ExplorerActions::runListAction(tab, MenuAction::paste, nullptr);
        expected.insert(folder + u"/in.bin"_s, QByteArray(300000, 'p'));

        QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
        const Tree untouched = rooted ? kDecoy : kReal;
        QTRY_VERIFY2_WITH_TIMEOUT(snapshot(rooted ? abs() : decoy()) == expected, qPrintable(describe()), 20000);
        QCOMPARE(snapshot(rooted ? decoy() : abs()), untouched);
        // The shown folder lists again once the jobs have ended.
        names << u"in.bin"_s << u"made"_s;
        names.sort();
        QTRY_COMPARE_WITH_TIMEOUT(rowNames(tab), names, 20000);
    }

    // The job editor's folder picker shows the remote's own "/" as "/" and
    // the working folder under its own name; S and T picked below "/" are
    // saved with their "/", and the saved sync then run changes the
    // absolute T only. Picked below the working folder's top, the same
    // names are the working folder's copies, which the run syncs instead.
    void pickedSync_data()
    {
        QTest::addColumn<bool>("rooted");
        QTest::newRow("picked below /") << true;
        QTest::newRow("picked below the working folder") << false;
    }
    void pickedSync()
    {
        QFETCH(bool, rooted);
        DbFolderFixture fx;
        RunningFakeClock clock(QDateTime(QDate(2026, 1, 5), QTime(9, 0)), 5.0);
        ClockOverride useClock(&clock);
        MainMenuOpeners::instance().currentRemoteAndPath = nullptr;
        JobDialog::hooks() = {};
        auto *editor = new JobDialog(JobDialogMode::add, JobDialogType::sync, std::nullopt, 0, {}, _window.get());
        editor->resize(1000, 700);
        static_cast<QWidget *>(editor)->show();
        editor->tapStep(JobEditorState::storage);
        QStringList segments = abs().mid(1).split(u'/');
        for (int row = 0; row < 2; ++row) {
            auto *select = editor->page()->findChild<QWidget *>(u"location%1"_s.arg(row))
                               ->findChild<CustomContainerIconButton *>(u"select"_s);
            QVERIFY(select);
            QTest::mouseClick(select, Qt::LeftButton, {}, select->rect().center());
            QTRY_VERIFY(DialogHost::topDialog(_window.get()));
            BrowseRemoteFolderView *picker = BrowseRemoteFolderView::of(DialogHost::topDialog(_window.get()));
            QVERIFY(picker);
            clickRemoteRow(picker->remoteList(), u"mylocal"_s);
            PickerFolderTreeView *tree = picker->treeView();
            // Two tops: the backend's "/" as "/", the working folder under
            // its own name, which lists the working folder.
            QTRY_VERIFY(tree->indexOfPath(u"/"_s).isValid());
            QCOMPARE(tree->indexOfPath(u"/"_s).data().toString(), u"/"_s);
            QCOMPARE(tree->indexOfPath(QString()).data().toString(), _work->path());
            QTRY_VERIFY(tree->folderTree()->isListed(QString()));
            const QString first = segments.first();
            QVERIFY(tree->indexOfPath(first).isValid()); // the decoy's way below the working folder
            const QString name = row == 0 ? u"S"_s : u"T"_s;
            clickDownTo(tree, rooted ? u"/"_s : QString(), segments + QStringList{name});
            const QString picked = written(name, rooted);
            QTRY_COMPARE(picker->state()->selectedFolder()->Path, picked);
            if (row == 0)
                shot(DialogHost::topDialog(_window.get()), rooted ? u"picker-rooted"_s : u"picker-relative"_s);
            picker->okButton()->click();
            QTRY_VERIFY(!DialogHost::topDialog(_window.get()) || !BrowseRemoteFolderView::of(DialogHost::topDialog(_window.get())));
            QTRY_COMPARE(row == 0 ? editor->state().places.sourcePath : editor->state().places.targetPath, picked);
            const QString shown =
                editor->page()->findChild<QWidget *>(u"location%1"_s.arg(row))->findChild<QLabel *>(u"locationText"_s)->text();
            QCOMPARE(shown, u"mylocal:"_s + picked);
        }
        awaitTask(editor->save());
        delete editor;
        const auto jobs = fx.sql(u"SELECT id, srcRemote, srcPath, dstRemote, dstPath FROM job"_s);
        QCOMPARE(jobs.size(), 1);
        QCOMPARE(jobs.first().value(u"srcPath"_s).toString(), written(u"S"_s, rooted));
        QCOMPARE(jobs.first().value(u"dstPath"_s).toString(), written(u"T"_s, rooted));

        // Run from the job manager, then the trees once the job has ended.
        clock.run();
        const qint64 id = jobs.first().value(u"id"_s).toLongLong();
        QSignalSpy completed(&JobRunner::instance(), &JobRunner::runCompleted);
        auto screen = makeScreen();
        JobManagerNotifier manager(ConnectionController::instance().selectedConnection()->displayName, id);
        awaitTask(manager.load());
        QVERIFY(manager.state()->selectedJob());
        QVERIFY(awaitTask(manager.run(*manager.state()->selectedJob(), {}, screen.get())));
        QTRY_VERIFY_WITH_TIMEOUT(!completed.isEmpty(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
        QCOMPARE(snapshot(abs()), rooted ? synced(kReal) : kReal);
        QCOMPARE(snapshot(decoy()), rooted ? kDecoy : synced(kDecoy));
        QTRY_COMPARE_WITH_TIMEOUT(JobStatusNotifier::instance().registeredJobCount(), 0, 20000);
        resetJobMonitor();
    }

    // The batch designer's folder picker of a remote already chosen opens
    // on the folder its field names and hands back that path: with its
    // leading "/" the absolute folder, without it the working folder's.
    void batchFieldPicker_data()
    {
        QTest::addColumn<bool>("rooted");
        QTest::newRow("rooted") << true;
        QTest::newRow("relative") << false;
    }
    void batchFieldPicker()
    {
        QFETCH(bool, rooted);
        const QString field = written(u"S"_s, rooted);
        auto task = BrowseFolderSelectDialog::show(_window.get(), u"mylocal"_s, field);
        QTRY_VERIFY(DialogHost::topDialog(_window.get()));
        BrowseFolderSelectView *view = BrowseFolderSelectView::of(DialogHost::topDialog(_window.get()));
        QVERIFY(view);
        // Opened on the folder: the way to it listed, the folder selected.
        QTRY_VERIFY_WITH_TIMEOUT(view->treeView()->folderTree()->isListed(written(QString(), rooted).chopped(1)), 20000);
        QTRY_COMPARE(view->state()->selectedFolder()->Path, field);
        QVERIFY(view->treeView()->isSelectedPath(field));
        view->okButton()->click();
        QCOMPARE(QCoro::waitFor(std::move(task)), std::optional<QString>(field));
    }

    // The mount editor's remote folder, picked in its folder picker: the
    // field takes the path as picked. (It used to put a "/" before a folder
    // picked below the working folder's top, which names another folder.)
    void mountFieldPicker_data()
    {
        QTest::addColumn<bool>("rooted");
        QTest::newRow("picked below /") << true;
        QTest::newRow("picked below the working folder") << false;
    }
    void mountFieldPicker()
    {
        QFETCH(bool, rooted);
        DbFolderFixture fx;
        QCoro::Task<bool> task = MountDialog::showModal(nullptr, -1, std::nullopt);
        auto *dialog = qobject_cast<MountDialog *>(DialogHost::topDialog(_window.get()));
        QVERIFY(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(dialog->isReady(), 20000);
        const int index = dialog->remoteCombo()->findText(u"mylocal"_s);
        QVERIFY(index >= 0);
        dialog->remoteCombo()->setCurrentIndex(index);
        Q_EMIT dialog->remoteCombo()->activated(index);
        dialog->remoteBrowseButton()->click();
        QTRY_VERIFY(BrowseFolderSelectView::of(DialogHost::topDialog(_window.get())));
        BrowseFolderSelectView *picker = BrowseFolderSelectView::of(DialogHost::topDialog(_window.get()));
        clickDownTo(picker->treeView(), rooted ? u"/"_s : QString(), abs().mid(1).split(u'/') + QStringList{u"S"_s});
        QTRY_COMPARE(picker->state()->selectedFolder()->Path, written(u"S"_s, rooted));
        picker->okButton()->click();
        QTRY_COMPARE(dialog->remotePathEdit()->text(), written(u"S"_s, rooted));
        DialogHost::closeDialog(dialog);
        QCoro::waitFor(std::move(task));
    }
};
} // namespace places_from_fields

using places_from_fields::TestPlacesFromFields;
TARN_TEST_MAIN(TestPlacesFromFields)
#include "test_places_from_fields.moc"
