#pragma once

#include "controller/remotes/synology_nas_state.h"
#include "view/components/custom_dialog.h"

#include <QList>

#include <functional>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

class CustomFilledButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QToolButton;

// The NAS dialog: the Synology NAS devices found on the local network, a
// rescan, each device's DSM page, and the choice of one device and a
// connection method for a new remote. Its texts are fixed English texts.
class SynologyNASDetectionDialog : public CustomDialog {
    Q_OBJECT
public:
    SynologyNASDetectionDialog(const QList<SynologyDevicePtr> &devices, QWidget *parent = nullptr);

    SynologyNasDialogState *state() const { return _state; }
    QToolButton *refreshButton() const { return _refresh; }
    QToolButton *closeButton() const { return _close; }
    QComboBox *methodBox() const { return _method; }
    CustomFilledButton *connectButton() const { return _connect; }
    QCheckBox *disableCheckBox() const { return _disable; }
    QRadioButton *radio(int row) const;
    QLineEdit *portField(int row) const;
    QPushButton *dsmLink(int row) const;

    // Opens the device's DSM page in the browser, or says it could not.
    void launchDsm(const SynologyDevice &device);

private:
    void rebuildRows();
    void refresh();

    SynologyNasDialogState *_state;
    QList<SynologyDevicePtr> _shownRows;
    QToolButton *_refresh = nullptr;
    QToolButton *_close = nullptr;
    QProgressBar *_busy = nullptr;
    QWidget *_table = nullptr;
    QGridLayout *_grid = nullptr;
    QButtonGroup *_radios = nullptr;
    QList<QLineEdit *> _ports;
    QList<QPushButton *> _links;
    QComboBox *_method = nullptr;
    CustomFilledButton *_connect = nullptr;
    QCheckBox *_disable = nullptr;
};

// Opens the NAS dialog over `context`'s window on the devices found so far
// (one placeholder row when there are none); a click beside it does not
// close it. Gives the user's choice, or none when the dialog was closed.
QCoro::Task<std::optional<SynologyNasChoice>> showSynologyNASDialog(QWidget *context);

// The way from a found NAS to a new remote, for the main page, the remote
// manager and the new-remote chooser: the NAS dialog, then, for a choice,
// the setting autoDetectSynologyNAS as the negation of the checkbox and the
// remote form of the first of `entries` built on the chosen method's
// backend, prefilled for the device. Nothing happens without a choice or
// without such an entry.
QCoro::Task<> runSynologyNasRoute(QWidget *context, QList<NewRemoteProviderItem> entries,
                                  std::function<void()> onSaved);
