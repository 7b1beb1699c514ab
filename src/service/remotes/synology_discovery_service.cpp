/*
 * Finds NAS devices by broadcasting one UDP query and collecting the replies for a limited time.
 * startDiscovery() guards against a second pass and clears the old list; runPass() then binds the
 * listener, sends the query and sleeps while readPending() hands each datagram to
 * handleDatagram(). That method filters out own, foreign and repeated senders and appends the rest
 * to the shared device list, with a signal for each. The coroutines check after each wait that the
 * service still exists, since it can be dropped during a pass.
 */
#include "service/remotes/synology_discovery_service.h"

#include "platform/network_utils.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

#include <memory>

namespace {
const QByteArray kQueryHeader = QByteArray::fromHex("1234567853594e4f"); // then "SYNO"
const QByteArray kReplyPrefix = QByteArray::fromHex("1234556653594e4f");

std::unique_ptr<SynologyDiscoveryService> &instanceSlot()
{
    static std::unique_ptr<SynologyDiscoveryService> slot;
    return slot;
}

// Writes one record as a tag byte, a length byte and the value. The length is cut to eight bits,
// so a value may have at most 255 bytes; a longer one would make the length disagree with the
// data.
void appendRecord(QByteArray &out, quint8 tag, const QByteArray &value)
{
    out.append(char(tag));
    out.append(char(quint8(value.size())));
    out.append(value);
}
} // namespace

SynologyDevice SynologyDevice::placeholder()
{
    SynologyDevice d;
    d.name = QStringLiteral("No NAS found");
    d.ipAddress = QStringLiteral("N/A");
    d.macAddress = QStringLiteral("N/A");
    d.port = kDsmPort;
    return d;
}

bool SynologyDevice::isReachable() const
{
    return NetworkUtils::isDottedIPv4(ipAddress);
}

SynologyDiscoveryService &SynologyDiscoveryService::instance()
{
    auto &slot = instanceSlot();
    if (!slot)
        slot.reset(new SynologyDiscoveryService());
    return *slot;
}

void SynologyDiscoveryService::resetInstance()
{
    instanceSlot().reset();
}

quint16 SynologyDiscoveryService::listeningPort() const
{
    return _listener ? _listener->localPort() : 0;
}

void SynologyDiscoveryService::clearDiscoveredDevices()
{
    if (_devices.isEmpty())
        return;
    _devices.clear();
    Q_EMIT devicesChanged();
}

QByteArray SynologyDiscoveryService::queryDatagram()
{
    // The record values are this program's own choice (the tags and
    // lengths are what the devices look for); the query is fixed and
    // carries nothing of this machine.
    QByteArray q = kQueryHeader;
    appendRecord(q, 0xA4, QByteArray::fromHex("00000001"));
    appendRecord(q, 0xA6, QByteArray::fromHex("00000000"));
    appendRecord(q, 0x01, QByteArray::fromHex("00000001"));
    appendRecord(q, 0xB0, QByteArray(8, '\0'));
    appendRecord(q, 0xB1, QByteArray(8, '\0'));
    appendRecord(q, 0xB8, QByteArray(8, '\0'));
    appendRecord(q, 0xB9, QByteArray(8, '\0'));
    appendRecord(q, 0x7C, QByteArrayLiteral("ff:ff:ff:ff:ff:ff"));
    // These are 64 digit characters '0', unlike the zero bytes of the records above. With the
    // 8-byte header and two extra bytes for each of the ten records, the query comes to 157 bytes.
    appendRecord(q, 0xC4, QByteArray(64, '0'));
    appendRecord(q, 0xC5, QByteArray::fromHex("00000000"));
    return q;
}

bool SynologyDiscoveryService::isReply(const QByteArray &datagram)
{
    return datagram.startsWith(kReplyPrefix);
}

std::optional<SynologyDevice> SynologyDiscoveryService::parseDeviceInfo(const QHostAddress &sender,
                                                                        const std::optional<QString> &macAddress)
{
    const std::optional<QHostAddress> v4 = NetworkUtils::toIPv4(sender);
    if (!v4)
        return std::nullopt;
    const QString ip = v4->toString();
    if (!NetworkUtils::isDottedIPv4(ip))
        return std::nullopt;
    SynologyDevice d;
    d.name = QStringLiteral("Synology-") + ip.section(QLatin1Char('.'), -1);
    d.ipAddress = ip;
    d.macAddress = macAddress.value_or(QStringLiteral("Unknown"));
    d.port = SynologyDevice::kDsmPort;
    d.url = QStringLiteral("https://") + ip;
    return d;
}

// The broadcast also reaches this machine's own listener on the same port, so datagrams from its
// own addresses have to be told apart from those of devices.
bool SynologyDiscoveryService::isOwnAddress(const QHostAddress &address) const
{
    if (_options.isOwnAddress)
        return _options.isOwnAddress(address);
    if (address.isLoopback())
        return true;
    const QList<QHostAddress> local = _localAddresses.isEmpty() ? NetworkUtils::localAddresses() : _localAddresses;
    for (const QHostAddress &a : local) {
        if (a.isEqual(address, QHostAddress::TolerantConversion))
            return true;
    }
    return false;
}

void SynologyDiscoveryService::handleDatagram(const QHostAddress &sender, const QByteArray &datagram)
{
    if (isOwnAddress(sender) || !isReply(datagram))
        return;
    const std::optional<QHostAddress> v4 = NetworkUtils::toIPv4(sender);
    if (!v4)
        return;
    const QString ip = v4->toString();
    for (const SynologyDevicePtr &d : _devices) {
        if (d->ipAddress == ip)
            return;
    }
    // The limit is checked before the hardware address is looked up, so that once the list is full
    // further replies cost no lookup.
    if (_devices.size() >= kMaxDevices)
        return;
    const std::optional<QString> mac = _options.macLookup ? _options.macLookup(ip) : NetworkUtils::getMacFromArp(ip);
    const std::optional<SynologyDevice> device = parseDeviceInfo(*v4, mac);
    if (!device)
        return;
    _devices.append(std::make_shared<SynologyDevice>(*device));
    Q_EMIT devicesChanged();
}

// One readyRead may stand for several datagrams, so the queue is read until it is empty.
void SynologyDiscoveryService::readPending()
{
    while (_listener && _listener->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = _listener->receiveDatagram();
        if (datagram.isValid())
            handleDatagram(datagram.senderAddress(), datagram.data());
    }
}

QCoro::Task<> SynologyDiscoveryService::startDiscovery()
{
    if (_discovering)
        co_return;
    // Set before the signals below, so that a slot which calls startDiscovery() again returns at
    // once instead of starting a second pass.
    _discovering = true;
    Q_EMIT discoveringChanged(true);
    clearDiscoveredDevices();
    QPointer<SynologyDiscoveryService> self(this);
    try {
        co_await runPass();
    } catch (...) {
        // A pass ends quietly, with what it found.
    }
    if (!self)
        co_return;
    _discovering = false;
    Q_EMIT discoveringChanged(false);
}

QCoro::Task<> SynologyDiscoveryService::runPass()
{
    // The copy keeps addresses, ports and listen time fixed for this pass, even if setOptions() is
    // called during the wait.
    const Options options = _options;
    _localAddresses = NetworkUtils::localAddresses();
    // The listener is bound before the query goes out, so that no early
    // reply is missed. Other programs may listen on the port too.
    auto *listener = new QUdpSocket(this);
    if (!listener->bind(options.listenAddress, options.listenPort,
                        QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        delete listener;
        co_return;
    }
    _listener = listener;
    connect(listener, &QUdpSocket::readyRead, this, &SynologyDiscoveryService::readPending);

    {
        // Sent from a port the system chooses; UDP sockets may broadcast.
        QUdpSocket sender;
        const QByteArray query = queryDatagram();
        if (!sender.bind(QHostAddress(QHostAddress::AnyIPv4), 0)
            || sender.writeDatagram(query, options.queryAddress, options.queryPort) != query.size()) {
            _listener = nullptr;
            delete listener;
            co_return;
        }
    }

    // The listener is a child of the service and goes with it, so after the sleep neither may be
    // touched until these pointers have been checked.
    QPointer<SynologyDiscoveryService> self(this);
    QPointer<QUdpSocket> guard(listener);
    co_await Clock::get().sleep(options.listenTime);
    if (!self)
        co_return;
    // Replies already queued still count.
    readPending();
    // Cleared only after the last read, because readPending() stops as soon as _listener is null;
    // from here on listeningPort() gives 0.
    _listener = nullptr;
    delete guard.data();
}
