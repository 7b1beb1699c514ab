#include "util/rclone_flags.h"

#include <QRegularExpression>

QStringList splitRcloneFlags(const QString &text)
{
    static const QRegularExpression separators(QStringLiteral("[;\\s]+"));
    QStringList pieces;
    for (QString piece : text.split(separators, Qt::SkipEmptyParts)) {
        if (piece.startsWith(QLatin1Char('"')) || piece.startsWith(QLatin1Char('\'')))
            piece.remove(0, 1);
        if (piece.endsWith(QLatin1Char('"')) || piece.endsWith(QLatin1Char('\'')))
            piece.chop(1);
        if (!piece.isEmpty())
            pieces.append(piece);
    }
    return pieces;
}

bool isAllowedRcloneFlag(const QString &flag)
{
    static const QRegularExpression form(QStringLiteral("^--([a-z0-9][a-z0-9-]*)(=.*)?$"));
    const QRegularExpressionMatch m = form.match(flag);
    if (!m.hasMatch())
        return false;
    const QString name = m.captured(1);
    static const QStringList refusedNames{QStringLiteral("config"),     QStringLiteral("log-file"),
                                          QStringLiteral("cache-dir"),  QStringLiteral("temp-dir"),
                                          QStringLiteral("cpuprofile"), QStringLiteral("memprofile")};
    static const QStringList refusedPrefixes{QStringLiteral("rc"), QStringLiteral("dump")};
    static const QStringList refusedSuffixes{QStringLiteral("-command"), QStringLiteral("-from"),
                                             QStringLiteral("-from-raw")};
    if (refusedNames.contains(name))
        return false;
    for (const QString &p : refusedPrefixes) {
        if (name.startsWith(p))
            return false;
    }
    for (const QString &s : refusedSuffixes) {
        if (name.endsWith(s))
            return false;
    }
    return true;
}

QStringList allowedRcloneFlags(const QStringList &flags, QStringList *refused)
{
    QStringList allowed;
    for (const QString &flag : flags) {
        if (isAllowedRcloneFlag(flag))
            allowed.append(flag);
        else if (refused)
            refused->append(flag);
    }
    return allowed;
}
