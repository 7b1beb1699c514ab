#pragma once

#include "db/sqlite_connection.h"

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

protected:
    explicit DbRecord(const QList<DbField> *fields);
    template <typename T>
    std::optional<T> fieldValue(const QString &column) const
    {
        const QVariant v = value(column);
        if (!v.isValid())
            return std::nullopt;
        return v.value<T>();
    }
    template <typename T>
    void setField(const QString &column, const std::optional<T> &v)
    {
        setValue(column, v ? QVariant::fromValue(*v) : QVariant());
    }
    QString describe(const QString &name, const QStringList &columns) const;

private:
    int indexOf(const QString &column) const;
    const QList<DbField> *_fields;
    QList<std::optional<QVariant>> _values;
};

// A typed getter and setter for one column: `name()` gives nullopt when the
// field is unset or NULL; `setName(nullopt)` sets it to NULL.
#define TARN_DB_FIELD(Type, name, Setter)                                                                              \
    std::optional<Type> name() const { return fieldValue<Type>(QStringLiteral(#name)); }                                     \
    void Setter(const std::optional<Type> &v) { setField<Type>(QStringLiteral(#name), v); }
