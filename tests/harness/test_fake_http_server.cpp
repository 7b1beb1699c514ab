/*
 * Checks a scripted HTTP server by sending it requests from a real QNetworkAccessManager. Queued
 * responses are used up in order, one per request, a handler answers once the queue is empty, and
 * the requests are recorded for inspection. The client works asynchronously, so the tests wait
 * with QTRY_VERIFY, which keeps the event loop running; a blocking wait would stall the exchange.
 */
#include "fake_http_server.h"
#include "test_env.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>

class TestFakeHttpServer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void recordsRequestsAndAnswersFromScript()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(FakeHttpServer::Response::json({{"ok", true}}));
        // The queued response goes first although a handler is set: the POST gets 200 from the
        // queue, and the GET after it gets 418 from here.
        server.setHandler([](const FakeHttpServer::Request &r) {
            return FakeHttpServer::Response::text("handled " + r.pathOnly(), 418);
        });

        QNetworkAccessManager nam;
        QNetworkRequest req(server.url(QStringLiteral("/bot123/sendMessage?x=1")));
        req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        req.setRawHeader("X-Test", "yes");
        QNetworkReply *r1 = nam.post(req, QByteArray("{\"text\":\"hi\"}"));
        QTRY_VERIFY(r1->isFinished());
        QCOMPARE(r1->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(r1->readAll(), QByteArray("{\"ok\":true}"));

        QNetworkReply *r2 = nam.get(QNetworkRequest(server.url(QStringLiteral("/next"))));
        QTRY_VERIFY(r2->isFinished());
        QCOMPARE(r2->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 418);
        QCOMPARE(r2->readAll(), QByteArray("handled /next"));

        QCOMPARE(server.requestCount(), 2);
        const auto &first = server.requests()[0];
        QCOMPARE(first.method, QByteArray("POST"));
        QCOMPARE(first.path, QByteArray("/bot123/sendMessage?x=1"));
        // Sent as "X-Test" and looked up in lower case, since header names ignore case.
        QCOMPARE(first.header("x-test"), QByteArray("yes"));
        QCOMPARE(first.json().value(QStringLiteral("text")).toString(), QStringLiteral("hi"));
        // The caller owns the replies. Deleting them directly is possible because no slot of
        // theirs is running here.
        delete r1;
        delete r2;
    }

    // A delay before the status line trips a header time-out; a delay before
    // the body lets the status arrive first.
    void scriptedDelays()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        FakeHttpServer::Response slowHead = FakeHttpServer::Response::text("late");
        slowHead.delayBeforeStatusMs = 3000;
        server.enqueue(slowHead);
        FakeHttpServer::Response slowBody = FakeHttpServer::Response::text("body");
        slowBody.delayBeforeBodyMs = 300;
        slowBody.close = true;
        server.enqueue(slowBody);

        QNetworkAccessManager nam;
        QNetworkRequest req(server.url(QStringLiteral("/a")));
        // The limit sits on this request object only. The request for /b is built anew without it,
        // so its 300 ms pause is not cut off at 200 ms.
        req.setTransferTimeout(200);
        // Cancelled by the transfer timeout, not finished by the late body.
        QNetworkReply *timedOut = nam.get(req);
        QTRY_VERIFY(timedOut->isFinished());
        // The error tells the two endings apart: a reply arriving after 3000 ms would also finish
        // within QTRY_VERIFY's default five seconds, but without an error.
        QCOMPARE(timedOut->error(), QNetworkReply::OperationCanceledError);
        QElapsedTimer t;

        // The cancelled request has already used up slowHead, so this one gets slowBody.
        QNetworkReply *r = nam.get(QNetworkRequest(server.url(QStringLiteral("/b"))));
        bool statusBeforeBody = false;
        // Connected before the event loop runs again, so the signal cannot be missed.
        connect(r, &QNetworkReply::metaDataChanged, this, [&]() {
            statusBeforeBody = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200
                               && r->bytesAvailable() == 0;
        });
        t.start();
        QTRY_VERIFY(r->isFinished());
        // The bound lies 50 ms under the scripted 300 to leave room for timer inaccuracy.
        QVERIFY(t.elapsed() >= 250); // a lower bound: load only makes it longer
        QVERIFY(statusBeforeBody);
        QCOMPARE(r->readAll(), QByteArray("body"));
        delete timedOut;
        delete r;
    }

    void abortDropsTheConnection()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        FakeHttpServer::Response drop;
        drop.abort = true;
        server.enqueue(drop);
        QNetworkAccessManager nam;
        QNetworkReply *r = nam.get(QNetworkRequest(server.url(QStringLiteral("/x"))));
        QTRY_VERIFY(r->isFinished());
        // Any error will do; the test does not fix how the client reports a dropped connection.
        QVERIFY(r->error() != QNetworkReply::NoError);
        delete r;
    }
};

TARN_TEST_MAIN(TestFakeHttpServer)
#include "test_fake_http_server.moc"
