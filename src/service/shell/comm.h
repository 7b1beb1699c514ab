#pragma once

#include "util/clock.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro6/qcoro/qcorotask.h>

class QTcpServer;
class QTcpSocket;

// The instance channel between the main window's process and its child
// windows (and a second copy of the application that the user starts): short
// ASCII messages over a TCP connection on 127.0.0.1, each ended by "\n".
// Both ends keep a receive buffer, so one read may carry several messages or
// part of one.
//
// A question ("has_jobs_running" from the main window, "visible_window_count"
// from a child) is answered by the next message the other side sends. Each
// side keeps at most one open question per peer; it fails with CommError when
// the peer disconnects or does not answer within kAnswerTimeout.

// Why a question or a send failed; what() is the message.
class CommError : public std::runtime_error {
public:
    explicit CommError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// The longest a question waits for its answer.
inline constexpr Ms kCommAnswerTimeout{5000};
// A message longer than this (without its "\n") ends the connection.
inline constexpr int kCommMaxMessageLength = 4096;
// A connection must say its hello ("auth_key:…" with the right key, or a
// second copy's "activate_app") within this time, or it is closed.
inline constexpr Ms kCommHelloTimeout{5000};
// At most this many connections may wait for their hello; a further one
// pushes the oldest out.
inline constexpr int kCommMaxPendingConnections = 16;

class CommAnswer;

// Splits a byte stream into trimmed "\n"-ended messages.
class CommFramer {
public:
    // Adds `bytes` and returns the complete messages found, trimmed, empty
    // ones dropped. Sets overflow() when a message is longer than
    // kCommMaxMessageLength, ended or not; that message and everything
    // after it are dropped.
    QStringList feed(const QByteArray &bytes);
    bool overflow() const { return _overflow; }
    static QByteArray frame(const QString &message) { return message.toLatin1() + '\n'; }

private:
    QByteArray _buffer;
    bool _overflow = false;
};

// The instance server of the main window.
class CommServer : public QObject {
    Q_OBJECT
public:
    // Further ports tried when the asked one is in use.
    static constexpr int kMaxRetries = 10;

    explicit CommServer(int port, QObject *parent = nullptr);
    ~CommServer() override;

    // The process's server, made on first use with Global::commPort().
    static CommServer &instance();
    static void resetInstance();

    // Listens on 127.0.0.1 at the asked port, or at the first free one of
    // the kMaxRetries above it. The bound port becomes Global::commPort()
    // and is stored in the preference "serverPort", where a second copy of
    // the application looks for it. False when no port could be bound.
    bool start();
    // The port listened on; 0 before start().
    int port() const;

    // Writes `message` to one client; nothing when it is not connected.
    void sendMessageToClient(int clientId, const QString &message);
    // Writes `message` to every child window (authenticated client); one
    // whose write fails is disconnected after all have been tried.
    void broadcastMessage(const QString &message);
    // Hands what was written to every client to the system now (before the
    // process ends).
    void flushClients();
    // Asks the client "has_jobs_running" and yields its next message. Throws
    // CommError when the client is not connected, when a question to it is
    // still open, when it disconnects first or does not answer in time.
    QCoro::Task<QString> sendMessageAndReceiveResponse(int clientId);

    // Connected clients, in connection order (those still waiting for their
    // hello too).
    QList<int> getClients() const;
    int clientCount() const { return static_cast<int>(_clients.size()); }
    // The child windows: clients that authenticated, in connection order.
    QList<int> getWindows() const;
    int windowCount() const { return static_cast<int>(getWindows().size()); }
    // The window id an authenticated client sent; nullopt otherwise.
    std::optional<int> windowIdOf(int clientId) const;

    // Whether the main window is visible (for "visible_window_count").
    void setVisibilityQuery(std::function<bool()> query) { _isVisible = std::move(query); }
    // Brings up the main window when a second copy asks ("activate_app"),
    // after the unlock check; true when it was shown, and then every child is
    // told "show_window".
    void setActivateHandler(std::function<QCoro::Task<bool>()> handler) { _activate = std::move(handler); }

Q_SIGNALS:
    void clientConnected(int clientId);
    void clientAuthenticated(int clientId, int windowId);
    void clientRemoved(int clientId);

private:
    struct ChildWindow {
        QTcpSocket *socket = nullptr;
        std::optional<int> windowId;
        CommFramer framer;
        bool greeted = false; // said "activate_app"
    };

    bool _bindWithRetry(int port, int retriesLeft);
    void _accept();
    void _read(int clientId);
    void _handleClientData(int clientId, const QString &message);
    void _disconnectClient(int clientId);
    void _dropUngreeted(int clientId);
    QCoro::Task<> _activateApp();
    bool _write(int clientId, const QString &message);

    int _port;
    int _nextClientId = 1;
    std::map<int, ChildWindow> _clients;
    std::map<int, QPointer<CommAnswer>> _pendingResponses;
    QTcpServer *_serverSocket = nullptr;
    std::function<bool()> _isVisible;
    std::function<QCoro::Task<bool>()> _activate;
};

// The instance client of a child window (and of a second copy).
class CommClient : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxRetries = 10;
    static constexpr Ms kRetryDelay{10000};
    static constexpr const char *kGiveUpTitle = "Error";
    static constexpr const char *kGiveUpMessage = "Failed to connect to the main window. Please restart the application.";

    CommClient(const QString &host, int port, QObject *parent = nullptr);
    ~CommClient() override;

    // The process's client, made on first use with "localhost" and
    // Global::commPort().
    static CommClient &instance();
    // Replaces the process's client (nullptr: the next instance() makes one).
    static void setInstance(std::unique_ptr<CommClient> client);

    // Connects to the main window's server on the loopback interface and,
    // with a key, authenticates as Global::windowId(). A failed or lost
    // connection is tried again every kRetryDelay; after kMaxRetries failed
    // attempts in all, gaveUp() is emitted once and no further attempt is
    // made. True when this attempt connected.
    QCoro::Task<bool> connect(std::optional<QString> key = std::nullopt);
    bool isConnected() const { return _socket != nullptr; }
    // Writes `message` when connected; nothing otherwise.
    void sendMessage(const QString &message);
    // Waits until everything sent so far has been handed to the system
    // (before the process ends).
    QCoro::Task<> flush();
    // Asks "visible_window_count" and yields the main window's next message.
    // Throws CommError when a question is still open, when not connected,
    // or when the connection ends or no answer comes in time.
    QCoro::Task<QString> sendMessageAndReceiveResponse();
    // Closes the connection; nothing when not connected.
    void disconnect();

    int retryCount() const { return _retryCount; }
    QString host() const { return _host; }
    int port() const { return _port; }

    // Answers "has_jobs_running": true when jobs of this process run;
    // nullopt while the window has no state yet (answered "unknown").
    void setJobsRunningQuery(std::function<std::optional<bool>()> query) { _jobsRunning = std::move(query); }
    // Ends the process ("terminate": 0, "auth_failed": 1). The default quits
    // the event loop with that code.
    void setExitHandler(std::function<void(int)> handler) { _exit = std::move(handler); }

Q_SIGNALS:
    void showWindowRequested();
    void hideWindowRequested();
    // Ten connection attempts failed; the window shows kGiveUpMessage.
    void gaveUp();

private:
    void _retryConnection(std::optional<QString> key);
    void _read();
    void _handleServerMessage(const QString &message);
    void _exitApp(int code);

    QString _host;
    int _port;
    QTcpSocket *_socket = nullptr;
    CommFramer _framer;
    int _retryCount = 0;
    QPointer<CommAnswer> _pendingResponse;
    std::function<std::optional<bool>()> _jobsRunning;
    std::function<void(int)> _exit;
};

// Asks the running main window to come to the front: connects to the port
// in the preference "serverPort" (the default port when absent) without a
// key and sends "activate_app". The caller then ends the process.
QCoro::Task<> activateCurrentApp();
