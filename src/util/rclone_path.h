#pragma once

#include <QPair>
#include <QString>

#include <functional>
#include <optional>

// Text functions between the forms in which a location (a remote name or a
// local root, and a path below it) goes to rclone: two body fields (`fs`,
// `remote`) or one "<fs>:<path>" text. The functions that depend on the
// machine rclone runs on take `windows`; without it they ask the source set
// by setRcloneOnWindowsSource (the connection layer sets one that asks the
// selected connection; without a source rclone counts as not on Windows).

// Where the path functions learn whether the rclone they serve runs on
// Windows.
void setRcloneOnWindowsSource(std::function<bool()> source);

// Whether the rclone served runs on Windows: `windows` when given, else
// what the source says.
bool rcloneOnWindows(std::optional<bool> windows = std::nullopt);
// "/" or a drive root of exactly three characters such as "C:/".
bool isLocalFs(const QString &name);
// The POSIX directory name (trailing "/" ignored); empty for "/" or ".".
QString getParentPath(const QString &path);
// On a Windows connection every "\" replaced by "/"; elsewhere "\" is an
// ordinary character of a name and the path is returned unchanged.
QString convertToPosixPath(const QString &path, std::optional<bool> windows = std::nullopt);
// (fs, path) as the `fs` and `remote` fields want them. A remote's path
// that starts with "/" keeps it on the fs ("left:/" and "x"): rclone reads
// "/x" below a remote of type local or an sftp login otherwise than "x".
QPair<QString, QString> getFsPath(const QString &fs, const QString &path, std::optional<bool> windows = std::nullopt);
// The one-text form of a location, and whether it is local. A local
// location on a "/" root is always an absolute path.
QPair<QString, bool> makeFsString(const QString &fs, const QString &path, std::optional<bool> windows = std::nullopt);
// Splits a one-text location into (fs, path), read as rclone reads it
// (RclonePlace): "left:docs/a:b" is "left" and "docs/a:b", a remote's
// options stay with its name ("left,x=1:docs" is "left,x=1" and "docs"), and
// a text where a "/" comes before the ":" is a local path, its own fs.
QPair<QString, QString> getFsAndPath(const QString &text);
// `path` without a leading `prefix` (only at a "/" boundary); a prefix's
// "<remote>:" part is ignored.
QString removePrefix(const QString &prefix, const QString &path);
// The text after the last separator ("/", and "\" on a Windows
// connection); the whole text without one.
QString lastPathComponent(const QString &path, std::optional<bool> windows = std::nullopt);
QString deleteColonInString(const QString &text);
QString addLeadingSlash(const QString &path);
QString removeLeadingSlash(const QString &path);
QString removeTrailingSlash(const QString &path);
// The default folder of rclone's log file: the user's Documents folder.
QString getDefaultLogFolderPath();
