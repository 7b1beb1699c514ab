/*
 * Reads and writes a handful of window entries through the shared preference store, keeping no
 * copy here. The getters for flags turn an absent key into a default, while the geometry getter
 * passes the absence on to its caller.
 */
#include "controller/shell/window_preferences.h"

#include "db/preferences.h"
#include "model/settings_state.h"

namespace {
constexpr const char *kMenuPinnedKey = "isMenuVisible";
}

namespace WindowPreferences {
bool startMinimized()
{
    // The key and the default both come from SettingsState, so renaming the field's key there
    // moves this lookup with it.
    return Preferences::instance()
        .getBool(QString::fromLatin1(settingsField(&SettingsState::startMinimized).key))
        .value_or(SettingsState().startMinimized);
}

std::optional<QString> savedGeometry(const QString &displayConfigurationId)
{
    // The id is the whole key, with no prefix, so it must differ from the other preference keys.
    return Preferences::instance().getString(displayConfigurationId);
}

void saveGeometry(const QString &displayConfigurationId, const QString &geometryText)
{
    Preferences::instance().setString(displayConfigurationId, geometryText);
}

bool trayNoticeShown()
{
    return Preferences::instance().getBool(QString::fromLatin1(kTrayNoticeKey)).value_or(false);
}

void setTrayNoticeShown()
{
    Preferences::instance().setBool(QString::fromLatin1(kTrayNoticeKey), true);
}

bool menuPinned()
{
    return Preferences::instance().getBool(QString::fromLatin1(kMenuPinnedKey)).value_or(true);
}

void setMenuPinned(bool pinned)
{
    Preferences::instance().setBool(QString::fromLatin1(kMenuPinnedKey), pinned);
}
} // namespace WindowPreferences
