#pragma once

#include "db/sqlite_connection.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

// The kind a column's value is held in.
enum class DbFieldKind { Integer, Text, Real, Boolean };

struct DbField {
    QString name;
    DbFieldKind kind;
};

// A row of a table held as one field per column, each unset, set to NULL, or
// set to a value of the field's kind. Reading a row sets every column it has;
// writing uses only the set fields, so an insert leaves the others at their
// defaults and an update leaves them as they are. Only the table's own
// column names are ever accepted.
class DbRecord {
public:
    const QList<DbField> &fields() const { return *_fields; }
    bool hasColumn(const QString &column) const { return indexOf(column) >= 0; }

    bool isSet(const QString &column) const;
    bool isNull(const QString &column) const;
    // The value, or an invalid QVariant when the field is unset or NULL.
    QVariant value(const QString &column) const;
    // Sets the field, converted to its kind; an invalid QVariant sets NULL.
    // Unknown columns are ignored.
    void setValue(const QString &column, const QVariant &value);
    void setNull(const QString &column) { setValue(column, QVariant()); }
    void unset(const QString &column);

    // The set fields, in column order (NULL as an invalid QVariant).
    DbValues writeMap() const;
    // Sets every column the row has (NULLs included).
    void readRow(const DbRow &row);
    // Sets the fields named in `values` (a copy of another record's write map).
    void readMap(const DbValues &values);
    // Every field under its column name, null for unset or NULL fields.
    QJsonObject toJson() const;
    // "<column>: <value>", "<column>: null" or "<column>: <unset>".
    QString fieldText(const QString &column) const;

    static QVariant convert(const QVariant &value, DbFieldKind kind);
    // The position of a column in a field list, -1 when it has none.
    static int indexIn(const QList<DbField> &fields, const QString &column);

protected:
    explicit DbRecord(const QList<DbField> *fields);
    template <typename T>
    std::optional<T> fieldValue(int index) const
    {
        const auto &v = _values.at(index);
        if (!v || !v->isValid())
            return std::nullopt;
        return v->value<T>();
    }
    template <typename T>
    void setField(int index, const std::optional<T> &v)
    {
        _values[index] = v ? convert(QVariant::fromValue(*v), _fields->at(index).kind) : QVariant();
    }
    QString describe(const QString &name, const QStringList &columns) const;

private:
    int indexOf(const QString &column) const;
    const QList<DbField> *_fields;
    QList<std::optional<QVariant>> _values;
};

// Records of type R read from query rows.
template <typename R>
QList<R> recordsFromRows(const QList<DbRow> &rows)
{
    QList<R> out;
    out.reserve(rows.size());
    for (const DbRow &row : rows) {
        R r;
        r.readRow(row);
        out.append(r);
    }
    return out;
}

// The bounds of a start-time range as stored text: a missing from is
// 1 January 2000, a missing to 1 January 2100, local time; both written as
// local ISO-8601 with milliseconds and no zone.
QPair<QString, QString> dbDateRange(const std::optional<QDateTime> &from, const std::optional<QDateTime> &to);
// Local ISO-8601 text with milliseconds and no zone designator.
QString dbLocalIsoText(const QDateTime &time);

// A typed getter and setter for one column: `name()` gives nullopt when the
// field is unset or NULL; `setName(nullopt)` sets it to NULL.
#define TARN_DB_FIELD(Type, name, Setter)                                                                              \
    std::optional<Type> name() const { return fieldValue<Type>(name##Index()); }                                      \
    void Setter(const std::optional<Type> &v) { setField<Type>(name##Index(), v); }                                   \
    static int name##Index()                                                                                           \
    {                                                                                                                  \
        static const int index = indexIn(columns(), QStringLiteral(#name));                                            \
        return index;                                                                                                  \
    }
