#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <memory>
#include <stdexcept>

struct sqlite3;
struct sqlite3_stmt;

// A failed SQLite call: the English text SQLite gave and its result code.
class DbError : public std::runtime_error {
public:
    DbError(const QString &message, int code = 0);
    QString message() const { return _message; }
    int code() const { return _code; }

private:
    QString _message;
    int _code;
};

// One row of a query: column name to value (qint64, double, QString,
// QByteArray, or an invalid QVariant for NULL).
using DbRow = QVariantHash;
// Column values to write, in column order. An invalid QVariant writes NULL.
using DbValues = QList<QPair<QString, QVariant>>;

// One open SQLite connection. Used only on the database worker thread; every
// value goes to SQLite as a bound parameter.
class SqliteConnection {
public:
    // Opens (and creates when absent) the file read-write with foreign keys
    // on and a busy time-out of 5 s. Throws DbError.
    static std::unique_ptr<SqliteConnection> open(const QString &path);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection &) = delete;
    SqliteConnection &operator=(const SqliteConnection &) = delete;

    QString path() const { return _path; }
    bool isOpen() const { return _db != nullptr; }
    sqlite3 *handle() const { return _db; }
    // Closes the connection; throws DbError when SQLite refuses.
    void close();

    // Runs fixed SQL text without parameters (one or more statements).
    void exec(const QString &sql);
    QList<DbRow> query(const QString &sql, const QVariantList &args = {});
    // Runs one statement; returns the number of rows it changed.
    qint64 execute(const QString &sql, const QVariantList &args = {});
    // INSERT of the given columns; returns the new row id. Abort fails on
    // any conflict; Replace deletes every conflicting row first; UpdateId
    // updates the row of the same id and fails on any other conflict.
    enum class Conflict { Abort, Replace, UpdateId };
    qint64 insert(const QString &table, const DbValues &values, Conflict conflict = Conflict::Abort);
    // INSERTs of many rows with the same columns through one statement;
    // `first` is the value of the first column in every row, `rows` hold
    // the values of the others.
    void insertRows(const QString &table, const QStringList &columns, const QVariant &first,
                    const QList<QVariantList> &rows);
    // UPDATE of the given columns of the rows matching `where`; returns the
    // number of rows changed. Nothing to write changes nothing.
    qint64 update(const QString &table, const DbValues &values, const QString &where, const QVariantList &whereArgs);

    int userVersion();
    void setUserVersion(int version);
    bool inTransaction() const;

    // Runs `fn` inside one transaction ("BEGIN IMMEDIATE" unless `begin`
    // names another kind) and commits; rolls back and rethrows on an
    // exception. Inside a running transaction `fn` simply runs.
    template <typename F>
    auto transaction(F fn, const char *begin = "BEGIN IMMEDIATE") -> decltype(fn())
    {
        if (inTransaction())
            return fn();
        exec(QString::fromLatin1(begin));
        try {
            if constexpr (std::is_void_v<decltype(fn())>) {
                fn();
                exec(QStringLiteral("COMMIT"));
            } else {
                auto result = fn();
                exec(QStringLiteral("COMMIT"));
                return result;
            }
        } catch (...) {
            rollbackQuietly();
            throw;
        }
    }

    // The text of "PRAGMA integrity_check" ("ok" for a sound file).
    QString integrityCheck();

private:
    SqliteConnection(sqlite3 *db, const QString &path) : _db(db), _path(path) {}
    sqlite3_stmt *prepare(const QString &sql);
    void release(sqlite3_stmt *stmt);
    void bindAll(sqlite3_stmt *stmt, const QVariantList &args, const QVariant *first = nullptr);
    void bindOne(sqlite3_stmt *stmt, int pos, const QVariant &v);
    [[noreturn]] void fail(int rc, const QString &what);
    void rollbackQuietly();
    void finalizeAll();

    sqlite3 *_db;
    QString _path;
    QHash<QString, sqlite3_stmt *> _cache;
};

// The arguments of a statement, in order. (A function rather than a braced
// list: braced lists inside co_await expressions do not compile with g++ 12.)
template <typename... A>
QVariantList dbArgs(const A &...args)
{
    return QVariantList{QVariant::fromValue(args)...};
}
