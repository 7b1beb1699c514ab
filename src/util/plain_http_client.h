#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>

#include <deque>

class QNetworkReply;
class QNetworkRequest;
class QUrl;
class PlainHttpReply;

// A small HTTP/1.1 client for plain-http peers on the UI thread, for calls
// made many times a second: QNetworkAccessManager's client costs several
// times more CPU per call (it reads a reply's head a byte per system call,
// on a thread of its own). Its replies are QNetworkReplys that behave as
// the manager's do for what the callers use: the same signals
// (socketStartedConnecting, requestSent, metaDataChanged, readyRead,
// finished), the status and reason attributes, the body, abort(), and the
// same error codes and texts for transport failures. A status reply (401,
// 500, ...) is no error: the callers read its status and body. A reply cut
// short (fewer bytes than its length, or its chunks unfinished) is a
// failure, "Connection closed", never a shorter body.
//
// Connections are kept open for reuse, at most kConnectionsPerHost to a
// host; further requests wait for a free one. A request whose reused
// connection turns out to have been closed by the peer before any byte of
// the reply came is sent once more on a new connection, as the manager does.
// Deleting the client deletes the replies still open. Main thread only.
class PlainHttpClient : public QObject {
    Q_OBJECT
public:
    static constexpr int kConnectionsPerHost = 6;

    explicit PlainHttpClient(QObject *parent = nullptr);
    ~PlainHttpClient() override;

    // Whether this client can carry a request to `url` (http, a host, no
    // user name in the address).
    static bool handles(const QUrl &url);

    // Sends `verb` with the request's raw headers and, unless it is a GET,
    // `body`. The reply is the caller's to delete (deleteLater).
    QNetworkReply *send(const QNetworkRequest &request, const QByteArray &verb, const QByteArray &body);

    // Connections open now, busy or idle (for tests).
    int connectionCount() const;

private:
    friend class PlainHttpReply;
    struct Connection;

    void dispatch();
    void start(Connection *c, PlainHttpReply *reply);
    void onReadyRead(Connection *c);
    void onClosed(Connection *c);
    // Parses what has come; false when the connection was given up.
    bool parse(Connection *c);
    void complete(Connection *c);
    void fail(Connection *c, int error, const QString &text);
    void drop(Connection *c);
    void forget(PlainHttpReply *reply);

    std::deque<PlainHttpReply *> _waiting;
    QList<Connection *> _connections;
    QList<Connection *> _dropped; // deleted once the handlers on the stack are done
    bool _dispatchPosted = false;
    bool _closing = false;
};
