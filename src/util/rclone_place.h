#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

// rclone's text for a place, read by rclone's own rules: a local path, a
// configured remote with the path after its ":" ("left:docs"), the same
// with options of its own that override its configuration
// ("left,remote=/srv:docs", values quoted with ' or " where they hold "," or
// ":", a doubled quote standing for one), or an on-the-fly backend
// (":local:docs", ":local,nounc=true:docs").
//
// A text without ":" is a local path; so is one where "/" or "\" comes
// before the ":" or "," that would end a remote's name, and on a Windows
// rclone a one-letter name (a drive, "C:/x"). Every reader of such texts
// (the place guard, the root checks, the remote-option refusal, the path
// splitting of the explorer) takes them apart through this one type.
struct RclonePlace {
    using Option = QPair<QString, QString>;

    // Whether the text names a remote (configured or on the fly); false
    // for a local path.
    bool remote = false;
    // The remote's name without its options: "left", or ":local" for an
    // on-the-fly backend (the ":" kept). Empty for a local path.
    QString name;
    // The options written after the name, in order; a key without a value
    // reads "true" (as rclone reads it).
    QList<Option> options;
    // Whether options were written after the name ("left,...:").
    bool withOptions = false;
    // The text before the ":" that ends the name and its options
    // ("left,remote=/srv"); empty for a local path.
    QString fs;
    // The path after that ":"; the whole text for a local path.
    QString path;
    // Why rclone would refuse the text (a name with characters a remote
    // name cannot hold, an option without a name, an unterminated quote);
    // empty when it reads.
    QString error;

    bool readable() const { return error.isEmpty(); }
    bool onTheFly() const { return name.startsWith(QLatin1Char(':')); }
    // The backend of an on-the-fly remote ("local" for ":local"); "".
    QString backend() const { return onTheFly() ? name.mid(1) : QString(); }
    // The value of an option written after the name (the last one wins).
    std::optional<QString> option(const QString &key) const;

    // Reads `text` as rclone does. `windows`: the rclone runs on Windows,
    // where a one-letter name is a drive (without it, rcloneOnWindows()).
    static RclonePlace parse(const QString &text, std::optional<bool> windows = std::nullopt);

    // A path below the top of a place (a remote's root, or "/" for a local
    // path) as rclone cleans it before it acts on it: empty and "."
    // segments dropped, a ".." taking the name before it away. "./x", "x/.",
    // "a/../x", "x/" and "x//" are all "x"; "" is the top itself. A leading
    // "/" is kept ("/a/./b/" is "/a/b", "//" is "/"): what it means is the
    // backend's to decide (the absolute folder of a local or sftp remote,
    // nothing for a bucket). rclone would stop a ".." that climbs above the
    // top there (at a remote's root, at "/") and act on another place than
    // the one written: nullopt then. The names are kept byte for byte (blanks, case). "\"
    // separates too on a Windows rclone (`windows`, as for parse()).
    //
    // Every check of a place and the call it guards take this one text:
    // rclone's operations/stat answers no item for "./x" or "x/" where x
    // exists, while a transfer into "left:x/" lands in x.
    static std::optional<QString> cleanPath(const QString &path, std::optional<bool> windows = std::nullopt);
};

// A list of fields separated by `separator`, where a field may be quoted
// with `"` (a doubled quote is one), as rclone reads its space separated
// option values (a union's or a combine's "upstreams").
QStringList splitRcloneList(const QString &text, QChar separator = QLatin1Char(' '));
