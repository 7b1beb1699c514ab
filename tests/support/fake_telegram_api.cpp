/*
 * Answers bot requests from an in-memory queue of updates. Pushed updates wait in _updates until a
 * poll's offset moves past them, as with the real long-poll protocol, while _again holds repeats
 * that ignore the offset. All requests go through answer(), which checks the token in the path
 * before it looks at the method.
 */
#include "fake_telegram_api.h"

#include <QJsonArray>
#include <QUrlQuery>

FakeTelegramApi::FakeTelegramApi(QByteArray token, QObject *parent) : QObject(parent), _token(std::move(token))
{
    _server.setHandler([this](const FakeHttpServer::Request &r) { return answer(r); });
}

qint64 FakeTelegramApi::pushMessage(qint64 chatId, const QString &text, qint64 date, std::optional<qint64> fromId,
                                    const QString &chatType)
{
    // Both push methods draw from one counter that starts at 500. The message id is ten times the
    // update id, 5000 for 500, so a mix-up of the two shows.
    const qint64 id = _nextId++;
    const QJsonObject message{{"message_id", id * 10},
                              {"date", date},
                              {"text", text},
                              {"chat", QJsonObject{{"id", chatId}, {"type", chatType}}},
                              {"from", QJsonObject{{"id", fromId.value_or(chatId)}, {"is_bot", false}}}};
    _updates << QJsonObject{{"update_id", id}, {"message", message}};
    // This copy outlives the one in _updates, which a later poll erases, so redeliver() still
    // finds it.
    _pushed.insert(id, _updates.last());
    return id;
}

void FakeTelegramApi::redeliver(qint64 updateId, std::optional<qint64> asId)
{
    // An unknown id, or one from pushOther(), isn't in _pushed and yields an object holding only
    // "update_id".
    QJsonObject update = _pushed.value(updateId);
    update.insert("update_id", asId.value_or(updateId));
    _again << update;
}

qint64 FakeTelegramApi::pushOther(qint64 chatId, const QString &text, qint64 date)
{
    const qint64 id = _nextId++;
    _updates << QJsonObject{{"update_id", id},
                            {"edited_message", QJsonObject{{"date", date},
                                                           {"text", text},
                                                           {"chat", QJsonObject{{"id", chatId}, {"type", "private"}}},
                                                           {"from", QJsonObject{{"id", chatId}}}}}};
    return id;
}

QStringList FakeTelegramApi::sentTexts() const
{
    QStringList out;
    for (const QJsonObject &o : sent)
        out << o.value(QLatin1String("text")).toString();
    return out;
}

FakeHttpServer::Response FakeTelegramApi::answer(const FakeHttpServer::Request &r)
{
    using R = FakeHttpServer::Response;
    const QByteArray path = r.pathOnly();
    const QByteArray prefix = "/bot" + _token + "/";
    if (!path.startsWith(prefix))
        return R::json({{"ok", false}, {"error_code", 401}, {"description", "Unauthorized"}}, 401);
    const QByteArray method = path.mid(prefix.size());
    if (method == "sendMessage" && r.method == "POST") {
        sent << r.json();
        Q_EMIT messageSent();
        // The id is the number of messages sent so far: 1, then 2.
        return R::json({{"ok", true}, {"result", QJsonObject{{"message_id", int(sent.size())}}}});
    }
    if (method == "getUpdates" && r.method == "GET") {
        const QUrlQuery query(QUrl(QString::fromUtf8(r.path)).query());
        // A missing offset reads as 0, which confirms nothing.
        const qint64 offset = query.queryItemValue(QStringLiteral("offset")).toLongLong();
        pollOffsets << offset;
        // The offset is already recorded, but an error returns before updates are confirmed or
        // repeats are used up, so the next successful poll still delivers them.
        if (!pollErrors.empty()) {
            const int status = pollErrors.front();
            pollErrors.pop_front();
            return R::json({{"ok", false},
                            {"error_code", status},
                            {"description", "Conflict: terminated by other getUpdates request"}},
                           status);
        }
        // Updates before the offset are confirmed and gone.
        _updates.erase(std::remove_if(_updates.begin(), _updates.end(),
                                      [offset](const QJsonObject &u) { return u.value("update_id").toInteger() < offset; }),
                       _updates.end());
        // With 500 and 501 queued, offset 501 erases 500 and returns 501, which is sent again on
        // each poll until an offset of 502 or more arrives.
        QJsonArray result;
        for (const QJsonObject &u : std::as_const(_again))
            result << u;
        // Cleared after one use, so a repeat goes out in a single poll, ahead of the regular
        // updates.
        _again.clear();
        for (const QJsonObject &u : std::as_const(_updates))
            result << u;
        R reply = R::json({{"ok", true}, {"result", result}});
        // Only an empty result is held back. Its body is already built, so an update pushed during
        // the wait goes out with the next poll.
        if (result.isEmpty())
            reply.delayBeforeStatusMs = holdMs;
        return reply;
    }
    return R::json({{"ok", false}, {"error_code", 404}, {"description", "Not Found"}}, 404);
}
