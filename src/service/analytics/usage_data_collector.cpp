/*
 * Queues usage events in memory and uploads them as one gzip-compressed JSON array, on a timer and
 * once more at closing. logEvent serializes an event and appends it under a rising sequence
 * number; upload copies the queue, has _sendWithRetries post it, and removes the sent events only
 * after a success. The lock covers the copying and the trimming but not the network wait, so
 * events can be logged while an upload runs. The startup record takes a separate path: it is
 * hashed, posted once to the telemetry address and never queued.
 */
#include "service/analytics/usage_data_collector.h"

#include "util/global.h"
#include "util/async_mutex.h"
#include "util/extension_codec.h"
#include "db/preferences.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUuid>

#include "util/signal_latch.h"
#include "util/started_task.h"

#include <algorithm>
#include <memory>

#include <zlib.h>

namespace {
// Owns the single collector; after resetInstance() empties it, the next instance() call builds a
// new one.
std::unique_ptr<UsageDataCollector> &holder()
{
    static std::unique_ptr<UsageDataCollector> collector;
    return collector;
}

// The socket could not connect, broke, or the attempt timed out.
bool isConnectionFailure(QNetworkReply::NetworkError e)
{
    switch (e) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    // abort() ends a reply with this error, so an attempt cut off by abortAfter counts as a
    // connection failure and may be retried.
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    default:
        return false;
    }
}

// Replies are deleted from the event loop: Qt may still have events queued for them.
struct LaterDeleter {
    void operator()(QObject *o) const { o->deleteLater(); }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, LaterDeleter>;

// What is left of `limit` before `deadline` (a time on the clock of limits).
Ms remaining(const std::optional<qint64> &deadline, Ms limit)
{
    if (!deadline)
        return limit;
    // With a deadline of 10000, a clock at 9400 and a limit of 5000 ms this gives 600 ms. Past the
    // deadline it gives 0, never a negative time.
    return std::min(limit, Ms(std::max<qint64>(0, *deadline - Clock::forLimits().nowMs())));
}

// Aborts `reply` once `limit` has passed on the clock of limits, unless it
// has finished by then.
void abortAfter(QNetworkReply *reply, Ms limit)
{
    // Held weakly because the clock may be gone by the time the reply finishes.
    const QPointer<Clock> limits = &Clock::forLimits();
    const Clock::TimerId timer = limits->callLater(limit, reply, [reply] {
        if (!reply->isFinished())
            reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [limits, timer] {
        if (limits)
            limits->cancel(timer);
    });
}
} // namespace

UsageDataCollector &UsageDataCollector::instance()
{
    auto &c = holder();
    if (!c)
        c.reset(new UsageDataCollector());
    return *c;
}

void UsageDataCollector::resetInstance()
{
    holder().reset();
}

UsageDataCollector::UsageDataCollector()
    : _network(new QNetworkAccessManager(this)), _lock(std::make_unique<AsyncMutex>())
{
    connect(&_timer, &ClockTimer::timeout, this, [this]() { startTask(sendData(), QStringLiteral("Sending the usage data")); });
    _timer.start(uploadInterval);
}

UsageDataCollector::~UsageDataCollector() = default;

void UsageDataCollector::setServerAddress(const QUrl &baseUrl)
{
    _serverAddress = baseUrl;
}

QUrl UsageDataCollector::serverUrl() const
{
    if (_serverAddress.isEmpty())
        return {};
    QUrl base = _serverAddress;
    // Resolving a relative URL replaces everything after the last slash. Without this step a base
    // path "/api" would give "/analytics" instead of "/api/analytics".
    if (!base.path().endsWith(QLatin1Char('/')))
        base.setPath(base.path() + QLatin1Char('/'));
    return base.resolved(QUrl(QStringLiteral("analytics")));
}

QUrl UsageDataCollector::telemetryUrl() const
{
    const QUrl analytics = serverUrl();
    // The analytics URL has no trailing slash, so its last segment is replaced: "/api/analytics"
    // becomes "/api/telemetry".
    return analytics.isEmpty() ? QUrl() : analytics.resolved(QUrl(QStringLiteral("telemetry")));
}

QString UsageDataCollector::getUniqueId()
{
    Preferences &prefs = Preferences::instance();
    const QString stored = prefs.getString(QStringLiteral("installation_id")).value_or(QString());
    if (!stored.isEmpty())
        return stored;
    // The first 8 characters of a UUID are its first hex group, before any dash. The id is stored
    // at once, so later calls return the same one.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    prefs.setString(QStringLiteral("installation_id"), id);
    return id;
}

void UsageDataCollector::logEvent(const QString &event, const std::optional<QJsonObject> &parameters)
{
    OrderedJsonFields fields{
        {QStringLiteral("uniqueId"), getUniqueId()},
        {QStringLiteral("sessionId"), Global::sessionId()},
        {QStringLiteral("timestamp"), Clock::get().nowUtc().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"))},
        {QStringLiteral("event"), event}};
    if (parameters)
        fields.append({QStringLiteral("parameters"), *parameters});
    // Appending is one step on the event loop; an upload copies and trims the
    // queue in steps of its own, so no lock is needed here.
    _queue.append({_nextSeq++, orderedJsonObject(fields)});
    // A full queue loses its oldest events, which bounds memory when uploads keep failing or no
    // server address is set.
    if (_queue.size() > maxQueuedEvents)
        _queue.remove(0, _queue.size() - maxQueuedEvents);
}

void UsageDataCollector::logFileExtensionStats(const QString &event, const QMap<QString, qint64> &counts)
{
    static const QRegularExpression plain(QStringLiteral("^[a-z0-9]+$"));
    QJsonObject params;
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        // Only keys made of lower-case ASCII letters and digits are counted; an empty key or one
        // such as "tar.gz" is skipped.
        if (!plain.match(it.key()).hasMatch())
            continue;
        try {
            // An extension the codec rejects with invalid_argument is left out without losing the
            // other counts.
            params.insert(ExtensionCodec::extToIdString(it.key()), it.value());
        } catch (const std::invalid_argument &) {
        }
    }
    logEvent(event, params);
}

QList<QByteArray> UsageDataCollector::queuedEvents() const
{
    QList<QByteArray> events;
    for (const QueuedEvent &e : _queue)
        events.append(e.json);
    return events;
}

QCoro::Task<> UsageDataCollector::sendData()
{
    return upload(std::nullopt);
}

QCoro::Task<> UsageDataCollector::sendDataOnClose()
{
    // Stopped first, so that no periodic upload starts beside the closing one. The cap becomes a
    // fixed point in time, shared by all attempts and pauses.
    _timer.stop();
    return upload(Clock::forLimits().nowMs() + closeUploadCap.count());
}

QCoro::Task<> UsageDataCollector::upload(std::optional<qint64> deadline)
{
    if (_queue.isEmpty() || serverUrl().isEmpty())
        co_return;
    QPointer<UsageDataCollector> self(this);
    QList<QByteArray> records;
    quint64 lastSent = 0;
    {
        auto guard = co_await _lock->scopedLock();
        if (!self)
            co_return;
        for (const QueuedEvent &e : _queue)
            records.append(e.json);
        // The last sequence number marks what this upload covers. A count would not do, since
        // logEvent may trim the front of the queue meanwhile. If events 5 to 9 were sent and 10
        // was logged during the upload, removing all up to 9 leaves just 10.
        lastSent = _queue.isEmpty() ? 0 : _queue.last().seq;
    }
    // Each record is already a serialized JSON object, so joining them with commas inside brackets
    // gives a valid array.
    const QByteArray body = gzip('[' + records.join(',') + ']', 6);
    const bool sent = co_await _sendWithRetries(body, deadline);
    if (!self || !sent)
        co_return;
    auto guard = co_await _lock->scopedLock();
    if (!self)
        co_return;
    // Only what was sent leaves the queue; events recorded meanwhile stay.
    _queue.removeIf([lastSent](const QueuedEvent &e) { return e.seq <= lastSent; });
}

QCoro::Task<bool> UsageDataCollector::_sendWithRetries(QByteArray body, std::optional<qint64> deadline)
{
    QPointer<UsageDataCollector> self(this);
    // Taken over the compressed bytes, exactly as they are posted, and reused for each attempt
    // because the body does not change.
    const QByteArray hash = generateSecurityHashUsingBytes(body).toLatin1();
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const Ms timeout = remaining(deadline, attemptTimeout);
        if (timeout <= Ms(0))
            co_return false;
        QNetworkRequest request(serverUrl());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setRawHeader(QByteArrayLiteral("Content-Encoding"), QByteArrayLiteral("gzip"));
        request.setRawHeader(QByteArrayLiteral("X-Security-Hash"), hash);
        ReplyPtr reply(_network->post(request, body));
        abortAfter(reply.get(), timeout);
        QCoro::Task<> finished = waitForReply(reply.get());
        co_await finished;
        if (!self)
            co_return false;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // A status means that the server answered: 200 ends the upload, and another code is
        // retried after a pause. Without a status, a connection failure goes straight to the next
        // attempt and any other error gives up.
        if (status.isValid()) {
            if (status.toInt() == 200)
                co_return true;
            // The pause grows with the attempt: 2000 ms after the first, 4000 ms after the second.
            const Ms pause(2000 * attempt);
            // Gives up at once when the pause would not fit before the deadline, for example with
            // 1500 ms left and a pause of 2000 ms.
            if (deadline && remaining(deadline, pause) < pause)
                co_return false;
            co_await Clock::get().sleep(pause);
            if (!self)
                co_return false;
        } else if (!isConnectionFailure(reply->error())) {
            co_return false;
        }
    }
    co_return false;
}

QString UsageDataCollector::generateSecurityHashUsingBytes(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

QString UsageDataCollector::generateSecurityHash(const OrderedJsonFields &record) const
{
    OrderedJsonFields sorted = record;
    // Sorting by key makes the hash independent of the order in which the fields were added.
    std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QString text;
    for (const auto &[key, value] : sorted) {
        // Only values enter the text, strings without their JSON quotes: event "startup" and os
        // "linux" give "startuplinux", followed by the key. Changing this form changes the hash of
        // every record.
        const QString valueText = value.isString() ? value.toString() : QString::fromUtf8(jsonValueText(value));
        text += valueText;
    }
    text += _securityKey;
    return generateSecurityHashUsingBytes(text.toUtf8());
}

QString UsageDataCollector::hostOsName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("linux");
#else
    return QSysInfo::kernelType();
#endif
}

QCoro::Task<> UsageDataCollector::sendStartupEvent(QStringList remoteTypes)
{
    OrderedJsonFields fields{{QStringLiteral("event"), QStringLiteral("startup")},
                             {QStringLiteral("uniqueId"), getUniqueId()},
                             {QStringLiteral("version"), Global::appVersion()},
                             {QStringLiteral("os"), hostOsName()},
                             {QStringLiteral("remotes"), remoteTypes.join(QLatin1Char(','))}};
    return _telemetry(fields);
}

QCoro::Task<> UsageDataCollector::_telemetry(OrderedJsonFields fields)
{
    const QUrl url = telemetryUrl();
    // Without an address or a key nothing is sent, and the task finishes at once.
    if (url.isEmpty() || _securityKey.isEmpty())
        co_return;
    // The hash is computed before the field is appended, so it does not cover itself.
    fields.append({QStringLiteral("security_request_hash"), generateSecurityHash(fields)});
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    ReplyPtr reply(_network->post(request, orderedJsonObject(fields)));
    abortAfter(reply.get(), attemptTimeout);
    QCoro::Task<> finished = waitForReply(reply.get());
    co_await finished;
    // Whatever the answer: the next record goes a day later.
}

QByteArray UsageDataCollector::gzip(const QByteArray &data, int level)
{
    z_stream zs{};
    // 15 is the largest window, and adding 16 makes zlib write a gzip header and trailer instead
    // of its own.
    if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out;
    // deflateBound gives the worst-case size, so the single Z_FINISH call below can complete
    // without a loop that grows the buffer.
    out.resize(qsizetype(deflateBound(&zs, uLong(data.size()))) + 32);
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = uInt(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(qsizetype(zs.total_out));
    deflateEnd(&zs);
    // Only Z_STREAM_END means that the whole stream was written; any other result gives an empty
    // array rather than a truncated one.
    return rc == Z_STREAM_END ? out : QByteArray();
}
