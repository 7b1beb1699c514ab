#pragma once

#include "util/clock.h"

#include <QSet>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

class Preferences;

// What an rclone executable makes of the global flags, learned once per
// executable (its path, size and modification time) and flag text, and kept
// in the preference store: which of the flags are options of its backends
// (they reach it through its environment only, see readGlobalFlags), which
// change what paths name (they are left out), and which start attempt it
// accepts the flags of, so that a start goes straight
// to that attempt instead of first running rclone with flags it is known to
// refuse. A changed executable or flag text matches no stored entry and is
// learned again.
namespace RcloneFlagCheck {
// The start attempts in their order: all global flags, the flags without
// the directory-markers flag (only when the text holds it), no global flags.
enum class Attempt { allFlags = 1, withoutDirectoryMarkers = 2, noFlags = 3 };

struct Verdict {
    Attempt attempt = Attempt::allFlags;
    // The flags of the text (names without "--") that are backend options
    // of the executable.
    QSet<QString> backendFlags;
    // The flags of the text that change what paths name (rclonePathFlags).
    QSet<QString> pathFlags;
    bool operator==(const Verdict &) const = default;
};

// The preference holding the entries, one per executable path.
inline constexpr const char *kPreferenceKey = "rcloneFlagCheck";
// How long one question to rclone may take.
inline constexpr Ms kAskLimit{10000};

// The verdict stored for `executable` with `globalFlags`; nullopt when no
// entry matches the executable as it is now and that flag text.
std::optional<Verdict> stored(const Preferences &prefs, const QString &executable, const QString &globalFlags);
// Stores `verdict` for `executable` as it is now and `globalFlags`.
void store(Preferences &prefs, const QString &executable, const QString &globalFlags, const Verdict &verdict);

// Asks `executable` which of the flags are backend options and which change
// what paths name ("config providers", for a text with any flag) and whether it
// accepts the flags of each attempt, without starting a server ("rcd
// <flags> --help" parses them and ends, the backend options given through
// its environment as the start gives them); nullopt when rclone could not
// be asked.
QCoro::Task<std::optional<Verdict>> learn(QString executable, QString globalFlags);

// The one learning under way of what an executable makes of a flag text,
// shared by the start-up, which begins it early, and the start that waits
// for it; what it learns is stored.
class Learning {
public:
    Learning();
    ~Learning();
    Learning(const Learning &) = delete;
    Learning &operator=(const Learning &) = delete;

    // Begins learning when nothing is stored for `executable` and
    // `globalFlags`, so that a start soon after finds it known.
    void ahead(const QString &executable, const QString &globalFlags);
    // What `executable` makes of `globalFlags`, as stored or learned now
    // (waiting for a learning under way); nullopt when it could not be told.
    QCoro::Task<std::optional<Verdict>> verdict(QString executable, QString globalFlags);

    struct Run;

private:
    std::shared_ptr<Run> run(const QString &executable, const QString &globalFlags);
    std::shared_ptr<Run> _run;
};
} // namespace RcloneFlagCheck
