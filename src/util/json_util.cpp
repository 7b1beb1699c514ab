/*
 * Walks the text once, tracking brace depth and whether it is inside a quoted string, and cuts out
 * a slice each time the depth returns to zero. Slices are not parsed, so balanced braces are
 * enough.
 */
#include "util/json_util.h"

QStringList extractJsonStrings(const QString &text)
{
    QStringList out;
    int depth = 0;
    qsizetype start = 0;
    bool inString = false;
    bool escaped = false;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (inString) {
            // The character after a backslash is consumed unread, so \" does not end the string.
            if (escaped)
                escaped = false;
            else if (c == QLatin1Char('\\'))
                escaped = true;
            else if (c == QLatin1Char('"'))
                inString = false;
            continue;
        }
        if (c == QLatin1Char('"')) {
            // Quotation marks count only inside an object: text between
            // objects is not JSON.
            if (depth > 0)
                inString = true;
        } else if (c == QLatin1Char('{')) {
            if (depth == 0)
                start = i;
            ++depth;
        } else if (c == QLatin1Char('}')) {
            if (depth == 0)
                continue;
            // Both braces belong to the slice: from 4 to 9 is mid(4, 6).
            if (depth == 1)
                out.append(text.mid(start, i - start + 1));
            --depth;
        }
    }
    return out;
}
