// Decoding of a whole operations/list reply straight from its bytes. A big
// folder's reply is tens of megabytes; going through QJsonDocument first
// would more than double the time and memory spent on our side.

// The decoder is the hot path of every listing; it is optimised even in
// debug builds.
#pragma GCC optimize("O2")

#include "model/file_item.h"

#include <QByteArrayView>

#include "model/json_fields.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

// A forward-only JSON reader over the bytes of one reply. The value readers expect _p at the first
// byte of a value and leave it just behind that value; after a false the position means nothing
// and reading must stop. Faults travel up as false, with the message already stored by fail().
// Views into the body are kept from one entry to the next, so the body must outlive the reader and
// stay unchanged.
class ListingReader {
public:
    ListingReader(const QByteArray &body, QString *error, FileItem::MimeTypes mimeTypes)
        : _p(body.constData()), _end(body.constData() + body.size()), _error(error),
          _mimeRequired(mimeTypes == FileItem::MimeTypes::Listed)
    {
    }

    // Hands each entry to `each` as it is decoded; false on a fault (the
    // error set). Entries decoded before the fault have been handed over.
    bool read(const std::function<void(FileItem &&)> &each)
    {
        bool sawList = false;
        skipWs();
        if (_p >= _end || *_p != '{')
            return failed("FormatException: the reply is not a JSON object");
        const bool ok = readObject([&](QByteArrayView key) {
            // Other members of the reply are still parsed, not just jumped over, so a syntax fault
            // in them fails the whole reply.
            if (key != "list")
                return skipValue(0);
            if (_p >= _end || *_p != '[') {
                // The value is skipped first so that broken JSON is reported as such; the
                // complaint about the type is made only when the value itself was well formed.
                if (skipValue(0))
                    fail("the reply's \"list\" is not a list");
                return false;
            }
            sawList = true;
            return readList(each);
        });
        if (!ok)
            return false;
        skipWs();
        // Checked after the list has been read, so a reply with trailing text fails although its
        // entries have already been handed over.
        if (_p != _end)
            return failed("FormatException: text after the JSON value");
        if (!sawList)
            return failed("the reply has no \"list\"");
        return true;
    }

private:
    // Keeps the first message: inner readers report the precise cause, and a later, more general
    // complaint from further up can't replace it. For the same reason a string that already holds
    // text on entry is left as it is.
    std::nullopt_t fail(const QString &message)
    {
        if (_error && _error->isEmpty())
            *_error = message;
        return std::nullopt;
    }
    std::nullopt_t fail(const char *message) { return fail(QString::fromLatin1(message)); }
    bool failed(const char *message)
    {
        fail(message);
        return false;
    }

    void skipWs()
    {
        while (_p < _end && (*_p == ' ' || *_p == '\n' || *_p == '\r' || *_p == '\t'))
            ++_p;
    }
    bool consume(char c)
    {
        if (_p < _end && *_p == c) {
            ++_p;
            return true;
        }
        return false;
    }

    // Reads the object at '{', calling onMember(key) with the reader at each
    // member's value.
    template <typename F>
    bool readObject(F &&onMember)
    {
        // Steps over the "{" without testing it; callers have already looked at that byte.
        ++_p;
        skipWs();
        if (consume('}'))
            return true;
        for (;;) {
            // Made anew for each member: `key` may point into `store`, so onMember must not keep
            // the view after it returns.
            QByteArrayView key;
            QByteArray store;
            if (!readKey(key, store) || !onMember(key))
                return false;
            skipWs();
            // After a comma the loop goes straight to readKey(), which demands a quote, so a
            // trailing comma as in {"a":1,} is a fault.
            if (consume(','))
                continue;
            if (consume('}'))
                return true;
            fail("FormatException: unexpected character in an object");
            return false;
        }
    }

    // Reads the list at '[', calling onElement() at each element.
    template <typename F>
    bool readArray(F &&onElement)
    {
        // Like readObject(), relies on the caller having seen the opening bracket. onElement must
        // consume exactly one element, or the comma test below fails.
        ++_p;
        skipWs();
        if (consume(']'))
            return true;
        for (;;) {
            skipWs();
            if (!onElement())
                return false;
            skipWs();
            if (consume(','))
                continue;
            if (consume(']'))
                return true;
            fail("FormatException: unexpected character in a list");
            return false;
        }
    }

    // The raw bytes of a string (without quotes), and whether it has escapes.
    bool scanString(QByteArrayView &raw, bool &escaped)
    {
        // On success `raw` is a view into the body, with escapes still undecoded, and _p stands
        // behind the closing quote. Nothing is copied here.
        if (!consume('"')) {
            fail("FormatException: a text was expected");
            return false;
        }
        const char *start = _p;
        escaped = false;
        while (_p < _end) {
            const unsigned char c = static_cast<unsigned char>(*_p);
            if (c == '"') {
                raw = QByteArrayView(start, _p - start);
                ++_p;
                return true;
            }
            if (c == '\\') {
                escaped = true;
                _p += 2;
                continue;
            }
            // The unsigned type matters: with a signed char, UTF-8 bytes from 0x80 up would be
            // negative and be refused as control characters.
            if (c < 0x20) {
                fail("FormatException: a control character inside a text");
                return false;
            }
            ++_p;
        }
        fail("FormatException: unterminated text");
        return false;
    }

    // Encodes one code point in one to four bytes. U+00E9 takes the second branch: 0xC0 | 3 gives
    // 0xC3 and 0x80 | 0x29 gives 0xA9.
    static void appendUtf8(QByteArray &out, char32_t cp)
    {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    // Reads four hex digits, shifting in four bits each: "00e9" gives 0xE9. On false `out` may
    // hold a partial value and must not be used.
    static bool hex4(const char *p, const char *end, char32_t &out)
    {
        if (end - p < 4)
            return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = p[i];
            out <<= 4;
            if (c >= '0' && c <= '9')
                out |= char32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                out |= char32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                out |= char32_t(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    // Turns the raw bytes of a scanned text into plain UTF-8. `out` must not share memory with
    // `raw`, since it is cleared first. The result is seldom longer than the reserved size, as an
    // escape takes more bytes than the character it stands for.
    bool unescape(QByteArrayView raw, QByteArray &out)
    {
        out.clear();
        out.reserve(raw.size());
        const char *p = raw.data();
        const char *end = p + raw.size();
        while (p < end) {
            if (*p != '\\') {
                out += *p++;
                continue;
            }
            // scanString() only ends a text at an unescaped quote, so a backslash from there has a
            // byte after it; the test keeps the read inside `raw` regardless.
            if (++p >= end)
                break;
            switch (*p) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                char32_t cp;
                if (!hex4(p + 1, end, cp)) {
                    fail("FormatException: bad \\u escape");
                    return false;
                }
                // Leaves p on the last hex digit; the shared ++p after the switch then moves past
                // the escape.
                p += 4;
                if (cp >= 0xD800 && cp < 0xDC00 && end - p > 6 && p[1] == '\\' && p[2] == 'u') {
                    char32_t low;
                    if (hex4(p + 3, end, low) && low >= 0xDC00 && low < 0xE000) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        p += 6;
                    }
                }
                appendUtf8(out, cp);
                break;
            }
            default:
                fail("FormatException: bad escape in a text");
                return false;
            }
            ++p;
        }
        return true;
    }

    bool readString(QString &out)
    {
        QByteArrayView raw;
        bool escaped;
        if (!scanString(raw, escaped))
            return false;
        // The common case: without escapes the body's bytes are converted directly, saving the
        // intermediate buffer.
        if (!escaped) {
            out = QString::fromUtf8(raw);
            return true;
        }
        QByteArray buf;
        if (!unescape(raw, buf))
            return false;
        out = QString::fromUtf8(buf);
        return true;
    }

    // A key and its ":"; `store` holds an unescaped key.
    bool readKey(QByteArrayView &key, QByteArray &store)
    {
        skipWs();
        bool escaped;
        if (!scanString(key, escaped))
            return false;
        if (escaped) {
            if (!unescape(key, store))
                return false;
            // The view is moved to the decoded bytes, so a key spelled with escapes matches the
            // same names as a plain one.
            key = QByteArrayView(store);
        }
        skipWs();
        if (!consume(':')) {
            fail("FormatException: \":\" expected after a key");
            return false;
        }
        skipWs();
        return true;
    }

    // Gives the value as a double and, when it is written without fraction or exponent and fits 64
    // bits, also exactly as an integer. The integer matters for big sizes: 9007199254740993 would
    // become ...992 as a double.
    bool readNumber(double &value, std::optional<qint64> &integer)
    {
        const char *start = _p;
        consume('-');
        const char *digits = _p;
        while (_p < _end && *_p >= '0' && *_p <= '9')
            ++_p;
        // Also the place where any byte that can't start a value ends up, since peekKind() and
        // skipValue() treat unknown bytes as numbers; hence the general message.
        if (_p == digits) {
            fail("FormatException: a value was expected");
            return false;
        }
        bool plainInteger = true;
        if (consume('.')) {
            plainInteger = false;
            const char *frac = _p;
            while (_p < _end && *_p >= '0' && *_p <= '9')
                ++_p;
            if (_p == frac) {
                fail("FormatException: bad number");
                return false;
            }
        }
        if (_p < _end && (*_p == 'e' || *_p == 'E')) {
            plainInteger = false;
            ++_p;
            if (!consume('+'))
                consume('-');
            const char *exp = _p;
            while (_p < _end && *_p >= '0' && *_p <= '9')
                ++_p;
            if (_p == exp) {
                fail("FormatException: bad number");
                return false;
            }
        }
        // Out of the double range (1e999, 1e-999) from_chars leaves the
        // value alone; strtod gives infinity or zero there.
        if (std::from_chars(start, _p, value).ec != std::errc())
            value = std::strtod(std::string(start, _p).c_str(), nullptr);
        integer.reset();
        if (plainInteger) {
            qint64 i = 0;
            // Digits beyond the 64-bit range leave `integer` unset, and the caller falls back on
            // the double.
            if (std::from_chars(start, _p, i).ec == std::errc())
                integer = i;
        }
        return true;
    }

    // Compares just the length of the word. In "truex" the literal passes and the enclosing object
    // or list then stumbles over the "x".
    bool readLiteral(const char *word)
    {
        const qsizetype n = qstrlen(word);
        if (_end - _p >= n && memcmp(_p, word, n) == 0) {
            _p += n;
            return true;
        }
        fail("FormatException: a value was expected");
        return false;
    }

    // Parses a value and drops it, storing nothing. Callers start with depth 0, and each level of
    // nesting adds one.
    bool skipValue(int depth)
    {
        // Each level costs several stack frames, so without a limit a deeply nested reply could
        // exhaust the stack.
        if (depth > 512) {
            fail("FormatException: nested too deeply");
            return false;
        }
        skipWs();
        if (_p >= _end) {
            fail("FormatException: unexpected end of the reply");
            return false;
        }
        switch (*_p) {
        case '"': {
            QByteArrayView raw;
            bool escaped;
            return scanString(raw, escaped);
        }
        case '{':
            return readObject([this, depth](QByteArrayView) { return skipValue(depth + 1); });
        case '[':
            return readArray([this, depth]() { return skipValue(depth + 1); });
        case 't':
            return readLiteral("true");
        case 'f':
            return readLiteral("false");
        case 'n':
            return readLiteral("null");
        default: {
            double d;
            std::optional<qint64> i;
            return readNumber(d, i);
        }
        }
    }

    enum class Kind { String, Number, Bool, Null, Other };
    // Judges by the first byte alone and moves nothing. The end of the body counts as Other, so
    // callers that then use skipValue() get the "unexpected end" message.
    Kind peekKind() const
    {
        if (_p >= _end)
            return Kind::Other;
        switch (*_p) {
        case '"': return Kind::String;
        case 't':
        case 'f': return Kind::Bool;
        case 'n': return Kind::Null;
        case '{':
        case '[': return Kind::Other;
        default: return Kind::Number;
        }
    }

    // Call only after peekKind() gave Bool: the byte is read without a bounds test, and anything
    // but "t" is taken for "false".
    bool readBool(bool &out)
    {
        if (*_p == 't') {
            out = true;
            return readLiteral("true");
        }
        out = false;
        return readLiteral("false");
    }

    bool wrongType(const char *key, const char *what)
    {
        fail(QStringLiteral("FileItem: \"%1\" is missing or not %2").arg(QLatin1String(key), QLatin1String(what)));
        return false;
    }

    // A required or optional text field: a text, or anything else skipped.
    bool readTextField(std::optional<QString> &out)
    {
        // A value of another type leaves `out` alone, so a required field stays unset and
        // readItem() reports it, while an optional one is simply absent.
        if (peekKind() == Kind::String) {
            QString s;
            if (!readString(s))
                return false;
            out = std::move(s);
            return true;
        }
        return skipValue(0);
    }

    bool readHashes(FileItem &item)
    {
        // A null or any other non-object is skipped, leaving Hashes unset. The brace must be
        // tested as well because Other also covers lists and the end of the body.
        if (peekKind() != Kind::Other || *_p != '{')
            return skipValue(0);
        QMap<QString, QString> hashes;
        const bool ok = readObject([&](QByteArrayView key) {
            // Copied before the value is read, because `key` is only a view and the name is needed
            // for both the message and the map.
            const QString name = QString::fromUtf8(key);
            if (peekKind() != Kind::String) {
                fail(QStringLiteral("FileItem: hash \"%1\" is not a text").arg(name));
                return false;
            }
            QString value;
            if (!readString(value))
                return false;
            hashes.insert(name, value);
            return true;
        });
        // Stored only when the whole object was read, so a fault can't leave half the hashes in
        // the item.
        if (ok)
            item.Hashes = std::move(hashes);
        return ok;
    }

    // Entries of one folder mostly share their type: they share the text too.
    bool readMimeType(std::optional<QString> &out)
    {
        // Remembered because the comparison below already consumes the text; on a mismatch the
        // position is set back and the value is read again in the ordinary way.
        const char *at = _p;
        QByteArrayView raw;
        bool escaped = false;
        // Compares raw bytes with those of the last type. On a hit the QString is assigned, which
        // shares its data instead of decoding and allocating again. Texts with escapes take no
        // part, as their raw bytes differ from their content.
        if (peekKind() == Kind::String && scanString(raw, escaped) && !escaped && !_lastMime.isNull()
            && raw == _lastMimeRaw) {
            out = _lastMime;
            return true;
        }
        _p = at;
        if (!readTextField(out))
            return false;
        if (out && !escaped) {
            // The text and its raw bytes must change together, since a match on the bytes hands
            // out this text. The bytes remain a view into the body.
            _lastMime = *out;
            _lastMimeRaw = raw;
        }
        return true;
    }

    bool readItem(FileItem &item)
    {
        // Required texts are collected as optionals, because an empty text is valid and must be
        // told apart from a missing one.
        std::optional<QString> mime, modTime, name, path;
        bool haveIsDir = false, haveSize = false;
        const bool ok = readObject([&](QByteArrayView key) {
            if (key == "Path")
                return readTextField(path);
            if (key == "Name")
                return readTextField(name);
            if (key == "Size") {
                // Anything but a number is skipped with haveSize still false, so the entry is
                // refused after its last member and not here.
                if (peekKind() != Kind::Number)
                    return skipValue(0);
                double d = 0;
                std::optional<qint64> i;
                haveSize = readNumber(d, i);
                // A size beyond the 64-bit range is unknown.
                item.Size = i ? *i : int64FromDouble(d).value_or(-1);
                return haveSize;
            }
            if (key == "MimeType")
                return readMimeType(mime);
            if (key == "ModTime")
                return readTextField(modTime);
            if (key == "IsDir") {
                if (peekKind() != Kind::Bool)
                    return skipValue(0);
                haveIsDir = true;
                return readBool(item.IsDir);
            }
            if (key == "ID")
                return readTextField(item.ID);
            if (key == "Hashes")
                return readHashes(item);
            if (key == "Remote")
                return readTextField(item.Remote);
            if (key == "DisplayName")
                return readTextField(item.DisplayName);
            if (key == "Dirty")
                return peekKind() == Kind::Bool ? readBool(item.Dirty) : skipValue(0);
            // Unknown keys are allowed, so additional members in an entry don't break the listing.
            return skipValue(0);
        });
        if (!ok)
            return false;
        // Checked after the whole object because members may come in any order. The tests run in
        // the same order as in FileItem::fromJson(), so an entry with several missing fields gets
        // the same complaint from both.
        if (!haveIsDir)
            return wrongType("IsDir", "a boolean");
        // Without the requirement a missing type passes, and MimeType keeps its empty default.
        if (!mime && _mimeRequired)
            return wrongType("MimeType", "a text");
        if (!modTime)
            return wrongType("ModTime", "a text");
        if (!name)
            return wrongType("Name", "a text");
        if (!path)
            return wrongType("Path", "a text");
        if (!haveSize)
            return wrongType("Size", "a number");
        if (mime)
            item.MimeType = std::move(*mime);
        item.ModTime = std::move(*modTime);
        item.Name = std::move(*name);
        item.Path = std::move(*path);
        return true;
    }

    bool readList(const std::function<void(FileItem &&)> &each)
    {
        return readArray([&]() {
            // readArray() has skipped the white space, so an entry's brace must be right here;
            // readObject() would step over any byte unseen.
            if (_p >= _end || *_p != '{') {
                fail("a \"list\" entry is not a map");
                return false;
            }
            // A fresh item for each entry, so optional fields of one can't carry over to the next.
            FileItem item;
            if (!readItem(item))
                return false;
            // Runs on the calling thread in the order of the reply, before the next entry is
            // parsed. The item is given away as an rvalue, so the receiver may move from it.
            each(std::move(item));
            return true;
        });
    }

    const char *_p;
    const char *_end;
    QString *_error;
    const bool _mimeRequired;
    QString _lastMime;
    QByteArrayView _lastMimeRaw;
};

} // namespace

// All or nothing: on a fault the entries gathered so far are dropped. It uses the default MIME
// mode, so an entry without "MimeType" fails the listing.
std::optional<QList<FileItemPtr>> FileItem::listFromJson(const QByteArray &body, QString *error)
{
    QList<FileItemPtr> items;
    // Reserves from the size of the reply to avoid repeated regrowth; a wrong estimate affects
    // memory and time, not the result.
    items.reserve(expectedEntries(body));
    const bool ok = forEachInJson(body, error, [&items](FileItem &&item) {
        items.append(std::make_shared<FileItem>(std::move(item)));
    });
    if (!ok)
        return std::nullopt;
    return items;
}

bool FileItem::forEachInJson(const QByteArray &body, QString *error, const std::function<void(FileItem &&)> &each,
                             MimeTypes mimeTypes)
{
    // Stands in for a null `error`, and lives as long as the reader that writes to it.
    QString localError;
    ListingReader reader(body, error ? error : &localError, mimeTypes);
    return reader.read(each);
}

// A hint for reserving, not a count. A body of 2,000,000 bytes gives 10,000; one of 1,000 bytes
// gives 5, raised to the minimum of 16.
qsizetype FileItem::expectedEntries(const QByteArray &body)
{
    // Entries are about 200 bytes of JSON each.
    return std::max<qsizetype>(16, body.size() / 200);
}
