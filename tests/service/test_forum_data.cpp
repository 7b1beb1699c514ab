/*
 * Checks how forum topics are read, cleaned, linked and fetched. The data-driven tests feed JSON,
 * text and addresses straight to ForumTopicSummary and ForumData without a server. The fetch tests
 * queue responses on a local FakeHttpServer, run the coroutine and compare the result, in places
 * also the request path. Responses are used up in the order they were queued, so each is queued
 * before the fetch that is to receive it. The time limit test replaces the clock, so 30 s pass
 * without waiting.
 */
#include "fake_http_server.h"
#include "test_env.h"

#include "util/clock.h"
#include "service/forum/forum_data.h"

#include <QJsonArray>

#include <qcoro6/qcoro/qcorotask.h>

namespace {
const QString kBase = QStringLiteral("https://forum.example.org");

QJsonObject listing(const QJsonArray &topics)
{
    return QJsonObject{{"topic_list", QJsonObject{{"topics", topics}}}};
}
} // namespace

class TestForumData : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void topicFields_data()
    {
        QTest::addColumn<QJsonObject>("json");
        QTest::addColumn<int>("replies");
        QTest::addColumn<int>("votes");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("accepted");

        // The opening post is not a reply, so posts_count 1 gives 0 replies and 5 in the next row
        // gives 4.
        QTest::newRow("one post: no replies")
            << QJsonObject{{"id", 7}, {"slug", "dark-mode"}, {"posts_count", 1}, {"vote_count", 3}} << 0 << 3
            << kBase + "/t/dark-mode/7" << false;
        QTest::newRow("five posts, public votes, accepted")
            << QJsonObject{{"id", 8}, {"slug", "x"}, {"posts_count", 5}, {"vote_count_public", 4},
                           {"has_accepted_answer", true}}
            << 4 << 4 << kBase + "/t/x/8" << true;
        // Nothing is converted: "9" is no id, and without one the link is the bare base address;
        // 2.5 votes count as 0 rather than 2.
        QTest::newRow("values of other types count as absent")
            << QJsonObject{{"id", "9"}, {"posts_count", "5"}, {"vote_count", 2.5}, {"has_accepted_answer", "yes"}}
            << 0 << 0 << kBase << false;
        // The slug is encoded as one path segment, so its slash becomes %2F and cannot split the
        // path, and its ? becomes %3F and cannot start a query.
        QTest::newRow("slug percent-encoded")
            << QJsonObject{{"id", 10}, {"slug", "a/b ü?x"}} << 0 << 0 << kBase + "/t/a%2Fb%20%C3%BC%3Fx/10" << false;
        QTest::newRow("no slug: empty segment") << QJsonObject{{"id", 11}} << 0 << 0 << kBase + "/t//11" << false;
    }
    void topicFields()
    {
        QFETCH(QJsonObject, json);
        const ForumTopicSummary t = ForumTopicSummary::fromJson(json, kBase);
        QTEST(t.replyCount, "replies");
        QTEST(t.voteCount, "votes");
        QTEST(t.url, "url");
        QTEST(t.hasAcceptedAnswer, "accepted");
    }

    void cleanText_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("paragraphs become one line") << QJsonValue("<p>First.</p>\n<p>Second</p>")
                                                    << "First. Second";
        QTest::newRow("references stay") << QJsonValue("Tom &amp; Jerry") << "Tom &amp; Jerry";
        // The first tag runs over the line break and is removed whole; tags leave no blank behind,
        // so a, b and c join.
        QTest::newRow("tags across lines, no blank added") << QJsonValue("a<b\nclass=x>b</b>c") << "abc";
        QTest::newRow("an open < stays") << QJsonValue("1 < 2") << "1 < 2";
        QTest::newRow("no-break spaces and tabs") << QJsonValue(QString::fromUtf8("  a\u00a0\tb  ")) << "a b";
        QTest::newRow("not a text") << QJsonValue(42) << "";
    }
    void cleanText()
    {
        QFETCH(QJsonValue, value);
        QTEST(ForumData::cleanText(value), "text");
    }

    void whichLinksOpen_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("opens");
        QTest::newRow("topic on the forum") << kBase + "/t/x/1" << kBase + "/" << true;
        QTest::newRow("host in other case") << "https://FORUM.example.org/t/x/1" << kBase << true;
        QTest::newRow("plain http") << "http://forum.example.org/t/x/1" << kBase << false;
        QTest::newRow("another host") << "https://evil.example.com/t/x/1" << kBase << false;
        QTest::newRow("user info") << "https://a@forum.example.org/t/x/1" << kBase << false;
        // Matching the configured base is not enough: the link must be https even when the forum
        // itself is reached over http.
        QTest::newRow("forum itself on http") << "http://127.0.0.1:8080/t/x/1" << "http://127.0.0.1:8080" << false;
        QTest::newRow("other scheme") << "file:///etc/passwd" << kBase << false;
    }
    void whichLinksOpen()
    {
        QFETCH(QString, url);
        QFETCH(QString, base);
        QTEST(ForumData::mayOpen(QUrl(url), base), "opens");
    }

    // Listing and topic pages as the forum serves them, and its failures.
    void readsTheForum()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        // The slash added here must not double in the request: the path checked below is
        // /c/feature/5.json.
        ForumData forum(server.url().toString() + "/");

        // Three entries, of which the bare number is skipped, so two topics remain; the one
        // without a title still counts.
        server.enqueue(FakeHttpServer::Response::json(
            listing({QJsonObject{{"id", 1}, {"title", "<b>One</b>"}}, QJsonValue(3), QJsonObject{{"id", 2}}})));
        ForumTopicsResult r = QCoro::waitFor(forum.fetchFeatureTopics());
        QVERIFY(r.topics);
        QCOMPARE(r.topics->size(), 2);
        QCOMPARE(r.topics->first().title, QStringLiteral("One"));
        QCOMPARE(server.requests().last().pathOnly(), QByteArray("/c/feature/5.json"));

        server.enqueue(FakeHttpServer::Response::json(QJsonObject{}));
        r = QCoro::waitFor(forum.fetchFeatureTopics());
        QVERIFY(r.topics && r.topics->isEmpty()); // no topic_list

        // topics is unset on failure, unlike the set but empty list above, and error then holds
        // the reason.
        server.enqueue(FakeHttpServer::Response::text("oops", 500));
        r = QCoro::waitFor(forum.fetchFeatureTopics());
        QVERIFY(!r.topics);
        QCOMPARE(r.error, QStringLiteral("ForumDataException: Failed to load feature topics (status 500)."));

        server.enqueue(FakeHttpServer::Response::jsonValue(QJsonArray{1, 2}));
        r = QCoro::waitFor(forum.fetchFeatureTopics());
        QVERIFY(!r.topics);
        QVERIFY(!r.error.isEmpty());

        // The first post: the one numbered 1, else the first one.
        const QJsonArray posts{QJsonObject{{"post_number", 2}, {"cooked", "<p>reply</p>"}},
                               QJsonObject{{"post_number", 1}, {"cooked", "<p>the idea</p>"}}};
        // Post 2 comes first, so taking the posts by position would return "reply".
        server.enqueue(FakeHttpServer::Response::json(QJsonObject{{"post_stream", QJsonObject{{"posts", posts}}}}));
        ForumTopicBody b = QCoro::waitFor(forum.fetchTopicBody(5));
        QCOMPARE(server.requests().last().pathOnly(), QByteArray("/t/5.json"));
        QCOMPARE(b.body.value_or("-"), QStringLiteral("the idea"));
        server.enqueue(FakeHttpServer::Response::json(
            QJsonObject{{"post_stream", QJsonObject{{"posts", QJsonArray{QJsonObject{{"cooked", "only"}}}}}}}));
        QCOMPARE(QCoro::waitFor(forum.fetchTopicBody(5)).body.value_or("-"), QStringLiteral("only"));

        // A 404 and a topic without posts both give no body but do not count as failed; the
        // dropped connection below does.
        server.enqueue(FakeHttpServer::Response::text("gone", 404));
        b = QCoro::waitFor(forum.fetchTopicBody(5));
        QVERIFY(!b.body && !b.failed);
        server.enqueue(FakeHttpServer::Response::json(QJsonObject{{"post_stream", QJsonObject{}}}));
        b = QCoro::waitFor(forum.fetchTopicBody(5));
        QVERIFY(!b.body && !b.failed);
        FakeHttpServer::Response dropped;
        dropped.abort = true;
        server.enqueue(dropped);
        server.enqueue(dropped); // the network layer tries a dropped GET twice
        b = QCoro::waitFor(forum.fetchTopicBody(5));
        QVERIFY(!b.body && b.failed);

        // Topic id 0 must be refused before the network: the request count stays as it was.
        const int before = server.requestCount();
        QVERIFY(!QCoro::waitFor(forum.fetchTopicBody(0)).body);
        QCOMPARE(server.requestCount(), before);
    }

    // A forum that does not answer ends the request after the time limit.
    void requestsHaveATimeLimit()
    {
        FakeClock clock;
        // In place before the request starts, so that its time limit runs on the fake clock.
        ClockOverride use(&clock);
        FakeHttpServer server;
        QVERIFY(server.listen());
        FakeHttpServer::Response slow = FakeHttpServer::Response::json(listing({}));
        slow.delayBeforeStatusMs = 60000;
        server.enqueue(slow);
        ForumData forum(server.url().toString());
        std::optional<ForumTopicsResult> result;
        auto task = forum.fetchFeatureTopics();
        // Connecting instead of waitFor keeps the test running while the request is open, so it
        // can move the clock; waitFor would block here.
        QCoro::connect(std::move(task), this, [&result](ForumTopicsResult r) { result = r; });
        QVERIFY(server.waitForRequests(1));
        // One millisecond short of the limit, with events processed so that an early timeout would
        // show; the next step reaches the limit exactly.
        clock.advance(ForumData::kTimeLimit - Ms(1));
        QCoreApplication::processEvents();
        QVERIFY(!result);
        clock.advance(Ms(1));
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 5000);
        QVERIFY(!result->topics);
        QCOMPARE(result->error, QStringLiteral("The forum did not answer within 30 s."));
    }
};

TARN_TEST_MAIN(TestForumData)
#include "test_forum_data.moc"
