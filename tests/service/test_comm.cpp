/*
 * Exercises the socket channel between a main window's server and its child windows' clients over
 * real localhost connections, all in one process and one thread. Tests start a server, then talk
 * to it either through real clients made by addChild() or through raw peers that send hand-written
 * bytes, which shows how it treats peers that break the protocol or stay silent. Nothing moves
 * unless the event loop runs, so results are awaited with QTRY_ macros or QCoro::waitFor(). Window
 * id, client key, log and preferences are process-wide state, reset before each test. Tests about
 * time-outs install a fake clock before they start the server.
 */
#include "free_ports.h"
#include "test_env.h"

#include "util/global.h"
#include "util/clock.h"
#include "service/shell/comm.h"
#include "util/dprint.h"
#include "db/preferences.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <qcoro6/qcoro/qcorotask.h>

namespace {
const Ms kHello = kCommHelloTimeout;
const int kPendingCap = kCommMaxPendingConnections;

// Compares whole messages, not parts of them. init() clears the log store, so a hit belongs to the
// running test or data row.
bool logHas(const QString &text)
{
    for (const auto &e : Global::logStore().entries()) {
        if (e.message == text)
            return true;
    }
    return false;
}

// A hand-driven peer of the server: raw bytes in, framed messages out.
class RawPeer {
public:
    // Returns before the connection stands, so callers go through waitConnected() first. The
    // lambda holds `this`, so a peer must stay at its address; tests that keep several store them
    // behind unique_ptr.
    explicit RawPeer(int port)
    {
        socket.connectToHost(QHostAddress::LocalHost, quint16(port));
        QObject::connect(&socket, &QTcpSocket::readyRead, [this]() { received << framer.feed(socket.readAll()); });
    }
    // Spins the event loop while it waits, which the server needs too since it lives in the same
    // thread. Gives false if the time runs out.
    bool waitConnected() { return QTest::qWaitFor([this]() { return socket.state() == QAbstractSocket::ConnectedState; }); }
    // Sends the bytes as they are: the caller supplies the newline that ends a message, or leaves
    // it out to test an unfinished one.
    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.flush();
    }
    QTcpSocket socket;
    CommFramer framer;
    QStringList received;
};

// The newline is part of the result, so further messages can be appended and sent in the same
// write, as in authMessage(3) + "child_closing:3\n".
QString authMessage(int windowId)
{
    return QStringLiteral("auth_key:%1:%2\n").arg(windowId).arg(Global::commClientAuthKey());
}

// The result of `task`, or nullopt with the CommError's message in `error`.
// (QCoro::waitFor would never return from a task that throws.)
QCoro::Task<std::optional<QString>> catching(QCoro::Task<QString> task, QString *error)
{
    // Only a CommError becomes a result. The task is a by-value parameter, so it lives in this
    // coroutine's frame for as long as it is awaited.
    try {
        QString v = co_await task;
        co_return v;
    } catch (const CommError &e) {
        *error = e.message();
        co_return std::nullopt;
    }
}
// Blocks in a nested event loop until the task ends. `error` is written on failure only: after a
// success it still holds the text of an earlier failure.
std::optional<QString> runTask(QCoro::Task<QString> task, QString *error)
{
    return QCoro::waitFor(catching(std::move(task), error));
}
} // namespace

// Qt Test calls init() and cleanup() around each test function, and around each row of a
// data-driven one, so the members below last for a single row.
class TestComm : public QObject {
    Q_OBJECT

    std::unique_ptr<CommServer> _server;
    // Held by pointer so that the references addChild() returns stay valid when a later child
    // makes the vector grow.
    std::vector<std::unique_ptr<CommClient>> _clients;
    // Codes passed to the exit handler of the children made by addChild(), in order of arrival;
    // recording them lets the test go on after a child asks to exit.
    QList<int> _exits;

    CommServer &startServer()
    {
        _server = std::make_unique<CommServer>(freePorts(1));
        // QVERIFY contains a plain `return;`, which does not compile in a function that returns a
        // reference, hence the lambda. A failure is recorded but leaves the lambda alone, not the
        // calling test.
        [&] { QVERIFY(_server->start()); }();
        return *_server;
    }

    // A child window's client, connected and authenticated as `windowId`.
    CommClient &addChild(int windowId)
    {
        _clients.push_back(std::make_unique<CommClient>(QStringLiteral("localhost"), _server->port()));
        CommClient &c = *_clients.back();
        c.setExitHandler([this](int code) { _exits << code; });
        const int before = _server->clientCount();
        // One process plays the main window and its children, so the child's id is lent to the
        // global for the handshake and set back to 0 afterwards. It stays in place until the
        // server reports it, which shows that the hello has been handled.
        Global::setWindowId(windowId);
        [&] {
            QVERIFY(QCoro::waitFor(c.connect(Global::commClientAuthKey())));
            QTRY_COMPARE(_server->clientCount(), before + 1);
            // Counts on the newest connection being last in the list; waiting for the count to
            // rise by one makes sure that it is there already.
            const int id = _server->getClients().last();
            // Empty until the hello has been accepted, so this waits for the authentication and
            // not just for the connection.
            QTRY_COMPARE(_server->windowIdOf(id), std::optional<int>(windowId));
        }();
        Global::setWindowId(0);
        return c;
    }

private Q_SLOTS:
    void init()
    {
        // Starting a server stores its port in the preferences, so a port left by an earlier test
        // must not be found by the next one.
        TestEnv::freshPreferences();
        Global::setWindowId(0);
        Global::logStore().clear();
        _exits.clear();
    }
    void cleanup()
    {
        // Clients go before the server: one that outlives it sees a lost connection and starts to
        // retry, as childRetriesThenGivesUpOnce() shows.
        _clients.clear();
        _server.reset();
        // The shared client is process-wide and may point at this test's server after
        // activateCurrentApp().
        CommClient::setInstance(nullptr);
    }

    // Each row gives the reads as they come from the socket and the messages expected from all of
    // them together. Message ends need not fall on read ends: a read can hold several messages or
    // just a piece of one.
    void framing_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("two in one chunk") << QList<QByteArray>{"auth_key:3:k\nchild_closing:3\n"}
                                          << QStringList{"auth_key:3:k", "child_closing:3"};
        QTest::newRow("one split over three chunks")
            << QList<QByteArray>{"visible_", "window", "_count\n"} << QStringList{"visible_window_count"};
        QTest::newRow("unfinished tail waits") << QList<QByteArray>{"yes\nno"} << QStringList{"yes"};
        // Three lines arrive: one with spaces and a carriage return around its text, one empty and
        // one holding a single space. After trimming, the last two are empty and give no message.
        QTest::newRow("trimmed, blank lines dropped")
            << QList<QByteArray>{"  show_window \r\n\n \n"} << QStringList{"show_window"};
    }
    void framing()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QStringList, messages);
        CommFramer framer;
        QStringList got;
        for (const auto &c : chunks)
            got << framer.feed(c);
        QCOMPARE(got, messages);
        QVERIFY(!framer.overflow());
        // One character over the limit and no newline. In the "unfinished tail waits" row the held
        // back "no" comes on top of it.
        framer.feed(QByteArray(kCommMaxMessageLength + 1, 'x'));
        QVERIFY(framer.overflow());
    }

    // An over-long line is refused however it arrives: unfinished, or whole
    // with its end in the same read.
    void overLongLines_data()
    {
        QTest::addColumn<QByteArray>("chunk");
        QTest::newRow("unfinished") << QByteArray(kCommMaxMessageLength + 1, 'x');
        QTest::newRow("ended in the same read") << QByteArray(kCommMaxMessageLength + 1, 'x') + '\n';
        // "yes" ends before the long line and may still be delivered, but "no" after it must not
        // be: once the limit is broken, the rest of the read is dropped.
        QTest::newRow("after a good message") << "yes\n" + QByteArray(3 * kCommMaxMessageLength, 'x') + "\nno\n";
    }
    // Feeds the same bytes first to a framer alone, then through a socket to a server, which must
    // close the connection.
    void overLongLines()
    {
        QFETCH(QByteArray, chunk);
        CommFramer framer;
        const QStringList got = framer.feed(chunk);
        QVERIFY(framer.overflow());
        for (const QString &m : got)
            QVERIFY(m.size() <= kCommMaxMessageLength);
        QVERIFY(!got.contains(QStringLiteral("no")));

        auto &server = startServer();
        RawPeer peer(server.port());
        QVERIFY(peer.waitConnected());
        // The valid hello goes first, so the connection is closed for the long line and not for a
        // missing or refused authentication.
        peer.send(authMessage(3).toLatin1() + chunk);
        QTRY_COMPARE(peer.socket.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(server.clientCount(), 0);
        // Nothing of the line is logged whole.
        for (const auto &e : Global::logStore().entries())
            QVERIFY(e.message.size() < kCommMaxMessageLength);
    }

    // A connection that never says a valid hello is closed after a few
    // seconds.
    void silentConnectionsAreClosed()
    {
        FakeClock clock;
        // Installed before the server and the child exist, so that their time-outs follow the fake
        // clock. The QTRY_ macros keep using real time, which the sockets need.
        ClockOverride over(&clock);
        auto &server = startServer();
        RawPeer silent(server.port());
        QVERIFY(silent.waitConnected());
        RawPeer chatty(server.port());
        QVERIFY(chatty.waitConnected());
        // Well-formed messages that are not a hello do not count as one: this peer must be closed
        // together with the silent one.
        chatty.send("visible_window_count\nchild_closing:1\n");
        auto &child = addChild(4);
        QTRY_COMPARE(server.clientCount(), 3);
        // The time is up for all three connections, but the child has authenticated and must stay,
        // still known as window 4.
        clock.advance(kHello);
        QTRY_COMPARE(silent.socket.state(), QAbstractSocket::UnconnectedState);
        QTRY_COMPARE(chatty.socket.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(server.clientCount(), 1);
        QVERIFY(child.isConnected());
        QCOMPARE(server.windowIdOf(server.getClients().first()), std::optional<int>(4));
    }

    // Connections still waiting for their hello are capped: a flood of them
    // neither piles up nor keeps a child out.
    void unauthenticatedConnectionsAreCapped()
    {
        auto &server = startServer();
        std::vector<std::unique_ptr<RawPeer>> flood;
        for (int i = 0; i < 60; ++i) {
            flood.push_back(std::make_unique<RawPeer>(server.port()));
            QVERIFY(flood.back()->waitConnected());
        }
        // Connections over the cap are closed by the server as the event loop runs, so the count
        // is awaited and not read once.
        QTRY_VERIFY(server.clientCount() <= kPendingCap);
        CommClient child(QStringLiteral("localhost"), server.port());
        Global::setWindowId(2);
        QVERIFY(QCoro::waitFor(child.connect(Global::commClientAuthKey())));
        Global::setWindowId(0);
        QTRY_COMPARE(server.windowCount(), 1);
        // The extra one is the child: once authenticated, it no longer counts as waiting for its
        // hello.
        QVERIFY(server.clientCount() <= kPendingCap + 1);
        // getWindows() lists authenticated connections, whereas getClients() also holds those
        // still waiting for their hello.
        const int id = server.getWindows().first();
        QCOMPARE(server.windowIdOf(id), std::optional<int>(2));
        // A full round trip shows that the child's connection is usable in spite of the flood. The
        // answer is "unknown" because this client was given no jobs query.
        QCOMPARE(QCoro::waitFor(server.sendMessageAndReceiveResponse(id)), QStringLiteral("unknown"));
    }

    // Only authenticated windows are counted in "visible_window_count" and
    // told by broadcasts.
    void strangersAreNeitherCountedNorTold()
    {
        // The fake clock is never advanced here, so the strangers cannot be dropped by the hello
        // time-out while the test looks at them.
        FakeClock clock;
        ClockOverride over(&clock);
        auto &server = startServer();
        // With the main window hidden, the expected "1" is the child alone; a counted stranger
        // would make it more.
        server.setVisibilityQuery([] { return false; });
        RawPeer stranger(server.port());
        QVERIFY(stranger.waitConnected());
        RawPeer another(server.port());
        QVERIFY(another.waitConnected());
        auto &child = addChild(1);
        QTRY_COMPARE(server.clientCount(), 3);
        QCOMPARE(server.windowCount(), 1);
        QCOMPARE(QCoro::waitFor(child.sendMessageAndReceiveResponse()), QStringLiteral("1"));
        QSignalSpy shown(&child, &CommClient::showWindowRequested);
        server.broadcastMessage(QStringLiteral("show_window"));
        // Once the child has its message the broadcast is out, so a copy for the strangers would
        // be on its way as well.
        QTRY_COMPARE(shown.count(), 1);
        // The strangers' sockets are read too: still nothing for them.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QVERIFY(stranger.received.isEmpty());
        QVERIFY(another.received.isEmpty());
    }

    void bindsTheNextFreePort()
    {
        std::vector<std::unique_ptr<QTcpServer>> taken;
        // Gets three neighbouring ports, each held by a server in `taken`. With base 5000, 5000
        // and 5001 stay occupied and the server has to move on to 5002. The check allows higher
        // ports up to the retry limit in case another program takes that one.
        const int base = freePorts(3, &taken);
        taken.pop_back(); // base + 2 is free again (unless another program takes it meanwhile)
        CommServer server(base);
        QVERIFY(server.start());
        QVERIFY2(server.port() >= base + 2 && server.port() <= base + CommServer::kMaxRetries,
                 qPrintable(QString::number(server.port() - base)));
        QCOMPARE(Global::commPort(), server.port());
        // A second start of the application finds it there.
        QCOMPARE(Preferences::instance().getInt(QStringLiteral("serverPort")), std::optional<qint64>(server.port()));
    }

    void failsWhenElevenPortsAreTaken()
    {
        std::vector<std::unique_ptr<QTcpServer>> taken;
        // The first try plus kMaxRetries further ones cover base to base + kMaxRetries, so all of
        // these ports have to be held.
        const int base = freePorts(CommServer::kMaxRetries + 1, &taken);
        CommServer server(base);
        QVERIFY(!server.start());
        QVERIFY(logHas(QStringLiteral("Failed to find a free port after multiple attempts.")));
        // A failed start must not leave a port in the preferences, where a second copy of the
        // application would look for a running server.
        QVERIFY(!Preferences::instance().contains(QStringLiteral("serverPort")));
    }

    void twoMessagesInOneWrite()
    {
        auto &server = startServer();
        RawPeer peer(server.port());
        QVERIFY(peer.waitConnected());
        peer.send((authMessage(3) + QStringLiteral("child_closing:3\n")).toLatin1());
        // This text appears for an authenticated child only, so the hello must have taken effect
        // before the next message of the same read was handled.
        QTRY_VERIFY(logHas(QStringLiteral("Child window 3 is closing")));
        // value(0) gives 0 on an empty list where first() would assert, so a lost client shows up
        // as a failed comparison.
        QCOMPARE(server.windowIdOf(server.getClients().value(0)), std::optional<int>(3));
    }

    void refusedAuthentication_data()
    {
        QTest::addColumn<QString>("message");
        const QString key = Global::commClientAuthKey();
        // Swaps the first character for one that surely differs, which keeps the length: a key
        // starting with "a" gets "b", any other gets "a".
        QTest::newRow("wrong key") << QStringLiteral("auth_key:3:") + QString(key).replace(0, 1, key[0] == 'a' ? "b" : "a");
        QTest::newRow("window id not an integer") << QStringLiteral("auth_key:x:") + key;
        QTest::newRow("two parts") << QStringLiteral("auth_key:") + key;
        QTest::newRow("four parts") << QStringLiteral("auth_key:3:") + key + QStringLiteral(":3");
        QTest::newRow("empty key") << QStringLiteral("auth_key:3:");
    }
    void refusedAuthentication()
    {
        QFETCH(QString, message);
        auto &server = startServer();
        RawPeer peer(server.port());
        QVERIFY(peer.waitConnected());
        QTRY_COMPARE(server.clientCount(), 1);
        peer.send((message + QLatin1Char('\n')).toLatin1());
        QTRY_COMPARE(peer.socket.state(), QAbstractSocket::UnconnectedState);
        // The refusal has to reach the peer before the socket closes, and it is the only message
        // sent.
        QCOMPARE(peer.received, QStringList{"auth_failed"});
        QCOMPARE(server.clientCount(), 0);
        // The 1 is the server's number for this first connection, not the window id 3 that some
        // rows claim. The removal message below says "null" because no window id was ever
        // accepted.
        QVERIFY(logHas(QStringLiteral("Child window 1 failed authentication")));
        QVERIFY(logHas(QStringLiteral("Child window null has been disconnected and removed.")));
    }

    void childExitsOnAuthFailed()
    {
        auto &server = startServer();
        CommClient client(QStringLiteral("localhost"), server.port());
        QList<int> exits;
        client.setExitHandler([&](int code) { exits << code; });
        // connect() succeeds even with a wrong key: it reports the connection, and the refusal
        // arrives later through the exit handler, with code 1.
        QVERIFY(QCoro::waitFor(client.connect(QStringLiteral("not-the-key"))));
        QTRY_COMPARE(exits, QList<int>{1});
        QVERIFY(!client.isConnected());
        QVERIFY(logHas(QStringLiteral("Authentication failed")));
    }

    void unauthenticatedMessagesAreIgnored()
    {
        auto &server = startServer();
        server.setVisibilityQuery([] { return true; });
        RawPeer peer(server.port());
        QVERIFY(peer.waitConnected());
        peer.send("visible_window_count\nchild_closing:4\n");
        // Waiting for the log entry of the second message makes sure that the first one has been
        // handled too.
        QTRY_VERIFY(logHas(QStringLiteral("Unexpected message from child window 1: child_closing:4")));
        peer.send((authMessage(4) + QStringLiteral("visible_window_count\n")).toLatin1());
        // The question was sent twice but gets one answer: the one asked before the hello is
        // neither answered nor kept for later. The 2 is the visible main window plus this child.
        QTRY_COMPARE(peer.received, QStringList{"2"});
        QVERIFY(!logHas(QStringLiteral("Child window 4 is closing")));
    }

    // The answer is the number of connected children plus one if the main window is visible: 2 +
    // 0, 1 + 1 and 1 + 0.
    void visibleWindowCount_data()
    {
        QTest::addColumn<int>("children");
        QTest::addColumn<bool>("mainVisible");
        QTest::addColumn<QString>("answer");
        QTest::newRow("two children, main hidden") << 2 << false << "2";
        QTest::newRow("one child, main visible") << 1 << true << "2";
        QTest::newRow("one child, main hidden") << 1 << false << "1";
    }
    void visibleWindowCount()
    {
        QFETCH(int, children);
        QFETCH(bool, mainVisible);
        QFETCH(QString, answer);
        auto &server = startServer();
        server.setVisibilityQuery([mainVisible] { return mainVisible; });
        for (int i = 1; i <= children; ++i)
            addChild(i);
        QCOMPARE(QCoro::waitFor(_clients[0]->sendMessageAndReceiveResponse()), answer);
    }

    void hasJobsRunning_data()
    {
        QTest::addColumn<int>("state"); // -1: no window state yet, 0: none, 1: running
        QTest::addColumn<QString>("answer");
        QTest::newRow("running") << 1 << "yes";
        QTest::newRow("idle") << 0 << "no";
        QTest::newRow("no state yet") << -1 << "unknown";
    }
    void hasJobsRunning()
    {
        QFETCH(int, state);
        QFETCH(QString, answer);
        auto &server = startServer();
        auto &child = addChild(2);
        // For -1 the query is never set, which is how a child without a window state comes to
        // answer "unknown".
        if (state >= 0)
            child.setJobsRunningQuery([state]() -> std::optional<bool> { return state == 1; });
        const int id = server.getClients().first();
        QCOMPARE(QCoro::waitFor(server.sendMessageAndReceiveResponse(id)), answer);
        // Answered and closed: a new question may be asked.
        QCOMPARE(QCoro::waitFor(server.sendMessageAndReceiveResponse(id)), answer);
    }

    void questionFailures()
    {
        FakeClock clock;
        ClockOverride over(&clock);
        auto &server = startServer();
        // A raw peer is used because a real client would answer the question by itself.
        RawPeer silent(server.port());
        QVERIFY(silent.waitConnected());
        silent.send(authMessage(5).toLatin1());
        // The first connection gets client number 1, which the calls below use; 5 is its window
        // id. A question to 9 therefore finds nobody.
        QTRY_VERIFY(server.windowIdOf(1).has_value());

        QString error;
        QVERIFY(!runTask(server.sendMessageAndReceiveResponse(9), &error));
        QCOMPARE(error, QStringLiteral("Client 9 not found"));

        // A child that never answers: the question ends after the time-out.
        auto open = server.sendMessageAndReceiveResponse(1);
        // The question is sent as soon as the function is called, before anything awaits the
        // returned task, so a second one can be tried while it is open.
        QTRY_COMPARE(silent.received, QStringList{"has_jobs_running"});
        QVERIFY(!runTask(server.sendMessageAndReceiveResponse(1), &error));
        QCOMPARE(error, QStringLiteral("A pending response already exists for client 1"));
        // Ends the open question and frees the client for the next one, which is asked below.
        clock.advance(kCommAnswerTimeout);
        QVERIFY(!runTask(std::move(open), &error));
        QCOMPARE(error, QStringLiteral("No answer from client 1"));

        // Whatever the child sends next is the answer.
        auto next = server.sendMessageAndReceiveResponse(1);
        silent.send("child_closing:5\n");
        // Answers carry no mark of the question they belong to, so a notice arriving while a
        // question waits is taken as its answer and is not handled as a notice.
        QCOMPARE(*runTask(std::move(next), &error), QStringLiteral("child_closing:5"));
        QVERIFY(!logHas(QStringLiteral("Child window 5 is closing")));
    }

    // The server closed (the main window's channel gone) while its question
    // to a child waits: the question ends, saying so, instead of waiting
    // for good.
    void questionEndsWhenTheServerCloses()
    {
        auto &server = startServer();
        RawPeer silent(server.port());
        QVERIFY(silent.waitConnected());
        silent.send(authMessage(5).toLatin1());
        QTRY_VERIFY(server.windowIdOf(1).has_value());
        auto open = server.sendMessageAndReceiveResponse(1);
        QTRY_COMPARE(silent.received, QStringList{"has_jobs_running"});
        _server.reset();
        // Waits for the task with a limit first: runTask() would block the test for good if
        // closing the server left the question open.
        QTRY_VERIFY_WITH_TIMEOUT(open.isReady(), 20000);
        QString error;
        QVERIFY(!runTask(std::move(open), &error));
        QCOMPARE(error, QStringLiteral("The channel was closed"));
    }

    void questionToVanishedChildFails()
    {
        auto &server = startServer();
        // On the heap so that reset() can destroy the socket, and with it the connection, in the
        // middle of the question.
        auto peer = std::make_unique<RawPeer>(server.port());
        QVERIFY(peer->waitConnected());
        peer->send(authMessage(6).toLatin1());
        QTRY_VERIFY(server.windowIdOf(1).has_value());
        auto question = server.sendMessageAndReceiveResponse(1);
        QTRY_COMPARE(peer->received, QStringList{"has_jobs_running"});
        peer.reset();
        QString error;
        // The disconnect settles the question, not the answer timeout
        // ("No answer from client 1").
        QVERIFY(!runTask(std::move(question), &error));
        QCOMPARE(error, QStringLiteral("Client 1 disconnected"));
        // Checked without waiting: by the time the question fails, the client has already been
        // removed.
        QCOMPARE(server.clientCount(), 0);
        QVERIFY(logHas(QStringLiteral("Child window 6 has been disconnected and removed.")));
    }

    void childReactsToMainWindow()
    {
        auto &server = startServer();
        auto &first = addChild(1);
        auto &second = addChild(2);
        QSignalSpy shown(&first, &CommClient::showWindowRequested);
        QSignalSpy shownToo(&second, &CommClient::showWindowRequested);
        QSignalSpy hidden(&first, &CommClient::hideWindowRequested);
        server.broadcastMessage(QStringLiteral("show_window"));
        QTRY_COMPARE(shown.count(), 1);
        QTRY_COMPARE(shownToo.count(), 1);
        // Goes to one client only; the first in the list is window 1, which was added first.
        server.sendMessageToClient(server.getClients().first(), QStringLiteral("hide_window"));
        QTRY_COMPARE(hidden.count(), 1);
        server.broadcastMessage(QStringLiteral("terminate"));
        // One code per child, 0 for an ordered end; a refused key gives 1 instead.
        QTRY_COMPARE(_exits, (QList<int>{0, 0}));
        QVERIFY(!first.isConnected());
        QTRY_COMPARE(server.clientCount(), 0);
        QCOMPARE(first.retryCount(), 0); // a terminated child does not reconnect
    }

    void childRetriesThenGivesUpOnce()
    {
        FakeClock clock;
        ClockOverride over(&clock);
        auto &server = startServer();
        auto &child = addChild(1);
        QSignalSpy gaveUp(&child, &CommClient::gaveUp);

        // The main window ends: the child counts a first retry.
        _server.reset();
        // The loss of the connection itself sets the count to 1, before any delay has passed.
        QTRY_COMPARE(child.retryCount(), 1);
        QVERIFY(!child.isConnected());
        Q_UNUSED(server);
        // Each delay leads to one attempt, which fails because nothing listens on the port any
        // more, and the count goes up. Nine rounds take it from 1 to 10. The refusal comes from a
        // real socket, so every step has to be awaited before the clock moves on.
        for (int attempt = 2; attempt <= CommClient::kMaxRetries; ++attempt) {
            clock.advance(CommClient::kRetryDelay);
            QTRY_COMPARE(child.retryCount(), attempt);
        }
        QVERIFY(logHas(QStringLiteral("Retrying connection to main window in 10 seconds... (Attempt 10/10)")));
        // The tenth attempt fails as well and no retries are left: the signal comes once, the
        // count returns to 0 and no timer stays behind.
        clock.advance(CommClient::kRetryDelay);
        QTRY_COMPARE(gaveUp.count(), 1);
        QCOMPARE(child.retryCount(), 0);
        QCOMPARE(clock.pending(), 0);
        QVERIFY(logHas(QStringLiteral("Failed to connect to server after 10 attempts. Exiting...")));
    }

    void secondCopyActivatesTheMainWindow()
    {
        auto &server = startServer();
        int activations = 0;
        server.setActivateHandler([&]() -> QCoro::Task<bool> {
            ++activations;
            co_return true;
        });
        auto &child = addChild(1);
        QSignalSpy shown(&child, &CommClient::showWindowRequested);
        // Plays the second copy of the application. It returns without waiting for the server's
        // handler, so the effects below are awaited.
        QCoro::waitFor(activateCurrentApp());
        QCOMPARE(CommClient::instance().port(), server.port());
        QTRY_COMPARE(activations, 1);
        QTRY_COMPARE(shown.count(), 1);
        QVERIFY(logHas(QStringLiteral("Activate app")));
    }

    void lockedActivationShowsNothing()
    {
        auto &server = startServer();
        bool asked = false;
        server.setActivateHandler([&]() -> QCoro::Task<bool> {
            asked = true;
            co_return false; // the unlock prompt was left
        });
        auto &child = addChild(1);
        QSignalSpy shown(&child, &CommClient::showWindowRequested);
        QCoro::waitFor(activateCurrentApp());
        QTRY_VERIFY(asked);
        // A message sent after the activation arrives after any "show_window".
        server.broadcastMessage(QStringLiteral("hide_window"));
        // The spy can be set up after the broadcast because delivery needs the event loop, which
        // does not run between these two lines.
        QSignalSpy hidden(&child, &CommClient::hideWindowRequested);
        QTRY_COMPARE(hidden.count(), 1);
        QCOMPARE(shown.count(), 0);
    }
};

TARN_TEST_MAIN(TestComm)
#include "test_comm.moc"
