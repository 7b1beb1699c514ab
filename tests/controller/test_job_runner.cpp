/*
 * Starts stored jobs through JobRunner::runJob and judges the runs by what they leave behind: the
 * requests a fake HTTP server recorded, the runner's signals, the history rows, the log and the
 * notices kept by fake senders. A test writes the server's script into members such as _status and
 * _stats, starts a job and then waits for a signal, because a start returns before its run has
 * ended. The server's handler, answer(), reads those members at each request, so changing _status
 * ends a run that is under way. init() builds a new database, server and connection for each test,
 * and cleanup() waits until no run is followed before it takes them down.
 */
#include "../db/db_test_util.h"
#include "fake_http_server.h"
#include "rc_test_helpers.h"
#include "rclone_front.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/job_group_manager.h"
#include "controller/jobs/job_run.h"
#include "controller/shared_state/alert_notifier.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "db/history.h"
#include "util/clock.h"
#include "service/messaging/job_notice_senders.h"

#include <QFileInfo>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

namespace {
// Sets one field per JSON key, under the key's own name and with the JSON value's variant type.
// Nothing is checked here, so a test can build a job that lacks a title or has a type the runner
// does not know.
Job jobFrom(const QJsonObject &fields)
{
    Job j;
    for (auto it = fields.begin(); it != fields.end(); ++it)
        j.setValue(it.key(), it.value().toVariant());
    return j;
}

// Text that does not parse gives an empty object rather than an error, so a typing mistake in a
// test's JSON shows up later as a job or an answer without fields.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// A saved job stored and read back, as the callers of the runner have it.
Job stored(const QJsonObject &fields)
{
    // The insert gives the job its id, which the history lookup and the refusal of a second start
    // depend on; the record jobFrom() builds has one only if its fields name it.
    const qint64 id = awaitTask(Job::insert(jobFrom(fields)));
    return awaitTask(Job::get(id));
}

// A job without an id is looked up as id 0, so call this with a stored job.
QList<History> runsOf(const Job &job)
{
    return awaitTask(History::getHistoryOfJob(job.id().value_or(0)));
}

// Waits for the start to be decided, not for the run to end. True means the request went out, even
// when rclone then answers it with an error; what follows is told by the signals runAccepted,
// runNotAccepted and runCompleted. The fixed false is the argument that completionNotices sets to
// true for a scheduled start.
bool start(const Job &job, QObject *screen, bool withResync = false)
{
    return awaitTask(JobRunner::runJob(job, screen, false, withResync));
}

// Records what the messaging services would have sent.
struct FakeChat : JobChatSender {
    // One line per notice in the order of the calls. When the same object is installed for two
    // channels, the lines of both land here.
    QStringList calls;
    QCoro::Task<NoticeSendResult> notifyJobStarted(JobStartNotice n, SettingsSnapshot) override
    {
        calls << QStringLiteral("start %1 %2 -> %3").arg(n.jobName, n.source, n.destination);
        co_return NoticeSendResult{true, {}};
    }
    QCoro::Task<NoticeSendResult> notifyJobFinished(JobEndNotice n, SettingsSnapshot) override
    {
        calls << QStringLiteral("end %1 errors=%2 files=%3").arg(n.jobName).arg(n.hasErrors).arg(n.totalFiles);
        ended << n;
        co_return NoticeSendResult{true, {}};
    }
    // The whole end notices, for fields the text lines leave out, such as outcomeUnknown.
    QList<JobEndNotice> ended;
};
// A clock whose next reading fails once when asked to.
struct FailingClock : ScaledClock {
    using ScaledClock::ScaledClock;
    // Mutable because now() is const and has to clear it.
    mutable bool failNext = false;
    QDateTime now() const override
    {
        // The exchange clears the flag before the throw, so exactly one reading fails and the next
        // one gets the scaled time again.
        if (std::exchange(failNext, false))
            throw std::runtime_error("the clock failed");
        return ScaledClock::now();
    }
};
// Keeps the e-mails instead of sending them, and reports success to the runner as FakeChat does.
struct FakeMail : JobEmailSender {
    QList<JobCompletionEmail> sent;
    QCoro::Task<NoticeSendResult> sendJobCompletionEmail(JobCompletionEmail e, SettingsSnapshot) override
    {
        sent << e;
        co_return NoticeSendResult{true, {}};
    }
};
} // namespace

#ifndef Q_MOC_RUN
#include "job_runner_rows.h"
#endif

// The job runner: what each job type sends, the start guard, the completion
// of the run's history row and its notices; against a scripted rc server,
// and real copy, sync and bisync runs against a real rclone.
class TestJobRunner : public QObject {
    Q_OBJECT

    std::unique_ptr<DbFolderFixture> _db;
    std::unique_ptr<ScaledClock> _clock;
    // Declared after _clock, so it is destroyed first and the override does not outlast the clock
    // it was given.
    std::unique_ptr<ClockOverride> _useClock;
    std::unique_ptr<FakeHttpServer> _rc;
    std::unique_ptr<QObject> _screen;
    // Counts on through all the tests, since init() does not reset it: a job group found under
    // "job/41" cannot come from an earlier test's run.
    qint64 _nextJobId = 41;
    // What the scripted job/status answers.
    QJsonObject _status;
    // Any value but 200 makes the endpoints that start a job answer an error with that HTTP
    // status.
    int _startStatus = 200;
    int _startDelayMs = 0;
    // Drops the connection on job/status without an answer, which stands for an rclone that is
    // gone, unlike an error answer from one that still runs.
    bool _statusFails = false;
    QJsonObject _stats;
    // What core/command answers (the bisync check's JSON log).
    QByteArray _commandOutput;

    // Plays rclone. The first matching test answers, so the order of the tests counts, and the
    // script members are read afresh at each request. The lambda set in init() calls it, and so
    // does the second server of aRunGoesOnWhenAnotherConnectionIsChosen.
    FakeHttpServer::Response answer(const FakeHttpServer::Request &request)
    {
        using R = FakeHttpServer::Response;
        const QString endpoint = QString::fromUtf8(request.pathOnly()).mid(1);
        static const QStringList starts{"operations/purge", "sync/move", "operations/mkdir",
                                        "sync/sync",        "sync/bisync", "sync/copy"};
        if (endpoint == QLatin1String("core/version"))
            return R::json({{"version", "v1.60.1"}, {"os", "linux"}});
        if (endpoint == QLatin1String("core/pid"))
            return R::json({{"pid", 4242}});
        if (starts.contains(endpoint)) {
            // Only the branch taken is evaluated, so a refused start uses up no job id.
            R r = _startStatus == 200 ? R::json({{"jobid", _nextJobId++}}) : R::json({{"error", "nope"}}, _startStatus);
            r.delayBeforeStatusMs = _startDelayMs;
            return r;
        }
        if (endpoint == QLatin1String("job/status")) {
            if (_statusFails) {
                R r;
                r.abort = true;
                return r;
            }
            QJsonObject s = _status;
            // rclone answers a job it no longer knows with an error status.
            if (s.contains(QLatin1String("httpStatus")))
                return R::json({{"error", s.value(QLatin1String("error"))}}, s.value(QLatin1String("httpStatus")).toInt());
            // The id asked for is sent back, so one scripted _status serves whichever job is being
            // followed.
            s.insert(QStringLiteral("id"), request.json().value(QLatin1String("jobid")));
            s.insert(QStringLiteral("startTime"), QStringLiteral("2026-01-05T09:00:00Z"));
            return R::json(s);
        }
        if (endpoint == QLatin1String("core/stats"))
            return R::json(_stats);
        if (endpoint == QLatin1String("core/transferred"))
            return R::json({{"transferred", QJsonArray()}});
        if (endpoint == QLatin1String("config/paths"))
            return R::text("404 page not found", 404);
        // The command's own rclone reads a default file as empty as this
        // rclone's configuration (config/dump answers {} below).
        if (endpoint == QLatin1String("core/command")
            && request.json().value(QLatin1String("command")).toString() == QLatin1String("config"))
            return R::text("{}\n{}");
        // Reached only by commands other than config. With the two tests swapped, the config
        // command would get the scripted log as its answer.
        if (endpoint == QLatin1String("core/command"))
            return R::text(_commandOutput);
        // Its remotes are in-memory stores.
        if (endpoint == QLatin1String("config/get") || endpoint == QLatin1String("config/providers"))
            return *placeGuardAnswer(request.pathOnly());
        // A rename's new name is free; a file of this machine (the one the
        // root checks ask for) is seen: an rclone that runs here.
        if (endpoint == QLatin1String("operations/stat")) {
            // With fs "/" and remote "tmp/x" the file looked for is /tmp/x on this machine. A
            // folder, a path that does not exist or another fs gets a null item, rclone's way of
            // saying that nothing is there.
            const QJsonObject body = request.json();
            const QFileInfo local(QLatin1Char('/') + body.value(QLatin1String("remote")).toString());
            if (body.value(QLatin1String("fs")).toString() == QLatin1String("/") && local.isFile())
                return R::json({{"item", QJsonObject{{"Name", local.fileName()}, {"Size", local.size()}, {"IsDir", false}}}});
            return R::json({{"item", QJsonValue::Null}});
        }
        // Endpoints not named above get an empty object with success, so an unexpected request
        // does not fail by itself; a test has to look for it in the recorded requests.
        return R::json({});
    }

    // Compares the whole path and keeps the order of arrival, so first() and last() of the result
    // are the earliest and the latest request. Requests that were answered with an error are in it
    // too.
    QList<FakeHttpServer::Request> requestsTo(const QString &endpoint) const
    {
        QList<FakeHttpServer::Request> out;
        for (const auto &r : _rc->requests()) {
            if (QString::fromUtf8(r.pathOnly()) == QLatin1Char('/') + endpoint)
                out << r;
        }
        return out;
    }

    // Adds up the same six endpoints that answer() treats as starts. An endpoint added to one list
    // belongs in the other, or a start sent there would go uncounted and a check for 0 would still
    // pass.
    int startRequests() const
    {
        int n = 0;
        for (const char *e : {"operations/purge", "sync/move", "operations/mkdir", "sync/sync", "sync/bisync", "sync/copy"})
            n += int(requestsTo(QString::fromLatin1(e)).size());
        return n;
    }

private Q_SLOTS:
    // One clock serves all the tests; only aFailedStartDoesNotHoldTheJob replaces it for a while,
    // and it puts this one back.
    void initTestCase()
    {
        _clock = std::make_unique<ScaledClock>(0.02);
        _useClock = std::make_unique<ClockOverride>(_clock.get());
    }
    // Ends the override while the clock it points to still exists.
    void cleanupTestCase() { _useClock.reset(); }

    // The shared objects are emptied as well as the members, because they live as long as the
    // process: log rows, an alert or a fake sender of the previous test would otherwise be counted
    // in this one.
    void init()
    {
        _db = std::make_unique<DbFolderFixture>();
        SettingsController::resetInstance();
        APICallLogNotifier::instance().clearLogs();
        AlertNotifier::instance().clearAlert();
        JobNoticeSenders::clear();
        resetJobMonitor();
        // The default script is a run that has ended well by the first time it is asked about,
        // with one file of 10 bytes. Tests that need something else change it before they start a
        // job.
        _status = object(R"({"finished":true,"success":true,"error":""})");
        _stats = object(R"({"bytes":10,"totalBytes":10,"transfers":1,"totalTransfers":1,"errors":0,"transferTime":1.2})");
        _startStatus = 200;
        _startDelayMs = 0;
        _statusFails = false;
        _commandOutput.clear();
        _rc = std::make_unique<FakeHttpServer>();
        QVERIFY(_rc->listen());
        // Set before the connection is selected, so that requests made because of the selection
        // already find the script.
        _rc->setHandler([this](const FakeHttpServer::Request &r) { return answer(r); });
        selectConnection(_rc->url().toString());
        _screen = makeScreen();
    }
    void cleanup()
    {
        // A run that is still followed could go on asking the server and writing to the database
        // that are removed below. A test that leaves its run unfinished therefore fails here after
        // 20 s.
        QTRY_COMPARE_WITH_TIMEOUT(JobStatusNotifier::instance().registeredJobCount(), 0, 20000);
        resetJobMonitor();
        ConnectionController::resetInstance();
        _rc.reset();
        _db.reset();
    }

    // ---- What each type sends ----------------------------------------------------------

    void startersSendTheirRequest_data() { startersSendTheirRequestRows(); }
    // The rows give the job's fields and what is expected of them: endpoint, body, group type and
    // the folder to reload.
    void startersSendTheirRequest()
    {
        QFETCH(QJsonObject, fields);
        const Job job = stored(fields);
        QSignalSpy accepted(&JobRunner::instance(), &JobRunner::runAccepted);
        QSignalSpy completed(&JobRunner::instance(), &JobRunner::runCompleted);
        QSignalSpy folders(&JobStatusNotifier::instance(), &JobStatusNotifier::stateChanged);
        QVERIFY(start(job, _screen.get()));
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 20000);
        QFETCH(QString, endpoint);
        const auto sent = requestsTo(endpoint);
        QCOMPARE(sent.size(), 1);
        QTEST(sent.first().body, "body");
        // Together with the check above this proves that the expected endpoint got the only start:
        // a second one to another endpoint would make this 2.
        QCOMPARE(startRequests(), 1);

        // The signal's second argument is rclone's own job id, not the saved job's. The group is
        // filed under it as "job/<id>" and leads back to the saved job through jobManagerJobId.
        const qint64 rcloneId = accepted.first().at(1).toLongLong();
        const JobGroupInfoPtr group = JobGroupManager::instance().getJobGroupInfoNoWait(QStringLiteral("job/%1").arg(rcloneId));
        QVERIFY(group);
        QTEST(jobGroupTypeText(group->jobGroupType), "groupType");
        QCOMPARE(group->jobManagerJobId, job.id());
        // Waited for, since the folder state may change only after runCompleted.
        QTRY_VERIFY(!JobStatusNotifier::instance().state()->items.isEmpty());
        QTEST(JobStatusNotifier::instance().state()->items.first().path, "reload");

        const QList<History> runs = runsOf(job);
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs.first().status(), std::optional<QString>(QStringLiteral("completed")));
        QCOMPARE(runs.first().executionType(), std::optional<qint64>(0));
        // The 10 comes from the byte count in _stats, so the row was filled from rclone's figures
        // and not from the job.
        QCOMPARE(runs.first().numBytes(), std::optional<qint64>(10));
        QVERIFY(awaitTask(Job::get(*job.id())).lastExecution());
    }

    void newFolderNamedByTheTime()
    {
        const Job job = stored(object(R"({"title":"N","type":6,"srcPath":"","dstRemote":"right","dstPath":"",
            "createFolderAutoGenerate":"true"})"));
        QSignalSpy completed(&JobRunner::instance(), &JobRunner::runCompleted);
        // Taken from the installed clock, as the folder's name is, and before the start. The
        // pattern gives 13 characters, such as 20260105_0900, and the full name has 15, so two
        // more follow the minute. The empty dstPath leaves the name alone in "remote".
        const QString before = Clock::get().now().toString(QStringLiteral("yyyyMMdd_HHmm"));
        QVERIFY(start(job, _screen.get()));
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 20000);
        const QString remote = requestsTo(QStringLiteral("operations/mkdir")).first().json().value("remote").toString();
        QVERIFY2(remote.startsWith(before) && remote.size() == 15, qPrintable(remote));
    }

    // ---- Starts refused before anything is sent ----------------------------------------

    void refusedStarts_data() { refusedStartsRows(); }
    // Needs no signal to wait for: the refusal is the result of start() itself, and the history
    // row is there by then.
    void refusedStarts()
    {
        QFETCH(QJsonObject, fields);
        const Job job = stored(fields);
        QVERIFY(!start(job, _screen.get()));
        QCOMPARE(startRequests(), 0);
        // A refused run is a failed run: its row says why. A record that is
        // no job to run (no title, no known type) leaves none.
        const QList<History> runs = runsOf(job);
        // The two tags are names of rows in refusedStartsRows(); renaming one there without
        // changing it here sends that row into the checks for a stored failure.
        const QByteArray tag = QTest::currentDataTag();
        if (tag == "no title" || tag == "unknown type") {
            QVERIFY(runs.isEmpty());
            return;
        }
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs.first().status(), std::optional<QString>(QStringLiteral("error")));
        QVERIFY(!runs.first().failureDetails().value_or(QString()).isEmpty());
    }

    // ---- The start guard ----------------------------------------------------------------

    void aJobRunsOnceAtATime()
    {
        const Job job = stored(object(R"({"title":"Twice","type":5,"srcRemote":"l","srcPath":"a","dstRemote":"r","dstPath":"b"})"));
        // An unfinished status keeps the accepted run alive, and the delayed answer below keeps
        // the first start open for 200 ms so that the second one meets it.
        _status = object(R"({"finished":false,"success":false})");
        _startDelayMs = 200;
        QSignalSpy accepted(&JobRunner::instance(), &JobRunner::runAccepted);
        QSignalSpy completed(&JobRunner::instance(), &JobRunner::runCompleted);
        // Two starts at once (the scheduler and the user).
        QCoro::Task<bool> first = JobRunner::runJob(job, _screen.get());
        // A QCoro task starts running when it is called, so both starts are under way before
        // either is awaited. Awaiting the first before this call would test two starts in a row
        // instead.
        QCoro::Task<bool> second = JobRunner::runJob(job, _screen.get());
        const bool a = awaitTask(std::move(first));
        const bool b = awaitTask(std::move(second));
        // Either start may win; what counts is that the two results add up to 1.
        QCOMPARE(int(a) + int(b), 1);
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, 20000);
        // While it runs, its "running" row refuses further starts.
        QVERIFY(!start(job, _screen.get()));
        QCOMPARE(startRequests(), 1);
        // The refused starts left no row of their own, unlike a job refused for its content.
        QCOMPARE(runsOf(job).size(), 1);
        // Once it ended it may run again.
        _status = object(R"({"finished":true,"success":true})");
        // The run's next status request now reads "finished", and the second run needs no delay.
        _startDelayMs = 0;
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 20000);
        QVERIFY(start(job, _screen.get()));
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 2, 20000);
        QCOMPARE(runsOf(job).size(), 2);
    }

    // A start that fails on its way (the clock it takes the start time
    // from throws) leaves the job free to start: the next start runs it.
    void aFailedStartDoesNotHoldTheJob()
    {
        // Stored while the normal clock is installed, so that saving the job cannot use up the one
        // failing reading.
        const Job job = stored(object(R"({"title":"Again","type":5,"srcRemote":"l","srcPath":"a","dstRemote":"r","dstPath":"b"})"));
        {
            FailingClock failing(0.02);
            Clock::install(&failing);
            // Declared after the failing clock, so it runs before that clock is destroyed. It also
            // runs when the check below fails and returns early, which keeps later tests off a
            // dead clock.
            const auto restore = qScopeGuard([this] { Clock::install(_clock.get()); });
            failing.failNext = true;
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, start(job, _screen.get()));
        }
        QCOMPARE(startRequests(), 0);
        QSignalSpy completed(&JobRunner::instance(), &JobRunner::runCompleted);
        QVERIFY(start(job, _screen.get()));
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 20000);
        QCOMPARE(startRequests(), 1);
        // One row for two starts: the one that threw left none.
        QCOMPARE(runsOf(job).size(), 1);
    }

    // Another window's run shows as its "running" row.
    void aRunOfAnotherProcessRefusesTheStart()
    {
        const Job job = stored(object(R"({"title":"Other","type":5,"srcRemote":"l","srcPath":"a","dstRemote":"r","dstPath":"b"})"));
        // The row is written by hand, so nothing in this process knows of a run. The refusal below
        // can only come from the database.
        History running;
        running.setJobId(*job.id());
        running.setStatus(QStringLiteral("running"));
        running.setStartTime(QStringLiteral("2026-01-05T09:00:00.000"));
        QVERIFY(awaitTask(History::insert(running)) > 0);
        QVERIFY(!start(job, _screen.get()));
        QCOMPARE(startRequests(), 0);
        // A transient job (no id) is never refused as running.
        Job oneTime = job;
        // Only the copy loses its id. Without one there is no saved job whose "running" row could
        // be found, so the row inserted above does not stop it.
        oneTime.unset(QStringLiteral("id"));
        QSignalSpy completed(&JobRunner::instance(), &JobRunner::runCompleted);
        QVERIFY(start(oneTime, _screen.get()));
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 20000);
    }

    void aRefusedRequestLeavesNoRun()
    {
        const Job job = stored(object(R"({"title":"Bad","type":5,"srcRemote":"l","srcPath":"a","dstRemote":"r","dstPath":"b"})"));
        _startStatus = 500;
        QSignalSpy notAccepted(&JobRunner::instance(), &JobRunner::runNotAccepted);
        QVERIFY(start(job, _screen.get())); // the request went out
        QTRY_COMPARE_WITH_TIMEOUT(notAccepted.size(), 1, 20000);
        // rclone's own refusal leaves no row, while a start refused before sending leaves an
        // "error" row (see refusedStarts). Here the log line checked next tells of it.
        QVERIFY(runsOf(job).isEmpty());
        QCOMPARE(logLines(LogLevel::Error, QStringLiteral("Move failed: Move failed statusCode=500")), 1);
        _startStatus = 200;
        QSignalSpy completed(&JobRunner::instance(), &JobRunner::runCompleted);
        QVERIFY(start(job, _screen.get()));
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 20000);
    }

    // ---- How runs end ------------------------------------------------------------------------

    void outcomesOfFinishedRuns_data()
    {
        // The columns are the scripted job/status answer, whether the connection is dropped
        // instead, and the status and failure text expected in the history row.
        QTest::addColumn<QJsonObject>("status");
        QTest::addColumn<bool>("statusFails");
        QTest::addColumn<QString>("rowStatus");
        QTest::addColumn<QString>("details");
        QTest::newRow("failed job") << object(R"({"finished":true,"success":false,"error":"directory not found"})")
                                    << false << "error" << "Failure detail: directory not found";
        QTest::newRow("cancelled job") << object(R"({"finished":true,"success":false,"error":"context canceled"})")
                                       << false << "error" << "Cancelled";
        // The httpStatus key is not part of rclone's answer: answer() takes it as the HTTP status
        // to send and passes on only the error text.
        QTest::newRow("rclone forgot the job") << object(R"({"httpStatus":500,"error":"job not found"})") << false
                                               << "unknown" << "";
        // Its rclone stopped answering: not known how the run ended, and why
        // (the transport's own text follows).
        QTest::newRow("monitoring gave up") << QJsonObject() << true << "unknown"
                                            << JobStatusNotifier::kRcloneNotAnswering;
    }
    void outcomesOfFinishedRuns()
    {
        QFETCH(QJsonObject, status);
        QFETCH(bool, statusFails);
        _status = status;
        _statusFails = statusFails;
        const Job job = stored(object(R"({"title":"Ends","type":5,"srcRemote":"l","srcPath":"a","dstRemote":"r","dstPath":"b"})"));
        QSignalSpy completed(&JobRunner::instance(), &JobRunner::runCompleted);
        QVERIFY(start(job, _screen.get()));
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 20000);
        const History run = runsOf(job).first();
        QTEST(run.status().value_or(QString()), "rowStatus");
        QFETCH(QString, details);
        const QString said = run.failureDetails().value_or(QString());
        // The transport's text is not fixed, so only the beginning is compared, and the length
        // shows that a reason follows it.
        if (statusFails)
            QVERIFY2(said.startsWith(details) && said.size() > details.size(), qPrintable(said));
        else
            QCOMPARE(said, details);
    }

    // Another connection chosen while a run goes on: the run is followed
    // on its own rclone until that says it ended. The history row, the
    // e-mail and the chat notice come then, with rclone's outcome; nothing
    // about the run is asked of the other rclone.
    void aRunGoesOnWhenAnotherConnectionIsChosen()
    {
        auto chat = std::make_shared<FakeChat>();
        auto mail = std::make_shared<FakeMail>();
        JobNoticeSenders::setChatSender(ChatChannel::telegram, chat);
        JobNoticeSenders::setEmailSender(mail);
        SettingsController &settings = SettingsController::instance();
        settings.updateTelegramNotifyEnabled(true);
        settings.updateNotifyJobCompletion(true);
        settings.updateNotificationRecipients({QStringLiteral("ops@example.org")});
        _status = object(R"({"finished":false,"success":false,"error":""})");
        const Job job = stored(object(R"({"title":"Left","type":9,"srcRemote":"left","srcPath":"a","dstRemote":"right","dstPath":"b",
            "configJson":"{}"})"));
        QSignalSpy accepted(&JobRunner::instance(), &JobRunner::runAccepted);
        QSignalSpy completed(&JobRunner::instance(), &JobRunner::runCompleted);
        QVERIFY(start(job, _screen.get()));
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, 20000);
        // A request for stats shows that the run is being followed before the connection changes.
        QTRY_VERIFY_WITH_TIMEOUT(!requestsTo(QStringLiteral("core/stats")).isEmpty(), 20000);

        FakeHttpServer other;
        QVERIFY(other.listen());
        // The second server answers from the same script. A question about the run sent to it
        // would succeed and be recorded, so its request list shows reliably whether one was sent.
        other.setHandler([this](const FakeHttpServer::Request &r) { return answer(r); });
        selectConnection(other.url().toString());
        // Still asked of its own rclone while the other is selected, and
        // still running.
        const qsizetype asked = requestsTo(QStringLiteral("job/status")).size();
        // At least four further requests have to arrive, so one that was already on its way when
        // the connection changed is not enough.
        QTRY_VERIFY_WITH_TIMEOUT(requestsTo(QStringLiteral("job/status")).size() > asked + 3, 20000);
        QVERIFY(completed.isEmpty());
        QCOMPARE(runsOf(job).first().status(), std::optional<QString>(QStringLiteral("running")));
        QCOMPARE(JobStatusNotifier::instance().registeredJobCount(), 1);

        // rclone says it ended: the row and the notices say so.
        _status = object(R"({"finished":true,"success":true,"error":""})");
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 20000);
        const History run = runsOf(job).first();
        QCOMPARE(run.status(), std::optional<QString>(QStringLiteral("completed")));
        QCOMPARE(mail->sent.size(), 1);
        QCOMPARE(mail->sent.first().status, JobCompletionEmailStatus::success);
        QCOMPARE(chat->ended.size(), 1);
        QVERIFY(!chat->ended.first().outcomeUnknown);
        QVERIFY(!chat->ended.first().hasErrors);
        // The first rclone was never told to stop the job, and nothing of
        // it was asked of the other.
        QVERIFY(requestsTo(QStringLiteral("job/stop")).isEmpty());
        // Other requests to the newly selected rclone are allowed; only the three that follow a
        // run are ruled out.
        for (const FakeHttpServer::Request &r : other.requests()) {
            const QString endpoint = QString::fromUtf8(r.pathOnly());
            QVERIFY2(endpoint != QLatin1String("/job/status") && endpoint != QLatin1String("/core/stats")
                         && endpoint != QLatin1String("/core/transferred"),
                     qPrintable(endpoint));
        }
    }

    // Only a bisync run shorter than 5 s is checked again, as a dry run;
    // error lines of the check mark the run and raise the alert.
    void fastBisyncRunsAreChecked_data()
    {
        // 4.9 and 5.0 stand on either side of the limit: a run of exactly 5 s is no longer
        // checked. The sync and copy rows are short enough and show that the type decides too.
        QTest::addColumn<qint64>("type");
        QTest::addColumn<double>("transferTime");
        QTest::addColumn<bool>("checked");
        QTest::newRow("bisync of 4 s") << qint64(8) << 4.9 << true;
        QTest::newRow("bisync of 5 s") << qint64(8) << 5.0 << false;
        QTest::newRow("sync of 1 s") << qint64(7) << 1.0 << false;
        QTest::newRow("copy of 1 s") << qint64(9) << 1.0 << false;
    }
    void fastBisyncRunsAreChecked()
    {
        QFETCH(qint64, type);
        QFETCH(double, transferTime);
        QFETCH(bool, checked);
        _stats.insert(QStringLiteral("transferTime"), transferTime);
        // One notice and two errors. Only the errors reach the alert, joined by an empty line:
        // "Error: b", then "c".
        _commandOutput = "{\"level\":\"notice\",\"msg\":\"a\"}\n{\"level\":\"error\",\"msg\":\"b\"}\n"
                         "{\"level\":\"error\",\"msg\":\"c\"}\n";
        // configJson is JSON text inside JSON, hence the double escaping. The type is left out
        // because it comes from the row.
        Job job = jobFrom(object("{\"title\":\"Fast\",\"srcRemote\":\"left\",\"srcPath\":\"a\",\"dstRemote\":\"right\","
                                 "\"dstPath\":\"b\",\"configJson\":\"{\\\"createEmptyDir\\\":true}\"}"));
        job.setType(type);
        job = awaitTask(Job::get(awaitTask(Job::insert(job))));
        QSignalSpy completed(&JobRunner::instance(), &JobRunner::runCompleted);
        QSignalSpy rechecked(&JobRunner::instance(), &JobRunner::recheckDone);
        QVERIFY(start(job, _screen.get()));
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 20000);
        if (!checked) {
            // A request that should not come gives nothing to wait for, so a late one gets 100 ms
            // to show up.
            QTest::qWait(100);
            QCOMPARE(requestsTo(QStringLiteral("core/command")).size(), 0);
            QCOMPARE(runsOf(job).first().status(), std::optional<QString>(QStringLiteral("completed")));
            return;
        }
        // The check runs after runCompleted, so the row's final status can be read only once
        // recheckDone has come.
        QTRY_COMPARE_WITH_TIMEOUT(rechecked.size(), 1, 20000);
        // The last one, because a config command may have gone to the same endpoint before the
        // check.
        const QJsonObject body = requestsTo(QStringLiteral("core/command")).last().json();
        QCOMPARE(body.value("command").toString(), QStringLiteral("bisync"));
        QVERIFY(body.value("arg").toArray().contains(QStringLiteral("--dry-run")));
        QCOMPARE(runsOf(job).first().status(), std::optional<QString>(QStringLiteral("error")));
        QCOMPARE(AlertNotifier::instance().state().message, QStringLiteral("Error: b\n\nc"));
    }

    // A flag that carries a secret is not a job's to give: the start is
    // refused naming the flag, nothing reaches rclone, and its value reaches
    // no log.
    void secretFlagValuesStayOutOfTheLog()
    {
        Job job = jobFrom(object("{\"title\":\"Secret\",\"type\":8,\"srcRemote\":\"left\",\"srcPath\":\"a\","
                                 "\"dstRemote\":\"right\",\"dstPath\":\"b\","
                                 "\"configJson\":\"{\\\"createEmptyDir\\\":true,\\\"customFlags\\\":\\\"--sftp-pass hunter2 --fast-list\\\"}\"}"));
        job = awaitTask(Job::get(awaitTask(Job::insert(job))));
        // Emptied after the job is stored, so that the first row read below belongs to the start.
        APICallLogNotifier::instance().clearLogs();
        QVERIFY(!start(job, _screen.get()));
        QVERIFY(requestsTo(QStringLiteral("sync/bisync")).isEmpty());
        QVERIFY(!logRows().isEmpty());
        QVERIFY2(logRows().first().message.contains(QLatin1String("--sftp-pass")), qPrintable(logRows().first().message));
        // There are two logs to search: the program's log store and the list of API calls.
        for (const LogEntry &e : Global::logStore().entries())
            QVERIFY2(!e.message.contains(QLatin1String("hunter2")), qPrintable(e.message));
        for (const APICallLog &row : logRows())
            QVERIFY2(!row.message.contains(QLatin1String("hunter2")), qPrintable(row.message));
    }

    void completionNotices()
    {
        // One fake serves both Telegram and Slack, which are switched on. Discord gets a sender
        // but is not switched on, so its list has to stay empty.
        auto chat = std::make_shared<FakeChat>();
        auto discord = std::make_shared<FakeChat>();
        auto mail = std::make_shared<FakeMail>();
        JobNoticeSenders::setChatSender(ChatChannel::telegram, chat);
        JobNoticeSenders::setChatSender(ChatChannel::slack, chat);
        JobNoticeSenders::setChatSender(ChatChannel::discord, discord);
        JobNoticeSenders::setEmailSender(mail);
        SettingsController &settings = SettingsController::instance();
        settings.updateTelegramNotifyEnabled(true);
        settings.updateSlackNotifyEnabled(true);
        settings.updateNotifyJobCompletion(true);
        settings.updateNotificationRecipients({QStringLiteral("ops@example.org")});
        const Job job = stored(object(R"({"title":"Nightly","type":9,"srcRemote":"left","srcPath":"a","dstRemote":"right","dstPath":"b",
            "configJson":"{}"})"));
        QSignalSpy completed(&JobRunner::instance(), &JobRunner::runCompleted);
        // Calls the runner directly because start() cannot mark a run as scheduled. The mark shows
        // up in the e-mail and as execution type 1 in the row.
        QVERIFY(awaitTask(JobRunner::runJob(job, _screen.get(), true)));
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 20000);
        // Each line appears twice, once per channel, and both start notices come before the end
        // notices.
        QCOMPARE(chat->calls, (QStringList{"start Nightly left:a -> right:b", "start Nightly left:a -> right:b",
                                           "end Nightly errors=0 files=1", "end Nightly errors=0 files=1"}));
        QVERIFY(discord->calls.isEmpty());
        QCOMPARE(mail->sent.size(), 1);
        QCOMPARE(mail->sent.first().status, JobCompletionEmailStatus::success);
        QCOMPARE(mail->sent.first().jobType, QStringLiteral("Copy"));
        QVERIFY(mail->sent.first().scheduled);
        QCOMPARE(runsOf(job).first().executionType(), std::optional<qint64>(1));

        // A job smaller than the threshold is not e-mailed.
        settings.updateNotifyOnlyForJobsLargerThan(1);
        settings.updateNotifyOnlyForJobsUnit(NotificationSizeUnit::megabytes);
        QVERIFY(start(job, _screen.get()));
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 2, 20000);
        QCOMPARE(mail->sent.size(), 1);
    }
};

TARN_TEST_MAIN(TestJobRunner)
#include "test_job_runner.moc"
