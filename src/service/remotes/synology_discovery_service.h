#pragma once

#include "util/clock.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QUdpSocket;

// One Synology NAS found on the local network. A device is known by the
// address its reply came from; nothing of the reply's body is read.
struct SynologyDevice {
    static constexpr int kDsmPort = 5001;

    QString name; // "Synology-" and the last number of the address
    QString ipAddress; // dotted IPv4
    QString macAddress; // from the ARP table, else "Unknown"
    int port = kDsmPort; // the NAS's web administration (DSM)
    QString url; // "https://" and the address

    // The row shown when nothing was found: "No NAS found", "N/A", "N/A",
    // 5001, no address.
    static SynologyDevice placeholder();
    // A device found on the network (a dotted IPv4 address), as opposed to
    // the placeholder: only such a device can be opened or connected.
    bool isReachable() const;
};

// The dialogs share the service's device records: a port edited in one
// stays on the record until the next pass replaces it.
using SynologyDevicePtr = std::shared_ptr<SynologyDevice>;
Q_DECLARE_METATYPE(SynologyDevicePtr)

// Finds Synology NAS devices on the local network. One pass listens on UDP
// port 9999, broadcasts one query to that port and gathers for 10 s the
// replies that carry the reply prefix, one device per sender address. A
// pass reports nothing: every failure ends it quietly with what it found.
// Replies come from anyone on the network, so at most kMaxDevices are kept,
// only IPv4 senders count, and the sender's address is all that is used.
class SynologyDiscoveryService : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxDevices = 64;
    static constexpr quint16 kPort = 9999;

    // Where a pass sends and listens, and how it tells its own datagrams;
    // tests point it at the loopback interface.
    struct Options {
        QHostAddress queryAddress = QHostAddress(QHostAddress::Broadcast);
        quint16 queryPort = kPort;
        QHostAddress listenAddress = QHostAddress(QHostAddress::AnyIPv4);
        quint16 listenPort = kPort; // 0: a port the system chooses
        Ms listenTime{10'000};
        // Datagrams of this machine; by default the loopback addresses and
        // the addresses of its interfaces (read at the start of each pass).
        std::function<bool(const QHostAddress &)> isOwnAddress;
        // The hardware address of a sender; by default the ARP table.
        std::function<std::optional<QString>(const QString &ip)> macLookup;
    };

    static SynologyDiscoveryService &instance();
    // Drops the process's service (tests); a running pass ends with it.
    static void resetInstance();

    void setOptions(Options options) { _options = std::move(options); }

    // One pass; completes when its listening socket closes (after the
    // listen time). Returns at once, doing nothing, while a pass runs.
    QCoro::Task<> startDiscovery();
    bool isDiscovering() const { return _discovering; }
    // The port the running pass listens on, 0 between passes.
    quint16 listeningPort() const;

    // The devices of the current or last pass in order of arrival (a new
    // list; the records are shared).
    QList<SynologyDevicePtr> discoveredDevices() const { return _devices; }
    void clearDiscoveredDevices();

    // The 157-byte query, the same in every pass.
    static QByteArray queryDatagram();
    // At least 8 bytes beginning with the reply prefix.
    static bool isReply(const QByteArray &datagram);
    // The device for a reply from `sender`; none unless it is an IPv4
    // address.
    static std::optional<SynologyDevice> parseDeviceInfo(const QHostAddress &sender,
                                                         const std::optional<QString> &macAddress);

    // One datagram that arrived on the listening port.
    void handleDatagram(const QHostAddress &sender, const QByteArray &datagram);

Q_SIGNALS:
    void devicesChanged();
    void discoveringChanged(bool discovering);

private:
    SynologyDiscoveryService() = default;
    QCoro::Task<> runPass();
    void readPending();
    bool isOwnAddress(const QHostAddress &address) const;

    Options _options;
    QList<SynologyDevicePtr> _devices;
    QList<QHostAddress> _localAddresses;
    QPointer<QUdpSocket> _listener;
    bool _discovering = false;
};
