#include "chat_test_bench.h"
#include "fake_slack_api.h"
#include "test_env.h"

#include "controller/jobs/job_run.h"
#include "controller/messaging/slack_control_service.h"
#include "controller/messaging/slack_service.h"
#include "controller/shared_state/alert_notifier.h"
#include "controller/shared_state/api_call_log_notifier.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "util/clock.h"
#include "service/messaging/job_notice_senders.h"
#include "service/messaging/slack_text.h"
#include "service/messaging/slack_web_api.h"

#include <QJsonArray>
#include <QSignalSpy>

namespace {
const QString kAppToken = QStringLiteral("xapp-1-MARKER-app-Q7");
const QString kBotToken = QStringLiteral("xoxb-2-MARKER-bot-K4");
const QString kUser = QStringLiteral("U0OWNER");
const QString kWarn = QStringLiteral("\u26A0\uFE0F");
} // namespace

// The Slack service and its Socket Mode control service against a loopback
// Slack (Web API and socket server) and a scripted rc server: what is
// acknowledged, who may command, where job messages go, the answers of the
// commands, the reconnect back-off on a fake clock, a changed app token,
// the connection test, and that no token ever shows.
class TestSlack : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatTestBench> _bench;
    std::unique_ptr<FakeSlackApi> _slack;
    std::unique_ptr<SlackControlService> _service;
    QList<bool> _statuses;
    std::unique_ptr<QSignalSpy> _accepted;
    std::unique_ptr<QSignalSpy> _completed;

    SettingsController &settings() { return SettingsController::instance(); }

    void configure()
    {
        settings().updateSlackNotifyEnabled(true);
        settings().updateSlackAppToken(kAppToken);
        settings().updateSlackBotToken(kBotToken);
        settings().updateSlackUserId(kUser);
    }

    void startService()
    {
        _service = std::make_unique<SlackControlService>([this] { return *settings().state(); },
                                                         [this](bool c) { _statuses << c; });
        _service->start();
    }

    void connectService()
    {
        startService();
        QTRY_VERIFY_WITH_TIMEOUT(_service->isConnected(), 20000);
        // The greeting has arrived and been looked at.
        QTRY_COMPARE_WITH_TIMEOUT(_slack->openSockets(), 1, 20000);
    }

    void stopService()
    {
        if (!_service)
            return;
        QSignalSpy stopped(_service.get(), &SlackControlService::stopped);
        _service->stop();
        QVERIFY(!_service->isConnected());
        _service.reset();
    }

    // Sends a command on the socket and waits for its one answer.
    QString command(const QString &cmd, const QString &text, const std::optional<QString> &user = kUser)
    {
        const int before = int(_slack->responses.size());
        _slack->pushSlashCommand(cmd, text, user);
        [&] { QTRY_VERIFY_WITH_TIMEOUT(_slack->responses.size() > before, 20000); }();
        return _slack->responses.size() > before ? _slack->responses.last().value("text").toString() : QString();
    }

private Q_SLOTS:
    void init()
    {
        _bench = std::make_unique<ChatTestBench>(40);
        SettingsController::resetInstance();
        SlackService::resetForTests();
        AlertNotifier::instance().clearAlert();
        _slack = std::make_unique<FakeSlackApi>(kAppToken, kBotToken);
        QVERIFY(_slack->listen());
        SlackWebApi::setBaseAddressForTesting(_slack->baseAddress());
        QVERIFY(_bench->start());
        GlobalWidgetRef::set(_bench->screen.get());
        JobNoticeSenders::setChatSender(ChatChannel::slack, std::make_shared<SlackChatSender>());
        _statuses.clear();
        _accepted = std::make_unique<QSignalSpy>(&JobRunner::instance(), &JobRunner::runAccepted);
        _completed = std::make_unique<QSignalSpy>(&JobRunner::instance(), &JobRunner::runCompleted);
        configure();
    }
    void cleanup()
    {
        stopService();
        _bench->endRuns();
        // Every run's end message has gone out (to this test's fake).
        QTRY_COMPARE_WITH_TIMEOUT(_completed->size(), _accepted->size(), 20000);
        ChatTestBench::resetRunState();
        JobNoticeSenders::clear();
        GlobalWidgetRef::set(nullptr);
        _slack.reset();
        _bench.reset();
        SlackWebApi::setBaseAddressForTesting(QString());
        QVERIFY(!logContains(QStringLiteral("MARKER")));
    }

    void helloIsNotAcknowledgedEverythingElseWithAnIdIs()
    {
        connectService();
        QCOMPARE(_statuses, QList<bool>{true});
        QCOMPARE(_slack->openTokens(), QList<QByteArray>{kAppToken.toUtf8()});
        QCOMPARE(_slack->web().requests().first().header("content-type"), QByteArray("application/x-www-form-urlencoded"));
        _slack->pushFrame({{"type", "hello"}, {"envelope_id", "hello-1"}});
        _slack->pushFrame({{"type", "events_api"}, {"envelope_id", "ev-1"}, {"payload", QJsonObject()}});
        _slack->pushFrame({{"type", "events_api"}}); // no id: nothing to acknowledge
        _slack->pushFrame({{"type", "events_api"}, {"envelope_id", 7}}); // not text: dropped
        const QString help = _slack->pushSlashCommand("/help", "", kUser);
        // A command without a response address or channel is acknowledged and
        // otherwise ignored.
        const QString noUrl = _slack->pushSlashCommand("/help", "", kUser, QStringLiteral("C0CHAN"), QString());
        const QString noChannel = _slack->pushSlashCommand("/help", "", kUser, std::nullopt);
        _slack->pushFrame({{"type", "disconnect"}, {"envelope_id", "last"}, {"reason", "warning"}});
        QTRY_COMPARE_WITH_TIMEOUT(_slack->received.size(), 5, 20000);
        QCOMPARE(_slack->received,
                 (QStringList{"{\"envelope_id\":\"ev-1\"}", QStringLiteral("{\"envelope_id\":\"%1\"}").arg(help),
                              QStringLiteral("{\"envelope_id\":\"%1\"}").arg(noUrl),
                              QStringLiteral("{\"envelope_id\":\"%1\"}").arg(noChannel), "{\"envelope_id\":\"last\"}"}));
        QTRY_COMPARE_WITH_TIMEOUT(_slack->responses.size(), 1, 20000);
        QCOMPARE(_slack->responses.first().value("text").toString(), QStringLiteral("Here are the available commands:"));
        QCOMPARE(_slack->responseContentTypes.first(), QByteArray("application/json"));
        // Text that is no JSON leaves the connection up.
        _slack->pushFrame({});
        QVERIFY(_service->isConnected());
    }

    // Who may command, and where the answers may go.
    void onlyTheConfiguredMemberCommands_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("withUser");
        QTest::addColumn<QString>("responseUrl"); // empty: the fake's own
        QTest::addColumn<QString>("answer"); // empty: no answer at all
        const QString refusal = kWarn + QStringLiteral(" You are not allowed to control this bot.");
        QTest::newRow("configured member") << kUser << true << "" << "Here are the available commands:";
        QTest::newRow("another member") << "U0OTHER" << true << "" << refusal;
        QTest::newRow("member id in other case") << "u0owner" << true << "" << refusal;
        QTest::newRow("no member id") << "" << false << "" << refusal;
        QTest::newRow("answer address on another host") << kUser << true << "http://127.0.0.2:9/commands/x" << "";
        QTest::newRow("answer address off this machine") << kUser << true << "https://example.invalid/commands/x" << "";
        QTest::newRow("refusal to another host") << "U0OTHER" << true << "http://127.0.0.2:9/commands/x" << "";
    }
    void onlyTheConfiguredMemberCommands()
    {
        QFETCH(QString, user);
        QFETCH(bool, withUser);
        QFETCH(QString, responseUrl);
        QFETCH(QString, answer);
        storedJobFromJson(R"({"title":"Only","type":3,"srcRemote":"left","srcPath":"docs","connectionName":"test"})");
        connectService();
        const std::optional<QString> u = withUser ? std::optional<QString>(user) : std::nullopt;
        const std::optional<QString> url = responseUrl.isEmpty() ? std::nullopt : std::optional<QString>(responseUrl);
        _slack->pushSlashCommand("/help", "", u, QStringLiteral("C0CHAN"), url);
        _slack->pushSlashCommand("/start", "Only", u, QStringLiteral("C0CHAN"), url);
        // A last command of the owner closes the row.
        _slack->pushSlashCommand("/jobstatus", "9999", kUser);
        QTRY_VERIFY_WITH_TIMEOUT(_slack->responseTexts().contains(kWarn + QStringLiteral(" Job not found: 9999")), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(_slack->received.size(), 3, 20000); // every envelope acknowledged
        QTRY_COMPARE_WITH_TIMEOUT(_slack->responses.size(), answer.isEmpty() ? 1 : 3, 20000);
        const QStringList texts = _slack->responseTexts();
        if (!answer.isEmpty())
            QVERIFY2(texts.contains(answer), qPrintable(texts.join(" | ")));
        if (answer.startsWith(kWarn))
            QCOMPARE(texts.count(answer), 2);
        if (user != kUser || !withUser || !answer.startsWith(QLatin1String("Here"))) {
            // Nothing ran.
            QCOMPARE(_bench->calls("/operations/purge"), 0);
            QVERIFY(_slack->posts.isEmpty());
        }
    }

    void commandAnswers_data()
    {
        QTest::addColumn<QStringList>("commands"); // "command|text", given in turn
        QTest::addColumn<QString>("last"); // the answer to the last one
        QTest::newRow("unknown") << QStringList{"/deploy|now"} << "Unknown command: /deploy. Try `/help`.";
        QTest::newRow("case matters") << QStringList{"/JOBLIST|"} << "Unknown command: /JOBLIST. Try `/help`.";
        QTest::newRow("listjobs is joblist") << QStringList{"/listjobs|"}
                                             << "📋 Tarnvale job list\nTotal: 2\n1) *Old &lt;stuff&gt;*\n> Type: Delete\n"
                                                "> Source: left:docs/old\n> Destination: -\n> Last run: 2026-01-04 10:00:00\n\n"
                                                "2) *Backup*\n> Type: New Folder\n> Source: in\n> Destination: C:in\n> Last run: \n";
        QTest::newRow("start without a job") << QStringList{"/start|  "}
                                             << kWarn + " Please specify a job to run.\nExample: `/start #1` or `/start <job name>`";
        QTest::newRow("number before any list") << QStringList{"/start|#3"} << kWarn + " No cached job list.\nRun `/joblist` first.";
        QTest::newRow("number out of range") << QStringList{"/joblist|", "/start|#3"}
                                             << kWarn + " Job number out of range.\nValid range: 1 ~ 2";
        QTest::newRow("zero") << QStringList{"/joblist|", "/start|#0"} << kWarn + " Job number out of range.\nValid range: 1 ~ 2";
        QTest::newRow("not a number") << QStringList{"/joblist|", "/start|#two"} << kWarn + " Invalid job number.\nExample: `/start #1`";
        QTest::newRow("name only in other case") << QStringList{"/start|backup"}
                                                 << kWarn + " Job not found: \"backup\"\nTip: use `/joblist` or `/start #<number>`";
        QTest::newRow("name with markup") << QStringList{"/start|<!here>"}
                                          << kWarn + " Job not found: \"&lt;!here&gt;\"\nTip: use `/joblist` or `/start #<number>`";
        QTest::newRow("stop without id") << QStringList{"/stop|"} << kWarn + " Please enter the job ID to stop.\nExample: `/stop 123`";
        QTest::newRow("stop with text") << QStringList{"/stop|abc"} << kWarn + " Please enter a valid numeric job ID.";
        QTest::newRow("stop in hex") << QStringList{"/stop|0x1f"} << "🛑 Stop requested (Job ID: 31)";
        QTest::newRow("stop that rclone refuses") << QStringList{"/stop|900001"}
                                                  << kWarn + " Job ID 900001 was not stopped: rclone did not take the "
                                                             "stop, or jobs of that ID run on several connections (the "
                                                             "application log says which)";
        QTest::newRow("status with text") << QStringList{"/jobstatus|abc"} << kWarn + " Please enter a valid numeric job ID.";
        QTest::newRow("status without id") << QStringList{"/jobstatus|"}
                                           << kWarn + " Please enter a job ID to check.\nExample: `/jobstatus 123`";
        QTest::newRow("status of an unknown job") << QStringList{"/jobstatus|+999"} << kWarn + " Job not found: 999";
    }
    void commandAnswers()
    {
        QFETCH(QStringList, commands);
        QFETCH(QString, last);
        storedJobFromJson(R"({"title":"Old <stuff>","type":3,"srcRemote":"left","srcPath":"docs/old","connectionName":"test",
                           "lastExecution":" 2026-01-04 10:00:00 "})");
        storedJobFromJson(R"({"title":"Backup","type":6,"srcPath":"in","dstRemote":"C:/","dstPath":"/in","createFolderName":"m",
                           "connectionName":"test"})");
        storedJobFromJson(R"({"title":"Child","type":3,"srcRemote":"left","srcPath":"x","isChildJob":"true","connectionName":"test"})");
        storedJobFromJson(R"({"title":"Elsewhere","type":3,"srcRemote":"a","srcPath":"b","connectionName":"other"})");
        for (const QString &c : commands) {
            const QString cmd = c.section('|', 0, 0);
            const std::optional<QString> text = c.section('|', 1);
            awaitTask(SlackService::handleCommand(cmd, text, _slack->responseUrl(), QStringLiteral("C0CHAN"), kUser));
        }
        QCOMPARE(_slack->responseTexts().last(), last);
        const QJsonObject reply = _slack->responses.last();
        QCOMPARE(reply.value("mrkdwn").toBool(), last.startsWith(QStringLiteral("📋")));
        QVERIFY(_slack->posts.isEmpty());
    }

    // Slack delivers an envelope again when it missed the acknowledgement:
    // every copy is acknowledged, the command runs once.
    void redeliveredCommandsRunOnce()
    {
        storedJobFromJson(R"({"title":"Only","type":3,"srcRemote":"left","srcPath":"docs","connectionName":"test"})");
        connectService();
        const QString start = _slack->pushSlashCommand("/start", "Only", kUser);
        QTRY_COMPARE_WITH_TIMEOUT(_slack->responses.size(), 1, 20000);
        _slack->redeliver(start, 1);
        _slack->redeliver(start, 2);
        _slack->pushSlashCommand("/jobstatus", "9999", kUser);
        QTRY_COMPARE_WITH_TIMEOUT(_slack->responses.size(), 2, 20000);
        QCOMPARE(_slack->received.size(), 4);
        QCOMPARE(_slack->received.count(QStringLiteral("{\"envelope_id\":\"%1\"}").arg(start)), 3);
        QTest::qWait(100);
        QCOMPARE(_slack->responseTexts(),
                 (QStringList{QStringLiteral("✅ Job started: Only"), kWarn + QStringLiteral(" Job not found: 9999")}));
        QCOMPARE(_bench->calls("/operations/purge"), 1);
    }

    // Outsized input: the answer quotes a short excerpt; a list of long job
    // names is one answer within Slack's 40,000 characters.
    void outsizedInputGetsAnswersThatFit()
    {
        const QString chan = QStringLiteral("C0CHAN");
        awaitTask(SlackService::handleCommand("/start", QString(300000, QLatin1Char('x')), _slack->responseUrl(), chan, kUser));
        awaitTask(SlackService::handleCommand(QLatin1Char('/') + QString(300000, QLatin1Char('d')), QString(),
                                              _slack->responseUrl(), chan, kUser));
        const QStringList answers = _slack->responseTexts();
        QCOMPARE(answers.size(), 2);
        QVERIFY(answers[0].startsWith(kWarn + QStringLiteral(" Job not found: \"xxxx")));
        QVERIFY(answers[1].startsWith(QStringLiteral("Unknown command: /ddd")));
        for (const QString &a : answers)
            QVERIFY2(a.size() < 200, qPrintable(QString::number(a.size())));

        for (int i = 0; i < 30; ++i)
            storedJobFromJson(QStringLiteral(R"({"title":"%1 %2","type":3,"srcRemote":"left","srcPath":"x",
                                              "connectionName":"test"})")
                               .arg(QString(2000, QLatin1Char('t')))
                               .arg(i)
                               .toUtf8()
                               .constData());
        awaitTask(SlackService::handleCommand("/joblist", QString(), _slack->responseUrl(), chan, kUser));
        QCOMPARE(_slack->responses.size(), 3);
        const QString list = _slack->responseTexts().last();
        QVERIFY2(list.size() <= SlackText::kTextLimit, qPrintable(QString::number(list.size())));
        QVERIFY(list.startsWith(QStringLiteral("📋 Tarnvale job list\nTotal: 30\n")));
        QVERIFY(list.endsWith(QStringLiteral("… (reply shortened)")));
    }

    void helpAttachment()
    {
        awaitTask(SlackService::notifyHelp(_slack->responseUrl()));
        QCOMPARE(_slack->responses.size(), 1);
        const QJsonArray attachments = _slack->responses.first().value("attachments").toArray();
        QCOMPARE(attachments.size(), 1);
        QCOMPARE(attachments.first().toObject().value("text").toString(),
                 QStringLiteral("• `/help`: Command guide\n• `/joblist`: View current running/registered Rclone jobs\n"
                                "• `/start #N`: Run the Nth job\n• `/start <name>`: Run a job by name\n"
                                "• `/stop <Job Id>`: Stop a running job by job ID\n"
                                "• `/jobstatus <Job Id>`: Check job status by job ID"));
    }

    // "/start" from a channel: the reply tells what the runner did; the run's
    // start and end messages go to the commanding member in that channel,
    // ephemeral; a run started any other way posts to the member's DM.
    void startedRunsReportWhereTheCommandCameFrom()
    {
        const Job job = storedJobFromJson(R"({"title":"Nightly & co","type":3,"srcRemote":"left","srcPath":"docs",
                                           "connectionName":"test"})");
        connectService();
        QCOMPARE(command("/start", "Nightly & co"), QStringLiteral("✅ Job started: Nightly &amp; co"));
        QTRY_COMPARE_WITH_TIMEOUT(_slack->posts.size(), 1, 20000);
        const FakeSlackApi::Post started = _slack->posts.first();
        QCOMPARE(started.method, QByteArray("chat.postEphemeral"));
        QCOMPARE(started.body.value("channel").toString(), QStringLiteral("C0CHAN"));
        QCOMPARE(started.body.value("user").toString(), kUser);
        QVERIFY2(started.text().startsWith(QStringLiteral("🚀 *Tarnvale job started*\n> Job Id: 40\n"
                                                          "> Job Name: Nightly &amp; co\n")),
                 qPrintable(started.text()));
        // The same job again while it runs.
        QCOMPARE(command("/start", "Nightly & co"), kWarn + QStringLiteral(" Job \"Nightly &amp; co\" is already running."));

        _bench->finishRuns = true;
        QTRY_COMPARE_WITH_TIMEOUT(_slack->posts.size(), 2, 20000);
        const FakeSlackApi::Post ended = _slack->posts.at(1);
        QCOMPARE(ended.method, QByteArray("chat.postEphemeral"));
        QCOMPARE(ended.body.value("channel").toString(), QStringLiteral("C0CHAN"));
        // The end message of the same run (its outcome is the scripted rc's).
        QVERIFY2(ended.text().contains(QStringLiteral("*\n> Job Id: 40\n> Job Name: Nightly &amp; co\n")),
                 qPrintable(ended.text()));
        QTRY_COMPARE_WITH_TIMEOUT(JobStatusNotifier::instance().registeredJobCount(), 0, 20000);

        // As the scheduler starts it: both messages to the member's DM.
        _bench->finishRuns = false;
        QVERIFY(awaitTask(JobRunner::runJob(awaitTask(Job::get(*job.id())), QPointer<QObject>(_bench->screen.get()), true)));
        QTRY_COMPARE_WITH_TIMEOUT(_slack->posts.size(), 3, 20000);
        _bench->finishRuns = true;
        QTRY_COMPARE_WITH_TIMEOUT(_slack->posts.size(), 4, 20000);
        for (int i : {2, 3}) {
            QCOMPARE(_slack->posts.at(i).method, QByteArray("chat.postMessage"));
            QCOMPARE(_slack->posts.at(i).body.value("channel").toString(), kUser);
            QVERIFY(!_slack->posts.at(i).body.contains("user"));
        }
        QVERIFY(_slack->posts.at(2).text().contains(QStringLiteral("> Job Id: 41\n")));
    }

    void startAnswersWhatTheRunnerDid()
    {
        const Job gone = storedJobFromJson(R"({"title":"Gone soon","type":3,"srcRemote":"left","srcPath":"x","connectionName":"test"})");
        const Job refused = storedJobFromJson(R"({"title":"Whole remote","type":3,"srcRemote":"left","srcPath":"/","connectionName":"test"})");
        const QString url = _slack->responseUrl();
        awaitTask(SlackService::handleCommand("/joblist", std::nullopt, url, "C0CHAN", kUser));
        awaitTask(Job::remove(*gone.id()));
        awaitTask(SlackService::handleCommand("/start", QStringLiteral("#1"), url, "C0CHAN", kUser));
        // A delete of a whole remote is refused by the runner.
        awaitTask(SlackService::handleCommand("/start", QStringLiteral("#2"), url, "C0CHAN", kUser));
        const QStringList t = _slack->responseTexts();
        QCOMPARE(t.size(), 3);
        QCOMPARE(t[1], kWarn + QStringLiteral(" Job not found: \"Gone soon\"\nTip: use `/joblist` or `/start #<number>`"));
        QCOMPARE(t[2], kWarn + QStringLiteral(" Job \"Whole remote\" could not be started."));
        // The refused run leaves no route: a later run of it would post to the DM.
        JobStartNotice later;
        later.savedJobId = refused.id();
        later.rcloneJobId = 5;
        awaitTask(SlackService::notifyJobStarted(*settings().state(), later));
        QCOMPARE(_slack->posts.last().method, QByteArray("chat.postMessage"));
    }

    void messagesNeedSwitchTokenAndTarget_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("botToken");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("posted");
        QTest::newRow("all set") << true << kBotToken << kUser << true;
        QTest::newRow("switched off") << false << kBotToken << kUser << false;
        QTest::newRow("no bot token") << true << "" << kUser << false;
        QTest::newRow("no member") << true << kBotToken << "" << false;
        QTest::newRow("wrong bot token") << true << "xoxb-wrong" << kUser << false;
    }
    void messagesNeedSwitchTokenAndTarget()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, botToken);
        QFETCH(QString, user);
        QFETCH(bool, posted);
        SettingsState s;
        s.slackNotifyEnabled = enabled;
        s.slackBotToken = botToken;
        s.slackUserId = user;
        BatchEndNotice n;
        n.batchName = QStringLiteral("Weekly <b>");
        n.startText = QStringLiteral("2026-01-05 09:00:00");
        n.endText = QStringLiteral("2026-01-05 09:01:00");
        n.elapsedText = QStringLiteral("00:01:00");
        n.stepsCompleted = 1;
        n.totalSteps = 3;
        QCOMPARE(awaitTask(SlackService::notifyBatchJobFinished(s, n)), posted);
        QCOMPARE(_slack->posts.size(), posted ? 1 : 0);
        if (posted) {
            QCOMPARE(_slack->posts.first().text(),
                     kWarn + QStringLiteral(" *Tarnvale Batch Job failed*\n> Batch Job: Weekly &lt;b&gt;\n> Status: Failed\n"
                                            "> Started: 2026-01-05 09:00:00\n> Completed: 2026-01-05 09:01:00\n"
                                            "> Duration: 00:01:00\n> Steps: 1/3\n>\n> Execution Log:\n"));
            QCOMPARE(_slack->web().requests().last().header("authorization"), ("Bearer " + kBotToken).toUtf8());
            QCOMPARE(_slack->web().requests().last().header("content-type"), QByteArray("application/json; charset=utf-8"));
        }
    }

    void jobEndText()
    {
        JobEndNotice end;
        end.rcloneJobId = 12;
        end.jobName = QStringLiteral("a>b");
        end.source = QStringLiteral("left:docs");
        end.destination = QStringLiteral("right:b");
        end.hasErrors = true;
        end.totalBytes = 10485760;
        end.totalFiles = 3;
        end.duration = QStringLiteral("00:00:09");
        QCOMPARE(SlackService::jobFinishedText(end, QDateTime(QDate(2026, 1, 5), QTime(9, 0, 9, 5))),
                 kWarn + QStringLiteral(" *Tarnvale job finished with errors*\n> Job Id: 12\n> Job Name: a&gt;b\n"
                                        "> Source: left:docs\n> Destination: right:b\n> Files: 3\n"
                                        "> Transferred: 10.0 MB (10485760 B)\n> Duration: 00:00:09\n"
                                        "> Finished at: 2026-01-05T09:00:09.005\n"));
        // A job whose end was not seen claims neither a success nor errors.
        end.outcomeUnknown = true;
        QVERIFY(SlackService::jobFinishedText(end, QDateTime(QDate(2026, 1, 5), QTime(9, 0, 9, 5)))
                    .startsWith(kWarn + QStringLiteral(" *Tarnvale job ended: outcome not known*\n> Job Id: 12\n")));
        // A run its flags made dry claims no completed transfer.
        end.outcomeUnknown = end.hasErrors = false;
        end.dryRun = true;
        QVERIFY(SlackService::jobFinishedText(end, QDateTime(QDate(2026, 1, 5), QTime(9, 0, 9, 5)))
                    .startsWith(QStringLiteral("✅ *Tarnvale job dry run: nothing was changed*\n")));
    }

    void integerArguments_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("value"); // -1: not an integer
        QTest::newRow("plain") << " 42 " << qint64(42);
        QTest::newRow("plus") << "+7" << qint64(7);
        QTest::newRow("minus") << "-3" << qint64(-3);
        QTest::newRow("hex") << "0xFF" << qint64(255);
        QTest::newRow("hex without digits") << "0x" << qint64(-1);
        QTest::newRow("trailing text") << "12x" << qint64(-1);
        QTest::newRow("inner blank") << "1 2" << qint64(-1);
        QTest::newRow("exponent") << "1e3" << qint64(-1);
        QTest::newRow("empty") << "" << qint64(-1);
    }
    void integerArguments()
    {
        QFETCH(QString, text);
        QFETCH(qint64, value);
        const std::optional<qint64> parsed = SlackText::parseInteger(text);
        QCOMPARE(parsed.value_or(-1), value);
    }

    void responseAddressRule_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("Slack's hooks host") << "https://slack.com" << "https://hooks.slack.com/commands/T/1/x" << true;
        QTest::newRow("the API host") << "https://slack.com" << "https://slack.com/commands/T/1/x" << true;
        QTest::newRow("plain http") << "https://slack.com" << "http://hooks.slack.com/commands/T/1/x" << false;
        QTest::newRow("look-alike host") << "https://slack.com" << "https://hooks.slack.com.evil.test/c" << false;
        QTest::newRow("suffix without dot") << "https://slack.com" << "https://notslack.com/c" << false;
        QTest::newRow("other port") << "https://slack.com" << "https://hooks.slack.com:8443/c" << false;
        QTest::newRow("user info") << "https://slack.com" << "https://a:b@hooks.slack.com/c" << false;
        QTest::newRow("loopback fake") << "http://127.0.0.1:4000" << "http://127.0.0.1:4000/commands/x" << true;
        QTest::newRow("loopback other port") << "http://127.0.0.1:4000" << "http://127.0.0.1:4001/commands/x" << false;
        QTest::newRow("no address") << "https://slack.com" << "" << false;
    }
    void responseAddressRule()
    {
        QFETCH(QString, base);
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        SlackWebApi::setBaseAddressForTesting(base);
        QCOMPARE(SlackWebApi::isResponseUrlAllowed(QUrl(url)), allowed);
    }

    void connectionTest_data()
    {
        QTest::addColumn<QString>("appToken");
        QTest::addColumn<QString>("botToken");
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("appStatus"); // 0: the fake's own answer
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("message");
        QTest::newRow("good") << kAppToken << kBotToken << kUser << 0 << true << "Connection Successful! Check your Slack DM.";
        QTest::newRow("wrong app token") << "xapp-MARKER-wrong" << kBotToken << kUser << 0 << false << "App Token Error: invalid_auth";
        QTest::newRow("app call refused") << kAppToken << kBotToken << kUser << 500 << false << "App Token Error: HTTP 500";
        QTest::newRow("wrong bot token") << kAppToken << "xoxb-MARKER-wrong" << kUser << 0 << false << "Bot/User Error: invalid_auth";
        QTest::newRow("unknown member") << kAppToken << kBotToken << "nobody" << 0 << false << "Bot/User Error: channel_not_found";
    }
    void connectionTest()
    {
        QFETCH(QString, appToken);
        QFETCH(QString, botToken);
        QFETCH(QString, user);
        QFETCH(int, appStatus);
        QFETCH(bool, success);
        QFETCH(QString, message);
        if (appStatus)
            _slack->web().enqueue(FakeHttpServer::Response::text("oops", appStatus));
        const SlackConnectionTestResult r = awaitTask(SlackService::testConnection(appToken, botToken, user));
        QCOMPARE(r.success, success);
        QCOMPARE(r.message, message);
        if (success) {
            QCOMPARE(_slack->posts.size(), 1);
            QCOMPARE(_slack->posts.first().text(), QStringLiteral("🔔 Tarnvale Slack Connection Test Successful!"));
            QCOMPARE(_slack->posts.first().body.value("channel").toString(), kUser);
        }
    }

    void connectionTestWithoutSlackKeepsTokensOut()
    {
        const QString dead = _slack->baseAddress();
        _slack.reset();
        SlackWebApi::setBaseAddressForTesting(dead);
        const SlackConnectionTestResult r = awaitTask(SlackService::testConnection(kAppToken, kBotToken, kUser));
        QVERIFY(!r.success);
        QVERIFY2(r.message.startsWith(QStringLiteral("Exception: ")), qPrintable(r.message));
        QVERIFY(!r.message.contains(QStringLiteral("MARKER")));
    }

    // Every attempt fails: the next one follows after 2, 4, 8, 16, 32, 60,
    // 60 s; a socket lost right after opening counts as failed; one that
    // stays up beyond 30 s resets the back-off.
    void reconnectBackOffOnTheClock()
    {
        FakeClock clock;
        ClockOverride use(&clock);
        {
            // A port nothing listens on.
            FakeHttpServer closed;
            QVERIFY(closed.listen());
            _slack->setSocketUrl(QStringLiteral("ws://127.0.0.1:%1/link").arg(closed.port()));
        }
        startService();
        QSignalSpy attempts(_service.get(), &SlackControlService::attemptDone);
        const QList<int> waits{2, 4, 8, 16, 32, 60, 60};
        for (int i = 0; i < waits.size(); ++i) {
            QTRY_COMPARE_WITH_TIMEOUT(attempts.size(), i + 1, 20000);
            QCOMPARE(attempts.last().first().toBool(), false);
            QCOMPARE(_slack->openCount(), i + 1);
            QCOMPARE(clock.nextDue(), Ms(waits[i] * 1000));
            clock.advance(Ms(waits[i] * 1000 - 1));
            QTest::qWait(20);
            QCOMPARE(_slack->openCount(), i + 1);
            if (i == waits.size() - 1) {
                // Next, a socket that opens and is closed at once: still a failure.
                _slack->setSocketUrl(QString());
                _slack->dropAfterHello = true;
            }
            clock.advance(Ms(1));
        }
        QTRY_COMPARE_WITH_TIMEOUT(attempts.size(), 8, 20000);
        if (attempts.last().first().toBool()) {
            // Lost within the 2-second look.
            QTRY_VERIFY_WITH_TIMEOUT(!_service->isConnected(), 20000);
            clock.advance(Ms(2000));
        }
        QCOMPARE(clock.nextDue(), Ms(60000));
        QVERIFY(!_statuses.contains(true) || _statuses.endsWith(false));
        _slack->dropAfterHello = false;
        clock.advance(Ms(60000));
        QTRY_COMPARE_WITH_TIMEOUT(attempts.size(), 9, 20000);
        QVERIFY(attempts.last().first().toBool());
        QVERIFY(_service->isConnected());
        QCOMPARE(_service->backoff(), Ms(60000));
        // Up for 32 s: the 2-second looks reset the back-off.
        for (int i = 0; i < 16; ++i)
            clock.advance(Ms(2000));
        QCOMPARE(_service->backoff(), Ms(2000));
        QVERIFY(_service->isConnected());
        _slack->dropSockets();
        QTRY_VERIFY_WITH_TIMEOUT(!_service->isConnected(), 20000);
        clock.advance(Ms(2000));
        QTRY_COMPARE_WITH_TIMEOUT(attempts.size(), 10, 20000);
        QVERIFY(_service->isConnected());
        stopService();
    }

    void changedAppTokenReconnectsAndSwitchingOffDisconnects()
    {
        FakeClock clock;
        ClockOverride use(&clock);
        connectService();
        const QString newToken = QStringLiteral("xapp-1-MARKER-new-Z2");
        _slack->setAppToken(newToken);
        settings().updateSlackAppToken(newToken);
        clock.advance(Ms(2000));
        QTRY_COMPARE_WITH_TIMEOUT(_statuses, (QList<bool>{true, false}), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(_slack->openSockets(), 0, 20000);
        QCOMPARE(clock.nextDue(), Ms(500));
        clock.advance(Ms(500));
        QTRY_COMPARE_WITH_TIMEOUT(_statuses, (QList<bool>{true, false, true}), 20000);
        QCOMPARE(_slack->openTokens(), (QList<QByteArray>{kAppToken.toUtf8(), newToken.toUtf8()}));
        QCOMPARE(_slack->socketCount(), 2);

        // A new bot token or member id does not reconnect.
        settings().updateSlackBotToken(QStringLiteral("xoxb-other"));
        clock.advance(Ms(2000));
        QCOMPARE(_slack->socketCount(), 2);
        QCOMPARE(_statuses.size(), 3);

        settings().updateSlackNotifyEnabled(false);
        clock.advance(Ms(2000));
        QCOMPARE(_statuses, (QList<bool>{true, false, true, false}));
        QTRY_COMPARE_WITH_TIMEOUT(_slack->openSockets(), 0, 20000);
        clock.advance(Ms(2000));
        QCOMPARE(_slack->openCount(), 2);

        // Stopped during a wait: no further attempt once it is over.
        settings().updateSlackNotifyEnabled(true);
        QSignalSpy stopped(_service.get(), &SlackControlService::stopped);
        _service->stop();
        clock.advance(Ms(2000));
        QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 1, 20000);
        QCOMPARE(_slack->openCount(), 2);
        _service.reset();
    }
};

TARN_TEST_MAIN(TestSlack)
#include "test_slack.moc"
