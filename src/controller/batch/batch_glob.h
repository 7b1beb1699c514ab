#pragma once

#include <QPair>
#include <QRegularExpression>
#include <QString>

// Wildcard patterns of batch steps: "*" and "?" within one path segment,
// "**" across folders. Every other character stands for itself; their
// expressions come from wildcardToRegExpPattern (util/rclone_filter.h).
namespace BatchGlob {
// Whether the text holds "*" or "?".
bool containsWildcard(const QString &path);
// (base folder, pattern): the text before the last "/" that precedes the
// first wildcard is the base folder, taken literally; the rest the pattern.
QPair<QString, QString> parseWildcardPath(const QString &path);
// Compiles a pattern's expression: case-insensitive.
QRegularExpression compile(const QString &expression);
// Whether the whole text matches.
bool matchesWhole(const QRegularExpression &expression, const QString &text);
// Whether a destination path names a file: its last segment holds a "."
// after its first character and before its last.
bool looksLikeFile(const QString &path);
// Two POSIX path parts joined with one "/" (either may be empty).
QString joinPosix(const QString &a, const QString &b);
} // namespace BatchGlob
