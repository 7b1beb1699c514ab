#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <qcoro6/qcoro/qcorotask.h>

// Desktop notifications through the session bus's notification server
// (org.freedesktop.Notifications). A notification carries a payload of ours;
// a click on it or on one of its action buttons comes back as responded()
// with the action id and that payload.
class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    static DesktopNotifications &instance();

    // Connects to the notification server's ActionInvoked and
    // NotificationClosed signals; false when there is no session bus.
    bool init();
    bool isInitialised() const { return _initialised; }

    // Shows a notification. `tapActionId` is the action id reported when the
    // body itself is clicked; `actions` are extra buttons (id, label).
    // Gives the server's notification id, 0 when it could not be shown.
    QCoro::Task<quint32> show(QString title, QString body, QString payload, QString tapActionId = QString(),
                              QList<QPair<QString, QString>> actions = {});

    // What the server's ActionInvoked(id, actionKey) means for us (also the
    // entry point of tests).
    void deliverAction(quint32 notificationId, const QString &actionKey);

Q_SIGNALS:
    void responded(const QString &actionId, const QString &payload);

private Q_SLOTS:
    void onActionInvoked(quint32 id, const QString &actionKey);
    void onNotificationClosed(quint32 id, quint32 reason);

private:
    struct Shown {
        QString payload;
        QString tapActionId;
    };
    QHash<quint32, Shown> _shown;
    bool _initialised = false;
};
