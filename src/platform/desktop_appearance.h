#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>

#include <optional>

// The desktop's light or dark preference, read from the freedesktop
// appearance portal (org.freedesktop.portal.Settings, "color-scheme" in the
// "org.freedesktop.appearance" namespace) on the session bus, and followed
// while the application runs. Where no portal answers the preference stays
// unknown.
class DesktopAppearance : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kService = "org.freedesktop.portal.Desktop";
    static constexpr const char *kPath = "/org/freedesktop/portal/desktop";
    static constexpr const char *kInterface = "org.freedesktop.portal.Settings";
    static constexpr const char *kNamespace = "org.freedesktop.appearance";
    static constexpr const char *kKey = "color-scheme";

    static DesktopAppearance &instance();
    // Drops the process's instance (tests).
    static void resetInstance();

    // Starts reading the preference on `bus` (the session bus by default)
    // without waiting for the answer, and follows its changes. A second call
    // does nothing.
    void start(const QDBusConnection &bus = QDBusConnection::sessionBus());
    // True: dark; false: light; nullopt: no portal, or no preference stated.
    std::optional<bool> prefersDark() const { return _prefersDark; }
    // Whether the first answer (or the failure) has come.
    bool hasAnswered() const { return _answered; }

    // What a "color-scheme" value means: 1 dark, 2 light, anything else none.
    static std::optional<bool> fromColorScheme(uint value);

Q_SIGNALS:
    // The preference changed (also when the first answer arrives).
    void changed();

public Q_SLOTS:
    // The portal's "SettingChanged" signal. Public: the bus connects only
    // public slots.
    void onSettingChanged(const QString &ns, const QString &key, const QDBusVariant &value);

private:
    DesktopAppearance() = default;
    void apply(std::optional<bool> dark);
    void follow(QDBusConnection connection);

    std::optional<bool> _prefersDark;
    bool _started = false;
    bool _answered = false;
};
