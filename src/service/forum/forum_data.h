#pragma once

#include "util/clock.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

class QNetworkAccessManager;

// One topic of the feature forum's topic listing.
struct ForumTopicSummary {
    qint64 id = 0;
    QString title;
    QString excerpt;
    int replyCount = 0;
    int voteCount = 0;
    QString url;
    bool hasAcceptedAnswer = false;

    // One element of the listing's "topics"; `base` is the forum's address.
    static ForumTopicSummary fromJson(const QJsonObject &json, const QString &base);
};

// What reading the listing gave: the topics, or the text of the failure.
struct ForumTopicsResult {
    std::optional<QList<ForumTopicSummary>> topics;
    QString error;
};

// What reading one topic gave: its first post as plain text (nullopt when the
// forum has none for it), or a failure of the request itself.
struct ForumTopicBody {
    std::optional<QString> body;
    bool failed = false; // network or decoding failure
};

// Reads the feature forum's public JSON pages below one base address (an
// address without a trailing "/"). Every request is limited to kTimeLimit.
class ForumData : public QObject {
    Q_OBJECT
public:
    static constexpr Ms kTimeLimit{30000};

    explicit ForumData(QString baseAddress, QObject *parent = nullptr);
    QString baseAddress() const { return _base; }

    // The feature category's topics in the listing's order.
    QCoro::Task<ForumTopicsResult> fetchFeatureTopics();
    // The first post of topic `id` (none for an id of 0 or less, without a request).
    QCoro::Task<ForumTopicBody> fetchTopicBody(qint64 id);

    // A JSON value as plain text: tags removed, runs of white space as one
    // blank, trimmed; "" for anything but a text.
    static QString cleanText(const QJsonValue &value);
    // A topic's web page: base/t/<slug>/<id>, the slug percent-encoded; the
    // base itself for id 0.
    static QString topicUrl(const QString &base, const QString &slug, qint64 id);
    // Whether `url` may be opened in the browser: https on the forum's host.
    static bool mayOpen(const QUrl &url, const QString &base);
    // `address` without trailing "/".
    static QString normalizedBase(const QString &address);

private:
    struct Response {
        int status = 0;
        QByteArray body;
        QString error; // transport failure or time-out
    };
    QCoro::Task<Response> get(QString path);

    QString _base;
    QNetworkAccessManager *_network;
};
