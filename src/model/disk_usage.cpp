/*
 * Turns rclone's JSON replies about disk space into records, and DiskUsage back into JSON or text.
 * Both readers pass their numbers through jsonInteger() and throw RecordFormatError at the first
 * wrong one, so a caller gets a complete record or none. They differ on gaps: DiskUsage needs
 * "dir" and "info", while RemoteAbout takes a missing figure as -1.
 */
#include "model/disk_usage.h"

#include <QHashFunctions>

#include <cmath>

std::optional<qint64> jsonInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // 2.0 passes and 1.5 does not. The bound lies below 2^53 (about 9.007e15), up to which a
    // double holds every whole number exactly, so the cast neither rounds nor overflows.
    if (std::trunc(d) != d || std::abs(d) > 9.0e15)
        return std::nullopt;
    return static_cast<qint64>(d);
}

DiskUsage DiskUsage::fromJson(const QJsonObject &map)
{
    const QJsonValue dir = map.value(QStringLiteral("dir"));
    const QJsonValue info = map.value(QStringLiteral("info"));
    if (!dir.isString())
        throw RecordFormatError(QStringLiteral("\"dir\" is not a text"));
    if (!info.isObject())
        throw RecordFormatError(QStringLiteral("\"info\" is not a map"));
    DiskUsage usage;
    usage.dir = dir.toString();
    const QJsonObject figures = info.toObject();
    for (auto it = figures.begin(); it != figures.end(); ++it) {
        const auto n = jsonInteger(*it);
        if (!n)
            throw RecordFormatError(QStringLiteral("\"%1\" is not an integer").arg(it.key()));
        usage.info.insert(it.key(), *n);
    }
    return usage;
}

QJsonObject DiskUsage::toJson() const
{
    QJsonObject figures;
    for (auto it = info.begin(); it != info.end(); ++it)
        figures.insert(it.key(), *it);
    return {{QStringLiteral("dir"), dir}, {QStringLiteral("info"), figures}};
}

QString DiskUsage::toString() const
{
    QStringList parts;
    // QMap walks its keys in order, so equal records give equal texts, such as DiskUsage(dir:
    // /data, info: {Free: 10, Total: 50}).
    for (auto it = info.begin(); it != info.end(); ++it)
        parts.append(it.key() + QStringLiteral(": ") + QString::number(*it));
    return QStringLiteral("DiskUsage(dir: ") + dir + QStringLiteral(", info: {") + parts.join(QStringLiteral(", "))
        + QStringLiteral("})");
}

size_t qHash(const DiskUsage &usage, size_t seed)
{
    size_t h = qHashMulti(seed, QStringLiteral("DiskUsage"), usage.dir);
    // Each result is the seed of the next, so order matters; the sorted keys of QMap keep it the
    // same for equal records.
    for (auto it = usage.info.begin(); it != usage.info.end(); ++it)
        h = qHashMulti(h, it.key(), *it);
    return h;
}

RemoteAbout RemoteAbout::fromJson(const QJsonObject &map)
{
    const auto figure = [&map](const char *key) -> qint64 {
        const QJsonValue v = map.value(QLatin1String(key));
        // A JSON null counts as absent, but a text or a fraction throws below.
        if (v.isUndefined() || v.isNull())
            return -1;
        const auto n = jsonInteger(v);
        if (!n)
            throw RecordFormatError(QStringLiteral("\"%1\" is not an integer").arg(QLatin1String(key)));
        return *n;
    };
    RemoteAbout about;
    about.total = figure("total");
    about.used = figure("used");
    about.free = figure("free");
    about.other = figure("other");
    return about;
}
