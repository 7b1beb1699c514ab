#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>

#include <deque>
#include <memory>
#include <vector>

class HttpClient;
class QNetworkRequest;
class QTimer;
template <typename T>
class QFutureWatcher;

// A reply of HttpClient. It behaves as a QNetworkAccessManager's reply does
// for what the callers use: the signals socketStartedConnecting (a new
// connection is being opened for it), requestSent (the request goes out, on
// a new or a kept connection), metaDataChanged (the head has come),
// readyRead and finished; the status and reason attributes and the raw
// headers; abort(); and Qt's error codes and texts for transport failures.
// A status reply (401, 500, ...) is no error: the callers read its status
// and body. Any failure, also one after a head of 200, is an error with the
// body dropped: a reply cut short or malformed is never a shorter body.
class HttpReply : public QNetworkReply {
    Q_OBJECT
public:
    ~HttpReply() override;

    void abort() override;
    qint64 bytesAvailable() const override;
    // The body that has come and not yet been read, handed over whole (one
    // piece is handed over as it is; more are joined).
    QByteArray takeBody();
    // The same as it came: pieces of at most kBodyPiece bytes, in order. A
    // body of many megabytes grows a piece at a time, so that no step on
    // this thread copies or first touches more than a piece; the caller may
    // join the pieces (joined()) off this thread.
    std::vector<QByteArray> takeBodyPieces();
    static QByteArray joined(const std::vector<QByteArray> &pieces);
    static constexpr qsizetype kBodyPiece = qsizetype(1) << 20;
    // A count that grows whenever bytes come from this reply's peer (its
    // host and port) for any request of its client. A request still waiting
    // for a connection sees by it whether the calls ahead of it are being
    // answered.
    quint64 peerNews() const;

protected:
    qint64 readData(char *data, qint64 max) override;

private:
    friend class HttpClient;
    friend struct HttpCallbacks;
    struct Transfer;

    HttpReply(HttpClient *client, const QNetworkRequest &request, QByteArray verb, QByteArray payload,
              qint64 maxBody);
    void finish(int error = NoError, const QString &text = QString());
    void appendBody(const char *data, qsizetype n);
    void clearBody();

    QPointer<HttpClient> _client;
    QString _peer; // "host:port"
    QByteArray _verb;
    QByteArray _payload;
    qint64 _maxBody;
    Transfer *_transfer = nullptr; // while libcurl carries it
    std::deque<QByteArray> _body; // in pieces
    qint64 _bodySize = 0; // received in all
    qint64 _expectedBody = -1; // the Content-Length, when one came
    qsizetype _readPos = 0; // in the first piece
};

// An HTTP/1.1 client of http and https peers on the UI thread, on libcurl's
// multi interface driven by the event loop (socket notifiers and a timer).
// It exists because QNetworkAccessManager's client costs several times more
// CPU per call (Qt 6.4 reads a reply's head a byte per system call, on a
// thread of its own), and the job monitor makes many calls a second.
//
// Connections are kept open for reuse, at most kConnectionsPerHost to a
// host; further requests wait for a free one. A kept connection on which
// bytes arrived while it was idle is closed, never used again: those bytes
// are no answer to the next request. One the peer closed is replaced by a
// new one without the caller seeing it.
//
// Bytes from the peer meet limits: a head of at most kMaxHeaderLines lines
// and kMaxHeadBytes bytes, a body of at most the request's `maxBody` (a
// larger Content-Length is refused before the body is read), and well-formed
// framing (chunks, one Content-Length, no protocol switch). A reply of many
// megabytes is read a piece per event, with the loop running in between.
// A reply is whole only with its whole head: a connection closed before
// the head ended is a failure, never a reply without a status.
//
// libcurl is loaded on a worker thread when the first request comes (see
// util/curl_library.h); requests made meanwhile wait for it. Deleting the
// client deletes the replies still open. Main thread only.
class HttpClient : public QObject {
    Q_OBJECT
public:
    static constexpr int kConnectionsPerHost = 6;
    static constexpr int kMaxHeaderLines = 200;
    static constexpr qint64 kMaxHeadBytes = 64 * 1024;

    // Whether https peers must show a certificate the system trusts, for
    // the name they were asked by. A client that accepts any keeps its
    // connections apart: a checked call never goes over one of them.
    enum class Certificates { Checked, AnyAccepted };

    explicit HttpClient(Certificates certificates, QObject *parent = nullptr);
    ~HttpClient() override;

    // Starts loading libcurl on a thread of its own and returns at once: an
    // application that makes calls soon calls it first thing, so that the
    // loading runs beside its own start.
    static void preload();

    // Sends `verb` ("GET" or "POST") to the request's address with its raw
    // headers and, unless it is a GET, `body`. An address this client
    // cannot reach (not http or https, no host) fails as the manager fails
    // it. The reply is the caller's to delete (deleteLater).
    HttpReply *send(const QNetworkRequest &request, const QByteArray &verb, const QByteArray &body,
                    qint64 maxBody);

private:
    friend class HttpReply;
    friend struct HttpCallbacks;
    struct Socket;
    using Transfer = HttpReply::Transfer;

    void load();
    bool startMulti();
    void start(HttpReply *reply);
    void cancel(HttpReply *reply);
    // Lets libcurl act on `socket` (or on its timer) and hands on what came.
    void drive(int socket, int events);
    // Lets libcurl act on `socket` (or on its timer) alone.
    void act(int socket, int events);
    void settle();
    void deliver(HttpReply *reply);
    void complete(Transfer *t, int code);
    void forgetRunning(Transfer *t);
    void release(Transfer *t);
    void touch(Transfer *t);
    void forgetSocket(int fd);
    void activity(int socket, int events);
    void giveUp(Socket *s);
    void dropStaleConnections();

    const Certificates _certificates;
    void *_multi = nullptr;
    QTimer *_timer = nullptr;
    QFutureWatcher<void> *_loading = nullptr;
    QList<QPointer<HttpReply>> _waiting; // until libcurl is loaded
    QHash<int, Socket *> _sockets; // every socket libcurl has open
    std::vector<std::unique_ptr<Transfer>> _spare; // easy handles kept for reuse
    QHash<void *, Transfer *> _running; // by easy handle
    QHash<QString, quint64> _peerNews; // by peer, see HttpReply::peerNews()
    int _seekingConnection = 0; // running transfers without a connection yet
    QList<QPointer<HttpReply>> _touched; // replies with news to hand on
    bool _closing = false;
    bool _settleQueued = false; // a settle() asked of the loop after a start
};
