/*
 * Serves canned HTTP/1.1 responses on a local port and records each request. Bytes from a socket
 * collect in its Conn until takeRequest() can cut a whole request from the front. processNext()
 * then picks the response and respond() writes it, at once or after delays. The busy flag allows
 * one request at a time per connection, so answers keep the order of the requests. When a response
 * is out, respond() calls processNext() again for what has been buffered meanwhile.
 */
#include "fake_http_server.h"

#include <QJsonDocument>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

// State of one connection, held in _conns under its socket. It is freed when the socket
// disconnects, after the handler returns if that was running, or by the server's destructor.
struct FakeHttpServer::Conn {
    // Bytes not yet parsed: part of a request, or several requests in a row.
    QByteArray buffer;
    bool busy = false; // a request is being answered
    bool inHandler = false; // its handler runs (maybe a nested event loop)
    bool closed = false; // the client went away meanwhile
};

QByteArray FakeHttpServer::Request::pathOnly() const
{
    // The query is cut off, so "/a?x=1" and "/a" find the same fixed response.
    const int q = path.indexOf('?');
    return q < 0 ? path : path.left(q);
}

QJsonObject FakeHttpServer::Request::json() const
{
    return QJsonDocument::fromJson(body).object();
}

FakeHttpServer::Response FakeHttpServer::Response::json(const QJsonObject &obj, int status)
{
    return jsonValue(obj, status);
}

FakeHttpServer::Response FakeHttpServer::Response::jsonValue(const QJsonValue &v, int status)
{
    Response r;
    r.status = status;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    // A JSON document holds an array or an object, so toObject() turns any other value into {}.
    if (v.isArray())
        r.body = QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
    else
        r.body = QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
    return r;
}

FakeHttpServer::Response FakeHttpServer::Response::text(const QByteArray &body, int status)
{
    Response r;
    r.status = status;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/plain; charset=utf-8")));
    r.body = body;
    return r;
}

FakeHttpServer::FakeHttpServer(QObject *parent) : QObject(parent), _server(new QTcpServer(this))
{
    connect(_server, &QTcpServer::newConnection, this, &FakeHttpServer::onNewConnection);
}

FakeHttpServer::~FakeHttpServer()
{
    // The sockets are children of _server and go with it, but the Conn structs have no owner
    // besides this map.
    qDeleteAll(_conns);
}

bool FakeHttpServer::listen()
{
    return _server->listen(QHostAddress::LocalHost, 0);
}

quint16 FakeHttpServer::port() const
{
    return _server->serverPort();
}

QUrl FakeHttpServer::url(const QString &path) const
{
    // The path follows the port directly, so a path that is given needs its own leading slash.
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path));
}

bool FakeHttpServer::waitForRequests(int n, int timeoutMs)
{
    // qWaitFor() keeps the event loop running, which the server needs to accept and answer
    // requests during the wait.
    return QTest::qWaitFor([&]() { return requestCount() >= n; }, timeoutMs);
}

void FakeHttpServer::onNewConnection()
{
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket *socket = _server->nextPendingConnection()) {
        _conns.insert(socket, new Conn);
        ++_connectionCount;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket]() {
            // Inside a handler's nested event loop the socket may still be
            // emitting readyRead further up the stack: it goes once the
            // handler has returned.
            if (Conn *c = _conns.value(socket); c && c->inHandler) {
                c->closed = true;
                return;
            }
            delete _conns.take(socket);
            // The slot runs inside the socket's own signal, so the socket may only be deleted
            // later.
            socket->deleteLater();
        });
    }
}

void FakeHttpServer::onReadyRead(QTcpSocket *socket)
{
    Conn *c = _conns.value(socket);
    if (!c)
        return;
    c->buffer += socket->readAll();
    processNext(socket);
}

namespace {
// Parses one whole request from the front of `buf`; returns false when more
// bytes are needed.
bool takeRequest(QByteArray &buf, FakeHttpServer::Request &out)
{
    // Until the end of the function buf is only read. A false return leaves it whole, and the next
    // call parses again from the start with more bytes.
    const int headerEnd = buf.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return false;
    const QList<QByteArray> lines = buf.left(headerEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    FakeHttpServer::Request r;
    r.method = first.value(0);
    r.path = first.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const int colon = line.indexOf(':');
        // Names are stored in lower case, so the lookups below match whatever spelling the client
        // uses.
        if (colon > 0)
            r.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    qsizetype pos = headerEnd + 4;
    if (r.headers.value("transfer-encoding").toLower().contains("chunked")) {
        QByteArray body;
        for (;;) {
            const qsizetype lineEnd = buf.indexOf("\r\n", pos);
            if (lineEnd < 0)
                return false;
            bool ok = false;
            // The size is hexadecimal and may be followed by an extension after a semicolon:
            // "1a;x=y" means 26 bytes.
            const qsizetype size = buf.mid(pos, lineEnd - pos).split(';').value(0).trimmed().toLongLong(&ok, 16);
            if (!ok)
                return false;
            pos = lineEnd + 2;
            if (size == 0) {
                const qsizetype trailerEnd = buf.indexOf("\r\n", pos);
                if (trailerEnd < 0)
                    return false;
                pos = trailerEnd + 2;
                break;
            }
            // The 2 is for the line break after the data. For "4\r\nabcd\r\n" at the start of the
            // body, the data begins at 3, 9 bytes are needed, and the next chunk starts at 9.
            if (buf.size() < pos + size + 2)
                return false;
            body += buf.mid(pos, size);
            pos += size + 2;
        }
        r.body = body;
    } else {
        // Without a Content-Length the value is 0, so such a request is complete with its headers.
        const qsizetype length = r.headers.value("content-length").toLongLong();
        if (buf.size() < pos + length)
            return false;
        r.body = buf.mid(pos, length);
        pos += length;
    }
    // Removes just this request; bytes of a following one stay for the next call.
    buf.remove(0, pos);
    out = r;
    return true;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    // An unlisted status still goes out with its number, only under this neutral phrase.
    default: return "Status";
    }
}
} // namespace

void FakeHttpServer::processNext(QTcpSocket *socket)
{
    Conn *c = _conns.value(socket);
    // While a request is being answered new bytes just stay in the buffer; respond() calls again
    // once it is done.
    if (!c || c->busy)
        return;
    Request req;
    if (!takeRequest(c->buffer, req))
        return;
    _requests.append(req);
    Q_EMIT requestReceived(req);

    Response resp;
    // The order of precedence is a fixed response for the path, which can be used again and again,
    // then the next scripted one, which is used up, then the handler, then 404.
    if (const auto fixed = _fixed.constFind(req.pathOnly()); fixed != _fixed.cend()) {
        resp = *fixed;
    } else if (!_script.empty()) {
        resp = _script.front();
        _script.pop_front();
    } else if (_handler) {
        // A handler may run a nested event loop (a front before a real
        // rclone), in which more bytes arrive or the client closes this
        // connection: the next request waits, and the socket stays until
        // the handler has returned.
        c->busy = true;
        c->inHandler = true;
        resp = _handler(req);
        c->inHandler = false;
        // The disconnected slot left the cleanup to this place, because the handler was still
        // running on this connection.
        if (c->closed) {
            delete _conns.take(socket);
            socket->deleteLater();
            return;
        }
    } else {
        resp = Response::text("not found", 404);
    }
    // Fixed and scripted responses need the flag too, as a delayed one is finished from a timer.
    // It is cleared after the body has been written.
    c->busy = true;
    respond(socket, resp);
}

void FakeHttpServer::respond(QTcpSocket *socket, const Response &r)
{
    // The lambdas below may run from a timer after the client has gone, so they hold a guarded
    // pointer and a copy of the response.
    QPointer<QTcpSocket> s(socket);
    if (r.abort) {
        socket->abort();
        return;
    }
    auto sendBody = [this, s, r]() {
        if (!s)
            return;
        QByteArray wire = r.body;
        if (r.chunked) {
            wire.clear();
            // chunkBytes is the step of this loop and has to be above 0. A body of 10 bytes with
            // chunkBytes 4 goes out as chunks of 4, 4 and 2, each with an extension the client has
            // to skip, as it has to skip the trailer at the end.
            for (qsizetype at = 0; at < r.body.size(); at += r.chunkBytes) {
                const QByteArray piece = r.body.mid(at, r.chunkBytes);
                wire += QByteArray::number(piece.size(), 16) + ";x=y\r\n" + piece + "\r\n";
            }
            wire += "0\r\nX-Trailer: 1\r\n\r\n";
        }
        // A negative value turns this off, and 0 sends the head alone. The count is of bytes on
        // the wire, so in a chunked response the size lines count too. responseSent is not
        // emitted.
        if (r.dropAfterBodyBytes >= 0) {
            s->write(wire.left(r.dropAfterBodyBytes));
            s->flush();
            s->abort();
            return;
        }
        s->write(wire);
        s->flush();
        Q_EMIT responseSent();
        // Both close the connection after the body, but only close announces it with a header in
        // sendHead.
        if (r.close || r.closeUnannounced) {
            s->disconnectFromHost();
            return;
        }
        // Looked up afresh, since the connection may have ended while writing or in a slot of
        // responseSent. A request that is already buffered brings no new readyRead, so it has to
        // be started from here.
        if (Conn *c = _conns.value(s.data())) {
            c->busy = false;
            processNext(s.data());
        }
    };
    auto sendHead = [s, r, sendBody]() {
        if (!s)
            return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + reasonPhrase(r.status) + "\r\n";
        for (const auto &[name, value] : r.headers)
            head += name + ": " + value + "\r\n";
        if (r.chunked)
            head += "Transfer-Encoding: chunked\r\n";
        else
            head += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
        if (r.close)
            head += "Connection: close\r\n";
        head += "\r\n";
        s->write(head);
        s->flush();
        if (r.delayBeforeBodyMs > 0)
            QTimer::singleShot(r.delayBeforeBodyMs, s.data(), sendBody);
        else
            sendBody();
    };
    if (r.delayBeforeStatusMs > 0)
        QTimer::singleShot(r.delayBeforeStatusMs, socket, sendHead);
    else
        sendHead();
}
