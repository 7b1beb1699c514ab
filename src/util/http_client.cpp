#include "util/http_client.h"

#include "util/curl_library.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QNetworkRequest>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <QtConcurrent/QtConcurrentRun>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

// ---- One transfer on libcurl's side ---------------------------------------------

struct HttpReply::Transfer {
    HttpClient *client = nullptr;
    CURL *easy = nullptr;
    HttpReply *reply = nullptr;
    curl_slist *headers = nullptr;
    QByteArray url;
    char error[CURL_ERROR_SIZE] = {};

    // What has happened and is not yet handed on (signals wait until
    // libcurl has returned: a slot may abort or start calls).
    bool touched = false;
    bool connecting = false;
    bool sent = false;
    bool onConnection = false; // the request has its connection
    bool headCame = false;
    bool bodyCame = false;
    bool news = false; // bytes came from the peer

    // The head being read (interim heads are read and dropped).
    int status = 0;
    QByteArray reason;
    QList<QPair<QByteArray, QByteArray>> rawHeaders;
    qint64 contentLength = -1;
    bool finalHead = false;
    int headerLines = 0;
    qint64 headBytes = 0;

    int socketErrno = 0; // why a socket could not be opened
    // libcurl closes dead kept connections with the handle of the transfer
    // that looks for one, and a failure while closing (a TLS goodbye on a
    // connection the peer dropped) lands in that transfer's error text and
    // system error. An error text there before the transfer opened its
    // connection or sent its request, and the system error as the request
    // went out, are no news of the transfer's own.
    bool staleText = false;
    long errnoAtSend = 0;
    // A fault found here rather than by libcurl.
    int failure = QNetworkReply::NoError;
    QString failureText;

    // Ready for the next request.
    void reset(HttpReply *next)
    {
        reply = next;
        touched = connecting = sent = onConnection = headCame = bodyCame = news = false;
        status = 0;
        reason.clear();
        rawHeaders.clear();
        contentLength = -1;
        finalHead = false;
        headerLines = 0;
        headBytes = 0;
        socketErrno = 0;
        staleText = false;
        errnoAtSend = 0;
        failure = QNetworkReply::NoError;
        failureText.clear();
        error[0] = '\0';
    }
    void noteStaleText() { staleText = staleText || error[0] != '\0'; }
    void fail(int code, const QString &text)
    {
        if (failure == QNetworkReply::NoError) {
            failure = code;
            failureText = text;
        }
    }
};

// A socket libcurl opened, and what it asked us to watch of it.
struct HttpClient::Socket {
    int fd = -1;
    bool foreign = false; // not a connection of ours
    bool watched = false; // libcurl waits for it: a request is out on it
    bool used = false; // a request went out on it: it may be kept for the next
    bool shut = false; // given up while idle
    QSocketNotifier *read = nullptr;
    QSocketNotifier *write = nullptr;
};

namespace {

const CurlLibrary &lib()
{
    return curlLibrary();
}

QString text(const char *context, const char *source)
{
    return QCoreApplication::translate(context, source);
}

constexpr qsizetype kReadBuffer = 8 * 1024;
// libcurl's own limit of a trailer line.
constexpr qsizetype kMaxTrailerLine = 4 * 1024;

QString invalidReply(const QString &why)
{
    return QStringLiteral("Invalid HTTP reply: ") + why;
}

QString headTooLarge()
{
    return invalidReply(QStringLiteral("a head of more than %1 KB").arg(HttpClient::kMaxHeadBytes / 1024));
}

QString tooLarge(qint64 limit)
{
    return QStringLiteral("Reply too large: this call takes at most %1 MB").arg(limit / (1024 * 1024));
}

// A Content-Length value: one decimal number, or a list of the same number
// ("5, 5"); -1 for anything else.
qint64 contentLengthOf(const QByteArray &value)
{
    qint64 length = -1;
    for (const QByteArray &part : value.split(',')) {
        const QByteArray digits = part.trimmed();
        if (digits.isEmpty() || digits.size() > 18)
            return -1;
        for (const char ch : digits) {
            if (ch < '0' || ch > '9')
                return -1;
        }
        const qint64 n = digits.toLongLong();
        if (length >= 0 && n != length)
            return -1;
        length = n;
    }
    return length;
}

} // namespace

// libcurl's callbacks: they only note what happened; signals go out after
// libcurl has returned (settle()).
struct HttpCallbacks {
    using Transfer = HttpReply::Transfer;

    static size_t onHeader(char *data, size_t size, size_t count, void *p)
    {
        auto *t = static_cast<Transfer *>(p);
        const size_t n = size * count;
        t->news = true;
        t->client->touch(t);
        t->headBytes += qint64(n);
        if (++t->headerLines > HttpClient::kMaxHeaderLines) {
            t->fail(QNetworkReply::ProtocolFailure,
                    invalidReply(QStringLiteral("more than %1 header lines").arg(HttpClient::kMaxHeaderLines)));
            return 0;
        }
        if (t->headBytes > HttpClient::kMaxHeadBytes) {
            t->fail(QNetworkReply::ProtocolFailure, headTooLarge());
            return 0;
        }
        if (t->finalHead)
            return n; // trailers after a chunked body
        QByteArrayView line(data, qsizetype(n));
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith("HTTP/")) {
            // A status line: a new head begins (after an interim one).
            t->rawHeaders.clear();
            t->contentLength = -1;
            const qsizetype codeAt = line.indexOf(' ');
            const qsizetype reasonAt = codeAt < 0 ? -1 : line.indexOf(' ', codeAt + 1);
            t->status = line.sliced(codeAt + 1, (reasonAt < 0 ? line.size() : reasonAt) - codeAt - 1).toInt();
            t->reason = reasonAt < 0 ? QByteArray() : line.sliced(reasonAt + 1).toByteArray();
            if (t->status == 101) {
                // No request of ours asks to switch protocols: what follows
                // is no HTTP reply.
                t->fail(QNetworkReply::ProtocolFailure,
                        invalidReply(QStringLiteral("status 101 (switching protocols) was not asked for")));
                return 0;
            }
            return n;
        }
        if (line.isEmpty()) {
            // The end of a head; an interim one (100 Continue) is dropped.
            if (t->status >= 200) {
                t->finalHead = true;
                t->headCame = true;
                t->reply->_expectedBody = t->contentLength;
            }
            return n;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            t->fail(QNetworkReply::ProtocolFailure, invalidReply(QStringLiteral("a header line without a name")));
            return 0;
        }
        const QByteArray name = line.first(colon).trimmed().toByteArray();
        const QByteArray value = line.sliced(colon + 1).trimmed().toByteArray();
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            const qint64 length = contentLengthOf(value);
            if (length < 0 || (t->contentLength >= 0 && length != t->contentLength)) {
                t->fail(QNetworkReply::ProtocolFailure,
                        invalidReply(QStringLiteral("conflicting or malformed Content-Length")));
                return 0;
            }
            t->contentLength = length;
        }
        t->rawHeaders.append({name, value});
        return n;
    }

    static size_t onBody(char *data, size_t size, size_t count, void *p)
    {
        auto *t = static_cast<Transfer *>(p);
        const size_t n = size * count;
        HttpReply *r = t->reply;
        if (r->_bodySize + qint64(n) > r->_maxBody) {
            t->fail(QNetworkReply::ProtocolFailure, tooLarge(r->_maxBody));
            return 0;
        }
        r->appendBody(data, qsizetype(n));
        t->bodyCame = true;
        t->news = true;
        t->client->touch(t);
        return n;
    }

    // A new connection is opened: our own socket, closed on exec.
    static curl_socket_t onOpenSocket(void *p, curlsocktype, curl_sockaddr *address)
    {
        auto *t = static_cast<Transfer *>(p);
        const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (fd < 0) {
            t->socketErrno = errno;
            return CURL_SOCKET_BAD;
        }
        t->noteStaleText();
        // libcurl closes a socket it gives up on while still connecting
        // without telling us (7.88): one of ours by this number is gone.
        t->client->forgetSocket(fd);
        auto *s = new HttpClient::Socket;
        s->fd = fd;
        t->client->_sockets.insert(fd, s);
        t->connecting = true;
        t->client->touch(t);
        return fd;
    }

    static int onCloseSocket(void *p, curl_socket_t fd)
    {
        static_cast<HttpClient *>(p)->forgetSocket(fd);
        return ::close(fd);
    }

    // The connection is ready (new or kept) and the request about to go.
    static int onRequestReady(void *p, char *, char *, int, int)
    {
        auto *t = static_cast<Transfer *>(p);
        t->noteStaleText();
        lib().easyGetinfo(t->easy, CURLINFO_OS_ERRNO, &t->errnoAtSend);
        t->sent = true;
        if (!std::exchange(t->onConnection, true))
            --t->client->_seekingConnection;
        t->client->touch(t);
        return CURL_PREREQFUNC_OK;
    }

    static int onSocket(CURL *easy, curl_socket_t fd, int what, void *p, void *)
    {
        auto *client = static_cast<HttpClient *>(p);
        HttpClient::Socket *s = client->_sockets.value(fd);
        const bool remove = what == CURL_POLL_REMOVE;
        if (!s) {
            if (remove)
                return 0;
            // Not one of our connections (the resolver's wake-up socket):
            // watched while libcurl asks, dropped when it stops.
            s = new HttpClient::Socket;
            s->fd = fd;
            s->foreign = true;
            client->_sockets.insert(fd, s);
        }
        const auto notifier = [client, fd](QSocketNotifier *&n, QSocketNotifier::Type type, int events, bool on) {
            if (!n && on) {
                n = new QSocketNotifier(fd, type, client);
                QObject::connect(n, &QSocketNotifier::activated, client,
                                 [client, fd, events]() { client->activity(fd, events); });
            }
            if (n)
                n->setEnabled(on);
        };
        // A kept connection is watched for reading while idle too: bytes or a
        // close then make it no use (activity()), and the watch is not torn
        // down and set up again for every call on it. A socket that never
        // carried a request is no kept connection: libcurl may close it
        // without telling us, and its number may soon be another's.
        if (!remove && !s->foreign) {
            const Transfer *t = client->_running.value(easy);
            s->used = s->used || (t && t->onConnection);
        }
        const bool idle = remove && !s->foreign && !s->shut && s->used;
        notifier(s->read, QSocketNotifier::Read, CURL_CSELECT_IN, idle || (!remove && (what & CURL_POLL_IN)));
        notifier(s->write, QSocketNotifier::Write, CURL_CSELECT_OUT, !remove && (what & CURL_POLL_OUT));
        s->watched = !remove;
        if (remove && s->foreign)
            client->forgetSocket(fd);
        return 0;
    }

    static int onTimer(CURLM *, long ms, void *p)
    {
        auto *client = static_cast<HttpClient *>(p);
        if (ms < 0)
            client->_timer->stop();
        else
            client->_timer->start(int(std::min<long>(ms, 24 * 3600 * 1000L)));
        return 0;
    }
};

// ---- The reply --------------------------------------------------------------------

HttpReply::HttpReply(HttpClient *client, const QNetworkRequest &request, QByteArray verb, QByteArray payload,
                     qint64 maxBody)
    : QNetworkReply(client), _client(client), _verb(std::move(verb)), _payload(std::move(payload)), _maxBody(maxBody)
{
    const QUrl url = request.url();
    const QString host = url.host();
    _peer = (host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host) + QLatin1Char(':')
        + QString::number(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
    setRequest(request);
    setUrl(request.url());
    setOperation(_verb == "GET" ? QNetworkAccessManager::GetOperation : QNetworkAccessManager::PostOperation);
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

HttpReply::~HttpReply()
{
    if (_client && !isFinished())
        _client->cancel(this);
}

void HttpReply::abort()
{
    if (isFinished())
        return;
    if (_client)
        _client->cancel(this);
    clearBody();
    finish(OperationCanceledError, text("QNetworkReply", "Operation canceled"));
}

quint64 HttpReply::peerNews() const
{
    return _client ? _client->_peerNews.value(_peer) : 0;
}

qint64 HttpReply::bytesAvailable() const
{
    qint64 unread = -_readPos;
    for (const QByteArray &piece : _body)
        unread += piece.size();
    return QNetworkReply::bytesAvailable() + unread;
}

void HttpReply::appendBody(const char *data, qsizetype n)
{
    _bodySize += n;
    while (n > 0) {
        if (_body.empty() || _body.back().size() >= kBodyPiece) {
            _body.emplace_back();
            // The first piece grows as needed (most bodies are small, a
            // listing of a hundred entries about 16 KB); the next ones are
            // big bodies, taken a whole piece at a time.
            _body.back().reserve(_body.size() > 1 ? kBodyPiece
                                 : _expectedBody >= 0
                                 ? qsizetype(std::min<qint64>(_expectedBody, kBodyPiece))
                                 : qsizetype(16 * 1024));
        }
        QByteArray &piece = _body.back();
        const qsizetype take = std::min(n, kBodyPiece - piece.size());
        piece.append(data, take);
        data += take;
        n -= take;
    }
}

void HttpReply::clearBody()
{
    _body.clear();
    _bodySize = 0;
    _readPos = 0;
}

std::vector<QByteArray> HttpReply::takeBodyPieces()
{
    std::vector<QByteArray> pieces(std::make_move_iterator(_body.begin()), std::make_move_iterator(_body.end()));
    if (!pieces.empty() && _readPos > 0)
        pieces.front().remove(0, _readPos);
    clearBody();
    return pieces;
}

QByteArray HttpReply::takeBody()
{
    std::vector<QByteArray> pieces = takeBodyPieces();
    return pieces.size() == 1 ? std::move(pieces.front()) : joined(pieces);
}

QByteArray HttpReply::joined(const std::vector<QByteArray> &pieces)
{
    qsizetype size = 0;
    for (const QByteArray &piece : pieces)
        size += piece.size();
    QByteArray whole;
    whole.reserve(size);
    for (const QByteArray &piece : pieces)
        whole.append(piece);
    return whole;
}

qint64 HttpReply::readData(char *data, qint64 max)
{
    qint64 done = 0;
    while (done < max && !_body.empty()) {
        const QByteArray &piece = _body.front();
        const qint64 n = std::min<qint64>(max - done, piece.size() - _readPos);
        std::memcpy(data + done, piece.constData() + _readPos, size_t(n));
        done += n;
        _readPos += n;
        if (_readPos == piece.size()) {
            _body.pop_front();
            _readPos = 0;
        }
    }
    return done == 0 && isFinished() ? -1 : done;
}

void HttpReply::finish(int error, const QString &message)
{
    setFinished(true);
    if (error != NoError) {
        setError(NetworkError(error), message);
        Q_EMIT errorOccurred(NetworkError(error));
    }
    Q_EMIT finished();
}

// ---- The client -------------------------------------------------------------------

HttpClient::HttpClient(Certificates certificates, QObject *parent) : QObject(parent), _certificates(certificates) {}

HttpClient::~HttpClient()
{
    _closing = true;
    // Replies still open go with the client, as a manager's do; nothing of
    // the client is left for them to reach.
    for (HttpReply *r : findChildren<HttpReply *>(QString(), Qt::FindDirectChildrenOnly))
        r->_client = nullptr;
    if (_multi) {
        for (Transfer *t : std::as_const(_running)) {
            lib().multiRemoveHandle(_multi, t->easy);
            if (t->reply)
                t->reply->_transfer = nullptr;
            release(t);
        }
        _running.clear();
        // Closes the kept connections (through onCloseSocket).
        lib().multiCleanup(_multi);
        _multi = nullptr;
    }
    for (const std::unique_ptr<Transfer> &t : _spare)
        lib().easyCleanup(t->easy);
    qDeleteAll(_sockets);
}

void HttpClient::preload()
{
    // On the pool, which is waited for as the process ends.
    QThreadPool::globalInstance()->start([]() { curlLibrary(); });
}

HttpReply *HttpClient::send(const QNetworkRequest &request, const QByteArray &verb, const QByteArray &body,
                            qint64 maxBody)
{
    auto *reply = new HttpReply(this, request, verb, verb == "GET" ? QByteArray() : body, maxBody);
    const QUrl url = request.url();
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        // As the manager does: the reply fails once the caller listens.
        const QString why = text("QNetworkReply", "Protocol \"%1\" is unknown").arg(scheme);
        QMetaObject::invokeMethod(
            reply, [reply, why]() { reply->finish(QNetworkReply::ProtocolUnknownError, why); },
            Qt::QueuedConnection);
        return reply;
    }
    if (!_multi && !curlLibraryLoaded()) {
        _waiting.append(reply);
        load();
        return reply;
    }
    start(reply);
    return reply;
}

void HttpClient::load()
{
    if (_loading)
        return;
    _loading = new QFutureWatcher<void>(this);
    connect(_loading, &QFutureWatcher<void>::finished, this, [this]() {
        for (const QPointer<HttpReply> &r : std::exchange(_waiting, {})) {
            if (r && !r->isFinished())
                start(r);
        }
    });
    _loading->setFuture(QtConcurrent::run([]() { curlLibrary(); }));
}

bool HttpClient::startMulti()
{
    if (_multi)
        return true;
    if (!lib().error.isEmpty())
        return false;
    _multi = lib().multiInit();
    if (!_multi)
        return false;
    _timer = new QTimer(this);
    _timer->setSingleShot(true);
    connect(_timer, &QTimer::timeout, this, [this]() { drive(CURL_SOCKET_TIMEOUT, 0); });
    lib().multiSetopt(_multi, CURLMOPT_SOCKETFUNCTION, &HttpCallbacks::onSocket);
    lib().multiSetopt(_multi, CURLMOPT_SOCKETDATA, this);
    lib().multiSetopt(_multi, CURLMOPT_TIMERFUNCTION, &HttpCallbacks::onTimer);
    lib().multiSetopt(_multi, CURLMOPT_TIMERDATA, this);
    lib().multiSetopt(_multi, CURLMOPT_MAX_HOST_CONNECTIONS, long(kConnectionsPerHost));
    lib().multiSetopt(_multi, CURLMOPT_MAXCONNECTS, long(2 * kConnectionsPerHost));
    lib().multiSetopt(_multi, CURLMOPT_PIPELINING, long(CURLPIPE_NOTHING));
    return true;
}

void HttpClient::start(HttpReply *reply)
{
    if (!startMulti()) {
        const QString why = lib().error.isEmpty() ? QStringLiteral("libcurl could not be started") : lib().error;
        QMetaObject::invokeMethod(
            reply, [reply, why]() { reply->finish(QNetworkReply::UnknownNetworkError, why); },
            Qt::QueuedConnection);
        return;
    }
    std::unique_ptr<Transfer> owned;
    if (!_spare.empty()) {
        owned = std::move(_spare.back());
        _spare.pop_back();
        lib().easyReset(owned->easy);
    } else {
        owned = std::make_unique<Transfer>();
        owned->client = this;
        owned->easy = lib().easyInit();
        if (!owned->easy) {
            QMetaObject::invokeMethod(
                reply,
                [reply]() { reply->finish(QNetworkReply::UnknownNetworkError, QStringLiteral("Out of memory")); },
                Qt::QueuedConnection);
            return;
        }
    }
    Transfer *t = owned.release();
    t->reset(reply);
    reply->_transfer = t;

    CURL *e = t->easy;
    const QNetworkRequest request = reply->request();
    // As the manager sends it: "//" and "/./" folded; an account is sent
    // only in the headers the caller gave.
    t->url = request.url()
                 .adjusted(QUrl::NormalizePathSegments | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                 .toEncoded(QUrl::FullyEncoded);
    lib().easySetopt(e, CURLOPT_URL, t->url.constData());
    lib().easySetopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    lib().easySetopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    lib().easySetopt(e, CURLOPT_NOSIGNAL, 1L);
    // The peer is reached directly, never through a proxy of the
    // environment: the requests carry the rc account.
    lib().easySetopt(e, CURLOPT_PROXY, "");
    lib().easySetopt(e, CURLOPT_PRIVATE, t);
    lib().easySetopt(e, CURLOPT_ERRORBUFFER, t->error);
    lib().easySetopt(e, CURLOPT_HEADERFUNCTION, &HttpCallbacks::onHeader);
    lib().easySetopt(e, CURLOPT_HEADERDATA, t);
    lib().easySetopt(e, CURLOPT_WRITEFUNCTION, &HttpCallbacks::onBody);
    lib().easySetopt(e, CURLOPT_WRITEDATA, t);
    lib().easySetopt(e, CURLOPT_OPENSOCKETFUNCTION, &HttpCallbacks::onOpenSocket);
    lib().easySetopt(e, CURLOPT_OPENSOCKETDATA, t);
    lib().easySetopt(e, CURLOPT_CLOSESOCKETFUNCTION, &HttpCallbacks::onCloseSocket);
    lib().easySetopt(e, CURLOPT_CLOSESOCKETDATA, this);
    lib().easySetopt(e, CURLOPT_PREREQFUNCTION, &HttpCallbacks::onRequestReady);
    lib().easySetopt(e, CURLOPT_PREREQDATA, t);
    lib().easySetopt(e, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(reply->_maxBody));
    // libcurl reads at most a hundred buffers per event: a reply of many
    // megabytes that arrives at once is taken at most 800 KB per event,
    // with the loop running in between.
    lib().easySetopt(e, CURLOPT_BUFFERSIZE, long(kReadBuffer));
    if (_certificates == Certificates::AnyAccepted) {
        lib().easySetopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
        lib().easySetopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    for (const QByteArray &name : request.rawHeaderList())
        t->headers = lib().slistAppend(t->headers, (name + ": " + request.rawHeader(name)).constData());
    // Nothing the caller did not ask for: no "Accept", no waiting for a
    // "100 Continue".
    t->headers = lib().slistAppend(t->headers, "Accept:");
    t->headers = lib().slistAppend(t->headers, "Expect:");
    lib().easySetopt(e, CURLOPT_HTTPHEADER, t->headers);
    if (reply->_verb == "GET") {
        lib().easySetopt(e, CURLOPT_HTTPGET, 1L);
    } else {
        lib().easySetopt(e, CURLOPT_POST, 1L);
        lib().easySetopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(reply->_payload.size()));
        lib().easySetopt(e, CURLOPT_POSTFIELDS, reply->_payload.constData());
    }
    _running.insert(t->easy, t);
    ++_seekingConnection;
    lib().multiAddHandle(_multi, t->easy);
    // The request leaves now, not after whatever the loop has queued before
    // libcurl's timer (a window drawn again after a dialog closed takes ten
    // milliseconds and more): libcurl is driven once here. What it has to
    // tell is handed on from the loop, after the caller has connected to
    // the reply.
    act(CURL_SOCKET_TIMEOUT, 0);
    if (!std::exchange(_settleQueued, true)) {
        QMetaObject::invokeMethod(
            this,
            [this]() {
                _settleQueued = false;
                settle();
            },
            Qt::QueuedConnection);
    }
}

void HttpClient::cancel(HttpReply *reply)
{
    _waiting.removeAll(reply);
    Transfer *t = std::exchange(reply->_transfer, nullptr);
    if (!t || _closing)
        return;
    // A connection left in the middle of a reply is closed by libcurl.
    lib().multiRemoveHandle(_multi, t->easy);
    forgetRunning(t);
    release(t);
}

void HttpClient::forgetRunning(Transfer *t)
{
    _running.remove(t->easy);
    if (!t->onConnection)
        --_seekingConnection;
}

void HttpClient::release(Transfer *t)
{
    t->reply = nullptr;
    if (t->headers)
        lib().slistFreeAll(std::exchange(t->headers, nullptr));
    std::unique_ptr<Transfer> owned(t);
    if (!_closing && _spare.size() < size_t(kConnectionsPerHost))
        _spare.push_back(std::move(owned));
    else
        lib().easyCleanup(owned->easy);
}

void HttpClient::touch(Transfer *t)
{
    if (!t->touched && t->reply) {
        t->touched = true;
        _touched.append(t->reply);
    }
}

void HttpClient::drive(int socket, int events)
{
    if (!_multi)
        return;
    act(socket, events);
    settle();
}

void HttpClient::act(int socket, int events)
{
    // Only a transfer that has no connection yet may be given a kept one.
    if (_seekingConnection > 0)
        dropStaleConnections();
    int running = 0;
    lib().multiSocketAction(_multi, curl_socket_t(socket), events, &running);
}

void HttpClient::settle()
{
    const QPointer<HttpClient> alive(this);
    for (const QPointer<HttpReply> &r : std::exchange(_touched, {})) {
        if (!alive)
            return;
        if (r)
            deliver(r);
    }
    int left = 0;
    while (alive && _multi) {
        CURLMsg *message = lib().multiInfoRead(_multi, &left);
        if (!message)
            break;
        if (message->msg != CURLMSG_DONE)
            continue;
        Transfer *t = _running.value(message->easy_handle);
        if (t)
            complete(t, message->data.result);
    }
}

void HttpClient::deliver(HttpReply *r)
{
    const QPointer<HttpReply> alive(r);
    Transfer *t = r->_transfer;
    if (!t)
        return;
    t->touched = false;
    if (std::exchange(t->news, false))
        ++_peerNews[r->_peer];
    const auto still = [&]() { return alive && r->_transfer == t; };
    if (std::exchange(t->connecting, false)) {
        Q_EMIT r->socketStartedConnecting();
        if (!still())
            return;
    }
    if (std::exchange(t->sent, false)) {
        Q_EMIT r->requestSent();
        if (!still())
            return;
    }
    if (std::exchange(t->headCame, false)) {
        r->setAttribute(QNetworkRequest::HttpStatusCodeAttribute, t->status);
        r->setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, t->reason);
        for (const auto &[name, value] : std::as_const(t->rawHeaders)) {
            const QByteArray before = r->rawHeader(name);
            r->setRawHeader(name, before.isEmpty() ? value : before + ", " + value);
        }
        Q_EMIT r->metaDataChanged();
        if (!still())
            return;
    }
    if (std::exchange(t->bodyCame, false))
        Q_EMIT r->readyRead();
}

void HttpClient::complete(Transfer *t, int code)
{
    HttpReply *r = t->reply;
    const QPointer<HttpClient> self(this);
    const QPointer<HttpReply> alive(r);
    // What came before the end is handed on first.
    deliver(r);
    if (!self || !alive || r->_transfer != t)
        return; // aborted, or the client deleted, by a slot meanwhile
    lib().multiRemoveHandle(_multi, t->easy);
    forgetRunning(t);

    int error = QNetworkReply::NoError;
    QString why;
    const QString curlText = QString::fromUtf8(t->error[0] && !t->staleText ? t->error
                                                                            : lib().easyStrerror(CURLcode(code)));
    long osErrno = 0;
    lib().easyGetinfo(t->easy, CURLINFO_OS_ERRNO, &osErrno);
    // Once the request went out, only a new system error is this transfer's.
    if (t->errnoAtSend && osErrno == t->errnoAtSend)
        osErrno = 0;
    if (t->failure != QNetworkReply::NoError) {
        error = t->failure;
        why = t->failureText;
    } else {
        switch (code) {
        case CURLE_OK:
            // libcurl takes a connection closed in the middle of a head
            // (after its status line, say) for the end of the reply. The
            // text comes below.
            if (!t->finalHead)
                error = QNetworkReply::RemoteHostClosedError;
            break;
        case CURLE_OUT_OF_MEMORY:
            // libcurl holds a header line whole before it hands it on, and
            // gives up on one of more than 100 KB as if memory ran out: a
            // head beyond our own limit.
            if (t->onConnection) {
                error = QNetworkReply::ProtocolFailure;
                why = headTooLarge();
            } else {
                error = QNetworkReply::UnknownNetworkError;
                why = curlText;
            }
            break;
        case CURLE_COULDNT_RESOLVE_HOST:
            error = QNetworkReply::HostNotFoundError;
            why = text("QHttp", "Host %1 not found").arg(r->url().host());
            break;
        case CURLE_COULDNT_CONNECT:
            if (t->socketErrno || (osErrno && osErrno != ECONNREFUSED)) {
                error = QNetworkReply::UnknownNetworkError;
                why = QString::fromLocal8Bit(std::strerror(t->socketErrno ? t->socketErrno : int(osErrno)));
            } else {
                error = QNetworkReply::ConnectionRefusedError;
                why = text("QHttp", "Connection refused");
            }
            break;
        case CURLE_OPERATION_TIMEDOUT:
            error = QNetworkReply::TimeoutError;
            why = text("QAbstractSocket", "Socket operation timed out");
            break;
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_SEND_ERROR:
            error = QNetworkReply::RemoteHostClosedError;
            why = text("QHttp", "Connection closed");
            break;
        case CURLE_RECV_ERROR:
            // A reset connection, or framing libcurl found broken.
            if (osErrno) {
                error = QNetworkReply::RemoteHostClosedError;
                why = text("QHttp", "Connection closed");
            } else {
                error = QNetworkReply::ProtocolFailure;
                // libcurl holds a trailer line (after a chunked body) whole,
                // and gives up on one of 4 KB or more as if memory ran out.
                why = invalidReply(curlText.startsWith(QLatin1String("Out of memory"))
                                       ? QStringLiteral("a trailer line of %1 KB or more").arg(kMaxTrailerLine / 1024)
                                       : curlText);
            }
            break;
        case CURLE_FILESIZE_EXCEEDED:
            error = QNetworkReply::ProtocolFailure;
            why = tooLarge(r->_maxBody);
            break;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_USE_SSL_FAILED:
            error = QNetworkReply::SslHandshakeFailedError;
            why = text("QHttp", "SSL handshake failed") + QStringLiteral(": ") + curlText;
            break;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_TOO_MANY_REDIRECTS:
            error = QNetworkReply::ProtocolFailure;
            why = invalidReply(curlText);
            break;
        default:
            error = QNetworkReply::UnknownNetworkError;
            why = curlText;
            break;
        }
    }
    // Closed once the head had begun, before it ended: no reply came, and
    // the peer that closed is named.
    if (error == QNetworkReply::RemoteHostClosedError && !t->finalHead && (code == CURLE_OK || t->headerLines > 0))
        why = QStringLiteral("Connection closed by %1 before the reply's head was complete").arg(r->_peer);
    r->_transfer = nullptr;
    release(t);
    if (error != QNetworkReply::NoError) {
        // Nothing of a failed reply is read as if it were whole.
        r->clearBody();
    }
    r->finish(error, why);
}

void HttpClient::forgetSocket(int fd)
{
    Socket *s = _sockets.take(fd);
    if (!s)
        return;
    // The descriptor may be reused at once: the notifiers let go of it now.
    for (QSocketNotifier *n : {s->read, s->write}) {
        if (n) {
            n->setEnabled(false);
            n->deleteLater();
        }
    }
    delete s;
}

void HttpClient::activity(int fd, int events)
{
    Socket *s = _sockets.value(fd);
    if (s && !s->watched && !s->foreign && s->used)
        giveUp(s);
    else
        drive(fd, events);
}

void HttpClient::giveUp(Socket *s)
{
    // libcurl sees it as closed from now on and never uses it again.
    ::shutdown(s->fd, SHUT_RDWR);
    s->shut = true;
    if (s->read)
        s->read->setEnabled(false);
}

void HttpClient::dropStaleConnections()
{
    // A kept connection that is readable while no request is out has bytes
    // waiting (or was closed): libcurl would take those bytes for the next
    // request's answer. The watch of idle connections sees most of them;
    // this sees those whose bytes came since the loop last looked.
    std::vector<pollfd> idle;
    for (Socket *s : std::as_const(_sockets)) {
        if (!s->foreign && !s->watched && !s->shut && s->used)
            idle.push_back({s->fd, POLLIN, 0});
    }
    if (idle.empty() || ::poll(idle.data(), nfds_t(idle.size()), 0) <= 0)
        return;
    for (const pollfd &p : idle) {
        if (p.revents != 0)
            giveUp(_sockets.value(p.fd));
    }
}
