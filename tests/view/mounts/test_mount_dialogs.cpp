/*
 * Drives the mount dialog and the mount manager as a user would, with clicks and typed keys, and
 * checks the widgets, the alerts, the saved rows and, where FUSE is present, the files on disk.
 * One rclone and its front serve the whole run, while init() gives each test a new database,
 * controllers and main window, and cleanup() closes the dialogs before that window goes. Calls
 * travel from a dialog through the controllers to the front, which passes them on or answers from
 * _listmounts. Process-wide hooks stand in for the driver check, the drive list, the file manager
 * and the tray; init() clears them, since tests point them at local variables. Tests of real
 * mounts skip themselves without FUSE.
 */
#include "../../db/db_test_util.h"
#include "controller/rc_test_helpers.h"
#include "controller/mount/mount_test_rclone.h"
#include "controller/rclone_front.h"
#include "holding_process.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/fetch_remote_list.h"
#include "controller/mount/disk_util.h"
#include "controller/mount/mount_controller.h"
#include "db/mount.h"
#include "platform/mount_driver.h"
#include "view/components/custom_buttons.h"
#include "view/components/dialog_host.h"
#include "view/components/dlg_util.h"
#include "view/mount_and_sync/mount_dlg.h"
#include "view/mount_and_sync/mount_join.h"
#include "view/mount_and_sync/mount_manager_dlg.h"
#include "view/theme/app_theme.h"
#include "l10n/localization_scope.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QScopeGuard>
#include <QToolButton>

using namespace mounttest;

namespace {
// Selects a connection of the given kind and waits for its version test.
void selectAt(const QString &address, const QString &user, const QString &password, bool internal)
{
    // A new controller has no earlier selection, so the signal awaited below can only belong to
    // this connection.
    ConnectionController::resetInstance();
    auto c = std::make_shared<ConnectionInfo>(internal, false, internal ? QStringLiteral("Embedded Rclone")
                                                                         : QStringLiteral("test"),
                                              address, user, password, true);
    // The spy has to exist before the selection is set, or a test that finishes at once would go
    // unseen.
    QSignalSpy tested(&ConnectionController::instance(), &ConnectionController::selectionTested);
    ConnectionController::instance().setSelectedConnection(c);
    // wait() counts only signals that come after it is called, so it would sit out its 20 seconds
    // if the signal had already been caught.
    if (tested.isEmpty())
        tested.wait(20000);
}

// Replaces the text of a field through key events. These make QLineEdit emit textEdited as well as
// textChanged, which setText() does not, so a dialog can tell typed text from text it filled in
// itself.
void typeInto(QLineEdit *edit, const QString &text)
{
    // A failed check here leaves only this helper; the calling test is marked as failed but runs
    // on.
    QVERIFY(edit);
    // With the old text selected, the first key replaces it instead of adding to it.
    edit->selectAll();
    QTest::keyClicks(edit, text.isEmpty() ? QString() : text);
    // Empty text sends no keys and would leave the old text selected but in place, hence the
    // explicit clear().
    if (text.isEmpty())
        edit->clear();
}
} // namespace

// The mount dialog and the mount manager on screen (offscreen), over a real
// rclone (behind a front that can stand in for mount/listmounts) with a job
// database of their own. With TARN_MOUNT_SHOTS set to a folder, the look test
// saves its pictures there.
class TestMountDialogs : public QObject {
    Q_OBJECT

private:
    // Started once in initTestCase() and shared, so mounts and options a test sets in it last
    // until they are undone.
    std::unique_ptr<RcloneServer> _rclone;
    std::unique_ptr<RcloneFront> _front;
    // The answer the front gives in place of rclone's own mount list; while it is empty, rclone
    // answers itself. init() empties it before each test.
    std::optional<QJsonObject> _listmounts;
    std::unique_ptr<DbFolderFixture> _db;
    // The host window for the dialogs of one test, made in init() and deleted in cleanup().
    QMainWindow *_window = nullptr;
    // The selected connection as mount rows name it. Rows inserted by hand carry it so that they
    // count as rows of this connection.
    QString _owner;
    // Lives as long as the test object, so what one test creates is still there for the next; the
    // tests therefore use folder names of their own.
    QTemporaryDir _targets;

    // Opens the dialog for a new mount, or for the row with the given id, and returns it once it
    // has loaded. The caller keeps the task, which finishes when the dialog closes. Null means
    // that the top dialog was not a mount dialog or was not ready within 20 seconds.
    MountDialog *openDialog(std::optional<qint64> id, QCoro::Task<bool> *task)
    {
        *task = MountDialog::showModal(nullptr, id ? -2 : -1, id);
        // The dialog is looked up before the wait, so an alert that opens over it while it loads,
        // as in driverCheck(), does not take its place.
        auto *dialog = qobject_cast<MountDialog *>(DialogHost::topDialog(_window));
        if (dialog && !QTest::qWaitFor([dialog] { return dialog->isReady(); }, 20000))
            return nullptr;
        return dialog;
    }
    // Joins the folder and the name with a slash, just as the mount point of a saved row is
    // expected to read.
    QString target(const QString &name) const { return _targets.filePath(name); }
    // Needed after each action that reloads the list: until loading ends, mounts() and
    // rowButtons() may still show the state from before.
    void waitForLoad(MountManagerDlg *manager)
    {
        QVERIFY(QTest::qWaitFor([manager] { return !manager->isLoading(); }, 20000));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The application's own wiring of the mount screens (the wait for
        // cached writes among it).
        installMountDialogs();
        // These two remotes are what the tests count on: "loc" reaches real folders by absolute
        // path, "mem" needs nothing on disk, and "gone" is left out on purpose so that mounting it
        // fails.
        startBehindFront(_rclone, _front, QStringLiteral("[loc]\ntype = local\n\n[mem]\ntype = memory\n"),
                         [this]() -> std::optional<FakeHttpServer::Response> {
                             // Read anew at each request, so a test can switch between a made-up
                             // list and rclone's own while a manager is open.
                             if (_listmounts)
                                 return FakeHttpServer::Response::json(*_listmounts);
                             return std::nullopt;
                         });
    }
    void init()
    {
        // Comes first, because the controllers and dialogs set up below work on the job database.
        _db = std::make_unique<DbFolderFixture>();
        _listmounts.reset();
        // These hooks are static and may still hold lambdas that refer to variables of a test that
        // has ended, so they are emptied before anything can call them.
        MountEditorNotifier::driverProbe() = {};
        MountEditorNotifier::driveSource() = {};
        MountManagerDlg::folderOpener() = {};
        // Replacing the whole struct also drops a rebuildTray set by an earlier test; the two
        // loading hooks then have to be put back.
        DiskUtil::hooks() = DiskUtil::Hooks{};
        DiskUtil::hooks().showLoading = &showLoadingDialog;
        DiskUtil::hooks().hideLoading = &hideLoadingDialog;
        selectAt(_front->address(), _rclone->user(), _rclone->password(), false);
        // Read only after selectAt() has waited for the version test, since the text can depend on
        // the system rclone reports; windowsTargets() sees it end in "_(windows)".
        _owner = ConnectionController::instance().selectedConnectionInfo();
        FetchRemoteList::resetInstance();
        QVERIFY(QCoro::waitFor(FetchRemoteList::instance().fetchAllRemoteDetails()));
        // The details of a remote can arrive after the list itself, so each one is awaited before
        // a dialog reads them.
        for (const RemoteItemPtr &r : FetchRemoteList::instance().remoteItemList())
            QTRY_VERIFY(r->fsInfo.has_value());
        // Made anew after the connection and the remotes are in place, so that no state of an
        // earlier test's database is carried over.
        MountController::resetInstance();
        QCoro::waitFor(MountController::instance().init());
        _window = new QMainWindow;
        _window->resize(1280, 800);
        _window->show();
        // The tests open dialogs with a null parent; this makes them appear on the window where
        // DialogHost::topDialog(_window) looks for them.
        MainPageContext::set(_window);
    }
    void cleanup()
    {
        // Dialogs a test left open, also after a failed check, are closed while their window still
        // exists.
        while (DialogHost::popTop(_window)) {
        }
        delete _window;
        _window = nullptr;
        MainPageContext::set(nullptr);
        // Runs what the closed dialogs have queued while the test's database is still there.
        QCoreApplication::processEvents();
        // Goes straight to rclone, past the front, so real mounts are ended even when the test had
        // a made-up list in place.
        _rclone->call(QStringLiteral("mount/unmountall"));
        _db.reset();
    }
    void cleanupTestCase()
    {
        ConnectionController::resetInstance();
        FetchRemoteList::resetInstance();
        // The front goes before the rclone it passes calls to.
        _front.reset();
        _rclone.reset();
    }

    // A new mount: the first mountable remote (alias remotes are left out),
    // "/", and /mnt/<remote>; Save saves what the fields show and closes.
    // (What a save writes: test_mount_workflows.)
    void newMountShowsDefaultsAndSaves()
    {
        // An empty task to be filled by openDialog(); awaited after Save, it tells whether the
        // dialog closed with a saved mount.
        QCoro::Task<bool> task = QCoro::Task<bool>();
        MountDialog *dialog = openDialog(std::nullopt, &task);
        QVERIFY(dialog);
        QVERIFY(dialog);
        // The combo holds "loc" and "mem", in the order of the configuration given to
        // startBehindFront().
        QCOMPARE(dialog->remoteCombo()->count(), 2);
        QCOMPARE(dialog->remoteCombo()->currentText(), QStringLiteral("loc"));
        QCOMPARE(dialog->remotePathEdit()->text(), QStringLiteral("/"));
        QCOMPARE(dialog->targetFolderEdit()->text(), QStringLiteral("/mnt"));
        QCOMPARE(dialog->folderNameEdit()->text(), QStringLiteral("loc"));
        QVERIFY(dialog->saveAndMountButton());
        QCOMPARE(dialog->saveButton()->text(), QStringLiteral("Save"));
        // The name follows the chosen remote until the user types one; a
        // path typed for the last remote goes back to the new one's root.
        typeInto(dialog->remotePathEdit(), QStringLiteral("/docs"));
        // setCurrentIndex() does not emit activated(), which Qt sends only for a choice by the
        // user, so the signal is sent by hand.
        dialog->remoteCombo()->setCurrentIndex(1);
        Q_EMIT dialog->remoteCombo()->activated(1);
        QCOMPARE(dialog->remotePathEdit()->text(), QStringLiteral("/"));
        QCOMPARE(dialog->folderNameEdit()->text(), QStringLiteral("mem"));
        typeInto(dialog->folderNameEdit(), QStringLiteral("one"));
        // Only the signal is sent and the combo's own index is not moved back, yet the saved row
        // must name "loc": the choice is taken from the index in the signal.
        Q_EMIT dialog->remoteCombo()->activated(0);
        QCOMPARE(dialog->folderNameEdit()->text(), QStringLiteral("one"));
        typeInto(dialog->targetFolderEdit(), _targets.path());
        dialog->saveButton()->click();
        // The dialog closes only after a successful save, so this both waits for the write and
        // checks its result before the rows are read.
        QVERIFY(QCoro::waitFor(task));

        const QList<Mount> rows = awaitTask(Mount::getAll());
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().remoteName(), QStringLiteral("loc"));
        QCOMPARE(rows.first().mountPoint(), target(QStringLiteral("one")));
    }

    // A refusal of the workflow is shown over the dialog, which stays.
    // (Every refusal: test_mount_workflows.)
    void noMountableRemoteAsksForOne()
    {
        // A new list that nobody fetches is empty, which gives a dialog without remotes although
        // rclone has two.
        FetchRemoteList::resetInstance();
        QCoro::Task<bool> task = QCoro::Task<bool>();
        MountDialog *dialog = openDialog(std::nullopt, &task);
        QVERIFY(dialog);
        QCOMPARE(dialog->remoteCombo()->count(), 0);
        QVERIFY(!dialog->selectedRemote());
        // The action is awaited directly instead of clicking the button, so the alert is already
        // set on the next line.
        QCoro::waitFor(dialog->handleSaveAndMountAction());
        // lastAlert() holds the title and the message with a bar between them; the tests compare
        // against that form.
        QVERIFY(dialog->lastAlert().startsWith(QStringLiteral("Remote Selection Required|")));
        QVERIFY(awaitTask(Mount::getAll()).isEmpty());
        // An unfinished task means that the dialog is still open.
        QVERIFY(!task.isReady());
    }

    // Edit mode shows the row read back and saves what was typed over it; a
    // row deleted meanwhile closes the dialog with an alert.
    void editingARow()
    {
        // The mount point ends in "edit/m" so that its split can be checked: the last part goes to
        // the name field, the rest to the target folder.
        Mount row = mountRow(_owner, QStringLiteral("mem"), QStringLiteral("/bucket"), target(QStringLiteral("edit/m")),
                             QStringLiteral("error"));
        row.setLastError(QStringLiteral("Mount command failed"));
        // A size of -1 sets no limit, so the description has no amount to put in brackets; the
        // check below looks for that.
        row.setVfsCacheMaxSize(QStringLiteral("-1"));
        const qint64 id = awaitTask(Mount::insert(row));
        QCoro::Task<bool> task = QCoro::Task<bool>();
        MountDialog *dialog = openDialog(id, &task);
        QVERIFY(dialog);
        QVERIFY(dialog->isEditMode());
        QCOMPARE(dialog->saveButton()->text(), QStringLiteral("Save changes"));
        QVERIFY(!dialog->saveAndMountButton());
        QCOMPARE(dialog->remoteCombo()->currentText(), QStringLiteral("mem"));
        QCOMPARE(dialog->remotePathEdit()->text(), QStringLiteral("/bucket"));
        QCOMPARE(dialog->targetFolderEdit()->text(), target(QStringLiteral("edit")));
        QCOMPARE(dialog->folderNameEdit()->text(), QStringLiteral("m"));
        // A row without a cache mode shows the dialog's default.
        QCOMPARE(dialog->options().cacheMode, QStringLiteral("writes"));
        QCOMPARE(dialog->options().cacheMaxSize, QStringLiteral("-1"));

        // The options section and its descriptions.
        dialog->advancedToggle()->click();
        // The section is checked only after the click on the toggle, which shows it.
        QVERIFY(dialog->optionsSection());
        QVERIFY(dialog->mountTypeCombo());
        QVERIFY(!dialog->cacheMaxSizeDescription()->text().contains(QLatin1Char('(')));
        QLineEdit *size = dialog->optionsSection()->findChild<QLineEdit *>(QStringLiteral("cacheMaxSizeEdit"));
        // The description follows each key: 524288000 bytes divided by 1048576 is 500, shown as
        // "(500.00 MB)".
        typeInto(size, QStringLiteral("524288000"));
        QVERIFY(dialog->cacheMaxSizeDescription()->text().endsWith(QStringLiteral("(500.00 MB)")));
        QVERIFY(dialog->cacheMaxAgeDescription()->text().endsWith(QStringLiteral("( minutes)")));
        // The age is given in nanoseconds: 3600000000000 is 3600 seconds, shown as 60.00 minutes.
        typeInto(dialog->optionsSection()->findChild<QLineEdit *>(QStringLiteral("cacheMaxAgeEdit")),
                 QStringLiteral("3600000000000"));
        QVERIFY(dialog->cacheMaxAgeDescription()->text().endsWith(QStringLiteral("(60.00 minutes)")));

        dialog->saveButton()->click();
        QVERIFY(QCoro::waitFor(task));
        // Read back by the same id, which shows that the edit changed the row in place.
        QCOMPARE(awaitTask(Mount::getMount(id))->vfsCacheMaxSize(), QStringLiteral("524288000"));

        QVERIFY(awaitTask(Mount::remove(id)));
        // Called without openDialog(), which would go on asking a dialog that closes by itself
        // whether it is ready.
        task = MountDialog::showModal(nullptr, -2, id);
        QVERIFY(!QCoro::waitFor(task));
        // The alert is a dialog of its own that may open after the task has finished, so the top
        // dialog is looked up again on each try.
        QVERIFY(QTest::qWaitFor([this] {
            QDialog *top = DialogHost::topDialog(_window);
            if (!top)
                return false;
            for (QLabel *l : top->findChildren<QLabel *>())
                if (l->text().contains(QStringLiteral("Failed to load mount config")))
                    return true;
            return false;
        }, 5000));
    }

    // The dialog opened by show() is one at a time; the manager's are not.
    void showOpensOneDialog()
    {
        MountDialog::show(nullptr, -1);
        QVERIFY(MountDialog::isOpenFlagSet());
        QDialog *first = DialogHost::topDialog(_window);
        // The second call must leave the first dialog on top instead of stacking another one over
        // it.
        MountDialog::show(nullptr, -1);
        QCOMPARE(DialogHost::topDialog(_window), first);
        DialogHost::closeDialog(first);
        // The flag may be cleared only once the event loop has run, hence the retry. Left set, it
        // would keep later show() calls from opening a dialog.
        QTRY_VERIFY(!MountDialog::isOpenFlagSet());
    }

    // The driver check runs for the embedded rclone only and names what is
    // missing.
    void driverCheck()
    {
        int asked = 0;
        // Replaces the real driver check, so the result does not depend on the machine; a filled
        // "missing" text is what brings up the alert.
        MountEditorNotifier::driverProbe() = [&](const QString &os) {
            ++asked;
            MountDriver::Check c;
            c.missing = QStringLiteral("FUSE is not available: the device /dev/x is missing.");
            Q_UNUSED(os);
            return c;
        };
        QCoro::Task<bool> task = QCoro::Task<bool>();
        // openDialog() waits until the dialog is ready, so a check that was going to run would
        // have been counted by the next line.
        openDialog(std::nullopt, &task);
        QCOMPARE(asked, 0);
        // Closed before the next openDialog(), which puts a new task in place of this dialog's
        // own.
        DialogHost::popTop(_window);

        // Same server and login as before; only the embedded flag differs, so it alone decides
        // whether the probe is asked.
        selectAt(_front->address(), _rclone->user(), _rclone->password(), true);
        MountDialog *dialog = openDialog(std::nullopt, &task);
        QVERIFY(dialog);
        QCOMPARE(asked, 1);
        QDialog *alert = DialogHost::topDialog(_window);
        QVERIFY(alert && alert->objectName() == QStringLiteral("driverMissingDialog"));
        QCOMPARE(alert->findChild<QLabel *>(QStringLiteral("driverMessage"))->text(),
                 QStringLiteral("FUSE is not available: the device /dev/x is missing."));
        QVERIFY(alert->findChild<CustomFilledButton *>(QStringLiteral("downloadButton")));
        alert->findChild<CustomFilledButton *>(QStringLiteral("okButton"))->click();
        // OK closes the alert alone and leaves the mount dialog usable beneath it.
        QCOMPARE(DialogHost::topDialog(_window), dialog);
    }

    // The Windows target row against a fake drive list of an rclone that
    // says it runs Windows: the letters with their notes, and folder mode.
    // (The mount point rules: test_mount_workflows.)
    void windowsTargets()
    {
        FakeHttpServer windows;
        QVERIFY(windows.listen());
        // The "os" in the version answer is what turns on the Windows layout, so this runs on
        // other systems too. The mount list is empty; other calls get an empty object.
        windows.setHandler([](const FakeHttpServer::Request &r) {
            if (r.pathOnly() == "/core/version")
                return FakeHttpServer::Response::json({{"version", "v1.60.1"}, {"os", "windows"}});
            if (r.pathOnly() == "/mount/listmounts")
                return FakeHttpServer::Response::json({{"mountPoints", QJsonArray()}});
            return FakeHttpServer::Response::json({});
        });
        selectAt(windows.url().toString(), QString(), QString(), false);
        // Differs from _owner, so the rows below must carry this value to show up in the dialog
        // for this connection.
        const QString owner = ConnectionController::instance().selectedConnectionInfo();
        QVERIFY(owner.endsWith(QStringLiteral("_(windows)")));
        awaitTask(Mount::insert(mountRow(owner, QStringLiteral("gd"), QString(), QStringLiteral("Z:"), "configured")));
        awaitTask(Mount::insert(mountRow(owner, QStringLiteral("box"), QString(), QStringLiteral("Y:"), "configured")));
        // Together with the rows this gives the three notes: Y: is in use and has a row, so "box
        // (mounted)"; Z: has only a row, so "gd"; C: is in use without a row, so "local drive".
        QStringList drives{QStringLiteral("C:"), QStringLiteral("D:"), QStringLiteral("Y:")};
        // Captured by reference, so giving "drives" a new value below changes what the dialog
        // reads the next time.
        MountEditorNotifier::driveSource() = [&drives](bool) -> QCoro::Task<QStringList> { co_return drives; };

        QCoro::Task<bool> task = QCoro::Task<bool>();
        MountDialog *dialog = openDialog(std::nullopt, &task);
        QVERIFY(dialog);
        QVERIFY(dialog->driveCombo());
        QVERIFY(!dialog->targetFolderEdit());
        QCOMPARE(dialog->selectedDrive(), QStringLiteral("Auto:"));
        QCOMPARE(dialog->driveStatus().value(QStringLiteral("Y:")), QStringLiteral("box (mounted)"));
        QCOMPARE(dialog->driveStatus().value(QStringLiteral("Z:")), QStringLiteral("gd"));
        QCOMPARE(dialog->driveStatus().value(QStringLiteral("C:")), QStringLiteral("local drive"));
        QCOMPARE(dialog->driveCombo()->itemText(dialog->driveCombo()->findData(QStringLiteral("Y:"))),
                 QStringLiteral("Y: box (mounted)"));
        // "Auto:" picks the last free letter: Z: is kept by the row of "gd", Y: is in use, so X:
        // is the result.
        QCOMPARE(QCoro::waitFor(dialog->determineMountPoint()), std::optional<QString>(QStringLiteral("X:")));

        // Folder mode: a drive, a folder and a name.
        drives = QStringList{QStringLiteral("C:"), QStringLiteral("D:")};
        // Reads the shortened drive list before the target row is built again for folder mode.
        QCoro::waitFor(dialog->availableDriveLetters());
        dialog->useLocalPathCheck()->setChecked(true);
        // The name field exists only in folder mode and may appear after the event loop has run,
        // hence the retry.
        QTRY_VERIFY(dialog->folderNameEdit());
        const int d = dialog->driveCombo()->findData(QStringLiteral("D:"));
        // findData() gives -1 when the letter is not offered, and -1 as an index would clear the
        // choice.
        QVERIFY(d >= 0);
        dialog->driveCombo()->setCurrentIndex(d);
        Q_EMIT dialog->driveCombo()->activated(d);
        typeInto(dialog->targetFolderEdit(), QStringLiteral("/mnt"));
        typeInto(dialog->folderNameEdit(), QStringLiteral("Photos"));
        // The parts are joined with forward slashes: "D:" and "/mnt" and "Photos" give
        // "D:/mnt/Photos".
        QCOMPARE(QCoro::waitFor(dialog->determineMountPoint()), std::optional<QString>(QStringLiteral("D:/mnt/Photos")));
        // No permission row on Windows.
        dialog->advancedToggle()->click();
        QVERIFY(!dialog->optionsSection()->findChild<QWidget *>(QStringLiteral("permissionsRow")));
        // The fake server ends with this function, so the dialog is closed and the connection goes
        // back to the front first.
        DialogHost::popTop(_window);
        selectAt(_front->address(), _rclone->user(), _rclone->password(), false);
    }

    // The manager's rows and their buttons by status; delete with and without
    // confirmation; unmount all. (What the actions write: test_mount_workflows.)
    void managerRowsAndActions()
    {
        // Three rows for three cases: saved but not mounted, saved as "configured" but listed by
        // rclone, and failed. mounts() is read by index below and keeps this order.
        const qint64 configured =
            awaitTask(Mount::insert(mountRow(_owner, QStringLiteral("mem"), QString(), QStringLiteral("/m/a"), "configured")));
        const qint64 mounted =
            awaitTask(Mount::insert(mountRow(_owner, QStringLiteral("loc"), QStringLiteral("/x"), QStringLiteral("/m/b"), "configured")));
        const qint64 failed =
            awaitTask(Mount::insert(mountRow(_owner, QStringLiteral("gone"), QStringLiteral("p"), QStringLiteral("/m/c"), "error")));
        // The front now names /m/b as mounted. The row's path "/x" and the listed "loc:x" differ
        // by the leading slash and still have to match.
        _listmounts = QJsonObject{{"mountPoints", QJsonArray{QJsonObject{{"Fs", "loc:x"}, {"MountPoint", "/m/b"}}}}};
        int trayBuilds = 0;
        // Counts tray rebuilds; loading the manager once must cause exactly one.
        DiskUtil::hooks().rebuildTray = [&] { ++trayBuilds; };

        MountManagerDlg *manager = MountManagerDlg::show(nullptr);
        waitForLoad(manager);
        QCOMPARE(trayBuilds, 1);
        QCOMPARE(manager->mounts().size(), 3);
        // The row offers either mount or unmount, and the button it lacks is null. Pointers
        // fetched before a reload should not be used after it.
        const MountRowButtons a = manager->rowButtons(configured);
        QVERIFY(a.mount && !a.unmount);
        QVERIFY(a.edit->isEnabled() && a.remove->isEnabled() && !a.open->isEnabled());
        const MountRowButtons b = manager->rowButtons(mounted);
        QVERIFY(!b.mount && b.unmount);
        QVERIFY(!b.edit->isEnabled() && !b.remove->isEnabled() && b.open->isEnabled());
        QCOMPARE(b.edit->toolTip(), QStringLiteral("Cannot edit mounted remote"));
        QCOMPARE(b.remove->toolTip(), QStringLiteral("Cannot delete mounted remote"));
        const MountRowButtons c = manager->rowButtons(failed);
        QVERIFY(c.mount);
        QCOMPARE(MountManagerDlg::rowTitle(manager->mounts()[0]), QStringLiteral("mem -> /m/a"));
        QCOMPARE(MountManagerDlg::rowTitle(manager->mounts()[2]), QStringLiteral("gone:p -> /m/c"));
        // On Windows "X:" alone means the current folder of that drive, so the root needs its
        // backslash; other paths only get their slashes turned.
        QCOMPARE(MountManagerDlg::openablePath(QStringLiteral("X:"), true), QStringLiteral("X:\\"));
        QCOMPARE(MountManagerDlg::openablePath(QStringLiteral("C:/mnt/drive"), true), QStringLiteral("C:\\mnt\\drive"));

        // Open hands the mount point to the file manager.
        QString opened;
        // Keeps the test from starting a real file manager and notes the path it would have been
        // given.
        MountManagerDlg::folderOpener() = [&](const QString &path, QString *) {
            opened = path;
            return true;
        };
        b.open->click();
        QCOMPARE(opened, QStringLiteral("/m/b"));

        // A click outside the confirmation deletes nothing.
        a.remove->click();
        QDialog *ask = DialogHost::topDialog(_window);
        QVERIFY(ask && ask->objectName() == QStringLiteral("deleteMountConfigDialog"));
        // Closing the question without an answer has to count as a no; the row is then looked up
        // in the database.
        DialogHost::closeDialog(ask);
        QCoreApplication::processEvents();
        QVERIFY(awaitTask(Mount::getMount(configured)));
        // The buttons are asked for again, in case the rows were rebuilt since the first click.
        manager->rowButtons(configured).remove->click();
        DialogHost::topDialog(_window)->findChild<QToolButton *>(QStringLiteral("confirmDeleteButton"))->click();
        QTRY_VERIFY(manager->lastAlert() == QStringLiteral("Delete|Mount config deleted"));
        QVERIFY(!awaitTask(Mount::getMount(configured)));
        waitForLoad(manager);
        QCOMPARE(manager->mounts().size(), 2);

        // Editing a mounted row is refused.
        QCoro::waitFor(manager->_handleEditSavedConfig(manager->mounts()[0]));
        QCOMPARE(manager->lastAlert(), QStringLiteral("Edit mount|Cannot edit mounted remote"));
        // A failed mount shows its alert and the row's new status.
        QCoro::waitFor(manager->_handleMountSavedConfig(manager->mounts()[1]));
        QCOMPARE(manager->lastAlert(), QStringLiteral("Mount|Failed to mount"));
        QCOMPARE(manager->mounts()[1].status(), QStringLiteral("error"));

        // (rclone's own list again: a mount only the front names has no VFS
        // rclone could say anything about.)
        _listmounts.reset();
        manager->unmountAllButton()->click();
        QTRY_COMPARE(manager->lastAlert(), QStringLiteral("Unmount all|Unmount all success"));

        // The rows are deleted behind the manager's back, so it shows the empty list only after a
        // refresh.
        awaitTask(Mount::remove(mounted));
        awaitTask(Mount::remove(failed));
        manager->refreshButton()->click();
        waitForLoad(manager);
        QVERIFY(manager->emptyLabel());
        QCOMPARE(manager->emptyLabel()->text(), QStringLiteral("No saved mount config"));
        QVERIFY(manager->newMountButton()->isEnabledState());
    }

    // The whole road on a real FUSE mount: Save and mount from the dialog,
    // the manager lists it mounted, opens and unmounts it.
    void saveAndMountThenManage()
    {
        const MountDriver::Check fuse = MountDriver::linuxFuse();
        // Skips instead of failing, since FUSE depends on the machine and not on the code under
        // test.
        if (!fuse.installed)
            QSKIP(qPrintable(QStringLiteral("no FUSE here: ") + fuse.missing));
        // Runs also when a failed check returns early, and before cleanup() starts to close the
        // dialogs.
        const auto unmount = qScopeGuard([this] { _rclone->call(QStringLiteral("mount/unmountall")); });
        const QString data = _rclone->dataDir(QStringLiteral("right"));
        QVERIFY(_rclone->writeFile(QStringLiteral("right"), QStringLiteral("seen.txt"), "seen"));

        QCoro::Task<bool> task = QCoro::Task<bool>();
        MountDialog *dialog = openDialog(std::nullopt, &task);
        QVERIFY(dialog);
        // The remote stays on its default "loc", a local backend, so an absolute path is enough to
        // mount the prepared folder.
        typeInto(dialog->remotePathEdit(), data);
        typeInto(dialog->targetFolderEdit(), _targets.path());
        typeInto(dialog->folderNameEdit(), QStringLiteral("live"));
        dialog->saveAndMountButton()->click();
        QVERIFY(QCoro::waitFor(task));
        const QString point = target(QStringLiteral("live"));
        // Seeing the file through the mount point shows that the mount works, not merely that a
        // row says so.
        QTRY_VERIFY(QFile::exists(point + QStringLiteral("/seen.txt")));

        MountManagerDlg *manager = MountManagerDlg::show(nullptr);
        waitForLoad(manager);
        QCOMPARE(manager->mounts().size(), 1);
        QCOMPARE(manager->mounts()[0].status(), QStringLiteral("mounted"));
        const qint64 id = *manager->mounts()[0].id();
        manager->rowButtons(id).unmount->click();
        QTRY_COMPARE(manager->lastAlert(), QStringLiteral("Unmount|unmount success"));
        waitForLoad(manager);
        QCOMPARE(manager->mounts()[0].status(), QStringLiteral("unmounted"));
        // The mount point is a plain folder again, and the file lives only in the source folder.
        QVERIFY(!QFile::exists(point + QStringLiteral("/seen.txt")));
    }

    // Unmounting from the manager right after a file was written through
    // the mount (cache mode "writes"): the wait shows the file still in
    // rclone's cache; the user stops waiting and is told it has not reached
    // its place, which it has not; closing the notice with Esc stops the
    // wait too (else it went on with nothing on screen to end it). (Every
    // route and cache mode, and what a wait that is not stopped leaves:
    // test_mount_pending_writes.)
    void unmountRightAfterAWriteTellsWhatIsLeft_data()
    {
        // Both rows run the same steps and must end in the same alert; only the way of closing the
        // notice differs.
        QTest::addColumn<bool>("escape");
        QTest::newRow("Stop waiting") << false;
        QTest::newRow("Esc") << true;
    }
    void unmountRightAfterAWriteTellsWhatIsLeft()
    {
        QFETCH(bool, escape);
        const MountDriver::Check fuse = MountDriver::linuxFuse();
        if (!fuse.installed)
            QSKIP(qPrintable(QStringLiteral("no FUSE here: ") + fuse.missing));
        // Sets how long rclone waits before it uploads a written file. The option takes
        // nanoseconds: 5000 ms times 1,000,000 is 5 seconds.
        const auto writeBack = [this](qint64 ms) {
            const QJsonObject vfs{{QStringLiteral("WriteBack"), ms * 1'000'000}};
            return _rclone->call(QStringLiteral("options/set"), {{QStringLiteral("vfs"), vfs}}).status;
        };
        // With a delay of one hour the file is certain to be still in the cache when unmount is
        // pressed. It is set before mounting, so that the new mount starts with it.
        QCOMPARE(writeBack(3'600'000), 200);
        // The rclone process is shared by the tests, so the delay goes back to rclone's usual 5
        // seconds, after the mounts that use the long one are gone.
        const auto restore = qScopeGuard([&] {
            _rclone->call(QStringLiteral("mount/unmountall"));
            writeBack(5000);
        });
        const QString data = _targets.filePath(QStringLiteral("stranded-source"));
        QVERIFY(QDir().mkpath(data));
        const QString point = target(QStringLiteral("late"));
        QVERIFY(QDir().mkpath(point));
        Mount row = mountRow(_owner, QStringLiteral("loc"), data, point, QStringLiteral("configured"));
        // In this mode a written file goes to the cache first and is uploaded only after it is
        // closed and the delay has passed.
        row.setVfsCacheMode(QStringLiteral("writes"));
        const qint64 id = awaitTask(Mount::insert(row));

        MountManagerDlg *manager = MountManagerDlg::show(nullptr);
        waitForLoad(manager);
        manager->rowButtons(id).mount->click();
        QTRY_VERIFY_WITH_TIMEOUT(manager->lastAlert() == QStringLiteral("Mount|Drive mounted successfully."), 20000);
        waitForLoad(manager);
        {
            // The block closes the file before unmount is pressed; an open file would lead to the
            // refusal tested in unmountOfAHeldMountNamesTheHolder().
            QFile through(point + QStringLiteral("/late.txt"));
            QVERIFY(through.open(QIODevice::WriteOnly));
            through.write("written just now");
        }
        manager->rowButtons(id).unmount->click();
        QDialog *notice = nullptr;
        // Looks up the top dialog again on each try, because other dialogs, or none, may be on top
        // before the notice opens.
        QTRY_VERIFY_WITH_TIMEOUT((notice = DialogHost::topDialog(_window))
                                     && notice->objectName() == QStringLiteral("pendingWritesNotice"),
                                 20000);
        const QString waiting = notice->findChild<QLabel *>(QStringLiteral("message"))->text();
        // Compared only up to the cache folder, as what follows the path is not fixed here.
        QVERIFY2(waiting.startsWith(QStringLiteral("Written through the mount but not yet at their place: 1 file. rclone "
                                                   "is writing them from its cache (%1")
                                        .arg(_rclone->cacheDir())),
                 qPrintable(waiting));
        // Searched by type without a name, so the text check below makes sure that it is the
        // expected button.
        CustomFilledButton *stop = notice->findChild<CustomFilledButton *>();
        QVERIFY(stop);
        QCOMPARE(stop->text(), QStringLiteral("Stop waiting"));
        if (escape)
            QTest::keyClick(notice, Qt::Key_Escape);
        else
            stop->click();
        QTRY_VERIFY2_WITH_TIMEOUT(manager->lastAlert().startsWith(QStringLiteral(
                                      "Unmount|Unmounted, but not everything written through the mount reached its "
                                      "place: 1 file still in rclone's cache (")),
                                  qPrintable(manager->lastAlert()), 20000);
        waitForLoad(manager);
        // Stopping the wait does not undo the unmount: the row is unmounted even though the file
        // is left in the cache.
        QCOMPARE(manager->mounts().first().status(), QStringLiteral("unmounted"));
        // The source folder is read directly, which confirms that the alert told the truth.
        QVERIFY(!QFile::exists(data + QStringLiteral("/late.txt")));
    }

    // Unmount pressed in the manager while another program has a file of
    // the mount open: nothing is sent to rclone, the alert names the file
    // and the program, and the row stays mounted. (Every route, and what a
    // failed unmount tells: test_mount_unmount_outcomes.)
    void unmountOfAHeldMountNamesTheHolder()
    {
        const MountDriver::Check fuse = MountDriver::linuxFuse();
        if (!fuse.installed)
            QSKIP(qPrintable(QStringLiteral("no FUSE here: ") + fuse.missing));
        const QString data = _targets.filePath(QStringLiteral("held-source"));
        QVERIFY(QDir().mkpath(data));
        // The system reports open files and mounts with links resolved, so the path is resolved
        // too; otherwise the comparisons below would fail where the temporary folder lies behind a
        // link.
        const QString point = QFileInfo(_targets.path()).canonicalFilePath() + QStringLiteral("/held");
        QVERIFY(QDir().mkpath(point));
        const qint64 id = awaitTask(Mount::insert(mountRow(_owner, QStringLiteral("loc"), data, point, "configured")));
        MountManagerDlg *manager = MountManagerDlg::show(nullptr);
        waitForLoad(manager);
        manager->rowButtons(id).mount->click();
        QTRY_VERIFY_WITH_TIMEOUT(manager->lastAlert() == QStringLiteral("Mount|Drive mounted successfully."), 20000);
        waitForLoad(manager);
        // A process of its own holds the file, since the alert has to name a program and its
        // process number.
        HoldingProcess holder(HoldingProcess::Kind::open, point + QStringLiteral("/open.txt"));
        QVERIFY(holder.start());
        // Noted before the click, so the later comparison shows that the refusal came before any
        // unmount request passed the front.
        const int sent = _front->count(QStringLiteral("mount/unmount"));

        manager->rowButtons(id).unmount->click();
        QTRY_VERIFY_WITH_TIMEOUT(manager->lastAlert().startsWith(QStringLiteral("Unmount|Not unmounted: ")), 20000);
        QVERIFY2(manager->lastAlert().contains(QStringLiteral("%1/open.txt — sh (process %2)").arg(point).arg(holder.pid())),
                 qPrintable(manager->lastAlert()));
        waitForLoad(manager);
        QCOMPARE(_front->count(QStringLiteral("mount/unmount")), sent);
        // Asks the system's own mount table, so the row's status is not the only witness that the
        // mount is still there.
        QVERIFY(inMountTable(point));
        QCOMPARE(manager->mounts().first().status(), QStringLiteral("mounted"));
        QVERIFY(manager->rowButtons(id).unmount);
    }

    // A remote written with options of its own is listed with their values
    // hidden.
    void rowTitleHidesOptionValues()
    {
        // The remote is a connection string with options instead of a configured name. rowTitle()
        // keeps the option names and puts three stars for each value, so a password does not
        // appear on screen. The row need not be saved, as the title is made from the row alone.
        const Mount row = mountRow(_owner, QStringLiteral(":sftp,host=h,pass=Xsecret9"), QStringLiteral("/d"),
                                   QStringLiteral("/m/s"), "configured");
        QCOMPARE(MountManagerDlg::rowTitle(row), QStringLiteral(":sftp,host=***,pass=***:/d -> /m/s"));
    }

    // The dialog with its options and the manager with rows, drawn in
    // English, German and the dark theme (saved as pictures when
    // TARN_MOUNT_SHOTS names a folder).
    void looks_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("dark");
        QTest::newRow("en") << "en" << false;
        QTest::newRow("de") << "de" << false;
        QTest::newRow("dark") << "en" << true;
    }
    void looks()
    {
        QFETCH(QString, language);
        QFETCH(bool, dark);
        // Language and theme are set before the dialogs are made, so that they are built with them
        // from the start.
        LocalizationScope::instance().applyLocale(QLocale(language));
        ThemeNotifier::instance().setTheme(createTheme(ThemeColorScheme::kBlue, dark ? Brightness::Dark : Brightness::Light));
        // Both settings belong to the whole process, and other tests compare English texts, so
        // they are put back even after a failed check.
        const auto restore = qScopeGuard([] {
            LocalizationScope::instance().applyLocale(QLocale(QStringLiteral("en")));
            ThemeNotifier::instance().setTheme(createTheme(ThemeColorScheme::kBlue, Brightness::Light));
        });
        const QString dir = qEnvironmentVariable("TARN_MOUNT_SHOTS");
        // Draws a widget into a picture and saves it only if a folder is set; without one it still
        // checks that drawing works. The data tag goes into the name, for example
        // "mount_dialog_de.png", so the runs do not overwrite one another.
        const auto shot = [&](QWidget *w, const QString &name) {
            QCoreApplication::processEvents();
            const QPixmap pm = w->grab();
            QVERIFY(!pm.isNull());
            if (!dir.isEmpty())
                QVERIFY(pm.save(dir + QLatin1Char('/') + name + QLatin1Char('_') + QTest::currentDataTag()
                                + QStringLiteral(".png")));
        };
        QCoro::Task<bool> task = QCoro::Task<bool>();
        MountDialog *dialog = openDialog(std::nullopt, &task);
        QVERIFY(dialog);
        QVERIFY(dialog->remoteCombo()->isVisible());
        dialog->advancedToggle()->click();
        QTRY_VERIFY(dialog->optionsSection() && dialog->optionsSection()->isVisible());
        // Keeps the width and sets a fixed height below the window's 800, so that the opened
        // options are in the picture.
        dialog->resize(dialog->width(), 760);
        shot(dialog, QStringLiteral("mount_dialog"));
        DialogHost::popTop(_window);

        awaitTask(Mount::insert(mountRow(_owner, QStringLiteral("mem"), QStringLiteral("/bucket"),
                                         QStringLiteral("/mnt/mem"), "configured")));
        awaitTask(Mount::insert(mountRow(_owner, QStringLiteral("loc"), QStringLiteral("/x"), QStringLiteral("/m/b"),
                                         "configured")));
        awaitTask(Mount::insert(mountRow(_owner, QStringLiteral("gone"), QString(), QStringLiteral("/m/c"), "error")));
        // Makes the second row appear as mounted, so the picture shows the three kinds of row:
        // configured, mounted and failed.
        _listmounts = QJsonObject{{"mountPoints", QJsonArray{QJsonObject{{"Fs", "loc:x"}, {"MountPoint", "/m/b"}}}}};
        MountManagerDlg *manager = MountManagerDlg::show(nullptr);
        waitForLoad(manager);
        // The database is new for each test, so the first row inserted has the id 1.
        QVERIFY(manager->rowButtons(1).mount && manager->rowButtons(1).mount->isVisible());
        shot(manager, QStringLiteral("mount_manager"));
    }
};

// Supplies main() for this test. The .moc file is included below because a Q_OBJECT class defined
// in a .cpp file needs its generated code in the same unit.
TARN_TEST_MAIN(TestMountDialogs)
#include "test_mount_dialogs.moc"
