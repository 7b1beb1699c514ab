/*
 * Downloads the topic listing and single topics of a forum as JSON and reduces them to plain
 * values and text. Both fetch methods go through get, which applies the time limit and separates
 * transport failures from HTTP answers; they then judge the status, decode the body and pass texts
 * through cleanText. Failures come back inside the result structures. The base address is
 * normalized once in the constructor, and request paths are appended to it directly, so each must
 * begin with "/".
 */
#include "service/forum/forum_data.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>

#include "util/signal_latch.h"

ForumTopicSummary ForumTopicSummary::fromJson(const QJsonObject &json, const QString &base)
{
    // Accepts only JSON numbers with a whole value: 12 passes, while 12.5, the text "12" and a
    // missing key give nullopt, which each caller replaces with its own default.
    const auto integer = [&json](const char *key) -> std::optional<qint64> {
        const QJsonValue v = json.value(QLatin1String(key));
        if (!v.isDouble())
            return std::nullopt;
        const double d = v.toDouble();
        if (d != double(qint64(d)))
            return std::nullopt;
        return qint64(d);
    };
    ForumTopicSummary t;
    t.id = integer("id").value_or(0);
    t.title = ForumData::cleanText(json.value(QLatin1String("title")));
    t.excerpt = ForumData::cleanText(json.value(QLatin1String("excerpt")));
    const std::optional<qint64> posts = integer("posts_count");
    // One post is taken off for the topic's opening post: 5 posts make 4 replies. A missing count
    // or one below 1 gives 0 instead of a negative number.
    t.replyCount = posts && *posts >= 1 ? int(*posts - 1) : 0;
    // "vote_count_public" is used only when "vote_count" is missing or not a whole number; a
    // "vote_count" of 0 stands.
    t.voteCount = int(integer("vote_count").value_or(integer("vote_count_public").value_or(0)));
    const QJsonValue slug = json.value(QLatin1String("slug"));
    t.url = ForumData::topicUrl(base, slug.isString() ? slug.toString() : QString(), t.id);
    const QJsonValue accepted = json.value(QLatin1String("has_accepted_answer"));
    t.hasAcceptedAnswer = accepted.isBool() && accepted.toBool();
    return t;
}

ForumData::ForumData(QString baseAddress, QObject *parent)
    : QObject(parent), _base(normalizedBase(baseAddress)), _network(new QNetworkAccessManager(this))
{
}

QString ForumData::normalizedBase(const QString &address)
{
    QString base = address.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QString ForumData::cleanText(const QJsonValue &value)
{
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    // With Unicode properties on, \s also matches characters such as the no-break space, which are
    // common in web text.
    static const QRegularExpression space(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    if (!value.isString())
        return QString();
    QString text = value.toString();
    // Tags go first, because removing them can leave blanks side by side that the next step then
    // folds into one.
    text.remove(tag);
    text.replace(space, QStringLiteral(" "));
    return text.trimmed();
}

QString ForumData::topicUrl(const QString &base, const QString &slug, qint64 id)
{
    if (id == 0)
        return base;
    // Percent-encoding also covers "/", so a slug stays one path segment. The encoded bytes are
    // plain ASCII, which makes fromLatin1 lossless.
    return base + QStringLiteral("/t/") + QString::fromLatin1(QUrl::toPercentEncoding(slug)) + QLatin1Char('/')
           + QString::number(id);
}

bool ForumData::mayOpen(const QUrl &url, const QString &base)
{
    const QUrl forum(normalizedBase(base));
    // port() is -1 when the address names none, so an explicit port matches only if the forum's
    // address spells out the same one. Addresses carrying a user name or password are refused.
    return url.isValid() && forum.isValid() && url.scheme() == QLatin1String("https")
           && forum.scheme() == QLatin1String("https") && !forum.host().isEmpty()
           && url.host().compare(forum.host(), Qt::CaseInsensitive) == 0 && url.port() == forum.port()
           && url.userInfo().isEmpty();
}

QCoro::Task<ForumData::Response> ForumData::get(QString path)
{
    QNetworkRequest request(QUrl(_base + path));
    // Redirects are followed, but not from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // The reply can be destroyed while this coroutine waits; the QPointer then turns null instead
    // of dangling. The clock below is held the same way for the same reason.
    QPointer<QNetworkReply> reply = _network->get(request);
    bool timedOut = false;
    const QPointer<Clock> limits = &Clock::forLimits();
    const Clock::TimerId timer = limits->callLater(kTimeLimit, reply, [reply, &timedOut] {
        // The flag is set before abort, because abort finishes the reply and the code after the
        // wait decides by this flag.
        timedOut = true;
        if (reply)
            reply->abort();
    });
    QCoro::Task<> finished = waitForReply(reply.data());
    co_await finished;
    if (limits)
        limits->cancel(timer);
    Response out;
    if (!reply) {
        out.error = QStringLiteral("The request was dropped.");
        co_return out;
    }
    // Deletion waits for the event loop, so the reply can still be read below.
    reply->deleteLater();
    // Checked before the status: an answer cut off halfway may already have a valid status, and
    // its partial body must not pass as complete.
    if (timedOut) {
        out.error = QStringLiteral("The forum did not answer within %1 s.").arg(kTimeLimit.count() / 1000);
        co_return out;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without an HTTP status no answer arrived. A 404, by contrast, returns as a normal response
    // with an empty error, left to the caller to judge.
    if (!status.isValid()) {
        out.error = reply->errorString();
        co_return out;
    }
    out.status = status.toInt();
    out.body = reply->readAll();
    co_return out;
}

QCoro::Task<ForumTopicsResult> ForumData::fetchFeatureTopics()
{
    ForumTopicsResult result;
    const Response r = co_await get(QStringLiteral("/c/feature/5.json"));
    if (!r.error.isEmpty()) {
        result.error = r.error;
        co_return result;
    }
    if (r.status != 200) {
        result.error = QStringLiteral("ForumDataException: Failed to load feature topics (status %1).").arg(r.status);
        co_return result;
    }
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(r.body, &parse);
    if (parse.error != QJsonParseError::NoError) {
        result.error = QStringLiteral("FormatException: ") + parse.errorString();
        co_return result;
    }
    if (!doc.isObject()) {
        result.error = QStringLiteral("FormatException: the topic listing is not a JSON object.");
        co_return result;
    }
    // A missing or mistyped level turns into an empty object or array, so such a listing gives an
    // empty list of topics, not an error.
    const QJsonArray topics =
        doc.object().value(QLatin1String("topic_list")).toObject().value(QLatin1String("topics")).toArray();
    QList<ForumTopicSummary> out;
    for (const QJsonValue &v : topics) {
        if (v.isObject())
            out.append(ForumTopicSummary::fromJson(v.toObject(), _base));
    }
    result.topics = out;
    co_return result;
}

QCoro::Task<ForumTopicBody> ForumData::fetchTopicBody(qint64 id)
{
    ForumTopicBody result;
    if (id <= 0)
        co_return result;
    const Response r = co_await get(QStringLiteral("/t/%1.json").arg(id));
    if (!r.error.isEmpty()) {
        result.failed = true;
        co_return result;
    }
    // An answer with another status counts as "no body", not as a failure; failed is kept for
    // transport and decoding errors.
    if (r.status != 200)
        co_return result;
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(r.body, &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
        result.failed = true;
        co_return result;
    }
    QList<QJsonObject> posts;
    for (const QJsonValue &v :
         doc.object().value(QLatin1String("post_stream")).toObject().value(QLatin1String("posts")).toArray()) {
        if (v.isObject())
            posts.append(v.toObject());
    }
    if (posts.isEmpty())
        co_return result;
    // The post numbered 1 is wanted wherever it stands in the array; the first element serves only
    // when no post has that number.
    QJsonObject first = posts.first();
    for (const QJsonObject &p : posts) {
        if (p.value(QLatin1String("post_number")).toDouble() == 1) {
            first = p;
            break;
        }
    }
    // If "cooked" is missing or not a text, body is set to an empty string, which differs from the
    // nullopt of a topic without posts.
    result.body = cleanText(first.value(QLatin1String("cooked")));
    co_return result;
}
