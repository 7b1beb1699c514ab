#include "fake_http_server.h"
#include "rc_test_helpers.h"
#include "test_env.h"

#include "controller/api.h"
#include "util/app_network.h"
#include "util/http_client.h"

#include <QJsonArray>

#include <qcoro6/qcoro/qcorotask.h>

#include <vector>

// The application closing its network: calls still waiting for rclone end
// as transport failures before the close returns (nothing is read from the
// deleted replies), and calls made afterwards fail at once. The functions
// run in order in one process, whose network stays closed.
class TestAppNetwork : public QObject {
    Q_OBJECT

    FakeHttpServer _server;
    // Listings still waiting for rclone when the network closes.
    std::vector<QCoro::Task<API::Reply>> _listings;

private Q_SLOTS:
    void initTestCase()
    {
        TestEnv::freshPreferences();
        selectScripted(_server);
    }
    void cleanupTestCase() { ConnectionController::resetInstance(); }

    // The comparison's listings have connections of their own: as many of
    // them as a client keeps connections to a host, all waiting for rclone,
    // leave a short call free to go.
    void shortCallsPassTheComparisonsListings()
    {
        _server.clearRequests();
        FakeHttpServer::Response stalled = FakeHttpServer::Response::json({{"list", QJsonArray()}});
        stalled.delayBeforeStatusMs = 3600 * 1000;
        for (int i = 0; i < HttpClient::kConnectionsPerHost; ++i) {
            _server.enqueue(stalled);
            _listings.push_back(
                API::post(QStringLiteral("operations/list"), "{}", API::Timing::LongOwnConnections));
        }
        QVERIFY(_server.waitForRequests(HttpClient::kConnectionsPerHost));
        _server.enqueue(FakeHttpServer::Response::json({{"ok", true}}));
        QCoro::Task<API::Reply> shortCall = API::post(QStringLiteral("core/stats"), "{}");
        QTRY_VERIFY_WITH_TIMEOUT(shortCall.isReady(), 10000);
        const API::Reply reply = QCoro::waitFor(shortCall);
        QCOMPARE(reply.status, 200);
        for (const QCoro::Task<API::Reply> &listing : _listings)
            QVERIFY(!listing.isReady());
    }

    void closingEndsCallsInFlight()
    {
        _server.clearRequests();
        FakeHttpServer::Response stalled = FakeHttpServer::Response::json({{"id", 1}});
        stalled.delayBeforeStatusMs = 3600 * 1000;
        _server.enqueue(stalled);
        _server.enqueue(stalled);
        QCoro::Task<API::Reply> shortCall = API::post(QStringLiteral("core/stats"), "{}");
        QCoro::Task<API::Reply> longCall = API::post(QStringLiteral("operations/list"), "{}", API::Timing::Long);
        QVERIFY(_server.waitForRequests(2));
        QVERIFY(!shortCall.isReady());
        QVERIFY(!appNetworkClosed());

        closeAppNetwork();
        QVERIFY(appNetworkClosed());
        QVERIFY(shortCall.isReady());
        QVERIFY(longCall.isReady());
        std::vector<QCoro::Task<API::Reply> *> calls{&shortCall, &longCall};
        for (QCoro::Task<API::Reply> &listing : _listings) {
            QVERIFY(listing.isReady());
            calls.push_back(&listing);
        }
        for (QCoro::Task<API::Reply> *call : calls) {
            const API::Reply reply = QCoro::waitFor(*call);
            QCOMPARE(reply.status, 0);
            QVERIFY(reply.transportFailed());
            QVERIFY(!reply.timedOut);
            QVERIFY(!reply.socketError);
        }
    }

    void callsAfterTheCloseFailAtOnce()
    {
        QVERIFY(appNetworkClosed());
        const int before = _server.requestCount();
        QCoro::Task<API::Reply> call = API::post(QStringLiteral("core/stats"), "{}");
        QVERIFY(call.isReady());
        QVERIFY(QCoro::waitFor(call).transportFailed());
        QTest::qWait(50);
        QCOMPARE(_server.requestCount(), before);
    }
};

TARN_TEST_MAIN(TestAppNetwork)
#include "test_app_network.moc"
