#pragma once

#include <QString>

#include <optional>

// What the window itself keeps in the preference store: whether it starts
// hidden, its place per display configuration, the one-time notice that
// closing leaves the application running in the tray, and whether the side
// menu is pinned.
namespace WindowPreferences {
// The stored key of the tray notice.
inline constexpr const char *kTrayNoticeKey = "tray_already_warned";

bool startMinimized();

std::optional<QString> savedGeometry(const QString &displayConfigurationId);
void saveGeometry(const QString &displayConfigurationId, const QString &geometryText);

bool trayNoticeShown();
void setTrayNoticeShown();

bool menuPinned();
void setMenuPinned(bool pinned);
} // namespace WindowPreferences
