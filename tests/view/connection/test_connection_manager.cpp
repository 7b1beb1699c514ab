/*
 * Works the connection manager the way a user does, by pressing the buttons on its cards, against
 * real rclone servers, fake HTTP servers and a job database made anew for each test. Tests
 * register connections straight through ConnectionController, open the dialog with openManager,
 * and read the outcome from signals, dialogs, the database and the operation log. The helpers look
 * a card up afresh on each call, so a test need not hold a card across a change of the list. The
 * controllers are singletons: init resets them and joins the application's services to the new
 * one, and cleanup ends a started rclone before it resets them again.
 */
#include "connection_test_util.h"
#include "controller/rclone_front.h"
#include "db/db_test_util.h"
#include "fake_http_server.h"
#include "free_ports.h"
#include "rclone_server.h"
#include "test_env.h"
#include "controller/seen_errors.h"
#include "l10n/localization_scope.h"
#include "view/shown_errors.h"

#include "controller/app_joins.h"
#include "controller/connection_controller.h"
#include "controller/embedded_rclone_manager.h"
#include "controller/fetch_remote_list.h"
#include "controller/shared_state/api_call_log_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "db/job.h"
#include "db/batch_job.h"
#include "util/global.h"
#include "db/preferences.h"
#include "db/secure_storage.h"
#include "view/components/custom_buttons.h"
#include "view/components/snack_bar.h"
#include "view/connection/connection_manager_dlg.h"
#include "view/connection/new_connection_dlg.h"
#include "view/main/main_menu_openers.h"
#include "view/connection/connection_join.h"

#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>

namespace {
// Leaves out hidden cards, so one that is no longer shown is not counted. The order is that of
// findChildren, and whatTheDialogShows relies on it matching the order in which the connections
// were added.
QList<QFrame *> externalCards(QWidget *dialog)
{
    QList<QFrame *> cards;
    for (QFrame *f : dialog->findChildren<QFrame *>(QStringLiteral("externalCard"))) {
        if (f->isVisible())
            cards << f;
    }
    return cards;
}

// Goes by the connectionName property and not by a label, so other texts on the card cannot
// mislead it. Null means that no visible card has this name; tests use that to check that a card
// is gone or to wait until it appears.
QFrame *externalCard(QWidget *dialog, const QString &name)
{
    for (QFrame *f : externalCards(dialog)) {
        if (f->property("connectionName").toString() == name)
            return f;
    }
    return nullptr;
}

// Null while no embedded card is shown, as in a manager without an internal connection.
QFrame *embeddedCard(QWidget *dialog)
{
    for (QFrame *f : dialog->findChildren<QFrame *>(QStringLiteral("embeddedCard"))) {
        if (f->isVisible())
            return f;
    }
    return nullptr;
}

// Takes a null card and then gives null, so lookups can be chained and retried in a QTRY check.
// Whoever clicks the result at once has to know that the card is there.
QPushButton *cardButton(QWidget *card, const QString &name)
{
    return card ? card->findChild<QPushButton *>(name) : nullptr;
}

// Opens the manager as the ribbon does and waits for its opening reload.
ConnectionManagerDialog *openManager()
{
    MainMenuOpeners::instance().connectionManager(MainPageContext::get());
    auto *d = qobject_cast<ConnectionManagerDialog *>(visibleDialog(QStringLiteral("connectionManagerDialog")));
    // The dialog is looked up right after the opener returns; just its loading is waited for. The
    // result is null when it did not open or was not initialized within 40 seconds.
    if (d && !QTest::qWaitFor([d]() { return d->isInitialized(); }, 40000))
        return nullptr;
    return d;
}

// Gives a record that would connect as it stands. connectToSecondRclone then spoils a single
// field, the password, to get a failure with a known cause.
ConnectionInfoPtr toRclone(const QString &name, const RcloneServer &rclone)
{
    return externalConnection(name, rclone.address(), rclone.user(), rclone.password());
}

// Adds and selects `selected`, and waits until the selection's version
// test and remote list are back.
void addAndSelect(const ConnectionInfoPtr &selected)
{
    auto &cc = ConnectionController::instance();
    // The spy comes before the connection is added, because the selection's test may finish while
    // addConnection is still being awaited; a spy made later would miss it.
    QSignalSpy tested(&cc, &ConnectionController::selectionTested);
    QVERIFY(QCoro::waitFor(cc.addConnection(selected)));
    // The first connection added becomes the selection, while later ones leave it alone, so this
    // helper is meant for the first one of a test. Pointers are compared: the controller has to
    // hold this very record, not a copy.
    QCOMPARE(cc.selectedConnection(), selected);
    // wait() looks for a further signal and would run into its timeout if the one expected had
    // already been recorded.
    if (tested.isEmpty())
        QVERIFY(tested.wait(20000));
}

// Keeps the order of the remote list, so comparing with it checks the order as well as the names.
QStringList remoteNames()
{
    QStringList names;
    for (const RemoteItemPtr &r : FetchRemoteList::instance().remoteItemList())
        names << r->remoteName;
    return names;
}

// The connection name is what ties a job to its connection; the delete and rename tests find the
// rows by it. The child flag is stored as the text "true" or "false", not as a bool.
Job savedJob(const QString &title, const QString &connection, bool child = false)
{
    Job j;
    j.setTitle(title);
    j.setType(Job::copyType);
    j.setSrcRemote(QStringLiteral("left"));
    j.setDstRemote(QStringLiteral("right"));
    j.setIsChildJob(child ? QStringLiteral("true") : QStringLiteral("false"));
    j.setConnectionName(connection);
    return j;
}

// The list of steps is empty, since these tests look at nothing but the connection a batch job
// belongs to.
BatchJob batchJob(const QString &title, const QString &connection)
{
    BatchJob b;
    b.setTitle(title);
    b.setStepsJson(QStringLiteral("[]"));
    b.setConnectionName(connection);
    return b;
}

// A stand-in for the rclone executable whose "selfupdate" waits for a file
// named "go" beside it and then ends with `exitCode`.
QString writeSelfUpdateScript(const QString &dir, int exitCode)
{
    const QString path = dir + QStringLiteral("/rclone");
    QFile f(path);
    // An empty path tells the caller that the script could not be written.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    // The script looks for the file every 0.02 seconds and ends only once the test has called
    // touch(). That lets a test examine the running state for as long as it needs. It ignores its
    // arguments, so it behaves the same for whatever command it is given.
    f.write(QStringLiteral("#!/bin/sh\nwhile [ ! -f \"%1/go\" ]; do sleep 0.02; done\nexit %2\n")
                .arg(dir)
                .arg(exitCode)
                .toUtf8());
    // Closed before it is run: part of the text may still be buffered, and Linux refuses to
    // execute a file that is open for writing.
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Creates an empty file; that it exists is all the script waits for.
void touch(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
}
} // namespace

// The connection manager against real rclone servers and the job database:
// what it shows, connecting, deleting and renaming with their jobs, the
// embedded rclone's connect and self-update.
class TestConnectionManager : public QObject {
    Q_OBJECT

    QMainWindow *_window = nullptr;
    // Owns the database of the running test. It is created before anything else in init and
    // dropped as the last step of cleanup, so it outlives the controllers that work on it.
    std::unique_ptr<DbFolderFixture> _db;

private Q_SLOTS:
    void init()
    {
        _db = std::make_unique<DbFolderFixture>();
        SecureSharedPreferences::resetInstance();
        SettingsController::resetInstance();
        ConnectionController::resetInstance();
        EmbeddedRcloneManager::resetInstance();
        FetchRemoteList::resetInstance();
        APICallLogNotifier::instance().clearLogs();
        // Joins the services to one particular controller instance, so it has to come after the
        // resets. A test that resets the controller itself has to join again, as
        // stoppedRcloneIsNotShownConnected does.
        joinApplicationServices(ConnectionController::instance());
        installConnectionDialogs();
        _window = new QMainWindow;
        _window->resize(1100, 800);
        _window->show();
        MainPageContext::set(_window);
    }
    void cleanup()
    {
        // An rclone this test started runs detached: end it.
        if (EmbeddedRcloneManager::instance().processId() != 0)
            QCoro::waitFor(EmbeddedRcloneManager::instance().kill());
        MainPageContext::set(nullptr);
        delete _window;
        // Events still queued by the window and its dialogs run while the controllers exist; these
        // are reset only afterwards.
        QCoreApplication::processEvents();
        ConnectionController::resetInstance();
        EmbeddedRcloneManager::resetInstance();
        _db.reset();
    }

    // Looks at an empty manager first, then at one with a selected external connection, the
    // embedded one and a second external one. The selected card is dimmed and says "Connected",
    // the other cards are not dimmed and offer "Connect".
    void whatTheDialogShows()
    {
        FakeHttpServer fake;
        QVERIFY(fake.listen());
        answerAsRclone(fake);
        // Nothing registered, nothing selected.
        ConnectionManagerDialog *empty = openManager();
        QVERIFY(empty);
        // With no selection the line is absent, not merely empty.
        QVERIFY(!empty->findChild<QLabel *>(QStringLiteral("selectedLine")));
        QVERIFY(!embeddedCard(empty));
        QVERIFY(externalCards(empty).isEmpty());
        QVERIFY(empty->findChild<QWidget *>(QStringLiteral("newConnection"))->isVisible());
        DialogHost::closeDialog(empty);

        auto &cc = ConnectionController::instance();
        // Added first, so it becomes the selection. Setting the internal connection and adding
        // another one afterwards must leave it there.
        addAndSelect(externalConnection(QStringLiteral("first"), fake.url().toString()));
        QCoro::waitFor(cc.setInternalConnection(EmbeddedRcloneManager::makeInternalConnection(fake.port())));
        QVERIFY(QCoro::waitFor(cc.addConnection(externalConnection(QStringLiteral("second"), fake.url().toString()))));
        ConnectionManagerDialog *d = openManager();
        QCOMPARE(d->findChild<QLabel *>(QStringLiteral("selectedLine"))->text(), QStringLiteral("Selected: first"));
        QFrame *embedded = embeddedCard(d);
        QVERIFY(embedded);
        QVERIFY(dialogText(embedded).contains(QStringLiteral("Address: http://127.0.0.1:%1").arg(fake.port())));
        QCOMPARE(cardButton(embedded, QStringLiteral("connect"))->text(), QStringLiteral("Connect"));
        QVERIFY(!embedded->property("dim").toBool());
        const QList<QFrame *> cards = externalCards(d);
        QCOMPARE(cards.size(), 2);
        QCOMPARE(cards[0]->property("connectionName").toString(), QStringLiteral("first"));
        QVERIFY(cards[0]->property("dim").toBool());
        QCOMPARE(cardButton(cards[0], QStringLiteral("connect"))->text(), QStringLiteral("Connected"));
        QVERIFY(!cards[1]->property("dim").toBool());
        QCOMPARE(cardButton(cards[1], QStringLiteral("connect"))->text(), QStringLiteral("Connect"));
        QVERIFY(dialogText(cards[1]).contains(QStringLiteral("User name: user")));
        DialogHost::closeDialog(d);
    }

    // A registered rclone that stopped before the start is selected but
    // not connected: its card offers "Connect" and says why, and the
    // main page's status bar says the same (test_main_frame).
    void stoppedRcloneIsNotShownConnected()
    {
        RcloneServer rclone;
        QVERIFY(rclone.start());
        // Registered while the server still runs, so the connection is stored and selected in the
        // ordinary way before its server goes away.
        addAndSelect(toRclone(QStringLiteral("registered"), rclone));
        rclone.stop();
        // Stands for a new start of the application: a new controller has to take the selection
        // from what was stored, which init() below does.
        ConnectionController::resetInstance();
        auto &cc = ConnectionController::instance();
        joinApplicationServices(cc);
        // Made before init(), because that sets off the test of the stored selection.
        QSignalSpy tested(&cc, &ConnectionController::selectionTested);
        QCoro::waitFor(cc.init());
        // The result may come during init() or later, so both are accepted; wait() by itself would
        // miss the first.
        QVERIFY(!tested.isEmpty() || tested.wait(20000));
        // The signal's second argument tells whether the test passed.
        QCOMPARE(tested.first().at(1).toBool(), false);

        ConnectionManagerDialog *d = openManager();
        QVERIFY(d);
        QFrame *card = externalCard(d, QStringLiteral("registered"));
        QVERIFY(card);
        QVERIFY(card->property("dim").toBool()); // still the selection
        // Dimming follows the selection, while the button's text follows whether the server
        // answered, so the two can differ as they do here.
        QCOMPARE(cardButton(card, QStringLiteral("connect"))->text(), QStringLiteral("Connect"));
        auto *failure = card->findChild<QLabel *>(QStringLiteral("connectionFailure"));
        QVERIFY(failure);
        // Just the fixed beginning is compared, with the address filled in. What follows the colon
        // is the reason, which depends on how the connect failed.
        QVERIFY2(failure->text().startsWith(QStringLiteral("Not connected to rclone at %1: ").arg(rclone.address())),
                 qPrintable(failure->text()));
        // "Connect" asks that rclone again.
        cardButton(card, QStringLiteral("connect"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(visibleDialog(QStringLiteral("connectionFailedDialog")), 20000);
        DialogHost::closeDialog(visibleDialog(QStringLiteral("connectionFailedDialog")));
        DialogHost::closeDialog(d);
    }

    // Connecting to a second real rclone makes it the selection and its
    // remotes the remote list; a wrong password leaves everything as it was.
    void connectToSecondRclone()
    {
        RcloneServer::Options firstOptions;
        // The two servers have different remotes, so the remote list tells which one it came from.
        firstOptions.aliasRemotes = {QStringLiteral("firstremote")};
        RcloneServer first(firstOptions);
        RcloneServer::Options secondOptions;
        secondOptions.aliasRemotes = {QStringLiteral("bee"), QStringLiteral("wasp")};
        RcloneServer second(secondOptions);
        QVERIFY(first.start());
        QVERIFY(second.start());
        auto &cc = ConnectionController::instance();
        addAndSelect(toRclone(QStringLiteral("first"), first));
        // Waits until the first list has arrived, so that a late answer of the first server cannot
        // be mixed up with the steps below.
        QTRY_COMPARE_WITH_TIMEOUT(remoteNames(), QStringList{QStringLiteral("firstremote")}, 20000);
        auto wrong = toRclone(QStringLiteral("wrong"), second);
        // Address and user are those of the second server, so the password is the sole reason for
        // this card's failure.
        wrong->password = QStringLiteral("not-it");
        QVERIFY(QCoro::waitFor(cc.addConnection(wrong)));
        QVERIFY(QCoro::waitFor(cc.addConnection(toRclone(QStringLiteral("second"), second))));

        ConnectionManagerDialog *d = openManager();
        // Made after the setup, so it counts nothing but what the card buttons cause.
        QSignalSpy selections(&cc, &ConnectionController::connectionSelected);
        cardButton(externalCard(d, QStringLiteral("wrong")), QStringLiteral("connect"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(visibleDialog(QStringLiteral("connectionFailedDialog")), 20000);
        QVERIFY(dialogText(visibleDialog(QStringLiteral("connectionFailedDialog")))
                    .contains(QStringLiteral("Unable to connect to the server")));
        QVERIFY(shownSnackBarText(_window).contains(QStringLiteral("Failed to connect to the server")));
        DialogHost::closeDialog(visibleDialog(QStringLiteral("connectionFailedDialog")));
        QCOMPARE(cc.selectedConnection()->displayName, QStringLiteral("first"));
        // No signal at all: the selection was not even switched and put back, which the name
        // compared above could not tell.
        QCOMPARE(selections.size(), 0);
        QVERIFY(dialogText(externalCard(d, QStringLiteral("wrong"))).contains(QStringLiteral("Rclone Version: N/A")));

        QSignalSpy changed(&cc, &ConnectionController::changed);
        cardButton(externalCard(d, QStringLiteral("second")), QStringLiteral("connect"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(cc.selectedConnection()->displayName, QStringLiteral("second"), 20000);
        QVERIFY(shownSnackBarText(_window).contains(QStringLiteral("Successfully connected to the server")));
        // The remote names are compared below without a retry, so this wait for `changed` has to
        // come first.
        QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), 20000);
        QCOMPARE(remoteNames(), (QStringList{QStringLiteral("bee"), QStringLiteral("wasp")}));
        // Retries until the card and its button can be found, which covers a reload of the cards
        // still under way.
        QTRY_VERIFY(cardButton(externalCard(d, QStringLiteral("second")), QStringLiteral("connect")));
        QCOMPARE(cardButton(externalCard(d, QStringLiteral("second")), QStringLiteral("connect"))->text(),
                 QStringLiteral("Connected"));
        QVERIFY(externalCard(d, QStringLiteral("second"))->property("dim").toBool());
        QVERIFY(!externalCard(d, QStringLiteral("first"))->property("dim").toBool());
        QCOMPARE(d->findChild<QLabel *>(QStringLiteral("selectedLine"))->text(), QStringLiteral("Selected: second"));

        // "Connected" on an external card runs the check again.
        selections.clear();
        // The spy was cleared just before, so a count of 1 belongs to this press alone.
        cardButton(externalCard(d, QStringLiteral("second")), QStringLiteral("connect"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(selections.size(), 1, 20000);
        DialogHost::closeDialog(d);
    }

    // The check before connecting asks the card's rclone for its remotes,
    // whatever the selected one answers.
    void connectCheckAsksTheCardsRclone()
    {
        RcloneServer rclone;
        QVERIFY(rclone.start());
        RcloneFront brokenList(rclone);
        QVERIFY(brokenList.listen());
        // Only the listing is replaced, by an error with status 500. Returning nullopt leaves the
        // other requests to the rclone behind the front, so its version test still passes.
        brokenList.answer = [](const QString &endpoint, const QJsonObject &) -> std::optional<FakeHttpServer::Response> {
            if (endpoint == QLatin1String("config/listremotes"))
                return FakeHttpServer::Response::json({{"error", "failed to load config"}}, 500);
            return std::nullopt;
        };
        auto &cc = ConnectionController::instance();
        // The selection lists nothing; the card's own rclone lists fine.
        addAndSelect(externalConnection(QStringLiteral("selected"), brokenList.address(), rclone.user(),
                                        rclone.password()));
        QVERIFY(QCoro::waitFor(cc.addConnection(toRclone(QStringLiteral("good"), rclone))));
        ConnectionManagerDialog *d = openManager();
        // Were the remotes asked of the selected connection, this connect would fail, since that
        // one answers each listing with the error above.
        cardButton(externalCard(d, QStringLiteral("good")), QStringLiteral("connect"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(cc.selectedConnection()->displayName, QStringLiteral("good"), 20000);

        // The other way round: the card's rclone answers its version but
        // cannot list, while the selected one could.
        cardButton(externalCard(d, QStringLiteral("selected")), QStringLiteral("connect"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(visibleDialog(QStringLiteral("connectionFailedDialog")), 20000);
        QCOMPARE(cc.selectedConnection()->displayName, QStringLiteral("good"));
        QCOMPARE(brokenList.count(QStringLiteral("config/listremotes")) > 0, true);
        DialogHost::closeDialog(visibleDialog(QStringLiteral("connectionFailedDialog")));
        DialogHost::closeDialog(d);
    }

    // The embedded card's "Connect" is pressed against two situations. First an rclone answers on
    // the internal connection but cannot read its configuration: a dialog says so and the external
    // selection stays. Then that rclone has ended, and the press starts one with a readable
    // configuration, selects it and loads its remotes.
    void embeddedConnect()
    {
        // An rclone of ours whose configuration is encrypted and whose
        // password it does not have: it answers its version, and ends when
        // its configuration is asked for.
        QTemporaryDir dir;
        const QString encrypted = dir.filePath(QStringLiteral("encrypted.conf"));
        QFile encryptedFile(encrypted);
        QVERIFY(encryptedFile.open(QIODevice::WriteOnly));
        encryptedFile.write("# Encrypted rclone configuration File\n\nRCLONE_ENCRYPT_V0:\n"
                            "8bQB6d0V8sW0NzIEhHZHXPjqWExYgUGviMwx0tzO2t0szYA3HTrDlT3LHRq8p9LwAwOIdcm2FilW/8TkdVzARXPKIdzuEQCd");
        encryptedFile.close();
        RcloneServer::Options options;
        // The account the application uses for its own rclone, so that the manager can log in here
        // as it would to the embedded one.
        options.user = EmbeddedRcloneManager::rcUserName();
        options.password = EmbeddedRcloneManager::rcPassword();
        // With --ask-password=false rclone fails instead of prompting for the configuration's
        // password, a prompt that nobody would answer here.
        options.extraArgs = {QStringLiteral("--rc-htpasswd"), EmbeddedRcloneManager::writeRcPasswordFile(),
                             QStringLiteral("--config"), encrypted, QStringLiteral("--ask-password=false")};
        RcloneServer locked(options);
        QVERIFY(locked.start());
        // The application's own start uses a configuration it can read.
        const QString readable = dir.filePath(QStringLiteral("rclone.conf"));
        QFile readableFile(readable);
        QVERIFY(readableFile.open(QIODevice::WriteOnly));
        // A single alias remote is enough: its name in the remote list later proves that the
        // started rclone read this file.
        readableFile.write(QStringLiteral("[embeddedremote]\ntype = alias\nremote = %1\n").arg(dir.path()).toUtf8());
        readableFile.close();
        auto &prefs = Preferences::instance();
        // Executable and configuration are set before the manager is opened, so that the start
        // caused by the second press finds both.
        prefs.setString(QStringLiteral("tarn.rcloneLocation"), RcloneServer::executable());
        prefs.setString(QStringLiteral("tarn.rcloneConfigLocation"), readable);
        FakeHttpServer other;
        QVERIFY(other.listen());
        // Its remote has another name, so a list left over from the external connection cannot
        // pass for the embedded one.
        answerAsRclone(other, {QStringLiteral("elsewhere")});
        auto &cc = ConnectionController::instance();
        addAndSelect(externalConnection(QStringLiteral("external"), other.url().toString()));
        QCoro::waitFor(cc.setInternalConnection(EmbeddedRcloneManager::makeInternalConnection(locked.port())));
        // Setting an internal connection does not take the selection away from the external one.
        QCOMPARE(cc.selectedConnection()->displayName, QStringLiteral("external"));

        // rclone answers but cannot read its configuration.
        ConnectionManagerDialog *d = openManager();
        cardButton(embeddedCard(d), QStringLiteral("connect"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(visibleDialog(QStringLiteral("connectionFailedDialog")), 20000);
        QVERIFY(dialogText(visibleDialog(QStringLiteral("connectionFailedDialog")))
                    .contains(QStringLiteral("rclone config password in Settings")));
        DialogHost::closeDialog(visibleDialog(QStringLiteral("connectionFailedDialog")));
        QCOMPARE(cc.selectedConnection()->displayName, QStringLiteral("external"));
        // The test wrote its operation-log row.
        QCOMPARE(APICallLogNotifier::instance().state()->logs.first().jobGroupType, QStringLiteral("getVersion"));
        // The row is INFO although connecting failed: the version test itself passed, and the
        // failure came afterwards, when the configuration was asked for.
        QCOMPARE(APICallLogNotifier::instance().state()->logs.first().level, QStringLiteral("INFO"));

        // That rclone has ended: the next connect starts the application's own.
        QTRY_VERIFY(!locked.isRunning());
        cardButton(embeddedCard(d), QStringLiteral("connect"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(cc.selectedConnection()->isInternal, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(remoteNames(), QStringList{QStringLiteral("embeddedremote")}, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(cardButton(embeddedCard(d), QStringLiteral("connect"))->text(),
                                  QStringLiteral("Connected"), 20000);
        QVERIFY(embeddedCard(d)->property("dim").toBool());
        // "Connected" on the embedded card does nothing (no version test,
        // which would leave its row in the operation log).
        QSignalSpy selections(&cc, &ConnectionController::connectionSelected);
        const qsizetype rows = APICallLogNotifier::instance().state()->logs.size();
        cardButton(embeddedCard(d), QStringLiteral("connect"))->click();
        // There is no event to wait for when nothing is meant to happen, so a fixed 200 ms gives
        // an unwanted reaction time to show. The log row is counted besides the signal, as a
        // version test alone would leave the selection untouched.
        QTest::qWait(200);
        QCOMPARE(selections.size(), 0);
        QCOMPARE(APICallLogNotifier::instance().state()->logs.size(), rows);
        DialogHost::closeDialog(d);
    }

    // An embedded rclone that no longer answers is started again (on a port
    // of its own), and the internal connection follows it there.
    void embeddedConnectStartsRclone()
    {
        std::vector<std::unique_ptr<QTcpServer>> held;
        // The sockets in `held` keep the ports taken until it is cleared; from then on a connect
        // to deadPort fails.
        const int deadPort = freePorts(3, &held);
        held.clear(); // nothing listens there any more
        auto &manager = EmbeddedRcloneManager::instance();
        // The search for a port begins one above the dead one. The new rclone therefore cannot
        // land on deadPort, and the comparison of the ports below can tell a new address from the
        // old one.
        manager.setFirstPort(deadPort + 1);
        SettingsController::instance().updateLocalRcloneLocation(RcloneServer::executable());
        auto &cc = ConnectionController::instance();
        QCoro::waitFor(cc.setInternalConnection(EmbeddedRcloneManager::makeInternalConnection(deadPort)));
        ConnectionManagerDialog *d = openManager();
        cardButton(embeddedCard(d), QStringLiteral("connect"))->click();
        // The generous limit covers the attempt on the dead port, the start of a process and the
        // test of it.
        QTRY_VERIFY_WITH_TIMEOUT(shownSnackBarText(_window).contains(QStringLiteral("Successfully")), 60000);
        QVERIFY(manager.processId() != 0);
        // The first free port from there (another program may have taken
        // one meanwhile), never the dead one.
        QVERIFY2(manager.port() > deadPort, qPrintable(QString::number(manager.port() - deadPort)));
        // The internal record and the selection are checked separately, because either one left at
        // deadPort would send its requests to a port where nothing listens.
        QCOMPARE(QUrl(cc.internalConnection()->remoteAddress).port(), manager.port());
        QVERIFY(cc.selectedConnection()->isInternal);
        QCOMPARE(QUrl(cc.selectedConnection()->remoteAddress).port(), manager.port());
        DialogHost::closeDialog(d);
    }

    // Two jobs, one child job and one batch job belong to "old", one job and one batch job to
    // "keep". Deletion is tried on the selected connection, then cancelled and at last confirmed
    // for the other, and the rows are counted along the way.
    void deleteAsksAndTakesTheJobs()
    {
        FakeHttpServer fake;
        QVERIFY(fake.listen());
        answerAsRclone(fake);
        auto &cc = ConnectionController::instance();
        addAndSelect(externalConnection(QStringLiteral("keep"), fake.url().toString()));
        QVERIFY(QCoro::waitFor(cc.addConnection(externalConnection(QStringLiteral("old"), fake.url().toString()))));
        awaitTask(Job::insert(savedJob(QStringLiteral("a"), QStringLiteral("old"))));
        awaitTask(Job::insert(savedJob(QStringLiteral("b"), QStringLiteral("old"))));
        // A child job with the title of the job before it. It goes with the connection but is not
        // counted in the question: that says 2, while the table holds 3 rows for "old".
        awaitTask(Job::insert(savedJob(QStringLiteral("b"), QStringLiteral("old"), true)));
        awaitTask(Job::insert(savedJob(QStringLiteral("k"), QStringLiteral("keep"))));
        awaitTask(BatchJob::insert(batchJob(QStringLiteral("batch old"), QStringLiteral("old"))));
        awaitTask(BatchJob::insert(batchJob(QStringLiteral("batch keep"), QStringLiteral("keep"))));
        // Counts a connection's rows in one table. SQL cannot bind a table name, so that is put
        // into the text, while the connection name is bound as a value.
        const auto rowsOf = [this](const QString &table, const QString &name) {
            return _db->sql(QStringLiteral("SELECT id FROM %1 WHERE connectionName = ?").arg(table), {name}).size();
        };

        ConnectionManagerDialog *d = openManager();
        // The selected connection is not deleted, and nothing is asked.
        cardButton(externalCard(d, QStringLiteral("keep")), QStringLiteral("delete"))->click();
        // takeMessage also closes the alert, which would otherwise lie over the manager during the
        // next steps.
        QVERIFY(takeMessage(QStringLiteral("Cannot delete selected connection")).contains(QStringLiteral("Error")));
        QVERIFY(!visibleDialog(QStringLiteral("deleteConnectionDialog")));

        // The question names the jobs that go with it; Cancel keeps all.
        cardButton(externalCard(d, QStringLiteral("old")), QStringLiteral("delete"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(visibleDialog(QStringLiteral("deleteConnectionDialog")), 20000);
        QDialog *question = visibleDialog(QStringLiteral("deleteConnectionDialog"));
        const QString text = dialogText(question);
        QVERIFY2(text.contains(QStringLiteral("Are you sure you want to delete old?")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Saved jobs deleted with this connection: 2")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Batch jobs deleted with this connection: 1")), qPrintable(text));
        qobject_cast<CustomFilledButton *>(question->findChild<QWidget *>(QStringLiteral("cancel")))->click();
        QTRY_VERIFY(!visibleDialog(QStringLiteral("deleteConnectionDialog")));
        QCOMPARE(cc.connections().size(), 2);
        QCOMPARE(rowsOf(QStringLiteral("job"), QStringLiteral("old")), 3);

        cardButton(externalCard(d, QStringLiteral("old")), QStringLiteral("delete"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(visibleDialog(QStringLiteral("deleteConnectionDialog")), 20000);
        visibleDialog(QStringLiteral("deleteConnectionDialog"))->findChild<QPushButton *>(QStringLiteral("confirmDelete"))->click();
        // The card goes at once, the jobs right behind it.
        QTRY_VERIFY(!externalCard(d, QStringLiteral("old")));
        QCOMPARE(cc.connections().size(), 1);
        // The rows go after the card does, hence the retry. The job table is then read just once,
        // so the jobs have to be deleted no later than the batch jobs.
        QTRY_COMPARE(rowsOf(QStringLiteral("batch_job"), QStringLiteral("old")), 0);
        QCOMPARE(rowsOf(QStringLiteral("job"), QStringLiteral("old")), 0);
        QCOMPARE(rowsOf(QStringLiteral("job"), QStringLiteral("keep")), 1);
        QCOMPARE(rowsOf(QStringLiteral("batch_job"), QStringLiteral("keep")), 1);
        DialogHost::closeDialog(d);
    }

    // Delete confirmed, the database refusing to delete the connection's
    // jobs: the failure is logged and shown over the manager, where Delete
    // was pressed, and the jobs stay.
    void failedDeleteIsShownAndLogged()
    {
        FakeHttpServer fake;
        QVERIFY(fake.listen());
        answerAsRclone(fake);
        addAndSelect(externalConnection(QStringLiteral("keep"), fake.url().toString()));
        QVERIFY(QCoro::waitFor(
            ConnectionController::instance().addConnection(externalConnection(QStringLiteral("old"), fake.url().toString()))));
        awaitTask(Job::insert(savedJob(QStringLiteral("a"), QStringLiteral("old"))));
        // SQLite aborts the deletion of any row in this table with the given text, and that text
        // has to turn up in the message the user sees.
        _db->sql(QStringLiteral("CREATE TRIGGER refuse BEFORE DELETE ON job BEGIN SELECT RAISE(ABORT, 'disk says no'); END"));

        ConnectionManagerDialog *d = openManager();
        QVERIFY(d);
        cardButton(externalCard(d, QStringLiteral("old")), QStringLiteral("delete"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(visibleDialog(QStringLiteral("deleteConnectionDialog")), 20000);
        // Emptied right before the press, so that errorLogged() can only find what this deletion
        // has logged.
        Global::logStore().clear();
        visibleDialog(QStringLiteral("deleteConnectionDialog"))->findChild<QPushButton *>(QStringLiteral("confirmDelete"))->click();
        QString shown;
        // The assignment within the condition keeps the text of the try that succeeded, since
        // taking the error a second time may find nothing left.
        QVERIFY(QTest::qWaitFor([&] { return !(shown = takeShownError(d)).isEmpty(); }, 20000));
        const AppLocalizations &l = AppLocalizations::of();
        // The beginning is put together from the localized texts with no reason filled in, so the
        // check does not depend on the language; the database's own words are looked for
        // separately.
        QVERIFY2(shown.startsWith(l.error() + u'|' + l.actionFailed(QString())) && shown.contains(QStringLiteral("disk says no")),
                 qPrintable(shown));
        QVERIFY(errorLogged(QStringLiteral("Delete the connection failed: ")));
        QCOMPARE(_db->sql(QStringLiteral("SELECT id FROM job WHERE connectionName = 'old'")).size(), 1);
        DialogHost::closeDialog(d);
    }

    // Renames the selected connection through the real form and checks that all that hangs on its
    // name follows: jobs, child jobs, batch jobs, the selection and the stored password.
    void renameTakesTheJobsAlong()
    {
        FakeHttpServer fake;
        QVERIFY(fake.listen());
        answerAsRclone(fake);
        auto &cc = ConnectionController::instance();
        addAndSelect(externalConnection(QStringLiteral("old"), fake.url().toString(), QStringLiteral("u"),
                                        QStringLiteral("pw-old")));
        awaitTask(Job::insert(savedJob(QStringLiteral("a"), QStringLiteral("old"))));
        // The child row has to be renamed too, which is why 2 rows are expected under "new" below.
        awaitTask(Job::insert(savedJob(QStringLiteral("a"), QStringLiteral("old"), true)));
        awaitTask(BatchJob::insert(batchJob(QStringLiteral("batch"), QStringLiteral("old"))));

        ConnectionManagerDialog *d = openManager();
        cardButton(externalCard(d, QStringLiteral("old")), QStringLiteral("edit"))->click();
        QTRY_VERIFY(visibleDialog(QStringLiteral("newConnectionDialog")));
        auto *form = qobject_cast<NewConnectionDialog *>(visibleDialog(QStringLiteral("newConnectionDialog")));
        form->displayNameField()->setText(QStringLiteral("new"));
        // Changing the name cleared the form's tested state, so it needs a passed test again
        // before it will save.
        form->testButton()->click();
        QVERIFY(takeMessage(QStringLiteral("Successfully")).size() > 0);
        form->saveButton()->click();
        // Only the new card is waited for. The database and the password store are read at once
        // afterwards, which relies on both being changed before the card appears.
        QTRY_VERIFY_WITH_TIMEOUT(externalCard(d, QStringLiteral("new")), 20000);
        QVERIFY(!externalCard(d, QStringLiteral("old")));
        QCOMPARE(cc.selectedConnection()->displayName, QStringLiteral("new"));
        QCOMPARE(_db->sql(QStringLiteral("SELECT id FROM job WHERE connectionName = 'new'")).size(), 2);
        QCOMPARE(_db->sql(QStringLiteral("SELECT id FROM batch_job WHERE connectionName = 'new'")).size(), 1);
        QCOMPARE(_db->sql(QStringLiteral("SELECT id FROM job WHERE connectionName = 'old'")).size(), 0);
        auto &secure = SecureSharedPreferences::getInstance();
        // Passwords are stored under a key ending in the connection's name, so a rename has to
        // move the entry: the old key must be gone and the new one must hold the same password.
        QVERIFY(!secure.getString(QStringLiteral("tarn.connectionPassword.old")));
        QCOMPARE(secure.getString(QStringLiteral("tarn.connectionPassword.new")),
                 std::optional<QString>(QStringLiteral("pw-old")));
        DialogHost::closeDialog(d);
    }

    // Opening the manager applies the stored selection only when it names
    // another server than the one in force.
    void openingSelectsOnlyOnChange()
    {
        FakeHttpServer fake;
        QVERIFY(fake.listen());
        answerAsRclone(fake);
        auto &cc = ConnectionController::instance();
        addAndSelect(externalConnection(QStringLiteral("one"), fake.url().toString()));
        QVERIFY(QCoro::waitFor(cc.addConnection(externalConnection(QStringLiteral("two"), fake.url().toString()))));
        // The version test updated the selection's version; the stored text
        // still has the one of before.
        QCOMPARE(cc.selectedConnection()->rcloneVersion, QStringLiteral("v1.60.1"));

        // The record in force and the stored text differ in the version alone at this point. The
        // zero counts below show that such a difference does not count as another selection.
        QSignalSpy selections(&cc, &ConnectionController::connectionSelected);
        QSignalSpy rebuilds(&cc, &ConnectionController::schedulerRebuildRequested);
        // openManager waits until the dialog is initialized, so the counts are read after the
        // stored selection has been looked at.
        ConnectionManagerDialog *d = openManager();
        QVERIFY(d->isInitialized());
        QCOMPARE(selections.size(), 0);
        QCOMPARE(rebuilds.size(), 0);
        DialogHost::closeDialog(d);

        // Another screen of this window stored another selection.
        auto two = ConnectionInfo::copy(*cc.connections().last());
        // "two" has the same address and account as "one", so the name is what sets the stored
        // selection apart, and that has to be enough to apply it.
        Preferences::instance().setString(Global::selectedConnectionKey(), QString::fromUtf8(two->toJsonText()));
        d = openManager();
        QCOMPARE(selections.size(), 1);
        QCOMPARE(cc.selectedConnection()->displayName, QStringLiteral("two"));
        DialogHost::closeDialog(d);
    }

    // The exit code is written into the script. One other than 0 has to come back in the message,
    // as the 3 does in the second row.
    void selfUpdate_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("result");
        QTest::newRow("succeeded") << 0 << QStringLiteral("Rclone selfupdate succeeded");
        QTest::newRow("failed") << 3 << QStringLiteral("Rclone selfupdate failed: 3");
    }
    // Follows one update through its question, its running state and its result. The running state
    // is checked before the "go" file is created; after that the script could end at any moment.
    void selfUpdate()
    {
        QFETCH(int, exitCode);
        QFETCH(QString, result);
        QTemporaryDir dir;
        const QString script = writeSelfUpdateScript(dir.path(), exitCode);
        QVERIFY(!script.isEmpty());
        SettingsController::instance().updateLocalRcloneLocation(script);
        // After the update the manager adopts the rclone of ours that answers
        // on the internal connection.
        RcloneServer::Options options;
        options.user = EmbeddedRcloneManager::rcUserName();
        options.password = EmbeddedRcloneManager::rcPassword();
        // rclone checks logins against this password file, so the server accepts the account the
        // application uses for its own rclone.
        options.extraArgs = {QStringLiteral("--rc-htpasswd"), EmbeddedRcloneManager::writeRcPasswordFile()};
        RcloneServer rclone(options);
        QVERIFY(rclone.start());
        auto &cc = ConnectionController::instance();
        QCoro::waitFor(cc.setInternalConnection(EmbeddedRcloneManager::makeInternalConnection(rclone.port())));

        ConnectionManagerDialog *d = openManager();
        cardButton(embeddedCard(d), QStringLiteral("selfUpdate"))->click();
        QTRY_VERIFY(visibleDialog(QStringLiteral("confirmSelfUpdateDialog")));
        QDialog *question = visibleDialog(QStringLiteral("confirmSelfUpdateDialog"));
        // The question has to name the executable that would be updated, which here is the script.
        QCOMPARE(question->findChild<QLabel *>(QStringLiteral("executablePath"))->text(), script);
        question->findChild<QPushButton *>(QStringLiteral("proceed"))->click();
        QTRY_VERIFY(!visibleDialog(QStringLiteral("confirmSelfUpdateDialog")));
        // While it runs the card shows progress instead of its buttons.
        QTRY_VERIFY(d->isSelfUpdating());
        QVERIFY(embeddedCard(d)->findChild<QProgressBar *>(QStringLiteral("selfUpdateProgress")));
        QVERIFY(!cardButton(embeddedCard(d), QStringLiteral("selfUpdate")));
        // Lets the script end with `exitCode`, and from here the update runs to its result.
        touch(dir.filePath(QStringLiteral("go")));
        QTRY_VERIFY_WITH_TIMEOUT(visibleDialog(QStringLiteral("selfUpdateResultDialog")), 20000);
        QCOMPARE(visibleDialog(QStringLiteral("selfUpdateResultDialog"))->findChild<QLabel *>()->text(), result);
        // The running state has to be over by the time the result is shown, and the card has its
        // button back.
        QVERIFY(!d->isSelfUpdating());
        QVERIFY(cardButton(embeddedCard(d), QStringLiteral("selfUpdate")));
        DialogHost::closeDialog(visibleDialog(QStringLiteral("selfUpdateResultDialog")));
        DialogHost::closeDialog(d);
    }

    // Closes the manager while the script is still waiting, then lets the script end. The update
    // has to run to its end without the dialog, and no result is shown for it.
    void selfUpdateGoesOnAfterClosing()
    {
        QTemporaryDir dir;
        const QString script = writeSelfUpdateScript(dir.path(), 0);
        SettingsController::instance().updateLocalRcloneLocation(script);
        RcloneServer::Options options;
        options.user = EmbeddedRcloneManager::rcUserName();
        options.password = EmbeddedRcloneManager::rcPassword();
        options.extraArgs = {QStringLiteral("--rc-htpasswd"), EmbeddedRcloneManager::writeRcPasswordFile()};
        RcloneServer rclone(options);
        QVERIFY(rclone.start());
        auto &cc = ConnectionController::instance();
        QCoro::waitFor(cc.setInternalConnection(EmbeddedRcloneManager::makeInternalConnection(rclone.port())));

        ConnectionManagerDialog *d = openManager();
        // With the dialog closed, a new internal record is the sign that the update is over.
        // Holding the old one keeps it alive, so a new record cannot get the same address and the
        // comparison of pointers stays reliable.
        const ConnectionInfoPtr before = cc.internalConnection();
        cardButton(embeddedCard(d), QStringLiteral("selfUpdate"))->click();
        QTRY_VERIFY(visibleDialog(QStringLiteral("confirmSelfUpdateDialog")));
        visibleDialog(QStringLiteral("confirmSelfUpdateDialog"))->findChild<QPushButton *>(QStringLiteral("proceed"))->click();
        QTRY_VERIFY(d->isSelfUpdating());
        // `d` may be gone after this, so nothing below uses it.
        DialogHost::closeDialog(d);
        touch(dir.filePath(QStringLiteral("go")));
        // The update ends by refreshing the internal connection.
        QTRY_VERIFY_WITH_TIMEOUT(cc.internalConnection() != before, 20000);
        // Gives a result dialog that would follow the refresh time to open before its absence is
        // checked.
        QTest::qWait(100);
        QVERIFY(!visibleDialog(QStringLiteral("selfUpdateResultDialog")));
    }

    // A package-managed rclone is not replaced: the user is told why and
    // where, and nothing is asked or run.
    void packageManagedRcloneIsRefused()
    {
        const QString system = RcloneServer::executable();
        // Whether an update is refused depends on how the tests' rclone was installed, so this
        // case can be tried only on some machines.
        if (!EmbeddedRcloneManager::selfUpdateRefusal(system).contains(QStringLiteral("package manager")))
            QSKIP("the rclone of the tests is not installed by a package manager here");
        SettingsController::instance().updateLocalRcloneLocation(system);
        FakeHttpServer fake;
        QVERIFY(fake.listen());
        answerAsRclone(fake);
        auto &cc = ConnectionController::instance();
        QCoro::waitFor(cc.setInternalConnection(EmbeddedRcloneManager::makeInternalConnection(fake.port())));
        ConnectionManagerDialog *d = openManager();
        // What a newly selected rclone is asked (its mount options, the
        // last of them its mount types) has been asked before the press.
        QTRY_VERIFY(std::any_of(fake.requests().cbegin(), fake.requests().cend(),
                                [](const FakeHttpServer::Request &r) { return r.pathOnly() == "/mount/types"; }));
        // Emptied so that the zero at the end counts nothing but requests caused by the press.
        fake.clearRequests();
        cardButton(embeddedCard(d), QStringLiteral("selfUpdate"))->click();
        const QString message = takeMessage(QStringLiteral("cannot update"));
        QVERIFY2(message.contains(system), qPrintable(message));
        QVERIFY(message.contains(QStringLiteral("package manager")));
        QVERIFY(!visibleDialog(QStringLiteral("confirmSelfUpdateDialog")));
        QVERIFY(!d->isSelfUpdating());
        // Not one request was sent: the refusal is decided without asking the running server
        // anything.
        QCOMPARE(fake.requestCount(), 0);
        DialogHost::closeDialog(d);
    }
};

TARN_TEST_MAIN(TestConnectionManager)
#include "test_connection_manager.moc"
