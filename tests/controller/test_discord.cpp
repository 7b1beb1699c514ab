/*
 * Drives the Discord messaging code against a fake gateway (WebSocket) and a fake REST API on
 * loopback, both built anew for each test. A command enters either as JSON handed straight to the
 * service or through the fake gateway and the control service's loop; both roads end in the list
 * of replies the fake API recorded. The settings object is shared state: the running service reads
 * it through a callback, so a test changes it and then lets time pass. Most timing goes through a
 * replaceable clock that tests advance by hand, while socket traffic needs real time and is waited
 * for with the QTRY macros.
 */
#include "chat_test_bench.h"
#include "fake_discord.h"
#include "raw_http_server.h"
#include "test_env.h"

#include "controller/messaging/discord_control_service.h"
#include "controller/messaging/discord_service.h"
#include "controller/messaging/messaging_services.h"
#include "controller/shared_state/settings_controller.h"
#include "util/clock.h"
#include "service/messaging/discord_gateway.h"
#include "service/messaging/discord_rest.h"

#include <QJsonDocument>
#include <QScopeGuard>
#include <QSignalSpy>

namespace {
// A token whose text is looked for in every log line and result.
const QByteArray kDiscordBotToken = "MTAx.MARKER-bot-token.Zq9";
// The user that init() both configures and makes reachable in the fake API. Tests that need a user
// the bot cannot write to use "42", which is not in that reachable list.
const QString kDiscordUser = QStringLiteral("123456789012345678");
// Part of the expected REST path in the registration test, so changing it means changing that path
// too.
const QString kApp = QStringLiteral("555");

// An application-command interaction as the gateway delivers it: in the
// direct conversation ("user") or in a server ("member" and "guild_id").
QJsonObject interaction(const QString &name, const QJsonArray &options = {}, const QString &userId = kDiscordUser,
                        bool inServer = false)
{
    // The counter runs on through the whole process and gives each call its own interaction id and
    // token, "91" and "itoken-1" for the first. Two calls are therefore never taken for one
    // interaction. A test that wants a repeat has to send the same object again, as
    // repeatedInteractionsRunOnce() does.
    static int next = 1;
    const int n = next++;
    QJsonObject data{{"id", "42"}, {"name", name}, {"type", 1}};
    // A command without options carries no "options" key at all, so the parser has to cope with
    // the key missing and not just with an empty array.
    if (!options.isEmpty())
        data.insert("options", options);
    // The outer type 2 marks the interaction as a command, while the type inside "data" belongs to
    // the command itself. commandsThroughTheGateway() overwrites the outer one to get an
    // interaction that must be ignored.
    QJsonObject o{{"id", QStringLiteral("9%1").arg(n)},
                  {"application_id", kApp},
                  {"type", 2},
                  {"token", QStringLiteral("itoken-%1").arg(n)},
                  {"version", 1},
                  {"data", data},
                  {"channel_id", "777"}};
    const QJsonObject user{{"id", userId}, {"username", "someone"}};
    // The sender is the same in both shapes and only its place differs. This lets whoMayCommand()
    // show that the configured user is turned away in a server because of the place, not because
    // the id was not found.
    if (inServer) {
        o.insert("guild_id", "3000");
        o.insert("member", QJsonObject{{"user", user}, {"roles", QJsonArray()}});
    } else {
        o.insert("user", user);
    }
    return o;
}

// Builds the one-element array that interaction() takes as its options. The type is fixed at 3,
// the same as in the registered command list, so the value should be a string even where the
// command expects a number.
QJsonArray option(const QString &name, const QJsonValue &value)
{
    return QJsonArray{QJsonObject{{"name", name}, {"type", 3}, {"value", value}}};
}
} // namespace

// The Discord service, its gateway client and the control service against a
// loopback REST API and gateway: the command registration, Identify with
// the intents, heartbeats, resuming, the close codes, who may command, the
// command answers, pieces under Discord's message limit, the direct
// messages and that the bot token never shows.
class TestDiscord : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatTestBench> _bench;
    // Declared before the API because the API is given a raw pointer to it. Members are destroyed
    // in reverse order and cleanup() resets the API first, so that pointer stays valid for as long
    // as the API exists.
    std::unique_ptr<FakeDiscordGateway> _gateway;
    std::unique_ptr<FakeDiscordApi> _api;
    // Null unless a test called startService(); the tests that use handle() work without it.
    std::unique_ptr<DiscordControlService> _service;
    // Changing a field here during a test is how a user's change of settings is played. The
    // running service sees it when it next calls its settings callback, with no notification
    // needed.
    SettingsState _settings;
    // Records each connection state the service reports, in order. An attempt that fails before
    // there was any connection adds nothing, so the list holds changes and not attempts.
    QList<bool> _statuses;

    void startService()
    {
        // Both callbacks capture the test object and so read the settings as they are at the time
        // of the call, not as they were at the start. The service must be gone before this object
        // is, which stopService() sees to.
        _service = std::make_unique<DiscordControlService>([this] { return _settings; },
                                                           [this](bool c) { _statuses << c; });
        _service->start();
    }

    // Ends the service's loop before destroying the service. Stopping alone is not enough, since
    // the loop may be in the middle of a wait on the clock and ends only once that wait is over.
    void stopService()
    {
        if (!_service)
            return;
        // The spy is connected before stop() is called, so an end signalled during that call is
        // counted as well.
        QSignalSpy ended(_service.get(), &DiscordControlService::loopEnded);
        _service->stop();
        // The loop ends after the wait under way.
        for (int i = 0; i < 40 && ended.isEmpty(); ++i) {
            // A fake clock stands still until it is advanced, so a waiting loop would never wake
            // without this. The 40 rounds cover up to 80 s of fake time but at most about 2 s of
            // real waiting. With any other clock the cast gives null and the rounds just wait.
            if (auto *fake = dynamic_cast<FakeClock *>(&Clock::get()))
                fake->advance(Ms(2000));
            ended.wait(50);
        }
        _service.reset();
    }

    // Handles one interaction as the control service does and waits for it.
    void handle(const QJsonObject &json)
    {
        // Bypasses the gateway and the loop, and returns only when the handling has finished. The
        // replies can therefore be checked right after this call, without the QTRY waits needed
        // for interactions sent through the gateway.
        awaitTask(DiscordService::handleInteraction(DiscordInteraction::fromJson(json), _settings));
    }

    // Gives an empty string when nothing was answered, so a missing reply shows as a failed
    // comparison instead of an access to an empty list.
    QString lastReply() const { return _api->replies.isEmpty() ? QString() : _api->replies.last().content(); }

private Q_SLOTS:
    // Builds a fresh world for each test and for each data row. The order matters: the gateway
    // exists before the API that points at it, and the API listens before its address is handed to
    // the REST client.
    void init()
    {
        _bench = std::make_unique<ChatTestBench>(70);
        SettingsController::resetInstance();
        // The service keeps state for the whole process, such as the last listed jobs. The row
        // that expects "No cached job list" would fail after an earlier test had listed jobs if
        // this were left out.
        DiscordService::resetForTests();
        DiscordGatewayProblem::instance().set(std::nullopt);
        _gateway = std::make_unique<FakeDiscordGateway>(kDiscordBotToken);
        QVERIFY(_gateway->listen());
        _api = std::make_unique<FakeDiscordApi>(kDiscordBotToken, _gateway.get());
        QVERIFY(_api->listen());
        // The only user the fake API lets the bot write to; for others it answers with the error
        // that connectionTest() expects.
        _api->reachableUsers = {kDiscordUser};
        DiscordRest::setBaseAddressForTesting(_api->baseAddress());
        QVERIFY(_bench->start());
        // Starting a job from a command needs this widget.
        // startReadsTheJobAgainAndNeedsTheMainPage() sets it to null to play the time before the
        // main page exists.
        GlobalWidgetRef::set(_bench->screen.get());
        // Starts from default settings and then fills in a configuration that works, so each test
        // has to change only the one field it is about.
        _settings = SettingsState();
        _settings.discordNotifyEnabled = true;
        _settings.discordBotToken = QString::fromLatin1(kDiscordBotToken);
        _settings.discordUserId = kDiscordUser;
        _settings.discordApplicationId = kApp;
        // One test object serves all the tests, so states reported in the previous one have to be
        // dropped.
        _statuses.clear();
    }
    // Takes things down from the user to what it uses: first the service, while the gateway and
    // API it talks to still exist, then the fakes, then the bench. Running after a failed test
    // too, it can rely on nothing the test set up beyond init().
    void cleanup()
    {
        stopService();
        // A test may have put the address of its own local gateway here and returned early on a
        // failed check. Clearing it keeps the next test from reaching a destroyed object.
        activeDiscordGateway() = nullptr;
        _bench->endRuns();
        ChatTestBench::resetRunState();
        GlobalWidgetRef::set(nullptr);
        _api.reset();
        _gateway.reset();
        _bench.reset();
        DiscordRest::setBaseAddressForTesting(QString());
        // Covers every test of the class, including the lines logged while shutting down, which is
        // why it comes last. A failed check returns at once, so all the resets have to stand
        // before it. The marker is a piece of the token, so a token logged in part but with its
        // middle would be found too.
        QVERIFY(!logContains(QStringLiteral("MARKER-bot-token")));
    }

    void registrationSendsTheCommandListExactly()
    {
        QVERIFY(awaitTask(DiscordService::registerCommands(kApp, QString::fromLatin1(kDiscordBotToken))));
        QCOMPARE(_api->commandPuts.size(), 1);
        QCOMPARE(_api->commandPutPaths.first(), QStringLiteral("/api/v10/applications/555/commands"));
        QCOMPARE(_api->commandPutAuth.first(), QStringLiteral("Bot ") + QString::fromLatin1(kDiscordBotToken));
        // Both sides are compared as parsed JSON, so spacing and the order of keys within an
        // object do not matter, but a missing, additional or changed field does.
        const QJsonArray expected = QJsonDocument::fromJson(R"json([
            {"name":"help","description":"Show all commands"},
            {"name":"joblist","description":"List jobs"},
            {"name":"start","description":"Start a job (number or name)",
             "options":[{"name":"target","description":"Number or name","type":3,"required":true}]},
            {"name":"stop","description":"Stop a job",
             "options":[{"name":"id","description":"Job ID","type":3,"required":true}]},
            {"name":"jobstatus","description":"Check job status",
             "options":[{"name":"id","description":"Job ID","type":3,"required":true}]}
        ])json").array();
        QCOMPARE(_api->commandPuts.first(), expected);
        // The order of the commands is part of it.
        QStringList names;
        for (const QJsonValue &c : _api->commandPuts.first())
            names << c.toObject().value("name").toString();
        QCOMPARE(names, (QStringList{"help", "joblist", "start", "stop", "jobstatus"}));

        // Blanks are no application id; nothing is sent. A refused token
        // gives false.
        QVERIFY(!awaitTask(DiscordService::registerCommands(QStringLiteral("   "), QString::fromLatin1(kDiscordBotToken))));
        QVERIFY(!awaitTask(DiscordService::registerCommands(kApp, QStringLiteral("  "))));
        // The one request is the successful registration above, so neither of the blank calls
        // reached the network. The call with another token below differs from them: it is sent and
        // the API refuses it.
        QCOMPARE(_api->server().requestCount(), 1);
        QVERIFY(!awaitTask(DiscordService::registerCommands(kApp, QStringLiteral("other-token"))));
    }

    // Follows a single gateway object through four sockets: the first, one after a dead
    // connection, one after op 7 and one after a dropped socket. All four belong to one session,
    // so Identify is sent once and the three later sockets resume.
    void identifyHeartbeatAndResume()
    {
        FakeClock clock;
        ClockOverride use(&clock);
        // The interval has to be set before open(), because the client learns it from the gateway
        // while connecting.
        _gateway->heartbeatIntervalMs = 40000;
        DiscordGateway gateway(QString::fromLatin1(kDiscordBotToken), DiscordGateway::kIntents);
        QSignalSpy ready(&gateway, &DiscordGateway::ready);
        QSignalSpy resumed(&gateway, &DiscordGateway::resumed);
        QSignalSpy lost(&gateway, &DiscordGateway::connectionLost);
        const DiscordGateway::OpenResult opened = awaitTask(gateway.open());
        QVERIFY2(opened.ok, qPrintable(opened.error));
        QCOMPARE(ready.size(), 1);
        QCOMPARE(_api->gatewayLookups, 1);
        QCOMPARE(_gateway->socketPaths, QStringList{QStringLiteral("/?v=10&encoding=json")});

        // Identify: the token, the intents 37,377 and the client's properties.
        const QList<QJsonObject> identifies = _gateway->payloads(2);
        QCOMPARE(identifies.size(), 1);
        const QJsonObject d = identifies.first().value("d").toObject();
        QCOMPARE(d.value("token").toString(), QString::fromLatin1(kDiscordBotToken));
        // The number is checked both as sent and as the constant, so a change of the constant
        // alone fails here. A new intent has to be accepted in this test on purpose.
        QCOMPARE(d.value("intents").toInt(), 37377);
        QCOMPARE(DiscordGateway::kIntents, 37377);
        const QJsonObject properties = d.value("properties").toObject();
        for (const char *key : {"os", "browser", "device"})
            QVERIFY2(!properties.value(key).toString().isEmpty(), key);
        QCOMPARE(gateway.sessionId(), _gateway->sessionId());
        QCOMPARE(gateway.heartbeatInterval(), Ms(40000));

        // The first heartbeat comes within one interval and carries the last
        // sequence number; the gateway acknowledges it.
        QSignalSpy beats(&gateway, &DiscordGateway::heartbeatSent);
        clock.advance(Ms(40000));
        QTRY_COMPARE_WITH_TIMEOUT(_gateway->payloads(1).size(), 1, 10000);
        // READY was the first dispatch and so has the sequence number 1, which the beat repeats.
        // GUILD_CREATE below then makes it 2, the value the resume must name.
        QCOMPARE(_gateway->payloads(1).first().value("d").toInt(), 1);
        // The gateway asks for a beat: one goes out at once.
        _gateway->sendOp(1);
        // The clock was not moved since the first beat, so the second can only be the answer to
        // the gateway's request.
        QTRY_COMPARE_WITH_TIMEOUT(_gateway->payloads(1).size(), 2, 10000);

        // A dispatch moves the sequence number on.
        _gateway->dispatch(QStringLiteral("GUILD_CREATE"), QJsonObject{{"id", "1"}});
        QTRY_COMPARE_WITH_TIMEOUT(gateway.sequence().value_or(0), qint64(2), 10000);

        // Beats without acknowledgement: at the next beat the connection
        // counts as dead, is dropped and the session resumed on a new socket.
        _gateway->ackHeartbeats = false;
        // Two intervals are needed to see a dead connection. The first sends a beat that gets no
        // answer; when the second is due the answer is still missing, and the client gives the
        // socket up instead of beating again.
        clock.advance(Ms(40000));
        QTRY_VERIFY_WITH_TIMEOUT(_gateway->payloads(1).size() >= 3, 10000);
        clock.advance(Ms(40000));
        QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 10000);
        _gateway->ackHeartbeats = true;
        // The reconnect waits one second on the clock, so without this step the client would stay
        // disconnected and the resume would never come.
        clock.advance(Ms(1000));
        QTRY_COMPARE_WITH_TIMEOUT(resumed.size(), 1, 10000);
        QCOMPARE(_gateway->connectionCount(), 2);
        const QList<QJsonObject> resumes = _gateway->payloads(6);
        QCOMPARE(resumes.size(), 1);
        const QJsonObject r = resumes.first().value("d").toObject();
        QCOMPARE(r.value("token").toString(), QString::fromLatin1(kDiscordBotToken));
        QCOMPARE(r.value("session_id").toString(), QStringLiteral("session-1"));
        // Resuming with 2 tells the gateway that everything up to GUILD_CREATE has arrived, so
        // only later events need replaying. A lower number would bring events back a second time.
        QCOMPARE(r.value("seq").toInt(), 2);
        QCOMPARE(_gateway->payloads(2).size(), 1);
        // Our close of the dead socket keeps the session resumable.
        QTRY_VERIFY_WITH_TIMEOUT(!_gateway->clientCloseCodes.isEmpty(), 10000);
        // Discord ends a session when the client closes with 1000 or 1001, and a resume after that
        // would be refused. The final close() below does use 1000, because there the session is
        // meant to end.
        QVERIFY(_gateway->clientCloseCodes.first() != 1000 && _gateway->clientCloseCodes.first() != 1001);

        // Reconnect (op 7): a new socket resumes at once.
        _gateway->sendOp(7);
        // The clock is not advanced here, unlike after a dropped socket: a reconnect the gateway
        // asks for must not wait for the one-second delay.
        QTRY_COMPARE_WITH_TIMEOUT(_gateway->connectionCount(), 3, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(resumed.size(), 2, 10000);

        // A lost socket: reconnected after a second, resumed again.
        _gateway->dropConnection();
        // The count is 3 because the dead connection and the op 7 reconnect each counted as one
        // loss before this one.
        QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 3, 10000);
        clock.advance(Ms(1000));
        QTRY_COMPARE_WITH_TIMEOUT(resumed.size(), 3, 10000);
        // After four sockets there is still one Identify and one READY. A client that fell back to
        // identifying would still be connected, and only these counts would show it.
        QCOMPARE(_gateway->payloads(2).size(), 1);
        QCOMPARE(ready.size(), 1);

        awaitTask(gateway.close());
        QTRY_COMPARE_WITH_TIMEOUT(_gateway->openSockets(), 0, 10000);
        QCOMPARE(_gateway->clientCloseCodes.last(), 1000);
    }

    // The gateway deleted (the service stopped) while its opening waits for
    // the socket's handshake: the opening ends as closed at once, instead
    // of waiting for good (the opening's own time limit never passes here).
    void openingEndsWhenTheGatewayIsDeleted()
    {
        // Never advanced in this test, so a time limit measured on the clock cannot be what ends
        // the opening. Only the deletion of the gateway can.
        FakeClock clock;
        ClockOverride use(&clock);
        RawHttpServer silent;
        QVERIFY(silent.listen());
        // Takes the client's handshake request and holds back the answer, which keeps the opening
        // suspended exactly at the step this test is about.
        silent.setResponder([](const QByteArray &) {
            RawHttpServer::Reply held;
            held.held = true;
            return held;
        });
        QUrl socket = silent.url();
        socket.setScheme(QStringLiteral("ws"));
        // The client asks the REST API where the gateway is, so replacing that one answer sends it
        // to the silent server while the rest of the setup stays as it was.
        _api->server().answerAlways("/api/v10/gateway/bot",
                                    FakeHttpServer::Response::json({{"url", socket.toString()}}));
        auto gateway = std::make_unique<DiscordGateway>(QString::fromLatin1(kDiscordBotToken), DiscordGateway::kIntents);
        // The task is kept and not awaited, since the gateway has to be deleted while the opening
        // is still under way.
        QCoro::Task<DiscordGateway::OpenResult> opening = gateway->open();
        QTRY_VERIFY_WITH_TIMEOUT(silent.heldCount() > 0, 5000);
        gateway.reset();
        // The state of the task is polled instead of awaiting it, so an opening that hangs fails
        // after 20 s rather than blocking the whole run. Once it is ready, awaitTask() below just
        // fetches the result.
        QTRY_VERIFY_WITH_TIMEOUT(opening.isReady(), 20000);
        const DiscordGateway::OpenResult result = awaitTask(std::move(opening));
        QVERIFY(!result.ok);
        QCOMPARE(result.error, QStringLiteral("closed"));
    }

    void invalidSessionIdentifiesAfresh_data()
    {
        QTest::addColumn<bool>("resumable");
        QTest::newRow("resumable: resumed on a new socket") << true;
        QTest::newRow("ended: identified afresh") << false;
    }
    void invalidSessionIdentifiesAfresh()
    {
        QFETCH(bool, resumable);
        FakeClock clock;
        ClockOverride use(&clock);
        DiscordGateway gateway(QString::fromLatin1(kDiscordBotToken), DiscordGateway::kIntents);
        QSignalSpy ready(&gateway, &DiscordGateway::ready);
        QSignalSpy resumed(&gateway, &DiscordGateway::resumed);
        QVERIFY(awaitTask(gateway.open()).ok);
        // Op 9 carries whether the session may still be resumed, and this flag alone decides
        // between the two branches.
        _gateway->sendOp(9, resumable);
        if (resumable) {
            // No clock step is needed: a session that can be resumed is taken up again without the
            // pause a new Identify has to keep.
            QTRY_COMPARE_WITH_TIMEOUT(resumed.size(), 1, 10000);
            QCOMPARE(_gateway->payloads(2).size(), 1);
        } else {
            // Discord asks for a pause of 1 to 5 s before a new Identify.
            QTRY_COMPARE_WITH_TIMEOUT(_gateway->openSockets(), 0, 10000);
            // At 0.9 s the shortest allowed pause has not passed, so there must still be one
            // socket. The next step brings the total to 5 s, the longest pause, so whatever length
            // was picked the new Identify is due by then.
            clock.advance(Ms(900));
            QCOMPARE(_gateway->connectionCount(), 1);
            clock.advance(Ms(4100));
            QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 2, 10000);
            QCOMPARE(_gateway->payloads(2).size(), 2);
            QCOMPARE(_gateway->payloads(6).size(), 0);
            // The fake numbers its sessions, so the second name together with zero resumes shows
            // that the old session was dropped and not carried over.
            QCOMPARE(gateway.sessionId(), QStringLiteral("session-2"));
        }
        awaitTask(gateway.close());
    }

    // Close codes while identifying and after READY.
    void closeCodes_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("fatal");
        QTest::newRow("4004 authentication failed") << 4004 << true;
        QTest::newRow("4014 disallowed intents") << 4014 << true;
        QTest::newRow("4013 invalid intents") << 4013 << true;
        QTest::newRow("4000 unknown error") << 4000 << false;
        QTest::newRow("4009 session timed out") << 4009 << false;
    }
    void closeCodes()
    {
        QFETCH(int, code);
        QFETCH(bool, fatal);
        FakeClock clock;
        ClockOverride use(&clock);
        QCOMPARE(DiscordGateway::isFatalCloseCode(code), fatal);
        {
            // Refused while identifying: the opening fails with the code.
            _gateway->identifyCloseCodes = {code};
            DiscordGateway gateway(QString::fromLatin1(kDiscordBotToken), DiscordGateway::kIntents);
            // While identifying, even a code that is not fatal fails the opening. Reconnecting by
            // itself is something the gateway does only once READY has been reached.
            const DiscordGateway::OpenResult r = awaitTask(gateway.open());
            QVERIFY(!r.ok);
            QCOMPARE(r.closeCode.value_or(0), code);
            QVERIFY(gateway.isClosed());
        }
        // Closed after READY: a fatal code ends the connection for good, any
        // other one is reconnected by the gateway itself.
        DiscordGateway gateway(QString::fromLatin1(kDiscordBotToken), DiscordGateway::kIntents);
        QSignalSpy fatalSpy(&gateway, &DiscordGateway::fatalClose);
        QSignalSpy ready(&gateway, &DiscordGateway::ready);
        QSignalSpy resumed(&gateway, &DiscordGateway::resumed);
        QVERIFY(awaitTask(gateway.open()).ok);
        // Remembered rather than written as a number, because the refused gateway above has
        // already used a socket of the same fake.
        const int sockets = _gateway->connectionCount();
        _gateway->closeWith(code);
        if (fatal) {
            QTRY_COMPARE_WITH_TIMEOUT(fatalSpy.size(), 1, 10000);
            QCOMPARE(fatalSpy.first().at(0).toInt(), code);
            // Two minutes on the clock are far more than the one-second reconnect delay, and the
            // short real wait lets a wrongly opened socket show up before the count is compared.
            clock.advance(Ms(120000));
            QTest::qWait(50);
            QCOMPARE(_gateway->connectionCount(), sockets);
            QVERIFY(gateway.isClosed());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(_gateway->openSockets(), 0, 10000);
            clock.advance(Ms(1000));
            // The opening gave one READY. The reconnect adds either a second READY or one resume,
            // so the sum is 2 either way, and the check below tells which of them it was.
            QTRY_COMPARE_WITH_TIMEOUT(ready.size() + resumed.size(), 2, 10000);
            QCOMPARE(fatalSpy.size(), 0);
            // A timed-out session is identified afresh, others resumed.
            QCOMPARE(resumed.size(), DiscordGateway::endsSession(code) ? 0 : 1);
        }
        awaitTask(gateway.close());
    }

    // Follows the service's loop through five attempts: connected, refused, refused, connected,
    // refused. The two refusals in the middle make the back-off grow, and the last one shows that
    // a success in between has reset it.
    void fatalCloseIsNotConnectedAndTheLoopTriesAgain()
    {
        FakeClock clock;
        ClockOverride use(&clock);
        startService();
        // Connected after the start, which works because the first attempt ends only once the
        // event loop has run.
        QSignalSpy attempts(_service.get(), &DiscordControlService::attemptDone);
        QTRY_COMPARE_WITH_TIMEOUT(attempts.size(), 1, 10000);
        QCOMPARE(_statuses, QList<bool>{true});
        QVERIFY(activeDiscordGateway());
        QTRY_COMPARE_WITH_TIMEOUT(_api->commandPuts.size(), 1, 10000);

        // The bot lost its Message Content intent: Discord closes with 4014.
        _gateway->identifyCloseCodes = {4014, 4014};
        _gateway->closeWith(4014, QStringLiteral("Disallowed intent(s)."));
        QTRY_COMPARE_WITH_TIMEOUT(_statuses, (QList<bool>{true, false}), 10000);
        QVERIFY(!activeDiscordGateway());
        QCOMPARE(DiscordGatewayProblem::instance().closeCode().value_or(0), 4014);
        QCOMPARE(logLines(LogLevel::Error, QStringLiteral("Message Content intent")), 1);

        // The loop tries again at its next pass, then after 2 and 4 s,
        // registering the commands each time; the log says it once.
        clock.advance(Ms(2000));
        QTRY_COMPARE_WITH_TIMEOUT(attempts.size(), 2, 10000);
        QCOMPARE(attempts.last().at(0).toBool(), false);
        // The clock tells when the loop will wake next, which checks the length of the back-off
        // itself and not just that a new attempt comes at some time.
        QCOMPARE(clock.nextDue(), Ms(2000));
        clock.advance(Ms(2000));
        QTRY_COMPARE_WITH_TIMEOUT(attempts.size(), 3, 10000);
        QCOMPARE(clock.nextDue(), Ms(4000));
        // One registration for the first connection and one for each of the two refused attempts:
        // the commands are sent whether or not the gateway then accepts the bot.
        QTRY_COMPARE_WITH_TIMEOUT(_api->commandPuts.size(), 3, 10000);
        QCOMPARE(logLines(LogLevel::Error, QStringLiteral("Message Content intent")), 1);

        // The intent switched on again: connected, the problem cleared.
        clock.advance(Ms(4000));
        QTRY_COMPARE_WITH_TIMEOUT(attempts.size(), 4, 10000);
        QCOMPARE(attempts.last().at(0).toBool(), true);
        QCOMPARE(_statuses, (QList<bool>{true, false, true}));
        QVERIFY(!DiscordGatewayProblem::instance().closeCode());
        // After a success the back-off starts at 2 s again.
        _gateway->identifyCloseCodes = {4004};
        _gateway->closeWith(4004);
        QTRY_COMPARE_WITH_TIMEOUT(_statuses.size(), 4, 10000);
        clock.advance(Ms(2000));
        QTRY_COMPARE_WITH_TIMEOUT(attempts.size(), 5, 10000);
        QCOMPARE(DiscordGatewayProblem::instance().closeCode().value_or(0), 4004);
        // Without the reset by the successful attempt this would be a longer pause, since the last
        // one before it was already 4 s.
        QCOMPARE(clock.nextDue(), Ms(2000));
    }

    // Runs one service through changes of its settings: a wrong token, the right one, the same one
    // with a blank, another one, and notifications switched off. Each step depends on the state
    // the previous one left.
    void refusedTokenAndSettingsChanges()
    {
        FakeClock clock;
        ClockOverride use(&clock);
        _settings.discordBotToken = QStringLiteral("wrong-token");
        startService();
        QSignalSpy attempts(_service.get(), &DiscordControlService::attemptDone);
        QTRY_COMPARE_WITH_TIMEOUT(attempts.size(), 1, 10000);
        // The REST API refusing the token reads as close code 4004.
        QCOMPARE(DiscordGatewayProblem::instance().closeCode().value_or(0), 4004);
        // Nothing was ever connected, so there is no lost connection to report; a "false" here
        // would tell listeners of a change that did not happen.
        QVERIFY(_statuses.isEmpty());

        // The right token: the next attempt connects.
        _settings.discordBotToken = QString::fromLatin1(kDiscordBotToken);
        clock.advance(Ms(2000));
        QTRY_COMPARE_WITH_TIMEOUT(_statuses, QList<bool>{true}, 10000);

        // Another token while connected: closed, then a new connection.
        _gateway->identifyCloseCodes.clear();
        const int lookups = _api->gatewayLookups;
        _settings.discordBotToken = QString::fromLatin1(kDiscordBotToken) + QStringLiteral(" ");
        clock.advance(Ms(2000));
        // (the same token with a blank is the same token: nothing happens)
        QTest::qWait(50);
        // That nothing happens cannot be waited for as an event, so the test gives the service a
        // clock step and 50 ms of real time and then checks that no state was added.
        QCOMPARE(_statuses, QList<bool>{true});
        _settings.discordBotToken = QStringLiteral("MTAx.another");
        clock.advance(Ms(2000));
        QTRY_COMPARE_WITH_TIMEOUT(_statuses, (QList<bool>{true, false}), 10000);
        // After closing for a changed token the loop pauses only 0.5 s. The connection did not
        // fail, so the 2 s back-off does not apply.
        QTRY_COMPARE_WITH_TIMEOUT(clock.nextDue(), Ms(500), 10000);
        const qsizetype tried = attempts.size();
        clock.advance(Ms(500));
        // Tried with the new token (which this gateway refuses).
        QTRY_COMPARE_WITH_TIMEOUT(attempts.size(), tried + 1, 10000);
        QCOMPARE(_api->gatewayLookups, lookups);
        QCOMPARE(DiscordGatewayProblem::instance().closeCode().value_or(0), 4004);

        // Switched off: the gateway is closed and direct messages stop.
        _settings.discordBotToken = QString::fromLatin1(kDiscordBotToken);
        clock.advance(Ms(4000));
        QTRY_COMPARE_WITH_TIMEOUT(_statuses.last(), true, 10000);
        QVERIFY(activeDiscordGateway());
        _settings.discordNotifyEnabled = false;
        clock.advance(Ms(2000));
        QTRY_COMPARE_WITH_TIMEOUT(_statuses.last(), false, 10000);
        QVERIFY(!activeDiscordGateway());
        QTRY_COMPARE_WITH_TIMEOUT(_gateway->openSockets(), 0, 10000);
        // With notifications off and no gateway connected the sending reports false, and the check
        // after it confirms that nothing went out.
        QVERIFY(!awaitTask(DiscordService::_sendDirectMessage(_settings, QStringLiteral("x"))));
        QVERIFY(_api->messages.isEmpty());
    }

    // Who may command: only the configured user, only in the direct
    // conversation with the bot.
    void whoMayCommand_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<bool>("inServer");
        QTest::addColumn<QString>("configured");
        QTest::addColumn<bool>("obeyed");
        QTest::newRow("configured user, direct conversation") << kDiscordUser << false << kDiscordUser << true;
        QTest::newRow("configured id with blanks around it") << kDiscordUser << false << " " + kDiscordUser + " " << true;
        QTest::newRow("configured user in a server channel") << kDiscordUser << true << kDiscordUser << false;
        QTest::newRow("another user, direct conversation") << QStringLiteral("987") << false << kDiscordUser << false;
        // The longer id contains the configured one as its beginning, so a comparison by prefix
        // would wrongly let this user in; the ids have to match whole.
        QTest::newRow("an id that begins like the configured one") << kDiscordUser + "9" << false << kDiscordUser << false;
        // Without a configured user nobody may command. An empty setting must not be read as
        // "everyone".
        QTest::newRow("no user id configured") << kDiscordUser << false << QString() << false;
    }
    void whoMayCommand()
    {
        QFETCH(QString, sender);
        QFETCH(bool, inServer);
        QFETCH(QString, configured);
        QFETCH(bool, obeyed);
        _settings.discordUserId = configured;
        handle(interaction(QStringLiteral("help"), {}, sender, inServer));
        // Those turned away get exactly one answer as well; Discord shows the user a failed
        // command if an interaction is left unanswered.
        QCOMPARE(_api->replies.size(), 1);
        const FakeDiscordApi::Reply &r = _api->replies.first();
        QCOMPARE(r.kind, QStringLiteral("callback"));
        QCOMPARE(r.type, 4);
        // The flag 64 makes the answer visible only to the one who sent the command, which matters
        // most for the refusal given in a server channel.
        QCOMPARE(r.flags(), 64);
        QCOMPARE(r.content(), obeyed ? DiscordService::_helpText()
                                     : QStringLiteral("\u26A0\uFE0F You are not allowed to control this bot."));
        QCOMPARE(r.body.value("data").toObject().value("allowed_mentions").toObject().value("parse").toArray(),
                 QJsonArray());
    }

    void commandsThroughTheGateway()
    {
        // The whole road: an interaction from the gateway, the answer on REST.
        FakeClock clock;
        ClockOverride use(&clock);
        startService();
        QTRY_COMPARE_WITH_TIMEOUT(_statuses, QList<bool>{true}, 10000);
        _gateway->sendInteraction(interaction(QStringLiteral("jobstatus"), option("id", "999")));
        _gateway->sendInteraction(interaction(QStringLiteral("help"), {}, kDiscordUser, true));
        // Another kind of interaction (a button) is not a command.
        QJsonObject component = interaction(QStringLiteral("help"));
        component.insert("type", 3);
        _gateway->sendInteraction(component);
        QTRY_COMPARE_WITH_TIMEOUT(_api->replies.size(), 2, 10000);
        // Two answers have arrived by now; the extra time gives a wrong third one, for the button,
        // the chance to show up before the list is compared.
        QTest::qWait(100);
        QCOMPARE(_api->replyContents(),
                 (QStringList{QStringLiteral("\u26A0\uFE0F Job not found: 999"),
                              QStringLiteral("\u26A0\uFE0F You are not allowed to control this bot.")}));
    }

    // The gateway may dispatch an interaction again after a reconnect, and
    // a replayed or forged dispatch may carry a lower sequence number: the
    // command runs once, and the sequence number a resume names never goes
    // down.
    void repeatedInteractionsRunOnce()
    {
        FakeClock clock;
        ClockOverride use(&clock);
        startService();
        QTRY_COMPARE_WITH_TIMEOUT(_statuses, QList<bool>{true}, 10000);
        // Kept in a variable because the repeat has to be the very same interaction, with the same
        // id and token. A new call of interaction() would produce another one.
        const QJsonObject status = interaction(QStringLiteral("jobstatus"), option("id", "999"));
        _gateway->sendInteraction(status);
        QTRY_COMPARE_WITH_TIMEOUT(_api->replies.size(), 1, 10000);
        const std::optional<qint64> sequence = _service->gateway()->sequence();
        QVERIFY(sequence);
        // The sequence 1 belongs to READY and is lower than the current one. The repeated command
        // must not run again, and neither this number nor the -5 below may replace the client's
        // own.
        QVERIFY(_gateway->dispatchWithSequence(QStringLiteral("INTERACTION_CREATE"), status, 1));
        QVERIFY(_gateway->dispatchWithSequence(QStringLiteral("GUILD_CREATE"), QJsonObject{{"id", "1"}}, -5));
        QTest::qWait(100);
        QCOMPARE(_service->gateway()->sequence(), sequence);

        _gateway->dropConnection();
        QTRY_COMPARE_WITH_TIMEOUT(_statuses.size(), 2, 10000);
        clock.advance(Ms(1000));
        QTRY_COMPARE_WITH_TIMEOUT(_statuses, (QList<bool>{true, false, true}), 10000);
        // The resume names the highest number seen, not the 1 or -5 that came last. Otherwise the
        // gateway would replay events that were already handled.
        QCOMPARE(_gateway->payloads(6).last().value("d").toObject().value("seq").toInteger(), *sequence);
        _gateway->sendInteraction(status);
        // A new command sent after the repeat serves as a marker. When its answer is there as the
        // second one, the repeat before it has been passed over, and not merely delayed.
        _gateway->sendInteraction(interaction(QStringLiteral("jobstatus"), option("id", "998")));
        QTRY_COMPARE_WITH_TIMEOUT(_api->replies.size(), 2, 10000);
        QTest::qWait(100);
        QCOMPARE(_api->replyContents(), (QStringList{QStringLiteral("\u26A0\uFE0F Job not found: 999"),
                                                     QStringLiteral("\u26A0\uFE0F Job not found: 998")}));
    }

    // Outsized input: the answer quotes a short excerpt, and a long list
    // goes out in a few messages.
    void outsizedInputGetsAFewMessages()
    {
        // Each of the three inputs reaches another error text: an unknown job name, an unknown
        // command and an id that is no number. The last ends in "x" so that it fails as a number
        // whatever its length.
        handle(interaction(QStringLiteral("start"), option("target", QString(300000, QLatin1Char('x')))));
        handle(interaction(QString(300000, QLatin1Char('c'))));
        handle(interaction(QStringLiteral("stop"), option("id", QString(300000, QLatin1Char('9')) + QLatin1Char('x'))));
        QCOMPARE(_api->replies.size(), 3);
        QVERIFY(_api->replyContents()[0].startsWith(QStringLiteral("\u26A0\uFE0F Job not found: \"xxxx")));
        QVERIFY(_api->replyContents()[1].startsWith(QStringLiteral("Unknown command: ccc")));
        QVERIFY(_api->replyContents()[2].startsWith(QStringLiteral("\u26A0\uFE0F Invalid job id: 999")));
        for (const QString &answer : _api->replyContents())
            QVERIFY2(answer.size() < 200, qPrintable(QString::number(answer.size())));

        // The titles alone make 40 times 2,000, so 80,000 characters, which uncut would need 45
        // messages of 1,800. The list must end after five, the last of them saying that it was
        // shortened.
        for (int i = 0; i < 40; ++i)
            storedJobFromJson(QStringLiteral(R"({"title":"%1 %2","type":3,"srcRemote":"left","srcPath":"x",
                                                "connectionName":"test"})")
                                 .arg(QString(2000, QLatin1Char('t')))
                                 .arg(i)
                                 .toUtf8()
                                 .constData());
        handle(interaction(QStringLiteral("joblist")));
        // Leaves out the three answers to the outsized commands above, which are still in the list
        // of replies.
        const QStringList list = _api->replyContents().mid(3);
        QCOMPARE(list.size(), 5);
        for (const QString &piece : list)
            QVERIFY(piece.size() <= 1800);
        QVERIFY(list.last().endsWith(QStringLiteral("… (reply shortened)")));
        // Only the text is shortened. All 40 jobs stay in the remembered list, so a job whose
        // entry was cut off can still be started by its number.
        QCOMPARE(DiscordService::lastListedJobs().size(), 40);
    }

    void commandAnswers_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("optionName");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("answer");
        // Command names are matched exactly, so the same word in capitals is unknown.
        QTest::newRow("unknown") << "JOBLIST" << QString() << QString() << "Unknown command: JOBLIST";
        QTest::newRow("start without target") << "start" << "target" << "   "
                                              << "\u26A0\uFE0F Please provide a job name or number. Example: "
                                                 "`/start target:#1`";
        QTest::newRow("start by number before a list") << "start" << "target" << "#3"
                                                       << "\u26A0\uFE0F No cached job list. Run `/joblist` first.";
        QTest::newRow("start by a number that is none") << "start" << "target" << "#x"
                                                        << "\u26A0\uFE0F Invalid job number. Use `/joblist` first, "
                                                           "then `/start target:#<number>`";
        QTest::newRow("start by a name of another case") << "start" << "target" << "backup"
                                                         << "\u26A0\uFE0F Job not found: \"backup\"\nTip: `/joblist` "
                                                            "or `/start target:#<number>`";
        QTest::newRow("stop without id") << "stop" << "id" << ""
                                         << "\u26A0\uFE0F Please provide a numeric job id. Example: `/stop id:123`";
        // The id is quoted back as it was typed, so its leading blank gives two spaces in the
        // answer.
        QTest::newRow("stop abc") << "stop" << "id" << " abc" << "\u26A0\uFE0F Invalid job id:  abc";
        // Ids may be written in hexadecimal: 0x1F is 16 + 15, and the answer names it as 31.
        QTest::newRow("stop in hexadecimal") << "stop" << "id" << "0x1F" << "🛑 Stop requested for Job ID 31";
        QTest::newRow("stop that rclone refuses") << "stop" << "id" << "900001"
                                                  << "\u26A0\uFE0F Job ID 900001 was not stopped: rclone did not take "
                                                     "the stop, or jobs of that ID run on several connections (the "
                                                     "application log says which)";
        QTest::newRow("status without id") << "jobstatus" << "id" << ""
                                           << "\u26A0\uFE0F Please provide a numeric job id. Example: "
                                              "`/jobstatus id:123`";
        QTest::newRow("status 12x") << "jobstatus" << "id" << "12x" << "\u26A0\uFE0F Invalid job id: 12x";
        // The sign is accepted and then dropped, since the answer shows the parsed number and not
        // the text typed.
        QTest::newRow("status of no live job") << "jobstatus" << "id" << "+999" << "\u26A0\uFE0F Job not found: 999";
    }
    void commandAnswers()
    {
        QFETCH(QString, command);
        QFETCH(QString, optionName);
        QFETCH(QString, value);
        QFETCH(QString, answer);
        handle(interaction(command, optionName.isEmpty() ? QJsonArray() : option(optionName, value)));
        QCOMPARE(_api->replyContents(), QStringList{answer});
    }

    // Lists the stored jobs and then starts from that list. Only two of the four jobs may show:
    // the child job and the one of another connection are left out and take no number, so the
    // numbers used below are those of the visible entries.
    void listAndStart()
    {
        storedJobFromJson(R"({"title":"Old stuff","type":3,"srcRemote":"left","srcPath":"docs/old","connectionName":"test",
                             "lastExecution":" 2026-01-04 10:00:00 "})");
        // The title keeps its blanks in the list, though the start below finds it without them.
        // The destination shows how remote and path are joined: "C:/" and "/in" become "C:in".
        storedJobFromJson(R"({"title":" Backup ","type":6,"srcPath":"in","dstRemote":"C:/","dstPath":"/in",
                             "createFolderName":"made","connectionName":"test"})");
        storedJobFromJson(R"({"title":"Child","type":3,"srcRemote":"left","srcPath":"x","isChildJob":"true",
                             "connectionName":"test"})");
        storedJobFromJson(R"({"title":"Elsewhere","type":5,"srcRemote":"a","srcPath":"b","connectionName":"other"})");

        handle(interaction(QStringLiteral("joblist")));
        QCOMPARE(lastReply(), QStringLiteral("📋 Tarnvale jobs\nTotal: 2\n"
                                             "Usage: /start target:<name> or /start target:#<number>\n\n"
                                             "1) Old stuff\n   Type: Delete\n   Source: left:docs/old\n   Dest: -\n"
                                             "   Last run: 2026-01-04 10:00:00\n\n"
                                             "2)  Backup \n   Type: New Folder\n   Source: in\n   Dest: C:in\n"
                                             "   Last run: \n\n"));
        QCOMPARE(DiscordService::lastListedJobs().size(), 2);

        // Numbers start at 1, so with two jobs both 0 and 3 fall outside; these are the nearest
        // wrong values on either side.
        for (const char *target : {"#0", "#3"}) {
            handle(interaction(QStringLiteral("start"), option("target", QString::fromLatin1(target))));
            QCOMPARE(lastReply(), QStringLiteral("\u26A0\uFE0F Job number out of range. Valid: 1 ~ 2"));
        }

        // Started by its trimmed title: a deferred answer first (rclone may
        // take longer than Discord waits), then the runner's real outcome.
        const int before = int(_api->replies.size());
        // Answers are looked up by their position from here on, so the count taken before this
        // start is the index of the deferred answer and the next one is the outcome.
        handle(interaction(QStringLiteral("start"), option("target", "Backup")));
        QCOMPARE(_api->replies.size(), before + 2);
        QCOMPARE(_api->replies[before].kind, QStringLiteral("callback"));
        QCOMPARE(_api->replies[before].type, 5);
        QCOMPARE(_api->replies[before].flags(), 64);
        QCOMPARE(_api->replies[before + 1].kind, QStringLiteral("edit"));
        // The outcome is written into the deferred answer and not sent as a new message, which
        // works only with the token of the same interaction.
        QCOMPARE(_api->replies[before + 1].interactionToken, _api->replies[before].interactionToken);
        QCOMPARE(lastReply(), QStringLiteral("✅ Started job:  Backup "));

        handle(interaction(QStringLiteral("start"), option("target", "#1")));
        QCOMPARE(lastReply(), QStringLiteral("✅ Started job: Old stuff"));
        // Started again while it runs: said so, nothing sent to rclone.
        handle(interaction(QStringLiteral("start"), option("target", "#1")));
        QCOMPARE(lastReply(), QStringLiteral("\u26A0\uFE0F Job \"Old stuff\" is already running."));
        // "Old stuff" was asked for twice, yet one purge was sent: the second start ended at the
        // check for a running job.
        QCOMPARE(_bench->calls("/operations/purge"), 1);
        QCOMPARE(_bench->calls("/operations/mkdir"), 1);
    }

    void startReadsTheJobAgainAndNeedsTheMainPage()
    {
        const Job gone = storedJobFromJson(R"({"title":"Gone soon","type":3,"srcRemote":"left","srcPath":"x",
                                               "connectionName":"test"})");
        storedJobFromJson(R"({"title":"Refused","type":3,"srcRemote":"left","srcPath":"/","connectionName":"test"})");
        handle(interaction(QStringLiteral("joblist")));
        // Removed from the database only after listing, so the number 1 still leads to a
        // remembered entry. The start has to read the job anew, otherwise it would run a job the
        // user has deleted.
        awaitTask(Job::remove(*gone.id()));
        handle(interaction(QStringLiteral("start"), option("target", "#1")));
        QCOMPARE(lastReply(), QStringLiteral("\u26A0\uFE0F Job not found: \"Gone soon\"\nTip: `/joblist` or "
                                             "`/start target:#<number>`"));
        // A delete of a whole remote is refused by the runner: said so.
        handle(interaction(QStringLiteral("start"), option("target", "#2")));
        QCOMPARE(lastReply(), QStringLiteral("\u26A0\uFE0F Job \"Refused\" could not be started."));
        // Before the main page exists nothing is started.
        GlobalWidgetRef::set(nullptr);
        const int requests = _bench->rc.requestCount();
        handle(interaction(QStringLiteral("start"), option("target", "#2")));
        QCOMPARE(lastReply(), QStringLiteral("\u26A0\uFE0F Internal error while handling the command."));
        // The count of requests to rclone is unchanged, so the missing page was noticed before
        // anything was sent and not after the job had begun.
        QCOMPARE(_bench->rc.requestCount(), requests);
    }

    void longAnswersGoOutInPieces()
    {
        for (int i = 0; i < 30; ++i)
            storedJobFromJson(QStringLiteral(R"({"title":"Nightly copy of the photo archive %1","type":9,
                "srcRemote":"photos","srcPath":"archive/%1","dstRemote":"backup","dstPath":"photos/%1",
                "connectionName":"test"})").arg(i).toUtf8().constData());
        handle(interaction(QStringLiteral("joblist")));
        const QList<FakeDiscordApi::Reply> replies = _api->replies;
        QVERIFY(replies.size() >= 3);
        QCOMPARE(replies.first().kind, QStringLiteral("callback"));
        QString joined;
        for (int i = 0; i < replies.size(); ++i) {
            QVERIFY(replies[i].content().size() <= 1800);
            QCOMPARE(replies[i].flags(), 64);
            // An interaction can be answered directly only once, so the first piece is that answer
            // and the others go out as follow-ups to it.
            if (i > 0)
                QCOMPARE(replies[i].kind, QStringLiteral("followup"));
            joined += replies[i].content();
        }
        // Cut at line breaks (a piece goes on with the break), nothing lost.
        QVERIFY(replies[1].content().startsWith(QLatin1Char('\n')));
        // The entry for i = 0 is numbered 1. Each expected text spans several lines, so a
        // character lost or added where two pieces meet inside an entry would fail here.
        for (int i = 0; i < 30; ++i)
            QVERIFY(joined.contains(QStringLiteral("\n%1) Nightly copy of the photo archive %2\n   Type: Copy\n")
                                        .arg(i + 1)
                                        .arg(i)));
    }

    // The rows sit on the edges of the cutting rule: exactly the limit, one more than the limit, a
    // usable line break and one that comes too early. In each row the sizes add up to the length
    // of the text, so nothing is dropped at a cut.
    void chunking_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("sizes");
        QTest::newRow("1,800 characters: one piece") << QString(1800, QLatin1Char('a')) << QList<int>{1800};
        QTest::newRow("1,801 without line breaks") << QString(1801, QLatin1Char('a')) << QList<int>{1800, 1};
        // The text has 2,001 characters with the break at index 1,000. The first piece ends before
        // the break and the second begins with it, hence 1,000 and 1,001.
        QTest::newRow("cut at the last line break")
            << QString(1000, QLatin1Char('a')) + "\n" + QString(1000, QLatin1Char('b')) << QList<int>{1000, 1001};
        // A break at index 100 would leave a tiny first piece, so it is passed over and the cut
        // falls at the limit: 2,001 characters give 1,800 and 201.
        QTest::newRow("a line break within the first 200 is not used")
            << QString(100, QLatin1Char('a')) + "\n" + QString(1900, QLatin1Char('b')) << QList<int>{1800, 201};
    }
    void chunking()
    {
        QFETCH(QString, text);
        QFETCH(QList<int>, sizes);
        QList<int> got;
        for (const QString &piece : DiscordService::_chunkContent(text))
            got << int(piece.size());
        QCOMPARE(got, sizes);
    }

    void directMessages()
    {
        BatchEndNotice n;
        n.batchName = QStringLiteral("Nightly");
        n.success = false;
        n.startText = QStringLiteral("2026-01-05 09:00:00");
        n.endText = QStringLiteral("2026-01-05 09:10:00");
        n.elapsedText = QStringLiteral("00:10:00");
        n.stepsCompleted = 1;
        n.totalSteps = 2;
        // The 120 lines have 54 to 56 characters each, over 6,000 in all, so the notice must be
        // split into several messages of at most 1,800.
        for (int i = 0; i < 120; ++i)
            n.executionLog << QStringLiteral("[09:00:%1] step line with some text to fill the message").arg(i);

        // Without a connected gateway nothing is sent, and nothing later.
        awaitTask(DiscordService::notifyBatchJobFinished(_settings, n));
        QVERIFY(_api->messages.isEmpty());

        DiscordGateway gateway(QString::fromLatin1(kDiscordBotToken), DiscordGateway::kIntents);
        QVERIFY(awaitTask(gateway.open()).ok);
        // The service finds its connection through this shared pointer, and setting it to a local
        // gateway replaces a whole control service here. It has to be null again before that
        // gateway is destroyed at the end of the test.
        activeDiscordGateway() = &gateway;
        // One piece is rate-limited once: sent again after the wait.
        _api->rateLimits = {0.05};
        // This clock runs by itself. The wait after the rate limit passes inside awaitTask(),
        // where the test has no chance to advance a fake clock.
        ScaledClock fast(1.0);
        ClockOverride use(&fast);
        awaitTask(DiscordService::notifyBatchJobFinished(_settings, n));
        const QList<FakeDiscordApi::Message> sent = _api->messages;
        QVERIFY(sent.size() >= 3);
        QString joined;
        for (const FakeDiscordApi::Message &m : sent) {
            QCOMPARE(m.channelId, QStringLiteral("dm-") + kDiscordUser);
            QVERIFY(m.content().size() <= 1800);
            QCOMPARE(m.body.value("allowed_mentions").toObject().value("parse").toArray(), QJsonArray());
            joined += m.content();
        }
        QVERIFY(joined.startsWith(QStringLiteral("\u26A0\uFE0F Tarnvale Batch Job failed\nBatch Job: Nightly\n"
                                                 "Status: Failed\nStarted: 2026-01-05 09:00:00\n"
                                                 "Completed: 2026-01-05 09:10:00\nDuration: 00:10:00\nSteps: 1/2\n\n"
                                                 "Execution Log:\n[09:00:0] step")));
        // Every log line arrived.
        for (int i = 0; i < 120; ++i)
            QVERIFY(joined.contains(QStringLiteral("[09:00:%1] step line").arg(i)));

        _api->messages.clear();
        JobStartNotice start;
        start.rcloneJobId = 12;
        start.jobName = QStringLiteral("Backup");
        start.source = QStringLiteral("left:docs");
        start.destination = QStringLiteral("right:b");
        start.startTime = QStringLiteral("2026-01-05T09:00:00.000");
        awaitTask(DiscordService::notifyJobStarted(_settings, start));
        QCOMPARE(_api->messages.size(), 1);
        QCOMPARE(_api->messages.first().content(),
                 QStringLiteral("🚀 Tarnvale job started\nJob Id: 12\nJob Name: Backup\nSource: left:docs\n"
                                "Destination: right:b\nStart Time: 2026-01-05T09:00:00.000\n"));
        JobEndNotice end;
        end.rcloneJobId = 12;
        end.jobName = QStringLiteral("Backup");
        end.source = QStringLiteral("left:docs");
        end.destination = QStringLiteral("right:b");
        end.hasErrors = true;
        // 1,536 bytes are 1.5 times 1,024, which gives the "1.50 KB (1536 B)" in the text.
        end.totalBytes = 1536;
        end.totalFiles = 3;
        end.duration = QStringLiteral("00:00:09");
        QCOMPARE(DiscordService::jobFinishedText(end, QDateTime(QDate(2026, 1, 5), QTime(9, 0, 9, 5))),
                 QStringLiteral("\u26A0\uFE0F Tarnvale job finished with errors\nJob Id: 12\nJob Name: Backup\n"
                                "Source: left:docs\nDestination: right:b\nFiles: 3\nBytes: 1.50 KB (1536 B)\n"
                                "Duration: 00:00:09\nFinished at: 2026-01-05T09:00:09.005\n"));
        // A job whose end was not seen claims neither a success nor errors.
        end.outcomeUnknown = true;
        QVERIFY(DiscordService::jobFinishedText(end, QDateTime(QDate(2026, 1, 5), QTime(9, 0, 9, 5)))
                    .startsWith(QStringLiteral("\u26A0\uFE0F Tarnvale job ended: outcome not known\nJob Id: 12\n")));
        // A run its flags made dry claims no completed transfer.
        end.outcomeUnknown = end.hasErrors = false;
        end.dryRun = true;
        QVERIFY(DiscordService::jobFinishedText(end, QDateTime(QDate(2026, 1, 5), QTime(9, 0, 9, 5)))
                    .startsWith(QStringLiteral("✅ Tarnvale job dry run: nothing was changed\n")));

        // A user the bot cannot reach: nothing sent, nothing thrown.
        _settings.discordUserId = QStringLiteral("42");
        QVERIFY(!awaitTask(DiscordService::_sendDirectMessage(_settings, QStringLiteral("hello"))));
        // The one message is the start notice from before; the failed sending added none.
        QCOMPARE(_api->messages.size(), 1);
        activeDiscordGateway() = nullptr;
        awaitTask(gateway.close());
    }

    void connectionTest_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("message");
        QTest::newRow("works") << QString::fromLatin1(kDiscordBotToken) << kDiscordUser << true
                               << "Connection successful! Check your Discord DM.";
        QTest::newRow("blank token") << "   " << kDiscordUser << false << "Bot token and user id are required.";
        QTest::newRow("blank user") << QString::fromLatin1(kDiscordBotToken) << " " << false
                                    << "Bot token and user id are required.";
        // This token holds the marker as well, so the checks at the end and in cleanup() also
        // cover a refused token, where the error text could most easily repeat it.
        QTest::newRow("wrong token") << "MTAx.OTHER-MARKER-bot-token" << kDiscordUser << false << "Error: 401: Unauthorized";
        QTest::newRow("unreachable user") << QString::fromLatin1(kDiscordBotToken) << "42" << false
                                          << "Error: 400: Cannot send messages to this user";
    }
    void connectionTest()
    {
        QFETCH(QString, token);
        QFETCH(QString, user);
        QFETCH(bool, success);
        QFETCH(QString, message);
        const DiscordTestResult r = awaitTask(DiscordService::testConnection(token, user));
        QCOMPARE(r.success, success);
        QCOMPARE(r.message, message);
        // The successful test sends a real message to the user; each failing row must leave none
        // behind.
        QCOMPARE(_api->messages.size(), success ? 1 : 0);
        if (success)
            QCOMPARE(_api->messages.first().content(), QStringLiteral("🔔 Tarnvale Discord connection test"));
        QVERIFY(!r.message.contains(QStringLiteral("MARKER")));
    }

    void controlRunsOnlyInTheMainWindow()
    {
        FakeClock clock;
        ClockOverride use(&clock);
        Global::setWindowId(2);
        // Restores the window id even when a check returns early, since the id is global and later
        // tests count on being in the main window.
        const auto restore = qScopeGuard([] { Global::setWindowId(0); });
        MessagingServices::startDiscordControl();
        QVERIFY(!MessagingServices::discordControl());
        Global::setWindowId(0);
        MessagingServices::startDiscordControl();
        // A guarded pointer turns null when the object is deleted, so the end of the service can
        // be watched without touching freed memory.
        QPointer<DiscordControlService> service = MessagingServices::discordControl();
        QVERIFY(service);
        QVERIFY(service->isRunning());
        MessagingServices::stopDiscordControl();
        // The registry lets go of the service at once, but the object lives until its loop has
        // finished. The clock step below ends the loop's wait, and only then is the pointer
        // expected to be null.
        QVERIFY(!MessagingServices::discordControl());
        clock.advance(Ms(2000));
        QTRY_VERIFY_WITH_TIMEOUT(!service, 10000);
    }

    void tokenNeverShowsWhenTheApiIsGone()
    {
        // The address is read before the API is destroyed, so that the client then calls a
        // loopback port where nothing listens and gets a network failure instead of an HTTP
        // answer.
        const QString dead = _api->baseAddress();
        _api.reset();
        DiscordRest::setBaseAddressForTesting(dead);
        const DiscordTestResult r = awaitTask(DiscordService::testConnection(QString::fromLatin1(kDiscordBotToken), kDiscordUser));
        QVERIFY(!r.success);
        QVERIFY2(r.message.startsWith(QStringLiteral("Error: ")), qPrintable(r.message));
        QVERIFY(!r.message.contains(QStringLiteral("MARKER")));
        // An interaction token is part of the reply address: never shown.
        const DiscordRest::Reply reply = awaitTask(
            DiscordRest::followUp(kApp, QStringLiteral("secret-interaction-token"), QStringLiteral("x"), 64));
        // An absent status means that no HTTP answer came at all, which tells this failure from a
        // refusal by the API.
        QVERIFY(!reply.status);
        QVERIFY(!reply.failureText().contains(QStringLiteral("secret-interaction-token")));
    }
};

TARN_TEST_MAIN(TestDiscord)
#include "test_discord.moc"
