/*
 * Keeps one table row as two parallel lists, the field definitions and an optional QVariant for
 * each, and moves it between query rows, write maps, JSON and text. An empty optional is an unset
 * field, an invalid QVariant inside one is NULL, and other values have been converted to the
 * field's kind. Names are turned into positions by indexIn. Values enter through convert, by way
 * of setValue, readRow or the typed setters, so the typed getters find the type they expect.
 */
#include "db/db_record.h"

#include <QJsonValue>

#include <cmath>

// Keeps the pointer and makes no copy, so the field list must outlive the record. _values gets one
// empty optional per field, which makes an index valid for both lists.
DbRecord::DbRecord(const QList<DbField> *fields) : _fields(fields), _values(fields->size()) {}

// The match is case-sensitive and the first one wins. TARN_DB_FIELD accessors look their index up
// once and keep it, so an accessor's name has to be spelled exactly like its column.
int DbRecord::indexIn(const QList<DbField> &fields, const QString &column)
{
    for (int i = 0; i < fields.size(); ++i) {
        if (fields.at(i).name == column)
            return i;
    }
    return -1;
}

int DbRecord::indexOf(const QString &column) const
{
    return indexIn(*_fields, column);
}

bool DbRecord::isSet(const QString &column) const
{
    const int i = indexOf(column);
    return i >= 0 && _values.at(i).has_value();
}

// False for an unset field too, so a false result does not mean there is a value.
bool DbRecord::isNull(const QString &column) const
{
    const int i = indexOf(column);
    return i >= 0 && _values.at(i).has_value() && !_values.at(i)->isValid();
}

QVariant DbRecord::value(const QString &column) const
{
    const int i = indexOf(column);
    if (i < 0 || !_values.at(i))
        return {};
    return *_values.at(i);
}

// Text that does not convert is stored as NULL, not left unset: "abc" for an Integer column
// becomes NULL and is then part of writeMap.
void DbRecord::setValue(const QString &column, const QVariant &value)
{
    const int i = indexOf(column);
    if (i >= 0)
        _values[i] = convert(value, _fields->at(i).kind);
}

void DbRecord::unset(const QString &column)
{
    const int i = indexOf(column);
    if (i >= 0)
        _values[i].reset();
}

QVariant DbRecord::convert(const QVariant &value, DbFieldKind kind)
{
    // This is how setNull works: the invalid QVariant passes through and the caller stores it as a
    // set field.
    if (!value.isValid() || value.typeId() == QMetaType::Nullptr)
        return {};
    const int type = value.typeId();
    if ((kind == DbFieldKind::Text && type == QMetaType::QString)
        || (kind == DbFieldKind::Integer && type == QMetaType::LongLong)
        || (kind == DbFieldKind::Real && type == QMetaType::Double) || (kind == DbFieldKind::Boolean && type == QMetaType::Bool))
        return value;
    const bool isBool = type == QMetaType::Bool;
    const bool isNumber = !isBool && (type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt
                                      || type == QMetaType::ULongLong || type == QMetaType::Double
                                      || type == QMetaType::Float || type == QMetaType::Long);
    const bool isWhole = isNumber && type != QMetaType::Double && type != QMetaType::Float;
    switch (kind) {
    case DbFieldKind::Text:
        if (isBool)
            return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        if (type == QMetaType::QByteArray)
            return QString::fromUtf8(value.toByteArray());
        return value.toString();
    case DbFieldKind::Integer: {
        if (isBool)
            return qint64(value.toBool() ? 1 : 0);
        // Whole numbers stay out of double, which would lose digits above 2^53.
        if (isWhole)
            return value.toLongLong();
        // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
        if (isNumber)
            return qint64(std::llround(value.toDouble()));
        bool ok = false;
        const QString text = value.toString().trimmed();
        // The integer reading comes first so that long numbers keep all their digits. "12.6" fails
        // it, is read as a double and becomes 13; text that fails both becomes NULL.
        const qint64 n = text.toLongLong(&ok);
        if (ok)
            return n;
        const double d = text.toDouble(&ok);
        return ok ? QVariant(qint64(std::llround(d))) : QVariant();
    }
    case DbFieldKind::Real: {
        if (isBool)
            return value.toBool() ? 1.0 : 0.0;
        if (isNumber)
            return value.toDouble();
        bool ok = false;
        const double d = value.toString().trimmed().toDouble(&ok);
        return ok ? QVariant(d) : QVariant();
    }
    case DbFieldKind::Boolean: {
        if (isBool)
            return value.toBool();
        if (isNumber)
            return value.toDouble() != 0.0;
        const QString text = value.toString().trimmed();
        // Only these exact lower-case words count. Other text must be a number, so "0.5" is true,
        // "0" is false and "TRUE" becomes NULL.
        if (text == QLatin1String("true"))
            return true;
        if (text == QLatin1String("false"))
            return false;
        bool ok = false;
        const double d = text.toDouble(&ok);
        return ok ? QVariant(d != 0.0) : QVariant();
    }
    }
    return {};
}

DbValues DbRecord::writeMap() const
{
    DbValues out;
    for (int i = 0; i < _fields->size(); ++i) {
        if (_values.at(i))
            out.append({_fields->at(i).name, *_values.at(i)});
    }
    return out;
}

// Goes by the record's fields, so extra columns of the row are ignored, and fields the query did
// not select keep what they held before.
void DbRecord::readRow(const DbRow &row)
{
    for (int i = 0; i < _fields->size(); ++i) {
        const auto it = row.constFind(_fields->at(i).name);
        if (it != row.constEnd())
            _values[i] = convert(*it, _fields->at(i).kind);
    }
}

void DbRecord::readMap(const DbValues &values)
{
    for (const auto &[column, value] : values)
        setValue(column, value);
}

// Unset and NULL both come out as null, so the difference cannot be recovered from the JSON.
QJsonObject DbRecord::toJson() const
{
    QJsonObject out;
    for (int i = 0; i < _fields->size(); ++i) {
        const auto &v = _values.at(i);
        out.insert(_fields->at(i).name, v && v->isValid() ? QJsonValue::fromVariant(*v) : QJsonValue(QJsonValue::Null));
    }
    return out;
}

QString DbRecord::fieldText(const QString &column) const
{
    const int i = indexOf(column);
    if (i < 0 || !_values.at(i))
        return QStringLiteral("%1: <unset>").arg(column);
    const QVariant &v = *_values.at(i);
    if (!v.isValid())
        return QStringLiteral("%1: null").arg(column);
    if (v.typeId() == QMetaType::Bool)
        return QStringLiteral("%1: %2").arg(column, v.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
    // The two-argument form of arg replaces both places in one pass, so a "%1" inside the value
    // stays as it is.
    return QStringLiteral("%1: %2").arg(column, v.toString());
}

QString DbRecord::describe(const QString &name, const QStringList &columns) const
{
    QStringList parts;
    for (const QString &c : columns)
        parts << c + QStringLiteral(": ") + fieldText(c);
    return QStringLiteral("%1{%2}").arg(name, parts.join(QStringLiteral(", ")));
}

// Every part has a fixed width, largest unit first, so these texts sort in the order of the local
// times they show.
QString dbLocalIsoText(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

// With only a lower bound of 5 March 2024, local midnight, the result is "2024-03-05T00:00:00.000"
// and "2100-01-01T00:00:00.000".
QPair<QString, QString> dbDateRange(const std::optional<QDateTime> &from, const std::optional<QDateTime> &to)
{
    const QDateTime lower = from.value_or(QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
    const QDateTime upper = to.value_or(QDateTime(QDate(2100, 1, 1), QTime(0, 0)));
    return {dbLocalIsoText(lower), dbLocalIsoText(upper)};
}
