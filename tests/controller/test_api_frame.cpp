/*
 * Runs the API layer against a small scripted HTTP server and checks what is sent, how long a
 * reply may take and how failures are reported. Most tests select a connection to the server,
 * queue or script a reply, start a call as a coroutine and then look at its result, the log lines
 * and the operation rows. Time limits are tested with a replaced clock: the server's delays pass
 * in real time while the test moves the limit forward by hand. The selected connection is shared
 * by the process and is dropped after each test, since the server it points to lives only as long
 * as the test.
 */
#include "placed_calls.h"
#include "fake_http_server.h"
#include "rc_test_helpers.h"
#include "test_env.h"

#include "controller/api.h"
#include "controller/api_listing.h"
#include "util/clock.h"

#include <QSslServer>

#include <algorithm>

#include <qcoro6/qcoro/qcorotask.h>

namespace {
using ShortCall = std::function<QCoro::Task<>()>;

// Whether `server` has been asked for `path` since its requests were cleared.
bool asked(const FakeHttpServer &server, const QByteArray &path)
{
    // Other calls may reach the server before the one of interest, such as the checks made before
    // a job is placed, so the whole list is searched and not just its last entry.
    const QList<FakeHttpServer::Request> &all = server.requests();
    return std::any_of(all.cbegin(), all.cend(), [&path](const auto &r) { return r.pathOnly() == path; });
}
// The limit for long calls. It counts the time without any progress, not the length of the call.
const Ms kSilence = API::kSilenceLimit;
// Table rows are built before the test function has made its screen, so their lambdas cannot
// capture it and read it from here instead. The pointer turns null by itself when the screen is
// destroyed.
QPointer<QObject> g_screen;
// Where a table row's call leaves its error text for the test to check; cleared before each call.
QString g_errorText;
}
// Lets a function object travel through a test data column. The macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(ShortCall)

// The request frame against a scripted server: addressing, authorisation,
// time-outs and the line between status and transport failures.
class TestApiFrame : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The hook is static, and prepareFs sets one that treats "work" as a business account. Without
    // the reset it would still be in force in later tests.
    void init()
    {
        TestEnv::freshPreferences();
        APICallLogNotifier::instance().clearLogs();
        API::dropboxBusinessHook() = nullptr;
    }
    // Each server is local to its test, so a selection left behind would point to a port that no
    // longer answers.
    void cleanup() { ConnectionController::resetInstance(); }

    // Basic authorisation is the base64 of "user:password" in UTF-8. Further colons belong to the
    // password, as in "u:a:b:c" for user u. Without an account the header is still sent, with
    // nothing after the scheme name.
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
        // Drops whatever selecting the connection asked for, so that the count of one below covers
        // the posted call alone.
        server.clearRequests();

        const API::Headers headers = API::httpHeader();
        QCOMPARE(headers.size(), 2);
        QCOMPARE(headers[0], qMakePair(QByteArray("Authorization"), authorization));
        QCOMPARE(headers[1], qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));

        // The path is given without a leading slash and arrives as "/core/stats", joined to the
        // server's address.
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

    // With no connection selected the getters return empty values, and calls end in their fallback
    // results instead of throwing. A job's status then reads as not finished under the id that was
    // asked for, so a failed poll is not mistaken for the end of the job.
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

    // A remote name gets exactly one colon, whether or not it came with one. Drive letters, drive
    // roots and a lone slash are local paths and stay as they are. A Dropbox business remote also
    // gets a slash after the colon, so "work" becomes "work:/".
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
        // The hook knows only "work" without a colon, so the row "work:" passes only if the colon
        // is taken off before the hook is asked.
        API::dropboxBusinessHook() = [](const QString &remote) { return remote == QLatin1String("work"); };
        QCOMPARE(API::prepareFs(name), fs);
    }

    // The hash type md5 is passed in every row but appears only where hashes are wanted. Likewise
    // the two "only" keys are left out when off, not sent as false.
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
        // Compared as text, so the order of the keys is checked along with their values.
        QCOMPARE(API::buildOptions(dirsOnly, filesOnly, showHash, QStringLiteral("md5")).toJson(), json);
    }

    // A 200 whose body is no JSON object is a transport failure, not a status one.
    void nonJsonBodyIsTransportFailure()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const FakeHttpServer::Request &r) {
            // The calls around the job start get proper answers, so that the HTML page meets the
            // job start itself and not an earlier step.
            if (r.pathOnly() == "/core/version")
                return FakeHttpServer::Response::json({{"version", "v1.60.1"}});
            if (const auto answer = placeGuardAnswer(r.pathOnly()))
                return *answer;
            if (r.pathOnly() == "/options/get")
                return FakeHttpServer::Response::json({});
            return FakeHttpServer::Response::text("<html>proxy says hi</html>");
        });
        selectConnection(server.url().toString());
        auto screen = makeScreen();
        const qint64 id = QCoro::waitFor(Placed::syncCopyJob(QStringLiteral("left:"), QStringLiteral("right:"),
                                                          JobGroupType::copy, screen.get()));
        // -1 stands for a job that did not start. The failure leaves a single row with status
        // exception, although the HTTP status was 200.
        QCOMPARE(id, -1);
        QCOMPARE(logRows().size(), 1);
        QCOMPARE(logRows()[0].status, OperationStatus::exception);
        QVERIFY(logRows()[0].message.startsWith(QStringLiteral("FormatException")));
    }

    // A short call's limit covers the whole reply: a reply that stalls after
    // its headers ends in a time-out, like one whose headers never come.
    void shortCallsHaveALimitOnTheWholeReply_data()
    {
        // headersFirst chooses where the reply stalls: true sends the status and headers and holds
        // back the body, false holds back everything. The path tells the test when the call under
        // test, and not a preparing one, has reached the server.
        QTest::addColumn<ShortCall>("call");
        QTest::addColumn<bool>("headersFirst");
        QTest::addColumn<QByteArray>("path"); // the call that stalls
        QTest::newRow("job status, stalled body") << ShortCall([]() -> QCoro::Task<> {
            co_await API::getJobStatus(3);
        }) << true << QByteArray("/job/status");
        QTest::newRow("stats, stalled body") << ShortCall([]() -> QCoro::Task<> {
            co_await API::coreStatsJob(3);
        }) << true << QByteArray("/core/stats");
        QTest::newRow("version test, stalled body") << ShortCall([]() -> QCoro::Task<> {
            co_await API::getVersion(ConnectionController::instance().selectedConnection(), {});
        }) << true << QByteArray("/core/version");
        QTest::newRow("job start, no headers") << ShortCall([]() -> QCoro::Task<> {
            co_await Placed::syncCopyJob(QStringLiteral("a:"), QStringLiteral("b:"), JobGroupType::copy, {});
        }) << false << QByteArray("/sync/copy");
    }
    void shortCallsHaveALimitOnTheWholeReply()
    {
        QFETCH(ShortCall, call);
        QFETCH(bool, headersFirst);
        QFETCH(QByteArray, path);
        FakeHttpServer server;
        selectScripted(server);
        server.clearRequests();
        Global::logStore().clear();
        // The clock is replaced only after the connection has been selected, so the steps of time
        // below concern the stalled call alone.
        FakeClock clock;
        ClockOverride over(&clock);

        // The hour's delay is real time and is not waited for: the fake clock runs out the limit
        // long before.
        FakeHttpServer::Response stalled = FakeHttpServer::Response::json({{"id", 3}, {"finished", true}});
        (headersFirst ? stalled.delayBeforeBodyMs : stalled.delayBeforeStatusMs) = 3600 * 1000;
        server.enqueue(stalled);
        QCoro::Task<> running = call();
        // The limit can be tested only once the request is under way; moving the clock earlier
        // would spend the time on preparing steps.
        QTRY_VERIFY(asked(server, path));
        // Checks the limit from both sides: one millisecond short of it the call is still running,
        // and the last millisecond ends it.
        clock.advance(API::kTimeLimit - Ms(1));
        QVERIFY(!running.isReady());
        clock.advance(Ms(1));
        // The clock has reached the limit, but the abort still has to pass through the event loop,
        // so this waits in real time.
        QTRY_VERIFY_WITH_TIMEOUT(running.isReady(), 5000);
        // The wording depends on the call, so either of the two texts in the error log will do.
        QVERIFY(logLines(LogLevel::Error, QStringLiteral("TimeoutException"))
                    + logLines(LogLevel::Error, QStringLiteral("timed out"))
                > 0);
    }

    // A long call has no limit on its length, only on silence: a listing
    // that stalls (before or after its headers) ends after the silence
    // limit; one that keeps sending is not cut however long it takes.
    void longCallsHaveALimitOnSilence_data()
    {
        QTest::addColumn<bool>("headersFirst");
        QTest::newRow("stalled after the headers") << true;
        QTest::newRow("no headers") << false;
    }
    void longCallsHaveALimitOnSilence()
    {
        QFETCH(bool, headersFirst);
        FakeHttpServer server;
        selectScripted(server);
        server.clearRequests();
        FakeClock clock;
        ClockOverride over(&clock);
        FakeHttpServer::Response stalled = FakeHttpServer::Response::json({{"list", QJsonArray{}}});
        (headersFirst ? stalled.delayBeforeBodyMs : stalled.delayBeforeStatusMs) = 3600 * 1000;
        server.enqueue(stalled);
        // This form of the call reports a failure as an empty optional, which sets a timed-out
        // listing apart from an empty folder.
        auto listing = API::tryFetchChildFileItems(FileItem::folder(QStringLiteral("left"), QString()), false, false,
                                                   std::nullopt, 1);
        QVERIFY(server.waitForRequests(1));
        // The limit must be registered with the fake clock before time moves. Otherwise the step
        // would pass with nothing due and the listing would stay open.
        QTRY_VERIFY(clock.pending() > 0);
        clock.advance(kSilence);
        QTRY_VERIFY_WITH_TIMEOUT(listing.isReady(), 5000);
        QVERIFY(!QCoro::waitFor(listing).has_value());
    }
    void aListingThatKeepsSendingIsNotCut()
    {
        FakeHttpServer server;
        selectScripted(server);
        server.clearRequests();
        FakeClock clock;
        ClockOverride over(&clock);
        FakeHttpServer::Response slow = FakeHttpServer::Response::json(
            {{"list", QJsonArray{QJsonObject{{"Path", "a"}, {"Name", "a"}, {"Size", 1}, {"MimeType", "x"},
                                             {"ModTime", "t"}, {"IsDir", false}}}}});
        // Two real pauses, before the headers and before the body, give the test room to move the
        // fake clock in each phase.
        slow.delayBeforeStatusMs = 300;
        slow.delayBeforeBodyMs = 300;
        server.enqueue(slow);
        auto listing = API::fetchChildFileItems(FileItem::folder(QStringLiteral("left"), QString()), false, false,
                                                std::nullopt, 1);
        QVERIFY(server.waitForRequests(1));
        QTRY_VERIFY(clock.pending() > 0);
        // Most of the limit passes before the headers; once they come, the
        // limit starts again, so the whole reply takes longer than the limit.
        clock.advance(kSilence - Ms(5000));
        // After the first step 5 s of the limit are left. The next due time goes back to the full
        // limit only when the headers have arrived and restarted it, so this line also waits for
        // the headers.
        QTRY_COMPARE(clock.nextDue(), kSilence);
        // Together the two steps make twice the limit less 10 s, yet neither stretch of silence
        // reaches the limit.
        clock.advance(kSilence - Ms(5000));
        QCOMPARE(QCoro::waitFor(listing).size(), 1);
    }

    // A short call whose reply comes within its limit is not cut: not when
    // the body follows the headers with most of the limit gone, and not when
    // the test's clock shortens every wait while the reply takes real time
    // (the limit is not a wait: a loaded machine must not decide it).
    void aQuickBodyIsNotCut_data()
    {
        QTest::addColumn<bool>("scaledWaits");
        QTest::newRow("just short of the limit") << false;
        QTest::newRow("waits a thousand times shorter") << true;
    }
    void aQuickBodyIsNotCut()
    {
        QFETCH(bool, scaledWaits);
        FakeClock fake;
        ScaledClock scaled(0.001);
        // Declared after both clocks, so it is destroyed first and the override ends while they
        // still exist. The cast is needed because the two branches have different types.
        ClockOverride over(scaledWaits ? static_cast<Clock *>(&scaled) : &fake);
        FakeHttpServer server;
        selectScripted(server);
        FakeHttpServer::Response reply = FakeHttpServer::Response::json({{"jobid", 7}});
        // Ten times the limit shortened as the waits are.
        (scaledWaits ? reply.delayBeforeStatusMs : reply.delayBeforeBodyMs) = 300;
        server.enqueue(reply);
        server.clearRequests();
        QCoro::Task<qint64> starting =
            Placed::syncCopyJob(QStringLiteral("a:"), QStringLiteral("b:"), JobGroupType::copy, {});
        // Only the fake clock has to be moved by hand. It stops 1 ms short of the limit while the
        // body is still on its way, 300 ms of real time behind the headers.
        if (!scaledWaits) {
            QTRY_VERIFY(asked(server, "/sync/copy"));
            fake.advance(API::kTimeLimit - Ms(1));
        }
        // The 7 is the "jobid" of the queued reply, so the call read the late answer to its end.
        QCOMPARE(QCoro::waitFor(starting), 7);
    }

    // A version test passes only on a reply that names a version.
    void versionMustBeAText_data()
    {
        // Each body is valid JSON with HTTP status 200, so only the check of the version field
        // itself can turn it down.
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("missing") << QByteArray(R"({"os":"linux"})");
        QTest::newRow("null") << QByteArray(R"({"version":null,"os":"linux"})");
        QTest::newRow("number") << QByteArray(R"({"version":1.6,"os":"linux"})");
        QTest::newRow("empty") << QByteArray(R"({"version":"","os":"linux"})");
        QTest::newRow("list") << QByteArray(R"({"version":["v1.60.1"],"os":"linux"})");
    }
    void versionMustBeAText()
    {
        QFETCH(QByteArray, body);
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([body](const FakeHttpServer::Request &) {
            return FakeHttpServer::Response::text(body);
        });
        // The connection is handed straight to the version test and not selected, so no other call
        // reaches this server.
        auto c = std::make_shared<ConnectionInfo>(false, false, QStringLiteral("odd"), server.url().toString(),
                                                  QString(), QString(), false);
        auto screen = makeScreen();
        const GetVersionResult r = QCoro::waitFor(API::getVersion(c, screen.get()));
        QVERIFY(!r.passed());
        QVERIFY(r.error && !r.error->isEmpty());
        // Nothing of the refused reply ends up on the connection, not even the number 1.6.
        QCOMPARE(c->rcloneVersion, QStringLiteral("N/A"));
        QCOMPARE(logRows().size(), 1);
        QCOMPARE(logRows()[0].status, OperationStatus::exception);
    }

    // Reply bodies quoted in logs, rows and error texts are cut to a few KB.
    void hugeBodiesAreCutInLogs_data()
    {
        // The calls cover different ways for a body to be quoted: as a bad status, as JSON without
        // the expected content, and as rclone's own error text. Rows with the same status differ
        // in which reader of the reply meets it.
        QTest::addColumn<int>("status");
        QTest::addColumn<ShortCall>("call");
        QTest::newRow("version test, 500") << 500 << ShortCall([]() -> QCoro::Task<> {
            auto c = ConnectionController::instance().selectedConnection();
            const GetVersionResult r = co_await API::getVersion(c, g_screen);
            g_errorText = r.error.value_or(QString());
        });
        QTest::newRow("job start, 200") << 200 << ShortCall([]() -> QCoro::Task<> {
            co_await Placed::syncCopyJob(QStringLiteral("a:"), QStringLiteral("b:"), JobGroupType::copy, g_screen);
        });
        QTest::newRow("fsinfo, 500") << 500 << ShortCall([]() -> QCoro::Task<> {
            co_await API::getFsInfo(QStringLiteral("left"));
        });
        QTest::newRow("remote list, 200") << 200 << ShortCall([]() -> QCoro::Task<> {
            co_await API::fetchRemoteItems();
        });
        // rclone's own "error" text, quoted in the log and in the panel.
        QTest::newRow("fsinfo error, 200") << 200 << ShortCall([]() -> QCoro::Task<> {
            co_await API::getFsInfo(QStringLiteral("left"));
        });
        QTest::newRow("listing error, 500") << 500 << ShortCall([]() -> QCoro::Task<> {
            co_await fetchChildFileItemsOrFailure(FileItem::folder(QStringLiteral("left"), QString()), false, false,
                                                  std::nullopt, 1, false, &g_errorText);
        });
    }
    void hugeBodiesAreCutInLogs()
    {
        QFETCH(int, status);
        QFETCH(ShortCall, call);
        FakeHttpServer server;
        selectScripted(server);
        Global::logStore().clear();
        APICallLogNotifier::instance().clearLogs();
        // A JSON object with a 5 MB text in it.
        const QByteArray huge = "{\"jobid\":7,\"remotes\":7,\"error\":\"" + QByteArray(5 * 1024 * 1024, 'x') + "\"}";
        // One body serves all rows: it parses as a JSON object, but "remotes" is a number and
        // "error" holds the long text.
        server.enqueue(FakeHttpServer::Response::text(huge, status));
        auto screen = makeScreen();
        g_screen = screen.get();
        g_errorText.clear();
        QCoro::waitFor(call());
        // One request comes from selecting the connection, so at least two show that the call
        // itself went out.
        QVERIFY(server.requestCount() >= 2);
        const int limit = 16 * 1024;
        // Counts the places that quote the body. Without it, a call that logged nothing at all
        // would pass the size checks.
        int quoted = 0;
        for (const auto &e : Global::logStore().entries()) {
            // On failure only the size is printed, as the message itself could run to megabytes.
            QVERIFY2(e.message.size() < limit, qPrintable(QString::number(e.message.size())));
            quoted += e.message.contains(QStringLiteral("xxxxxxxx"));
        }
        for (const auto &row : logRows()) {
            QVERIFY2(row.message.size() < limit, qPrintable(QString::number(row.message.size())));
            quoted += row.message.contains(QStringLiteral("xxxxxxxx"));
        }
        // Stays empty for the calls that give no error text, and then passes trivially; the log
        // and the rows are checked for every call.
        QVERIFY2(g_errorText.size() < limit, qPrintable(QString::number(g_errorText.size())));
        quoted += g_errorText.contains(QStringLiteral("xxxxxxxx"));
        // The start of the body is still quoted.
        QVERIFY(quoted > 0);
    }

    // Slow listings never hold up the short calls behind them.
    // Every call that meets "Too many open files" says what to do about it,
    // not just that it happened; the dialog only where asked for.
    void tooManyOpenFilesSaysWhatToDo()
    {
        Global::logStore().clear();
        // The result tells whether the error was this special case. The last argument asks for the
        // dialog, and false keeps it closed even here, as the final line confirms.
        QVERIFY(API::logTransportError(QStringLiteral("getJobStatus"), QStringLiteral("socket: Too many open files"), false));
        QVERIFY(!API::logTransportError(QStringLiteral("getJobStatus"), QStringLiteral("Connection refused"), false));
        const auto entries = Global::logStore().entries();
        QCOMPARE(entries.size(), 2);
        QVERIFY(entries[0].message.startsWith(QLatin1String("getJobStatus - Error: Too many open files: ")));
        QVERIFY2(entries[0].message.contains(QLatin1String("ulimit -n")) && entries[0].message.contains(QLatin1String("restart")),
                 qPrintable(entries[0].message));
        // Other errors are logged as they came, behind the same prefix with the call's name.
        QCOMPARE(entries[1].message, QStringLiteral("getJobStatus - Error: Connection refused"));
        QVERIFY(!TooManyOpenFilesDialog::isShowing());
    }

    // Fills the connections with slow listings and then asks for a job status, which must come
    // back before the first listing does.
    void longCallsDoNotStarveShortOnes()
    {
        FakeHttpServer server;
        selectScripted(server);
        server.setHandler([](const FakeHttpServer::Request &r) {
            // Only listings are slow, at 3 s each; other paths are answered at once, so a late
            // status could only come from waiting in line.
            if (r.pathOnly() == "/operations/list") {
                FakeHttpServer::Response slow = FakeHttpServer::Response::json({{"list", QJsonArray{}}});
                slow.delayBeforeStatusMs = 3000;
                return slow;
            }
            return FakeHttpServer::Response::json({{"id", 1}, {"finished", true}, {"success", true}});
        });
        std::vector<QCoro::Task<QList<FileItemPtr>>> listings;
        // Eight listings are two more than the connections can carry, so two are still queued when
        // the status call is made.
        for (int i = 0; i < 8; ++i)
            listings.push_back(API::fetchChildFileItems(
                FileItem::folder(QStringLiteral("left"), QString::number(i)), false, false, std::nullopt, 1));
        // Six connections to a host at most; all six are busy now.
        QVERIFY(server.waitForRequests(1 + 6));
        const JobStatus status = QCoro::waitFor(API::getJobStatus(1));
        QCOMPARE(status.success, std::optional<bool>(true));
        // Had the status waited for a free connection, at least one listing would have finished by
        // now.
        for (const auto &listing : listings)
            QVERIFY(!listing.isReady());
        // Lets all listings end while the server still exists. Six run at once and the last two
        // follow, so this takes about 6 s.
        for (auto &listing : listings)
            QCoro::waitFor(listing);
    }

};

TARN_TEST_MAIN(TestApiFrame)
#include "test_api_frame.moc"
