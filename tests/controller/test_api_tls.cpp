/*
 * Runs rc calls over real TLS against a local server whose certificate no authority has signed,
 * and checks when the client accepts it. Each test starts its own server, and is skipped where
 * that cannot start. Client and server share one thread, so a call is waited for by running the
 * event loop, which also lets the server answer. The tests cover the connection's flag,
 * connections left open between calls, and malformed replies read over TLS.
 */
#include "rc_test_helpers.h"
#include "test_env.h"

#include "controller/api.h"

#include <QProcess>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>

#include <memory>

// An HTTPS server with a self-signed certificate that answers every request
// like core/version.
class SelfSignedServer : public QObject {
public:
    bool start()
    {
        const QString dir = _dir.path();
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                       dir + QStringLiteral("/key.pem"), QStringLiteral("-out"), dir + QStringLiteral("/cert.pem"),
                       QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=127.0.0.1")});
        // Also false when openssl is not installed or takes more than 30 seconds; the callers then
        // skip their test instead of failing it.
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
            return false;
        QFile keyFile(dir + QStringLiteral("/key.pem"));
        QFile certFile(dir + QStringLiteral("/cert.pem"));
        if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly))
            return false;
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
        config.setLocalCertificate(QSslCertificate(certFile.readAll()));
        // Has to be in place before listen(), as each handshake presents the key and certificate
        // from this configuration.
        _server.setSslConfiguration(config);
        connect(&_server, &QSslServer::pendingConnectionAvailable, this, [this]() {
            while (auto *socket = qobject_cast<QSslSocket *>(_server.nextPendingConnection())) {
                // What came of the request being read, on this connection.
                auto buffer = std::make_shared<QByteArray>();
                connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer]() {
                    *buffer += socket->readAll();
                    // The blank line ending the head is enough to answer; the request's body is
                    // not waited for. Body bytes that come later stay in front of the next head,
                    // where this search still finds that head's blank line.
                    if (!buffer->contains("\r\n\r\n"))
                        return;
                    // Without this the old blank line would match again on the next read, and one
                    // request could be answered twice.
                    buffer->clear();
                    // A set answer leaves the connection open whatever keepAlive says, so a
                    // failure the client reports comes from the bytes and not from a close.
                    if (!answer.isEmpty()) {
                        socket->write(answer);
                        return;
                    }
                    const QByteArray body = R"({"version":"v1.60.1","os":"linux"})";
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                  + QByteArray(keepAlive ? "" : "Connection: close\r\n") + "Content-Length: "
                                  + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    // Closes only once the reply just queued has been written out.
                    if (!keepAlive)
                        socket->disconnectFromHost();
                });
                connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // No port is given, so the system picks a free one; address() is of use only after this
        // has succeeded.
        return _server.listen(QHostAddress::LocalHost);
    }
    QString address() const { return QStringLiteral("https://127.0.0.1:%1").arg(_server.serverPort()); }
    // One rc call to this server, whether or not it checks the certificate.
    API::Reply call(bool skipCheck, API::Timing timing = API::Timing::Short) const
    {
        const QUrl url(address() + QStringLiteral("/core/version"));
        return QCoro::waitFor(API::send(url, "{}", API::httpHeader(), skipCheck, timing));
    }
    // Connections stay open for further requests.
    bool keepAlive = false;
    // When set, the bytes written as they stand for every request instead.
    QByteArray answer;

private:
    QTemporaryDir _dir; // the key and the certificate
    QSslServer _server;
};

// Certificates are checked unless the connection turns that off.
class TestApiTls : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        TestEnv::freshPreferences();
        APICallLogNotifier::instance().clearLogs();
    }
    // The controller outlives a test, so a connection selected in one would otherwise still be
    // selected in the next.
    void cleanup() { ConnectionController::resetInstance(); }

    void untrustedCertificate_data()
    {
        QTest::addColumn<bool>("disableCheck");
        QTest::newRow("checked") << false;
        QTest::newRow("check turned off") << true;
    }
    void untrustedCertificate()
    {
        QFETCH(bool, disableCheck);
        SelfSignedServer server;
        if (!server.start())
            QSKIP("no TLS server (openssl or Qt TLS backend missing)");
        auto c = std::make_shared<ConnectionInfo>(false, disableCheck, QStringLiteral("tls"), server.address(),
                                                  QString(), QString(), false);
        auto screen = makeScreen();
        const GetVersionResult r = QCoro::waitFor(API::getVersion(c, screen.get()));
        // The flag is the only difference between the two rows, so it is also the expected
        // outcome: false must fail, true must pass.
        QCOMPARE(r.passed(), disableCheck);
        QCOMPARE(r.completed, disableCheck);
        if (!disableCheck) {
            QCOMPARE(logRows()[0].status, OperationStatus::exception);
            QCOMPARE(c->os(), QStringLiteral("N/A"));
        }

        // Calls to the selected connection follow its flag too.
        ConnectionController::instance().setSelectedConnection(c);
        QCOMPARE(API::disableSSLVerification(), disableCheck);
        // The server sends its version reply for this path too; only whether the transport
        // succeeded matters here.
        const API::Reply reply = QCoro::waitFor(API::post(QStringLiteral("core/stats"), "{}"));
        QCOMPARE(reply.transportFailed(), !disableCheck);
        QCOMPARE(reply.sslError, !disableCheck);
    }

    // A call that skips the check never lets a later checked call to the
    // same server through on its open connection.
    void skippedCheckDoesNotCarryOver_data()
    {
        QTest::addColumn<bool>("longCalls");
        QTest::newRow("short calls") << false;
        QTest::newRow("long calls") << true;
    }
    void skippedCheckDoesNotCarryOver()
    {
        QFETCH(bool, longCalls);
        SelfSignedServer server;
        // If the server closed after each answer, no open connection would be left for a later
        // call to reuse.
        server.keepAlive = true;
        if (!server.start())
            QSKIP("no TLS server (openssl or Qt TLS backend missing)");
        const API::Timing timing = longCalls ? API::Timing::Long : API::Timing::Short;
        // The third and fifth calls matter most: each is checked and follows a skipped one that
        // got its 200 and left a connection open. They must still end with an SSL error and status
        // 0. The first shows that the certificate is refused with nothing open yet.
        for (const bool skipCheck : {false, true, false, true, false}) {
            const API::Reply reply = server.call(skipCheck, timing);
            QCOMPARE(reply.sslError, !skipCheck);
            QCOMPARE(reply.status, skipCheck ? 200 : 0);
        }
    }

    // Over https as over http, a reply that goes wrong after a head of 200
    // is a failure, never that status with the body read so far.
    void failureAfterAHead_data()
    {
        QTest::addColumn<QByteArray>("answer");
        // The first chunk is sound, so five body bytes have been read when the bad chunk size
        // comes.
        const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n";
        QTest::newRow("chunk size zz") << chunked + "zz\r\nabc\r\n0\r\n\r\n";
        QTest::newRow("chunk size -1") << chunked + "-1\r\nabc\r\n0\r\n\r\n";
        QTest::newRow("two lengths") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 3\r\n\r\nhello");
    }
    void failureAfterAHead()
    {
        QFETCH(QByteArray, answer);
        SelfSignedServer server;
        server.answer = answer;
        if (!server.start())
            QSKIP("no TLS server (openssl or Qt TLS backend missing)");
        // Skips the check so that the handshake succeeds and the malformed reply is reached at
        // all.
        const API::Reply reply = server.call(true);
        QVERIFY2(reply.error.startsWith(QStringLiteral("Invalid HTTP reply: ")), qPrintable(reply.error));
        // Neither the 200 already read nor the "hello" that came with it may reach the caller.
        QCOMPARE(reply.status, 0);
        QCOMPARE(reply.body, QByteArray());
    }
};

TARN_TEST_MAIN(TestApiTls)
#include "test_api_tls.moc"
