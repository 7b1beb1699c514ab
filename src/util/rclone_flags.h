#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// Flags the user types for rclone (global flags, custom flags of a job).
// Text is split without a shell; a flag is accepted only as "--name" or
// "--name=value", and refused when it runs programs, reads or writes files
// of its own choosing, or touches the remote control or the configuration.

// The pieces of `text` split at every run of semicolons and white space,
// each without one leading and one trailing quotation mark (" or ').
QStringList splitRcloneFlags(const QString &text);

// What the flag check makes of one flag.
enum class RcloneFlagVerdict {
    allowed,
    malformed, // not "--name" or "--name=value" with a lower-case name
    refused,   // runs programs, names files, touches the rc or the config
    unknown,   // a name the rclone in use does not know
};

// The one check for flags from text, whichever way they reach rclone: the
// form, the names that are never passed on, and the names the rclone in use
// knows (while those are not known, no name is refused for being unknown).
RcloneFlagVerdict checkRcloneFlag(const QString &flag);
// Whether checkRcloneFlag allows `flag`.
bool isAllowedRcloneFlag(const QString &flag);

// The flag names (without "--") the rclone in use knows. The connection
// layer sets them once it has learned them, and clears them (nullopt) for
// another connection; without them, and for an rclone whose names could not
// be read, every well-formed name counts as known, and rclone's own refusal
// shows for one it does not know.
void setKnownRcloneFlagNames(std::optional<QSet<QString>> names);
std::optional<QSet<QString>> knownRcloneFlagNames();
// The names of the "--name" flags a help text of rclone lists ("rclone help
// flags", "rclone <command> --help").
QSet<QString> rcloneFlagNamesInHelp(const QString &help);

// Whether a flag (with or without "--" and "=value", any case, "-" or "_"
// between words) names rclone's dry run: a dry run leaves every such flag of
// the user's out, so that none can turn it into a real run.
bool isDryRunFlagName(const QString &name);

// The allowed flags of `flags` in order; the others are added to `refused`,
// and those of them with a name rclone does not know also to `unknown` (as
// "--name", without a value).
QStringList allowedRcloneFlags(const QStringList &flags, QStringList *refused = nullptr,
                               QStringList *unknown = nullptr);

// Whether a flag name (any case, dashed or CamelCase, with or without
// "--") names a value that may carry a secret: it contains "pass", "key",
// "secret", "token", "auth" or "header".
bool isSecretFlagName(const QString &name);

// A copy of a JSON text (an rc request body) for logs: every value whose key
// names a secret (isSecretFlagName), at any depth, and every "--name=value"
// text whose name does, has its value replaced by "***". Text that is not a
// JSON object is returned unchanged.
QByteArray redactSecretFlagValues(const QByteArray &json);
