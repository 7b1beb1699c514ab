/*
 * Turns a job's saved configuration text into checked options. fromConfigJson decodes the JSON and
 * reads the fields through small typed readers, which note a type error and go on. It then puts
 * the enabled limits through the age, depth and size converters, and the custom flag text through
 * parseCustomFlags and refusedCustomFlags. A failure at any step gives nullopt, so a caller gets a
 * full set of options or none. The functions share no state beyond their constant patterns.
 */
#include "util/jobs/job_options.h"

#include "util/rclone_flags.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>

namespace {
// Tries boolean, integer, real and text in that order. A number that fails one form falls through
// to the next: 0x1F becomes the integer 31, while 9223372036854775808 is too big for qint64 and
// comes back as a double.
QJsonValue flagValue(const QString &token)
{
    const QString t = token.trimmed();
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    static const QRegularExpression integer(QStringLiteral("^[+-]?(\\d+|0[xX][0-9a-fA-F]+)$"));
    if (integer.match(t).hasMatch()) {
        bool ok = false;
        // Base 0 makes Qt honour the 0x prefix, which base 10 would reject.
        const qint64 n = t.toLongLong(&ok, 0);
        if (ok)
            return QJsonValue(n);
    }
    static const QRegularExpression real(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
    if (real.match(t).hasMatch()) {
        bool ok = false;
        const double d = t.toDouble(&ok);
        // A number beyond the range of double, such as 1e999, stays text, since JSON has no
        // infinity.
        if (ok && std::isfinite(d))
            return d;
    }
    return t;
}
} // namespace

// "--transfers 8 --fast-list" gives transfers = 8 and fast-list = true. A token "--name=value" is
// not split: the whole "name=value" becomes the key, and the checks further down count on finding
// the "=" there.
JsonMap parseCustomFlags(const QString &text)
{
    JsonMap flags;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList tokens = text.trimmed().split(blanks, Qt::SkipEmptyParts);
    const QString dashes = QStringLiteral("--");
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        if (!tokens[i].startsWith(dashes))
            continue;
        const QString name = tokens[i].mid(2);
        // Only a double dash marks the next token as a flag, so in "--name -5" the -5 is taken as
        // the value.
        if (i + 1 >= tokens.size() || tokens[i + 1].startsWith(dashes)) {
            flags.insert(name, true);
        } else {
            flags.insert(name, flagValue(tokens[i + 1]));
            ++i;
        }
    }
    return flags;
}

namespace {
// Whether a dry-run flag of the user's leaves the dry run on: "--dry-run",
// "--dry-run=true" or "--dry-run true". Any other value could turn a run
// the user meant to be dry into a real one.
bool keepsDryRun(const QString &key, const QJsonValue &value)
{
    const qsizetype eq = key.indexOf(QLatin1Char('='));
    // With "=" in the key, the map's value is true unless another token followed. "--dry-run=true
    // false" arrives as key "dry-run=true" with value false and so does not count as keeping the
    // dry run.
    if (eq >= 0)
        return key.mid(eq + 1).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 && value == QJsonValue(true);
    return value == QJsonValue(true);
}
} // namespace

QStringList refusedCustomFlags(const JsonMap &flags, QStringList *unknown)
{
    QStringList refused;
    for (const QString &name : flags.keys()) {
        // Only the name: a value written "--name=value" may be a secret.
        const QString bare = name.section(QLatin1Char('='), 0, 0);
        // The check gets the name with any "=value" still attached, while the lists returned to
        // the caller hold the bare name.
        const RcloneFlagVerdict verdict = checkRcloneFlag(QStringLiteral("--") + name);
        if (verdict != RcloneFlagVerdict::allowed || (isDryRunFlagName(name) && !keepsDryRun(name, flags.value(name))))
            refused << bare;
        if (verdict == RcloneFlagVerdict::unknown && unknown)
            *unknown << bare;
    }
    return refused;
}

std::optional<QString> rcloneAgeText(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    // A bare number is already in seconds and only loses its fraction: "90.7" gives "90s".
    static const QRegularExpression plain(QStringLiteral("^\\d+(\\.\\d+)?$"));
    if (plain.match(t).hasMatch())
        return QString::number(static_cast<qint64>(std::floor(t.toDouble()))) + QLatin1Char('s');
    static const QRegularExpression whole(QStringLiteral("^((\\d+(\\.\\d+)?)(ms|s|m|h|d|w|M|y))+$"));
    if (!whole.match(t).hasMatch())
        return std::nullopt;
    // "ms" must stand before "m" in this pattern. Otherwise the search would read "5ms" as 5
    // minutes and pass over the "s". The whole text has matched by now, so the pieces found cover
    // it without gaps.
    static const QRegularExpression piece(QStringLiteral("(\\d+(?:\\.\\d+)?)(ms|s|m|h|d|w|M|y)"));
    double seconds = 0;
    auto it = piece.globalMatch(t);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const double n = m.captured(1).toDouble();
        const QString unit = m.captured(2);
        double factor = 1;
        if (unit == QLatin1String("ms"))
            factor = 0.001;
        else if (unit == QLatin1String("m"))
            factor = 60;
        else if (unit == QLatin1String("h"))
            factor = 3600;
        else if (unit == QLatin1String("d"))
            factor = 86400;
        else if (unit == QLatin1String("w"))
            factor = 7 * 86400;
        else if (unit == QLatin1String("M"))
            factor = 30 * 86400;
        else if (unit == QLatin1String("y"))
            factor = 365 * 86400;
        // Units may repeat and come in any order, as they are just summed: "1h30m" is 3600 + 1800
        // and gives "5400s".
        seconds += n * factor;
    }
    // The bound keeps the sum well inside qint64, so that the cast below is defined.
    if (!std::isfinite(seconds) || seconds > 1e15)
        return std::nullopt;
    return QString::number(static_cast<qint64>(std::floor(seconds))) + QLatin1Char('s');
}

std::optional<QString> rcloneSizeNumber(const QString &text)
{
    static const QRegularExpression number(QStringLiteral("^\\d+(\\.\\d+)?$"));
    const QString t = text.trimmed();
    if (!number.match(t).hasMatch())
        return std::nullopt;
    return t;
}

std::optional<qint64> rcloneDepth(const QString &text)
{
    // At most nine digits, so the conversion cannot overflow; a sign or a fraction does not match.
    static const QRegularExpression number(QStringLiteral("^\\d{1,9}$"));
    const QString t = text.trimmed();
    if (!number.match(t).hasMatch())
        return std::nullopt;
    return t.toLongLong();
}

std::optional<SyncJobOptions> SyncJobOptions::fromConfigJson(const std::optional<QString> &configJson,
                                                             bool requireCreateEmptyDir, QString *error)
{
    auto fail = [&](const QString &message) -> std::optional<SyncJobOptions> {
        if (error)
            *error = message;
        return std::nullopt;
    };
    if (!configJson)
        return fail(QStringLiteral("The job has no configuration"));
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(configJson->toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return fail(QStringLiteral("The job's configuration is not a JSON object"));
    const QJsonObject o = doc.object();
    // A key set to null counts as absent, so it takes the default instead of raising a type error.
    auto present = [&](const char *key) {
        const QJsonValue v = o.value(QLatin1String(key));
        return !v.isUndefined() && !v.isNull();
    };
    // Set by the readers below, which still return a usable fallback. It is looked at once, after
    // the last field is read; with several wrong fields, the last one noted is reported.
    QString typeError;
    auto integer = [&](const char *key, int fallback) {
        if (!present(key))
            return fallback;
        const QJsonValue v = o.value(QLatin1String(key));
        const double d = v.toDouble();
        // JSON numbers arrive as doubles, so 4.0 passes and 4.5 does not. The limit of 1e9 keeps
        // the cast to int in range.
        if (!v.isDouble() || d != std::floor(d) || std::fabs(d) > 1e9) {
            typeError = QStringLiteral("\"%1\" is not a whole number").arg(QLatin1String(key));
            return fallback;
        }
        return static_cast<int>(d);
    };
    auto boolean = [&](const char *key, bool fallback) {
        if (!present(key))
            return fallback;
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isBool()) {
            typeError = QStringLiteral("\"%1\" is not a boolean").arg(QLatin1String(key));
            return fallback;
        }
        return v.toBool();
    };
    auto text = [&](const char *key) -> std::optional<QString> {
        if (!present(key))
            return std::nullopt;
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isString()) {
            typeError = QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key));
            return std::nullopt;
        }
        return v.toString();
    };

    SyncJobOptions out;
    if (requireCreateEmptyDir && !present("createEmptyDir"))
        return fail(QStringLiteral("\"createEmptyDir\" is missing"));
    out.createEmptyDir = boolean("createEmptyDir", true);
    out.transfers = integer("transfers", 4);
    out.checkers = integer("numEqualityCheckers", 8);
    out.retries = integer("retries", 3);
    out.multiThreadStreams = integer("multiThreadStreams", 0);
    out.checkSum = boolean("checkSumEnabled", false);
    out.resyncEnabled = boolean("resyncEnabled", false);
    out.forceSync = boolean("forceSync", false);
    if (present("excludeRulesEnabled")) {
        const QJsonValue v = o.value(QLatin1String("excludeRulesEnabled"));
        if (!v.isArray())
            typeError = QStringLiteral("\"excludeRulesEnabled\" is not a list");
        // For a value that is not a list, toArray() is empty and the loop does nothing; the error
        // noted above still fails the whole text.
        for (const QJsonValue &rule : v.toArray()) {
            if (!rule.isString())
                typeError = QStringLiteral("\"excludeRulesEnabled\" holds a value that is not a text");
            out.excludeRules << rule.toString();
        }
    }
    // The limit texts are read even when their switch is off, so a value of the wrong JSON type
    // fails the job either way. The content of a limit is judged only when it is switched on.
    const bool ageOn = boolean("maxAgeEnabled", false);
    const auto age = text("maxAge");
    const bool depthOn = boolean("maxDepthEnabled", false);
    const auto depth = text("maxDepth");
    const bool sizeOn = boolean("maxSizeEnabled", false);
    const auto size = text("maxSize");
    const auto flags = text("customFlags");
    // This must come before the limits and flags are used: up to here a fallback may stand in for
    // a value of the wrong type.
    if (!typeError.isEmpty())
        return fail(typeError);
    // A limit that is switched on but blank means no limit, not an error. The same holds for depth
    // and size below.
    if (ageOn && age && !age->trimmed().isEmpty()) {
        out.maxAge = rcloneAgeText(*age);
        if (!out.maxAge)
            return fail(QStringLiteral("The maximum age \"%1\" is not an age rclone accepts").arg(*age));
    }
    if (depthOn && depth && !depth->trimmed().isEmpty()) {
        out.maxDepth = rcloneDepth(*depth);
        if (!out.maxDepth)
            return fail(QStringLiteral("The maximum depth \"%1\" is not a whole number").arg(*depth));
    }
    if (sizeOn && size && !size->trimmed().isEmpty()) {
        out.maxSize = rcloneSizeNumber(*size);
        if (!out.maxSize)
            return fail(QStringLiteral("The maximum size \"%1\" is not a number of megabytes").arg(*size));
    }
    out.customFlags = parseCustomFlags(flags.value_or(QString()));
    QStringList unknown;
    // Names unknown to rclone are in both lists, so `unknown` is tested first to give the more
    // precise message.
    const QStringList refused = refusedCustomFlags(out.customFlags, &unknown);
    if (!unknown.isEmpty())
        return fail(QStringLiteral("rclone does not know the custom flag --%1").arg(unknown.join(QStringLiteral(", --"))));
    if (!refused.isEmpty())
        return fail(QStringLiteral("Custom flag not allowed: --%1").arg(refused.join(QStringLiteral(", --"))));
    return out;
}
