/*
 * Exercises the state objects behind the mount dialog and the mount manager, and checks each
 * outcome where it shows: in the notifier's state, in the rows of the job database, in the alerts
 * raised and in the calls counted at the front. One rclone and one front serve the whole class,
 * while init() gives each test a fresh database, default hooks and rebuilt singletons. The
 * connection has to be selected before the remotes are fetched and the mount controller is
 * initialised. Coroutines are driven with QCoro::waitFor, which keeps an event loop running until
 * the task is done.
 */
#include "../../db/db_test_util.h"
#include "controller/rc_test_helpers.h"
#include "controller/mount/mount_test_rclone.h"
#include "controller/rclone_front.h"
#include "controller/seen_errors.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/fetch_remote_list.h"
#include "controller/mount/disk_util.h"
#include "controller/mount/mount_controller.h"
#include "controller/mount/mount_editor_notifier.h"
#include "controller/mount/mount_manager_notifier.h"
#include "db/mount.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>

using namespace mounttest;

// The workflows of the mount dialog and the mount manager without widgets:
// over a real rclone (behind a front that can stand in for mount/listmounts)
// with a job database of their own.
class TestMountWorkflows : public QObject {
    Q_OBJECT

private:
    // The front stands before this server, so it has to go first. cleanupTestCase() resets the two
    // in that order, and the declaration order gives the same result on destruction.
    std::unique_ptr<RcloneServer> _rclone;
    std::unique_ptr<RcloneFront> _front;
    std::optional<QJsonObject> _listmounts;
    std::unique_ptr<DbFolderFixture> _db;
    std::unique_ptr<QObject> _owner;
    // The connection's identifying text as rows store it in rcloneInfo. Rows that a test inserts
    // by hand carry it so that they belong to the selected connection.
    QString _connection;
    // One folder for the whole class: directories made by one test are still there for the next,
    // unlike the database rows. The tests therefore use different names below it.
    QTemporaryDir _targets;

    QString target(const QString &name) const { return _targets.filePath(name); }
    // A new mount's workflow with the defaults filled, aimed at `name` in the
    // test's target folder.
    std::unique_ptr<MountEditorNotifier> newMount(const QString &name)
    {
        // No row id means a new mount. The defaults are filled first, so that the folder and the
        // name set after them are the values that stay in the form.
        auto n = std::make_unique<MountEditorNotifier>(std::nullopt, nullptr);
        n->setDefaultsForNewMount(-1);
        n->setTargetFolder(_targets.path());
        n->setFolderName(name, true);
        return n;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // "loc" is the remote a new form is expected to preselect. A remote called "gone" is
        // deliberately in neither section, which managerActions() uses to make a mount fail.
        startBehindFront(_rclone, _front, QStringLiteral("[loc]\ntype = local\n\n[mem]\ntype = memory\n"),
                         [this]() -> std::optional<FakeHttpServer::Response> {
                             if (_listmounts)
                                 return FakeHttpServer::Response::json(*_listmounts);
                             return std::nullopt;
                         });
    }
    void init()
    {
        // cleanup() has already dropped the previous fixture. Without that, this assignment would
        // construct the new one while the old one still existed.
        _db = std::make_unique<DbFolderFixture>();
        _listmounts.reset();
        // The probe, the drive source and the hooks are shared by all tests, and tests install
        // lambdas that capture their own locals by reference. They are put back to defaults so
        // that no test calls into the locals of a finished one.
        MountEditorNotifier::driverProbe() = {};
        MountEditorNotifier::driveSource() = {};
        DiskUtil::hooks() = DiskUtil::Hooks{};
        selectConnection(_front->address(), _rclone->user(), _rclone->password());
        // Read back only after the selection above, since the text describes the connection
        // selected at this moment.
        _connection = ConnectionController::instance().selectedConnectionInfo();
        FetchRemoteList::resetInstance();
        QVERIFY(QCoro::waitFor(FetchRemoteList::instance().fetchAllRemoteDetails()));
        MountController::resetInstance();
        QCoro::waitFor(MountController::instance().init());
        _owner = makeScreen();
    }
    void cleanup()
    {
        // Sent to rclone itself and not through the front, so it releases real mounts whatever the
        // front is set to answer. The owner of the notifiers then goes before the database they
        // write to.
        _rclone->call(QStringLiteral("mount/unmountall"));
        _owner.reset();
        _db.reset();
    }
    void cleanupTestCase()
    {
        // The singletons are dropped while both servers are still up, then the front, then the
        // rclone it forwards to.
        ConnectionController::resetInstance();
        FetchRemoteList::resetInstance();
        _front.reset();
        _rclone.reset();
    }

    // A new mount is written with the form's option defaults, its folder is
    // made over rclone, and the tray is rebuilt; saving the same mount again
    // updates that row instead of adding one.
    void newMountIsSavedOnceAndUpdatedAfter()
    {
        int trayBuilds = 0;
        // Counts through a reference to the local, so the hook may only be called while this test
        // runs; init() replaces it for the next one.
        DiskUtil::hooks().rebuildTray = [&] { ++trayBuilds; };
        auto first = newMount(QStringLiteral("one"));
        QCOMPARE(first->state()->form.selectedRemote, QStringLiteral("loc"));
        QCOMPARE(first->state()->form.remotePath, QStringLiteral("/"));
        // An engaged result is the saved row, with the id the database gave it, which is compared
        // with the stored row below.
        const std::optional<Mount> saved = QCoro::waitFor(first->save());
        QVERIFY(saved);
        QCOMPARE(trayBuilds, 1);
        QList<Mount> rows = awaitTask(Mount::getAll());
        QCOMPARE(rows.size(), 1);
        const Mount row = rows.first();
        QCOMPARE(row.id(), saved->id());
        QCOMPARE(row.rcloneInfo(), _connection);
        QCOMPARE(row.remoteName(), QStringLiteral("loc"));
        QCOMPARE(row.remotePath(), QStringLiteral("/"));
        QCOMPARE(row.mountPoint(), target(QStringLiteral("one")));
        QCOMPARE(row.mountCmdType(), QStringLiteral("mount"));
        QCOMPARE(row.vfsCacheMode(), QStringLiteral("writes"));
        QCOMPARE(row.vfsDirPerms(), QStringLiteral("777"));
        QCOMPARE(row.allowNonEmpty(), 1);
        QCOMPARE(row.autoMount(), 0);
        QCOMPARE(row.status(), QStringLiteral("configured"));
        // Polled, because the folder may still be in the making when save() has returned.
        QTRY_VERIFY(QFileInfo(target(QStringLiteral("one"))).isDir());

        // This notifier has no row id either, so save() has to recognise the existing row by what
        // it describes. Auto mount and cache mode differ on purpose: a change in them must not
        // make it a different mount.
        auto again = newMount(QStringLiteral("one"));
        again->setAutoMount(true);
        // The options are set as one value, so they are copied, changed in one field and handed
        // back; the other defaults stay as they were.
        MountForm::OptionValues options = again->state()->form.options;
        options.cacheMode = QStringLiteral("full");
        again->setOptions(options);
        QVERIFY(QCoro::waitFor(again->save()));
        rows = awaitTask(Mount::getAll());
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().id(), row.id());
        QCOMPARE(rows.first().autoMount(), 1);
        QCOMPARE(rows.first().vfsCacheMode(), QStringLiteral("full"));
        QVERIFY(!again->state()->busy);
    }

    // What a save refuses before anything is written, and why.
    void saveRefusals_data()
    {
        // Each alert is recorded as "title|message" and is matched with contains(), so a row may
        // give the whole text or just the telling part.
        QTest::addColumn<QString>("folder"); // "T" = the test's target folder
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("noRemote");
        QTest::addColumn<QString>("alert");
        QTest::newRow("empty name") << "T" << "" << false << "Validation error|Mount folder name is required.";
        QTest::newRow("dot dot") << "T" << ".." << false << "single folder name";
        QTest::newRow("relative folder") << "mnt" << "x" << false << "absolute path";
        QTest::newRow("non-empty folder") << "T" << "full" << false << "already exists and is not empty";
        QTest::newRow("no remote") << "T" << "x" << true << "Remote Selection Required|";
    }
    void saveRefusals()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(bool, noRemote);
        QFETCH(QString, alert);
        // Makes T/full a folder with a file in it. This runs for each data row although only one
        // uses it, and repeating it does no harm: mkpath() accepts an existing folder and
        // WriteOnly truncates the file.
        QVERIFY(QDir().mkpath(target(QStringLiteral("full"))));
        QFile file(target(QStringLiteral("full/f.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // A rebuilt list has fetched nothing yet, so the form finds no remote to preselect.
        if (noRemote)
            FetchRemoteList::resetInstance();
        // The front lives as long as the class and earlier tests may have mounted, so the count is
        // compared with this baseline and not with zero.
        const int mounts = _front->count(QStringLiteral("mount/mount"));
        MountEditorNotifier n(std::nullopt, nullptr);
        // Has to listen before save() runs, as it is the only record of which alert was raised.
        SeenErrors alerts(&n);
        n.setDefaultsForNewMount(-1);
        n.setTargetFolder(folder == QLatin1String("T") ? _targets.path() : folder);
        n.setFolderName(name, true);
        QVERIFY(!QCoro::waitFor(n.save()));
        QVERIFY2(alerts.last().contains(alert), qPrintable(alerts.last()));
        QVERIFY(awaitTask(Mount::getAll()).isEmpty());
        QVERIFY(!n.state()->busy);
        // Save and mount refuses alike and mounts nothing.
        const MountEditorNotifier::SaveAndMount both = QCoro::waitFor(n.saveAndMount());
        // Both parts of the result must be false, and the unchanged count shows that the refusal
        // came before rclone was asked to mount.
        QVERIFY(!both.saved && !both.mounted);
        QCOMPARE(_front->count(QStringLiteral("mount/mount")), mounts);
    }

    // Edit mode reads the row into the form and saves over it keeping id,
    // status and last error; a row deleted meanwhile cannot be loaded.
    void editingARow()
    {
        // The mount point ends in edit/m, which load() has to split into the target folder
        // .../edit and the folder name m.
        Mount row = mountRow(_connection, QStringLiteral("mem"), QStringLiteral("/bucket"), target(QStringLiteral("edit/m")),
                             QStringLiteral("error"));
        row.setLastError(QStringLiteral("Mount command failed"));
        row.setVfsCacheMaxSize(QStringLiteral("-1"));
        row.setAutoMount(1);
        const qint64 id = awaitTask(Mount::insert(row));
        MountEditorNotifier n(id, _owner.get());
        QVERIFY(n.state()->editMode);
        // With an id the notifier starts out loading, and the form is meaningful only once load()
        // has returned true.
        QVERIFY(n.state()->loading);
        QVERIFY(QCoro::waitFor(n.load()));
        const MountEditorForm form = n.state()->form;
        QVERIFY(!n.state()->loading);
        QCOMPARE(form.selectedRemote, QStringLiteral("mem"));
        QCOMPARE(form.remotePath, QStringLiteral("/bucket"));
        QCOMPARE(form.targetFolder, target(QStringLiteral("edit")));
        QCOMPARE(form.folderName, QStringLiteral("m"));
        QVERIFY(form.autoMount);
        // A row without a cache mode takes the form's default.
        QCOMPARE(form.options.cacheMode, QStringLiteral("writes"));
        QCOMPARE(form.options.cacheMaxSize, QStringLiteral("-1"));

        MountForm::OptionValues options = form.options;
        options.cacheMaxSize = QStringLiteral("524288000");
        n.setOptions(options);
        QVERIFY(QCoro::waitFor(n.save()));
        // The form has no part in status and last error here, so finding them unchanged shows that
        // save() carried them over from the stored row.
        const Mount back = *awaitTask(Mount::getMount(id));
        QCOMPARE(back.status(), QStringLiteral("error"));
        QCOMPARE(back.lastError(), QStringLiteral("Mount command failed"));
        QCOMPARE(back.vfsCacheMaxSize(), QStringLiteral("524288000"));
        QCOMPARE(awaitTask(Mount::getAll()).size(), 1);

        QVERIFY(awaitTask(Mount::remove(id)));
        // Uses the id of the row just removed. load() has to return false, raise an alert and
        // still end the loading state, or the dialog would wait for ever.
        MountEditorNotifier gone(id, _owner.get());
        SeenErrors alerts(&gone);
        QVERIFY(!QCoro::waitFor(gone.load()));
        QCOMPARE(alerts.last(), QStringLiteral("Error|Failed to load mount config"));
        QVERIFY(!gone.state()->loading);
    }

    // The mount point on Windows, against a fake drive list of an rclone
    // that says it runs Windows: "Auto:" takes the free letter nearest to Z
    // and needs two; folder mode needs a name.
    void windowsMountPoints()
    {
        FakeHttpServer windows;
        QVERIFY(windows.listen());
        // Only the two endpoints with a special answer are spelled out; other calls get an empty
        // JSON object, which is a success without content.
        windows.setHandler([](const FakeHttpServer::Request &r) {
            if (r.pathOnly() == "/core/version")
                return FakeHttpServer::Response::json({{"version", "v1.60.1"}, {"os", "windows"}});
            if (r.pathOnly() == "/mount/listmounts")
                return FakeHttpServer::Response::json({{"mountPoints", QJsonArray()}});
            return FakeHttpServer::Response::json({});
        });
        selectConnection(windows.url().toString());
        const QString owner = ConnectionController::instance().selectedConnectionInfo();
        // The operating system reported by the server becomes part of the connection text, so rows
        // have to be inserted under this owner and not under _connection.
        QVERIFY(owner.endsWith(QStringLiteral("_(windows)")));
        awaitTask(Mount::insert(mountRow(owner, QStringLiteral("gd"), QString(), QStringLiteral("Z:"), "configured")));
        awaitTask(Mount::insert(mountRow(owner, QStringLiteral("box"), QString(), QStringLiteral("Y:"), "configured")));
        // Y: is both in this list and in a row, while Z: is only in a row. Together they show that
        // either one is enough to make a letter count as taken.
        QStringList drives{QStringLiteral("C:"), QStringLiteral("D:"), QStringLiteral("Y:")};
        // Holds the list by reference, so changing drives below changes what the next
        // determineMountPoint() sees.
        MountEditorNotifier::driveSource() = [&drives](bool) -> QCoro::Task<QStringList> { co_return drives; };

        MountEditorNotifier n(std::nullopt, _owner.get());
        SeenErrors alerts(&n);
        QSignalSpy drivesChanged(&n, &MountEditorNotifier::drivesChanged);
        n.setDefaultsForNewMount(-1);
        QVERIFY(n.state()->windows);
        QCOMPARE(n.state()->form.selectedDrive, QStringLiteral("Auto:"));
        // Counting down from Z: the gd row holds Z:, the drive list has Y:, and X: is the first
        // letter left.
        QCOMPARE(QCoro::waitFor(n.determineMountPoint()), std::optional<QString>(QStringLiteral("X:")));
        QCOMPARE(drivesChanged.count(), 1);
        // Both letters are labelled with the remote of their row, but "(mounted)" is added only
        // for Y:, which is present in the drive list.
        QCOMPARE(n.state()->driveStatus.value(QStringLiteral("Y:")), QStringLiteral("box (mounted)"));
        QCOMPARE(n.state()->driveStatus.value(QStringLiteral("Z:")), QStringLiteral("gd"));

        drives.clear();
        // A: to W: are now in the list and the two rows still hold Y: and Z:, so X: alone is free.
        // One free letter is not enough, and the result is empty with an alert.
        for (char c = 'A'; c <= 'W'; ++c)
            drives << QString(QLatin1Char(c)) + QLatin1Char(':');
        QCOMPARE(QCoro::waitFor(n.determineMountPoint()), std::optional<QString>());
        QCOMPARE(alerts.last(), QStringLiteral("Error|No available drive letter for mount"));

        n.setUseLocalPath(true);
        n.selectDrive(QStringLiteral("D:"));
        n.setTargetFolder(QStringLiteral("/mnt"));
        // A name of blanks only is refused like an empty one.
        n.setFolderName(QStringLiteral("  "), true);
        QCOMPARE(QCoro::waitFor(n.determineMountPoint()), std::optional<QString>());
        QCOMPARE(alerts.last(), QStringLiteral("Validation error|Mount folder name is required."));
        n.setFolderName(QStringLiteral("Photos"), true);
        // The parts are joined in order: drive D:, target folder /mnt, a slash and the name
        // Photos.
        QCOMPARE(QCoro::waitFor(n.determineMountPoint()), std::optional<QString>(QStringLiteral("D:/mnt/Photos")));
        // Leaving folder mode drops both choices made in it, the drive and the target folder.
        n.setUseLocalPath(false);
        QCOMPARE(n.state()->form.selectedDrive, QStringLiteral("Auto:"));
        QVERIFY(n.state()->form.targetFolder.isEmpty());
        // Goes back to the front before the local server above is destroyed at the end of the
        // test.
        selectConnection(_front->address(), _rclone->user(), _rclone->password());
    }

    // The driver check asks only for the embedded rclone and names what is
    // missing.
    void driverCheck()
    {
        int asked = 0;
        MountEditorNotifier::driverProbe() = [&](const QString &) {
            ++asked;
            MountDriver::Check c;
            c.missing = QStringLiteral("FUSE is not available: the device /dev/x is missing.");
            return c;
        };
        // The connection selected by init() is not the embedded one, so checkDriver() has to
        // return nothing without calling the probe.
        MountEditorNotifier remote(std::nullopt, _owner.get());
        QVERIFY(!QCoro::waitFor(remote.checkDriver()));
        QCOMPARE(asked, 0);
        // Same address and login as in init(), so a different answer can only come from what the
        // connection record says about itself.
        auto embedded = std::make_shared<ConnectionInfo>(true, false, QStringLiteral("Embedded Rclone"), _front->address(),
                                                         _rclone->user(), _rclone->password(), true);
        // The spy exists before the selection because the signal may come during the call. wait()
        // reacts only to later emissions, hence the check for one already recorded.
        QSignalSpy tested(&ConnectionController::instance(), &ConnectionController::selectionTested);
        ConnectionController::instance().setSelectedConnection(embedded);
        if (tested.isEmpty())
            QVERIFY(tested.wait(20000));
        MountEditorNotifier local(std::nullopt, _owner.get());
        const std::optional<MountDriverNotice> notice = QCoro::waitFor(local.checkDriver());
        QCOMPARE(asked, 1);
        QVERIFY(notice);
        QCOMPARE(notice->message, QStringLiteral("FUSE is not available: the device /dev/x is missing."));
        QVERIFY(!notice->url.isEmpty());
    }

    // The manager's actions write their outcome into the rows: a delete
    // removes the row, a failed mount marks it, a row without mount point
    // is refused before rclone is asked; a mounted row cannot be edited.
    void managerActions()
    {
        // The test reads the rows by position: mounts[0], [1] and [2] are these three in the order
        // of insertion.
        const qint64 configured = awaitTask(
            Mount::insert(mountRow(_connection, QStringLiteral("mem"), QString(), QStringLiteral("/m/a"), "configured")));
        const qint64 mounted = awaitTask(
            Mount::insert(mountRow(_connection, QStringLiteral("loc"), QStringLiteral("/x"), QStringLiteral("/m/b"), "configured")));
        const qint64 failed = awaitTask(
            Mount::insert(mountRow(_connection, QStringLiteral("gone"), QStringLiteral("p"), QStringLiteral("/m/c"), "error")));
        // Names /m/b as mounted, while its row was stored as "configured". load() has to bring the
        // row's status in line with this answer.
        _listmounts = QJsonObject{{"mountPoints", QJsonArray{QJsonObject{{"Fs", "loc:x"}, {"MountPoint", "/m/b"}}}}};
        int trayBuilds = 0;
        DiskUtil::hooks().rebuildTray = [&] { ++trayBuilds; };

        MountManagerNotifier n(_owner.get());
        SeenErrors alerts(&n);
        QVERIFY(n.state()->loading);
        QCoro::waitFor(n.load());
        QVERIFY(!n.state()->loading);
        QCOMPARE(trayBuilds, 1);
        QCOMPARE(n.state()->mounts.size(), 3);
        QCOMPARE(n.state()->mounts[1].status(), QStringLiteral("mounted"));
        QVERIFY(!n.mayEdit(n.state()->mounts[1]));
        QCOMPARE(alerts.last(), QStringLiteral("Edit mount|Cannot edit mounted remote"));
        QVERIFY(n.mayEdit(n.state()->mounts[0]));

        // The list closes up after the removal: the mounted row moves to index 0 and the failing
        // one to index 1.
        QVERIFY(QCoro::waitFor(n.remove(n.state()->mounts[0])));
        QVERIFY(!awaitTask(Mount::getMount(configured)));
        QCOMPARE(n.state()->mounts.size(), 2);

        const int unmounts = _front->count(QStringLiteral("mount/unmount"));
        Mount noPoint = n.state()->mounts[0];
        // Only this copy loses its mount point; the stored row keeps it. The unchanged unmount
        // count shows that the refusal happened before any call.
        noPoint.setMountPoint(QString());
        QVERIFY(!QCoro::waitFor(n.unmount(noPoint)));
        QCOMPARE(alerts.last(), QStringLiteral("Error|Invalid mount config"));
        QCOMPARE(_front->count(QStringLiteral("mount/unmount")), unmounts);

        // This row's remote, "gone", is not in rclone's configuration, so the mount fails. The row
        // had the status "error" from the start, which leaves the last error as the telling part.
        QVERIFY(!QCoro::waitFor(n.mount(n.state()->mounts[1])));
        QCOMPARE(alerts.last(), QStringLiteral("Mount|Failed to mount"));
        const Mount marked = *awaitTask(Mount::getMount(failed));
        QCOMPARE(marked.status(), QStringLiteral("error"));
        QCOMPARE(marked.lastError(), QStringLiteral("Mount command failed"));

        // (rclone's own list again: a mount only the front names has no VFS
        // rclone could say anything about.)
        _listmounts.reset();
        QVERIFY(QCoro::waitFor(n.unmountAll()));
        Q_UNUSED(mounted);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its generated meta-object code has to be
// included below, after the class is complete.
TARN_TEST_MAIN(TestMountWorkflows)
#include "test_mount_workflows.moc"
