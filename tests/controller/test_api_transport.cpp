#include "fake_http_server.h"
#include "raw_http_server.h"
#include "rc_test_helpers.h"
#include "test_env.h"

#include "controller/api.h"

#include <QElapsedTimer>
#include <QFile>

#include <qcoro6/qcoro/qcorotask.h>

namespace {

// The longest time the event loop went without running a heartbeat timer
// of a few milliseconds, from start() on.
class Heartbeat {
public:
    Heartbeat()
    {
        _timer.setInterval(5);
        QObject::connect(&_timer, &QTimer::timeout, [this]() {
            _longest = std::max(_longest, _clock.restart());
        });
    }
    void start()
    {
        _longest = 0;
        _clock.start();
        _timer.start();
    }
    qint64 longestGapMs() { return std::max(_longest, _clock.elapsed()); }

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _longest = 0;
};

// The process's resident set in KB: now ("VmRSS") or at its peak ("VmHWM").
qint64 residentKb(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Starts counting the peak resident set afresh; false where the kernel
// cannot.
bool resetResidentPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace

// How short rc calls' replies reach the callers over plain http: whole
// bodies however they are framed, status replies as statuses, dropped
// connections as transport failures ("Connection closed", also for a reply
// cut short, never a short body taken for the whole), and connections kept
// open and opened again when the peer closed them.
class TestApiTransport : public QObject {
    Q_OBJECT

    static API::Reply call() { return QCoro::waitFor(API::post(QStringLiteral("core/stats"), "{}")); }
    // The body of the server's own answer to the next request.
    static QByteArray answerToNext(const RawHttpServer &server)
    {
        return "{\"n\":" + QByteArray::number(server.requestCount() + 1) + "}";
    }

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
        QByteArray huge;
        for (int i = 0; huge.size() < 2'500'000; ++i)
            huge += QByteArray::number(i) + ',';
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
        QTest::newRow("megabytes") << R::text(huge) << 200 << "OK" << huge << "";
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

    // Malformed, huge and endless replies end as a clear failure or as the
    // right answer, never as a status with what was read so far. Meanwhile
    // the event loop keeps running (a slow search of the headers held it
    // for seconds) and memory stays bounded (a huge body was buffered as it
    // came); the connection is not used again, so the next call gets its
    // own answer.
    void hostileReplies_data()
    {
        QTest::addColumn<RawHttpServer::Reply>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error"); // how the failure's text begins

        const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n";
        const QString invalid = QStringLiteral("Invalid HTTP reply: ");
        const QString tooLarge = QStringLiteral("Reply too large: ");
        const auto raw = [](const QByteArray &bytes) { return RawHttpServer::Reply{bytes, {}}; };
        const QByteArray piece(64 * 1024, 'x');

        QTest::newRow("chunk size zz") << raw(chunked + "zz\r\nabc\r\n0\r\n\r\n") << 0 << QByteArray() << invalid;
        QTest::newRow("chunk size of 18 hex digits")
            << raw(chunked + "ffffffffffffffffff\r\nabc\r\n0\r\n\r\n") << 0 << QByteArray() << invalid;
        QTest::newRow("chunk size -1") << raw(chunked + "-1\r\nabc\r\n0\r\n\r\n") << 0 << QByteArray() << invalid;
        QTest::newRow("two lengths") << raw("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 3\r\n\r\nhello")
                                     << 0 << QByteArray() << invalid;
        QTest::newRow("a list of two lengths") << raw("HTTP/1.1 200 OK\r\nContent-Length: 5, 3\r\n\r\nhello") << 0
                                               << QByteArray() << invalid;
        QTest::newRow("the same length twice")
            << raw("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello") << 200
            << QByteArray("hello") << "";
        QTest::newRow("endless distinct header lines")
            << RawHttpServer::Reply{"HTTP/1.1 200 OK\r\n",
                                    [](int n) {
                                        QByteArray lines;
                                        for (int i = 0; i < 1000; ++i)
                                            lines += "X-Header-" + QByteArray::number(n * 1000 + i) + ": v\r\n";
                                        return lines;
                                    }}
            << 0 << QByteArray() << invalid;
        QByteArray wideHead = "HTTP/1.1 200 OK\r\n";
        for (int i = 0; i < 70; ++i)
            wideHead += "X-Header-" + QByteArray::number(i) + ": " + QByteArray(1024, 'v') + "\r\n";
        QTest::newRow("a head of 70 KB") << raw(wideHead + "Content-Length: 2\r\n\r\nok") << 0 << QByteArray()
                                         << invalid;
        QTest::newRow("2 GB announced")
            << RawHttpServer::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n",
                                    [piece](int) { return piece; }}
            << 0 << QByteArray() << tooLarge;
        QTest::newRow("endless chunks")
            << RawHttpServer::Reply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                                    [piece](int) { return "10000\r\n" + piece + "\r\n"; }}
            << 0 << QByteArray() << tooLarge;
        QTest::newRow("101") << raw("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n"
                                    + RawHttpServer::numbered(7))
                             << 0 << QByteArray() << invalid;
        QTest::newRow("204") << raw("HTTP/1.1 204 No Content\r\n\r\n") << 204 << QByteArray() << "";
        QTest::newRow("204 and a reply after it") << raw("HTTP/1.1 204 No Content\r\n\r\n" + RawHttpServer::numbered(7))
                                                  << 204 << QByteArray() << "";
        QTest::newRow("bytes after the body") << raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok" + RawHttpServer::numbered(7))
                                              << 200 << QByteArray("ok") << "";
    }
    void hostileReplies()
    {
        QFETCH(RawHttpServer::Reply, reply);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        RawHttpServer server;
        QVERIFY(server.listen());
        selectConnection(server.url().toString());
        server.enqueue(reply);
        // Should a reply never end, the call's limit ends it in 3 s.
        ScaledClock clock(0.1);
        ClockOverride over(&clock);
        const bool peakKnown = resetResidentPeak();
        const qint64 before = residentKb("VmRSS");
        Heartbeat heartbeat;
        heartbeat.start();

        const API::Reply answer = call();
        const qint64 gap = heartbeat.longestGapMs();
        QVERIFY2(error.isEmpty() ? answer.error.isEmpty() : answer.error.startsWith(error), qPrintable(answer.error));
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.body, body);
        QVERIFY(!answer.timedOut);
        // Loose for a loaded machine: the faults held the loop for seconds.
        QVERIFY2(gap < 1000, qPrintable(QStringLiteral("the event loop stood still for %1 ms").arg(gap)));
        if (peakKnown) {
            const qint64 grownMb = (residentKb("VmHWM") - before) / 1024;
            QVERIFY2(grownMb < 100, qPrintable(QStringLiteral("%1 MB more at the peak").arg(grownMb)));
        }
        const QByteArray next = answerToNext(server);
        QCOMPARE(call().body, next);
    }

    // Bytes that come on a kept connection while no request is out are no
    // answer to the next request, after a reply with a body or without one
    // (204): the connection is closed and the request goes on a new one.
    void bytesOnAnIdleConnectionAreNoAnswer_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<int>("status");
        QTest::newRow("after 200") << QByteArray() << 200;
        QTest::newRow("after 204") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << 204;
    }
    void bytesOnAnIdleConnectionAreNoAnswer()
    {
        QFETCH(QByteArray, first);
        QFETCH(int, status);
        RawHttpServer server;
        QVERIFY(server.listen());
        selectConnection(server.url().toString());
        if (!first.isEmpty())
            server.enqueue({first, {}});
        QCOMPARE(call().status, status);
        QCOMPARE(server.connectionCount(), 1);
        QVERIFY(server.writeOnLastConnection(RawHttpServer::numbered(666)));
        QByteArray next = answerToNext(server);
        QCOMPARE(call().body, next);
        QCOMPARE(server.connectionCount(), 2);
        next = answerToNext(server);
        QCOMPARE(call().body, next);
        QCOMPARE(server.connectionCount(), 2);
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
