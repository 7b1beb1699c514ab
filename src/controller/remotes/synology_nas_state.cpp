/*
 * Holds the rows, selection, method and checkbox behind the NAS dialog and turns them into the
 * answer of its connect button. Both the constructor and a rescan pass their devices through
 * rowsFor(), so there is at least one row and index 0 stays valid. Setters drop out-of-range or
 * unchanged values and emit changed() only for a real change. Rows are shared pointers, so a port
 * edit is seen by every holder of that device record.
 */
#include "controller/remotes/synology_nas_state.h"

#include "controller/shared_state/settings_controller.h"

#include <QPointer>
#include <QUrl>

QList<SynologyDevicePtr> SynologyNasDialogState::rowsFor(const QList<SynologyDevicePtr> &devices)
{
    if (!devices.isEmpty())
        return devices;
    return {std::make_shared<SynologyDevice>(SynologyDevice::placeholder())};
}

QStringList SynologyNasDialogState::connectionMethods()
{
    return {QStringLiteral("WebDAV"), QStringLiteral("SMB"), QStringLiteral("FTP"), QStringLiteral("SFTP")};
}

std::optional<int> SynologyNasDialogState::parsePort(const QString &text)
{
    // Digits only: no sign, no blanks, no other number forms.
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    // Compared with the ASCII bounds because QChar::isDigit() would also accept digits of other
    // scripts.
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    // Five digits at most arrive here, so toInt() cannot overflow: "99999" converts and then fails
    // the range check, while "00080" gives 80.
    const int port = text.toInt();
    if (port < kMinPort || port > kMaxPort)
        return std::nullopt;
    return port;
}

QString SynologyNasDialogState::dsmAddress(const SynologyDevice &device)
{
    // Built from the checked address, never from text of the network.
    if (!device.isReachable() || device.port < kMinPort || device.port > kMaxPort)
        return {};
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(device.ipAddress);
    url.setPort(device.port);
    return url.toString();
}

std::optional<NewRemoteProviderItem> SynologyNasDialogState::entryFor(const QList<NewRemoteProviderItem> &entries,
                                                                      const QString &connectionMethod)
{
    // "WebDAV" becomes "webdav"; the comparison below is exact, so only a lower-case baseProvider
    // can match.
    const QString backend = connectionMethod.toLower();
    for (const NewRemoteProviderItem &e : entries) {
        if (e.providerInfo && e.providerInfo->baseProvider == backend)
            return e;
    }
    return std::nullopt;
}

SynologyNasDialogState::SynologyNasDialogState(const QList<SynologyDevicePtr> &devices, QObject *parent)
    : QObject(parent), _devices(rowsFor(devices)),
      _disableAutoDetection(!SettingsController::instance().state()->autoDetectSynologyNAS)
{
}

void SynologyNasDialogState::setSelectedIndex(int index)
{
    if (index < 0 || index >= _devices.size() || _selectedIndex == index)
        return;
    _selectedIndex = index;
    Q_EMIT changed();
}

void SynologyNasDialogState::setConnectionMethod(const QString &method)
{
    if (!connectionMethods().contains(method) || method == _connectionMethod)
        return;
    _connectionMethod = method;
    Q_EMIT changed();
}

void SynologyNasDialogState::setDisableAutoDetection(bool on)
{
    if (on == _disableAutoDetection)
        return;
    _disableAutoDetection = on;
    Q_EMIT changed();
}

// The result lets the caller put the field back: after typing "70000" it gets the unchanged stored
// port. A row out of range yields the default DSM port.
int SynologyNasDialogState::setPortText(int row, const QString &text)
{
    if (row < 0 || row >= _devices.size())
        return SynologyDevice::kDsmPort;
    SynologyDevice &device = *_devices[row];
    const std::optional<int> port = parsePort(text);
    if (port && *port != device.port) {
        device.port = *port;
        Q_EMIT changed();
    }
    return device.port;
}

bool SynologyNasDialogState::canConnect() const
{
    // The order matters: the optional and the range are tested before the row is read, and
    // choice() relies on this when it dereferences the index.
    return _selectedIndex && *_selectedIndex >= 0 && *_selectedIndex < _devices.size()
           && _devices[*_selectedIndex]->isReachable();
}

std::optional<SynologyNasChoice> SynologyNasDialogState::choice() const
{
    if (!canConnect())
        return std::nullopt;
    return SynologyNasChoice{_devices[*_selectedIndex], _connectionMethod, _disableAutoDetection};
}

QCoro::Task<> SynologyNasDialogState::refreshDevices()
{
    _scanning = true;
    Q_EMIT changed();
    // The dialog's state may be destroyed while the scan is awaited, so no member may be touched
    // after it until this pointer has been checked.
    QPointer<SynologyNasDialogState> self(this);
    SynologyDiscoveryService &service = SynologyDiscoveryService::instance();
    service.clearDiscoveredDevices();
    co_await service.startDiscovery();
    if (!self)
        co_return;
    _devices = rowsFor(SynologyDiscoveryService::instance().discoveredDevices());
    // Reset together with the rows, before the signal, so listeners never see an old index beyond
    // a shorter list.
    _selectedIndex = 0;
    _scanning = false;
    Q_EMIT changed();
}
