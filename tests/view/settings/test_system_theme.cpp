/*
 * Runs the theme code against a fake appearance portal on a private D-Bus session bus, so the
 * result does not depend on the desktop of the machine. The portal's answer or its change signal
 * goes to DesktopAppearance, and from there to the current theme while the mode is "system". The
 * order of the tests matters: once the portal has taken its name on the bus it keeps it until
 * cleanupTestCase(), so the test without a portal has to come first.
 */
#include "session_bus.h"
#include "test_env.h"

#include "controller/connection_controller.h"
#include "controller/shared_state/settings_controller.h"
#include "util/global.h"
#include "platform/desktop_appearance.h"
#include "view/main/main_menu_openers.h"
#include "view/main/main_page.h"
#include "view/root_view.h"
#include "view/theme/app_theme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QSignalSpy>

// The appearance portal on a private session bus. Like older portals it
// wraps the value of "Read" in one variant more than the signature says.
class FakeAppearancePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // In these tests 1 makes the theme dark, while 2 and 0 make it light. Read answers with this
    // value; announce() does not change it.
    uint scheme = 1;

public Q_SLOTS:
    QDBusVariant Read(const QString &ns, const QString &key)
    {
        // Other settings are answered with 0, wrapped in the same double variant, so a caller
        // asking for the wrong key would not see the dark value.
        if (ns != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(uint(0)))));
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme))));
    }
};

// The theme mode "system" follows the desktop's colour scheme as the
// appearance portal states it, also when it changes while the app runs.
class TestSystemTheme : public QObject {
    Q_OBJECT

    SessionBus _bus;
    FakeAppearancePortal _portal;
    QString _address;

    // Sends the change signal with the value in a single variant, unlike Read, so both forms of
    // wrapping get used.
    void announce(uint scheme)
    {
        // This constructor opens nothing; it looks up the connection of that name.
        // followsThePortal() has to have connected it before.
        QDBusConnection portal(QStringLiteral("fake-portal"));
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                         QStringLiteral("org.freedesktop.portal.Settings"),
                                                         QStringLiteral("SettingChanged"));
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme)));
        QVERIFY(portal.send(signal));
    }

private Q_SLOTS:
    void initTestCase()
    {
        _address = QString::fromUtf8(_bus.start());
        // A bus that did not start gives an empty address. Failing here makes Qt Test skip the
        // tests, which could not work without a bus.
        QVERIFY(!_address.isEmpty());
    }

    void cleanupTestCase()
    {
        // The portal's connection is dropped while the bus is still there, then the bus is
        // stopped.
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
        _bus.stop();
    }

    void init()
    {
        TestEnv::freshPreferences();
        SettingsController::resetInstance();
        ConnectionController::resetInstance();
        // Assigning {} drops the callbacks an earlier root view may have left in these shared
        // objects.
        MainMenuOpeners::instance() = {};
        MainPage::hooks() = {};
        Tarnvale::hooks() = {};
        DesktopAppearance::resetInstance();
    }

    // A desktop without the portal: the preference stays unknown and the
    // system theme is the light one.
    void withoutPortal()
    {
        DesktopAppearance &a = DesktopAppearance::instance();
        QSignalSpy changed(&a, &DesktopAppearance::changed);
        a.start(QDBusConnection::connectToBus(_address, QStringLiteral("no-portal-client")));
        // Finding no portal also counts as an answer. Waiting for it tells "asked and unknown"
        // apart from "not asked yet", as the preference is empty in both.
        QTRY_VERIFY(a.hasAnswered());
        QVERIFY(!a.prefersDark().has_value());
        SettingsController::instance().updateThemeMode(ThemeMode::system);
        Tarnvale root;
        QVERIFY(!currentTheme().isDark());
    }

    void followsThePortal()
    {
        QDBusConnection portal = QDBusConnection::connectToBus(_address, QStringLiteral("fake-portal"));
        // The object is registered before the service name is taken, so a client that finds the
        // name also finds the object. ExportAllSlots is what makes Read callable over the bus.
        QVERIFY(portal.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &_portal,
                                      QDBusConnection::ExportAllSlots));
        QVERIFY(portal.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        _portal.scheme = 1;

        SettingsController::instance().updateThemeMode(ThemeMode::system);
        Tarnvale root;
        // The test never calls start() itself; the answer has to come about through building the
        // root view.
        QTRY_VERIFY(DesktopAppearance::instance().hasAnswered());
        QCOMPARE(DesktopAppearance::instance().prefersDark(), std::optional<bool>(true));
        QVERIFY(currentTheme().isDark());

        announce(2);
        QTRY_VERIFY(!currentTheme().isDark());
        announce(1);
        QTRY_VERIFY(currentTheme().isDark());

        // A mode chosen in the settings wins over the desktop's.
        SettingsController::instance().updateThemeMode(ThemeMode::light);
        QVERIFY(!currentTheme().isDark());
        announce(2);
        announce(1);
        QTRY_COMPARE(DesktopAppearance::instance().prefersDark(), std::optional<bool>(true));
        QVERIFY(!currentTheme().isDark());
        // "No preference" counts as light.
        SettingsController::instance().updateThemeMode(ThemeMode::system);
        // No signal is sent between the switch back and this check: the change of mode alone has
        // to bring back the desktop's dark preference.
        QVERIFY(currentTheme().isDark());
        announce(0);
        QTRY_VERIFY(!currentTheme().isDark());
    }
};

TARN_TEST_MAIN(TestSystemTheme)
#include "test_system_theme.moc"
