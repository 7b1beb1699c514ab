/*
 * Runs SQL on one SQLite handle and turns SQLite's failures into DbError. query() and execute()
 * share a path: prepare() hands out a compiled statement, cached or new, bindAll() fills its
 * parameters, stepping runs it and release() gives it back. insert() and update() build text and
 * arguments for execute(), while insertRows() steps one statement repeatedly. A statement is out
 * of the cache while in use, so its taker must see it released exactly once, on failure too.
 */
#include "db/sqlite_connection.h"

#include <QStringList>

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr int kBusyTimeoutMs = 5000;
constexpr int kMaxCachedStatements = 64;
} // namespace

DbError::DbError(const QString &message, int code) : std::runtime_error(message.toStdString()), _message(message), _code(code)
{
}

std::unique_ptr<SqliteConnection> SqliteConnection::open(const QString &path)
{
    // The jobs, their paths and histories are the user's own: a new database
    // file is made readable by its owner only before SQLite opens it (its
    // journal and WAL files take the database file's mode).
    const QByteArray file = path.toUtf8();
    // O_EXCL makes this fail for an existing file, whose mode is thus left alone. Other failures
    // are left for sqlite3_open_v2 to report. SQLite treats the empty file made here as a new
    // database.
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        const QString msg = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close(db);
        throw DbError(QStringLiteral("Cannot open database %1: %2").arg(path, msg), rc);
    }
    // From here on DbError::code() carries extended codes: a broken UNIQUE constraint gives 2067,
    // whose low byte is the primary code (2067 & 0xff = 19).
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    std::unique_ptr<SqliteConnection> conn(new SqliteConnection(db, path));
    conn->exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    return conn;
}

SqliteConnection::~SqliteConnection()
{
    if (_db) {
        finalizeAll();
        sqlite3_close_v2(_db);
    }
}

void SqliteConnection::finalizeAll()
{
    for (sqlite3_stmt *s : std::as_const(_cache))
        sqlite3_finalize(s);
    _cache.clear();
}

void SqliteConnection::close()
{
    if (!_db)
        return;
    // sqlite3_close refuses with SQLITE_BUSY while a prepared statement exists, so the cached ones
    // go first. On refusal _db stays set and the connection remains open.
    finalizeAll();
    const int rc = sqlite3_close(_db);
    if (rc != SQLITE_OK)
        fail(rc, QStringLiteral("close"));
    _db = nullptr;
}

void SqliteConnection::fail(int rc, const QString &what)
{
    const QString msg = _db ? QString::fromUtf8(sqlite3_errmsg(_db)) : QString::fromUtf8(sqlite3_errstr(rc));
    throw DbError(QStringLiteral("%1 (code %2, %3)").arg(msg).arg(rc).arg(what), rc);
}

void SqliteConnection::exec(const QString &sql)
{
    if (!_db)
        throw DbError(QStringLiteral("database is closed"));
    char *err = nullptr;
    const int rc = sqlite3_exec(_db, sql.toUtf8().constData(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        const QString msg = err ? QString::fromUtf8(err) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_free(err);
        throw DbError(QStringLiteral("%1 (code %2)").arg(msg).arg(rc), rc);
    }
}

sqlite3_stmt *SqliteConnection::prepare(const QString &sql)
{
    if (!_db)
        throw DbError(QStringLiteral("database is closed"));
    // take() removes the entry, so a nested use of the same text gets a statement of its own
    // instead of disturbing the one being stepped.
    if (sqlite3_stmt *cached = _cache.take(sql))
        return cached;
    sqlite3_stmt *stmt = nullptr;
    const QByteArray text = sql.toUtf8();
    const int rc = sqlite3_prepare_v2(_db, text.constData(), static_cast<int>(text.size()), &stmt, nullptr);
    if (rc != SQLITE_OK)
        fail(rc, sql);
    return stmt;
}

// Puts a statement back into the cache for the next use of the same text.
void SqliteConnection::release(sqlite3_stmt *stmt)
{
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    const QString sql = QString::fromUtf8(sqlite3_sql(stmt));
    // A full cache keeps its older entries and drops the newcomer. The text can already be present
    // when two statements of it were in use at once; inserting would then overwrite the first
    // pointer and leak it.
    if (_cache.size() >= kMaxCachedStatements || _cache.contains(sql)) {
        sqlite3_finalize(stmt);
        return;
    }
    _cache.insert(sql, stmt);
}

void SqliteConnection::bindAll(sqlite3_stmt *stmt, const QVariantList &args, const QVariant *first)
{
    const int offset = first ? 1 : 0;
    // SQLite would treat an unbound parameter as NULL without an error, so the count must match
    // exactly. With `first` and two args the statement needs 3 parameters: `first` takes position
    // 1, the args 2 and 3.
    if (sqlite3_bind_parameter_count(stmt) != args.size() + offset) {
        const QString sql = QString::fromUtf8(sqlite3_sql(stmt));
        release(stmt);
        throw DbError(QStringLiteral("wrong number of arguments for: %1").arg(sql));
    }
    if (first)
        bindOne(stmt, 1, *first);
    for (int i = 0; i < args.size(); ++i)
        bindOne(stmt, i + 1 + offset, args.at(i));
}

// The statement is already released when this throws, so callers must not release it again.
void SqliteConnection::bindOne(sqlite3_stmt *stmt, int pos, const QVariant &v)
{
    int rc = SQLITE_OK;
    switch (v.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        rc = sqlite3_bind_null(stmt, pos);
        break;
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        rc = sqlite3_bind_int64(stmt, pos, v.toLongLong());
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        rc = sqlite3_bind_double(stmt, pos, v.toDouble());
        break;
    case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        // SQLITE_TRANSIENT makes SQLite copy the bytes now, because the local array is gone before
        // the statement runs.
        rc = sqlite3_bind_blob64(stmt, pos, b.constData(), static_cast<sqlite3_uint64>(b.size()), SQLITE_TRANSIENT);
        break;
    }
    // Types not listed above are written in their text form. A null QString also lands here and
    // becomes an empty text, not NULL.
    default: {
        const QByteArray t = v.toString().toUtf8();
        rc = sqlite3_bind_text64(stmt, pos, t.constData(), static_cast<sqlite3_uint64>(t.size()), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
        break;
    }
    }
    if (rc != SQLITE_OK) {
        release(stmt);
        fail(rc, QStringLiteral("bind"));
    }
}

QList<DbRow> SqliteConnection::query(const QString &sql, const QVariantList &args)
{
    sqlite3_stmt *stmt = prepare(sql);
    bindAll(stmt, args);
    QList<DbRow> rows;
    const int columns = sqlite3_column_count(stmt);
    QStringList names;
    for (int c = 0; c < columns; ++c)
        names << QString::fromUtf8(sqlite3_column_name(stmt, c));
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        DbRow row;
        row.reserve(columns);
        for (int c = 0; c < columns; ++c) {
            QVariant v;
            switch (sqlite3_column_type(stmt, c)) {
            case SQLITE_INTEGER:
                v = static_cast<qint64>(sqlite3_column_int64(stmt, c));
                break;
            case SQLITE_FLOAT:
                v = sqlite3_column_double(stmt, c);
                break;
            case SQLITE_TEXT:
                v = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, c)),
                                      sqlite3_column_bytes(stmt, c));
                break;
            case SQLITE_BLOB:
                v = QByteArray(static_cast<const char *>(sqlite3_column_blob(stmt, c)), sqlite3_column_bytes(stmt, c));
                break;
            default:
                break;
            }
            // Rows are keyed by column name, so when two result columns share a name the later
            // value remains.
            row.insert(names.at(c), v);
        }
        rows.append(row);
    }
    if (rc != SQLITE_DONE) {
        release(stmt);
        fail(rc, sql);
    }
    release(stmt);
    return rows;
}

qint64 SqliteConnection::execute(const QString &sql, const QVariantList &args)
{
    sqlite3_stmt *stmt = prepare(sql);
    bindAll(stmt, args);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        release(stmt);
        fail(rc, sql);
    }
    release(stmt);
    return sqlite3_changes64(_db);
}

qint64 SqliteConnection::insert(const QString &table, const DbValues &values, Conflict conflict)
{
    QStringList columns;
    QStringList marks;
    QVariantList args;
    for (const auto &[column, value] : values) {
        columns << QLatin1Char('"') + column + QLatin1Char('"');
        marks << QStringLiteral("?");
        args << value;
    }
    const QString verb = conflict == Conflict::Replace ? QStringLiteral("INSERT OR REPLACE") : QStringLiteral("INSERT");
    QString sql = columns.isEmpty()
                      ? QStringLiteral("%1 INTO \"%2\" DEFAULT VALUES").arg(verb, table)
                      : QStringLiteral("%1 INTO \"%2\" (%3) VALUES (%4)")
                            .arg(verb, table, columns.join(QLatin1Char(',')), marks.join(QLatin1Char(',')));
    // For columns id and name this appends an update setting "id" = excluded."id" and "name" =
    // excluded."name", where excluded is the row that could not be inserted. Columns absent from
    // `values` keep their stored content.
    if (conflict == Conflict::UpdateId && !columns.isEmpty()) {
        QStringList sets;
        for (const QString &column : std::as_const(columns))
            sets << QStringLiteral("%1 = excluded.%1").arg(column);
        sql += QStringLiteral(" ON CONFLICT(id) DO UPDATE SET ") + sets.join(QLatin1Char(','));
    }
    execute(sql, args);
    if (conflict == Conflict::UpdateId) {
        // An update of an existing row leaves the last insert id alone.
        for (const auto &[column, value] : values) {
            if (column == QLatin1String("id") && value.isValid())
                return value.toLongLong();
        }
    }
    return sqlite3_last_insert_rowid(_db);
}

// `columns` includes the column of `first`, so each row holds one value fewer: with `first` 7, the
// rows {a} and {b} insert (7, a) and (7, b). Outside a transaction, rows before a failing one stay
// inserted.
void SqliteConnection::insertRows(const QString &table, const QStringList &columns, const QVariant &first,
                                  const QList<QVariantList> &rows)
{
    if (rows.isEmpty())
        return;
    QStringList quoted;
    QStringList marks;
    for (const QString &column : columns) {
        quoted << QLatin1Char('"') + column + QLatin1Char('"');
        marks << QStringLiteral("?");
    }
    const QString sql = QStringLiteral("INSERT INTO \"%1\" (%2) VALUES (%3)")
                            .arg(table, quoted.join(QLatin1Char(',')), marks.join(QLatin1Char(',')));
    sqlite3_stmt *stmt = prepare(sql);
    for (const QVariantList &row : rows) {
        bindAll(stmt, row, &first);
        const int rc = sqlite3_step(stmt);
        if (rc != SQLITE_DONE) {
            release(stmt);
            fail(rc, sql);
        }
        // SQLite refuses new bindings on a stepped statement until it is reset. Old values need no
        // clearing, as bindAll() overwrites them all.
        sqlite3_reset(stmt);
    }
    release(stmt);
}

qint64 SqliteConnection::update(const QString &table, const DbValues &values, const QString &where,
                                const QVariantList &whereArgs)
{
    if (values.isEmpty())
        return 0;
    QStringList sets;
    QVariantList args;
    for (const auto &[column, value] : values) {
        sets << QStringLiteral("\"%1\" = ?").arg(column);
        args << value;
    }
    // The SET marks precede those of `where` in the text, so two columns and one where argument
    // bind to positions 1, 2 and 3.
    args << whereArgs;
    return execute(QStringLiteral("UPDATE \"%1\" SET %2 WHERE %3").arg(table, sets.join(QLatin1Char(',')), where), args);
}

int SqliteConnection::userVersion()
{
    const auto rows = query(QStringLiteral("PRAGMA user_version"));
    return rows.isEmpty() ? 0 : static_cast<int>(rows.first().value(QStringLiteral("user_version")).toLongLong());
}

void SqliteConnection::setUserVersion(int version)
{
    // PRAGMA takes no parameters; the value is an integer of ours.
    exec(QStringLiteral("PRAGMA user_version = %1").arg(version));
}

bool SqliteConnection::inTransaction() const
{
    return _db && sqlite3_get_autocommit(_db) == 0;
}

void SqliteConnection::rollbackQuietly()
{
    // SQLite may have rolled back by itself already, for instance on a full disk. The result is
    // ignored and exec() avoided, since a throw here would replace the exception transaction() is
    // about to rethrow.
    if (inTransaction())
        sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

QString SqliteConnection::integrityCheck()
{
    QStringList lines;
    for (const DbRow &row : query(QStringLiteral("PRAGMA integrity_check")))
        lines << row.value(QStringLiteral("integrity_check")).toString();
    return lines.join(QLatin1Char('\n'));
}
