#include "fake_http_server.h"
#include "rc_test_helpers.h"
#include "test_env.h"

#include "controller/api.h"

#include <qcoro6/qcoro/qcorotask.h>

// How short rc calls' replies reach the callers over plain http: whole
// bodies however they are framed, status replies as statuses, dropped
// connections as transport failures ("Connection closed", also for a reply
// cut short, never a short body taken for the whole), and connections kept
// open and opened again when the peer closed them.
class TestApiTransport : public QObject {
    Q_OBJECT

    static API::Reply call() { return QCoro::waitFor(API::post(QStringLiteral("core/stats"), "{}")); }

private Q_SLOTS:
    void init() { TestEnv::freshPreferences(); }
    void cleanup() { ConnectionController::resetInstance(); }

    void repliesAndFailures_data()
    {
        QTest::addColumn<FakeHttpServer::Response>("response");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");

        const QByteArray big = QByteArray("{\"a\":\"") + QByteArray(300 * 1024, 'x') + "\"}";
        using R = FakeHttpServer::Response;
        R chunked = R::text(big);
        chunked.chunked = true;
        chunked.chunkBytes = 1000;
        R tinyChunks = R::text("{\"bytes\":12345}");
        tinyChunks.chunked = true;
        tinyChunks.chunkBytes = 1;
        R closing = R::json({{"error", "broken"}}, 500);
        closing.close = true;
        R cutBody = R::text(big);
        cutBody.dropAfterBodyBytes = 100 * 1024;
        R cutChunk = chunked;
        cutChunk.dropAfterBodyBytes = 100 * 1024;
        R cutChunkEnd = tinyChunks;
        cutChunkEnd.dropAfterBodyBytes = 15 * 8; // before the last chunk
        R dropped;
        dropped.abort = true;
        R slowChunks = tinyChunks;
        slowChunks.delayBeforeBodyMs = 50;

        QTest::newRow("length") << R::text(big) << 200 << "OK" << big << "";
        QTest::newRow("chunked") << chunked << 200 << "OK" << big << "";
        QTest::newRow("one-byte chunks") << tinyChunks << 200 << "OK" << QByteArray("{\"bytes\":12345}") << "";
        QTest::newRow("chunks after a pause") << slowChunks << 200 << "OK" << QByteArray("{\"bytes\":12345}") << "";
        QTest::newRow("401") << R::text("Unauthorized", 401) << 401 << "Unauthorized" << QByteArray("Unauthorized")
                             << "";
        QTest::newRow("500, then closed") << closing << 500 << "Internal Server Error"
                                          << QByteArray("{\"error\":\"broken\"}") << "";
        QTest::newRow("dropped mid-body") << cutBody << 0 << "" << QByteArray() << "Connection closed";
        QTest::newRow("dropped mid-chunk") << cutChunk << 0 << "" << QByteArray() << "Connection closed";
        QTest::newRow("dropped before the last chunk") << cutChunkEnd << 0 << "" << QByteArray()
                                                       << "Connection closed";
        QTest::newRow("dropped before answering") << dropped << 0 << "" << QByteArray() << "Connection closed";
    }
    void repliesAndFailures()
    {
        QFETCH(FakeHttpServer::Response, response);
        QFETCH(int, status);
        QFETCH(QString, reason);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([response](const FakeHttpServer::Request &) { return response; });
        selectConnection(server.url().toString());

        const API::Reply reply = call();
        QCOMPARE(reply.error, error);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.reason, reason);
        QCOMPARE(reply.body.size(), body.size());
        QCOMPARE(reply.body, body);
        QCOMPARE(reply.socketError, !error.isEmpty());
        QVERIFY(!reply.timedOut);
        // A connection given up on is not used again: the next call is answered.
        server.setHandler([](const FakeHttpServer::Request &) { return FakeHttpServer::Response::json({{"n", 1}}); });
        QCOMPARE(call().body, QByteArray("{\"n\":1}"));
    }

    // Calls in a row share one connection; one the peer closed while idle,
    // or closed as the next request went out (before answering it), is
    // replaced by a new one without the caller seeing a failure. A call
    // dropped on a new connection fails and is not sent again.
    void connectionsAreKeptAndRenewed()
    {
        using R = FakeHttpServer::Response;
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const FakeHttpServer::Request &) { return R::json({{"n", 1}}); });
        selectConnection(server.url().toString());
        for (int i = 0; i < 4; ++i)
            QCOMPARE(call().status, 200);
        QCOMPARE(server.connectionCount(), 1);

        R idleClose = R::json({{"n", 2}});
        idleClose.closeUnannounced = true;
        server.enqueue(idleClose);
        QCOMPARE(call().body, QByteArray("{\"n\":2}"));
        QCOMPARE(call().body, QByteArray("{\"n\":1}"));
        QCOMPARE(server.connectionCount(), 2);

        R dropped;
        dropped.abort = true;
        server.enqueue(dropped);
        server.clearRequests();
        QCOMPARE(call().body, QByteArray("{\"n\":1}"));
        QCOMPARE(server.requestCount(), 2);
        QCOMPARE(server.connectionCount(), 3);

        server.enqueue(dropped);
        server.enqueue(dropped);
        server.clearRequests();
        const API::Reply reused = call();
        QCOMPARE(reused.error, QStringLiteral("Connection closed"));
        QCOMPARE(server.requestCount(), 2);

        server.enqueue(dropped);
        server.clearRequests();
        QCOMPARE(call().error, QStringLiteral("Connection closed"));
        QCOMPARE(server.requestCount(), 1);
    }

    // An address ending in "/" reaches the same endpoint.
    void trailingSlashInTheAddress()
    {
        FakeHttpServer server;
        selectScripted(server);
        selectConnection(server.url().toString() + QLatin1Char('/'));
        QCOMPARE(call().status, 200);
        QCOMPARE(server.requests().last().path, QByteArray("/core/stats"));
    }

    // Refused connections keep the manager's text.
    void refusedConnection()
    {
        quint16 port = 0;
        {
            FakeHttpServer gone;
            QVERIFY(gone.listen());
            port = gone.port();
        }
        selectConnection(QStringLiteral("http://127.0.0.1:%1").arg(port));
        const API::Reply reply = call();
        QCOMPARE(reply.status, 0);
        QCOMPARE(reply.error, QStringLiteral("Connection refused"));
        QVERIFY(reply.socketError);
    }
};

TARN_TEST_MAIN(TestApiTransport)
#include "test_api_transport.moc"
