#include "util/app_network.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QHash>
#include <QNetworkAccessManager>
#include <QPointer>

#include "util/http_client.h"

#include <utility>

namespace {
// The managers and clients, by kind.
using Registry = QHash<QByteArray, QPointer<QObject>>;

Registry &registry()
{
    static Registry all;
    return all;
}

template <typename T, typename Make>
T &madeOnce(const QByteArray &key, Make make)
{
    QPointer<QObject> &slot = registry()[key];
    if (!slot)
        slot = make();
    return *static_cast<T *>(slot.data());
}
} // namespace

QNetworkAccessManager &appNetworkManager(const char *kind)
{
    return madeOnce<QNetworkAccessManager>(QByteArray("manager:") + kind, []() {
        return new QNetworkAccessManager(QCoreApplication::instance());
    });
}

HttpClient &appHttpClient(const char *kind, bool acceptAnyCertificate)
{
    const QByteArray key = QByteArray("client:") + kind + (acceptAnyCertificate ? ":any-certificate" : "");
    return madeOnce<HttpClient>(key, [acceptAnyCertificate]() {
        return new HttpClient(acceptAnyCertificate ? HttpClient::Certificates::AnyAccepted
                                                   : HttpClient::Certificates::Checked,
                              QCoreApplication::instance());
    });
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
        const Registry closing = std::exchange(registry(), Registry());
        for (const QPointer<QObject> &managerOrClient : closing)
            delete managerOrClient.data();
        QCoreApplication::sendPostedEvents();
    }
}
