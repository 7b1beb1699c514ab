/*
 * Answers HTTP requests on a loopback port with raw bytes chosen by the test. One thread accepts
 * connections and starts a thread for each, which reads one request at a time and answers from the
 * queued script, else from the responder, else with a numbered JSON body. A held reply is left to
 * the test's thread, which writes it through writeHeld. `_mutex` guards the script, the responder
 * and the descriptor lists shared by these threads. Listed descriptors are only shut down while
 * threads run and closed after the joins, so the kernel cannot reuse their numbers too early.
 */
#include "raw_http_server.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <utility>

namespace {

// send() may take only part: of 10 bytes with 4 taken, the next round sends 6 from offset 4.
// MSG_NOSIGNAL turns a client that has gone into an error return instead of a SIGPIPE that would
// end the test process.
bool sendAll(int fd, const QByteArray &bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// Sent is not yet received: waits until the client's side has taken
// them all (nothing left unacknowledged), without running any events.
bool acknowledged(int fd)
{
    // The deadline keeps a client that takes nothing more from blocking the caller for good.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int unacknowledged = 0;
    while (::ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return unacknowledged == 0;
}

// The Content-Length of a request head; 0 without one.
qsizetype requestBodySize(const QByteArray &head)
{
    // Splitting at '\n' leaves a '\r' at each line's end, which trimmed() removes:
    // "Content-Length: 12\r" gives 12. A value that is no number gives 0.
    for (const QByteArray &line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
            return line.mid(colon + 1).trimmed().toLongLong();
    }
    return 0;
}

} // namespace

RawHttpServer::RawHttpServer() = default;

RawHttpServer::~RawHttpServer()
{
    // Set before the sweep under the lock below: a connection accepted later sees it in acceptLoop
    // and is closed there. The shutdowns wake threads blocked in accept or recv, without which the
    // joins would hang.
    _stopping = true;
    if (_listener >= 0)
        ::shutdown(_listener, SHUT_RDWR);
    {
        const std::lock_guard lock(_mutex);
        for (const int fd : _fds)
            ::shutdown(fd, SHUT_RDWR);
    }
    // The acceptor is joined first because it adds to `_servers`; after that the list no longer
    // changes.
    if (_acceptor.joinable())
        _acceptor.join();
    for (std::thread &t : _servers)
        t.join();
    for (const int fd : _fds)
        ::close(fd);
    if (_listener >= 0)
        ::close(_listener);
}

bool RawHttpServer::listen()
{
    _listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (_listener < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port is left 0, so the kernel picks one, and getsockname writes it back into `address`.
    // The accepting thread starts only after that.
    if (::bind(_listener, reinterpret_cast<sockaddr *>(&address), size) != 0 || ::listen(_listener, 64) != 0
        || ::getsockname(_listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return false;
    _port = ntohs(address.sin_port);
    _acceptor = std::thread([this]() { acceptLoop(); });
    return true;
}

QUrl RawHttpServer::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_port));
}

void RawHttpServer::enqueue(const Reply &reply)
{
    const std::lock_guard lock(_mutex);
    _script.push_back(reply);
}

bool RawHttpServer::writeOnLastConnection(const QByteArray &bytes)
{
    // Only the lookup is locked. Sending and waiting may take seconds, and the serving threads
    // need the mutex meanwhile.
    int fd = -1;
    {
        const std::lock_guard lock(_mutex);
        fd = _lastFd;
    }
    return fd >= 0 && sendAll(fd, bytes) && acknowledged(fd);
}

void RawHttpServer::setResponder(Responder responder)
{
    const std::lock_guard lock(_mutex);
    _responder = std::move(responder);
}

int RawHttpServer::heldCount() const
{
    const std::lock_guard lock(_mutex);
    return int(_held.size());
}

int RawHttpServer::writeHeld(const QByteArray &bytes, bool done)
{
    std::vector<int> held;
    {
        const std::lock_guard lock(_mutex);
        // With `done` false the connections stay held, so a reply can go out in pieces: the head
        // with false, then the body with true. The result counts the clients that took the bytes.
        held = done ? std::exchange(_held, {}) : _held;
    }
    int written = 0;
    for (const int fd : held) {
        if (sendAll(fd, bytes) && acknowledged(fd))
            ++written;
    }
    return written;
}

QByteArray RawHttpServer::numbered(int n)
{
    const QByteArray body = "{\"n\":" + QByteArray::number(n) + "}";
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\n\r\n" + body;
}

void RawHttpServer::acceptLoop()
{
    while (!_stopping) {
        const int fd = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        const std::lock_guard lock(_mutex);
        if (_stopping) {
            ::close(fd);
            return;
        }
        ++_connections;
        _fds.push_back(fd);
        _servers.emplace_back([this, fd]() { serve(fd); });
    }
}

bool RawHttpServer::nextReply(const QByteArray &head, Reply *reply)
{
    // The responder is copied and called without the lock, so it may itself call methods that take
    // the mutex, such as heldCount().
    Responder responder;
    {
        const std::lock_guard lock(_mutex);
        if (!_script.empty()) {
            *reply = _script.front();
            _script.pop_front();
            return true;
        }
        responder = _responder;
    }
    if (!responder)
        return false;
    *reply = responder(head);
    return true;
}

void RawHttpServer::serve(int fd)
{
    QByteArray in;
    char buffer[16 * 1024];
    // The client has gone (or the server stops), or asks anew: no reply is
    // held on this connection any more.
    const auto release = [this, fd]() {
        const std::lock_guard lock(_mutex);
        std::erase(_held, fd);
    };
    while (!_stopping) {
        // One request: its head, then its body.
        qsizetype headEnd = -1;
        while ((headEnd = in.indexOf("\r\n\r\n")) < 0) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return release();
            in.append(buffer, n);
        }
        release();
        // The 4 is the blank line's "\r\n\r\n". A head of 50 bytes with a Content-Length of 10
        // makes 64; bytes beyond that stay in `in` as the start of the next request.
        const qsizetype total = headEnd + 4 + requestBodySize(in.left(headEnd));
        while (in.size() < total) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            in.append(buffer, n);
        }
        const QByteArray head = in.left(headEnd);
        in.remove(0, total);
        // Counts requests of all connections, scripted ones too: after two scripted replies, the
        // first default body is {"n":3}.
        const int number = ++_requests;
        {
            const std::lock_guard lock(_mutex);
            _lastFd = fd;
        }
        Reply reply;
        if (!nextReply(head, &reply))
            reply.bytes = numbered(number);
        if (!sendAll(fd, reply.bytes))
            return;
        // Shut down, not closed: the descriptor is still in `_fds`, and the destructor closes it.
        if (reply.close) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
        if (reply.held) {
            // The next read waits for the client's next request, or for it
            // to go, while the test writes the reply.
            const std::lock_guard lock(_mutex);
            _held.push_back(fd);
            continue;
        }
        // Follows `reply.bytes` with pieces 0, 1, 2 and so on until the client goes or the server
        // stops; without an `endless` function the loop does not run.
        for (int piece = 0; reply.endless && !_stopping; ++piece) {
            if (!sendAll(fd, reply.endless(piece)))
                return;
        }
    }
}
