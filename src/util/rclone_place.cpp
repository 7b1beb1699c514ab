/*
 * Takes location texts apart into remote name, options and path, cleans paths and splits quoted
 * lists. The parser makes one pass from left to right: the name, then the options, then the ":" at
 * which fs and path are cut. A text that names no remote comes back whole as a local path.
 * Problems are noted in the result, the first one found being kept, and nothing is thrown. The
 * path cleaner and the list splitter need no parse before them.
 */
#include "util/rclone_place.h"

#include "util/rclone_path.h"

namespace {
// rclone's remote names: letters, digits, "_", ".", "-" and blanks (later
// releases also take "+", "@" and letters beyond ASCII, and refuse blanks
// at the ends; a name one release refuses, rclone refuses itself).
bool remoteNameReads(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (const QChar c : name) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('_') && c != QLatin1Char('.') && c != QLatin1Char('+')
            && c != QLatin1Char('@') && c != QLatin1Char('-') && c != QLatin1Char(' '))
            return false;
    }
    return true;
}

// rclone's option keys: ASCII letters, digits and "_".
bool optionKeyReads(const QString &key)
{
    if (key.isEmpty())
        return false;
    for (const QChar c : key) {
        const char16_t u = c.unicode();
        // The limit of 128 comes first because QChar::isLetterOrNumber also accepts letters and
        // digits beyond ASCII.
        if (!(u < 128 && (QChar::isLetterOrNumber(u) || u == u'_')))
            return false;
    }
    return true;
}

// Both slashes count on every platform here, unlike in convertToPosixPath, so "a\b:c" is a local
// path everywhere.
bool isSeparator(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}
} // namespace

std::optional<QString> RclonePlace::option(const QString &key) const
{
    std::optional<QString> value;
    // The loop runs to the end on purpose: with "x=1,x=2" the later entry replaces the earlier and
    // the result is "2".
    for (const Option &o : options) {
        if (o.first == key)
            value = o.second;
    }
    return value;
}

RclonePlace RclonePlace::parse(const QString &text, std::optional<bool> windows)
{
    // The fallback result, returned wherever the scan finds no remote; its name, options and fs
    // stay empty.
    RclonePlace local;
    local.path = text;
    // The name runs to the first ":" or "," (past the leading ":" of an
    // on-the-fly backend); a separator before it makes the text a path.
    const bool fly = text.startsWith(QLatin1Char(':'));
    // Starting at 1 keeps the leading ":" from ending the name at once: ":local:docs" stops at
    // index 6 with the name ":local".
    qsizetype end = fly ? 1 : 0;
    while (end < text.size() && text.at(end) != QLatin1Char(':') && text.at(end) != QLatin1Char(',')) {
        if (isSeparator(text.at(end))) {
            if (fly)
                local.error = QStringLiteral("an on-the-fly backend's name holds a separator");
            return local;
        }
        ++end;
    }
    if (end >= text.size()) {
        if (fly)
            local.error = QStringLiteral("an on-the-fly backend without the \":\" after its name");
        return local;
    }
    const QString name = text.left(end);
    // Only a ":" straight after the letter makes a drive; "C,x=1:docs" goes on as a remote named
    // "C" on Windows too.
    if (!fly && name.size() == 1 && rcloneOnWindows(windows) && name.at(0).isLetter()
        && text.at(end) == QLatin1Char(':'))
        return local; // a drive
    RclonePlace out;
    out.remote = true;
    out.name = name;
    // The leading ":" is cut off for the check, which would refuse it. An error does not stop the
    // parse here, so the options are still read.
    if (!remoteNameReads(fly ? name.mid(1) : name))
        out.error = QStringLiteral("\"%1\" is no remote name rclone reads").arg(name);
    // From here on i is the read position; once the options are done it must stand on the ":" that
    // ends them, because the final cut uses it.
    qsizetype i = end;
    if (text.at(i) == QLatin1Char(',')) {
        out.withOptions = true;
        // key[=value] pairs up to the ":" outside quotes.
        ++i;
        bool closed = false;
        while (i < text.size() && !closed) {
            // Each round starts with i on the first character of a key, just past a ",".
            qsizetype k = i;
            while (k < text.size() && text.at(k) != QLatin1Char('=') && text.at(k) != QLatin1Char(',')
                   && text.at(k) != QLatin1Char(':'))
                ++k;
            // Leaves closed false, so a text that ends inside a key is settled after the loop.
            if (k >= text.size())
                break;
            const QString key = text.mid(i, k - i);
            if (!optionKeyReads(key) && out.error.isEmpty())
                out.error = QStringLiteral("\"%1\" is no option name rclone reads").arg(key);
            QString value = QStringLiteral("true");
            i = k;
            if (text.at(k) == QLatin1Char('=')) {
                ++i;
                value.clear();
                if (i < text.size() && (text.at(i) == QLatin1Char('\'') || text.at(i) == QLatin1Char('"'))) {
                    const QChar quote = text.at(i++);
                    bool ended = false;
                    while (i < text.size()) {
                        if (text.at(i) == quote) {
                            // A doubled quote adds one quote and skips both: 'a''b' gives a'b. The
                            // test must come before the one for the end of the value.
                            if (i + 1 < text.size() && text.at(i + 1) == quote) {
                                value += quote;
                                i += 2;
                                continue;
                            }
                            ++i;
                            ended = true;
                            break;
                        }
                        value += text.at(i++);
                    }
                    // Only "," or ":" may follow the closing quote, so "left,x='a'b:docs" gets an
                    // error. The break leaves closed false, and the result is returned below with
                    // that error.
                    if (!ended || i >= text.size()
                        || (text.at(i) != QLatin1Char(',') && text.at(i) != QLatin1Char(':'))) {
                        if (out.error.isEmpty())
                            out.error = QStringLiteral("a quoted option value is not closed where it should be");
                        break;
                    }
                } else {
                    // An unquoted value ends at the first "," or ":": "left,remote=a:b:docs" has
                    // the value "a" and the path "b:docs".
                    while (i < text.size() && text.at(i) != QLatin1Char(',') && text.at(i) != QLatin1Char(':'))
                        value += text.at(i++);
                    if (i >= text.size())
                        break;
                }
            }
            out.options.append({key, value});
            // Reading i is within bounds: a key without a value stopped on "," or ":", and both
            // value branches break out when the text ends first.
            closed = text.at(i) == QLatin1Char(':');
            if (!closed)
                ++i;
        }
        // A file name such as "a,b" has no ":" and so is a local path, unless an error was noted
        // before.
        if (!closed) {
            // No ":" after the options: rclone reads no remote there.
            if (out.error.isEmpty() && !fly)
                return local;
            if (out.error.isEmpty())
                out.error = QStringLiteral("the options end without a \":\"");
            // Without a closing ":" there is no place to cut, so fs takes the whole text and path
            // stays empty.
            out.fs = text;
            return out;
        }
    }
    // The ":" itself goes to neither side: "left,x=1:docs" has i at 8, giving "left,x=1" and
    // "docs".
    out.fs = text.left(i);
    out.path = text.mid(i + 1);
    return out;
}

std::optional<QString> RclonePlace::cleanPath(const QString &path, std::optional<bool> windows)
{
    const QString posix = convertToPosixPath(path, windows);
    QStringList parts;
    for (const QString &part : posix.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            // Nothing is left to take away, so the path climbs above the top: "a/../../x" drops
            // "a" at the first ".." and fails at the second.
            if (parts.isEmpty())
                return std::nullopt;
            parts.removeLast();
        } else {
            parts.append(part);
        }
    }
    // The leading "/" is rclone's to read: kept.
    const QString cleaned = parts.join(QLatin1Char('/'));
    // The split lost the leading "/", so it is looked up in the converted path, where a leading
    // "\" on Windows has become "/" as well.
    return posix.startsWith(QLatin1Char('/')) ? QLatin1Char('/') + cleaned : cleaned;
}

QStringList splitRcloneList(const QString &text, QChar separator)
{
    QStringList out;
    QString field;
    bool quoted = false;
    // Set once a quote opens, so that a field written as "" is kept while repeated separators add
    // nothing: a "" b gives three fields.
    bool any = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            // A quote may open in the middle of a field and does not end it: a"b c"d becomes the
            // one field "ab cd".
            quoted = true;
            any = true;
        } else if (c == separator) {
            if (any || !field.isEmpty())
                out.append(field);
            field.clear();
            any = false;
        } else {
            field += c;
        }
    }
    // The last field has no separator after it and is added here by the same rule.
    if (any || !field.isEmpty())
        out.append(field);
    return out;
}
