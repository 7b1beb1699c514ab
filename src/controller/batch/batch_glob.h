#pragma once

#include <QPair>
#include <QRegularExpression>
#include <QString>

// Wildcard patterns of batch steps: "*" and "?" within one path segment,
// "**" across folders. Every other character stands for itself.
namespace BatchGlob {
// Whether the text holds "*" or "?".
bool containsWildcard(const QString &path);
// (base folder, pattern): the text before the last "/" that precedes the
// first wildcard is the base folder, taken literally; the rest the pattern.
QPair<QString, QString> parseWildcardPath(const QString &path);
// The expression of a pattern matched against paths relative to the base
// folder: "**" spans folders ("**/" needs at least one), "*" and "?" never
// match "/".
QString globToRegexForPath(const QString &pattern);
// The expression of a pattern matched against one file name: "*" is any
// text, "?" any one character.
QString globToRegex(const QString &pattern);
// Compiles one of the two expressions: case-insensitive.
QRegularExpression compile(const QString &expression);
// Whether the whole text matches.
bool matchesWhole(const QRegularExpression &expression, const QString &text);
// Whether a destination path names a file: its last segment holds a "."
// after its first character and before its last.
bool looksLikeFile(const QString &path);
// Two POSIX path parts joined with one "/" (either may be empty).
QString joinPosix(const QString &a, const QString &b);
} // namespace BatchGlob
