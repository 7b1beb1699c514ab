#pragma once

#include "util/clock.h"

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QString>

#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

class QNetworkAccessManager;

// What the chat services' web API clients share: one request sent and its
// reply read to the end, and the base address a test may point elsewhere.
namespace WebApiCall {

// What one call brought back: the HTTP status and body when a reply came,
// otherwise an error text.
struct Reply {
    std::optional<int> status;
    QByteArray body;
    QString error;
    // The reply's Retry-After header, when it had one.
    QByteArray retryAfter;

    // The reply's JSON object (empty when the body is not one).
    QJsonObject json() const;
};

// Sends `request` with `verb` ("GET", "POST", "PUT", …) and `body`, ending
// after `timeout` without an answer. `secret` (a token that is part of the
// address) is blanked out of the error text.
QCoro::Task<Reply> send(QNetworkAccessManager &network, QNetworkRequest request, QByteArray verb, QByteArray body,
                        Ms timeout, QString secret = {});

// The answer to a call whose address is not allowed: "The <what> address is
// not allowed."
Reply refused(const QString &what);

// A service's base address: its public one unless a test set another.
class BaseAddress {
public:
    explicit BaseAddress(QString publicAddress) : _public(std::move(publicAddress)) {}
    QString get() const { return _override.isEmpty() ? _public : _override; }
    void setForTesting(const QString &address) { _override = address; }

private:
    QString _public;
    QString _override;
};

} // namespace WebApiCall
