/*
 * Sends notifications to the session bus's notification server and turns its signals back into
 * responded(). show() files the payload and tap action under the id the server returns,
 * deliverAction() looks them up by that id, and onNotificationClosed() drops them. show() works
 * without init(), but clicks come back only once init() has connected the signals.
 */
#include "platform/desktop_notifications.h"

#include "util/dprint.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QVariantMap>

#include <qcoro6/qcoro/qcorodbuspendingcall.h>

namespace {
const QString kNotificationService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The key the server reports for a click on the notification's body.
const QString kDefaultAction = QStringLiteral("default");
} // namespace

DesktopNotifications &DesktopNotifications::instance()
{
    static DesktopNotifications n;
    return n;
}

bool DesktopNotifications::init()
{
    // Connecting again would deliver each signal twice. The flag is set only at the end, so a call
    // that found no bus can be repeated later.
    if (_initialised)
        return true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        appLogInfo(QStringLiteral("Desktop notifications: no session bus"));
        return false;
    }
    bus.connect(kNotificationService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(onActionInvoked(quint32, QString)));
    bus.connect(kNotificationService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                SLOT(onNotificationClosed(quint32, quint32)));
    _initialised = true;
    return true;
}

// The parameters are values because the payload and tap action are still needed after the
// coroutine has suspended, when the caller's strings may be gone.
QCoro::Task<quint32> DesktopNotifications::show(QString title, QString body, QString payload, QString tapActionId,
                                                QList<QPair<QString, QString>> actions)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return quint32(0);
    // Keys and labels alternate in one flat list: a tap action, the title "Done" and a button
    // ("retry", "Retry") give "default", "Done", "retry", "Retry".
    QStringList actionList;
    if (!tapActionId.isEmpty())
        actionList << kDefaultAction << title;
    for (const auto &a : actions)
        actionList << a.first << a.second;
    QDBusMessage msg = QDBusMessage::createMethodCall(kNotificationService, kPath, kInterface, QStringLiteral("Notify"));
    // Bodies are marked up by some servers: send them as plain text.
    QString plainBody = body.toHtmlEscaped();
    // The 0 asks for a new notification instead of replacing one; the -1 leaves the display time
    // to the server.
    msg << QStringLiteral("Tarnvale") << quint32(0) << QStringLiteral("tarnvale") << title << plainBody << actionList
        << QVariantMap() << qint32(-1);
    QDBusPendingCall call = bus.asyncCall(msg);
    QDBusPendingReply<quint32> reply = co_await call;
    if (reply.isError()) {
        appLogWarning(QStringLiteral("Desktop notification not shown: ") + reply.error().message());
        co_return quint32(0);
    }
    const quint32 id = reply.value();
    _shown.insert(id, Shown{payload, tapActionId});
    co_return id;
}

void DesktopNotifications::deliverAction(quint32 notificationId, const QString &actionKey)
{
    const auto it = _shown.constFind(notificationId);
    if (it == _shown.constEnd())
        return; // another program's notification
    // With the tap action "open", the key "default" is reported as "open", while a button's key
    // such as "retry" passes unchanged.
    const QString actionId = actionKey == kDefaultAction ? it->tapActionId : actionKey;
    Q_EMIT responded(actionId, it->payload);
}

void DesktopNotifications::onActionInvoked(quint32 id, const QString &actionKey)
{
    deliverAction(id, actionKey);
}

void DesktopNotifications::onNotificationClosed(quint32 id, quint32)
{
    // The server reports the action before the close that follows it.
    _shown.remove(id);
}
