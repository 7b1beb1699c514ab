/*
 * Stateless string helpers for batch step paths; none of them touches a file system. A path is
 * split into a literal folder and a pattern, and an expression is compiled once and then tested
 * against whole texts.
 */
#include "controller/batch/batch_glob.h"

using namespace Qt::StringLiterals;

bool BatchGlob::containsWildcard(const QString &path)
{
    return path.contains(u'*') || path.contains(u'?');
}

QPair<QString, QString> BatchGlob::parseWildcardPath(const QString &path)
{
    qsizetype first = -1;
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (path[i] == u'*' || path[i] == u'?') {
            first = i;
            break;
        }
    }
    if (first < 0)
        return {QString(), path};
    const qsizetype slash = first == 0 ? -1 : path.lastIndexOf(u'/', first - 1);
    if (slash < 0)
        return {QString(), path};
    return {path.left(slash), path.mid(slash + 1)};
}

QRegularExpression BatchGlob::compile(const QString &expression)
{
    return QRegularExpression(expression, QRegularExpression::CaseInsensitiveOption);
}

bool BatchGlob::matchesWhole(const QRegularExpression &expression, const QString &text)
{
    // "$" would also match before a final line break; the match must take
    // the whole text.
    const QRegularExpressionMatch m = expression.match(text);
    return m.hasMatch() && m.capturedStart() == 0 && m.capturedLength() == text.size();
}

bool BatchGlob::looksLikeFile(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QString segment = path.mid(path.lastIndexOf(u'/') + 1);
    const qsizetype dot = segment.lastIndexOf(u'.');
    // A path ending in "/" has an empty last segment and is no file.
    return dot > 0 && dot < segment.size() - 1;
}

QString BatchGlob::joinPosix(const QString &a, const QString &b)
{
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    QString left = a;
    // A lone "/" is kept, as it is the root.
    while (left.endsWith(u'/') && left.size() > 1)
        left.chop(1);
    QString right = b;
    while (right.startsWith(u'/'))
        right.remove(0, 1);
    // The root already ends in the separator; adding another would give "//b".
    if (left == u"/"_s)
        return left + right;
    return left + u'/' + right;
}
