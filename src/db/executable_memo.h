#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

class Preferences;

// What was learned about a program, kept in the preferences under one key,
// an entry per executable path. An entry holds while the executable keeps
// its size and modification time: a replaced or updated program learns
// again.
namespace ExecutableMemo {

// The entry stored for `executable` as the file is now; nullopt when there
// is none, the file changed since, or it is gone.
std::optional<QJsonObject> load(const Preferences &prefs, const QString &key, const QString &executable);

// Stores `facts` for `executable` as the file is now (nothing when it is
// gone). Entries of executables that are gone are dropped on the way.
void save(Preferences &prefs, const QString &key, const QString &executable, QJsonObject facts);

} // namespace ExecutableMemo
