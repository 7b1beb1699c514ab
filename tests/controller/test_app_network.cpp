#include "fake_http_server.h"
#include "rc_test_helpers.h"
#include "test_env.h"

#include "controller/api.h"
#include "util/app_network.h"

#include <qcoro6/qcoro/qcorotask.h>

// The application closing its network: calls still waiting for rclone end
// as transport failures before the close returns (nothing is read from the
// deleted replies), and calls made afterwards fail at once. The functions
// run in order in one process, whose network stays closed.
class TestAppNetwork : public QObject {
    Q_OBJECT

    FakeHttpServer _server;

private Q_SLOTS:
    void initTestCase()
    {
        TestEnv::freshPreferences();
        selectScripted(_server);
    }
    void cleanupTestCase() { ConnectionController::resetInstance(); }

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
        for (QCoro::Task<API::Reply> *call : {&shortCall, &longCall}) {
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
