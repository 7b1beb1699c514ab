/*
 * Checks how usage events are recorded, queued and uploaded, against a fake HTTP server and a fake
 * clock. init gives each test fresh preferences, a new server and a new collector pointed at it.
 * Tests then log events, run the upload coroutines and compare the requests the server received
 * with the queue that is left. Retry pauses, the periodic upload and the cap on the closing upload
 * run on the fake clock, so they pass when a test advances it, while network traffic needs the
 * real event loop to turn.
 */
#include "test_env.h"

#include "fake_http_server.h"
#include "util/global.h"
#include "service/analytics/usage_data_collector.h"
#include "util/clock.h"
#include "util/extension_codec.h"
#include "db/preferences.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTimeZone>

#include <qcoro6/qcoro/qcorotask.h>

#include <zlib.h>

namespace {
// Unpacks a complete gzip stream. Broken or truncated data gives an empty array, so a comparison
// with the expected text fails instead of matching a part of it.
QByteArray gunzip(const QByteArray &data)
{
    z_stream zs{};
    // 15 is zlib's largest window and the added 16 makes it accept the gzip wrapper alone, so a
    // body in plain zlib format would fail here.
    if (inflateInit2(&zs, 15 + 16) != Z_OK)
        return {};
    // The cast is for zlib's non-const input pointer; inflate reads this buffer and does not write
    // to it.
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    zs.avail_in = uInt(data.size());
    QByteArray out;
    char buf[4096];
    int rc = Z_OK;
    // Each round yields up to 4096 bytes: 10,000 bytes of text take three rounds of 4096, 4096 and
    // 1808. Z_OK asks for another round. Input that stops early ends the loop with an error code,
    // because inflate can make no more progress.
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef *>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        // avail_out is the room left in the buffer, so the difference is what this round wrote.
        out.append(buf, qsizetype(sizeof buf - zs.avail_out));
    }
    inflateEnd(&zs);
    return rc == Z_STREAM_END ? out : QByteArray();
}

// Reads the key order from the raw text, because a parsed QJsonObject sorts its keys. For
// {"a":1,"b":{"c":2}} it returns a and b; c sits at depth 2 and is skipped. It expects compact
// ASCII JSON: offsets are counted in bytes, and braces inside strings would be counted as nesting.
QStringList keysInOrder(const QByteArray &objectText)
{
    // Top-level keys as written: the text after '{' or ',' at depth 1.
    QStringList keys;
    static const QRegularExpression key(QStringLiteral("[{,]\"([^\"]+)\":"));
    int depth = 0;
    for (int i = 0; i < objectText.size(); ++i) {
        const char c = objectText.at(i);
        if (c == '{')
            ++depth;
        if ((c == '{' && depth == 1) || (c == ',' && depth == 1)) {
            // Anchored at i, so the match has to start on this very brace or comma. An unanchored
            // search would run on and pick up a later key, possibly a nested one.
            const auto m = key.match(QString::fromUtf8(objectText), i, QRegularExpression::NormalMatch,
                                     QRegularExpression::AnchorAtOffsetMatchOption);
            if (m.hasMatch())
                keys << m.captured(1);
        }
        if (c == '}')
            --depth;
    }
    return keys;
}

QString md5(const QByteArray &b)
{
    return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Md5).toHex());
}

// Set on each collector and appended last to the text that the startup event's hash is made from.
const QString kKey = QStringLiteral("0123456789abcdef0123456789abcdef");
} // namespace

// Each test owns its clock, override and server through the members below. Their lifetimes are
// nested: the collector goes first, then the override, then the clock it points to.
class TestUsageDataCollector : public QObject {
    Q_OBJECT

    std::unique_ptr<Clock> _clock;
    // Holds a plain pointer to the object in _clock, so it has to be reset before that clock is
    // replaced or freed.
    std::unique_ptr<ClockOverride> _override;
    std::unique_ptr<FakeHttpServer> _server;

    // The cast is unchecked and holds as long as collectorOn is given a FakeClock, as init does.
    FakeClock &fakeClock() { return static_cast<FakeClock &>(*_clock); }

    // Installs `clock` and makes a fresh collector on it, pointed at the fake server.
    UsageDataCollector &collectorOn(std::unique_ptr<Clock> clock)
    {
        // The old collector goes before the clock it was running on. The new one is created after
        // the override is installed, so that its timers start on the new clock.
        UsageDataCollector::resetInstance();
        _override.reset();
        _clock = std::move(clock);
        _override = std::make_unique<ClockOverride>(_clock.get());
        UsageDataCollector &c = UsageDataCollector::instance();
        c.setServerAddress(_server->url(QStringLiteral("/api")));
        c.setSecurityKey(kKey);
        return c;
    }
    // Looks the instance up on each call, so no reference is kept across a resetInstance.
    UsageDataCollector &collector() { return UsageDataCollector::instance(); }

    // Waits until the collector's coroutine sleeps on the fake clock for `ms`.
    bool waitForPause(int ms)
    {
        // nextDue counts from the clock's present time: after 2000 ms have passed, a pause of 4000
        // ms shows as 4000 and not as 6000. The comparison is exact, so a pause of another length
        // makes this time out and return false.
        return QTest::qWaitFor([&]() { return fakeClock().nextDue() == Ms(ms); }, 5000);
    }

private Q_SLOTS:
    void init()
    {
        // Removes the stored installation_id, so each test starts like a first run.
        TestEnv::freshPreferences();
        // The server has to exist and listen before collectorOn, which asks it for its URL.
        _server = std::make_unique<FakeHttpServer>();
        QVERIFY(_server->listen());
        collectorOn(std::make_unique<FakeClock>());
    }

    void cleanup()
    {
        // Undone in the reverse order of init, so the collector never outlives its clock or the
        // server it talks to.
        UsageDataCollector::resetInstance();
        _override.reset();
        _clock.reset();
        _server.reset();
    }

    void eventRecords()
    {
        QVERIFY(!Preferences::instance().contains(QStringLiteral("installation_id")));
        collector().logEvent(QStringLiteral("run_main_app"));
        // The first logged event created this id and stored it; the checks below expect later
        // events to reuse it.
        const QString id = Preferences::instance().getString(QStringLiteral("installation_id")).value_or(QString());
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{8}$")).match(id).hasMatch(), qPrintable(id));

        // 89 ms must come out as .089, which catches a timestamp without zero padding, and the
        // trailing Z shows that it is written in UTC.
        fakeClock().setNow(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::UTC));
        collector().logEvent(QStringLiteral("connection_selected"), QJsonObject{{QStringLiteral("is_internal"), true}});
        const QList<QByteArray> events = collector().queuedEvents();
        QCOMPARE(events.size(), 2);
        // Without parameters the key is left out altogether instead of being written as an empty
        // object.
        QCOMPARE(keysInOrder(events[0]), (QStringList{QStringLiteral("uniqueId"), QStringLiteral("sessionId"),
                                                      QStringLiteral("timestamp"), QStringLiteral("event")}));
        QCOMPARE(keysInOrder(events[1]),
                 (QStringList{QStringLiteral("uniqueId"), QStringLiteral("sessionId"), QStringLiteral("timestamp"),
                              QStringLiteral("event"), QStringLiteral("parameters")}));
        const QJsonObject second = QJsonDocument::fromJson(events[1]).object();
        QCOMPARE(second[QStringLiteral("uniqueId")].toString(), id);
        QCOMPARE(second[QStringLiteral("sessionId")].toString(), Global::sessionId());
        QCOMPARE(second[QStringLiteral("timestamp")].toString(), QStringLiteral("2026-03-04T05:06:07.089Z"));
        QCOMPARE(second[QStringLiteral("event")].toString(), QStringLiteral("connection_selected"));
        QCOMPARE(second[QStringLiteral("parameters")].toObject(), (QJsonObject{{QStringLiteral("is_internal"), true}}));
        QCOMPARE(UsageDataCollector::getUniqueId(), id);
    }

    void fileExtensionStats()
    {
        // Each count differs enough to tell in the result which entries got through: 3 is pdf, 5
        // is mp3 and 7 is jpegx.
        collector().logFileExtensionStats(QStringLiteral("compare_left_ext_stat"),
                                          {{QStringLiteral("pdf"), 3},
                                           {QStringLiteral("PDF"), 1},
                                           {QStringLiteral("mp3"), 5},
                                           {QStringLiteral("tar.gz"), 2},
                                           {QStringLiteral("a-b"), 1},
                                           {QString(), 4},
                                           {QStringLiteral("jpegx"), 7}});
        const QJsonObject params =
            QJsonDocument::fromJson(collector().queuedEvents().first()).object()[QStringLiteral("parameters")].toObject();
        // The keys are numeric ids and not the extensions themselves. PDF is not merged into pdf,
        // which would give 4. The entries with a dot, a hyphen or no text at all are left out.
        QCOMPARE(params, (QJsonObject{{QStringLiteral("36128"), 3},
                                      {ExtensionCodec::extToIdString(QStringLiteral("mp3")), 5},
                                      {QStringLiteral("1049226"), 7}}));
    }

    void uploadSendsGzipJsonAndEmptiesTheQueue()
    {
        collector().logEvent(QStringLiteral("click_about"));
        collector().logEvent(QStringLiteral("click_reload"));
        // Taken before the upload, because a successful one empties the queue and the body is
        // compared with these records.
        const QList<QByteArray> queued = collector().queuedEvents();
        _server->enqueue(FakeHttpServer::Response::text("ok"));
        QCoro::waitFor(collector().sendData());

        QCOMPARE(_server->requestCount(), 1);
        const FakeHttpServer::Request &r = _server->requests().first();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path, QByteArray("/api/analytics"));
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(r.header("Content-Encoding"), QByteArray("gzip"));
        // The hash covers the compressed bytes as sent, not the JSON inside them.
        QCOMPARE(r.header("X-Security-Hash"), md5(r.body).toLatin1());
        // The body is a JSON array made of the queued records byte for byte, so their key order
        // survives the upload.
        QCOMPARE(gunzip(r.body), QByteArray('[' + queued.join(',') + ']'));
        QVERIFY(collector().queuedEvents().isEmpty());

        QCoro::waitFor(collector().sendData()); // empty queue: nothing is sent
        QCOMPARE(_server->requestCount(), 1);
    }

    void failingServerKeepsTheQueueAfterPauses()
    {
        collector().logEvent(QStringLiteral("click_about"));
        for (int i = 0; i < 3; ++i)
            _server->enqueue(FakeHttpServer::Response::text("boom", 500));
        // Not awaited here: the coroutine sleeps on the fake clock between attempts, and waiting
        // for it now would block before the test could advance that clock.
        auto task = collector().sendData();
        for (int attempt = 1; attempt <= 3; ++attempt) {
            QVERIFY(_server->waitForRequests(attempt));
            // The pause grows with the attempt: 2000, 4000 and then 6000 ms. The third comes after
            // the last attempt, so the task ends 12,000 ms in and not with the third answer.
            QVERIFY2(waitForPause(2000 * attempt), qPrintable(QString::number(fakeClock().nextDue().count())));
            // Stops 1 ms before the pause ends, to show that neither a new request nor the end of
            // the task comes early.
            fakeClock().advance(Ms(2000 * attempt - 1));
            QCOMPARE(_server->requestCount(), attempt);
            QVERIFY(!task.isReady());
            fakeClock().advance(Ms(1));
        }
        QVERIFY(QTest::qWaitFor([&]() { return task.isReady(); }, 5000));
        QCOMPARE(_server->requestCount(), 3);
        // Giving up does not lose the event; it stays queued for a later upload.
        QCOMPARE(collector().queuedEvents().size(), 1);
    }

    void brokenConnectionsRetryAtOnce()
    {
        collector().logEvent(QStringLiteral("click_about"));
        FakeHttpServer::Response drop;
        drop.abort = true;
        // A handler answers however many requests arrive. A fixed number of queued responses would
        // not do, since the count is not known in advance.
        _server->setHandler([drop](const FakeHttpServer::Request &) { return drop; });
        QCoro::waitFor(collector().sendData()); // ends without the fake clock moving: no pauses
        // Qt's HTTP layer itself resends a request whose connection broke before any answer.
        QVERIFY(_server->requestCount() >= 3);
        QCOMPARE(collector().queuedEvents().size(), 1);

        // Listening and closing again yields a port number that was free a moment ago, so
        // connecting to it is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        collector().setServerAddress(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)));
        QCoro::waitFor(collector().sendData());
        QCOMPARE(collector().queuedEvents().size(), 1);

        _server->setHandler([](const FakeHttpServer::Request &) { return FakeHttpServer::Response::text("ok"); });
        // This time the address has no /api, so the path checked below is the bare /analytics.
        collector().setServerAddress(_server->url());
        QCoro::waitFor(collector().sendData());
        QCOMPARE(_server->requests().last().path, QByteArray("/analytics"));
        QVERIFY(collector().queuedEvents().isEmpty());
    }

    void eventsRecordedDuringAnUploadStay()
    {
        collector().logEvent(QStringLiteral("click_about"));
        FakeHttpServer::Response slow = FakeHttpServer::Response::text("ok");
        // Keeps the answer back for 300 ms, which leaves a window where the request has arrived
        // but the upload is not finished.
        slow.delayBeforeStatusMs = 300;
        _server->enqueue(slow);
        auto task = collector().sendData();
        // Once the request is at the server its batch is fixed, so the event logged next cannot be
        // part of it.
        QVERIFY(_server->waitForRequests(1));
        collector().logEvent(QStringLiteral("click_reload"));
        QCoro::waitFor(task);
        const QList<QByteArray> left = collector().queuedEvents();
        // A success removes just the records that were sent. Clearing the whole queue would lose
        // click_reload here.
        QCOMPARE(left.size(), 1);
        QCOMPARE(QJsonDocument::fromJson(left.first()).object()[QStringLiteral("event")].toString(),
                 QStringLiteral("click_reload"));
    }

    void nothingSentWithoutAnAddress()
    {
        collector().setServerAddress(QUrl());
        collector().logEvent(QStringLiteral("click_about"));
        QCoro::waitFor(collector().sendData());
        QCoro::waitFor(collector().sendStartupEvent({QStringLiteral("s3")}));
        QCOMPARE(_server->requestCount(), 0);
        // The event is kept, so it can still be sent once an address is set.
        QCOMPARE(collector().queuedEvents().size(), 1);
    }

    void hourlyUploadAndCloseUpload()
    {
        _server->setHandler([](const FakeHttpServer::Request &) { return FakeHttpServer::Response::text("ok"); });
        // The timer comes due with nothing to send, and that must not produce a request.
        fakeClock().advance(UsageDataCollector::uploadInterval); // empty queue
        QCOMPARE(_server->requestCount(), 0);
        collector().logEvent(QStringLiteral("click_about"));
        fakeClock().advance(UsageDataCollector::uploadInterval);
        QVERIFY(_server->waitForRequests(1));
        // The server sees the request before the collector sees the answer, so the queue empties a
        // little later and has to be waited for.
        QTRY_VERIFY(collector().queuedEvents().isEmpty());

        collector().logEvent(QStringLiteral("on_process_main_app_quit"));
        QCoro::waitFor(collector().sendDataOnClose());
        QCOMPARE(_server->requestCount(), 2);
        // The closing upload also stops the periodic one. Three more intervals then bring no
        // request, and the late event stays queued.
        QVERIFY(!collector().isUploadTimerActive());
        collector().logEvent(QStringLiteral("late"));
        fakeClock().advance(UsageDataCollector::uploadInterval * 3);
        QCOMPARE(_server->requestCount(), 2);
        QCOMPARE(collector().queuedEvents().size(), 1);
    }

    void closeUploadIsCapped()
    {
        collector().logEvent(QStringLiteral("on_process_main_app_quit"));
        FakeHttpServer::Response stuck = FakeHttpServer::Response::text("ok");
        // An hour, so that no answer arrives while the test runs and the cap is what ends the
        // upload.
        stuck.delayBeforeStatusMs = 3600 * 1000;
        _server->setHandler([stuck](const FakeHttpServer::Request &) { return stuck; });
        // The server never answers in time: the upload ends at the cap, not
        // before it, and the events stay for the next start.
        auto closing = collector().sendDataOnClose();
        QVERIFY(_server->waitForRequests(1));
        fakeClock().advance(UsageDataCollector::closeUploadCap - Ms(1));
        QVERIFY(!closing.isReady());
        fakeClock().advance(Ms(1));
        QTRY_VERIFY(closing.isReady());
        // Reaching the cap does not start another attempt, unlike a 500 answer.
        QCOMPARE(_server->requestCount(), 1);
        QCOMPARE(collector().queuedEvents().size(), 1);
    }

    void queueIsBounded()
    {
        // Five events more than fit: the oldest, e0 to e4, are pushed out and e5 becomes the
        // first.
        for (int i = 0; i < UsageDataCollector::maxQueuedEvents + 5; ++i)
            collector().logEvent(QStringLiteral("e%1").arg(i));
        const QList<QByteArray> events = collector().queuedEvents();
        QCOMPARE(events.size(), UsageDataCollector::maxQueuedEvents);
        QCOMPARE(QJsonDocument::fromJson(events.first()).object()[QStringLiteral("event")].toString(),
                 QStringLiteral("e5"));
    }

    void startupTelemetry_data()
    {
        QTest::addColumn<QStringList>("remotes");
        QTest::addColumn<QString>("joined");
        // The repeated alias shows that remotes are joined with commas in the given order and
        // without removing duplicates.
        QTest::newRow("remotes") << QStringList{QStringLiteral("alias"), QStringLiteral("s3"), QStringLiteral("alias")}
                                 << QStringLiteral("alias,s3,alias");
        QTest::newRow("none") << QStringList() << QString();
    }
    void startupTelemetry()
    {
        QFETCH(QStringList, remotes);
        QFETCH(QString, joined);
        Global::setAppVersion(QStringLiteral("1.2.3"));
        // A failing answer on purpose: a retry that paused on the fake clock would hang the wait
        // below, as nobody advances that clock.
        _server->enqueue(FakeHttpServer::Response::text("no", 500));
        QCoro::waitFor(collector().sendStartupEvent(remotes));
        QCOMPARE(_server->requestCount(), 1); // never retried
        const FakeHttpServer::Request &r = _server->requests().first();
        QCOMPARE(r.path, QByteArray("/api/telemetry"));
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        // The order on the wire is not the sorted order used for the hash, so the two have to be
        // kept apart.
        QCOMPARE(keysInOrder(r.body),
                 (QStringList{QStringLiteral("event"), QStringLiteral("uniqueId"), QStringLiteral("version"),
                              QStringLiteral("os"), QStringLiteral("remotes"), QStringLiteral("security_request_hash")}));
        const QJsonObject o = QJsonDocument::fromJson(r.body).object();
        const QString id = UsageDataCollector::getUniqueId();
        QCOMPARE(o[QStringLiteral("event")].toString(), QStringLiteral("startup"));
        QCOMPARE(o[QStringLiteral("uniqueId")].toString(), id);
        QCOMPARE(o[QStringLiteral("version")].toString(), QStringLiteral("1.2.3"));
        QCOMPARE(o[QStringLiteral("os")].toString(), QStringLiteral("linux"));
        // In the first row the hashed text starts with startuplinuxalias,s3,alias, followed by the
        // id, 1.2.3 and the key. In the row without remotes the joined text is empty and adds
        // nothing between linux and the id.
        QCOMPARE(o[QStringLiteral("remotes")].toString(), joined);
        // Values in key order (event, os, remotes, uniqueId, version), empty ones left out, then the key.
        QCOMPARE(o[QStringLiteral("security_request_hash")].toString(),
                 md5((QStringLiteral("startuplinux") + joined + id + QStringLiteral("1.2.3") + kKey).toUtf8()));
    }

    void telemetryNeedsTheKey()
    {
        // With an empty key the startup event is not sent at all, rather than sent with a hash
        // made without it.
        collector().setSecurityKey(QString());
        QCoro::waitFor(collector().sendStartupEvent({}));
        QCOMPARE(_server->requestCount(), 0);
    }
};

TARN_TEST_MAIN(TestUsageDataCollector)
#include "test_usage_data_collector.moc"
