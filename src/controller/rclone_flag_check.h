#pragma once

#include <QString>

#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

class Preferences;

// Which start attempt of the embedded rclone an rclone executable accepts
// the global flags of, learned once per executable (its path, size and
// modification time) and flag text, and kept in the preference store: a
// start then goes straight to that attempt instead of first running rclone
// with flags it is known to refuse. A changed executable or flag text
// matches no stored entry and is learned again.
namespace RcloneFlagCheck {
// The start attempts in their order: all global flags, the flags without
// "--s3-directory-markers" (only when the text holds it), no global flags.
enum class Attempt { allFlags = 1, withoutDirectoryMarkers = 2, noFlags = 3 };

// The preference holding the entries, one per executable path.
inline constexpr const char *kPreferenceKey = "rcloneFlagCheck";

// The attempt stored for `executable` with `globalFlags`; nullopt when no
// entry matches the executable as it is now and that flag text.
std::optional<Attempt> stored(const Preferences &prefs, const QString &executable, const QString &globalFlags);
// Stores `attempt` for `executable` as it is now and `globalFlags`.
void store(Preferences &prefs, const QString &executable, const QString &globalFlags, Attempt attempt);

// Asks `executable` whether it accepts the flags of each attempt, without
// starting a server ("rcd <flags> --help" parses them and ends), and gives
// the first attempt it accepts; nullopt when rclone could not be asked.
QCoro::Task<std::optional<Attempt>> learn(QString executable, QString globalFlags);
} // namespace RcloneFlagCheck
