#pragma once

#include <QByteArray>
#include <QString>

// Small files only this user may read, kept beside the preference file (the
// rc password file, the early-start plan). A link put in their place is
// replaced, never written through.

// Whether `path` is a regular file of this user (not a link), closed to
// everyone else, holding exactly `bytes`.
bool holdsPrivately(const QString &path, const QByteArray &bytes);
// Replaces whatever is at `path` (a file, a link) with a new file holding
// `bytes`, readable and writable by this user only: written to a fresh file
// beside it and renamed over it. False when that fails; nothing new is left
// behind then.
bool replacePrivately(const QString &path, const QByteArray &bytes);
