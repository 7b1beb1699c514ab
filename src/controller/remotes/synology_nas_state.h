#pragma once

#include "model/remote_provider_info.h"
#include "service/remotes/synology_discovery_service.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// What the NAS dialog answers when the user connects: the chosen device
// (its record, with the port as edited), the connection method as shown
// ("WebDAV", "SMB", "FTP" or "SFTP") and whether the discovery pass at
// start is to be switched off.
struct SynologyNasChoice {
    SynologyDevicePtr device;
    QString connectionMethod;
    bool disableAutoDetection = false;
};
Q_DECLARE_METATYPE(SynologyNasChoice)

// The model of the NAS dialog: the rows, the selected one, the method, the
// start-up checkbox and the rescan. Widget-free; the dialog draws it.
class SynologyNasDialogState : public QObject {
    Q_OBJECT
public:
    static constexpr int kMinPort = 1;
    static constexpr int kMaxPort = 65535;

    // The rows shown for `devices`: the devices themselves, or the one
    // placeholder row when there are none.
    static QList<SynologyDevicePtr> rowsFor(const QList<SynologyDevicePtr> &devices);
    // "WebDAV", "SMB", "FTP", "SFTP".
    static QStringList connectionMethods();
    // A port the user typed: a whole number from 1 to 65535.
    static std::optional<int> parsePort(const QString &text);
    // The device's DSM page ("https://<address>:<port>"), or an empty text
    // for a row that is not a device found on the network.
    static QString dsmAddress(const SynologyDevice &device);
    // The remote-form entry for a method: the first entry whose row is
    // built on the backend named by the method in lower case.
    static std::optional<NewRemoteProviderItem> entryFor(const QList<NewRemoteProviderItem> &entries,
                                                         const QString &connectionMethod);

    // Opens on the rows for `devices`; the checkbox starts as the negation
    // of the setting autoDetectSynologyNAS.
    explicit SynologyNasDialogState(const QList<SynologyDevicePtr> &devices, QObject *parent = nullptr);

    const QList<SynologyDevicePtr> &devices() const { return _devices; }
    std::optional<int> selectedIndex() const { return _selectedIndex; }
    void setSelectedIndex(int index);
    QString connectionMethod() const { return _connectionMethod; }
    void setConnectionMethod(const QString &method);
    bool disableAutoDetection() const { return _disableAutoDetection; }
    void setDisableAutoDetection(bool on);
    bool isScanning() const { return _scanning; }

    // A row's port field changed: a valid port is stored on the device;
    // anything else leaves the port as it was. Gives the port stored now.
    int setPortText(int row, const QString &text);

    // Connect is offered only for a selected device found on the network;
    // the placeholder row cannot be connected.
    bool canConnect() const;
    // The answer of the connect button, none while it cannot connect.
    std::optional<SynologyNasChoice> choice() const;

    // Empties the service's list, runs a pass (or joins the one running:
    // then the rows are what it has found so far) and shows its devices,
    // the first one selected.
    QCoro::Task<> refreshDevices();

Q_SIGNALS:
    void changed();

private:
    QList<SynologyDevicePtr> _devices;
    std::optional<int> _selectedIndex = 0;
    QString _connectionMethod = QStringLiteral("WebDAV");
    bool _disableAutoDetection = false;
    bool _scanning = false;
};
