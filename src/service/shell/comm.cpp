/*
 * Links a main instance with its child windows through lines of text over loopback TCP. CommServer
 * numbers each connection and counts it as a window once its "auth_key" message carries the right
 * key; CommClient connects, sends that message and obeys the server's commands. Both split the
 * byte stream with CommFramer, and both turn a question into a coroutine wait on a CommAnswer.
 * Messages carry no question number: the next one from the peer is the answer, so each peer can
 * have only one open question. Callbacks and signals may close a connection in the middle of a
 * loop, so the code looks the client or socket up again after each step.
 */
#include "service/shell/comm.h"

#include "util/global.h"
#include "util/dprint.h"
#include "util/signal_latch.h"
#include "util/started_task.h"
#include "db/preferences.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

// One open question: settled once, by an answer or by a failure.
class CommAnswer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void complete(const QString &answer) { settle(answer, QString()); }
    void fail(const QString &error) { settle(std::nullopt, error); }
    // Lets wait() skip the signal when the outcome came before the wait began; settled() is not
    // emitted a second time, so waiting for it then would not end.
    bool isSettled() const { return _settled; }

    // Waits for the outcome (giving up after `timeout` with `timeoutError`);
    // returns the answer or throws CommError. Deletes the question afterwards.
    static QCoro::Task<QString> wait(QPointer<CommAnswer> answer, QString timeoutError, Ms timeout = kCommAnswerTimeout)
    {
        // Held weakly, because the clock may be gone by the time the wait ends; the timer is
        // cancelled only while its clock still exists.
        const QPointer<Clock> limits = &Clock::forLimits();
        const Clock::TimerId timer = limits->callLater(timeout, answer, [answer, timeoutError]() {
            if (answer)
                answer->fail(timeoutError);
        });
        // settled() is emitted once; the wait also ends when the answer goes
        // with its channel.
        if (!answer->isSettled()) {
            QCoro::Task<std::optional<std::tuple<>>> settled = awaitSignal(answer.data(), &CommAnswer::settled);
            co_await settled;
        }
        if (limits)
            limits->cancel(timer);
        // The question is a child of the server or client that asked it, so a null pointer here
        // means that the owner was destroyed during the wait.
        if (!answer)
            throw CommError(QStringLiteral("The channel was closed"));
        const std::optional<QString> result = answer->_answer;
        const QString error = answer->_error;
        // Deleted later rather than now, since this code may be running inside the question's own
        // settled() signal.
        answer->deleteLater();
        if (!result)
            throw CommError(error);
        co_return *result;
    }

Q_SIGNALS:
    void settled();

private:
    // The first outcome wins: a timeout that fires after the answer, or an answer after a
    // disconnect, changes nothing.
    void settle(std::optional<QString> answer, const QString &error)
    {
        if (_settled)
            return;
        _settled = true;
        _answer = std::move(answer);
        _error = error;
        // Emitted last, because the waiting coroutine may resume inside this call and read the
        // fields set above.
        Q_EMIT settled();
    }

    bool _settled = false;
    std::optional<QString> _answer;
    QString _error;
};

// Returns the complete lines and keeps an unfinished rest for the next call: "a\nb" gives "a" and
// holds back "b", and a following "c\n" then gives "bc". Lines that are empty after trimming are
// dropped.
QStringList CommFramer::feed(const QByteArray &bytes)
{
    QStringList messages;
    // The overflow state is final for this framer: the position in the stream is lost, so later
    // bytes are ignored until the owner closes the connection or starts with a new framer.
    if (_overflow)
        return messages;
    _buffer += bytes;
    qsizetype start = 0;
    qsizetype end;
    while ((end = _buffer.indexOf('\n', start)) >= 0) {
        if (end - start > kCommMaxMessageLength) {
            _overflow = true;
            break;
        }
        const QString message = QString::fromLatin1(_buffer.constData() + start, end - start).trimmed();
        start = end + 1;
        if (!message.isEmpty())
            messages << message;
    }
    // The unfinished rest is held to the same limit as a complete line, so a peer that sends no
    // line break cannot make the buffer grow without end. Messages completed before the overflow
    // are still returned.
    if (_overflow || _buffer.size() - start > kCommMaxMessageLength) {
        _overflow = true;
        _buffer.clear();
        return messages;
    }
    _buffer.remove(0, start);
    return messages;
}

// ---------------------------------------------------------------- server

namespace {
std::unique_ptr<CommServer> &processServer()
{
    static std::unique_ptr<CommServer> s;
    return s;
}
std::unique_ptr<CommClient> &processClient()
{
    static std::unique_ptr<CommClient> c;
    return c;
}
} // namespace

CommServer::CommServer(int port, QObject *parent) : QObject(parent), _port(port) {}

CommServer::~CommServer()
{
    // The links are cut first, so that a closing socket cannot call _disconnectClient() and erase
    // from the map while this loop walks it.
    for (auto &[id, client] : _clients) {
        QObject::disconnect(client.socket, nullptr, this, nullptr);
        client.socket->deleteLater();
    }
}

CommServer &CommServer::instance()
{
    auto &s = processServer();
    if (!s)
        s = std::make_unique<CommServer>(Global::commPort());
    return *s;
}

void CommServer::resetInstance()
{
    processServer().reset();
}

// Does nothing when the server is already listening. On failure the socket is deleted and the
// pointer reset, so that port() gives 0 and a later call can try again.
bool CommServer::start()
{
    if (_serverSocket)
        return true;
    _serverSocket = new QTcpServer(this);
    if (!_bindWithRetry(_port, kMaxRetries)) {
        delete _serverSocket;
        _serverSocket = nullptr;
        return false;
    }
    // The bound port can lie above the one asked for. It is stored in the preferences as well,
    // where activateCurrentApp() in a second copy of the program reads it.
    _port = _serverSocket->serverPort();
    Global::setCommPort(_port);
    Preferences::instance().setInt(QStringLiteral("serverPort"), _port);
    appLogDebug(QStringLiteral("Main window started on port %1").arg(_port));
    QObject::connect(_serverSocket, &QTcpServer::newConnection, this, &CommServer::_accept);
    return true;
}

int CommServer::port() const
{
    return _serverSocket ? _port : 0;
}

// Tries the port and then up to `retriesLeft` ports above it: 5000 with 2 retries tries 5000, 5001
// and 5002. Only a port in use leads to another try; other errors, such as missing permission, end
// the search at once.
bool CommServer::_bindWithRetry(int port, int retriesLeft)
{
    for (;;) {
        if (port > 0 && port <= 65535 && _serverSocket->listen(QHostAddress::LocalHost, quint16(port)))
            return true;
        const bool inUse = _serverSocket->serverError() == QAbstractSocket::AddressInUseError;
        if (!inUse) {
            appLogError(QStringLiteral("Instance server: cannot listen on port %1: %2")
                            .arg(port)
                            .arg(_serverSocket->errorString()));
            return false;
        }
        if (retriesLeft < 1) {
            appLogError(QStringLiteral("Failed to find a free port after multiple attempts."));
            return false;
        }
        ++port;
        --retriesLeft;
    }
}

void CommServer::_accept()
{
    while (QTcpSocket *socket = _serverSocket->nextPendingConnection()) {
        // Connections still waiting for their hello are capped: the oldest
        // makes room, so a flood can neither pile up nor keep a child out.
        QList<int> waiting;
        // The ids are collected first, because _disconnectClient() erases from the map this loop
        // walks.
        for (const auto &[id, client] : _clients) {
            if (!client.windowId)
                waiting << id;
        }
        // Closes just enough connections to leave room for the new one. With a cap of 8 and 8
        // waiting, i = 0 passes (0 + 8 <= 8) and i = 1 does not, so one is closed and the new one
        // brings the count back to 8.
        for (qsizetype i = 0; i + kCommMaxPendingConnections <= waiting.size(); ++i) {
            appLogWarning(QStringLiteral("Instance channel: too many connections without a hello; closing %1")
                              .arg(waiting[i]));
            _disconnectClient(waiting[i]);
        }
        const int id = _nextClientId++;
        // A pending connection starts out as a child of the QTcpServer; from here on it belongs to
        // this object, which tracks it in _clients.
        socket->setParent(this);
        _clients[id].socket = socket;
        appLogInfo(QStringLiteral("Child connected: %1").arg(id));
        // The handlers carry the id and not the socket, so a signal or timer that comes after the
        // client was removed finds no entry and does nothing.
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, id]() { _read(id); });
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this, id]() { _disconnectClient(id); });
        // A lost connection can raise both errorOccurred and disconnected; the second call finds
        // the client already removed.
        QObject::connect(socket, &QTcpSocket::errorOccurred, this, [this, id]() { _disconnectClient(id); });
        Clock::forLimits().callLater(kCommHelloTimeout, socket, [this, id]() { _dropUngreeted(id); });
        Q_EMIT clientConnected(id);
        // Bytes may have arrived with the connection.
        if (socket->bytesAvailable() > 0)
            _read(id);
    }
}

// Runs once when the hello time is over. A client with a window id stays; one that only asked to
// activate the window is closed without a warning, since it has no hello to send.
void CommServer::_dropUngreeted(int clientId)
{
    const auto it = _clients.find(clientId);
    if (it == _clients.end() || it->second.windowId)
        return;
    if (!it->second.greeted)
        appLogWarning(QStringLiteral("Instance channel: no hello from %1; closing the connection").arg(clientId));
    _disconnectClient(clientId);
}

void CommServer::_read(int clientId)
{
    auto it = _clients.find(clientId);
    if (it == _clients.end())
        return;
    const QStringList messages = it->second.framer.feed(it->second.socket->readAll());
    // Read before the loop, because handling a message can remove the client and its framer with
    // it.
    const bool overflow = it->second.framer.overflow();
    for (const QString &message : messages) {
        // A message may end the connection, for example by a wrong key; the messages behind it in
        // the same read are then dropped.
        if (!_clients.count(clientId))
            return;
        _handleClientData(clientId, message);
    }
    if (overflow && _clients.count(clientId)) {
        appLogError(QStringLiteral("Child window %1 sent an over-long message").arg(clientId));
        _disconnectClient(clientId);
    }
}

void CommServer::_handleClientData(int clientId, const QString &message)
{
    // An open question takes the next message whatever its text. If the question is already gone,
    // as after a timeout, only its entry is removed and the message is handled as an ordinary one
    // below.
    if (auto p = _pendingResponses.find(clientId); p != _pendingResponses.end()) {
        QPointer<CommAnswer> answer = p->second;
        // Erased before the answer is delivered, because the waiting coroutine may resume inside
        // complete() and ask this client again.
        _pendingResponses.erase(p);
        if (answer) {
            answer->complete(message);
            return;
        }
    }

    ChildWindow &client = _clients[clientId];
    if (message.startsWith(QLatin1String("auth_key:"))) {
        // "auth_key:7:abc" splits into three parts and names window 7. The count must be exactly
        // three, so a key that itself holds a colon would be refused.
        const QStringList parts = message.split(QLatin1Char(':'));
        bool isInt = false;
        const int windowId = parts.size() == 3 ? parts[1].toInt(&isInt) : 0;
        if (parts.size() == 3 && isInt && parts[2] == Global::commClientAuthKey()) {
            client.windowId = windowId;
            Q_EMIT clientAuthenticated(clientId, windowId);
            return;
        }
        appLogError(QStringLiteral("Child window %1 failed authentication").arg(clientId));
        sendMessageToClient(clientId, QStringLiteral("auth_failed"));
        _disconnectClient(clientId);
        return;
    }

    const QString unexpected = QStringLiteral("Unexpected message from child window %1: %2").arg(clientId).arg(message);
    // Before its hello a client may only ask to activate the window; any other request is logged
    // and gets no answer.
    if (!client.windowId && message != QLatin1String("activate_app")) {
        appLogInfo(unexpected);
        return;
    }
    // Only logged: the client leaves the map when its socket disconnects, not on this
    // announcement.
    if (message.startsWith(QLatin1String("child_closing:"))) {
        bool isInt = false;
        const int windowId = message.mid(int(qstrlen("child_closing:"))).trimmed().toInt(&isInt);
        if (isInt)
            appLogInfo(QStringLiteral("Child window %1 is closing").arg(windowId));
    } else if (message == QLatin1String("visible_window_count")) {
        // The main window counts too while it is shown: if windowCount() gives 2 and the main
        // window is visible, the answer is "3".
        const int count = windowCount() + ((_isVisible && _isVisible()) ? 1 : 0);
        sendMessageToClient(clientId, QString::number(count));
    } else if (message == QLatin1String("activate_app")) {
        // A second copy asks once and goes; its connection ends with the
        // hello time at the latest.
        client.greeted = true;
        appLogDebug(QStringLiteral("Activate app"));
        startTask(_activateApp(), QStringLiteral("Activating the window"));
    } else {
        appLogInfo(unexpected);
    }
}

// Shows the main window through the callback and, if that succeeded, tells the child windows to
// show themselves. Without a callback nothing happens.
QCoro::Task<> CommServer::_activateApp()
{
    if (!_activate)
        co_return;
    QPointer<CommServer> self(this);
    // The local copy keeps the callback alive while its coroutine runs, even if _activate is
    // replaced or the server is destroyed meanwhile.
    const auto activate = _activate;
    const bool shown = co_await activate();
    if (self && shown)
        self->broadcastMessage(QStringLiteral("show_window"));
}

// False means that the socket did not accept all bytes. An unknown client gives true, as there is
// nothing to send and no connection left to close.
bool CommServer::_write(int clientId, const QString &message)
{
    auto it = _clients.find(clientId);
    if (it == _clients.end())
        return true;
    const QByteArray bytes = CommFramer::frame(message);
    return it->second.socket->write(bytes) == bytes.size();
}

void CommServer::sendMessageToClient(int clientId, const QString &message)
{
    _write(clientId, message);
}

// Reaches only clients that have given their window id. Those that fail are closed after the loop,
// so the others still get the message first.
void CommServer::broadcastMessage(const QString &message)
{
    QList<int> failed;
    for (const int id : getWindows()) {
        if (!_write(id, message)) {
            appLogError(QStringLiteral("Error sending to child window %1: %2")
                            .arg(id)
                            .arg(_clients[id].socket->errorString()));
            failed << id;
        }
    }
    for (const int id : failed)
        _disconnectClient(id);
}

// Hands buffered bytes to the system at once, without waiting for the event loop to do it.
void CommServer::flushClients()
{
    for (auto &[id, client] : _clients)
        client.socket->flush();
}

// Asks one client whether jobs are running and waits for its next message. Throws CommError for an
// unknown client, for a second question while one is open, on a timeout and when the client
// disconnects.
QCoro::Task<QString> CommServer::sendMessageAndReceiveResponse(int clientId)
{
    if (!_clients.count(clientId))
        throw CommError(QStringLiteral("Client %1 not found").arg(clientId));
    // An entry whose pointer has become null belongs to a deleted question and does not block a
    // new one.
    if (auto p = _pendingResponses.find(clientId); p != _pendingResponses.end() && p->second)
        throw CommError(QStringLiteral("A pending response already exists for client %1").arg(clientId));
    QPointer<CommAnswer> answer = new CommAnswer(this);
    _pendingResponses[clientId] = answer;
    sendMessageToClient(clientId, QStringLiteral("has_jobs_running"));
    QPointer<CommServer> self(this);
    try {
        QString result = co_await CommAnswer::wait(answer, QStringLiteral("No answer from client %1").arg(clientId));
        co_return result;
    } catch (const CommError &) {
        if (self) {
            // Removes only this question's entry or a dead one, since by now a newer question to
            // the same client may have taken the place. On success _handleClientData() has already
            // erased it.
            if (auto p = self->_pendingResponses.find(clientId);
                p != self->_pendingResponses.end() && (!p->second || p->second == answer))
                self->_pendingResponses.erase(p);
        }
        throw;
    }
}

QList<int> CommServer::getClients() const
{
    QList<int> ids;
    for (const auto &[id, client] : _clients)
        ids << id;
    return ids;
}

QList<int> CommServer::getWindows() const
{
    QList<int> ids;
    for (const auto &[id, client] : _clients) {
        if (client.windowId)
            ids << id;
    }
    return ids;
}

// Gives nullopt both for an unknown client and for one that has not sent its hello, so the two
// cannot be told apart here.
std::optional<int> CommServer::windowIdOf(int clientId) const
{
    const auto it = _clients.find(clientId);
    return it == _clients.end() ? std::nullopt : it->second.windowId;
}

// The entry is erased before anything else happens, so a nested or repeated call for the same id
// returns at once. Socket and window id are copied first, because the iterator is invalid after
// the erase.
void CommServer::_disconnectClient(int clientId)
{
    auto it = _clients.find(clientId);
    if (it == _clients.end())
        return;
    QTcpSocket *socket = it->second.socket;
    const std::optional<int> windowId = it->second.windowId;
    _clients.erase(it);

    QObject::disconnect(socket, nullptr, this, nullptr);
    // Let what was written (an "auth_failed") leave before the socket closes.
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Closes only after the pending bytes are written, unlike abort(), which would discard them.
    socket->disconnectFromHost();
    // A socket that is already closed will not emit disconnected again, so it has to be scheduled
    // for deletion here.
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
    appLogInfo(QStringLiteral("Child window %1 has been disconnected and removed.")
                   .arg(windowId ? QString::number(*windowId) : QStringLiteral("null")));

    // Fails an open question now, so that its caller need not wait for the timeout.
    if (auto p = _pendingResponses.find(clientId); p != _pendingResponses.end()) {
        QPointer<CommAnswer> answer = p->second;
        _pendingResponses.erase(p);
        if (answer)
            answer->fail(QStringLiteral("Client %1 disconnected").arg(clientId));
    }
    Q_EMIT clientRemoved(clientId);
}

// ---------------------------------------------------------------- client

CommClient::CommClient(const QString &host, int port, QObject *parent) : QObject(parent), _host(host), _port(port) {}

CommClient::~CommClient()
{
    disconnect();
}

CommClient &CommClient::instance()
{
    auto &c = processClient();
    if (!c)
        c = std::make_unique<CommClient>(QStringLiteral("localhost"), Global::commPort());
    return *c;
}

// Destroys the previous client, which closes its connection. After a null pointer, instance()
// builds a new client from the current port.
void CommClient::setInstance(std::unique_ptr<CommClient> client)
{
    processClient() = std::move(client);
}

// Opens a new connection, dropping an existing one first, and gives true once it stands. A failure
// schedules a retry with the same key and gives false, so the caller need not try again. The name
// hides QObject::connect, which is why the signal links are written out in full.
QCoro::Task<bool> CommClient::connect(std::optional<QString> key)
{
    QPointer<CommClient> self(this);
    disconnect();
    auto *socket = new QTcpSocket(this);
    // The channel never leaves the machine: always the IPv4 loopback address,
    // where the server listens.
    QPointer<CommAnswer> outcome = new CommAnswer(this);
    // The outcome is the context of both links, so they end when wait() deletes it and do not
    // react to later events of the socket.
    QObject::connect(socket, &QTcpSocket::connected, outcome, [outcome]() { outcome->complete(QString()); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, outcome,
                     [outcome, socket]() { outcome->fail(socket->errorString()); });
    socket->connectToHost(QHostAddress::LocalHost, quint16(_port));
    QString error;
    try {
        co_await CommAnswer::wait(outcome, QStringLiteral("Connection timed out"));
    } catch (const CommError &e) {
        error = e.message();
    }
    // The socket is a child of this client; if the client is gone, so is the socket, and nothing
    // below may run.
    if (!self)
        co_return false;
    // The state of the socket decides, not the error text: after a timeout the socket may still be
    // trying to connect and has to be aborted.
    if (socket->state() != QAbstractSocket::ConnectedState) {
        appLogError(QStringLiteral("Failed to connect to server: %1").arg(error));
        socket->abort();
        socket->deleteLater();
        _retryConnection(key);
        co_return false;
    }

    // Set only once connected, so sendMessage() drops messages until this point. The new framer
    // discards half a line or an overflow left from the previous connection.
    _socket = socket;
    _framer = CommFramer();
    appLogInfo(QStringLiteral("Connected to main window at %1:%2").arg(_host).arg(_port));
    if (key)
        sendMessage(QStringLiteral("auth_key:%1:%2").arg(Global::windowId()).arg(*key));
    QObject::connect(socket, &QTcpSocket::readyRead, this, &CommClient::_read);
    // Starts a retry after a connection that had been established is lost. disconnect() clears
    // _socket and cuts the links, so of the two signals below only the first one leads to a retry.
    const auto lost = [this, key]() {
        if (!_socket)
            return;
        appLogWarning(QStringLiteral("Connection to main window lost"));
        disconnect();
        _retryConnection(key);
    };
    QObject::connect(socket, &QTcpSocket::disconnected, this, lost);
    QObject::connect(socket, &QTcpSocket::errorOccurred, this, lost);
    // Bytes that came before readyRead was linked raise no signal for this object, so they are
    // read here.
    if (socket->bytesAvailable() > 0)
        _read();
    co_return true;
}

// Plans one more attempt or gives up. If kMaxRetries were 3, the first three calls would each plan
// an attempt, and the fourth would reset the counter and emit gaveUp().
void CommClient::_retryConnection(std::optional<QString> key)
{
    if (_retryCount > kMaxRetries - 1) {
        appLogError(
            QStringLiteral("Failed to connect to server after %1 attempts. Exiting...").arg(kMaxRetries));
        _retryCount = 0;
        Q_EMIT gaveUp();
        return;
    }
    ++_retryCount;
    appLogWarning(QStringLiteral("Retrying connection to main window in 10 seconds... (Attempt %1/%2)")
                      .arg(_retryCount)
                      .arg(kMaxRetries));
    Clock::get().callLater(kRetryDelay, this, [this, key]() {
        startTask(connect(key), QStringLiteral("Connecting to the main instance"));
    });
}

void CommClient::sendMessage(const QString &message)
{
    if (_socket)
        _socket->write(CommFramer::frame(message));
}

// Waits until the socket has handed over its buffered bytes. Returns quietly on a disconnect or a
// timeout too, so its return does not prove delivery.
QCoro::Task<> CommClient::flush()
{
    if (!_socket || _socket->bytesToWrite() == 0)
        co_return;
    QTcpSocket *socket = _socket;
    QPointer<CommAnswer> done = new CommAnswer(this);
    // A large buffer leaves in several steps with a signal for each, so only an empty buffer ends
    // the wait.
    QObject::connect(socket, &QTcpSocket::bytesWritten, done, [done, socket]() {
        if (socket->bytesToWrite() == 0)
            done->complete(QString());
    });
    QObject::connect(socket, &QTcpSocket::disconnected, done, [done]() { done->fail(QString()); });
    try {
        co_await CommAnswer::wait(done, QString());
    } catch (const CommError &) {
        // Gone or stuck: nothing more can be sent.
    }
}

// Asks the main window for the number of visible windows and returns its text as it came. Throws
// CommError when a question is open, when not connected, on a timeout and when the connection is
// dropped.
QCoro::Task<QString> CommClient::sendMessageAndReceiveResponse()
{
    if (_pendingResponse)
        throw CommError(QStringLiteral("A pending response already exists"));
    if (!_socket)
        throw CommError(QStringLiteral("Not connected to the main window"));
    QPointer<CommAnswer> answer = new CommAnswer(this);
    _pendingResponse = answer;
    sendMessage(QStringLiteral("visible_window_count"));
    QString result = co_await CommAnswer::wait(answer, QStringLiteral("No answer from the main window"));
    co_return result;
}

// Closes the connection on purpose and without a retry. Unsent bytes are lost, so a last message
// needs flush() first. May be called repeatedly; without a socket it only fails an open question.
void CommClient::disconnect()
{
    if (_pendingResponse) {
        QPointer<CommAnswer> answer = _pendingResponse;
        _pendingResponse.clear();
        answer->fail(QStringLiteral("Disconnected from the main window"));
    }
    if (!_socket)
        return;
    // _socket is null before the close begins, which tells _read() and the handler for a lost
    // connection that there is nothing left to do.
    QTcpSocket *socket = std::exchange(_socket, nullptr);
    // Must come before abort(), which emits disconnected at once and would otherwise be taken for
    // a lost connection and start a retry.
    QObject::disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
}

void CommClient::_read()
{
    if (!_socket)
        return;
    const QStringList messages = _framer.feed(_socket->readAll());
    for (const QString &message : messages) {
        _handleServerMessage(message);
        // A message such as "terminate" closes the connection; the rest of the batch is then
        // dropped.
        if (!_socket)
            return;
    }
    if (_framer.overflow()) {
        appLogError(QStringLiteral("The main window sent an over-long message"));
        disconnect();
    }
}

void CommClient::_handleServerMessage(const QString &message)
{
    appLogInfo(QStringLiteral("Received from main window: %1").arg(message));
    if (_pendingResponse) {
        QPointer<CommAnswer> answer = _pendingResponse;
        // Cleared before the answer is delivered, so that the coroutine resumed by it can put its
        // next question.
        _pendingResponse.clear();
        answer->complete(message);
        return;
    }
    if (message == QLatin1String("has_jobs_running")) {
        // Without a callback, or when the callback cannot tell, the answer is "unknown", so the
        // main window can tell this from a plain "no".
        const std::optional<bool> running = _jobsRunning ? _jobsRunning() : std::nullopt;
        sendMessage(!running ? QStringLiteral("unknown") : *running ? QStringLiteral("yes") : QStringLiteral("no"));
    } else if (message == QLatin1String("terminate")) {
        // Disconnecting first keeps the main window's closing socket from starting a retry while
        // this program exits. Exit code 0 marks a requested end; a refused key below gives 1.
        disconnect();
        _exitApp(0);
    } else if (message == QLatin1String("show_window")) {
        Q_EMIT showWindowRequested();
    } else if (message == QLatin1String("hide_window")) {
        Q_EMIT hideWindowRequested();
    } else if (message == QLatin1String("auth_failed")) {
        appLogError(QStringLiteral("Authentication failed"));
        disconnect();
        _exitApp(1);
    } else {
        appLogInfo(QStringLiteral("Unexpected message from main window: %1").arg(message));
    }
}

// A callback, when set, takes the place of ending the application's event loop.
void CommClient::_exitApp(int code)
{
    if (_exit)
        _exit(code);
    else
        QCoreApplication::exit(code);
}

// Asks a main instance that is already running to show its window. It connects without a key, so
// the server does not count it as a window and accepts only this one request from it.
QCoro::Task<> activateCurrentApp()
{
    // This is the port the running instance stored in start(), which can differ from the default
    // when that was in use.
    const int port = int(Preferences::instance().getInt(QStringLiteral("serverPort")).value_or(Global::kDefaultCommPort));
    Global::setCommPort(port);
    CommClient::setInstance(std::make_unique<CommClient>(QStringLiteral("localhost"), port));
    CommClient &client = CommClient::instance();
    if (!co_await client.connect())
        co_return;
    client.sendMessage(QStringLiteral("activate_app"));
    // Writing only fills the socket's buffer; the wait gives the request time to leave before the
    // caller goes on.
    co_await client.flush();
}

#include "comm.moc"
