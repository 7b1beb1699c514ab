/*
 * Runs the job calls of Placed and API against a scripted HTTP server and pins the bytes they
 * send, the values they return, the operation-log rows they leave and the dialogs they raise. A
 * typical test selects the server, queues a reply, runs the coroutine to its end with
 * QCoro::waitFor and then reads the recorded requests and logRows(). The reply has to be queued
 * before the call it answers, because the call is finished by the time waitFor returns. The log,
 * the dialog hooks and the selected connection outlive a single test, so init and cleanup reset
 * them.
 */
#include "placed_calls.h"
#include "fake_http_server.h"
#include "rc_test_helpers.h"
#include "test_env.h"

#include "controller/api.h"
#include "controller/shared_state/job_alert.h"

// The bodies the job calls build and how their replies become results,
// against a scripted server.
class TestJobFrame : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before each test function and again before each data row, so the rows of
    // jobStartResults start with an empty log too. The count of exactly one log row there depends
    // on it.
    void init()
    {
        TestEnv::freshPreferences();
        APICallLogNotifier::instance().clearLogs();
        NetworkErrorDialog::closed();
        // jobStartResults installs hooks that hold a reference to a list on its own stack. Both
        // hooks are dropped here so that a later test cannot call into a list that is gone.
        NetworkErrorDialog::openHook() = nullptr;
        JobAlert::reset();
        JobAlert::openHook() = nullptr;
    }
    // The selected connection points at a server that was local to the test and has been destroyed
    // by now, so the controller must not carry it into the next one.
    void cleanup() { ConnectionController::resetInstance(); }

    // The body is compared as raw bytes, not as parsed JSON, so a change in the order of the keys
    // fails the test as surely as a changed value.
    void copyBodyInOrder()
    {
        FakeHttpServer server;
        selectScripted(server);
        // Empties the server's record, so that what is read below was sent after this point.
        server.clearRequests();
        server.enqueue(FakeHttpServer::Response::json({{"jobid", 3}}));
        QCOMPARE(QCoro::waitFor(Placed::syncCopyJob(QStringLiteral("a:x"), QStringLiteral("b:y"), JobGroupType::copy, {})), 3);
        // With no options given, the full set of transfer defaults is still written out, and the
        // filter goes along as an empty object instead of being left out.
        QCOMPARE(server.requests().last().body,
                 QByteArray(R"({"srcFs":"a:x","dstFs":"b:y","createEmptySrcDirs":true,"_async":true,)"
                            R"("_config":{"Transfers":4,"Checkers":8,"MultiThreadStreams":4,"Retries":3,"CheckSum":false},)"
                            R"("_filter":{}})"));
    }

    // How a reply becomes a job id, the operation-log row it leaves and
    // what the user is shown: a start rclone refused is the job alert's
    // (rclone answered: no network failed), a reply that could not be
    // read a network error.
    void jobStartResults_data()
    {
        // The result column is what the call returns: the id on success, 0 when a good reply
        // carries no id, -1 when the start failed. Level, status and message describe the one log
        // row, and shown says which dialog, if any, the user gets.
        QTest::addColumn<FakeHttpServer::Response>("response");
        QTest::addColumn<qint64>("result");
        QTest::addColumn<QString>("level");
        QTest::addColumn<OperationStatus>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown"); // "network", "job: <text>" or ""
        QTest::newRow("job id") << FakeHttpServer::Response::json({{"jobid", 12}}) << qint64(12) << "INFO"
                                << OperationStatus::success << R"({"jobid":12})" << QString();
        // A missing id is not an error: the row is logged as a success with the reply text as its
        // message, and no dialog opens. The caller can tell this 0 from the -1 of a failure.
        QTest::newRow("no job id") << FakeHttpServer::Response::json({}) << qint64(0) << "INFO"
                                   << OperationStatus::success << "{}" << QString();
        // The same failure is worded twice: the log row has the status and rclone's text on two
        // lines, the alert puts both into one sentence.
        QTest::newRow("status 500") << FakeHttpServer::Response::json({{"error", "boom"}}, 500) << qint64(-1)
                                    << "ERROR" << OperationStatus::failed << "Status Code: 500\nboom"
                                    << "job: rclone did not start the job (status 500): boom";
        // The body is plain text, so there is no rclone error to quote. The log message ends after
        // the status, and the alert closes with a full stop where the colon and text would be.
        QTest::newRow("status 502, no rclone text") << FakeHttpServer::Response::text("Bad Gateway", 502) << qint64(-1)
                                                    << "ERROR" << OperationStatus::failed << "Status Code: 502"
                                                    << "job: rclone did not start the job (status 502).";
        // An id sent as the string "12" is not converted to 12. It counts as a reply that could
        // not be read, which gives the status exception and the network dialog, although the HTTP
        // status was fine.
        QTest::newRow("job id not integer") << FakeHttpServer::Response::json({{"jobid", "12"}}) << qint64(-1)
                                            << "ERROR" << OperationStatus::exception
                                            << "FormatException: \"jobid\" is not an integer" << "network";
        QTest::newRow("array body") << FakeHttpServer::Response::jsonValue(QJsonArray{1}) << qint64(-1) << "ERROR"
                                    << OperationStatus::exception
                                    << "FormatException: the reply is not a JSON object" << "network";
    }
    // Sends one delete per data row and checks the whole chain: the request, the returned value,
    // the log row and the dialog. The request is the same for each row; only the scripted reply
    // differs.
    void jobStartResults()
    {
        QFETCH(FakeHttpServer::Response, response);
        QFETCH(qint64, result);
        QFETCH(QString, level);
        QFETCH(OperationStatus, status);
        QFETCH(QString, message);
        QFETCH(QString, shown);
        FakeHttpServer server;
        selectScripted(server);
        server.enqueue(response);
        QStringList dialogs;
        // Both hooks write to the same list with their own prefix, so the test sees which dialog
        // was raised and also that the other one stayed away.
        NetworkErrorDialog::openHook() = [&](QObject *, const QString &title, const QString &text) {
            dialogs << QStringLiteral("network|") + title + QLatin1Char('|') + text;
        };
        // Unlike the network hook, this one reports the alert as closed straight away, as no user
        // is there to dismiss it.
        JobAlert::openHook() = [&](QObject *, const QString &title, const QString &text) {
            dialogs << QStringLiteral("job|") + title + QLatin1Char('|') + text;
            JobAlert::closed();
        };
        auto screen = makeScreen();
        QCOMPARE(QCoro::waitFor(Placed::deleteFileJob(QStringLiteral("left"), QStringLiteral("a"), screen.get())), result);
        QCOMPARE(server.requests().last().pathOnly(), QByteArray("/operations/deletefile"));
        // The remote name "left" is sent as "left:", with the colon added by the call.
        QCOMPARE(server.requests().last().body, QByteArray(R"({"fs":"left:","remote":"a","_async":true})"));
        QCOMPARE(logRows().size(), 1);
        QCOMPARE(logRows()[0].level, level);
        QCOMPARE(logRows()[0].jobGroupType, QStringLiteral("Delete"));
        QCOMPARE(logRows()[0].status, status);
        QCOMPARE(logRows()[0].message, message);
        QCOMPARE(dialogs.size(), shown.isEmpty() ? 0 : 1);
        // The network dialog is expected with an empty title, hence the two bars in a row. For the
        // job alert, mid(5) cuts the five characters "job: " off the column, leaving the bare
        // sentence that follows the title "Not started".
        if (shown == QLatin1String("network"))
            QCOMPARE(dialogs[0], QStringLiteral("network||API Call: ERROR for Delete with status OperationStatus.%1."
                                                "\n\nDetails: %2")
                                     .arg(operationStatusName(status), message));
        else if (!shown.isEmpty())
            QCOMPARE(dialogs[0], QStringLiteral("job|Not started|") + shown.mid(5));
    }

    // No row after a transport failure once the calling screen is gone.
    void transportFailureWithoutScreenWritesNoRow()
    {
        // Port 1 on the loopback address stands for a server that cannot be reached, so the calls
        // fail in transport and no HTTP status ever arrives.
        selectConnection(QStringLiteral("http://127.0.0.1:1"));
        QCOMPARE(QCoro::waitFor(Placed::purgeJob(QStringLiteral("left"), QStringLiteral("a"), {})), -1);
        auto screen = makeScreen();
        QCOMPARE(QCoro::waitFor(Placed::purgeJob(QStringLiteral("left"), QStringLiteral("a"), screen.get())), -1);
        // Two calls failed but one row exists. The first had no screen and wrote nothing; the
        // second had a live one and left the row, which shows that the failure itself is of a kind
        // that gets logged.
        QCOMPARE(logRows().size(), 1);
        QCOMPARE(logRows()[0].status, OperationStatus::exception);
    }

    // A move returns a QVariant instead of a plain id. On failure it is a map that describes what
    // went wrong, and API::extractJobId turns either form back into a number.
    void moveFailureRecord()
    {
        FakeHttpServer server;
        selectScripted(server);
        server.enqueue(FakeHttpServer::Response::json({{"error", "nope"}}, 404));
        const QVariant r = QCoro::waitFor(
            Placed::syncMoveJob(QStringLiteral("a:x"), QStringLiteral("b:y"), JobGroupType::rename, {}));
        const QVariantMap record = r.toMap();
        QCOMPARE(record.value(QStringLiteral("jobId")).toLongLong(), -1);
        QCOMPARE(record.value(QStringLiteral("jobGroupType")).toString(), QStringLiteral("Rename"));
        QCOMPARE(record.value(QStringLiteral("operationStatus")).toString(), QStringLiteral("failed"));
        QCOMPARE(record.value(QStringLiteral("statusCode")).toInt(), 404);
        // The failure record yields its own jobId of -1, not an empty optional. Empty is kept for
        // values that are no job result at all, as the last check of this test shows.
        QCOMPARE(API::extractJobId(r), std::optional<qint64>(-1));

        server.enqueue(FakeHttpServer::Response::json({{"jobid", 5}}));
        const QVariant ok = QCoro::waitFor(
            Placed::syncMoveJob(QStringLiteral("a:x"), QStringLiteral("b:x"), JobGroupType::move, {}));
        QCOMPARE(API::extractJobId(ok), std::optional<qint64>(5));
        // A move of a root is refused before any call.
        const int before = int(server.requests().size());
        // The source "a:" has no path behind the colon, which makes it the root of the remote. The
        // caller sees the same -1 as for a failed start, so the unchanged request count is what
        // proves that nothing was sent.
        QCOMPARE(API::extractJobId(QCoro::waitFor(Placed::syncMoveJob(QStringLiteral("a:"), QStringLiteral("b:x"),
                                                                    JobGroupType::move, {}))),
                 std::optional<qint64>(-1));
        QCOMPARE(int(server.requests().size()), before);
        // A string is not read as an id, even if it holds digits.
        QCOMPARE(API::extractJobId(QVariant(QStringLiteral("5"))), std::nullopt);
    }

    void deleteMultipleFilesBody()
    {
        FakeHttpServer server;
        selectScripted(server);
        server.clearRequests();
        server.enqueue(FakeHttpServer::Response::json({{"jobid", 9}}));
        QCOMPARE(QCoro::waitFor(Placed::deleteMultipleFilesJob(QStringLiteral("left"), QStringLiteral("Photos/2024"),
                                                            {QStringLiteral("Photos/2024/a [1].jpg")}, {})),
                 9);
        // The guard asks its questions first; then the one delete.
        const auto deletes = [&server] {
            // Keeps the bodies of the delete requests alone, so the test does not depend on how
            // many other requests precede them.
            QList<QByteArray> bodies;
            for (const auto &r : server.requests()) {
                if (r.pathOnly() == QByteArray("/operations/delete"))
                    bodies << r.body;
            }
            return bodies;
        };
        // The delete runs from the root of the remote and picks the file by an include rule
        // anchored with a slash. MaxDepth is folderDepth of the folder: "Photos/2024" has one
        // slash, which gives 3. The brackets in the name are escaped so that they match literally;
        // the backslash appears twice because JSON escapes it again.
        QCOMPARE(deletes(),
                 QList<QByteArray>{QByteArray(R"({"fs":"left:","remote":"","_config":{"MaxDepth":3,"Transfers":1},"_async":true,)"
                                              R"("_filter":{"IncludeRule":["/Photos/2024/a \\[1\\].jpg"]}})")});
        // An empty list is refused before any call.
        QCOMPARE(QCoro::waitFor(Placed::deleteMultipleFilesJob(QStringLiteral("left"), QString(), {}, {})), -1);
        QCOMPARE(deletes().size(), 1);
    }

    // folderDepth gives 1 for the empty path and otherwise the number of slashes plus 2: "a/b" has
    // one slash and gives 3. A trailing slash counts like any other, so "a/" gives 3 as well.
    void textHelpers()
    {
        QCOMPARE(API::folderDepth(QString()), 1);
        QCOMPARE(API::folderDepth(QStringLiteral("a")), 2);
        QCOMPARE(API::folderDepth(QStringLiteral("a/b")), 3);
        QCOMPARE(API::folderDepth(QStringLiteral("a/")), 3);
        // A backslash is part of a name here (no Windows connection is selected).
        QCOMPARE(API::folderDepth(QStringLiteral("a\\b")), 2);
        // Braces, question mark, star and backslash each get a backslash in front, while slashes
        // and the dot stay as they are. The result matches one exact path instead of a pattern.
        QCOMPARE(API::exactIncludePattern(QStringLiteral("/x/{a}?*\\.txt")), QStringLiteral("/x/\\{a\\}\\?\\*\\\\.txt"));
    }

    // Checks how the polling calls read bad replies. The finished flag matters most: a wrong true
    // would end the watch on a job that may still be running.
    void statusCallFailures()
    {
        FakeHttpServer server;
        selectScripted(server);
        server.clearRequests();

        // Only rclone's "job not found" ends a job; another failed reply is
        // a poll to try again.
        server.enqueue(FakeHttpServer::Response::json({{"error", "x"}}, 404));
        JobStatus s = QCoro::waitFor(API::getJobStatus(7));
        QCOMPARE(s.id, 7);
        QCOMPARE(s.finished, std::optional<bool>(false));
        QCOMPARE(s.success, std::optional<bool>(false));
        // A failed poll leaves the start time unset and puts the status code into the error text;
        // the reply's own "x" does not show up there.
        QCOMPARE(s.startTime, std::optional<QString>());
        QCOMPARE(s.error, std::optional<QString>(QStringLiteral("Failed to get job status. Status Code: 404")));
        QCOMPARE(server.requests().last().body, QByteArray(R"({"jobid":7})"));
        server.enqueue(FakeHttpServer::Response::text("Bad Gateway", 502));
        s = QCoro::waitFor(API::getJobStatus(7));
        QCOMPARE(s.finished, std::optional<bool>(false));
        QCOMPARE(s.error, std::optional<QString>(QStringLiteral("Failed to get job status. Status Code: 502")));
        // The decision rests on the error text and not on the status code: the 502 above left the
        // job unfinished, while this 500 with "job not found" finishes it.
        server.enqueue(FakeHttpServer::Response::json({{"error", "job not found"}}, 500));
        s = QCoro::waitFor(API::getJobStatus(7));
        QCOMPARE(s.finished, std::optional<bool>(true));
        QCOMPARE(s.error, std::optional<QString>(API::kJobNotFound));

        server.enqueue(FakeHttpServer::Response::json({{"finished", true}}));
        s = QCoro::waitFor(API::getJobStatus(7));
        QCOMPARE(s.finished, std::optional<bool>(false)); // no id: still running, asked again

        // The id -1 stands for no particular job, so the body has no group; 4 becomes the group
        // "job/4". A reply without the "transferred" key gives an empty list, just like an empty
        // array.
        server.enqueue(FakeHttpServer::Response::json({{"transferred", QJsonArray{}}}));
        QVERIFY(QCoro::waitFor(API::fetchTransferredJob(-1)).isEmpty());
        QCOMPARE(server.requests().last().body, QByteArray("{}"));
        server.enqueue(FakeHttpServer::Response::json({}));
        QVERIFY(QCoro::waitFor(API::fetchTransferredJob(4)).isEmpty());
        QCOMPARE(server.requests().last().body, QByteArray(R"({"group":"job/4"})"));

        // The reply has a running transfer but none of the totals, and the outcome equals the
        // empty item.
        server.enqueue(FakeHttpServer::Response::json({{"transferring", QJsonArray{QJsonObject{{"name", "a"}}}}}));
        QCOMPARE(QCoro::waitFor(API::coreStatsJob(4)), StatsItem::empty());

        // Cancelling is judged by the HTTP status: a 200 counts as done even though its body is
        // not JSON, and a 500 does not although its body is valid JSON.
        server.enqueue(FakeHttpServer::Response::text("whatever", 200));
        QVERIFY(QCoro::waitFor(API::cancelJob(4)));
        server.enqueue(FakeHttpServer::Response::json({}, 500));
        QVERIFY(!QCoro::waitFor(API::cancelJob(4)));
        QVERIFY(logRows().isEmpty()); // polls write no operation-log rows
    }
};

// The moc file has to be included because the Q_OBJECT class is declared in a .cpp; without it the
// class would lack its meta-object code.
TARN_TEST_MAIN(TestJobFrame)
#include "test_job_frame.moc"
