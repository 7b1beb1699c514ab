#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QUrl>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A server of hand-made HTTP replies on 127.0.0.1, for tests of what a
// client does with malformed, huge or endless ones. It runs on threads of
// its own, so that it keeps writing while the test's event loop is busy
// (or stalled). Each request (its head and a Content-Length body) is
// answered with the next scripted reply, written as it stands; without one,
// with what the responder returns, if there is one, else with a JSON reply
// {"n": <number of the request>}.
class RawHttpServer {
public:
    struct Reply {
        QByteArray bytes;
        // When set, called with 0, 1, 2, ... for more bytes to write after
        // `bytes`, until the client goes away.
        std::function<QByteArray(int)> endless;
        // After `bytes`, the connection is closed.
        bool close = false;
        // After `bytes`, nothing more comes until the test writes it
        // (writeHeld()): a peer that takes its time, or never answers.
        bool held = false;
    };
    // The reply to a request, by its head ("POST /job/status HTTP/1.1...").
    using Responder = std::function<Reply(const QByteArray &head)>;

    RawHttpServer();
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer &) = delete;
    RawHttpServer &operator=(const RawHttpServer &) = delete;

    // Listens on a free port of 127.0.0.1.
    bool listen();
    QUrl url() const;

    void enqueue(const Reply &reply);
    void setResponder(Responder responder);
    int requestCount() const { return _requests; }
    int connectionCount() const { return _connections; }
    // Writes `bytes` on the connection that answered last, as it is, from
    // the caller's thread; on return the client's side has received them.
    bool writeOnLastConnection(const QByteArray &bytes);
    // The default reply to the request numbered `n`.
    static QByteArray numbered(int n);
    // Requests whose replies are held (and whose client has not gone).
    int heldCount() const;
    // Writes `bytes` on the connections of held replies, as
    // writeOnLastConnection() does; with `done`, those replies are held no
    // more. Returns on how many connections it wrote.
    int writeHeld(const QByteArray &bytes, bool done = false);

private:
    void acceptLoop();
    void serve(int fd);
    bool nextReply(const QByteArray &head, Reply *reply);

    int _listener = -1;
    quint16 _port = 0;
    std::thread _acceptor;
    std::vector<std::thread> _servers;
    std::vector<int> _fds;
    int _lastFd = -1;
    std::deque<Reply> _script;
    Responder _responder;
    std::vector<int> _held; // connections of held replies
    mutable std::mutex _mutex;
    std::atomic<int> _requests{0};
    std::atomic<int> _connections{0};
    std::atomic<bool> _stopping{false};
};

// Test tables carry scripted replies.
Q_DECLARE_METATYPE(RawHttpServer::Reply)
