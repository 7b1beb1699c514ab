#include "fake_http_server.h"
#include "rc_test_helpers.h"
#include "test_env.h"

#include "controller/api.h"
#include "util/clock.h"

#include <QSslServer>

#include <qcoro6/qcoro/qcorotask.h>

// The request frame against a scripted server: addressing, authorisation,
// time-outs and the line between status and transport failures.
class TestApiFrame : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        TestEnv::freshPreferences();
        APICallLogNotifier::instance().clearLogs();
        API::dropboxBusinessHook() = nullptr;
    }
    void cleanup() { ConnectionController::resetInstance(); }

    void credentialAndHeaders_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("useAccount");
        QTest::addColumn<QByteArray>("authorization");
        QTest::newRow("account") << "tarn" << "pw" << true << QByteArray("Basic ") + QByteArray("tarn:pw").toBase64();
        QTest::newRow("colon in password")
            << "u" << "a:b:c" << true << QByteArray("Basic ") + QByteArray("u:a:b:c").toBase64();
        QTest::newRow("non-ascii user")
            << "jürgen" << "pw" << true << QByteArray("Basic ") + QStringLiteral("jürgen:pw").toUtf8().toBase64();
        QTest::newRow("no account") << "tarn" << "pw" << false << QByteArray("Basic ");
    }
    void credentialAndHeaders()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, useAccount);
        QFETCH(QByteArray, authorization);

        FakeHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const FakeHttpServer::Request &) {
            return FakeHttpServer::Response::json({{"version", "v1.60.1"}, {"os", "linux"}});
        });
        selectConnection(server.url().toString(), user, password, useAccount);
        server.clearRequests();

        const API::Headers headers = API::httpHeader();
        QCOMPARE(headers.size(), 2);
        QCOMPARE(headers[0], qMakePair(QByteArray("Authorization"), authorization));
        QCOMPARE(headers[1], qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));

        const API::Reply reply = QCoro::waitFor(API::post(QStringLiteral("core/stats"), "{}"));
        QCOMPARE(reply.status, 200);
        QCOMPARE(server.requestCount(), 1);
        const auto &req = server.requests()[0];
        QCOMPARE(req.method, QByteArray("POST"));
        QCOMPARE(req.pathOnly(), QByteArray("/core/stats"));
        // The fake server trims header values; "Basic " arrives as "Basic".
        QCOMPARE(req.header("authorization"), authorization.trimmed());
        QCOMPARE(req.header("content-type"), QByteArray("application/json"));
    }

    void noSelectionEndsAsTransportFailure()
    {
        ConnectionController::resetInstance();
        QCOMPARE(API::serverURL(), QString());
        QCOMPARE(API::getCredential(), QString());
        QVERIFY(!API::disableSSLVerification());
        QCOMPARE(QCoro::waitFor(API::coreStatsJob(1)), StatsItem::empty());
        const JobStatus status = QCoro::waitFor(API::getJobStatus(4));
        QCOMPARE(status.finished, std::optional<bool>(false));
        QCOMPARE(status.id, 4);
    }

    void prepareFs_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("fs");
        QTest::newRow("remote") << "gdrive" << "gdrive:";
        QTest::newRow("remote with colon") << "gdrive:" << "gdrive:";
        QTest::newRow("bare drive letter") << "C:" << "C:";
        QTest::newRow("drive root") << "C:/" << "C:/";
        QTest::newRow("slash") << "/" << "/";
        QTest::newRow("dropbox business") << "work" << "work:/";
        QTest::newRow("dropbox business with colon") << "work:" << "work:/";
    }
    void prepareFs()
    {
        QFETCH(QString, name);
        QFETCH(QString, fs);
        API::dropboxBusinessHook() = [](const QString &remote) { return remote == QLatin1String("work"); };
        QCOMPARE(API::prepareFs(name), fs);
    }

    void buildOptions_data()
    {
        QTest::addColumn<bool>("dirsOnly");
        QTest::addColumn<bool>("filesOnly");
        QTest::addColumn<bool>("showHash");
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("plain") << false << false << false << QByteArray(R"({"showOrigIDs":true,"showHash":false})");
        QTest::newRow("dirs") << true << false << false
                              << QByteArray(R"({"showOrigIDs":true,"showHash":false,"dirsOnly":true})");
        QTest::newRow("files with hash")
            << false << true << true
            << QByteArray(R"({"showOrigIDs":true,"showHash":true,"filesOnly":true,"hashTypes":["md5"]})");
    }
    void buildOptions()
    {
        QFETCH(bool, dirsOnly);
        QFETCH(bool, filesOnly);
        QFETCH(bool, showHash);
        QFETCH(QByteArray, json);
        QCOMPARE(API::buildOptions(dirsOnly, filesOnly, showHash, QStringLiteral("md5")).toJson(), json);
    }

    // A 200 whose body is no JSON object is a transport failure, not a status one.
    void nonJsonBodyIsTransportFailure()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const FakeHttpServer::Request &r) {
            if (r.pathOnly() == "/core/version")
                return FakeHttpServer::Response::json({{"version", "v1.60.1"}});
            return FakeHttpServer::Response::text("<html>proxy says hi</html>");
        });
        selectConnection(server.url().toString());
        auto screen = makeScreen();
        const qint64 id = QCoro::waitFor(API::syncCopyJob(QStringLiteral("left:"), QStringLiteral("right:"),
                                                          JobGroupType::copy, screen.get()));
        QCOMPARE(id, -1);
        QCOMPARE(logRows().size(), 1);
        QCOMPARE(logRows()[0].status, OperationStatus::exception);
        QVERIFY(logRows()[0].message.startsWith(QStringLiteral("FormatException")));
    }

    // The 30-second limit covers the status line only (scaled to 300 ms here).
    void timeLimitCoversStatusLineOnly()
    {
        ScaledClock clock(0.01);
        ClockOverride over(&clock);
        FakeHttpServer server;
        selectScripted(server);

        FakeHttpServer::Response slowBody = FakeHttpServer::Response::json({{"jobid", 7}});
        slowBody.delayBeforeBodyMs = 900;
        server.enqueue(slowBody);
        QCOMPARE(QCoro::waitFor(API::syncCopyJob(QStringLiteral("a:"), QStringLiteral("b:"), JobGroupType::copy, {})), 7);

        FakeHttpServer::Response slowHead = FakeHttpServer::Response::json({{"jobid", 8}});
        slowHead.delayBeforeStatusMs = 2000;
        server.enqueue(slowHead);
        auto screen = makeScreen();
        QCOMPARE(QCoro::waitFor(API::syncCopyJob(QStringLiteral("a:"), QStringLiteral("b:"), JobGroupType::copy,
                                                 screen.get())),
                 -1);
        QCOMPARE(logRows().size(), 1);
        QCOMPARE(logRows()[0].status, OperationStatus::exception);
        QVERIFY(logRows()[0].message.contains(QStringLiteral("Timeout")));
    }

    // Slow listings never hold up the short calls behind them.
    void longCallsDoNotStarveShortOnes()
    {
        FakeHttpServer server;
        selectScripted(server);
        server.setHandler([](const FakeHttpServer::Request &r) {
            if (r.pathOnly() == "/operations/list") {
                FakeHttpServer::Response slow = FakeHttpServer::Response::json({{"list", QJsonArray{}}});
                slow.delayBeforeStatusMs = 3000;
                return slow;
            }
            return FakeHttpServer::Response::json({{"id", 1}, {"finished", true}, {"success", true}});
        });
        std::vector<QCoro::Task<QList<FileItemPtr>>> listings;
        for (int i = 0; i < 8; ++i)
            listings.push_back(API::fetchChildFileItems(
                FileItem::folder(QStringLiteral("left"), QString::number(i)), false, false, std::nullopt, 1));
        // The manager opens six connections to a host; all six are busy now.
        QVERIFY(server.waitForRequests(1 + 6));
        const JobStatus status = QCoro::waitFor(API::getJobStatus(1));
        QCOMPARE(status.success, std::optional<bool>(true));
        for (const auto &listing : listings)
            QVERIFY(!listing.isReady());
        for (auto &listing : listings)
            QCoro::waitFor(listing);
    }

    // A listing has no limit: a slow status line is waited for.
    void listingWaitsWithoutLimit()
    {
        ScaledClock clock(0.01);
        ClockOverride over(&clock);
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const FakeHttpServer::Request &r) {
            if (r.pathOnly() == "/core/version")
                return FakeHttpServer::Response::json({{"version", "v1.60.1"}});
            FakeHttpServer::Response resp = FakeHttpServer::Response::json(
                {{"list", QJsonArray{QJsonObject{{"Path", "a"}, {"Name", "a"}, {"Size", 1}, {"MimeType", "x"},
                                                 {"ModTime", "t"}, {"IsDir", false}}}}});
            resp.delayBeforeStatusMs = 800;
            return resp;
        });
        selectConnection(server.url().toString());
        const auto items =
            QCoro::waitFor(API::fetchChildFileItems(FileItem::folder(QStringLiteral("left"), QString()), false));
        QCOMPARE(items.size(), 1);
    }
};

TARN_TEST_MAIN(TestApiFrame)
#include "test_api_frame.moc"
