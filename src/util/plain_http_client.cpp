/*
 * Speaks HTTP/1.1 over plain TCP sockets and presents each exchange as a QNetworkReply. send()
 * queues a reply and posts a dispatch(), which pairs waiting replies with an idle connection or
 * opens one within the per-host limit. start() writes the request, and onReadyRead() feeds what
 * arrives to parse(). complete(), fail() and a reply's abort() cut the link between reply and
 * connection before the finishing signals go out, then call dispatch() for those still waiting.
 * Slots may re-enter the client during a signal, so state is settled first and checked again
 * afterwards.
 */
#include "util/plain_http_client.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTcpSocket>
#include <QUrl>

#include <cstring>
#include <utility>

// ---- The reply ------------------------------------------------------------------

class PlainHttpReply : public QNetworkReply {
public:
    PlainHttpReply(PlainHttpClient *client, const QNetworkRequest &request, QByteArray verb, QByteArray payload)
        : QNetworkReply(client), client(client), verb(std::move(verb)), payload(std::move(payload))
    {
        setRequest(request);
        setUrl(request.url());
        // Reads the member because the parameter of the same name has been moved from. Verbs other
        // than GET are reported as POST; the real verb still goes on the wire.
        setOperation(this->verb == "GET" ? QNetworkAccessManager::GetOperation
                                         : QNetworkAccessManager::PostOperation);
        // Unbuffered, so QIODevice keeps no second copy and reads go straight to readData().
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    ~PlainHttpReply() override
    {
        // A reply deleted early must leave the queue or its connection, or the client would keep a
        // dangling pointer.
        if (client && !isFinished())
            client->forget(this);
    }

    void abort() override
    {
        if (isFinished() || !client)
            return;
        // Closes the connection or leaves the queue before the signals go out; the dispatch() at
        // the end offers the freed place to waiting replies.
        client->forget(this);
        finish(OperationCanceledError, QCoreApplication::translate("QNetworkReply", "Operation canceled"));
        client->dispatch();
    }
    qint64 bytesAvailable() const override { return QNetworkReply::bytesAvailable() + body.size() - readPos; }

    void finish(int error = NoError, const QString &text = QString())
    {
        // The link and the finished flag are settled before any signal, so a slot that calls
        // abort() finds nothing left to do.
        conn = nullptr;
        setFinished(true);
        if (error != NoError) {
            setError(NetworkError(error), text);
            Q_EMIT errorOccurred(NetworkError(error));
        }
        Q_EMIT finished();
    }
    void append(const char *data, qsizetype n) { body.append(data, n); }
    using QNetworkReply::setAttribute;
    using QNetworkReply::setRawHeader;

    // Set to null by the client's destructor, which tells the reply not to call back.
    PlainHttpClient *client;
    QByteArray verb;
    QByteArray payload;
    // Null while the reply waits in the queue and again once it has ended.
    PlainHttpClient::Connection *conn = nullptr;
    bool retried = false; // sent again after its reused connection closed
    bool answered = false; // a byte of the reply has come

protected:
    qint64 readData(char *data, qint64 max) override
    {
        const qint64 n = std::min<qint64>(max, body.size() - readPos);
        // Zero means nothing has come yet; -1 means the reply has ended and its body is used up.
        if (n <= 0)
            return isFinished() ? -1 : 0;
        std::memcpy(data, body.constData() + readPos, size_t(n));
        readPos += n;
        if (readPos == body.size()) {
            body.clear();
            readPos = 0;
        } else if (readPos > (qsizetype(1) << 20) && readPos * 2 > body.size()) {
            // Cutting moves the remaining bytes, so it waits until more than 1 MiB and more than
            // half has been read: 1.5 MiB read of 2 MiB is cut, 1.5 MiB of 4 MiB is not.
            body.remove(0, readPos);
            readPos = 0;
        }
        return n;
    }

private:
    QByteArray body;
    qsizetype readPos = 0;
};

// ---- A connection ---------------------------------------------------------------

struct PlainHttpClient::Connection {
    // Status leads to Headers, and those to Body, ChunkSize or UntilClose. Chunks cycle through
    // ChunkSize, ChunkData and ChunkEnd until a size of zero leads to Trailers. An interim 1xx
    // reply goes back from Headers to Status.
    enum class Phase { Status, Headers, Body, ChunkSize, ChunkData, ChunkEnd, Trailers, UntilClose };

    QTcpSocket *socket = nullptr;
    QString host;
    quint16 port = 0;
    PlainHttpReply *reply = nullptr;
    // Replies completed on this connection; above zero, the current request is using it again.
    int served = 0;
    // Set by drop(): the socket is given up, but the struct lives on until the queued deletion.
    bool gone = false;
    // The reply being read.
    QByteArray in;
    // Start of the unread part of `in`; the bytes before it are already parsed.
    qsizetype pos = 0;
    Phase phase = Phase::Status;
    // Bytes still to come of the body or of the current chunk.
    qint64 remaining = 0;
    int status = 0;
    bool keepAlive = true;
    bool chunked = false;
    qint64 contentLength = -1;

    // The next line of `in` without its end; false when it has not come whole.
    bool takeLine(QByteArray *line)
    {
        // Accepts "\r\n" as well as a bare "\n". From "abc\r\n" the line is "abc" and pos moves on
        // by 5; without a line end pos stays, so the next call tries again with more bytes.
        const qsizetype end = in.indexOf('\n', pos);
        if (end < 0)
            return false;
        qsizetype stop = end;
        if (stop > pos && in.at(stop - 1) == '\r')
            --stop;
        *line = in.mid(pos, stop - pos);
        pos = end + 1;
        return true;
    }
};

namespace {
// The most parse() buffers while waiting for the end of a status, header or chunk-size line before
// it fails the reply.
constexpr qsizetype kLongestHeadLine = 64 * 1024;
// A socket takes at most this much from the system before we read it: a
// reply of many megabytes arriving at once is read a piece per event, with
// the event loop running in between, instead of in one go.
constexpr qint64 kSocketReadBuffer = 256 * 1024;

// Callers pass the contexts of Qt's own classes, so an installed Qt translation covers these
// messages too.
QString text(const char *context, const char *source)
{
    return QCoreApplication::translate(context, source);
}
} // namespace

PlainHttpClient::PlainHttpClient(QObject *parent) : QObject(parent) {}

PlainHttpClient::~PlainHttpClient()
{
    // From here on dispatch() and forget() return at once, so teardown cannot open a connection or
    // change the lists being walked.
    _closing = true;
    // Replies still open go with the client, as a manager's do; nothing of
    // the client is left for them to reach.
    for (PlainHttpReply *r : findChildren<PlainHttpReply *>(QString(), Qt::FindDirectChildrenOnly))
        r->client = nullptr;
    for (Connection *c : std::as_const(_connections)) {
        // The handlers hold a raw pointer to the struct deleted next. The socket itself is a child
        // of the client and goes with it.
        c->socket->disconnect(this);
        delete c;
    }
    _connections.clear();
    // The deletion queued by drop() is discarded together with this object, so its leftovers are
    // deleted here.
    qDeleteAll(_dropped);
}

bool PlainHttpClient::handles(const QUrl &url)
{
    return url.isValid() && url.scheme() == QLatin1String("http") && !url.host().isEmpty()
        && url.userInfo().isEmpty();
}

int PlainHttpClient::connectionCount() const
{
    return int(_connections.size());
}

QNetworkReply *PlainHttpClient::send(const QNetworkRequest &request, const QByteArray &verb, const QByteArray &body)
{
    auto *reply = new PlainHttpReply(this, request, verb, verb == "GET" ? QByteArray() : body);
    // Three sends in a row queue three replies but post just one dispatch(), which handles them
    // all.
    _waiting.push_back(reply);
    // Not at once: the caller connects to the reply's signals first.
    if (!_dispatchPosted) {
        _dispatchPosted = true;
        QMetaObject::invokeMethod(
            this,
            [this]() {
                _dispatchPosted = false;
                dispatch();
            },
            Qt::QueuedConnection);
    }
    return reply;
}

void PlainHttpClient::dispatch()
{
    if (_closing)
        return;
    for (auto it = _waiting.begin(); it != _waiting.end();) {
        PlainHttpReply *r = *it;
        const QString host = r->url().host();
        const quint16 port = quint16(r->url().port(80));
        Connection *idle = nullptr;
        int open = 0;
        for (Connection *c : std::as_const(_connections)) {
            if (c->host != host || c->port != port)
                continue;
            // Busy and still connecting sockets count too, so the limit covers every connection in
            // the list to this host and port.
            ++open;
            if (!idle && !c->reply && c->socket->state() == QAbstractSocket::ConnectedState)
                idle = c;
        }
        // This reply has to wait, but the scan goes on, since a later one may be for another host.
        if (!idle && open >= kConnectionsPerHost) {
            ++it;
            continue;
        }
        // Taken out of the queue before any signal, so that a nested dispatch() cannot hand it out
        // twice.
        it = _waiting.erase(it);
        if (!idle) {
            idle = new Connection;
            idle->host = host;
            idle->port = port;
            idle->socket = new QTcpSocket(this);
            QTcpSocket *s = idle->socket;
            s->setReadBufferSize(kSocketReadBuffer);
            Connection *c = idle;
            connect(s, &QTcpSocket::connected, this, [this, c]() {
                // Turns off the delay that gathers small writes, so a short request leaves at
                // once.
                c->socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                if (c->reply)
                    start(c, c->reply);
            });
            connect(s, &QTcpSocket::readyRead, this, [this, c]() { onReadyRead(c); });
            connect(s, &QTcpSocket::disconnected, this, [this, c]() { onClosed(c); });
            // A failure can raise both signals. The first one to be handled drops the connection
            // and disconnects the socket, so the second is not delivered.
            connect(s, &QTcpSocket::errorOccurred, this, [this, c]() { onClosed(c); });
            _connections.append(c);
            // Linked before connecting, because the connected handler finds the request to write
            // through c->reply.
            c->reply = r;
            r->conn = c;
            s->connectToHost(host, port);
            Q_EMIT r->socketStartedConnecting();
        } else {
            start(idle, r);
        }
        // Signals went out: start over, the queue may have changed.
        it = _waiting.begin();
    }
}

void PlainHttpClient::start(Connection *c, PlainHttpReply *r)
{
    c->reply = r;
    r->conn = c;
    r->answered = false;
    // Clears what the previous reply left in the buffer; status, length and keep-alive are reset
    // when the next status line is parsed.
    c->in.clear();
    c->pos = 0;
    c->phase = Connection::Phase::Status;
    const QUrl &url = r->url();
    // As the manager sends it: "//" and "/./" folded.
    const QByteArray path = url.path().isEmpty()
        ? QByteArrayLiteral("/")
        : url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment | QUrl::FullyEncoded
                        | QUrl::NormalizePathSegments);
    // The authority includes a port given in the URL, as the Host header needs for ports other
    // than the default.
    QByteArray head = r->verb + ' ' + path + " HTTP/1.1\r\nHost: " + url.authority(QUrl::FullyEncoded).toLatin1()
        + "\r\n";
    const QNetworkRequest request = r->request();
    for (const QByteArray &name : request.rawHeaderList())
        head += name + ": " + request.rawHeader(name) + "\r\n";
    // Also written for an empty payload, as 0, so the server does not wait for a body.
    if (r->verb != "GET")
        head += "Content-Length: " + QByteArray::number(r->payload.size()) + "\r\n";
    head += "Connection: keep-alive\r\n\r\n";
    c->socket->write(head + r->payload);
    Q_EMIT r->requestSent();
}

void PlainHttpClient::onReadyRead(Connection *c)
{
    if (c->gone)
        return;
    if (!c->reply) {
        // Bytes nobody asked for: the connection is no use any more.
        drop(c);
        return;
    }
    c->in.append(c->socket->readAll());
    if (c->in.size() > c->pos)
        c->reply->answered = true;
    // Consumed bytes are cut off just when the same reply still waits for more. After false,
    // complete() may already have started another request on this connection, and its fresh buffer
    // must be left alone.
    if (parse(c) && !c->gone && c->pos > 0) {
        c->in.remove(0, c->pos);
        c->pos = 0;
    }
}

// Consumes buffered bytes until they run out. True means the same reply needs more; false means it
// completed, failed or was let go by a slot, and the caller must then leave the connection's
// parsing state alone.
bool PlainHttpClient::parse(Connection *c)
{
    using Phase = Connection::Phase;
    PlainHttpReply *const r = c->reply;
    const QPointer<PlainHttpReply> alive(r);
    // Needed after each signal: a slot may have aborted or deleted the reply. The struct can still
    // be read because drop() defers its deletion.
    const auto still = [&]() { return alive && !c->gone && c->reply == r; };
    bool fresh = false; // body bytes not yet announced
    const auto announce = [&]() {
        if (fresh) {
            // Cleared first, so the same bytes are not announced again.
            fresh = false;
            Q_EMIT r->readyRead();
        }
        return still();
    };
    const auto take = [&]() {
        // With 100 bytes remaining and 60 buffered, 60 move to the reply and 40 remain for the
        // next read.
        const qint64 n = std::min<qint64>(c->remaining, c->in.size() - c->pos);
        r->append(c->in.constData() + c->pos, qsizetype(n));
        c->pos += n;
        c->remaining -= n;
        fresh = fresh || n > 0;
    };
    const auto corrupt = [&]() {
        fail(c, QNetworkReply::ProtocolFailure, text("QHttp", "Data corrupted"));
        // Returns false so that a parse step can fail the reply and leave in one expression.
        return false;
    };
    QByteArray line;
    while (true) {
        switch (c->phase) {
        case Phase::Status: {
            if (!c->takeLine(&line))
                return c->in.size() - c->pos <= kLongestHeadLine || corrupt();
            if (!line.startsWith("HTTP/1."))
                return corrupt();
            // "HTTP/1.1 404 Not Found" gives status 404 and, from behind the second space, the
            // reason "Not Found".
            const QList<QByteArray> parts = line.split(' ');
            bool ok = false;
            c->status = parts.size() >= 2 ? parts.at(1).toInt(&ok) : 0;
            if (!ok || c->status < 100)
                return corrupt();
            // HTTP/1.1 keeps the connection open by default and 1.0 does not; a Connection header
            // may change either below.
            c->keepAlive = parts.at(0) == "HTTP/1.1";
            c->chunked = false;
            c->contentLength = -1;
            const qsizetype reasonAt = line.indexOf(' ', line.indexOf(' ') + 1);
            r->setAttribute(QNetworkRequest::HttpReasonPhraseAttribute,
                            reasonAt < 0 ? QByteArray() : line.mid(reasonAt + 1));
            c->phase = Phase::Headers;
            break;
        }
        case Phase::Headers: {
            if (!c->takeLine(&line))
                return c->in.size() - c->pos <= kLongestHeadLine || corrupt();
            if (!line.isEmpty()) {
                const qsizetype colon = line.indexOf(':');
                if (colon <= 0)
                    return corrupt();
                const QByteArray name = line.left(colon).trimmed();
                const QByteArray value = line.mid(colon + 1).trimmed();
                const QByteArray lower = name.toLower();
                if (lower == "content-length") {
                    bool ok = false;
                    c->contentLength = value.toLongLong(&ok);
                    if (!ok || c->contentLength < 0)
                        return corrupt();
                } else if (lower == "transfer-encoding") {
                    c->chunked = value.toLower().contains("chunked");
                } else if (lower == "connection") {
                    const QByteArray v = value.toLower();
                    if (v.contains("close"))
                        c->keepAlive = false;
                    else if (v.contains("keep-alive"))
                        c->keepAlive = true;
                }
                // A repeated header is joined to the earlier one: "a" and then "b" become "a, b".
                const QByteArray before = r->rawHeader(name);
                r->setRawHeader(name, before.isEmpty() ? value : before + ", " + value);
                // Leaves the switch but not the loop, so the next header line is read in the same
                // phase.
                break;
            }
            if (c->status < 200 && c->status != 101) {
                c->phase = Phase::Status; // 100 Continue and the like
                break;
            }
            r->setAttribute(QNetworkRequest::HttpStatusCodeAttribute, c->status);
            Q_EMIT r->metaDataChanged();
            if (!still())
                return false;
            // These replies have no body whatever their headers say; a HEAD answer with
            // Content-Length 500 would otherwise wait for bytes that never come.
            if (r->verb == "HEAD" || c->status == 204 || c->status == 304 || c->status == 101) {
                complete(c);
                return false;
            }
            // Chunked coding is tested first because it overrides a Content-Length sent with it.
            // With neither, the body ends when the peer closes, so the connection cannot be used
            // again.
            if (c->chunked) {
                c->phase = Phase::ChunkSize;
            } else if (c->contentLength >= 0) {
                c->phase = Phase::Body;
                c->remaining = c->contentLength;
            } else {
                c->phase = Phase::UntilClose;
                c->keepAlive = false;
            }
            break;
        }
        case Phase::Body:
            take();
            if (!announce())
                return false;
            // A Content-Length of 0 gets past this at once and completes without a readyRead.
            if (c->remaining > 0)
                return true;
            complete(c);
            return false;
        case Phase::ChunkSize: {
            if (!c->takeLine(&line))
                return c->in.size() - c->pos <= kLongestHeadLine || corrupt();
            const qsizetype semicolon = line.indexOf(';');
            bool ok = false;
            // The size is hexadecimal and may carry an extension: "1a;x=y" means 26 bytes.
            const qint64 size = (semicolon < 0 ? line : line.left(semicolon)).trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0)
                return corrupt();
            c->remaining = size;
            c->phase = size == 0 ? Phase::Trailers : Phase::ChunkData;
            break;
        }
        case Phase::ChunkData:
            take();
            if (c->remaining > 0)
                return announce();
            c->phase = Phase::ChunkEnd;
            break;
        case Phase::ChunkEnd:
            if (!c->takeLine(&line))
                return announce();
            // Only a line end may follow the chunk's data; anything else means the sizes do not
            // match the stream.
            if (!line.isEmpty())
                return corrupt();
            c->phase = Phase::ChunkSize;
            break;
        case Phase::Trailers:
            if (!c->takeLine(&line))
                return announce();
            // Trailer fields are read and discarded; the empty line ends the reply.
            if (line.isEmpty()) {
                if (!announce())
                    return false;
                complete(c);
                return false;
            }
            break;
        case Phase::UntilClose:
            // No length is known, so whatever is buffered belongs to the body; onClosed()
            // completes the reply.
            c->remaining = c->in.size() - c->pos;
            take();
            return announce();
        }
    }
}

void PlainHttpClient::complete(Connection *c)
{
    PlainHttpReply *r = c->reply;
    // Detached first, so the connection counts as idle for the dispatch() below or for one a slot
    // triggers.
    c->reply = nullptr;
    ++c->served;
    // Bytes beyond the reply were never asked for.
    if (!c->keepAlive || c->pos < c->in.size() || c->socket->state() != QAbstractSocket::ConnectedState)
        drop(c);
    // The last use of the reply here, since a slot may delete it.
    r->finish();
    dispatch();
}

void PlainHttpClient::onClosed(Connection *c)
{
    if (c->gone)
        return;
    PlainHttpReply *r = c->reply;
    if (!r) {
        drop(c);
        return;
    }
    // Data that arrived before the close may still complete the reply, so it is parsed before the
    // close is judged.
    if (c->socket->bytesAvailable() > 0) {
        onReadyRead(c);
        if (c->gone || c->reply != r)
            return;
    }
    // For this kind of body the close is the regular end, not an error.
    if (c->phase == Connection::Phase::UntilClose) {
        complete(c);
        return;
    }
    // A connection kept open from an earlier reply may have been closed by
    // the peer just as this request went out: once more on a new one.
    if (c->served > 0 && !r->answered && !r->retried) {
        r->retried = true;
        // The link is cut in both directions so that dropping the connection leaves the reply
        // unfinished and ready to queue.
        c->reply = nullptr;
        r->conn = nullptr;
        drop(c);
        // Goes to the front, since it had already had its turn.
        _waiting.push_front(r);
        dispatch();
        return;
    }
    switch (c->socket->error()) {
    case QAbstractSocket::ConnectionRefusedError:
        fail(c, QNetworkReply::ConnectionRefusedError, text("QHttp", "Connection refused"));
        break;
    case QAbstractSocket::HostNotFoundError:
        fail(c, QNetworkReply::HostNotFoundError, text("QHttp", "Host %1 not found").arg(c->host));
        break;
    case QAbstractSocket::SocketTimeoutError:
        fail(c, QNetworkReply::TimeoutError, text("QAbstractSocket", "Socket operation timed out"));
        break;
    // The peer closed before the reply was whole; a socket that recorded no error reports
    // UnknownSocketError.
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::UnknownSocketError:
        fail(c, QNetworkReply::RemoteHostClosedError, text("QHttp", "Connection closed"));
        break;
    default:
        fail(c, QNetworkReply::UnknownNetworkError, c->socket->errorString());
        break;
    }
}

void PlainHttpClient::fail(Connection *c, int error, const QString &message)
{
    PlainHttpReply *r = c->reply;
    c->reply = nullptr;
    // Leaves the list before the reply's signals go out, so a slot that sends again finds the
    // place free.
    drop(c);
    if (r)
        r->finish(error, message);
    dispatch();
}

void PlainHttpClient::drop(Connection *c)
{
    if (c->gone)
        return;
    c->gone = true;
    _connections.removeOne(c);
    if (c->reply)
        c->reply->conn = nullptr;
    c->reply = nullptr;
    QTcpSocket *s = c->socket;
    // Disconnected before abort(), whose own signals would otherwise lead back into onClosed().
    s->disconnect(this);
    s->abort();
    // Deferred because this may run inside one of the socket's own signals.
    s->deleteLater();
    // Handlers further up the stack may still look at it.
    _dropped.append(c);
    // Only the first entry posts the deletion; those added before it runs are removed by the same
    // call.
    if (_dropped.size() == 1)
        QMetaObject::invokeMethod(
            this, [this]() { qDeleteAll(std::exchange(_dropped, {})); }, Qt::QueuedConnection);
}

void PlainHttpClient::forget(PlainHttpReply *reply)
{
    if (_closing)
        return;
    if (Connection *c = reply->conn) {
        c->reply = nullptr;
        // Closed rather than kept idle, because the rest of the abandoned reply could still arrive
        // and be taken for the next one.
        drop(c);
    } else {
        const auto it = std::find(_waiting.begin(), _waiting.end(), reply);
        if (it != _waiting.end())
            _waiting.erase(it);
    }
    reply->conn = nullptr;
}
