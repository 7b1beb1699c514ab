#pragma once

#include "fake_http_server.h"

#include <QHash>
#include <QJsonObject>
#include <QStringList>

#include <deque>

// The Telegram Bot API on 127.0.0.1, as far as the application uses it:
// getUpdates (updates at or after the offset; an empty result after a short
// hold, as a long poll that timed out), sendMessage (recorded), 401 for
// another token and scripted error answers (409 "Conflict") for polls.
class FakeTelegramApi : public QObject {
    Q_OBJECT
public:
    explicit FakeTelegramApi(QByteArray token, QObject *parent = nullptr);
    bool listen() { return _server.listen(); }
    QString baseAddress() const { return _server.url().toString(); }
    FakeHttpServer &server() { return _server; }

    // Queues a message update; `date` is Unix seconds.
    qint64 pushMessage(qint64 chatId, const QString &text, qint64 date, std::optional<qint64> fromId = std::nullopt,
                       const QString &chatType = QStringLiteral("private"));
    // Queues an update of another kind (an edited message).
    qint64 pushOther(qint64 chatId, const QString &text, qint64 date);
    // The next poll hands out the update pushed as `updateId` once more,
    // whatever the offset (as after a fault of Telegram's), under the id
    // `asId` when given (a forged one).
    void redeliver(qint64 updateId, std::optional<qint64> asId = std::nullopt);
    // The next polls answer these statuses, one each, in order.
    std::deque<int> pollErrors;
    int holdMs = 30;

    QList<QJsonObject> sent; // sendMessage bodies
    QStringList sentTexts() const;
    QList<qint64> pollOffsets;
    int pollCount() const { return int(pollOffsets.size()); }

Q_SIGNALS:
    void messageSent();

private:
    FakeHttpServer::Response answer(const FakeHttpServer::Request &r);
    FakeHttpServer _server;
    QByteArray _token;
    QList<QJsonObject> _updates;
    QHash<qint64, QJsonObject> _pushed; // every update pushed, by id
    QList<QJsonObject> _again; // handed out by the next poll, offset or not
    qint64 _nextId = 500;
};
