#pragma once

#include <QString>
#include <QStringList>

// Flags the user types for rclone (global flags, custom flags of a job).
// Text is split without a shell; a flag is accepted only as "--name" or
// "--name=value", and refused when it runs programs, reads or writes files
// of its own choosing, or touches the remote control or the configuration.

// The pieces of `text` split at every run of semicolons and white space,
// each without one leading and one trailing quotation mark (" or ').
QStringList splitRcloneFlags(const QString &text);

// Whether `flag` is a "--name[=value]" flag that may be passed on. This is
// the one check for flags from text, whichever way they reach rclone.
bool isAllowedRcloneFlag(const QString &flag);

// Whether a flag (with or without "--" and "=value", any case, "-" or "_"
// between words) names rclone's dry run: a dry run leaves every such flag of
// the user's out, so that none can turn it into a real run.
bool isDryRunFlagName(const QString &name);

// The allowed flags of `flags` in order; the others are added to `refused`.
QStringList allowedRcloneFlags(const QStringList &flags, QStringList *refused = nullptr);

// Whether a flag name (any case, dashed or CamelCase, with or without
// "--") names a value that may carry a secret: it contains "pass", "key",
// "secret", "token", "auth" or "header".
bool isSecretFlagName(const QString &name);

// A copy of a JSON text (an rc request body) for logs: every value whose key
// names a secret (isSecretFlagName), at any depth, and every "--name=value"
// text whose name does, has its value replaced by "***". Text that is not a
// JSON object is returned unchanged.
QByteArray redactSecretFlagValues(const QByteArray &json);
