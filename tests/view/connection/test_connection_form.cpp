/*
 * Drives the connection form through its widgets and checks what it shows, when it lets a save
 * through, and what a save leaves in the preferences and the encrypted store. A test opens the
 * form with openForm, fills it, presses Test through runTest and Save through pressSave, then
 * awaits the task kept in OpenForm to learn whether the form ended with a save. The servers behind
 * it are a real rclone, a fake HTTP server answering like one, or a small TLS server with a
 * self-signed certificate. Preferences, settings and connections are singletons of the whole
 * process, so init renews them before each test and registers the window the form opens over.
 */
#include "connection_test_util.h"
#include "fake_http_server.h"
#include "free_ports.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/connection_controller.h"
#include "controller/shared_state/api_call_log_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "util/global.h"
#include "db/preferences.h"
#include "db/secure_storage.h"
#include "view/components/dialog_host.h"
#include "view/connection/new_connection_dlg.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QToolButton>

namespace {
// An HTTPS server on 127.0.0.1 with a certificate of its own making that
// answers every request like core/version.
class SelfSignedRcServer : public QObject {
public:
    // Has openssl write a one-day key and certificate into `dir`, loads both and starts listening.
    // False means that some step did not work out; the caller then skips its test instead of
    // failing it.
    bool start(const QString &dir)
    {
        QProcess openssl;
        // -nodes leaves the key unencrypted, so QSslKey can read it below without a passphrase.
        // The arguments go as a list with no shell between, so a directory name with blanks needs
        // no quoting.
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                       dir + QStringLiteral("/key.pem"), QStringLiteral("-out"), dir + QStringLiteral("/cert.pem"),
                       QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=127.0.0.1")});
        // waitForFinished is also false when the program could not be started, so a machine
        // without openssl ends here too.
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
            return false;
        QFile keyFile(dir + QStringLiteral("/key.pem"));
        QFile certFile(dir + QStringLiteral("/cert.pem"));
        if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly))
            return false;
        // Starting from the default configuration keeps Qt's own protocol and cipher settings;
        // just the key and the certificate are added.
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
        config.setLocalCertificate(QSslCertificate(certFile.readAll()));
        _server.setSslConfiguration(config);
        // QSslServer queues a socket once its TLS handshake is done, so a client that rejects the
        // certificate does not get as far as sending a request.
        connect(&_server, &QSslServer::pendingConnectionAvailable, this, [this]() {
            // One signal may stand for several waiting sockets, so the queue is drained;
            // nextPendingConnection gives null when it is empty, which ends the loop.
            while (auto *socket = qobject_cast<QSslSocket *>(_server.nextPendingConnection())) {
                // A request can arrive in several pieces, so each connection collects its own. The
                // lambda shares ownership of the buffer, which therefore lives as long as the
                // socket's signal connection.
                auto buffer = std::make_shared<QByteArray>();
                connect(socket, &QSslSocket::readyRead, socket, [socket, buffer]() {
                    *buffer += socket->readAll();
                    // The blank line ends the request's headers. A body is not waited for, since
                    // the answer is the same whatever was asked.
                    if (!buffer->contains("\r\n\r\n"))
                        return;
                    const QByteArray body = R"({"version":"v1.60.1","os":"linux"})";
                    // The length is computed from the body, and "Connection: close" announces the
                    // disconnect that follows, so the client does not try to reuse the connection.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                                  "Content-Length: "
                                  + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    // disconnectFromHost still sends what is waiting to be written before it
                    // closes, so the answer is not cut short.
                    socket->disconnectFromHost();
                });
                // The sockets belong to the server and would otherwise pile up until it is
                // destroyed.
                connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // With no port given the system picks a free one, which address() then reports.
        return _server.listen(QHostAddress::LocalHost);
    }
    // Of use only after start() has succeeded: the port is 0 until the server listens.
    QString address() const { return QStringLiteral("https://127.0.0.1:%1").arg(_server.serverPort()); }

private:
    QSslServer _server;
};

// Opens the form over the main page and hands it back with the task that
// waits for its result.
struct OpenForm {
    // Not owned here; null when the dialog on top was not the connection form.
    NewConnectionDialog *dialog = nullptr;
    // Gives true after a save and false when the form was closed without one. A test moves the
    // task out to await it, so that can be done once per form.
    std::unique_ptr<QCoro::Task<bool>> result;
};

// Starts show() without awaiting it, so the form stays open while the test goes on. A null
// `toEdit` opens a form for a new connection, a record opens it for editing. The add action is
// handed over in both cases; nameRules shows that an edit still replaces its record instead of
// adding one.
OpenForm openForm(ConnectionInfoPtr toEdit = nullptr)
{
    OpenForm f;
    const NewConnectionDialog::SaveAction add = [](ConnectionInfoPtr c) {
        return ConnectionController::instance().addConnection(c);
    };
    // A QCoro task runs at once up to its first suspension. The topDialog() call after this relies
    // on that: the form is looked up without any wait.
    f.result = std::make_unique<QCoro::Task<bool>>(NewConnectionDialog::show(MainPageContext::get(), add, toEdit));
    f.dialog = qobject_cast<NewConnectionDialog *>(topDialog());
    return f;
}

// Runs the form's test and answers the message it shows; returns its text.
QString runTest(NewConnectionDialog *form)
{
    form->testButton()->click();
    // With an empty part takeMessage accepts the first message that has any text, so it is up to
    // the caller to judge the wording.
    const QString text = takeMessage(QString());
    return text;
}

// Presses Save; returns the message it shows, or "" when the form closed.
QString pressSave(NewConnectionDialog *form)
{
    // A successful save may delete the form during the wait. The guard turns null then, which is
    // how the loop learns that the form is gone.
    QPointer<NewConnectionDialog> guard(form);
    form->saveButton()->click();
    QString text;
    const bool settled = QTest::qWaitFor([&]() {
        if (!guard)
            return true;
        QDialog *d = topDialog();
        // The form itself can be the dialog on top and is not its own message. Messages without
        // text are passed over, so that an empty result stays reserved for a closed form.
        if (d != guard && isMessage(d) && !dialogText(d).isEmpty()) {
            // The text is read first, because the labels may go with the dialog when it is closed.
            text = dialogText(d);
            DialogHost::closeDialog(d);
            return true;
        }
        return false;
    }, 20000);
    // After a timeout the result is a text that is neither empty nor one of the expected refusals,
    // so both kinds of check made by the callers fail.
    return settled ? text : QStringLiteral("<neither a message nor closed>");
}

// Sets the four text fields and leaves both boxes as they are; a caller that needs another state
// sets them itself. Changing a field clears a passed test, so the form is filled before runTest,
// not after it.
void fill(NewConnectionDialog *form, const QString &name, const QString &address, const QString &user,
          const QString &password)
{
    form->displayNameField()->setText(name);
    form->remoteAddressField()->setText(address);
    form->userNameField()->setText(user);
    form->passwordField()->setText(password);
}
} // namespace

// The connection form: its fields, the connection test against real and
// faked servers, when it may save, and what it stores.
class TestConnectionForm : public QObject {
    Q_OBJECT

    QMainWindow *_window = nullptr;
    // Made anew for each test, so neither its requests nor its handler carry over. Its URL has to
    // be read within the test.
    FakeHttpServer *_fake = nullptr;

private Q_SLOTS:
    void init()
    {
        // The stores are renewed before the controllers that use them, so a new controller cannot
        // pick up connections of the test before.
        TestEnv::freshPreferences();
        SecureSharedPreferences::resetInstance();
        SettingsController::resetInstance();
        ConnectionController::resetInstance();
        // testAgainstRealRclone reads the first row of the log, so rows of earlier tests must be
        // gone.
        APICallLogNotifier::instance().clearLogs();
        _window = new QMainWindow;
        _window->resize(1000, 760);
        _window->show();
        MainPageContext::set(_window);
        _fake = new FakeHttpServer;
        // When a check in init fails, Qt Test does not run the test function, so no test meets a
        // server that is not listening.
        QVERIFY(_fake->listen());
        answerAsRclone(*_fake);
    }
    void cleanup()
    {
        // Cleared before the window is deleted, so that nobody can get a dangling pointer from the
        // context in between.
        MainPageContext::set(nullptr);
        delete _window;
        delete _fake;
        // Events still queued by the window and its dialogs run here, while the controller they
        // may refer to still exists.
        QCoreApplication::processEvents();
        ConnectionController::resetInstance();
    }

    // Covers both ways to open the form, and that leaving either one without a save gives false.
    void freshAndEditedForms()
    {
        OpenForm f = openForm();
        QVERIFY(f.dialog);
        QCOMPARE(f.dialog->findChild<QLabel *>(QStringLiteral("dialogTitle"))->text(), QStringLiteral("New Connection"));
        QCOMPARE(f.dialog->remoteAddressField()->text(), QStringLiteral("http://127.0.0.1:5572"));
        QVERIFY(f.dialog->useAccountBox()->isChecked());
        QVERIFY(!f.dialog->disableSSLVerificationBox()->isChecked());
        QVERIFY(f.dialog->userNameField()->isVisible());
        QVERIFY(f.dialog->passwordField()->isVisible());
        QCOMPARE(f.dialog->passwordField()->echoMode(), QLineEdit::Password);
        // Name, user name and password are empty: three hints.
        int visibleHints = 0;
        // Each match adds 1, as the bool converts to an int. isVisible leaves out a hint that
        // exists but is hidden.
        for (QLabel *l : f.dialog->findChildren<QLabel *>())
            visibleHints += l->text() == QLatin1String("This field is required") && l->isVisible();
        QCOMPARE(visibleHints, 3);
        f.dialog->useAccountBox()->setChecked(false);
        QVERIFY(!f.dialog->userNameField()->isVisible());
        // The close icon closes without a result.
        f.dialog->findChild<QToolButton *>(QStringLiteral("closeIcon"))->click();
        // waitFor runs an event loop until the task is done, so this line also depends on the
        // click having closed the form.
        QVERIFY(!QCoro::waitFor(std::move(*f.result)));

        // Editing starts from a copy; the given record stays as it was.
        auto given = externalConnection(QStringLiteral("nas"), QStringLiteral("http://10.0.0.5:5572"),
                                        QStringLiteral("alice"), QStringLiteral("secret"));
        // A fresh form has this box unchecked, so a checked box below can only come from the
        // record.
        given->disableSSLVerification = true;
        OpenForm e = openForm(given);
        QCOMPARE(e.dialog->findChild<QLabel *>(QStringLiteral("dialogTitle"))->text(), QStringLiteral("Edit Connection"));
        QCOMPARE(e.dialog->displayNameField()->text(), QStringLiteral("nas"));
        QCOMPARE(e.dialog->passwordField()->text(), QStringLiteral("secret"));
        QVERIFY(e.dialog->disableSSLVerificationBox()->isChecked());
        e.dialog->displayNameField()->setText(QStringLiteral("changed"));
        // The test holds the same record it handed to the form, so a form that edited it in place
        // would show up here.
        QCOMPARE(given->displayName, QStringLiteral("nas"));
        DialogHost::closeDialog(e.dialog);
        QVERIFY(!QCoro::waitFor(std::move(*e.result)));
    }

    // Against a second real rclone: the right account, a wrong password,
    // no account, and an address where nothing listens.
    void testAgainstRealRclone()
    {
        RcloneServer rclone;
        QVERIFY(rclone.start());
        // A port that was free a moment ago: nothing listens on it, so the connect is refused.
        const int closedPort = freePorts(1);
        struct Case {
            const char *name;
            QString address;
            bool useAccount;
            QString password;
            bool passes;
            QString message;
        };
        // The two account failures reach the server and are turned away there. The last case fails
        // before any HTTP is spoken, and just the word "refused" is compared, since the rest of
        // that text comes from the network layer.
        const QList<Case> cases{
            {"right password", rclone.address(), true, rclone.password(), true,
             QStringLiteral("Successfully connected to the server")},
            {"wrong password", rclone.address(), true, QStringLiteral("wrong"), false,
             QStringLiteral("Failed to getVersion. Response: Unauthorized")},
            {"no account", rclone.address(), false, QString(), false,
             QStringLiteral("Failed to getVersion. Response: Unauthorized")},
            {"nothing listens", QStringLiteral("http://127.0.0.1:%1").arg(closedPort), true, rclone.password(), false,
             QStringLiteral("refused")},
        };
        // One form serves all the cases, so each round also has to replace the result of the one
        // before: the first passes, and the second must bring isTested() back to false.
        OpenForm f = openForm();
        for (const Case &c : cases) {
            fill(f.dialog, QStringLiteral("second"), c.address, rclone.user(), c.password);
            // Set in every round, because fill() leaves the box alone and "no account" would
            // otherwise carry over into the case after it.
            f.dialog->useAccountBox()->setChecked(c.useAccount);
            const QString text = runTest(f.dialog);
            QVERIFY2(text.contains(c.message, Qt::CaseInsensitive), qPrintable(QString::fromLatin1(c.name) + QStringLiteral(": ") + text));
            QCOMPARE(f.dialog->isTested(), c.passes);
            // Comparing with c.passes checks both directions: a passed test leaves a version
            // starting with "v", a failed one must not, even after an earlier success.
            QCOMPARE(f.dialog->connectionInfo()->rcloneVersion.startsWith(QLatin1Char('v')), c.passes);
            if (!c.passes)
                QCOMPARE(f.dialog->connectionInfo()->os(), QStringLiteral("N/A"));
            // The test writes its operation-log row.
            QCOMPARE(APICallLogNotifier::instance().state()->logs.first().jobGroupType, QStringLiteral("getVersion"));
        }
        DialogHost::closeDialog(f.dialog);
    }

    // The same server is tested twice, and nothing but the box changes in between, so the
    // different outcomes can only come from the certificate check.
    void certificateCheckFollowsTheBox()
    {
        QTemporaryDir dir;
        SelfSignedRcServer server;
        if (!server.start(dir.path()))
            QSKIP("openssl cannot make a certificate here");
        OpenForm f = openForm();
        fill(f.dialog, QStringLiteral("tls"), server.address(), QStringLiteral("u"), QStringLiteral("p"));
        QVERIFY(!runTest(f.dialog).contains(QStringLiteral("Successfully")));
        QVERIFY(!f.dialog->isTested());
        f.dialog->disableSSLVerificationBox()->setChecked(true);
        QVERIFY(runTest(f.dialog).contains(QStringLiteral("Successfully connected to the server")));
        QVERIFY(f.dialog->isTested());
        DialogHost::closeDialog(f.dialog);
    }

    // After a passed test, any change to how the server is reached needs a
    // new test before the form saves.
    void changesClearTheTest_data()
    {
        // The row name doubles as the value the test branches on. The last branch there is a plain
        // else, so a new row without a branch of its own would toggle the certificate box.
        QTest::addColumn<QString>("change");
        for (const char *c : {"name", "address", "user", "password", "account box", "certificate box"})
            QTest::newRow(c) << QString::fromLatin1(c);
    }
    void changesClearTheTest()
    {
        QFETCH(QString, change);
        OpenForm f = openForm();
        fill(f.dialog, QStringLiteral("fake"), _fake->url().toString(), QStringLiteral("u"), QStringLiteral("p"));
        QVERIFY(runTest(f.dialog).contains(QStringLiteral("Successfully")));
        QVERIFY(f.dialog->isTested());
        // Each change leaves something the fake server still accepts, because it answers without
        // looking at the account. That is what lets the second test pass; the added slash alters
        // the address text but not the server reached.
        if (change == QLatin1String("name"))
            f.dialog->displayNameField()->setText(QStringLiteral("fake2"));
        else if (change == QLatin1String("address"))
            f.dialog->remoteAddressField()->setText(_fake->url().toString() + QLatin1Char('/'));
        else if (change == QLatin1String("user"))
            f.dialog->userNameField()->setText(QStringLiteral("u2"));
        else if (change == QLatin1String("password"))
            f.dialog->passwordField()->setText(QStringLiteral("p2"));
        else if (change == QLatin1String("account box"))
            f.dialog->useAccountBox()->setChecked(false);
        else
            f.dialog->disableSSLVerificationBox()->setChecked(true);
        QVERIFY(!f.dialog->isTested());
        QVERIFY(pressSave(f.dialog).contains(QStringLiteral("Test connection must be successful before saving.")));
        // The refused save must not have got as far as the add action.
        QVERIFY(ConnectionController::instance().connections().isEmpty());
        // A new test lets it save.
        QVERIFY(runTest(f.dialog).contains(QStringLiteral("Successfully")));
        QCOMPARE(pressSave(f.dialog), QString());
        QVERIFY(QCoro::waitFor(std::move(*f.result)));
        QCOMPARE(ConnectionController::instance().connections().size(), 1);
    }

    // Each row types one name while alpha and beta are stored. Together they settle that names are
    // compared with regard to case, that blanks count as a name, that the embedded rclone's name
    // is reserved, and that an edited record does not collide with itself.
    void nameRules_data()
    {
        QTest::addColumn<QString>("edited"); // "" creates a connection
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("refusal"); // "" saves
        const QString exists = QStringLiteral("Display name already exists");
        QTest::newRow("empty") << QString() << QString() << QStringLiteral("Display name cannot be empty");
        QTest::newRow("taken") << QString() << QStringLiteral("alpha") << exists;
        QTest::newRow("embedded name") << QString() << QStringLiteral("Embedded Rclone") << exists;
        QTest::newRow("other case") << QString() << QStringLiteral("ALPHA") << QString();
        QTest::newRow("blanks") << QString() << QStringLiteral("   ") << QString();
        QTest::newRow("edit keeps its name") << QStringLiteral("alpha") << QStringLiteral("alpha") << QString();
        QTest::newRow("edit onto another") << QStringLiteral("alpha") << QStringLiteral("beta") << exists;
        QTest::newRow("edit onto embedded") << QStringLiteral("alpha") << QStringLiteral("Embedded Rclone") << exists;
        QTest::newRow("edit renames") << QStringLiteral("alpha") << QStringLiteral("gamma") << QString();
    }
    // Compares the whole list of names at the end, so a save that was refused but changed
    // something all the same is caught too.
    void nameRules()
    {
        QFETCH(QString, edited);
        QFETCH(QString, name);
        QFETCH(QString, refusal);
        auto &cc = ConnectionController::instance();
        const QString address = _fake->url().toString();
        QVERIFY(QCoro::waitFor(cc.addConnection(externalConnection(QStringLiteral("alpha"), address))));
        QVERIFY(QCoro::waitFor(cc.addConnection(externalConnection(QStringLiteral("beta"), address))));
        // Connections keep the order in which they were added, so first() is alpha, which is the
        // only record the rows edit.
        OpenForm f = openForm(edited.isEmpty() ? nullptr : cc.connections().first());
        f.dialog->displayNameField()->setText(name);
        // An edit brings address and account from its record and needs just the name; a new
        // connection needs all four fields.
        if (edited.isEmpty())
            fill(f.dialog, name, address, QStringLiteral("u"), QStringLiteral("p"));
        // The connection test passes for every row, even with an empty or taken name: the name is
        // judged at Save.
        QVERIFY(runTest(f.dialog).contains(QStringLiteral("Successfully")));
        const QString message = pressSave(f.dialog);
        if (refusal.isEmpty()) {
            QCOMPARE(message, QString());
            QVERIFY(QCoro::waitFor(std::move(*f.result)));
        } else {
            QVERIFY2(message.contains(refusal), qPrintable(message));
            DialogHost::closeDialog(f.dialog);
            QVERIFY(!QCoro::waitFor(std::move(*f.result)));
        }
        QStringList names;
        for (const auto &c : cc.connections())
            names << c->displayName;
        QStringList expected{QStringLiteral("alpha"), QStringLiteral("beta")};
        // An accepted new name goes to the end, an accepted edit takes alpha's place. With "gamma"
        // the list becomes gamma, beta; after a refusal it is still alpha, beta.
        if (refusal.isEmpty()) {
            if (edited.isEmpty())
                expected << name;
            else
                expected[0] = name;
        }
        QCOMPARE(names, expected);
    }

    // What a save stores: the tested os and version, the password only in
    // the encrypted store. A form closed after its test stores nothing.
    void storedForm()
    {
        OpenForm closed = openForm();
        fill(closed.dialog, QStringLiteral("never"), _fake->url().toString(), QStringLiteral("u"),
             QStringLiteral("p"));
        QVERIFY(runTest(closed.dialog).contains(QStringLiteral("Successfully")));
        closed.dialog->findChild<QToolButton *>(QStringLiteral("closeIcon"))->click();
        QVERIFY(!QCoro::waitFor(std::move(*closed.result)));
        QVERIFY(ConnectionController::instance().connections().isEmpty());
        // Asks for the key itself, so even an empty list written by the closed form would be
        // noticed.
        QVERIFY(!Preferences::instance().contains(QStringLiteral("connections")));

        OpenForm f = openForm();
        const QString secret = QStringLiteral("s3cr3t-") + QStringLiteral("value");
        fill(f.dialog, QStringLiteral("home"), _fake->url().toString(), QStringLiteral("bob"), secret);
        QVERIFY(runTest(f.dialog).contains(QStringLiteral("Successfully")));
        QCOMPARE(pressSave(f.dialog), QString());
        QVERIFY(QCoro::waitFor(std::move(*f.result)));

        // An absent key becomes an empty list, which then fails the size check below.
        const QStringList stored =
            Preferences::instance().getStringList(QStringLiteral("connections")).value_or(QStringList());
        QCOMPARE(stored.size(), 1);
        // Searches the raw text, so the password would be found under whatever key it was stored;
        // the check of the "password" field alone could not tell that.
        QVERIFY(!stored.first().contains(secret));
        const QJsonObject json = QJsonDocument::fromJson(stored.first().toUtf8()).object();
        QCOMPARE(json.value(QStringLiteral("password")).toString(), QString());
        QCOMPARE(json.value(QStringLiteral("userName")).toString(), QStringLiteral("bob"));
        QCOMPARE(json.value(QStringLiteral("rcloneVersion")).toString(), QStringLiteral("v1.60.1"));
        QCOMPARE(json.value(QStringLiteral("os")).toString(), QStringLiteral("linux"));
        QCOMPARE(SecureSharedPreferences::getInstance().getString(ConnectionController::passwordKey(
                     *ConnectionController::instance().connections().first())),
                 std::optional<QString>(secret));
        // The only connection is selected, and the selection text holds no
        // password either.
        QVERIFY(!Preferences::instance().getString(Global::selectedConnectionKey()).value_or(QString()).contains(secret));
    }

    void accountInClearWarning_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("useAccount");
        QTest::addColumn<bool>("warns");
        QTest::newRow("loopback") << QStringLiteral("http://127.0.0.1:5572") << true << false;
        QTest::newRow("loopback range") << QStringLiteral("http://127.0.1.1:5572") << true << false;
        QTest::newRow("localhost") << QStringLiteral("http://LocalHost:5572") << true << false;
        QTest::newRow("ipv6 loopback") << QStringLiteral("http://[::1]:5572") << true << false;
        QTest::newRow("lan address") << QStringLiteral("http://192.168.1.20:5572") << true << true;
        QTest::newRow("host name") << QStringLiteral("http://nas.lan:5572") << true << true;
        QTest::newRow("upper-case scheme") << QStringLiteral("HTTP://10.0.0.2:5572") << true << true;
        QTest::newRow("https") << QStringLiteral("https://192.168.1.20:5572") << true << false;
        QTest::newRow("no account") << QStringLiteral("http://192.168.1.20:5572") << false << false;
        QTest::newRow("not an address yet") << QStringLiteral("http://") << true << false;
    }
    // Neither Test nor Save is pressed: the warning has to follow the box and the address alone,
    // so none of these hosts needs to exist.
    void accountInClearWarning()
    {
        QFETCH(QString, address);
        QFETCH(bool, useAccount);
        QFETCH(bool, warns);
        OpenForm f = openForm();
        f.dialog->useAccountBox()->setChecked(useAccount);
        f.dialog->remoteAddressField()->setText(address);
        // isVisible() also needs every parent to be shown, which holds because init shows the main
        // window.
        QCOMPARE(f.dialog->clearAccountWarning()->isVisible(), warns);
        DialogHost::closeDialog(f.dialog);
    }
};

TARN_TEST_MAIN(TestConnectionForm)
#include "test_connection_form.moc"
