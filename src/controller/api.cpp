#include "controller/api.h"
#include "controller/api_listing.h"

#include "controller/connection_controller.h"
#include "util/app_network.h"
#include "util/dprint.h"
#include "util/listing_worker.h"
#include "util/http_client.h"
#include "util/rclone_path.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro6/qcoro/qcorofuture.h>
#include "util/signal_latch.h"

#include <QPointer>
#include <QScopeGuard>
#include <qcoro6/qcoro/qcorotimer.h>

#include <QTimer>

#include <limits>
#include <memory>

// ---- The request frame ------------------------------------------------------

namespace {
const QString kInfo = QStringLiteral("INFO");
const QString kError = QStringLiteral("ERROR");

bool isShort(API::Timing timing)
{
    return timing == API::Timing::Short || timing == API::Timing::Poll;
}

// Every rc call goes through our own HTTP client (a fraction of Qt's CPU
// per call), whose connections come in kinds so that calls never queue
// behind calls of another kind: short calls, the job monitor's polls
// (several a second, which must go on while short calls wait for a slow
// remote), long ones (listings, sizes, config creation waiting for a
// browser), and the comparison's walk, which lists hundreds of folders a
// second. Calls that accept any certificate have clients of their own: a
// later checked call never goes over a connection whose certificate was let
// through.
HttpReply *startRequest(const QNetworkRequest &request, const QByteArray &body, API::Timing timing,
                        bool acceptAnyCertificate, bool get)
{
    const char *kind = "rc-long";
    if (timing == API::Timing::Short)
        kind = "rc";
    else if (timing == API::Timing::Poll)
        kind = "rc-polls";
    else if (timing == API::Timing::LongOwnConnections)
        kind = "rc-listings";
    const qint64 maxBody = isShort(timing) ? API::kShortReplyLimit : API::kLongReplyLimit;
    return appHttpClient(kind, acceptAnyCertificate).send(request, get ? "GET" : "POST", body, maxBody);
}

// The limits of one call in flight (see API::Timing), on the process clock.
// They count from the moment the call is made.
class CallWatch : public std::enable_shared_from_this<CallWatch> {
public:
    enum class End { None, Limit, Silence, TooSlow };

    CallWatch(HttpReply *reply, API::Timing timing)
        : _reply(reply)
        , _timing(timing)
        // core/command writes the command's output as the command runs (a
        // dry run's lines, as slow as the remote it walks): its pace is the
        // command's, and only the silence limit holds.
        , _paced(!reply->url().path().endsWith(QLatin1String("/core/command")))
    {
    }

    void start()
    {
        HttpReply *r = _reply;
        const std::weak_ptr<CallWatch> weak = weak_from_this();
        const auto on = [weak](void (CallWatch::*step)()) {
            return [weak, step]() {
                if (const std::shared_ptr<CallWatch> self = weak.lock())
                    (self.get()->*step)();
            };
        };
        _lastNews = Clock::forLimits().nowMs();
        if (isShort(_timing)) {
            schedule(API::kTimeLimit.count());
            return;
        }
        QObject::connect(r, &QNetworkReply::requestSent, r, on(&CallWatch::sent));
        QObject::connect(r, &QNetworkReply::metaDataChanged, r, on(&CallWatch::headCame));
        QObject::connect(r, &QNetworkReply::readyRead, r, on(&CallWatch::bodyCame));
        _peerNews = r->peerNews();
        if (_timing != API::Timing::LongAwaitingUser)
            arm();
    }
    void stop()
    {
        if (_timer && _clock)
            _clock->cancel(_timer);
        _timer = 0;
    }
    End ended() const { return _ended; }
    QString why() const
    {
        switch (_ended) {
        case End::None:
            break;
        case End::Limit:
            return QStringLiteral("TimeoutException: no reply within %1 seconds").arg(API::kTimeLimit.count() / 1000);
        case End::Silence:
            return QStringLiteral("TimeoutException: no data from rclone for %1 seconds")
                .arg(API::kSilenceLimit.count() / 1000);
        case End::TooSlow:
            return QStringLiteral("TimeoutException: the reply came slower than %1 KB a second (%2 bytes in %3 "
                                  "seconds)")
                .arg(API::kProgressFloor / 1024)
                .arg(_received)
                .arg((_endedAt - _headAt) / 1000);
        }
        return QString();
    }

private:
    void sent()
    {
        _sent = true;
        if (_timer)
            queueMoved();
    }
    void headCame()
    {
        _headAt = _lastNews = Clock::forLimits().nowMs();
        arm();
    }
    void bodyCame()
    {
        _lastNews = Clock::forLimits().nowMs();
        _received = _reply->bytesAvailable();
        arm();
    }
    qint64 silenceEnd() const { return _lastNews + API::kSilenceLimit.count(); }
    // When the body, at the floor's pace, ends its grace.
    qint64 floorEnd() const
    {
        return _headAt < 0 || !_paced ? std::numeric_limits<qint64>::max()
                           : _headAt + API::kSilenceLimit.count() + _received * 1000 / API::kProgressFloor;
    }
    void arm() { schedule(std::min(silenceEnd(), floorEnd()) - Clock::forLimits().nowMs()); }
    void schedule(qint64 ms)
    {
        stop();
        _clock = &Clock::forLimits();
        const std::weak_ptr<CallWatch> weak = weak_from_this();
        _timer = _clock->callLater(Ms(std::max<qint64>(0, ms)), _reply, [weak]() {
            if (const std::shared_ptr<CallWatch> self = weak.lock())
                self->expire();
        });
    }
    void expire()
    {
        _timer = 0;
        if (isShort(_timing)) {
            end(End::Limit);
            return;
        }
        if (!_sent && queueMoved())
            return;
        end(floorEnd() <= silenceEnd() ? End::TooSlow : End::Silence);
    }
    // While a call waits for a connection, every answer rclone gives to the
    // calls ahead of it starts its silence again: rclone is not silent, it
    // is busy with those. Whether one came is looked at when the call's
    // time is up and when its request goes out.
    bool queueMoved()
    {
        const quint64 news = _reply->peerNews();
        if (news == _peerNews)
            return false;
        _peerNews = news;
        _lastNews = Clock::forLimits().nowMs();
        arm();
        return true;
    }
    void end(End why)
    {
        _ended = why;
        _endedAt = Clock::forLimits().nowMs();
        _reply->abort();
    }

    HttpReply *const _reply;
    const API::Timing _timing;
    const bool _paced; // the body keeps the floor of progress
    End _ended = End::None;
    QPointer<Clock> _clock; // a clock that ends takes its timers with it
    Clock::TimerId _timer = 0;
    bool _sent = false;
    quint64 _peerNews = 0;
    qint64 _lastNews = 0; // when a byte last came, or the call was made
    qint64 _headAt = -1; // when the head came
    qint64 _received = 0; // bytes of the body
    qint64 _endedAt = 0;
};

QString basicCredential(bool useAccount, const QString &user, const QString &password)
{
    if (!useAccount)
        return QString();
    return QString::fromLatin1((user + QLatin1Char(':') + password).toUtf8().toBase64());
}

API::Headers headersFor(const QString &credential)
{
    return {{QByteArrayLiteral("Authorization"), QByteArrayLiteral("Basic ") + credential.toLatin1()},
            {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}};
}

QUrl endpointUrl(const QString &endpoint)
{
    return QUrl(API::serverURL() + QLatin1Char('/') + endpoint);
}

QString statusLine(const QString &prefix, int status)
{
    return prefix + QString::number(status);
}
}

QString API::serverURL()
{
    const auto c = ConnectionController::instance().selectedConnection();
    return c ? c->remoteAddress : QString();
}

QString API::getCredential()
{
    const auto c = ConnectionController::instance().selectedConnection();
    return c ? basicCredential(c->useAccount, c->userName, c->password) : QString();
}

QString API::getCredential(const ConnectionInfo &connection)
{
    return basicCredential(connection.useAccount, connection.testUserName(), connection.testPassword());
}

API::Headers API::httpHeader()
{
    return headersFor(getCredential());
}

bool API::disableSSLVerification()
{
    const auto c = ConnectionController::instance().selectedConnection();
    return c && c->disableSSLVerification;
}

JsonMap API::buildOptions(bool dirsOnly, bool filesOnly, bool showHash, std::optional<QString> hashType)
{
    JsonMap opt;
    opt.insert(QStringLiteral("showOrigIDs"), true);
    opt.insert(QStringLiteral("showHash"), showHash);
    if (dirsOnly)
        opt.insert(QStringLiteral("dirsOnly"), true);
    if (filesOnly)
        opt.insert(QStringLiteral("filesOnly"), true);
    if (showHash) {
        QJsonArray types;
        if (hashType)
            types.append(*hashType);
        opt.insert(QStringLiteral("hashTypes"), types);
    }
    return opt;
}

std::function<bool(const QString &)> &API::dropboxBusinessHook()
{
    static std::function<bool(const QString &)> hook;
    return hook;
}

QString API::prepareFs(const QString &name)
{
    // A remote whose path starts at its "/" ("left:/") is sent as it is.
    if (isLocalFs(name) || name.endsWith(QLatin1String(":/")))
        return name;
    QString fs = name.endsWith(QLatin1Char(':')) ? name : name + QLatin1Char(':');
    const auto &business = dropboxBusinessHook();
    if (business && business(deleteColonInString(name)))
        fs += QLatin1Char('/');
    return fs;
}

QString API::preparedFs(const Place &place)
{
    return prepareFs(place.rcFs());
}

JsonMap API::placeFields(const Place &place)
{
    JsonMap fields;
    fields.insert(QStringLiteral("fs"), preparedFs(place));
    fields.insert(QStringLiteral("remote"), place.rcPath());
    return fields;
}

std::optional<QJsonObject> API::decodeObject(const QByteArray &body, QString *error)
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
    if (err.error != QJsonParseError::NoError) {
        *error = QStringLiteral("FormatException: ") + err.errorString();
        return std::nullopt;
    }
    if (!doc.isObject()) {
        *error = QStringLiteral("FormatException: the reply is not a JSON object");
        return std::nullopt;
    }
    return doc.object();
}

QCoro::Task<API::Reply> API::post(QString endpoint, QByteArray body, Timing timing)
{
    const QUrl url = endpointUrl(endpoint);
    const Headers headers = httpHeader();
    const bool anyCertificate = disableSSLVerification();
    co_return co_await send(url, body, headers, anyCertificate, timing);
}

QCoro::Task<API::Reply> API::postTo(ConnectionInfoPtr connection, QString endpoint, QByteArray body, Timing timing)
{
    if (!connection)
        co_return co_await post(endpoint, body, timing);
    const QUrl url(connection->remoteAddress + QLatin1Char('/') + endpoint);
    const Headers headers =
        headersFor(basicCredential(connection->useAccount, connection->userName, connection->password));
    co_return co_await send(url, body, headers, connection->disableSSLVerification, timing);
}

namespace {
// Whether `url` goes to the server at `address` (scheme, host and port).
bool sameOrigin(const QUrl &url, const QString &address)
{
    const QUrl base(address);
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    return base.isValid() && url.scheme() == base.scheme() && url.host() == base.host()
        && url.port(defaultPort) == base.port(defaultPort);
}
} // namespace

QCoro::Task<API::Reply> API::send(QUrl url, QByteArray body, Headers headers, bool acceptAnyCertificate,
                                  Timing timing, bool get)
{
    // What the selected rclone's calls meet is what its connection shows.
    const QPointer<ConnectionController> connections(&ConnectionController::instance());
    ConnectionInfoPtr selected = connections->selectedConnection();
    if (selected && !sameOrigin(url, selected->remoteAddress))
        selected.reset();
    const quint64 mark = connections->answerMark();
    Reply reply = co_await exchange(url, body, headers, acceptAnyCertificate, timing, get);
    if (selected && connections) {
        if (!reply.transportFailed() && reply.status > 0)
            connections->noteAnswered(selected);
        else if (reply.unanswered())
            connections->noteUnreachable(selected, reply.error, mark);
    }
    co_return reply;
}

QCoro::Task<API::Reply> API::exchange(QUrl url, QByteArray body, Headers headers, bool acceptAnyCertificate,
                                      Timing timing, bool get)
{
    if (appNetworkClosed()) {
        Reply closed;
        closed.error = QStringLiteral("Operation canceled");
        co_return closed;
    }
    QNetworkRequest request(url);
    for (const auto &[name, value] : std::as_const(headers))
        request.setRawHeader(name, value);

    std::unique_ptr<HttpReply, QScopedPointerDeleteLater> reply(
        startRequest(request, body, timing, acceptAnyCertificate, get));

    HttpReply *r = reply.get();
    const auto watch = std::make_shared<CallWatch>(r, timing);
    watch->start();

    const QPointer<HttpReply> alive(r);
    QCoro::Task<> finished = waitForReply(r);
    co_await finished;
    watch->stop();

    Reply out;
    if (!alive) {
        // Deleted with its client as the application closes: nothing of it
        // may be read any more.
        (void)reply.release();
        out.error = QStringLiteral("Operation canceled");
        co_return out;
    }
    if (watch->ended() != CallWatch::End::None) {
        out.timedOut = true;
        out.error = watch->why();
        co_return out;
    }
    // Any error is a transport or protocol failure (a status reply is none),
    // whatever status the head had: a reply cut short or malformed is never
    // taken for a status with the body read so far.
    const QNetworkReply::NetworkError err = reply->error();
    if (err != QNetworkReply::NoError) {
        out.error = reply->errorString();
        out.sslError = err == QNetworkReply::SslHandshakeFailedError;
        out.socketError = err == QNetworkReply::ConnectionRefusedError || err == QNetworkReply::RemoteHostClosedError
            || err == QNetworkReply::HostNotFoundError || err == QNetworkReply::TimeoutError
            || err == QNetworkReply::TemporaryNetworkFailureError
            || err == QNetworkReply::NetworkSessionFailedError || err == QNetworkReply::UnknownNetworkError;
        co_return out;
    }
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    std::vector<QByteArray> pieces = reply->takeBodyPieces();
    if (pieces.size() == 1) {
        out.body = std::move(pieces.front());
    } else if (pieces.size() > 1) {
        // A body of many megabytes: joined on the listing worker, as copying
        // (and first touching) tens of megabytes would hold the UI loop.
        QFuture<QByteArray> joining = QtConcurrent::run(
            &listingWorker(), [pieces = std::move(pieces)]() { return HttpReply::joined(pieces); });
        out.body = co_await joining;
    }
    co_return out;
}

QString API::bodyExcerpt(const QByteArray &body)
{
    // Cut the bytes first: a huge body is never decoded whole. Four bytes
    // per character at most in UTF-8.
    const qsizetype bytes = qsizetype(kBodyExcerptLimit) * 4;
    const QString text = QString::fromUtf8(body.size() > bytes ? body.left(bytes) : body);
    if (text.size() <= kBodyExcerptLimit && body.size() <= bytes)
        return text;
    return text.left(kBodyExcerptLimit) + QStringLiteral("… (%1 bytes in all)").arg(body.size());
}

bool API::logTransportError(const QString &method, const QString &error, bool dialog)
{
    if (error.contains(QLatin1String("Too many open files"))) {
        appLogError(method
                    + QStringLiteral(" - Error: Too many open files: this process has reached the system's limit of "
                                     "open files. Raise the limit (ulimit -n, or LimitNOFILE for a service), run "
                                     "fewer transfers at once, then restart Tarnvale."));
        if (dialog)
            TooManyOpenFilesDialog::show();
        return true;
    }
    appLogError(method + QStringLiteral(" - Error: ") + error);
    return false;
}

// ---- Folder listing ------------------------------------------------------------

namespace {
struct CacheEntry {
    QList<FileItemPtr> fileItems;
    QDateTime createdAt;
    quint64 serial = 0;
    bool isExpired() const { return createdAt.msecsTo(Clock::get().now()) > API::kCacheLifetime.count(); }
};

QHash<QString, CacheEntry> &fileItemCache()
{
    static QHash<QString, CacheEntry> cache;
    return cache;
}

quint64 g_cacheSerial = 0;

QString flagText(bool v)
{
    return v ? QStringLiteral("true") : QStringLiteral("false");
}

// `entry` as an entry of `folder`: its remote, rclone and parent.
void adoptInto(FileItem &entry, const FileItemPtr &folder)
{
    entry.Remote = folder->Remote;
    entry.connection = folder->connection;
    entry.parent = folder;
    entry.remoteItem = folder->remoteItem;
}

// One attempt's reply turned into entries; nullopt and `error` on any fault.
// Each entry's Path is its place's, read from rclone's (relative to the fs)
// in the listed folder's fs.
std::optional<QList<FileItemPtr>> decodeListing(const QByteArray &body, const FileItemPtr &folder,
                                                const Place &listed, QString *error)
{
    auto items = FileItem::listFromJson(body, error);
    if (!items)
        return std::nullopt;
    for (const FileItemPtr &item : std::as_const(*items)) {
        if (!item->ID)
            item->ID = item->Path;
        item->Path = listed.atRcPath(item->Path).path();
        adoptInto(*item, folder);
    }
    return items;
}

constexpr qsizetype kBackgroundDecodeBytes = 256 * 1024;

// A listing of a whole folder under way. A listing of the same folder's
// subfolders asked meanwhile (the explorer's tree lists the folder its
// list opens, a picker the folder it shows) takes them from its answer
// instead of having rclone read the folder a second time beside it.
struct ListingUnderWay {
    SignalLatch done;
    std::optional<QList<FileItemPtr>> items;
};

QHash<QString, std::shared_ptr<ListingUnderWay>> &listingsUnderWay()
{
    static QHash<QString, std::shared_ptr<ListingUnderWay>> all;
    return all;
}

// A listing's folder, on its own rclone, as the call names it.
QString listingKey(const Place &folder)
{
    const ConnectionInfoPtr &rclone = folder.connection();
    return (rclone ? rclone->remoteAddress : API::serverURL()) + QLatin1Char('\n')
        + QString::fromUtf8(API::placeFields(folder).toJson());
}

// The subfolders of a listing of `folder`, as a listing of them alone
// gives them to `folder`.
QList<FileItemPtr> subfoldersOf(const QList<FileItemPtr> &entries, const FileItemPtr &folder)
{
    QList<FileItemPtr> out;
    for (const FileItemPtr &entry : entries) {
        if (!entry->IsDir)
            continue;
        auto copy = std::make_shared<FileItem>(*entry);
        adoptInto(*copy, folder);
        out << copy;
    }
    return out;
}

// What a worker thread made of a big reply.
struct DecodedListing {
    bool decoded = false;
    QString error;
};

}

std::optional<QString> rcloneErrorText(const API::Reply &reply)
{
    if (reply.transportFailed() || reply.body.isEmpty())
        return std::nullopt;
    const QJsonObject o = QJsonDocument::fromJson(reply.body).object();
    const QString text = o.value(QStringLiteral("error")).toString();
    if (text.isEmpty())
        return std::nullopt;
    return API::bodyExcerpt(text.toUtf8());
}

QString API::fileItemCacheKey(const FileItem &folder, bool dirsOnly, bool filesOnly)
{
    return serverURL() + QLatin1Char('|') + folder.Remote.value_or(QString()) + QLatin1Char(':') + folder.Path
        + QLatin1Char(':') + flagText(dirsOnly) + QLatin1Char(':') + flagText(filesOnly);
}

int API::fileItemCacheSize()
{
    return static_cast<int>(fileItemCache().size());
}

void API::clearFileItemCache()
{
    fileItemCache().clear();
}

QCoro::Task<std::optional<QList<FileItemPtr>>> API::tryFetchChildFileItems(FileItemPtr folder, bool dirsOnly,
                                                                           bool filesOnly,
                                                                           std::optional<QString> hashType,
                                                                           int maxRetries, bool useCache)
{
    co_return co_await fetchChildFileItemsOrFailure(folder, dirsOnly, filesOnly, hashType, maxRetries, useCache,
                                                    nullptr);
}

QCoro::Task<std::optional<QList<FileItemPtr>>> fetchChildFileItemsOrFailure(FileItemPtr folder, bool dirsOnly,
                                                                            bool filesOnly,
                                                                            std::optional<QString> hashType,
                                                                            int maxRetries, bool useCache,
                                                                            QString *failure)
{
    std::optional<QString> cacheKey;
    if (useCache) {
        cacheKey = API::fileItemCacheKey(*folder, dirsOnly, filesOnly);
        const auto it = fileItemCache().constFind(*cacheKey);
        if (it != fileItemCache().constEnd() && !it->isExpired())
            co_return it->fileItems;
    }
    const std::optional<Place> listed = placeOf(*folder, ConnectionController::instance().selectedConnection());
    if (!listed) {
        appLogError(QStringLiteral("fetchChildFileItems - the folder climbs above its top: ") + folder->Path);
        if (failure)
            *failure = QStringLiteral("the folder climbs above its top");
        co_return std::nullopt;
    }
    // Only a plain listing is shared: no hashes, files and folders alike.
    const QString shareKey = !filesOnly && !hashType ? listingKey(*listed) : QString();
    if (dirsOnly && !shareKey.isEmpty()) {
        if (const std::shared_ptr<ListingUnderWay> under = listingsUnderWay().value(shareKey)) {
            SignalLatch latch;
            latch.watch(&under->done, &SignalLatch::released);
            if (!under->done.isReleased())
                co_await latch.wait();
            // Where the whole listing failed, this one asks for itself.
            if (under->items)
                co_return subfoldersOf(*under->items, folder);
        }
    }
    std::optional<QList<FileItemPtr>> items;
    std::shared_ptr<ListingUnderWay> sharing;
    if (!dirsOnly && !shareKey.isEmpty() && !listingsUnderWay().contains(shareKey)) {
        sharing = std::make_shared<ListingUnderWay>();
        listingsUnderWay().insert(shareKey, sharing);
    }
    // Released however this ends; the entries are set only where it
    // succeeded.
    const auto settle = qScopeGuard([&sharing, &shareKey] {
        if (!sharing)
            return;
        if (listingsUnderWay().value(shareKey) == sharing)
            listingsUnderWay().remove(shareKey);
        sharing->done.release();
    });
    ListingDecoder decode = [&items, folder, listed](const QByteArray &body, QString *error) {
        items = decodeListing(body, folder, *listed, error);
        return items.has_value();
    };
    QCoro::Task<bool> listing =
        fetchListing(folder, dirsOnly, filesOnly, std::move(hashType), FileItem::MimeTypes::Listed,
                     API::Timing::Long, maxRetries, std::move(decode), failure);
    if (!co_await listing)
        co_return std::nullopt;
    if (cacheKey) {
        const quint64 serial = ++g_cacheSerial;
        fileItemCache().insert(*cacheKey, CacheEntry{*items, Clock::get().now(), serial});
        const QString key = *cacheKey;
        Clock::get().callLater(API::kCacheLifetime, nullptr, [key, serial]() {
            auto &cache = fileItemCache();
            const auto it = cache.constFind(key);
            if (it != cache.constEnd() && it->serial == serial)
                cache.erase(it);
        });
    }
    if (sharing)
        sharing->items = items;
    co_return items;
}

QCoro::Task<bool> fetchListing(FileItemPtr folder, bool dirsOnly, bool filesOnly, std::optional<QString> hashType,
                               FileItem::MimeTypes mimeTypes, API::Timing timing, int maxRetries,
                               ListingDecoder decode, QString *failure)
{
    using Reply = API::Reply;
    if (!folder->Remote)
        co_return false;
    // The folder's place writes the pair: "left:/" and "x" for "/x" on a
    // remote that reads a leading "/" as its own top.
    const std::optional<Place> place = placeOf(*folder, ConnectionController::instance().selectedConnection());
    if (!place) {
        appLogError(QStringLiteral("fetchChildFileItems - the folder climbs above its top: ") + folder->Path);
        if (failure)
            *failure = QStringLiteral("the folder climbs above its top");
        co_return false;
    }

    JsonMap body = API::placeFields(*place);
    JsonMap opt = API::buildOptions(dirsOnly, filesOnly, hashType.has_value(), hashType);
    if (mimeTypes == FileItem::MimeTypes::Omitted)
        opt.insert(QStringLiteral("noMimeType"), true);
    body.insert(QStringLiteral("opt"), opt);
    const QByteArray bodyText = body.toJson();
    // Listed by the folder's own rclone.
    const ConnectionInfoPtr rclone = place->connection();

    int attempt = 0;
    Ms pause(1000);
    while (attempt < maxRetries) {
        ++attempt;
        const Reply reply = co_await API::postTo(rclone, QStringLiteral("operations/list"), bodyText, timing);
        QString error;
        if (reply.transportFailed()) {
            error = reply.error;
        } else if (reply.status != 200) {
            error = QStringLiteral("Exception: Failed to load file items: %1, %2").arg(reply.status).arg(folder->Path);
        } else {
            // A big reply is decoded on a worker thread so that the UI loop
            // keeps running while 100,000 entries are decoded; `decode` lives
            // in this frame, which waits for the worker.
            bool decoded = false;
            if (reply.body.size() < kBackgroundDecodeBytes) {
                decoded = decode(reply.body, &error);
            } else {
                const QByteArray replyBody = reply.body;
                QFuture<DecodedListing> decoding = QtConcurrent::run(&listingWorker(), [replyBody, &decode]() {
                    DecodedListing d;
                    d.decoded = decode(replyBody, &d.error);
                    return d;
                });
                const DecodedListing outcome = co_await decoding;
                decoded = outcome.decoded;
                error = outcome.error;
            }
            if (decoded)
                co_return true;
        }
        appLogError(QStringLiteral("fetchChildFileItems - An error occurred: ") + error);
        if (failure)
            *failure = rcloneErrorText(reply).value_or(error);
        // A listing that went silent for the whole silence limit is not
        // tried again: each try would hold the screen as long once more.
        if (reply.timedOut)
            break;
        if (attempt < maxRetries) {
            co_await Clock::get().sleep(pause);
            pause = std::min(pause * 2, Ms(5000));
        }
    }
    if (attempt > 0) {
        addAPICallLog(GlobalWidgetRef::get(), kError, QStringLiteral("File List"), OperationStatus::failed,
                      QStringLiteral("Failed to fetch file items after %1 attempts: %2:%3")
                          .arg(attempt)
                          .arg(folder->Remote.value_or(QString()), folder->Path));
    }
    co_return false;
}

QCoro::Task<QList<FileItemPtr>> API::fetchChildFileItems(FileItemPtr folder, bool dirsOnly, bool filesOnly,
                                                         std::optional<QString> hashType, int maxRetries,
                                                         bool useCache)
{
    const std::optional<QList<FileItemPtr>> items =
        co_await tryFetchChildFileItems(folder, dirsOnly, filesOnly, hashType, maxRetries, useCache);
    co_return items.value_or(QList<FileItemPtr>());
}

// ---- Version test ------------------------------------------------------------------

QCoro::Task<GetVersionResult> API::getVersion(ConnectionInfoPtr connection, QPointer<QObject> handle)
{
    const QString op = QStringLiteral("getVersion");
    const QUrl url(connection->testAddress() + QStringLiteral("/core/version"));
    const Headers headers = headersFor(
        basicCredential(connection->useAccount, connection->testUserName(), connection->testPassword()));
    const Reply reply = co_await send(url, QByteArrayLiteral("{}"), headers, connection->disableSSLVerification,
                                      Timing::Short);

    GetVersionResult result;
    const auto fail = [&connection]() {
        connection->setOs(QStringLiteral("N/A"));
        connection->rcloneVersion = QStringLiteral("N/A");
    };
    if (reply.transportFailed()) {
        fail();
        result.error = reply.error;
        result.unanswered = reply.unanswered();
        if (reply.timedOut) {
            appLogError(QStringLiteral("❌ getVersion - Error: Request timed out"));
            if (handle)
                addAPICallLog(handle, kError, QStringLiteral("getVersion timed out"), OperationStatus::exception,
                              reply.error);
        } else if (reply.sslError && connection->disableSSLVerification) {
            appLogError(QStringLiteral("❌ getVersion - Error: ClientException (possibly SSL related despite disable "
                                       "flag): ")
                        + reply.error);
            if (handle)
                addAPICallLog(handle, kError, QStringLiteral("getVersion SSL Error Despite Disable"),
                              OperationStatus::exception,
                              QStringLiteral("ClientException: ") + reply.error + QStringLiteral(", uri=")
                                  + url.toString());
        } else {
            appLogError((reply.socketError ? QStringLiteral("❌ getVersion - Error: SocketException: ")
                                           : QStringLiteral("❌ getVersion - Error: "))
                        + reply.error);
            if (handle)
                addAPICallLog(handle, kError, op, OperationStatus::exception, reply.error);
        }
        co_return result;
    }

    result.completed = true;
    result.statusCode = reply.status;
    const QString bodyText = bodyExcerpt(reply.body);
    if (reply.status != 200) {
        fail();
        appLogError(QStringLiteral("❌ Failed to getVersion. Status Code: %1, Response: %2").arg(reply.status).arg(bodyText));
        addAPICallLog(handle, kError, op, OperationStatus::failed, statusLine(QStringLiteral("Status Code: "), reply.status));
        result.error = QStringLiteral("Failed to getVersion. Response: ") + bodyText;
        co_return result;
    }
    QString error;
    auto obj = decodeObject(reply.body, &error);
    // Only a reply that names a version is one of rclone's.
    if (obj && !(obj->value(QLatin1String("version")).isString()
                 && !obj->value(QLatin1String("version")).toString().isEmpty())) {
        error = QStringLiteral("FormatException: \"version\" is missing or not a text");
        obj.reset();
    }
    if (!obj) {
        // A 200 that is no JSON object is a transport failure.
        fail();
        appLogError(QStringLiteral("❌ getVersion - Error: ") + error);
        if (handle)
            addAPICallLog(handle, kError, op, OperationStatus::exception, error);
        result.completed = false;
        result.statusCode = 0;
        result.error = error;
        co_return result;
    }
    connection->setOs(obj->value(QLatin1String("os")).toString());
    connection->rcloneVersion = obj->value(QLatin1String("version")).toString();
    addAPICallLog(handle, kInfo, op, OperationStatus::success, bodyText);
    co_return result;
}
