#include "db/preference_text.h"

namespace PreferenceText {
namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isHexDigit(char16_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char hexDigit(uint n)
{
    return "0123456789ABCDEF"[n & 0xF];
}

// The next line of `data` from `pos`: from its first non-blank character to
// an end of line or a ';' that is neither quoted nor escaped (an escaped
// line break continues the line). A line that starts with ';' is a comment
// and is skipped. `equals` is the offset of the first unquoted '=' in
// `data`, or -1. False at the end of the data.
bool nextLine(QByteArrayView data, qsizetype &pos, qsizetype &start, qsizetype &length, qsizetype &equals)
{
    const qsizetype size = data.size();
    bool inQuotes = false;
    equals = -1;
    start = pos;
    while (start < size && isBlank(data[start]))
        ++start;
    qsizetype i = start;
    while (i < size) {
        const char c = data[i++];
        if (c == '=') {
            if (!inQuotes && equals == -1)
                equals = i - 1;
        } else if (c == '\n' || c == '\r') {
            if (i == start + 1) {
                ++start;
            } else if (!inQuotes) {
                --i;
                break;
            }
        } else if (c == '\\') {
            if (i < size) {
                const char escaped = data[i++];
                if (i < size) {
                    const char next = data[i];
                    if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n'))
                        ++i;
                }
            }
        } else if (c == '"') {
            inQuotes = !inQuotes;
        } else if (c == ';') {
            if (i == start + 1) {
                while (i < size && data[i] != '\n' && data[i] != '\r')
                    ++i;
                while (i < size && isBlank(data[i]))
                    ++i;
                start = i;
            } else if (!inQuotes) {
                --i;
                break;
            }
        }
    }
    pos = i;
    length = i - start;
    return length > 0;
}

// A key as written: '\' for '/', "%XX" and "%UXXXX" for other characters
// than letters, digits, '_', '-' and '.'.
QString unescapeKey(QByteArrayView key)
{
    const QString decoded = QString::fromUtf8(key);
    QString out;
    out.reserve(decoded.size());
    for (qsizetype i = 0; i < decoded.size();) {
        const QChar c = decoded[i];
        if (c == u'\\') {
            out += u'/';
            ++i;
            continue;
        }
        if (c != u'%' || i == decoded.size() - 1) {
            out += c;
            ++i;
            continue;
        }
        qsizetype first = i + 1;
        qsizetype digits = 2;
        if (decoded[first] == u'U') {
            ++first;
            digits = 4;
        }
        bool ok = false;
        const ushort code = first + digits <= decoded.size()
            ? QStringView(decoded).sliced(first, digits).toUShort(&ok, 16)
            : 0;
        if (!ok) {
            out += u'%';
            ++i;
            continue;
        }
        out += QChar(code);
        i = first + digits;
    }
    return out;
}

QByteArray escapeKey(QStringView key)
{
    QByteArray out;
    out.reserve(key.size());
    for (const QChar qc : key) {
        const char16_t c = qc.unicode();
        if (c == '/') {
            out += '\\';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
                   || c == '-' || c == '.') {
            out += char(c);
        } else if (c <= 0xFF) {
            out += '%';
            out += hexDigit(c >> 4);
            out += hexDigit(c);
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += hexDigit(c >> shift);
        }
    }
    return out;
}

// One text of a value: control characters, quotes and backslashes escaped,
// the rest in UTF-8; in quotes when it holds a ';', ',' or '=' or starts or
// ends with a space. A digit after a "\0" or "\x.." escape is escaped too,
// so that it is not read as part of it.
void appendEscaped(const QString &text, QByteArray &out)
{
    const qsizetype begin = out.size();
    bool quoted = false;
    bool escapeDigit = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == ';' || c == ',' || c == '=')
            quoted = true;
        if (escapeDigit && isHexDigit(c)) {
            out += "\\x" + QByteArray::number(uint(c), 16);
            continue;
        }
        escapeDigit = false;
        switch (c) {
        case '\0':
            out += "\\0";
            escapeDigit = true;
            break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        case '"':
        case '\\':
            out += '\\';
            out += char(c);
            break;
        default:
            if (c <= 0x1F) {
                out += "\\x" + QByteArray::number(uint(c), 16);
                escapeDigit = true;
            } else if (c < 0x80) {
                out += char(c);
            } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
                out += QStringView(text).sliced(i, 2).toUtf8();
                ++i;
            } else {
                out += QStringView(text).sliced(i, 1).toUtf8();
            }
        }
    }
    if (quoted || (out.size() > begin && (out[begin] == ' ' || out.back() == ' '))) {
        out.insert(begin, '"');
        out += '"';
    }
}

// A text as the store writes it: one holding a NUL character in
// "@String(...)", one that starts with '@' with a second '@' before it
// ('@' starts the marked forms).
QString marked(const QString &text)
{
    if (text.contains(QChar::Null))
        return QStringLiteral("@String(") + text + u')';
    if (text.startsWith(u'@'))
        return u'@' + text;
    return text;
}

// The marked forms a single text may have: "@Invalid()" (no value),
// "@String(...)", "@ByteArray(...)" and "@@..." for a text that starts
// with '@'. Other texts, other marked forms too, are taken as they are.
QVariant unmarked(const QString &text)
{
    if (!text.startsWith(u'@'))
        return text;
    if (text.endsWith(u')')) {
        if (text == QLatin1String("@Invalid()"))
            return QVariant();
        if (text.startsWith(QLatin1String("@String(")))
            return text.sliced(8).chopped(1);
        if (text.startsWith(QLatin1String("@ByteArray(")))
            return text.sliced(11).chopped(1).toLatin1();
    }
    if (text.startsWith(QLatin1String("@@")))
        return text.sliced(1);
    return text;
}

void chopTrailingBlanks(QString &text, qsizetype limit)
{
    while (text.size() > limit && (text.back() == u' ' || text.back() == u'\t'))
        text.chop(1);
}

// The texts of a value as written: escapes undone, quotes removed, blanks
// around unquoted texts dropped; an unquoted ',' separates the texts of a
// list. True when the value is a list (`list` holds its texts), false when
// it is one text (`single`).
bool unescapeValue(QByteArrayView value, QString &single, QStringList &list)
{
    bool isList = false;
    bool inQuotes = false;
    bool quoted = false;
    qsizetype i = 0;
    const qsizetype size = value.size();
    // Blanks at the end of a text are dropped, but not those that quotes or
    // escapes put there: `keep` is where the droppable ones may start.
    qsizetype keep = 0;
    const auto skipBlanks = [&] {
        while (i < size && (value[i] == ' ' || value[i] == '\t'))
            ++i;
        keep = single.size();
    };
    // A numeric escape: digits of `base` after the first, as many as follow.
    const auto numeric = [&](char16_t code, int base) {
        while (i < size) {
            char16_t c = uchar(value[i]);
            int digit = -1;
            if (base == 8 && c >= '0' && c <= '7')
                digit = c - '0';
            else if (base == 16 && isHexDigit(c))
                digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
            if (digit < 0)
                break;
            code = char16_t(code * base + digit);
            ++i;
        }
        single += QChar(code);
        keep = single.size();
    };

    skipBlanks();
    while (i < size) {
        const char c = value[i];
        if (c == '\\') {
            if (++i >= size)
                break;
            const char e = value[i++];
            static constexpr char kCodes[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},
                                                 {'r', '\r'}, {'t', '\t'}, {'v', '\v'}, {'"', '"'},
                                                 {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
            bool simple = false;
            for (const auto &code : kCodes) {
                if (e == code[0]) {
                    single += QLatin1Char(code[1]);
                    simple = true;
                    break;
                }
            }
            if (simple) {
                keep = single.size();
            } else if (e == 'x') {
                if (i < size && isHexDigit(uchar(value[i])))
                    numeric(0, 16);
                keep = single.size();
            } else if (e >= '0' && e <= '7') {
                numeric(char16_t(e - '0'), 8);
            } else {
                // An escaped line break continues the line; any other
                // escaped character is dropped.
                if ((e == '\n' || e == '\r') && i < size && (value[i] == '\n' || value[i] == '\r')
                    && value[i] != e)
                    ++i;
                keep = single.size();
            }
        } else if (c == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes)
                skipBlanks();
        } else if (c == ',' && !inQuotes) {
            if (!quoted)
                chopTrailingBlanks(single, keep);
            isList = true;
            list.append(single);
            single.clear();
            quoted = false;
            ++i;
            skipBlanks();
        } else {
            qsizetype j = i + 1;
            while (j < size && value[j] != '\\' && value[j] != '"' && value[j] != ',')
                ++j;
            single += QString::fromUtf8(value.sliced(i, j - i));
            i = j;
        }
    }
    if (!quoted)
        chopTrailingBlanks(single, keep);
    if (isList)
        list.append(single);
    return isList;
}

} // namespace

Entries parse(QByteArrayView file)
{
    if (file.startsWith("\xef\xbb\xbf"))
        file = file.sliced(3);
    Entries entries;
    QString section; // empty, or the group's name and a '/'
    qsizetype pos = 0;
    qsizetype start = 0;
    qsizetype length = 0;
    qsizetype equals = -1;
    while (nextLine(file, pos, start, length, equals)) {
        const QByteArrayView line = file.sliced(start, length);
        if (line.startsWith('[')) {
            qsizetype close = line.indexOf(']');
            if (close < 0)
                close = line.size();
            const QByteArrayView name = line.first(close).sliced(1).trimmed();
            if (name.compare("general", Qt::CaseInsensitive) == 0)
                section.clear();
            else if (name.compare("%general", Qt::CaseInsensitive) == 0)
                section = QString::fromLatin1(name.sliced(1)) + u'/';
            else
                section = unescapeKey(name) + u'/';
            continue;
        }
        if (equals < 0)
            continue;
        const QByteArrayView key = line.first(equals - start).trimmed();
        entries[section + unescapeKey(key)] = line.sliced(equals - start + 1).toByteArray();
    }
    return entries;
}

QByteArray format(const Entries &entries)
{
    // Plain keys under [General] first, then a section per group; a key's
    // group is what comes before its first '/'.
    std::map<QString, QByteArray> sections;
    for (const auto &[key, value] : entries) {
        const qsizetype slash = key.indexOf(u'/');
        const QString group = slash < 0 ? QString() : key.first(slash);
        QByteArray &lines = sections[group];
        lines += escapeKey(slash < 0 ? QStringView(key) : QStringView(key).sliced(slash + 1));
        lines += '=';
        lines += value;
        lines += '\n';
    }
    QByteArray out;
    for (const auto &[group, lines] : sections) {
        if (!out.isEmpty())
            out += '\n';
        if (group.isEmpty())
            out += "[General]";
        else if (group.compare(QLatin1String("general"), Qt::CaseInsensitive) == 0)
            out += "[%General]";
        else
            out += '[' + escapeKey(group) + ']';
        out += '\n';
        out += lines;
    }
    return out;
}

QVariant read(QByteArrayView value)
{
    QString single;
    QStringList list;
    if (!unescapeValue(value, single, list))
        return unmarked(single);
    // "@@" starts a text that starts with '@'; a marked form (such as
    // "@Invalid()") in a list reads as its value's text.
    QStringList texts;
    texts.reserve(list.size());
    for (const QString &text : std::as_const(list))
        texts << unmarked(text).toString();
    return texts;
}

QByteArray fromText(const QString &text)
{
    QByteArray out;
    appendEscaped(marked(text), out);
    return out;
}

QByteArray fromList(const QStringList &list)
{
    if (list.isEmpty())
        return QByteArrayLiteral("@Invalid()");
    QByteArray out;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i > 0)
            out += ", ";
        appendEscaped(marked(list[i]), out);
    }
    return out;
}

} // namespace PreferenceText
