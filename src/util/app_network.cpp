#include "util/app_network.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QHash>
#include <QNetworkAccessManager>
#include <QPointer>

#include "util/http_client.h"

#include <utility>

namespace {
using Managers = QHash<QByteArray, QPointer<QNetworkAccessManager>>;

Managers &managers()
{
    static Managers all;
    return all;
}
} // namespace

QNetworkAccessManager &appNetworkManager(const char *kind)
{
    QPointer<QNetworkAccessManager> &slot = managers()[QByteArray(kind)];
    if (!slot)
        slot = new QNetworkAccessManager(QCoreApplication::instance());
    return *slot;
}

namespace {
using Clients = QHash<QByteArray, QPointer<HttpClient>>;

Clients &clients()
{
    static Clients all;
    return all;
}
} // namespace

HttpClient &appHttpClient(const char *kind, bool acceptAnyCertificate)
{
    QPointer<HttpClient> &slot = clients()[QByteArray(kind) + (acceptAnyCertificate ? "|any" : "")];
    if (!slot)
        slot = new HttpClient(acceptAnyCertificate ? HttpClient::Certificates::AnyAccepted
                                                   : HttpClient::Certificates::Checked,
                              QCoreApplication::instance());
    return *slot;
}

namespace {
bool g_closed = false;
}

bool appNetworkClosed()
{
    return g_closed;
}

void closeAppNetwork()
{
    g_closed = true;
    // Coroutines resume from posted events (a resumed one may post the next
    // step). They run here, while the application is whole: the events
    // still queued when it goes away are dropped, and the coroutines they
    // would have resumed stay suspended for good. A few rounds reach the end
    // of such chains; a manager or client asked for meanwhile goes in the
    // next round.
    for (int round = 0; round < 8; ++round) {
        const Managers closing = std::exchange(managers(), Managers());
        for (const QPointer<QNetworkAccessManager> &manager : closing)
            delete manager.data();
        const Clients closingClients = std::exchange(clients(), Clients());
        for (const QPointer<HttpClient> &client : closingClients)
            delete client.data();
        QCoreApplication::sendPostedEvents();
    }
}
