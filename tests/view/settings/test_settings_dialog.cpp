/*
 * Works the settings dialog while an rclone process runs behind it, and checks that the settings
 * state, RcloneSettingsRecord, the dialog and the process agree. An edit goes to
 * SettingsController and marks the record as changed; leaving the Embedded Rclone tab then raises
 * a question whose answer restarts rclone, puts the old values back or returns to the tab. The
 * record and the controllers belong to the process and not to a dialog, so init() resets them
 * before each test. Dialogs open in the middle of running tasks, so a test starts the action,
 * answers its dialogs in order and only then waits for the end.
 */
#include "free_ports.h"
#include "rclone_server.h"
#include "settings_test_util.h"
#include "test_env.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/embedded_rclone_manager.h"
#include "controller/explorer/explorer_panel_state.h"
#include "controller/shared_state/settings_controller.h"
#include "controller/settings/rclone_settings_record.h"
#include "db/database.h"
#include "l10n/localization_scope.h"
#include "util/global.h"
#include "platform/launch_at_login.h"
#include "service/analytics/usage_data_collector.h"
#include "util/dprint.h"
#include "db/preferences.h"
#include "db/secure_storage.h"
#include "view/components/dlg_util.h"
#include "view/explorer/explorer_join.h"
#include "view/main/main_page.h"
#include "view/components/form_rows.h"
#include "service/messaging/discord_rest.h"
#include "service/messaging/slack_web_api.h"
#include "service/messaging/telegram_bot_api.h"
#include "view/settings/embedded_rclone_page.h"
#include "view/settings/messaging_join.h"
#include "view/settings/restart_rclone.h"
#include "view/settings/settings_common.h"
#include "view/settings/settings_dialog.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTemporaryDir>

using namespace SettingsTestUtil;

namespace {
// Reads a file of Linux's /proc for a process. A file that cannot be opened gives an empty array,
// in which a check that something is absent would pass, so callers also look for an entry that
// must be there.
QByteArray procFileOf(qint64 pid, const char *name)
{
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Gives null while another tab is shown. The tab view is a different widget for each tab, so the
// page must be looked up again after every switch and the old pointer dropped.
EmbeddedRclone *embeddedPage(SettingsDialog *d)
{
    return d && d->tabView() ? d->tabView()->findChild<EmbeddedRclone *>() : nullptr;
}

// The combo box carries the enum value as item data, so the lookup does not depend on the order or
// wording of the entries; findData() gives -1 for a level that is not listed.
int levelIndex(EmbeddedRclone *page, RcloneLogLevel level)
{
    return page->logLevelField()->comboBox()->findData(static_cast<int>(level));
}

// Both texts are matched against what a dialog shows, so they fit only while the interface is in
// English.
const QString kUnsavedTitle = QStringLiteral("Unsaved Changes to Rclone Settings");
const QString kSuccess = QStringLiteral("Rclone has been started successfully.");
} // namespace

// The settings dialog against a real embedded rclone: its tabs, the
// question on leaving changed rclone settings, the restart with its
// arguments and environment, and the restore of the defaults.
class TestSettingsDialog : public QObject {
    Q_OBJECT

    QMainWindow *_window = nullptr;
    // Lives as long as the test object, so the config, the log file and the unusable executable in
    // it are shared by all tests.
    QTemporaryDir _dir;
    // Listeners that keep the found ports occupied until the list is cleared.
    std::vector<std::unique_ptr<QTcpServer>> _held;
    QString _config;

    SettingsController &settings() { return SettingsController::instance(); }

    SettingsDialog *openDialog()
    {
        SettingsDialog *d = SettingsDialog::open(_window);
        // Wrapped in a lambda because QVERIFY returns without a value. The dialog is returned even
        // if the wait failed.
        [&] { QVERIFY(QTest::qWaitForWindowExposed(d)); }();
        return d;
    }

    // Starts the embedded rclone as the application does at start.
    bool startRclone()
    {
        // waitFor() runs an event loop until the start has finished. The flags are those in the
        // settings at this moment, so init() must have replaced the default ones first.
        const RcloneStartResponse r = QCoro::waitFor(EmbeddedRcloneManager::instance().start(
            _config, settings().state()->rcloneGlobalFlags, QString(), RcloneServer::executable(), false, QString()));
        return r.success;
    }

private Q_SLOTS:
    // Opening for writing creates an empty config, made once for the whole run. A test that fills
    // it has to empty it again.
    void initTestCase()
    {
        _config = _dir.filePath(QStringLiteral("rclone.conf"));
        QFile f(_config);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

    void init()
    {
        // Preferences come first, so that the instances made after the resets read the new ones
        // and nothing of the previous test.
        TestEnv::freshPreferences();
        SettingsController::resetInstance();
        ConnectionController::resetInstance();
        EmbeddedRcloneManager::resetInstance();
        UsageDataCollector::resetInstance();
        RcloneSettingsRecord::reset();
        installDialogHooks();
        // The port is found while a listener holds it, then released, since rclone could not bind
        // a port that is still taken.
        const int first = freePorts(1, &_held);
        _held.clear();
        EmbeddedRcloneManager::instance().setFirstPort(first);
        // rclone 1.60.1 does not know the default flag: start without it.
        settings().updateRcloneGlobalFlags(QString());
        settings().updateLocalRcloneLocation(RcloneServer::executable());
        settings().updateLocalRcloneConfigLocation(_config);
        settings().updateRcloneLogFolder(_dir.path());
        _window = new QMainWindow;
        _window->resize(1024, 768);
        _window->show();
        MainPageContext::set(_window);
    }

    // The order matters: dialogs go before the window they were opened on, and the manager is
    // stopped once the widgets are gone.
    void cleanup()
    {
        closeAllDialogs();
        delete _window;
        _window = nullptr;
        MainPageContext::set(nullptr);
        // Objects handed to deleteLater() would otherwise wait for an event loop and could live on
        // into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EmbeddedRcloneManager::instance().stop();
        // The login entry is a file outside the preferences, so renewing those would not remove
        // it. Doing it here covers a test that stopped halfway.
        LaunchAtLoginRegistration::disable();
    }

    void opensWithFourTabsOnTheFirst()
    {
        SettingsDialog *d = openDialog();
        QCOMPARE(d->size(), SettingsDialog::kSize);
        QCOMPARE(d->tabBar()->count(), 4);
        QCOMPARE(d->tabBar()->tabText(2), QStringLiteral("Embedded Rclone"));
        QCOMPARE(d->currentTab(), int(SettingsDialog::generalTab));
        QVERIFY(qobject_cast<SettingsGeneralTab *>(d->tabView()));
        // A click outside does not close it.
        QVERIFY(DialogHost::topDialog(_window) == d);
        d->selectTab(SettingsDialog::networkAndMiscTab);
        QVERIFY(qobject_cast<SettingsNetworkMiscTab *>(d->tabView()));
    }

    // A changed log level: leaving the tab asks; "Go back" returns to the
    // tab with the warning; "Discard Changes" puts the level back.
    void leavingChangedRcloneSettings()
    {
        // Made before the tab is opened, so it does not count as a change: restartRequired() is
        // still false once the page is up.
        settings().updateRcloneLogEnabled(true);
        SettingsDialog *d = openDialog();
        d->selectTab(SettingsDialog::embeddedRcloneTab);
        EmbeddedRclone *page = embeddedPage(d);
        QVERIFY(page);
        QVERIFY(!page->restartRequired());
        page->logLevelField()->choose(levelIndex(page, RcloneLogLevel::debug));
        QCOMPARE(settings().state()->rcloneLogLevel, RcloneLogLevel::debug);
        QVERIFY(page->restartRequired());
        QVERIFY(page->restartWarning()->isVisibleTo(d));

        // selectTab() returns without waiting for an answer. By then the other tab is already
        // current, so "Go back" has to switch a second time, which is why the check after it
        // retries.
        d->selectTab(SettingsDialog::networkAndMiscTab);
        // The switch goes ahead and the question opens over it.
        QCOMPARE(d->currentTab(), int(SettingsDialog::networkAndMiscTab));
        QTRY_VERIFY(dialogSaying(kUnsavedTitle));
        QCOMPARE(buttonLabels(dialogSaying(kUnsavedTitle)),
                 (QStringList{"Restart Rclone Now", "Discard Changes", "Go back"}));
        QVERIFY(answer(kUnsavedTitle, QStringLiteral("Go back")));
        QTRY_COMPARE(d->currentTab(), int(SettingsDialog::embeddedRcloneTab));
        page = embeddedPage(d);
        QVERIFY(page->restartRequired());
        QVERIFY(page->restartWarning()->isVisibleTo(d));
        // Coming back must not take the changed level as the new starting point; the record still
        // compares with the values from before the edit.
        QVERIFY(RcloneSettingsRecord::changed());

        d->selectTab(SettingsDialog::generalTab);
        QVERIFY(answer(kUnsavedTitle, QStringLiteral("Discard Changes")));
        QTRY_COMPARE(settings().state()->rcloneLogLevel, RcloneLogLevel::notice);
        QVERIFY(!RcloneSettingsRecord::changed());
        // The snapshot is gone too, not only the flag, so the next visit to the tab starts from
        // the restored values.
        QVERIFY(!RcloneSettingsRecord::snapshot());
        d->selectTab(SettingsDialog::embeddedRcloneTab);
        page = embeddedPage(d);
        QVERIFY(!page->restartRequired());
        QCOMPARE(page->logLevelField()->comboBox()->currentText(), QStringLiteral("NOTICE"));
        d->selectTab(SettingsDialog::generalTab);
        // A question would open from the event loop, so looking for it at once proves nothing. The
        // short wait gives a wrong one time to appear.
        QTest::qWait(50);
        QVERIFY(!dialogSaying(kUnsavedTitle));
    }

    // Changes that never need a restart, and a change undone, let the tab
    // go without a question.
    void leavingAsksNothing_data()
    {
        // Each value picks a branch in the test body: a move of the database, a switch rclone does
        // not depend on, and a toggle pressed twice.
        QTest::addColumn<QString>("change");
        QTest::newRow("database folder") << "database";
        QTest::newRow("stop rclone on exit") << "stop";
        QTest::newRow("edited and edited back") << "back";
    }
    void leavingAsksNothing()
    {
        QFETCH(QString, change);
        // The job database lives in a folder of the test.
        QTemporaryDir dbHome;
        settings().updateDatabaseFolder(dbHome.path());
        // The database reads and stores its folder through these two functions. They are cleared
        // at the end, since they stay set beyond this test.
        JobDatabase::setFolderSetting([] { return SettingsController::instance().state()->databaseFolder; },
                                      [](const QString &f) { SettingsController::instance().updateDatabaseFolder(f); });
        QVERIFY(QCoro::waitFor(JobDatabase::database()));

        SettingsDialog *d = openDialog();
        d->selectTab(SettingsDialog::embeddedRcloneTab);
        EmbeddedRclone *page = embeddedPage(d);
        if (change == QLatin1String("database")) {
            const QString target = dbHome.filePath(QStringLiteral("moved"));
            // The task stops at the confirmation, so it is kept, the question answered and the
            // task awaited last. Waiting for it first would never end, because nobody would press
            // "OK".
            auto moving = page->commitDatabaseFolder(target);
            QVERIFY(answer(QStringLiteral("Move the job database to this folder?\n\n") + target, QStringLiteral("OK")));
            QCoro::waitFor(moving);
            QCOMPARE(settings().state()->databaseFolder, target);
            // The folder did not exist before; the move has to create it and put the database file
            // there.
            QVERIFY(QFile::exists(QDir(target).filePath(QStringLiteral("tarn_vale.db"))));
        } else if (change == QLatin1String("stop")) {
            page->stopRcloneTile()->toggle();
            QVERIFY(!settings().state()->killRcloneWithApp);
        } else {
            // One toggle requires a restart and the second takes that back, so values are compared
            // with the snapshot and edits are not merely counted.
            page->loggingTile()->toggle();
            QVERIFY(page->restartRequired());
            page->loggingTile()->toggle();
        }
        QVERIFY(!page->restartRequired());
        QVERIFY(!page->restartWarning()->isVisibleTo(d));
        d->selectTab(SettingsDialog::interfacesAndNotificationsTab);
        QTest::qWait(50);
        QVERIFY(!dialogSaying(kUnsavedTitle));
        closeAllDialogs();
        // The database is closed before dbHome goes out of scope and deletes the folder under it.
        QCoro::waitFor(JobDatabase::close());
        JobDatabase::setFolderSetting(nullptr, nullptr);
    }

    // Only leaving the Embedded Rclone tab asks.
    void otherTabSwitchesNeverAsk()
    {
        SettingsDialog *d = openDialog();
        d->selectTab(SettingsDialog::embeddedRcloneTab);
        embeddedPage(d)->loggingTile()->toggle();
        QVERIFY(RcloneSettingsRecord::changed());
        d->selectTab(SettingsDialog::generalTab);
        QVERIFY(answer(kUnsavedTitle, QStringLiteral("Go back")));
        QTRY_COMPARE(d->currentTab(), int(SettingsDialog::embeddedRcloneTab));
        // Closing asks nothing; the flag outlives the dialog.
        d->closeButton()->click();
        // A question on closing would keep this count above zero and the wait would time out.
        QTRY_COMPARE(visibleDialogs(), 0);
        QVERIFY(RcloneSettingsRecord::changed());

        d = openDialog();
        // The record is still marked as changed here, yet none of these switches starts from the
        // Embedded Rclone tab, so none may ask.
        d->selectTab(SettingsDialog::interfacesAndNotificationsTab);
        d->selectTab(SettingsDialog::networkAndMiscTab);
        d->selectTab(SettingsDialog::generalTab);
        QTest::qWait(50);
        QVERIFY(!dialogSaying(kUnsavedTitle));
        // The warning is back with the tab.
        d->selectTab(SettingsDialog::embeddedRcloneTab);
        QVERIFY(embeddedPage(d)->restartWarning()->isVisibleTo(d));
    }

    // The arguments and the environment a restart gives rclone, checked on
    // the restarted process.
    void restartArgumentsAndEnvironment_data()
    {
        QTest::addColumn<bool>("logging");
        QTest::newRow("logging on") << true;
        QTest::newRow("logging off") << false;
    }
    void restartArgumentsAndEnvironment()
    {
        QFETCH(bool, logging);
        // Started with the empty flags from init(). The settings are changed only afterwards, so
        // whatever is found on the new process came with the restart.
        QVERIFY(startRclone());
        const QString configSecret = QStringLiteral("cfg-secret-Zq9");
        settings().updateRcloneConfigPassword(configSecret);
        // Split at semicolons, blanks trimmed, empty parts dropped and the surrounding quotes
        // removed: this text gives exactly --transfers=8, --checkers=3 and --retries=2.
        settings().updateRcloneGlobalFlags(QStringLiteral(" --transfers=8;  --checkers=3 ;;'--retries=2'"));
        settings().updateRcloneLogEnabled(logging);
        settings().updateRcloneLogLevel(RcloneLogLevel::info);
        settings().updateRcloneLogFileName(QStringLiteral("embedded.log"));

        // The restart finishes only after its success dialog is closed, so the dialog is answered
        // while the task is pending.
        auto restarting = handleProceedRestart(*settings().state());
        QVERIFY(answer(kSuccess, QStringLiteral("OK")));
        const RcloneStartResponse r = QCoro::waitFor(restarting);
        QVERIFY(r.success);
        QVERIFY(eventNames().contains(QStringLiteral("click_confirm_restart_rclone")));

        auto &manager = EmbeddedRcloneManager::instance();
        // The user's flags come last, after the arguments the manager adds, hence the look at the
        // final three.
        const QStringList args = manager.lastArguments();
        QCOMPARE(args.mid(args.size() - 3),
                 (QStringList{"--transfers=8", "--checkers=3", "--retries=2"}));
        const QString logFile = QDir(_dir.path()).filePath(QStringLiteral("embedded.log"));
        // Level and file name are set in both rows, but they may become arguments only when
        // logging is on.
        QCOMPARE(args.contains(QStringLiteral("--log-level")), logging);
        QCOMPARE(args.contains(QStringLiteral("--log-file")), logging);
        if (logging) {
            QCOMPARE(args.at(args.indexOf(QStringLiteral("--log-level")) + 1), QStringLiteral("INFO"));
            QCOMPARE(args.at(args.indexOf(QStringLiteral("--log-file")) + 1), logFile);
            // Another process writes this file, so its content is waited for.
            QTRY_VERIFY(QFileInfo(logFile).size() > 0);
        }

        const qint64 pid = manager.processId();
        QVERIFY(pid > 0);
        // The arguments in cmdline are separated by NUL bytes. Splitting there compares whole
        // arguments, so a longer one that merely contains the text does not match.
        const QList<QByteArray> cmdline = procFileOf(pid, "cmdline").split('\0');
        QVERIFY(cmdline.contains("--checkers=3"));
        QCOMPARE(cmdline.contains("--log-file"), logging);
        // Searched unsplit, so a secret is found even as part of a longer argument. On Linux other
        // users can normally read a command line, while the environment is readable by the owner
        // only.
        const QByteArray joined = procFileOf(pid, "cmdline");
        QVERIFY(!joined.contains(configSecret.toUtf8()));
        QVERIFY(!joined.contains(EmbeddedRcloneManager::rcPassword().toUtf8()));
        QVERIFY(procFileOf(pid, "environ").split('\0').contains("RCLONE_CONFIG_PASS=" + configSecret.toUtf8()));
        // The password goes into the child's environment alone; set in this process, it would be
        // inherited by every program started later.
        QVERIFY(qEnvironmentVariableIsEmpty("RCLONE_CONFIG_PASS"));
        // The application's own log must not have recorded the password on the way either.
        for (const LogEntry &e : Global::logStore().entries())
            QVERIFY(!e.message.contains(configSecret));
    }

    // The page's restart button: a restart that works clears the warning,
    // one that fails keeps it and the question on leaving.
    void restartButton()
    {
        QVERIFY(startRclone());
        SettingsDialog *d = openDialog();
        d->selectTab(SettingsDialog::embeddedRcloneTab);
        EmbeddedRclone *page = embeddedPage(d);
        QSignalSpy ended(page, &EmbeddedRclone::restartEnded);

        // Goes through the row's text controller, as typing would. The setting may follow a little
        // later, hence the retrying comparison.
        page->globalFlagsRow()->controller()->setText(QStringLiteral("--checkers=5"));
        QTRY_COMPARE(settings().state()->rcloneGlobalFlags, QStringLiteral("--checkers=5"));
        QVERIFY(page->restartRequired());
        page->restartButton()->click();
        // Two dialogs follow each other: the confirmation before the restart and the result after
        // it. restartEnded comes once both are answered and carries the outcome.
        QVERIFY(answer(QStringLiteral("Are you sure you want to restart rclone? This will stop all active transfers."),
                       QStringLiteral("Proceed")));
        QVERIFY(answer(kSuccess, QStringLiteral("OK")));
        QTRY_COMPARE(ended.count(), 1);
        QCOMPARE(ended.at(0).at(0).toBool(), true);
        QVERIFY(!page->restartRequired());
        QVERIFY(!page->restartWarning()->isVisibleTo(d));
        QVERIFY(EmbeddedRcloneManager::instance().lastArguments().contains(QStringLiteral("--checkers=5")));
        QVERIFY(eventNames().contains(QStringLiteral("click_restart_rclone")));

        // An executable that cannot be run: every attempt fails.
        const QString broken = _dir.filePath(QStringLiteral("not-rclone"));
        // The new file is empty and has no execute permission, so starting it fails.
        QFile f(broken);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        page->rcloneLocationRow()->controller()->setText(broken);
        QTRY_COMPARE(settings().state()->localRcloneLocation, broken);
        QVERIFY(page->restartRequired());
        page->restartButton()->click();
        QVERIFY(answer(QStringLiteral("Are you sure you want to restart rclone? This will stop all active transfers."),
                       QStringLiteral("Proceed")));
        QTRY_VERIFY(dialogSaying(QStringLiteral("Error")));
        QVERIFY(answer(QStringLiteral("Error"), QStringLiteral("OK")));
        // The second signal of the same spy; the first belongs to the restart that worked.
        QTRY_COMPARE(ended.count(), 2);
        QCOMPARE(ended.at(1).at(0).toBool(), false);
        QVERIFY(page->restartRequired());
        QVERIFY(page->restartWarning()->isVisibleTo(d));
        d->selectTab(SettingsDialog::generalTab);
        QTRY_VERIFY(dialogSaying(kUnsavedTitle));
        // Discarding must return to the location of the restart that worked, not keep the one that
        // failed.
        QVERIFY(answer(kUnsavedTitle, QStringLiteral("Discard Changes")));
        QTRY_COMPARE(settings().state()->localRcloneLocation, RcloneServer::executable());
    }

    // A restart of the embedded rclone keeps the connection (a connection is
    // its name and address) even when the account rclone checks changed:
    // the explorer's tabs and their saved list stay, and the calls after it
    // use the account the restarted rclone checks.
    void restartKeepsTheExplorerTabs()
    {
        QTemporaryDir data;
        {
            QFile config(_config);
            QVERIFY(config.open(QIODevice::WriteOnly));
            // An alias remote named "left" that points to a temporary folder gives rclone
            // something to list without a network.
            config.write("[left]\ntype = alias\nremote = " + data.path().toUtf8() + "\n");
        }
        // The config file is shared with the other tests, so it is emptied again even if a check
        // below leaves this one early.
        const auto emptyConfig = qScopeGuard([this] { QFile(_config).resize(0); });
        QVERIFY(startRclone());
        ConnectionController &connections = ConnectionController::instance();
        auto &manager = EmbeddedRcloneManager::instance();
        QCoro::waitFor(connections.setInternalConnection(EmbeddedRcloneManager::makeInternalConnection(manager.port())));
        QTRY_VERIFY(connections.selectedConnection()->connected);
        const int port = manager.port();
        const QString tabsKey = Global::panelTabsKey(0);
        // Written before the panels exist, because they read the saved list when they are built.
        Preferences::instance().setStringList(tabsKey, {QStringLiteral("left/alias/null")});
        MainPage::hooks() = {};
        installExplorerPanels();
        auto *page = new MainPage;
        _window->setCentralWidget(page);
        // One saved entry gives two tabs: the panel has a first tab of its own that is not part of
        // the saved list.
        QTRY_VERIFY(ExplorerPanels::panel(0) && ExplorerPanels::panel(0)->tabs().size() == 2);
        ExplorerPanelState *panel = ExplorerPanels::panel(0);
        // Moves away from the first tab, so that a panel rebuilt by the restart would show in the
        // selected index.
        panel->selectTab(1);
        const QStringList saved = Preferences::instance().getStringList(tabsKey).value_or(QStringList());
        QCOMPARE(saved, QStringList{"left/alias/null"});

        // The installation's rc password was renewed since the start.
        const QString renewed = QStringLiteral("renewed-rc-password");
        // Written straight to the storage. The running rclone and the connection still use the old
        // password, and only a restart can bring in the new one.
        SecureSharedPreferences::getInstance().setString(QString::fromLatin1(ConnectionController::kRcPasswordKey),
                                                         renewed);
        SettingsDialog *d = openDialog();
        d->selectTab(SettingsDialog::embeddedRcloneTab);
        QSignalSpy ended(embeddedPage(d), &EmbeddedRclone::restartEnded);
        embeddedPage(d)->restartButton()->click();
        QVERIFY(answer(QStringLiteral("Are you sure you want to restart rclone? This will stop all active transfers."),
                       QStringLiteral("Proceed")));
        QVERIFY(answer(kSuccess, QStringLiteral("OK")));
        QTRY_COMPARE(ended.count(), 1);
        QCOMPARE(ended.at(0).at(0).toBool(), true);
        // The same port again, unless another program took it meanwhile.
        if (manager.port() != port)
            qInfo("rclone came back on port %d instead of %d", manager.port(), port);

        const ConnectionInfoPtr selected = connections.selectedConnection();
        QVERIFY(selected->isInternal);
        QCOMPARE(QUrl(selected->remoteAddress).port(), manager.port());
        QCOMPARE(selected->password, renewed);
        QTRY_VERIFY(selected->connected);
        // A real call to the restarted process: it succeeds only if the connection sends the
        // password that rclone now checks.
        QVERIFY(QCoro::waitFor(API::fetchRemoteItems()).contains(QStringLiteral("left")));
        // Compares pointers: the panel must be the same object and not an equal one built anew.
        QCOMPARE(ExplorerPanels::panel(0), panel);
        QCOMPARE(panel->tabs().size(), 2);
        QCOMPARE(panel->selectedTabIndex(), 1);
        QCOMPARE(Preferences::instance().getStringList(tabsKey), std::optional<QStringList>(saved));
        closeAllDialogs();
        // The hooks are static and would otherwise reach into later tests.
        MainPage::hooks() = {};
    }

    // "Restart Rclone Now" on leaving: the warning goes only when the
    // restart worked.
    void restartNowOnLeaving_data()
    {
        QTest::addColumn<bool>("works");
        QTest::newRow("restart works") << true;
        QTest::newRow("restart fails") << false;
    }
    void restartNowOnLeaving()
    {
        QFETCH(bool, works);
        QVERIFY(startRclone());
        SettingsDialog *d = openDialog();
        d->selectTab(SettingsDialog::embeddedRcloneTab);
        EmbeddedRclone *page = embeddedPage(d);
        if (works) {
            page->loggingTile()->toggle();
        } else {
            const QString broken = _dir.filePath(QStringLiteral("not-rclone"));
            QFile f(broken);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.close();
            // Changed through the controller and not through the page's field; the open page must
            // still notice that a restart is required.
            settings().updateLocalRcloneLocation(broken);
        }
        QVERIFY(page->restartRequired());
        // This signal marks the end of the whole question, including the restart and the closing
        // of its result dialog, so the record is read only after it.
        QSignalSpy ended(d, &SettingsDialog::rcloneQuestionEnded);
        d->selectTab(SettingsDialog::networkAndMiscTab);
        QVERIFY(answer(kUnsavedTitle, QStringLiteral("Restart Rclone Now")));
        QVERIFY(answer(works ? kSuccess : QStringLiteral("Error"), QStringLiteral("OK")));
        QTRY_COMPARE(ended.count(), 1);
        QCOMPARE(RcloneSettingsRecord::changed(), !works);
        // port() is -1 when no rclone is running. After a failed restart the old process is not
        // running any more either.
        QCOMPARE(EmbeddedRcloneManager::instance().port() != -1, works);
        // Opened again to see that the warning follows the record and not the page object that was
        // left.
        d->selectTab(SettingsDialog::embeddedRcloneTab);
        QCOMPARE(embeddedPage(d)->restartWarning()->isVisibleTo(d), !works);
    }

    void restoreDefaults()
    {
        QVERIFY(startRclone());
        QTemporaryDir dbHome;
        settings().updateDatabaseFolder(dbHome.path());
        // The values set from here on differ from the defaults, so the checks at the end can tell
        // which of them a reset touches and which it leaves alone.
        settings().updateThemeColor(QColor::fromRgba(0xFFF44336));
        settings().updateTelegramChatId(QStringLiteral("4711"));
        settings().updateLaunchAtLogin(true);
        // Creates the login entry itself, so the test can see that the reset removes the file and
        // not just the setting.
        QVERIFY(LaunchAtLoginRegistration::enable());
        settings().updateUILanguage(UILanguage::german);
        SettingsDialog *d = openDialog();
        auto *tab = qobject_cast<SettingsGeneralTab *>(d->tabView());
        QVERIFY(tab);
        QCOMPARE(tab->restoreButton()->text(), QStringLiteral("Standardeinstellungen wiederherstellen"));
        QSignalSpy ended(tab, &SettingsGeneralTab::restoreEnded);
        // Fetched while the interface is German, because the dialog will show the question in that
        // language. After the reset the same call would give another text.
        const QString question = AppLocalizations::of().restoreDefaultSettingsContent();

        // "Cancel" changes nothing; the buttons read the same in every language.
        const SettingsStatePtr before = settings().state();
        tab->restoreButton()->click();
        QTRY_VERIFY(dialogSaying(question));
        QCOMPARE(buttonLabels(dialogSaying(question)), (QStringList{"OK", "Cancel"}));
        QVERIFY(answer(question, QStringLiteral("Cancel")));
        QTRY_COMPARE(ended.count(), 1);
        // Compares the state pointers, not the values: cancelling must not even publish an equal
        // new state.
        QCOMPARE(settings().state(), before);

        // Kept to prove afterwards that restoring really replaced the process.
        const qint64 oldPid = EmbeddedRcloneManager::instance().processId();
        tab->restoreButton()->click();
        QVERIFY(answer(question, QStringLiteral("OK")));
        // The reset switched the dialog back to English at once.
        QTRY_COMPARE(d->tabBar()->tabText(0), QStringLiteral("General"));
        // The English text matches although the question was German, because the language is reset
        // before rclone restarts.
        QVERIFY(answer(kSuccess, QStringLiteral("OK")));
        QTRY_COMPARE(ended.count(), 2);
        const SettingsStatePtr s = settings().state();
        QCOMPARE(s->uiLanguage, UILanguage::english);
        QCOMPARE(s->themeColor.rgba(), 0xFF2196F3u);
        QVERIFY(!s->launchAtLogin);
        QVERIFY(!QFile::exists(LaunchAtLoginRegistration::entryPath()));
        // The database folder follows the database file, never a reset.
        QCOMPARE(s->databaseFolder, dbHome.path());
        // Messaging details are not part of the reset, so the chat ID stays.
        QCOMPARE(s->telegramChatId, QStringLiteral("4711"));
        QVERIFY(EmbeddedRcloneManager::instance().processId() != oldPid);
        QVERIFY(EmbeddedRcloneManager::instance().port() != -1);
        QVERIFY(!RcloneSettingsRecord::changed());
        QVERIFY(!RcloneSettingsRecord::snapshot());
        QVERIFY(eventNames().contains(QStringLiteral("click_restore_all_settings")));
    }

    // Sending a test message keeps the list of pages where it is: the
    // focused button is disabled while the test runs, and the focus stays
    // with its page rather than moving on to a field further down, which the
    // list would scroll to. The services answer from a port nobody listens on.
    void testMessageKeepsThePage_data()
    {
        // Holds the object name by which the page's test button is found.
        QTest::addColumn<QString>("button");
        QTest::newRow("telegram") << QStringLiteral("sendTestTelegram");
        QTest::newRow("slack") << QStringLiteral("sendTestSlack");
        QTest::newRow("discord") << QStringLiteral("discordTestButton");
    }
    void testMessageKeepsThePage()
    {
        QFETCH(QString, button);
        installMessaging();
        // No listener is kept here, so the port is free when the address is built and a connection
        // to it is refused instead of reaching a real service.
        const QString nowhere = QStringLiteral("http://127.0.0.1:%1").arg(freePorts(1));
        TelegramBotApi::setBaseAddressForTesting(nowhere);
        SlackWebApi::setBaseAddressForTesting(nowhere);
        DiscordRest::setBaseAddressForTesting(nowhere);
        // The addresses are static, so the guard sets them back on every way out, including a
        // failed check.
        const auto restore = qScopeGuard([] {
            TelegramBotApi::setBaseAddressForTesting(QString());
            SlackWebApi::setBaseAddressForTesting(QString());
            DiscordRest::setBaseAddressForTesting(QString());
        });
        // All three services are switched on and filled in for every row, so each test button is
        // enabled and the list has the same length whichever one is pressed.
        settings().updateTelegramNotifyEnabled(true);
        settings().updateTelegramToken(QStringLiteral("77:TOKEN"));
        settings().updateTelegramChatId(QStringLiteral("42"));
        settings().updateSlackNotifyEnabled(true);
        settings().updateSlackAppToken(QStringLiteral("xapp-1"));
        settings().updateSlackBotToken(QStringLiteral("xoxb-1"));
        settings().updateSlackUserId(QStringLiteral("U1"));
        settings().updateDiscordNotifyEnabled(true);
        settings().updateDiscordBotToken(QStringLiteral("MTAx.TOKEN"));
        settings().updateDiscordUserId(QStringLiteral("123"));
        settings().updateDiscordApplicationId(QStringLiteral("555"));

        SettingsDialog *d = openDialog();
        d->selectTab(SettingsDialog::interfacesAndNotificationsTab);
        auto *test = d->findChild<QPushButton *>(button);
        auto *list = d->tabView()->findChild<QScrollArea *>();
        QVERIFY(test && test->isEnabled() && list);
        // The vertical margin of 200 asks the list to keep room around the button instead of
        // leaving it at the very edge.
        list->ensureWidgetVisible(test, 0, 200);
        d->activateWindow();
        // A widget has the focus only in the active window, so this must come before setFocus().
        QVERIFY(QTest::qWaitForWindowActive(d));
        test->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(test->hasFocus());
        const int scrolled = list->verticalScrollBar()->value();

        // Pressed by keyboard, so the focus is on the button at the moment it is disabled. Qt then
        // moves the focus of a disabled widget on to the next one, and a scroll area follows it.
        QTest::keyClick(test, Qt::Key_Space);
        QVERIFY(!test->isEnabled());
        QCOMPARE(list->verticalScrollBar()->value(), scrolled);
        QTRY_VERIFY_WITH_TIMEOUT(test->isEnabled(), 20000);
        // The position is checked a second time because enabling the button and giving the focus
        // back could also scroll the list.
        QCOMPARE(list->verticalScrollBar()->value(), scrolled);
        QVERIFY(test->hasFocus());
    }
};

// The moc output is included at the end because the Q_OBJECT class is declared in this .cpp file
// and not in a header.
TARN_TEST_MAIN(TestSettingsDialog)
#include "test_settings_dialog.moc"
