#include "util/app_network.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QHash>
#include <QNetworkAccessManager>
#include <QPointer>

#include "util/plain_http_client.h"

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

PlainHttpClient &appPlainHttpClient(const char *kind)
{
    static QHash<QByteArray, QPointer<PlainHttpClient>> clients;
    QPointer<PlainHttpClient> &slot = clients[QByteArray(kind)];
    if (!slot)
        slot = new PlainHttpClient(&appNetworkManager(kind));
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
    // of such chains; a manager asked for meanwhile goes in the next round.
    for (int round = 0; round < 8; ++round) {
        const Managers closing = std::exchange(managers(), Managers());
        for (const QPointer<QNetworkAccessManager> &manager : closing)
            delete manager.data();
        QCoreApplication::sendPostedEvents();
    }
}
