#include "platform/desktop_appearance.h"

#include "util/dprint.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <memory>

namespace {
std::unique_ptr<DesktopAppearance> &appearanceInstance()
{
    static std::unique_ptr<DesktopAppearance> a;
    return a;
}

// The portal wraps the value in one variant more than its signature says
// (older versions of "Read"); unwrap every layer.
QVariant unwrapDBusVariant(QVariant v)
{
    for (int i = 0; i < 4 && v.canConvert<QDBusVariant>() && v.metaType() == QMetaType::fromType<QDBusVariant>(); ++i)
        v = v.value<QDBusVariant>().variant();
    return v;
}

std::optional<bool> colorSchemeOf(const QVariant &raw)
{
    const QVariant v = unwrapDBusVariant(raw);
    bool ok = false;
    const uint scheme = v.toUInt(&ok);
    return ok ? DesktopAppearance::fromColorScheme(scheme) : std::nullopt;
}
} // namespace

DesktopAppearance &DesktopAppearance::instance()
{
    auto &a = appearanceInstance();
    if (!a)
        a.reset(new DesktopAppearance());
    return *a;
}

void DesktopAppearance::resetInstance()
{
    appearanceInstance().reset();
}

std::optional<bool> DesktopAppearance::fromColorScheme(uint value)
{
    if (value == 1)
        return true;
    if (value == 2)
        return false;
    return std::nullopt;
}

void DesktopAppearance::start(const QDBusConnection &bus)
{
    if (_started)
        return;
    _started = true;
    if (!bus.isConnected()) {
        _answered = true;
        appLogInfo(QStringLiteral("DesktopAppearance: no session bus, the system theme is light"));
        return;
    }
    QDBusConnection connection(bus);
    QDBusMessage read = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                       QString::fromLatin1(kInterface), QStringLiteral("Read"));
    read << QString::fromLatin1(kNamespace) << QString::fromLatin1(kKey);
    // A desktop without a portal answers at once with an error; a portal
    // that hangs must not keep the theme waiting long.
    auto *watcher = new QDBusPendingCallWatcher(connection.asyncCall(read, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, connection](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        _answered = true;
        const QDBusMessage reply = w->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            appLogInfo(QStringLiteral("DesktopAppearance: no appearance portal (%1), the system theme is light")
                           .arg(reply.errorName()));
            Q_EMIT changed();
            return;
        }
        follow(connection);
        apply(colorSchemeOf(reply.arguments().constFirst()));
        Q_EMIT changed();
    });
}

void DesktopAppearance::follow(QDBusConnection connection)
{
    // Subscribed once the portal has answered: connected any earlier (while
    // the bus connection is still starting up) the subscription fails.
    // Matched on path and interface rather than on the portal's bus name,
    // whose owner the toolkit would look up in the background; a
    // colour-scheme signal from another sender can change no more than the
    // theme.
    const bool following =
        connection.connect(QString(), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                           QStringLiteral("SettingChanged"), this,
                           SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    if (!following)
        appLogError(QStringLiteral("DesktopAppearance: cannot follow the desktop's colour scheme: ")
                    + connection.lastError().message());
}

void DesktopAppearance::onSettingChanged(const QString &ns, const QString &key, const QDBusVariant &value)
{
    if (ns != QLatin1String(kNamespace) || key != QLatin1String(kKey))
        return;
    const std::optional<bool> before = _prefersDark;
    apply(colorSchemeOf(QVariant::fromValue(value)));
    if (before != _prefersDark)
        Q_EMIT changed();
}

void DesktopAppearance::apply(std::optional<bool> dark)
{
    _prefersDark = dark;
}
