#pragma once

#include "model/connection_info.h"
#include "view/components/custom_dialog.h"

#include <QPointer>

#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

class QLabel;

// The connection manager: which rclone the window talks to, connecting to
// the embedded rclone or a registered external one, the embedded rclone's
// self-update, and adding, editing and deleting external connections. It
// owns no data: everything lives in ConnectionController.
class ConnectionManagerDialog : public CustomDialog {
    Q_OBJECT
public:
    // Records "show_connection_manager_dlg" and opens the dialog over
    // `context`; a click outside closes it.
    static ConnectionManagerDialog *show(QWidget *context);

    explicit ConnectionManagerDialog(QWidget *parent = nullptr);

    // The connection-failed notice; without a message the standard one.
    static void showConnectionFailedDialog(QWidget *context, const QString &errorMessage = QString());

    bool isSelfUpdating() const { return _selfUpdating; }
    // Ends when the opening reload of the connections has finished.
    bool isInitialized() const { return _initialized; }

    QCoro::Task<> _handleNewConnectionPress();
    QCoro::Task<> _handleExternalRcloneEditPress(ConnectionInfoPtr connection);
    QCoro::Task<> _handleExternalRcloneDeletePress(ConnectionInfoPtr connection);
    QCoro::Task<> _handleExternalRcloneConnectPress(ConnectionInfoPtr connection);
    QCoro::Task<> _handleEmbeddedRcloneConnectButtonPress();
    QCoro::Task<> _handleEmbeddedRcloneSelfUpdateButtonPress();
    QCoro::Task<> confirmSelfUpdateDialog();
    QCoro::Task<> _handleSelfUpdate();
    static void _showSelfUpdateResultDialog(int exitCode);

    // Draws the dialog again from what the controller holds.
    void redraw();

private:
    QCoro::Task<> _initialize();
    QWidget *buildBody();
    QWidget *buildEmbeddedCard(const ConnectionInfoPtr &internal, bool selected);
    QWidget *buildExternalCard(const ConnectionInfoPtr &connection, bool selected);
    QWidget *page() const;

    QWidget *_holder = nullptr;
    QPointer<QWidget> _body;
    bool _selfUpdating = false;
    // A connect check is running.
    bool _busy = false;
    bool _initialized = false;
};
