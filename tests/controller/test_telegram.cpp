/*
 * Drives the Telegram messaging code against a fake Bot API and a test bench with a scripted rc
 * server. Some tests call TelegramService directly and read the result and the messages the fake
 * API received. Others run TelegramControlService, queue updates for its polling loop and wait
 * until the offset of a later poll has confirmed them. The settings are shared state that the
 * running service reads through a callback, so a test can change them under way. A started service
 * ends asynchronously and must be stopped and destroyed before the clock, API or bench it uses
 * goes away.
 */
#include "chat_test_bench.h"
#include "fake_telegram_api.h"
#include "test_env.h"

#include "controller/jobs/job_run.h"
#include "controller/messaging/telegram_control_service.h"
#include "controller/messaging/telegram_service.h"
#include "controller/shared_state/alert_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "db/history.h"
#include "util/clock.h"
#include "service/messaging/telegram_bot_api.h"

#include <QSignalSpy>

namespace {
// A token whose text is looked for in every log line and result.
const QByteArray kToken = "424242:MARKER-token-Zq9";
// The same number serves as the configured chat and as the configured person's sender id, as in a
// private chat. The group rows of whoMayCommand rely on that.
constexpr qint64 kChat = 123456;
} // namespace

// The Telegram service and the control service against a fake Bot API: who
// may command, what each command answers, the job list and its numbers,
// starting a job through the runner (against a scripted rc server), the
// back-off after refused polls, and that the token never shows.
class TestTelegram : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatTestBench> _bench;
    std::unique_ptr<FakeTelegramApi> _api;
    std::unique_ptr<TelegramControlService> _service;
    // The running service reads this through the callback given in startService, so a change takes
    // effect without a restart.
    SettingsState _settings;
    // The connection states the service reported, in order; a test can check for repeats as well
    // as for the last state.
    QList<bool> _statuses;

    SettingsState settings() const { return _settings; }

    // Passes callbacks instead of a copy of the settings. Both capture this object, so the service
    // has to be gone before the fixture is.
    void startService()
    {
        _service = std::make_unique<TelegramControlService>([this] { return settings(); },
                                                            [this](bool c) { _statuses << c; });
        _service->start();
    }

    // Waits until the service has confirmed every queued update.
    void waitForQuiet(int sentAtLeast = 0)
    {
        // Waits for the expected answers first, then for two more polls. The first of those may
        // still bring updates; the one after it is sent with the offset that confirms them. A
        // single poll would not show that the last update had been handled.
        QTRY_VERIFY_WITH_TIMEOUT(_api->sent.size() >= sentAtLeast, 20000);
        const int polls = _api->pollCount();
        QTRY_VERIFY_WITH_TIMEOUT(_api->pollCount() >= polls + 2, 20000);
    }

    // Goes through Clock::get() so that message dates follow whichever clock a test has put in
    // place. The unit is whole seconds, as in Bot API message dates.
    qint64 now() const { return Clock::get().now().toSecsSinceEpoch(); }

private Q_SLOTS:
    void init()
    {
        _bench = std::make_unique<ChatTestBench>(70);
        SettingsController::resetInstance();
        TelegramService::resetForTests();
        AlertNotifier::instance().clearAlert();
        // The fake API is given the token it should accept; a request with a different one is
        // answered with 401.
        _api = std::make_unique<FakeTelegramApi>(kToken);
        QVERIFY(_api->listen());
        // Redirects the requests before any test can send, so that none goes to the real Bot API.
        TelegramBotApi::setBaseAddressForTesting(_api->baseAddress());
        QVERIFY(_bench->start());
        _settings = SettingsState();
        // Switch, token and chat id together make a complete configuration. Tests that need a gap
        // take one of them away, mostly in a copy.
        _settings.telegramNotifyEnabled = true;
        _settings.telegramToken = QString::fromLatin1(kToken);
        _settings.telegramChatId = QString::number(kChat);
        _statuses.clear();
    }
    void cleanup()
    {
        if (_service) {
            // stop() only asks for the end, and the service may finish later. The spy is set up
            // first so that an end reported during stop() itself is not missed.
            QSignalSpy stopped(_service.get(), &TelegramControlService::stopped);
            _service->stop();
            // Waits only if the service still runs or has not reported its end; otherwise wait()
            // would sit out its full 20 seconds for a signal that has already come.
            if (_service->isRunning() || stopped.isEmpty())
                stopped.wait(20000);
            _service.reset();
        }
        // Runs started by a command are ended while the bench and its server still exist, before
        // the shared run state is reset.
        _bench->endRuns();
        ChatTestBench::resetRunState();
        _api.reset();
        _bench.reset();
        TelegramBotApi::setBaseAddressForTesting(QString());
    }

    void messageShapeAndResults()
    {
        TelegramSendResult r = awaitTask(TelegramService::sendTestTelegram(_settings));
        QVERIFY(r.success);
        QCOMPARE(_api->sent.size(), 1);
        const QJsonObject body = _api->sent.first();
        QCOMPARE(body.value("chat_id").toString(), QString::number(kChat));
        QCOMPARE(body.value("text").toString(), QStringLiteral("Tarnvale Telegram Test Message"));
        QCOMPARE(body.value("disable_web_page_preview").toBool(), true);

        SettingsState s = _settings;
        s.telegramChatId.clear();
        r = awaitTask(TelegramService::sendTestTelegram(s));
        QVERIFY(!r.success);
        QVERIFY(r.error == TelegramConfigurationError::missingChatId);
        // Chat id and token are now both missing, and the token is the one reported: it is checked
        // first.
        s.telegramToken.clear();
        r = awaitTask(TelegramService::sendTestTelegram(s));
        QVERIFY(r.error == TelegramConfigurationError::missingToken);
        // The count is still 1, so both incomplete configurations were turned down before any
        // message went out.
        QCOMPARE(_api->sent.size(), 1);

        // A wrong token: the reply's status and body, never the token.
        s = _settings;
        s.telegramToken = QStringLiteral("999:OTHER-MARKER-token");
        r = awaitTask(TelegramService::sendTestTelegram(s));
        QVERIFY(!r.success);
        QVERIFY2(r.message.startsWith(QStringLiteral("[TelegramService] sendMessage failed : 401 ")), qPrintable(r.message));
        QVERIFY(r.message.contains(QStringLiteral("Unauthorized")));
        QVERIFY(!r.message.contains(QStringLiteral("OTHER-MARKER")));
    }

    void tokenNeverShowsInErrorsOrTheLog()
    {
        // Nothing listens on the address any more: Qt's error text would
        // carry the request address and with it the token.
        const QString dead = _api->baseAddress();
        _api.reset();
        TelegramBotApi::setBaseAddressForTesting(dead);
        const TelegramSendResult r = awaitTask(TelegramService::sendTestTelegram(_settings));
        QVERIFY(!r.success);
        QVERIFY2(r.message.startsWith(QStringLiteral("[TelegramService] exception: ")), qPrintable(r.message));
        QVERIFY2(!r.message.contains(QStringLiteral("MARKER-token")), qPrintable(r.message));

        // Shortens the service's pauses so that two failed polls fit into the time limit.
        ScaledClock fast(0.01);
        ClockOverride use(&fast);
        startService();
        QSignalSpy passes(_service.get(), &TelegramControlService::passDone);
        // Waits for passes to finish, not just to begin, so that the error of a failed poll has
        // been logged before the log is searched.
        QTRY_VERIFY_WITH_TIMEOUT(passes.size() >= 2, 20000);
        // Requires an error line to be there first. Without it, the search for the token could
        // succeed merely because nothing had been logged.
        QVERIFY(logLines(LogLevel::Error, QStringLiteral("TelegramControlService")) >= 1);
        QVERIFY(!logContains(QStringLiteral("MARKER-token")));
        QVERIFY(!_service->isConnected());
        QVERIFY(!_statuses.contains(true));
        // The service is stopped and destroyed inside the test because the clock it uses is a
        // local, which would be gone by the time cleanup runs.
        QSignalSpy stopped(_service.get(), &TelegramControlService::stopped);
        _service->stop();
        QVERIFY(stopped.wait(20000));
        _service.reset();
    }

    // Each row is sent on its own; only the marked ones get the help text.
    void whoMayCommand_data()
    {
        QTest::addColumn<qint64>("chat");
        QTest::addColumn<qint64>("from");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("ageSeconds");
        QTest::addColumn<bool>("answered");
        QTest::newRow("help") << kChat << kChat << "private" << "/help" << 0 << true;
        QTest::newRow("help with the bot's name") << kChat << kChat << "private" << "/help@tarn_bot" << 0 << true;
        QTest::newRow("help as a prefix") << kChat << kChat << "private" << "/helpme" << 0 << true;
        // Command names are matched with their case, so "/Help" is not a command and gets no
        // answer.
        QTest::newRow("capital Help") << kChat << kChat << "private" << "/Help" << 0 << false;
        // The id is 123456 * 10 + 7 = 1234567, which begins with the configured 123456. A
        // comparison by prefix would let this chat in.
        QTest::newRow("other chat with the same first digits") << kChat * 10 + 7 << kChat * 10 + 7 << "private"
                                                             << "/help" << 0 << false;
        // In a group the sender decides: the chat id is a different one, but the message comes
        // from the configured person.
        QTest::newRow("configured person in a group") << qint64(-100200) << kChat << "group" << "/help" << 0 << true;
        QTest::newRow("someone else in a group") << qint64(-100200) << qint64(777) << "supergroup" << "/help" << 0 << false;
        // The reverse case: the chat is the right one but the sender is not, and that is not
        // enough.
        QTest::newRow("someone else writing in the configured chat") << kChat << qint64(777) << "private" << "/help" << 0
                                                                    << false;
        QTest::newRow("channel post") << kChat << kChat << "channel" << "/help" << 0 << false;
        // The message is dated an hour back, before the service started. Commands that piled up
        // while it was off must not run late.
        QTest::newRow("sent before the start") << kChat << kChat << "private" << "/help" << 3600 << false;
        // The argument is only spaces. This row and the two after it show that a command with a
        // missing or malformed argument is passed over in silence, with no error reply.
        QTest::newRow("start without argument") << kChat << kChat << "private" << "/start   " << 0 << false;
        QTest::newRow("stop without number") << kChat << kChat << "private" << "/stop abc" << 0 << false;
        QTest::newRow("status with text") << kChat << kChat << "private" << "/jobstatus 12x" << 0 << false;
    }
    void whoMayCommand()
    {
        QFETCH(qint64, chat);
        QFETCH(qint64, from);
        QFETCH(QString, type);
        QFETCH(QString, text);
        QFETCH(int, ageSeconds);
        QFETCH(bool, answered);
        startService();
        // Waits for the first poll so that the service is known to be running, and its start time
        // set, before a message with the current date is queued.
        QTRY_VERIFY_WITH_TIMEOUT(_api->pollCount() >= 1, 20000);
        const qint64 id = _api->pushMessage(chat, text, now() - ageSeconds, from, type);
        // A last message that is always answered closes the row.
        _api->pushMessage(kChat, QStringLiteral("/jobstatus 9999"), now());
        QTRY_VERIFY_WITH_TIMEOUT(_api->sent.size() >= (answered ? 2 : 1), 20000);
        waitForQuiet();
        const QStringList texts = _api->sentTexts();
        // The exact count is what proves that a message was ignored: such a row leaves one answer,
        // the one to the closing message, and an answered row leaves two.
        QCOMPARE(texts.size(), answered ? 2 : 1);
        if (answered)
            QVERIFY(texts.first().startsWith(QStringLiteral("📌 Tarnvale Telegram Commands – Help\n")));
        QCOMPARE(texts.last(), QStringLiteral("\u26A0\uFE0F Job not found: 9999"));
        // Ignored updates are confirmed too.
        QVERIFY(_service->updateOffset() > id);
        // Replies go to the configured chat even when the command came from the group with id
        // -100200.
        for (const QJsonObject &m : std::as_const(_api->sent))
            QCOMPARE(m.value("chat_id").toString(), QString::number(kChat));
    }

    // Telegram hands an update out again after a fault, and a forged one may
    // carry any id: each runs once, and the offset never moves back.
    void repeatedUpdatesRunOnce()
    {
        storedJobFromJson(R"({"title":"Backup","type":6,"srcPath":"in","dstRemote":"C:/","dstPath":"/in",
                      "createFolderName":"made","connectionName":"test"})");
        startService();
        QTRY_VERIFY_WITH_TIMEOUT(_api->pollCount() >= 1, 20000);
        const qint64 start = _api->pushMessage(kChat, QStringLiteral("/start Backup"), now());
        waitForQuiet(1);
        // The offset is the id of the last handled update plus one, which is how the Bot API is
        // told that everything below it is done.
        QCOMPARE(_service->updateOffset(), start + 1);
        // Two replays of the start command, one under its own id and one with -5. Either would
        // start the job a second time if the service did not compare ids with what it has already
        // handled.
        _api->redeliver(start); // below the confirmed offset
        _api->redeliver(start, -5); // forged
        const qint64 status = _api->pushMessage(kChat, QStringLiteral("/jobstatus 9999"), now());
        _api->redeliver(status); // twice in one answer
        waitForQuiet(2);
        QCOMPARE(_api->sentTexts(), (QStringList{QStringLiteral("✅ Started job: Backup"),
                                                 QStringLiteral("\u26A0\uFE0F Job not found: 9999")}));
        // Counted at the rc server as well as in the answers, so a second run that gave no reply
        // would also be noticed.
        QCOMPARE(_bench->calls("/operations/mkdir"), 1);
        QCOMPARE(_service->updateOffset(), status + 1);
        // Checks each poll against the one before it: a low id must not pull the offset back even
        // for a single request, since the API would then deliver old updates again.
        for (qsizetype i = 1; i < _api->pollOffsets.size(); ++i)
            QVERIFY2(_api->pollOffsets[i] >= _api->pollOffsets[i - 1], qPrintable(QString::number(_api->pollOffsets[i])));
    }

    // A 200,000-character "/start" gets one answer Telegram takes, quoting a
    // short excerpt; a list of long job names goes out in a few messages.
    void outsizedInputGetsAnswersThatFit()
    {
        // Calls the service directly, so the answer has been sent when awaitTask returns and no
        // polling is needed.
        awaitTask(TelegramService::runJobByTelegram(_settings, QString(200000, QLatin1Char('x'))));
        QCOMPARE(_api->sentTexts().size(), 1);
        const QString answer = _api->sentTexts().first();
        QVERIFY2(answer.size() < 200, qPrintable(QString::number(answer.size())));
        QVERIFY(answer.startsWith(QStringLiteral("\u26A0\uFE0F Job not found: \"xxxx")));
        QVERIFY(answer.contains(QStringLiteral("x…\"")));

        // Forty titles of over 2000 characters make more than 80,000 characters, about 20 full
        // messages if sent whole. The check below allows two to five, so the list has to be cut as
        // well as split.
        for (int i = 0; i < 40; ++i)
            storedJobFromJson(QStringLiteral(R"({"title":"%1 %2","type":3,"srcRemote":"left","srcPath":"x",
                                           "connectionName":"test"})")
                            .arg(QString(2000, QLatin1Char('t')))
                            .arg(i)
                            .toUtf8()
                            .constData());
        awaitTask(TelegramService::getListJobs(_settings));
        // Skips the first message, which is the answer to the outsized start command.
        const QStringList list = _api->sentTexts().mid(1);
        QVERIFY2(list.size() >= 2 && list.size() <= 5, qPrintable(QString::number(list.size())));
        // 4096 characters is Telegram's limit for one message; a longer piece would be refused.
        for (const QString &piece : list)
            QVERIFY(piece.size() <= 4096);
        QVERIFY(list.first().startsWith(QStringLiteral("📋 Tarnvale List Jobs\nTotal: 40\n")));
        QVERIFY(list.last().endsWith(QStringLiteral("… (reply shortened)")));
        // The whole list stays numbered for "/start #<n>".
        QCOMPARE(TelegramService::lastListedJobs().size(), 40);
    }

    void connectedOnlyAfterAnAnswerAndBackOffAfterRefusals()
    {
        // This clock stands still until the test moves it, so the length of the pause can be
        // checked exactly. It is a local, so the service must be destroyed before the test
        // returns.
        FakeClock clock;
        ClockOverride use(&clock);
        // The first two polls are refused with 409, and the third finds this list used up and is
        // answered.
        _api->pollErrors = {409, 409};
        startService();
        QSignalSpy passes(_service.get(), &TelegramControlService::passDone);
        QTRY_COMPARE_WITH_TIMEOUT(passes.size(), 1, 20000);
        QCOMPARE(_api->pollCount(), 1);
        // A refused poll leads to no status at all, not even "disconnected", because the service
        // was not connected before.
        QVERIFY(_statuses.isEmpty());
        QVERIFY(!_service->isConnected());
        // The next poll waits out the pause.
        QCOMPARE(clock.nextDue(), Ms(5000));
        // Stops 100 ms short of the 5000 ms pause. The short real wait gives an early poll the
        // chance to show itself.
        clock.advance(Ms(4900));
        QTest::qWait(50);
        QCOMPARE(_api->pollCount(), 1);
        clock.advance(Ms(100));
        QTRY_COMPARE_WITH_TIMEOUT(_api->pollCount(), 2, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(passes.size(), 2, 20000);
        // The pause after the second refusal is again 5000 ms, so it does not grow with repeated
        // refusals.
        QCOMPARE(clock.nextDue(), Ms(5000));
        clock.advance(Ms(5000));
        // Answered, the service polls again at once: count at least the third.
        QTRY_VERIFY_WITH_TIMEOUT(_api->pollCount() >= 3, 20000);
        // Several polls may have been answered by now, yet "connected" is reported once: only a
        // change of state is passed on.
        QTRY_COMPARE_WITH_TIMEOUT(_statuses, QList<bool>{true}, 20000);
        QSignalSpy stopped(_service.get(), &TelegramControlService::stopped);
        _service->stop();
        // Compared before waiting for stopped: the "disconnected" status is reported from within
        // stop(), not when the last pass has ended.
        QCOMPARE(_statuses, (QList<bool>{true, false}));
        QVERIFY(stopped.wait(20000));
        _service.reset();
    }

    void switchedOffSendsNothing()
    {
        FakeClock clock;
        ClockOverride use(&clock);
        _settings.telegramNotifyEnabled = false;
        startService();
        // While switched off, the service only sets a timer for its next look at the settings, two
        // seconds ahead.
        QCOMPARE(clock.nextDue(), Ms(2000));
        clock.advance(Ms(2000));
        // A second advance shows that the check repeats; both rounds must pass without a poll.
        clock.advance(Ms(2000));
        QTest::qWait(50);
        QCOMPARE(_api->pollCount(), 0);
        // The switch is turned on in the running service, and the next two-second check picks it
        // up without a new start().
        _settings.telegramNotifyEnabled = true;
        clock.advance(Ms(2000));
        QTRY_VERIFY_WITH_TIMEOUT(_api->pollCount() >= 1, 20000);
        QSignalSpy stopped(_service.get(), &TelegramControlService::stopped);
        _service->stop();
        QVERIFY(stopped.wait(20000));
        _service.reset();
    }

    void listAndStartByNumberAndName()
    {
        // Four jobs are stored and two are listed, since the child and the job of the other
        // connection are left out. The spaces around a title and around a time are there on
        // purpose, to show how each is printed.
        storedJobFromJson(R"({"title":"Old stuff","type":3,"srcRemote":"left","srcPath":"docs/old","connectionName":"test",
                      "lastExecution":" 2026-01-04 10:00:00 "})");
        storedJobFromJson(R"({"title":" Backup ","type":6,"srcPath":"in","dstRemote":"C:/","dstPath":"/in","createFolderName":"made",
                      "connectionName":"test"})");
        storedJobFromJson(R"({"title":"Child","type":3,"srcRemote":"left","srcPath":"x","isChildJob":"true","connectionName":"test"})");
        storedJobFromJson(R"({"title":"Elsewhere","type":5,"srcRemote":"a","srcPath":"b","dstRemote":"c","dstPath":"d",
                      "connectionName":"other"})");

        startService();
        QTRY_VERIFY_WITH_TIMEOUT(_api->pollCount() >= 1, 20000);
        // All nine commands are queued together and answered in order, so t[i] below belongs to
        // the i-th push. This first one comes before any list was asked for, so the number has
        // nothing to refer to.
        _api->pushMessage(kChat, QStringLiteral("/start #1"), now());
        _api->pushMessage(kChat, QStringLiteral("/joblist"), now());
        // With two jobs listed, 0 and 3 are the nearest numbers outside the range 1 to 2.
        _api->pushMessage(kChat, QStringLiteral("/start #0"), now());
        _api->pushMessage(kChat, QStringLiteral("/start #3"), now());
        _api->pushMessage(kChat, QStringLiteral("/start #x"), now());
        // Titles are matched with their case, so "backup" does not find the job that "Backup"
        // starts.
        _api->pushMessage(kChat, QStringLiteral("/start backup"), now());
        _api->pushMessage(kChat, QStringLiteral("/start Backup"), now());
        _api->pushMessage(kChat, QStringLiteral("/start #1"), now());
        _api->pushMessage(kChat, QStringLiteral("/start #1"), now());
        waitForQuiet(9);
        const QStringList t = _api->sentTexts();
        QCOMPARE(t.size(), 9);
        QCOMPARE(t[0], QStringLiteral("\u26A0\uFE0F No job list found.\nPlease run /listjobs first."));
        // The title is printed as stored, spaces included, while the last execution is trimmed.
        // The target "C:/" with "/in" is shown as "C:in". A job without a target gets "-", and one
        // that has not run gets an empty time.
        QCOMPARE(t[1], QStringLiteral("📋 Tarnvale List Jobs\nTotal: 2\n\nUsage:\n  /start <jobName>\n  /start #<number>\n"
                                      "Examples:\n  /start Job_20251216_102755\n  /start #3\n\n"
                                      "1) Old stuff\n    Job type: Delete\n    Src: left:docs/old\n    Dst: -\n"
                                      "    Last execution: 2026-01-04 10:00:00\n\n"
                                      "2)  Backup \n    Job type: New Folder\n    Src: in\n    Dst: C:in\n"
                                      "    Last execution: \n\n"));
        QCOMPARE(t[2], QStringLiteral("\u26A0\uFE0F Job index out of range.\nValid range: 1 ~ 2"));
        QCOMPARE(t[3], t[2]);
        QCOMPARE(t[4], QStringLiteral("\u26A0\uFE0F Invalid job index.\nUse: /start #<number>\nExample: /start #3"));
        QCOMPARE(t[5], QStringLiteral("\u26A0\uFE0F Job not found: \"backup\"\nTip: Use /listjobs or /start #<number>"));
        // Started by its trimmed title and by its number; the second start
        // of the same job finds it running.
        QCOMPARE(t[6], QStringLiteral("✅ Started job:  Backup "));
        QCOMPARE(t[7], QStringLiteral("✅ Started job: Old stuff"));
        QCOMPARE(t[8], QStringLiteral("\u26A0\uFE0F Job \"Old stuff\" is already running."));
        // The rc server saw one call for each job, so the refused second start of "Old stuff" did
        // not reach it.
        QCOMPARE(_bench->calls("/operations/mkdir"), 1);
        QCOMPARE(_bench->calls("/operations/purge"), 1);
    }

    void startAnswersWhatTheRunnerDid()
    {
        const Job job = storedJobFromJson(R"({"title":"Gone soon","type":3,"srcRemote":"left","srcPath":"docs/x","connectionName":"test"})");
        storedJobFromJson(R"({"title":"Refused","type":3,"srcRemote":"left","srcPath":"/","connectionName":"test"})");
        // The list must be fetched before the job is removed: "#1" is looked up in the remembered
        // list, so it still leads to a title whose row is gone. The answer can therefore name the
        // job.
        awaitTask(TelegramService::getListJobs(_settings));
        awaitTask(Job::remove(*job.id()));
        awaitTask(TelegramService::runJobByTelegram(_settings, QStringLiteral("#1")));
        awaitTask(TelegramService::runJobByTelegram(_settings, QStringLiteral("#2")));
        const QStringList t = _api->sentTexts();
        // The first message is the list itself, so the answers to the two starts are t[1] and
        // t[2].
        QCOMPARE(t.size(), 3);
        QCOMPARE(t[1], QStringLiteral("\u26A0\uFE0F Job not found: \"Gone soon\""));
        // A delete of a whole remote is refused by the runner.
        QCOMPARE(t[2], QStringLiteral("\u26A0\uFE0F Job \"Refused\" could not be started."));
    }

    void statusOfALiveJob()
    {
        // Nothing with the id 5 exists, and the direct call gives the same "not found" answer as
        // the polled command.
        awaitTask(TelegramService::getJobStatus(_settings, 5));
        QCOMPARE(_api->sentTexts().last(), QStringLiteral("\u26A0\uFE0F Job not found: 5"));
    }

    void batchNoticeIsSentInPieces()
    {
        BatchEndNotice n;
        n.batchName = QStringLiteral("Nightly");
        n.success = false;
        n.stepsCompleted = 1;
        n.totalSteps = 2;
        // Each line has 54 to 56 characters, so 200 of them come to over 11,000. At no more than
        // 3800 to a piece, that takes at least three messages.
        for (int i = 0; i < 200; ++i)
            n.executionLog << QStringLiteral("[10:00:%1] step line with some text to fill the message").arg(i);
        const TelegramSendResult r = awaitTask(TelegramService::notifyBatchJobFinished(n, _settings));
        QVERIFY(r.success);
        QCOMPARE(r.message, QStringLiteral("Batch job notification sent"));
        const QStringList t = _api->sentTexts();
        QVERIFY(t.size() >= 3);
        // The pieces stay below Telegram's limit of 4096 characters with room to spare.
        for (const QString &piece : t)
            QVERIFY(piece.size() <= 3800);
        QVERIFY(t.first().startsWith(QStringLiteral("\u26A0\uFE0F Tarnvale Batch Job failed\nBatch Job: Nightly\nStatus: Failed")));
        // The last log line must have arrived: unlike the job list, the log is split but not
        // shortened. The pieces are joined because it does not matter which one holds the line.
        QVERIFY(t.join(QString()).contains(QStringLiteral("[10:00:199] step line")));
    }

    void jobMessages()
    {
        // From here on only the texts are built and compared; nothing is sent.
        JobStartNotice start;
        start.rcloneJobId = 12;
        start.jobName = QStringLiteral("Backup");
        start.source = QStringLiteral("left:docs");
        start.destination = QStringLiteral("right:b");
        start.startTime = QStringLiteral("2026-01-05T09:00:00.000");
        QCOMPARE(TelegramService::jobStartedText(start),
                 QStringLiteral("🚀 Tarnvale Job Started\nJob Id: 12\nJob Name: Backup\nSource: left:docs\n"
                                "Destination: right:b\nStartTime: 2026-01-05T09:00:00.000\n"));
        JobEndNotice end;
        end.rcloneJobId = 12;
        end.jobName = QStringLiteral("Backup");
        end.hasErrors = true;
        // 1536 / 1024 = 1.5, which the message shows as "1.50 KB" next to the exact byte count.
        end.totalBytes = 1536;
        end.totalFiles = 3;
        end.duration = QStringLiteral("00:00:09");
        // The end time is passed in, so the text can be checked to the millisecond: 5 ms must be
        // padded to ".005".
        const QString text = TelegramService::jobFinishedText(end, QDateTime(QDate(2026, 1, 5), QTime(9, 0, 9, 5)));
        QVERIFY(text.startsWith(QStringLiteral("\u26A0\uFE0F \uFE0FTarnvale Job completed with errors\nJob Id: 12\n")));
        QVERIFY(text.contains(QStringLiteral("\nFiles: 3\nBytes: 1.50 KB (1536 B)\nDuration: 00:00:09\n"
                                             "Finished at: 2026-01-05T09:00:09.005\n")));
        // A job whose end was not seen claims neither a success nor errors.
        end.outcomeUnknown = true;
        QVERIFY(TelegramService::jobFinishedText(end, QDateTime(QDate(2026, 1, 5), QTime(9, 0, 9, 5)))
                    .startsWith(QStringLiteral("\u26A0\uFE0F \uFE0FTarnvale Job ended: outcome not known\n")));
        // A run its flags made dry claims no completed transfer.
        end.outcomeUnknown = end.hasErrors = false;
        end.dryRun = true;
        QVERIFY(TelegramService::jobFinishedText(end, QDateTime(QDate(2026, 1, 5), QTime(9, 0, 9, 5)))
                    .startsWith(QStringLiteral("✅ Tarnvale Job dry run: nothing was changed\n")));
    }
};

TARN_TEST_MAIN(TestTelegram)
#include "test_telegram.moc"
