#pragma once

#include "db/db_worker.h"
#include "db/sqlite_connection.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

#include <qcoro6/qcoro/qcorotask.h>

// The process's open job database: every call runs on the database worker,
// in the order the calls were made, and resumes the caller on the UI loop.
// Errors arrive as DbError exceptions. The handle stays valid when the file
// moves: the move swaps the connection on the worker, so every call queued
// before it works on the old file (and is copied) and every call queued
// after it on the new one.
class Database {
public:
    explicit Database(std::shared_ptr<SqliteConnection> conn);

    QString path() const { return _path; }

    QCoro::Task<QList<DbRow>> query(QString sql, QVariantList args = {});
    QCoro::Task<qint64> execute(QString sql, QVariantList args = {});
    QCoro::Task<qint64> insert(QString table, DbValues values,
                               SqliteConnection::Conflict conflict = SqliteConnection::Conflict::Abort);
    QCoro::Task<qint64> update(QString table, DbValues values, QString where, QVariantList whereArgs);

    // Runs `fn` on the worker with the connection, inside one transaction.
    template <typename T>
    QCoro::Task<T> transaction(std::function<T(SqliteConnection &)> fn)
    {
        auto slot = _slot;
        DbWorkerCall<T> call([slot, fn] {
            SqliteConnection &conn = *slot->conn;
            return conn.transaction([&] { return fn(conn); });
        });
        co_return co_await call;
    }
    // Runs `fn` on the worker with the connection, outside any transaction.
    template <typename T>
    QCoro::Task<T> run(std::function<T(SqliteConnection &)> fn)
    {
        auto slot = _slot;
        DbWorkerCall<T> call([slot, fn] { return fn(*slot->conn); });
        co_return co_await call;
    }
    // Runs `fn` on the worker as one step with the handle's connection,
    // which `fn` may replace (a move of the file); then the handle reports
    // `path` as its file.
    QCoro::Task<> replaceConnection(std::function<void(std::shared_ptr<SqliteConnection> &)> fn, QString path);

    // Closes the connection; later calls fail with "database is closed".
    QCoro::Task<> close();

private:
    // The connection in use; read and replaced on the worker only.
    struct Slot {
        std::shared_ptr<SqliteConnection> conn;
    };
    std::shared_ptr<Slot> _slot;
    QString _path;
};

// The job database file "tarn_vale.db" of this process: where it lives, the
// one cached connection to it, moving it to another folder, and removing it.
class JobDatabase {
public:
    static QString fileName() { return QStringLiteral("tarn_vale.db"); }
    static QString folderPreferenceKey() { return QStringLiteral("tarn.databaseFolder"); }

    // The open database, opened on first use and kept. Concurrent first uses
    // get the same handle. Throws DbError when the file cannot be opened,
    // upgraded, or was written by a newer release.
    static QCoro::Task<std::shared_ptr<Database>> database();
    // Opens the file in the database folder (no caching).
    static QCoro::Task<std::shared_ptr<Database>> initDatabase();
    // The database folder: the folder setting, trimmed and created when
    // missing; the Documents folder when the setting is empty (written back
    // into the setting) or the folder cannot be created (this time only).
    static QString getDatabasePath();

    // Moves the database into `folder`. True on success or when there is
    // nothing to do; false with lastRelocateErrorCode/-Message set.
    static QCoro::Task<bool> relocateDatabaseTo(QString folder);
    static QString lastRelocateErrorCode();
    static QString lastRelocateErrorMessage();
    static bool isFolderWritable(const QString &folder);

    // Empties every table of the open database, closes it and deletes its
    // file (when none is open, the file in the database folder). Errors are
    // logged, never passed on.
    static QCoro::Task<> deleteDatabase();

    // The start-up step of every window process: makes SQLite ready and, in
    // the main window only, marks the runs left "running" by an earlier
    // process "unknown" (in the background; a failure is logged).
    static void startUp();

    // Closes the cached connection (the next use opens it again).
    static QCoro::Task<> close();

    // Where the folder setting is read and written. By default the
    // preference "tarn.databaseFolder".
    static void setFolderSetting(std::function<QString()> read, std::function<void(const QString &)> write);
    // Tells whether other window processes are running; a move of the file
    // is refused while they are. By default none are.
    static void setOtherWindowsRunning(std::function<bool()> running);
    // Called on the database worker with the temporary copy's path after
    // the copy of a move and before it is checked (tests inject faults
    // here); may throw.
    static void setRelocationCopyHook(std::function<void(const QString &)> hook);
};
