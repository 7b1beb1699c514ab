#pragma once

#include <QWidget>

class CustomFilledButton;
class TitledBorderContainer;

// The Network settings page: leads to the proxy settings (not offered yet)
// and to the rclone connection manager. It edits no setting itself.
class Network : public QWidget {
    Q_OBJECT
public:
    explicit Network(QWidget *parent = nullptr);
    CustomFilledButton *proxyButton() const { return _proxy; }
    CustomFilledButton *connectionManagerButton() const { return _connections; }

    // The usage event and the "Feature Coming Soon" notice.
    static void openProxySettings(QWidget *context);

private:
    CustomFilledButton *_proxy;
    CustomFilledButton *_connections;
};

// The diagnostics page: opens the Application Log.
class Etc : public QWidget {
    Q_OBJECT
public:
    explicit Etc(QWidget *parent = nullptr);
    CustomFilledButton *applicationLogButton() const { return _log; }

private:
    CustomFilledButton *_log;
};
