#pragma once

#include "fake_http_server.h"
#include "rclone_server.h"

#include <QHostAddress>
#include <QJsonObject>

#include <functional>
#include <optional>

// A front on 127.0.0.1 before a real rclone: every call is passed on to it
// and its answer handed back, except the calls `answer` takes over (to make
// one call of the real rclone fail, or answer late).
class RcloneFront {
public:
    using Answer = std::function<std::optional<FakeHttpServer::Response>(const QString &endpoint,
                                                                         const QJsonObject &body)>;

    explicit RcloneFront(const RcloneServer &rclone) : _rclone(rclone) {}

    // On 127.0.0.1, or on `address` (one of this machine's).
    bool listen(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost))
    {
        if (!_server.listen(address))
            return false;
        _server.setHandler([this](const FakeHttpServer::Request &request) {
            const QString endpoint = QString::fromUtf8(request.pathOnly()).mid(1);
            if (answer) {
                if (auto r = answer(endpoint, request.json()))
                    return *r;
            }
            const RcloneServer::Reply reply = _rclone.call(endpoint, request.json());
            return FakeHttpServer::Response::text(reply.body, reply.status);
        });
        return true;
    }
    QString address() const { return _server.url().toString(); }
    FakeHttpServer &server() { return _server; }
    // How many calls of `endpoint` arrived.
    int count(const QString &endpoint) const
    {
        int n = 0;
        for (const auto &r : _server.requests())
            n += QString::fromUtf8(r.pathOnly()) == QLatin1Char('/') + endpoint;
        return n;
    }

    // The body of the last call of `endpoint` that arrived (empty if none).
    QJsonObject lastBody(const QString &endpoint) const
    {
        QJsonObject body;
        for (const auto &r : _server.requests()) {
            if (QString::fromUtf8(r.pathOnly()) == QLatin1Char('/') + endpoint)
                body = r.json();
        }
        return body;
    }

    Answer answer;

private:
    const RcloneServer &_rclone;
    FakeHttpServer _server;
};
