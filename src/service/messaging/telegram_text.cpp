#include "service/messaging/telegram_text.h"

#include <QTextBoundaryFinder>

namespace TelegramText {

QString formatBytes(qint64 bytes)
{
    if (bytes < 1)
        return QStringLiteral("0 B");
    static const char *const units[] = {"B", "KB", "MB", "GB", "TB", "PB"};
    double value = double(bytes);
    int unit = 0;
    while (value >= 1024.0 && unit < 5) {
        value /= 1024.0;
        ++unit;
    }
    const int decimals = value >= 100 ? 0 : (value >= 10 ? 1 : 2);
    return QString::number(value, 'f', decimals) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString joinRemoteAndPath(const QString &remote, const QString &path)
{
    QString p = path;
    if (p.startsWith(QLatin1Char('/')))
        p.remove(0, 1);
    if (remote.isEmpty())
        return p.isEmpty() ? QStringLiteral("-") : p;
    return remote + QLatin1Char(':') + p;
}

namespace {
const QString kCutNote = QStringLiteral("\n… (reply shortened)");

// The first `n` characters of `text`, one less when the last would split a
// surrogate pair.
QString head(const QString &text, qsizetype n)
{
    if (n > 0 && n < text.size() && text.at(n - 1).isHighSurrogate())
        --n;
    return text.left(std::max<qsizetype>(n, 0));
}

// Where a piece that starts at `start` may end at most `end` characters in:
// the last boundary between two characters as the reader sees them (a flag,
// a face with its skin tone) after `start`, else the last one between two
// code points, so that no piece ends in half a surrogate pair.
qsizetype pieceLimit(const QString &text, qsizetype start, qsizetype end)
{
    if (end >= text.size())
        return end;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    graphemes.setPosition(end);
    if (!graphemes.isAtBoundary()) {
        const qsizetype before = graphemes.toPreviousBoundary();
        if (before > start)
            return before;
    }
    return text.at(end - 1).isHighSurrogate() && end - 1 > start ? end - 1 : end;
}

QString withoutTrailingSpace(QString s)
{
    qsizetype n = s.size();
    while (n > 0 && s.at(n - 1).isSpace())
        --n;
    s.truncate(n);
    return s;
}
} // namespace

QStringList chunks(const QString &text, int limit, int minPiece)
{
    if (text.size() <= limit)
        return {text};
    QStringList out;
    qsizetype start = 0;
    const qsizetype length = text.size();
    while (start < length) {
        const qsizetype end = pieceLimit(text, start, std::min<qsizetype>(start + limit, length));
        // The last line break at or before `end` (a break exactly at `end`
        // belongs to the next piece).
        const qsizetype cut = end >= length ? text.lastIndexOf(QLatin1Char('\n'), length - 1)
                                            : text.lastIndexOf(QLatin1Char('\n'), end);
        const qsizetype pieceEnd = (cut > start + minPiece) ? cut : end;
        out << withoutTrailingSpace(text.mid(start, pieceEnd - start));
        start = pieceEnd;
    }
    return out;
}

QString excerpt(const QString &text)
{
    if (text.size() <= kExcerptLength)
        return text;
    return head(text, kExcerptLength - 1) + QStringLiteral("…");
}

QString fitted(const QString &text, int limit)
{
    if (text.size() <= limit)
        return text;
    return head(text, limit - kCutNote.size()) + kCutNote;
}

QStringList replyPieces(const QString &text, int limit, int maxPieces)
{
    QStringList pieces = chunks(text, limit);
    if (pieces.size() <= maxPieces)
        return pieces;
    pieces.resize(maxPieces);
    pieces.last() = fitted(pieces.last() + kCutNote, limit);
    return pieces;
}

QString isoLocal(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

} // namespace TelegramText
