#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QUrl>

#include <deque>
#include <functional>

class QHostAddress;
class QTcpServer;
class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 for tests of outside peers (rc failure
// paths, chat and mail services). It records every request and answers from a
// script: a path's fixed answer, else queued responses in order, then the
// handler, else 404.
class FakeHttpServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray path; // with the query, as sent
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;

        QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
        QByteArray pathOnly() const;
        QJsonObject json() const;
    };

    struct Response {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        int delayBeforeStatusMs = 0; // wait before the status line is sent
        int delayBeforeBodyMs = 0;   // wait between the headers and the body
        bool close = false;          // close the connection after answering
        bool abort = false;          // drop the connection without answering
        bool chunked = false;        // send the body in chunks (of chunkBytes)
        int chunkBytes = 7;
        int dropAfterBodyBytes = -1; // drop the connection after this much of the body (as sent)
        bool closeUnannounced = false; // close after answering, without "Connection: close"

        static Response json(const QJsonObject &obj, int status = 200);
        static Response jsonValue(const QJsonValue &v, int status = 200);
        static Response text(const QByteArray &body, int status = 200);
    };

    using Handler = std::function<Response(const Request &)>;

    explicit FakeHttpServer(QObject *parent = nullptr);
    ~FakeHttpServer() override;

    // Listens on 127.0.0.1 (or `address`, one of this machine's) and a free port.
    bool listen();
    bool listen(const QHostAddress &address);
    quint16 port() const;
    // "http://<address>:<port>" followed by `path`.
    QUrl url(const QString &path = QString()) const;

    void enqueue(const Response &r) { _script.push_back(r); }
    // Answers every request for `pathOnly` with `r`, ahead of the script.
    void answerAlways(const QByteArray &pathOnly, const Response &r) { _fixed.insert(pathOnly, r); }
    void setHandler(Handler h) { _handler = std::move(h); }

    const QList<Request> &requests() const { return _requests; }
    int requestCount() const { return static_cast<int>(_requests.size()); }
    void clearRequests() { _requests.clear(); }
    // Connections accepted since the server started.
    int connectionCount() const { return _connectionCount; }
    // Waits (processing events) until at least `n` requests have arrived.
    bool waitForRequests(int n, int timeoutMs = 10000);

Q_SIGNALS:
    void requestReceived(const FakeHttpServer::Request &request);
    // A response has been written whole.
    void responseSent();

private:
    struct Conn;
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void processNext(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const Response &r);

    QTcpServer *_server;
    std::deque<Response> _script;
    QHash<QByteArray, Response> _fixed;
    Handler _handler;
    QList<Request> _requests;
    QHash<QTcpSocket *, Conn *> _conns;
    int _connectionCount = 0;
};

// Test tables carry scripted answers.
Q_DECLARE_METATYPE(FakeHttpServer::Response)
