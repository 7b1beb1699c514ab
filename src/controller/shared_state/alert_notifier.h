#pragma once

#include <QObject>
#include <QString>

// The global alert: one message (it may hold ANSI colour codes) that any
// component can raise and the main page shows once when it next draws.
struct AlertState {
    QString message;
    bool show = false;
};

class AlertNotifier : public QObject {
    Q_OBJECT
public:
    // The process's holder (globalAlertProvider).
    static AlertNotifier &instance();

    const AlertState &state() const { return _state; }
    // Replaces the state with (message, shown); a second call before the
    // main page draws replaces the first message.
    void showAlert(const QString &message);
    // Replaces the state with ("", hidden).
    void clearAlert();

Q_SIGNALS:
    void changed();

private:
    AlertState _state;
};
