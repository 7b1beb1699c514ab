#include "fake_http_server.h"
#include "raw_http_server.h"
#include "rc_test_helpers.h"
#include "test_env.h"

#include "controller/api.h"
#include "util/clock.h"
#include "util/http_client.h"

#include <QFile>

#include <qcoro6/qcoro/qcorotask.h>

#include <ctime>
#include <functional>
#include <optional>
#include <vector>

namespace {

using PollCall = std::function<QCoro::Task<bool>()>;

// How long a test waits for thousands of calls to be handled: they take a
// few seconds here, more on a machine running many tests at once.
constexpr int kManyCallsMs = 60'000;

// The CPU time this thread has spent, in microseconds: what the UI loop
// itself did, however loaded the machine is.
qint64 threadCpuUs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

// The longest step of the UI loop while it lives, in CPU time this thread
// spent on it: from the start of one event the loop hands on (a socket's
// news, a timer, a posted event) to the start of the next. Unlike a
// heartbeat timer (which Qt holds back while sockets keep the loop busy) it
// sees each step; unlike wall time it does not grow with the machine's
// load, so a bound on it holds however many tests run beside this one.
class LoopSteps : public QObject {
public:
    LoopSteps()
    {
        _last = threadCpuUs();
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~LoopSteps() override { QCoreApplication::instance()->removeEventFilter(this); }
    qint64 longestMs() const { return std::max(_longest, threadCpuUs() - _last) / 1000; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::SockAct || type == QEvent::Timer || type == QEvent::MetaCall
            || type == QEvent::DeferredDelete) {
            const qint64 now = threadCpuUs();
            _longest = std::max(_longest, now - _last);
            _last = now;
        }
        return false;
    }

private:
    qint64 _last = 0; // at the start of the last step, in microseconds
    qint64 _longest = 0;
};

RawHttpServer::Reply jsonReply(const QByteArray &body)
{
    return {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
                + "\r\n\r\n" + body,
            {}};
}

// A reply that never comes (until the test writes it).
RawHttpServer::Reply heldReply()
{
    RawHttpServer::Reply held;
    held.held = true;
    return held;
}

int readyCount(const std::vector<QCoro::Task<API::Reply>> &calls)
{
    int n = 0;
    for (const QCoro::Task<API::Reply> &call : calls)
        n += call.isReady();
    return n;
}

// The process's resident set in KB: now ("VmRSS") or at its peak ("VmHWM").
qint64 residentKb(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Starts counting the peak resident set afresh; false where the kernel
// cannot.
bool resetResidentPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace

Q_DECLARE_METATYPE(PollCall)

// How short rc calls' replies reach the callers over plain http: whole
// bodies however they are framed, status replies as statuses, dropped
// connections as transport failures ("Connection closed", also for a reply
// cut short, never a short body taken for the whole), and connections kept
// open and opened again when the peer closed them.
class TestApiTransport : public QObject {
    Q_OBJECT

    static API::Reply call() { return QCoro::waitFor(API::post(QStringLiteral("core/stats"), "{}")); }
    // The body of the server's own answer to the next request.
    static QByteArray answerToNext(const RawHttpServer &server)
    {
        return "{\"n\":" + QByteArray::number(server.requestCount() + 1) + "}";
    }

private Q_SLOTS:
    void init()
    {
        TestEnv::freshPreferences();
        // A socket libcurl closed without telling the client (one given up
        // on while connecting) was still watched, and its number soon
        // another's.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("QSocketNotifier: Invalid socket")));
    }
    void cleanup() { ConnectionController::resetInstance(); }

    void repliesAndFailures_data()
    {
        QTest::addColumn<FakeHttpServer::Response>("response");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");

        const QByteArray big = QByteArray("{\"a\":\"") + QByteArray(300 * 1024, 'x') + "\"}";
        QByteArray huge;
        for (int i = 0; huge.size() < 2'500'000; ++i)
            huge += QByteArray::number(i) + ',';
        using R = FakeHttpServer::Response;
        R chunked = R::text(big);
        chunked.chunked = true;
        chunked.chunkBytes = 1000;
        R tinyChunks = R::text("{\"bytes\":12345}");
        tinyChunks.chunked = true;
        tinyChunks.chunkBytes = 1;
        R closing = R::json({{"error", "broken"}}, 500);
        closing.close = true;
        R cutBody = R::text(big);
        cutBody.dropAfterBodyBytes = 100 * 1024;
        R cutChunk = chunked;
        cutChunk.dropAfterBodyBytes = 100 * 1024;
        R cutChunkEnd = tinyChunks;
        cutChunkEnd.dropAfterBodyBytes = 15 * 8; // before the last chunk
        R dropped;
        dropped.abort = true;
        R slowChunks = tinyChunks;
        slowChunks.delayBeforeBodyMs = 50;

        QTest::newRow("length") << R::text(big) << 200 << "OK" << big << "";
        QTest::newRow("megabytes") << R::text(huge) << 200 << "OK" << huge << "";
        QTest::newRow("chunked") << chunked << 200 << "OK" << big << "";
        QTest::newRow("one-byte chunks") << tinyChunks << 200 << "OK" << QByteArray("{\"bytes\":12345}") << "";
        QTest::newRow("chunks after a pause") << slowChunks << 200 << "OK" << QByteArray("{\"bytes\":12345}") << "";
        QTest::newRow("401") << R::text("Unauthorized", 401) << 401 << "Unauthorized" << QByteArray("Unauthorized")
                             << "";
        QTest::newRow("500, then closed") << closing << 500 << "Internal Server Error"
                                          << QByteArray("{\"error\":\"broken\"}") << "";
        QTest::newRow("dropped mid-body") << cutBody << 0 << "" << QByteArray() << "Connection closed";
        QTest::newRow("dropped mid-chunk") << cutChunk << 0 << "" << QByteArray() << "Connection closed";
        QTest::newRow("dropped before the last chunk") << cutChunkEnd << 0 << "" << QByteArray()
                                                       << "Connection closed";
        QTest::newRow("dropped before answering") << dropped << 0 << "" << QByteArray() << "Connection closed";
    }
    void repliesAndFailures()
    {
        QFETCH(FakeHttpServer::Response, response);
        QFETCH(int, status);
        QFETCH(QString, reason);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([response](const FakeHttpServer::Request &) { return response; });
        selectConnection(server.url().toString());

        const API::Reply reply = call();
        QCOMPARE(reply.error, error);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.reason, reason);
        QCOMPARE(reply.body.size(), body.size());
        QCOMPARE(reply.body, body);
        QCOMPARE(reply.socketError, !error.isEmpty());
        QVERIFY(!reply.timedOut);
        // A connection given up on is not used again: the next call is answered.
        server.setHandler([](const FakeHttpServer::Request &) { return FakeHttpServer::Response::json({{"n", 1}}); });
        QCOMPARE(call().body, QByteArray("{\"n\":1}"));
    }

    // Calls in a row share one connection; one the peer closed while idle,
    // or closed as the next request went out (before answering it), is
    // replaced by a new one without the caller seeing a failure. A call
    // dropped on a new connection fails and is not sent again.
    void connectionsAreKeptAndRenewed()
    {
        using R = FakeHttpServer::Response;
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const FakeHttpServer::Request &) { return R::json({{"n", 1}}); });
        selectConnection(server.url().toString());
        for (int i = 0; i < 4; ++i)
            QCOMPARE(call().status, 200);
        QCOMPARE(server.connectionCount(), 1);

        R idleClose = R::json({{"n", 2}});
        idleClose.closeUnannounced = true;
        server.enqueue(idleClose);
        QCOMPARE(call().body, QByteArray("{\"n\":2}"));
        QCOMPARE(call().body, QByteArray("{\"n\":1}"));
        QCOMPARE(server.connectionCount(), 2);

        R dropped;
        dropped.abort = true;
        server.enqueue(dropped);
        server.clearRequests();
        QCOMPARE(call().body, QByteArray("{\"n\":1}"));
        QCOMPARE(server.requestCount(), 2);
        QCOMPARE(server.connectionCount(), 3);

        server.enqueue(dropped);
        server.enqueue(dropped);
        server.clearRequests();
        const API::Reply reused = call();
        QCOMPARE(reused.error, QStringLiteral("Connection closed"));
        QCOMPARE(server.requestCount(), 2);

        server.enqueue(dropped);
        server.clearRequests();
        QCOMPARE(call().error, QStringLiteral("Connection closed"));
        QCOMPARE(server.requestCount(), 1);
    }

    // Malformed, huge, cut and endless replies end as a clear failure or as
    // the right answer, never as a status with what was read so far (nor as
    // no status and no error: a head cut short was taken for a whole reply).
    // Meanwhile the UI thread spends little time on them (a slow search of
    // the headers held it for seconds) and memory stays bounded (a huge body
    // was buffered as it came); the connection is not used again, so the
    // next call gets its own answer.
    void hostileReplies_data()
    {
        QTest::addColumn<RawHttpServer::Reply>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error"); // how the failure's text begins; <peer> is the server's address

        const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n";
        const QString invalid = QStringLiteral("Invalid HTTP reply: ");
        const QString tooLarge = QStringLiteral("Reply too large: ");
        const auto raw = [](const QByteArray &bytes) { return RawHttpServer::Reply{bytes, {}}; };
        const QByteArray piece(64 * 1024, 'x');

        QTest::newRow("chunk size zz") << raw(chunked + "zz\r\nabc\r\n0\r\n\r\n") << 0 << QByteArray() << invalid;
        QTest::newRow("chunk size of 18 hex digits")
            << raw(chunked + "ffffffffffffffffff\r\nabc\r\n0\r\n\r\n") << 0 << QByteArray() << invalid;
        QTest::newRow("chunk size -1") << raw(chunked + "-1\r\nabc\r\n0\r\n\r\n") << 0 << QByteArray() << invalid;
        QTest::newRow("two lengths") << raw("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 3\r\n\r\nhello")
                                     << 0 << QByteArray() << invalid;
        QTest::newRow("a list of two lengths") << raw("HTTP/1.1 200 OK\r\nContent-Length: 5, 3\r\n\r\nhello") << 0
                                               << QByteArray() << invalid;
        QTest::newRow("the same length twice")
            << raw("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello") << 200
            << QByteArray("hello") << "";
        QTest::newRow("endless distinct header lines")
            << RawHttpServer::Reply{"HTTP/1.1 200 OK\r\n",
                                    [](int n) {
                                        QByteArray lines;
                                        for (int i = 0; i < 1000; ++i)
                                            lines += "X-Header-" + QByteArray::number(n * 1000 + i) + ": v\r\n";
                                        return lines;
                                    }}
            << 0 << QByteArray() << invalid;
        QByteArray wideHead = "HTTP/1.1 200 OK\r\n";
        for (int i = 0; i < 70; ++i)
            wideHead += "X-Header-" + QByteArray::number(i) + ": " + QByteArray(1024, 'v') + "\r\n";
        QTest::newRow("a head of 70 KB") << raw(wideHead + "Content-Length: 2\r\n\r\nok") << 0 << QByteArray()
                                         << invalid;
        QTest::newRow("2 GB announced")
            << RawHttpServer::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n",
                                    [piece](int) { return piece; }}
            << 0 << QByteArray() << tooLarge;
        QTest::newRow("endless chunks")
            << RawHttpServer::Reply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                                    [piece](int) { return "10000\r\n" + piece + "\r\n"; }}
            << 0 << QByteArray() << tooLarge;
        QTest::newRow("101") << raw("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n"
                                    + RawHttpServer::numbered(7))
                             << 0 << QByteArray() << invalid;
        QTest::newRow("204") << raw("HTTP/1.1 204 No Content\r\n\r\n") << 204 << QByteArray() << "";
        QTest::newRow("204 and a reply after it") << raw("HTTP/1.1 204 No Content\r\n\r\n" + RawHttpServer::numbered(7))
                                                  << 204 << QByteArray() << "";
        QTest::newRow("bytes after the body") << raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok" + RawHttpServer::numbered(7))
                                              << 200 << QByteArray("ok") << "";

        const auto cut = [](const QByteArray &bytes) { return RawHttpServer::Reply{bytes, {}, true}; };
        const QString closed = QStringLiteral("Connection closed by <peer> before the reply's head was complete");
        QTest::newRow("a head cut after its status line") << cut("HTTP/1.1 200 OK\r\n") << 0 << QByteArray() << closed;
        QTest::newRow("a head cut after a header line")
            << cut("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n") << 0 << QByteArray() << closed;
        QTest::newRow("a head cut within a header line")
            << cut("HTTP/1.1 200 OK\r\nContent-Le") << 0 << QByteArray() << closed;
        QTest::newRow("a head cut after an interim head")
            << cut("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n") << 0 << QByteArray() << closed;
        QTest::newRow("a 204 head cut") << cut("HTTP/1.1 204 No Content\r\n") << 0 << QByteArray() << closed;

        const QByteArray line(4 * 1024 * 1024, 'v');
        const QString headLimit = QStringLiteral("Invalid HTTP reply: a head of more than 64 KB");
        QTest::newRow("a header line of 4 MB")
            << raw("HTTP/1.1 200 OK\r\nX-Big: " + line + "\r\nContent-Length: 2\r\n\r\nok") << 0 << QByteArray()
            << headLimit;
        QTest::newRow("a status line of 4 MB")
            << raw("HTTP/1.1 200 " + line + "\r\nContent-Length: 2\r\n\r\nok") << 0 << QByteArray() << headLimit;
        QTest::newRow("a trailer line of 4 MB")
            << raw(chunked + "0\r\nX-Trailer: " + line + "\r\n\r\n") << 0 << QByteArray()
            << QStringLiteral("Invalid HTTP reply: a trailer line of 4 KB or more");
    }
    void hostileReplies()
    {
        QFETCH(RawHttpServer::Reply, reply);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        RawHttpServer server;
        QVERIFY(server.listen());
        selectConnection(server.url().toString());
        server.enqueue(reply);
        error.replace(QLatin1String("<peer>"), server.url().authority());
        // Should a reply never end, the call's own limit ends it (a failure
        // here: every reply above ends before). A shorter limit on the
        // process clock would cut a slow but sound read on a loaded machine.
        const bool peakKnown = resetResidentPeak();
        const qint64 before = residentKb("VmRSS");
        std::optional<LoopSteps> steps(std::in_place);

        const API::Reply answer = call();
        const qint64 longestStep = steps->longestMs();
        steps.reset();
        QVERIFY2(error.isEmpty() ? answer.error.isEmpty() : answer.error.startsWith(error), qPrintable(answer.error));
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.body, body);
        QVERIFY(!answer.timedOut);
        // No step of the loop took more than 50 ms of the UI thread's time
        // (the faults held it for seconds); four times that in a build with
        // the address sanitizer, where every step costs more.
#if defined(__SANITIZE_ADDRESS__)
        constexpr qint64 stepBudgetMs = 200;
#else
        constexpr qint64 stepBudgetMs = 50;
#endif
        QVERIFY2(longestStep <= stepBudgetMs,
                 qPrintable(QStringLiteral("a step of the UI loop took %1 ms of CPU time").arg(longestStep)));
        if (peakKnown) {
            const qint64 grownMb = (residentKb("VmHWM") - before) / 1024;
            QVERIFY2(grownMb < 100, qPrintable(QStringLiteral("%1 MB more at the peak").arg(grownMb)));
        }
        const QByteArray next = answerToNext(server);
        QCOMPARE(call().body, next);
    }

    // Bytes that come on a kept connection while no request is out are no
    // answer to the next request, after a reply with a body or without one
    // (204): the connection is closed and the request goes on a new one.
    void bytesOnAnIdleConnectionAreNoAnswer_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<int>("status");
        QTest::newRow("after 200") << QByteArray() << 200;
        QTest::newRow("after 204") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << 204;
    }
    void bytesOnAnIdleConnectionAreNoAnswer()
    {
        QFETCH(QByteArray, first);
        QFETCH(int, status);
        RawHttpServer server;
        QVERIFY(server.listen());
        selectConnection(server.url().toString());
        if (!first.isEmpty())
            server.enqueue({first, {}});
        QCOMPARE(call().status, status);
        QCOMPARE(server.connectionCount(), 1);
        QVERIFY(server.writeOnLastConnection(RawHttpServer::numbered(666)));
        QByteArray next = answerToNext(server);
        QCOMPARE(call().body, next);
        QCOMPARE(server.connectionCount(), 2);
        next = answerToNext(server);
        QCOMPARE(call().body, next);
        QCOMPARE(server.connectionCount(), 2);
    }

    // A call's limit counts from the moment it is made, also while it waits
    // for a connection: calls queued behind others that rclone never
    // answers end on their own limit, all 2,000 of them and a call made
    // later (each waited for the ones ahead to time out, 6 connections at a
    // time: hours).
    void queuedCallsEndOnTheirOwnLimit_data()
    {
        QTest::addColumn<int>("timing");
        QTest::addColumn<int>("limitMs");
        QTest::addColumn<QString>("error");
        const int shortLimit = int(API::kTimeLimit.count());
        const int silence = int(API::kSilenceLimit.count());
        const QString noReply = QStringLiteral("TimeoutException: no reply within 30 seconds");
        const QString noData = QStringLiteral("TimeoutException: no data from rclone for 60 seconds");
        QTest::newRow("short calls") << int(API::Timing::Short) << shortLimit << noReply;
        QTest::newRow("polls") << int(API::Timing::Poll) << shortLimit << noReply;
        QTest::newRow("long calls") << int(API::Timing::Long) << silence << noData;
        QTest::newRow("the comparison's listings") << int(API::Timing::LongOwnConnections) << silence << noData;
    }
    void queuedCallsEndOnTheirOwnLimit()
    {
        QFETCH(int, timing);
        QFETCH(int, limitMs);
        QFETCH(QString, error);
        RawHttpServer server;
        QVERIFY(server.listen());
        selectConnection(server.url().toString());
        server.setResponder([](const QByteArray &) { return heldReply(); });
        FakeClock clock;
        ClockOverride over(&clock);
        const auto made = [timing]() {
            return API::post(QStringLiteral("operations/mkdir"), "{}", API::Timing(timing));
        };

        std::vector<QCoro::Task<API::Reply>> calls;
        for (int i = 0; i < 2000; ++i)
            calls.push_back(made());
        QTRY_COMPARE(server.heldCount(), HttpClient::kConnectionsPerHost);
        clock.advance(Ms(limitMs / 2));
        std::vector<QCoro::Task<API::Reply>> later;
        later.push_back(made());
        clock.advance(Ms(limitMs / 2 - 1));
        QCOMPARE(readyCount(calls), 0);
        clock.advance(Ms(1));
        QTRY_COMPARE_WITH_TIMEOUT(readyCount(calls), 2000, kManyCallsMs);
        for (QCoro::Task<API::Reply> &call : calls) {
            const API::Reply reply = QCoro::waitFor(call);
            QVERIFY(reply.timedOut);
            QCOMPARE(reply.error, error);
        }
        QCOMPARE(readyCount(later), 0);
        clock.advance(Ms(limitMs / 2));
        QTRY_COMPARE(readyCount(later), 1);
        QCOMPARE(QCoro::waitFor(later.front()).error, error);
    }

    // The job monitor's polls go on connections of their own: 2,000 short
    // calls that rclone does not answer do not hold up a poll.
    void pollsPassShortCallsThatWait_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<PollCall>("poll");
        QTest::newRow("job/status") << QByteArray("/job/status")
                                    << QByteArray(R"({"id":7,"finished":false,"startTime":"2026-01-05T09:00:00Z"})")
                                    << PollCall([]() -> QCoro::Task<bool> {
                                           const JobStatus status = co_await API::getJobStatus(7);
                                           co_return status.id == 7 && status.startTime && !status.error;
                                       });
        QTest::newRow("core/stats") << QByteArray("/core/stats") << QByteArray(R"({"bytes":4242})")
                                    << PollCall([]() -> QCoro::Task<bool> {
                                           const StatsItem stats = co_await API::coreStatsJob(7);
                                           co_return stats.bytes == 4242;
                                       });
        QTest::newRow("core/transferred") << QByteArray("/core/transferred")
                                          << QByteArray(R"({"transferred":[{"name":"a.txt","size":5}]})")
                                          << PollCall([]() -> QCoro::Task<bool> {
                                                 const QList<TransferredItem> items = co_await API::fetchTransferredJob(7);
                                                 co_return items.size() == 1 && items[0].name == QStringLiteral("a.txt");
                                             });
    }
    void pollsPassShortCallsThatWait()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, answer);
        QFETCH(PollCall, poll);
        RawHttpServer server;
        QVERIFY(server.listen());
        selectConnection(server.url().toString());
        server.setResponder([path, answer](const QByteArray &head) {
            return head.startsWith("POST " + path + " ") ? jsonReply(answer) : heldReply();
        });
        // Nothing times out meanwhile.
        FakeClock clock;
        ClockOverride over(&clock);

        std::vector<QCoro::Task<API::Reply>> waiting;
        for (int i = 0; i < 2000; ++i)
            waiting.push_back(API::post(QStringLiteral("operations/mkdir"), "{}"));
        QTRY_COMPARE(server.heldCount(), HttpClient::kConnectionsPerHost);
        QCoro::Task<bool> polled = poll();
        QTRY_VERIFY_WITH_TIMEOUT(polled.isReady(), kManyCallsMs);
        QVERIFY(QCoro::waitFor(polled));
        QCOMPARE(readyCount(waiting), 0);
        clock.advance(API::kTimeLimit);
        QTRY_COMPARE_WITH_TIMEOUT(readyCount(waiting), 2000, kManyCallsMs);
    }

    // While a long call waits for a connection, rclone answering the calls
    // ahead of it is no silence: listings queued behind slow ones are not
    // cut for having waited.
    void aQueuedListingWaitsWhileRcloneAnswers()
    {
        RawHttpServer server;
        QVERIFY(server.listen());
        selectConnection(server.url().toString());
        server.setResponder([](const QByteArray &) { return heldReply(); });
        FakeClock clock;
        ClockOverride over(&clock);
        const int connections = HttpClient::kConnectionsPerHost;

        std::vector<QCoro::Task<API::Reply>> calls;
        for (int i = 0; i < 2 * connections + 1; ++i)
            calls.push_back(API::post(QStringLiteral("operations/list"), "{}", API::Timing::Long));
        QTRY_COMPARE(server.heldCount(), connections);
        clock.advance(Ms(40'000));
        QCOMPARE(server.writeHeld(RawHttpServer::numbered(1), true), connections);
        QTRY_COMPARE(readyCount(calls), connections);
        QTRY_COMPARE(server.heldCount(), connections);
        // The silence limit from when the calls were made has passed.
        clock.advance(Ms(25'000));
        QCOMPARE(readyCount(calls), connections);
        QCOMPARE(server.writeHeld(RawHttpServer::numbered(2), true), connections);
        QTRY_COMPARE(readyCount(calls), 2 * connections);
        QTRY_COMPARE(server.heldCount(), 1);
        clock.advance(Ms(50'000));
        QCOMPARE(readyCount(calls), 2 * connections);
        QCOMPARE(server.writeHeld(RawHttpServer::numbered(3), true), 1);
        QTRY_COMPARE(readyCount(calls), 2 * connections + 1);
        QMap<QByteArray, int> answers;
        for (QCoro::Task<API::Reply> &call : calls) {
            const API::Reply reply = QCoro::waitFor(call);
            QCOMPARE(reply.error, QString());
            ++answers[reply.body];
        }
        const QMap<QByteArray, int> expected{{"{\"n\":1}", connections}, {"{\"n\":2}", connections}, {"{\"n\":3}", 1}};
        QCOMPARE(answers, expected);
    }

    // Once a long call's head has come, its body must keep a floor of
    // progress: one that drips a byte a second (each byte restarted the
    // silence limit: 100,000 announced bytes took 28 hours) ends after
    // about a minute, whether it announced its length or came in chunks.
    // One that keeps a fair pace is read whole however long it takes.
    void aDrippingReplyEnds_data()
    {
        QTest::addColumn<int>("timing");
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("piece"); // written every `every` seconds
        QTest::addColumn<int>("every");
        QTest::addColumn<int>("pieces");
        QTest::addColumn<QByteArray>("tail"); // after the pieces
        QTest::addColumn<bool>("whole"); // whether the reply is read whole

        const QByteArray announced = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
        const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        const int longCall = int(API::Timing::Long);
        const QString list = QStringLiteral("operations/list");
        QTest::newRow("a byte a second of 100,000 announced")
            << longCall << list << announced << QByteArray("x") << 1 << 300 << QByteArray() << false;
        QTest::newRow("a chunk of a byte a second") << longCall << list << chunked << QByteArray("1\r\nx\r\n") << 1 << 300
                                                    << QByteArray("0\r\n\r\n") << false;
        QTest::newRow("awaiting the user, a byte a second")
            << int(API::Timing::LongAwaitingUser) << list << announced << QByteArray("x") << 1 << 300 << QByteArray() << false;
        QTest::newRow("the comparison's listing, a byte a second")
            << int(API::Timing::LongOwnConnections) << list << announced << QByteArray("x") << 1 << 300 << QByteArray() << false;

        const QByteArray piece(1536, 'x');
        QTest::newRow("1.5 KB a second for 130 seconds, announced")
            << longCall << list << "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(130 * piece.size()) + "\r\n\r\n"
            << piece << 1 << 130 << QByteArray() << true;
        // A dry run's output comes as the command walks the remote, a line
        // now and then: no floor, only the silence limit.
        QTest::newRow("core/command's output, a chunk every 30 seconds")
            << longCall << QStringLiteral("core/command") << chunked << "600\r\n" + piece + "\r\n" << 30 << 10
            << QByteArray("0\r\n\r\n") << true;
        QTest::newRow("1.5 KB a second for 130 seconds, in chunks")
            << longCall << list << chunked << "600\r\n" + piece + "\r\n" << 1 << 130 << QByteArray("0\r\n\r\n") << true;
    }
    void aDrippingReplyEnds()
    {
        QFETCH(int, timing);
        QFETCH(QString, endpoint);
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, piece);
        QFETCH(int, every);
        QFETCH(int, pieces);
        QFETCH(QByteArray, tail);
        QFETCH(bool, whole);
        RawHttpServer server;
        QVERIFY(server.listen());
        selectConnection(server.url().toString());
        server.setResponder([](const QByteArray &) { return heldReply(); });
        FakeClock clock;
        ClockOverride over(&clock);
        // What the server writes has reached the client's side on return;
        // one round of the loop hands it on.
        const auto write = [&server](const QByteArray &bytes) {
            const bool written = server.writeHeld(bytes) == 1;
            QCoreApplication::processEvents();
            return written;
        };

        QCoro::Task<API::Reply> call = API::post(endpoint, "{}", API::Timing(timing));
        QTRY_COMPARE(server.heldCount(), 1);
        QVERIFY(write(head));
        int seconds = 0;
        for (; seconds < pieces && !call.isReady(); ++seconds) {
            clock.advance(Ms(every * 1000));
            if (!call.isReady())
                QVERIFY(write(piece));
        }
        if (!whole) {
            QVERIFY2(call.isReady(), "the reply still runs");
            const API::Reply reply = QCoro::waitFor(call);
            QVERIFY(reply.timedOut);
            QVERIFY2(reply.error.startsWith(QStringLiteral("TimeoutException: the reply came slower than 1 KB a second")),
                     qPrintable(reply.error));
            QVERIFY2(seconds <= API::kSilenceLimit.count() / 1000 + 1, qPrintable(QString::number(seconds)));
            return;
        }
        QCOMPARE(seconds, pieces);
        if (!tail.isEmpty())
            QVERIFY(write(tail));
        QTRY_VERIFY(call.isReady());
        const API::Reply reply = QCoro::waitFor(call);
        QCOMPARE(reply.error, QString());
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.body, QByteArray(pieces * 1536, 'x'));
    }

    // An address ending in "/" reaches the same endpoint.
    void trailingSlashInTheAddress()
    {
        FakeHttpServer server;
        selectScripted(server);
        selectConnection(server.url().toString() + QLatin1Char('/'));
        QCOMPARE(call().status, 200);
        QCOMPARE(server.requests().last().path, QByteArray("/core/stats"));
    }

    // Refused connections keep the manager's text.
    void refusedConnection()
    {
        quint16 port = 0;
        {
            FakeHttpServer gone;
            QVERIFY(gone.listen());
            port = gone.port();
        }
        selectConnection(QStringLiteral("http://127.0.0.1:%1").arg(port));
        const API::Reply reply = call();
        QCOMPARE(reply.status, 0);
        QCOMPARE(reply.error, QStringLiteral("Connection refused"));
        QVERIFY(reply.socketError);
    }
};

TARN_TEST_MAIN(TestApiTransport)
#include "test_api_transport.moc"
