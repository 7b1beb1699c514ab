#pragma once

#include "model/settings_state.h"

#include <variant>

#include <qcoro6/qcoro/qcorotask.h>

class CredentialStore;
class Preferences;
class SecureSharedPreferences;

// The key of the rclone configuration password (the encrypted store; older
// versions kept it in the plain store or the credential store).
inline constexpr const char *kRcloneConfigPasswordKey = "tarn.rcloneConfigPassword";

// The value a field is written as: a boolean, an integer, a text or a list of
// texts.
using StoredSettingValue = std::variant<bool, qint64, QString, QStringList>;

// The stored form of `field`'s value in `state`.
StoredSettingValue storedSettingValue(const SettingsField &field, const SettingsState &state);

// Builds the record from the preference store and the encrypted store,
// moving secrets found elsewhere into the encrypted store on the way:
// the rclone configuration password from the operating system's
// credential store (read once through `credentials`; no keyring counts
// as nothing to move) or from the plain store, and the SMTP password and
// the chat tokens from the plain store. A stored value of the wrong type,
// an index outside its enumeration or a name that matches no member
// gives the field's default.
QCoro::Task<SettingsState> loadSettingsState(Preferences *prefs, SecureSharedPreferences *secure,
                                             CredentialStore *credentials);
