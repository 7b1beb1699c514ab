#include "util/rclone_flags.h"

#include "util/rclone_flag_rules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRegularExpression>

#include <memory>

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

namespace {
QMutex &knownNamesLock()
{
    static QMutex lock;
    return lock;
}

std::shared_ptr<const QSet<QString>> &knownNames()
{
    static std::shared_ptr<const QSet<QString>> names;
    return names;
}
} // namespace

void setKnownRcloneFlagNames(std::optional<QSet<QString>> names)
{
    const QMutexLocker locker(&knownNamesLock());
    knownNames() = names ? std::make_shared<const QSet<QString>>(std::move(*names)) : nullptr;
}

std::optional<QSet<QString>> knownRcloneFlagNames()
{
    const QMutexLocker locker(&knownNamesLock());
    if (!knownNames())
        return std::nullopt;
    return *knownNames();
}

QSet<QString> rcloneFlagNamesInHelp(const QString &help)
{
    // "      --name type   text" or "  -n, --name   text", one flag a line.
    static const QRegularExpression line(QStringLiteral("^\\s*(?:-[A-Za-z0-9], )?--([a-z0-9][a-z0-9-]*)\\b"),
                                         QRegularExpression::MultilineOption);
    QSet<QString> names;
    auto it = line.globalMatch(help);
    while (it.hasNext())
        names.insert(it.next().captured(1));
    return names;
}

RcloneFlagVerdict checkRcloneFlag(const QString &flag)
{
    static const QRegularExpression form(QStringLiteral("^--([a-z0-9][a-z0-9-]*)(=.*)?$"));
    const QRegularExpressionMatch m = form.match(flag);
    if (!m.hasMatch())
        return RcloneFlagVerdict::malformed;
    const QString name = m.captured(1);
    const auto known = [&name] {
        const QMutexLocker locker(&knownNamesLock());
        return !knownNames() || knownNames()->contains(name);
    };
    if (isRefusedRcloneFlagName(name.toStdString()))
        return RcloneFlagVerdict::refused;
    return known() ? RcloneFlagVerdict::allowed : RcloneFlagVerdict::unknown;
}

bool isAllowedRcloneFlag(const QString &flag)
{
    return checkRcloneFlag(flag) == RcloneFlagVerdict::allowed;
}

bool isDryRunFlagName(const QString &name)
{
    QString n = name;
    while (n.startsWith(QLatin1Char('-')))
        n.remove(0, 1);
    n = n.section(QLatin1Char('='), 0, 0).toLower();
    n.remove(QLatin1Char('-'));
    n.remove(QLatin1Char('_'));
    return n == QLatin1String("dryrun");
}

QStringList allowedRcloneFlags(const QStringList &flags, QStringList *refused, QStringList *unknown)
{
    QStringList allowed;
    for (const QString &flag : flags) {
        const RcloneFlagVerdict verdict = checkRcloneFlag(flag);
        if (verdict == RcloneFlagVerdict::allowed) {
            allowed.append(flag);
            continue;
        }
        if (refused)
            refused->append(flag);
        if (unknown && verdict == RcloneFlagVerdict::unknown)
            unknown->append(flag.section(QLatin1Char('='), 0, 0));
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
