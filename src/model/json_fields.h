#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cmath>
#include <limits>
#include <optional>

// The integer part of `d`; nullopt when it is no finite number or lies
// outside the 64-bit range (a conversion there would be undefined).
inline std::optional<qint64> int64FromDouble(double d)
{
    // -2^63 is exact as a double; 2^63 is the first value above the range.
    constexpr double kLimit = 9223372036854775808.0;
    if (!std::isfinite(d))
        return std::nullopt;
    const double t = std::trunc(d);
    if (t < -kLimit || t >= kLimit)
        return std::nullopt;
    return static_cast<qint64>(t);
}

// Optional fields of rclone's replies: absent for a missing key, for null
// and for a value of another type. Integers take the integer part of any
// JSON number within the 64-bit range; a number outside it is absent.
inline std::optional<qint64> optInt(const QJsonObject &o, QLatin1String key)
{
    const QJsonValue v = o.value(key);
    if (!v.isDouble())
        return std::nullopt;
    // A whole number the parser kept exactly (a double would round one
    // beyond 2^53); anything else through its double value.
    constexpr qint64 kNone = std::numeric_limits<qint64>::min();
    const qint64 exact = v.toInteger(kNone);
    if (exact != kNone || v.toDouble() == static_cast<double>(kNone))
        return exact;
    return int64FromDouble(v.toDouble());
}

inline std::optional<double> optReal(const QJsonObject &o, QLatin1String key)
{
    const QJsonValue v = o.value(key);
    return v.isDouble() ? std::optional<double>(v.toDouble()) : std::nullopt;
}

inline std::optional<bool> optBool(const QJsonObject &o, QLatin1String key)
{
    const QJsonValue v = o.value(key);
    return v.isBool() ? std::optional<bool>(v.toBool()) : std::nullopt;
}

inline std::optional<QString> optText(const QJsonObject &o, QLatin1String key)
{
    const QJsonValue v = o.value(key);
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

template <typename T>
QJsonValue jsonOrNull(const std::optional<T> &v)
{
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

template <typename T>
QString textOrNull(const std::optional<T> &v)
{
    if (!v)
        return QStringLiteral("null");
    if constexpr (std::is_same_v<T, bool>)
        return *v ? QStringLiteral("true") : QStringLiteral("false");
    else if constexpr (std::is_same_v<T, QString>)
        return *v;
    else
        return QString::number(*v);
}
