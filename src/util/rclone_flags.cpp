#include "util/rclone_flags.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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

bool isSecretFlagName(const QString &name)
{
    static const char *const parts[] = {"pass", "key", "secret", "token", "auth", "header"};
    const QString lower = name.toLower();
    for (const char *p : parts) {
        if (lower.contains(QLatin1String(p)))
            return true;
    }
    return false;
}

namespace {
const QString kRedacted = QStringLiteral("***");

QJsonValue redactValue(const QJsonValue &value);

QJsonObject redactObject(const QJsonObject &object)
{
    QJsonObject out;
    for (auto it = object.begin(); it != object.end(); ++it)
        out.insert(it.key(), isSecretFlagName(it.key()) ? QJsonValue(kRedacted) : redactValue(it.value()));
    return out;
}

QJsonValue redactValue(const QJsonValue &value)
{
    if (value.isObject())
        return redactObject(value.toObject());
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &v : value.toArray())
            out.append(redactValue(v));
        return out;
    }
    if (value.isString()) {
        // "--name=value" in a command's argument list.
        static const QRegularExpression flag(QStringLiteral("^(--[^=]+)=.*$"), QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch m = flag.match(value.toString());
        if (m.hasMatch() && isSecretFlagName(m.captured(1)))
            return m.captured(1) + QLatin1Char('=') + kRedacted;
    }
    return value;
}
} // namespace

QByteArray redactSecretFlagValues(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return json;
    return QJsonDocument(redactObject(doc.object())).toJson(QJsonDocument::Compact);
}
