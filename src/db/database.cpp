/*
 * Runs the statements of the job database on a worker and opens, moves, resets and closes its
 * file. Database passes each call to the connection in a shared slot, so relocateDatabaseTo() can
 * exchange that connection while callers keep their handle. JobDatabase caches one handle in
 * state(); opening it, moving, resetting and closing are serialized by the lock there, which
 * cachedOrOpen() and closeCached() expect to be held already. The new folder is written to the
 * settings only after a move has succeeded.
 */
#include "db/database.h"

#include "db/history.h"
#include "db/schema.h"
#include "util/global.h"
#include "util/async_mutex.h"
#include "util/clock.h"
#include "util/dprint.h"
#include "db/preferences.h"
#include "util/secure_random.h"
#include "util/started_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

#include <sqlite3.h>

// The connection sits in a shared slot rather than in the handle itself, so that exchanging it
// reaches every call that holds the slot.
Database::Database(std::shared_ptr<SqliteConnection> conn)
    : _slot(std::make_shared<Slot>(Slot{conn})), _path(conn->path())
{
}

QCoro::Task<QList<DbRow>> Database::query(QString sql, QVariantList args)
{
    // The copy keeps the slot alive until the call is done, even if this Database is destroyed
    // meanwhile. slot->conn is read only when the lambda runs, so a call that runs after a move
    // reaches the moved file. The calls below follow the same pattern.
    auto slot = _slot;
    DbWorkerCall<QList<DbRow>> call([slot, sql, args] { return slot->conn->query(sql, args); });
    co_return co_await call;
}

QCoro::Task<qint64> Database::execute(QString sql, QVariantList args)
{
    auto slot = _slot;
    DbWorkerCall<qint64> call([slot, sql, args] { return slot->conn->execute(sql, args); });
    co_return co_await call;
}

QCoro::Task<qint64> Database::insert(QString table, DbValues values, SqliteConnection::Conflict conflict)
{
    auto slot = _slot;
    DbWorkerCall<qint64> call(
        [slot, table, values, conflict] { return slot->conn->insert(table, values, conflict); });
    co_return co_await call;
}

QCoro::Task<qint64> Database::update(QString table, DbValues values, QString where, QVariantList whereArgs)
{
    auto slot = _slot;
    DbWorkerCall<qint64> call(
        [slot, table, values, where, whereArgs] { return slot->conn->update(table, values, where, whereArgs); });
    co_return co_await call;
}

// `fn` receives the slot's own pointer and may exchange it. When it throws, the exception leaves
// through the co_await and _path still names the old file. The Database must outlive this call,
// since _path is written after the wait.
QCoro::Task<> Database::replaceConnection(std::function<void(std::shared_ptr<SqliteConnection> &)> fn, QString path)
{
    auto slot = _slot;
    DbWorkerCall<void> call([slot, fn] { fn(slot->conn); });
    co_await call;
    _path = path;
}

QCoro::Task<> Database::close()
{
    auto slot = _slot;
    // The closed connection stays in the slot, so the handle is of no further use; closeCached()
    // drops it from the cache for that reason.
    DbWorkerCall<void> call([slot] { slot->conn->close(); });
    co_await call;
}

namespace {
// What all JobDatabase calls of this process share. The functions are optional: where one is
// empty, its user falls back to the preferences, or skips the step.
struct State {
    std::shared_ptr<Database> cached;
    // Awaited rather than blocking, so it can stay held across the co_awaits of an open or a move.
    AsyncMutex lock;
    // The code and message of the last failed move. setRelocateError() writes both, and a
    // completed move clears them; a request for the current folder leaves them as they were.
    QString lastErrorCode;
    QString lastErrorMessage;
    std::function<QString()> readFolder;
    std::function<void(const QString &)> writeFolder;
    std::function<bool()> otherWindowsRunning;
    std::function<void(const QString &)> copyHook;
};

State &state()
{
    // Built on first use, so it does not depend on the order in which static objects of other
    // files are created.
    static State s;
    return s;
}

QString readFolderSetting()
{
    if (state().readFolder)
        return state().readFolder();
    return Preferences::instance().getString(JobDatabase::folderPreferenceKey()).value_or(QString());
}

void writeFolderSetting(const QString &folder)
{
    if (state().writeFolder)
        state().writeFolder(folder);
    else
        Preferences::instance().setString(JobDatabase::folderPreferenceKey(), folder);
}

QString documentsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

// One spelling per folder, so that two ways of writing it compare equal.
QString normalFolder(const QString &folder)
{
    const QFileInfo info(folder);
    // Resolves links and "..", but gives an empty text for a path that does not exist. A folder
    // still to be created is therefore compared by its cleaned absolute path.
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// The files SQLite keeps beside a database: journal, WAL and shared memory.
QStringList companionFiles(const QString &dbPath)
{
    return {dbPath + u"-journal"_s, dbPath + u"-wal"_s, dbPath + u"-shm"_s};
}

// Removes the database file and its companions; returns the first failure.
QString removeDatabaseFiles(const QString &dbPath)
{
    QString error;
    for (const QString &file : QStringList{dbPath} + companionFiles(dbPath)) {
        QFile f(file);
        // A missing file is no failure. After a failure the loop goes on, so that the other files
        // are still removed.
        if (f.exists() && !f.remove() && error.isEmpty())
            error = u"%1: %2"_s.arg(file, f.errorString());
    }
    return error;
}

QCoro::Task<std::shared_ptr<Database>> openAt(QString path)
{
    appLogDebug(u"Database file path: %1"_s.arg(path));
    // Opening and preparing the schema happen in one call on the worker, and the handle is made
    // only afterwards: nobody gets a database whose schema is not ready.
    DbWorkerCall<std::shared_ptr<SqliteConnection>> call([path] {
        std::shared_ptr<SqliteConnection> c = SqliteConnection::open(path);
        appLogDebug(u"database onConfigure: Foreign keys enabled."_s);
        JobDatabaseSchema::prepare(*c);
        return c;
    });
    auto conn = co_await call;
    co_return std::make_shared<Database>(conn);
}

// Opens (or returns) the cached handle; the caller holds the lock.
// (QCoro moves from an lvalue given to co_return: the cached handle is
// returned as a copy.)
QCoro::Task<std::shared_ptr<Database>> cachedOrOpen()
{
    // Tested again under the lock. Of two callers that found no handle in database(), the second
    // waits and then finds the one that the first has opened.
    if (!state().cached) {
        const QString path = QDir(JobDatabase::getDatabasePath()).filePath(JobDatabase::fileName());
        auto db = co_await openAt(path);
        state().cached = db;
    }
    co_return std::shared_ptr<Database>(state().cached);
}

// Closes and forgets the cached handle; a failure to close is logged.
QCoro::Task<> closeCached(QString failurePrefix)
{
    // Taken out of the cache before the close is awaited. database() reads the cache without the
    // lock, and must not hand out a handle that is being closed; a failed close leaves none behind
    // either.
    auto db = std::exchange(state().cached, nullptr);
    if (!db)
        co_return;
    try {
        co_await db->close();
    } catch (const std::exception &e) {
        appLogError(u"%1: %2"_s.arg(failurePrefix, QString::fromUtf8(e.what())));
    }
}

void setRelocateError(const QString &code, const QString &message)
{
    state().lastErrorCode = code;
    state().lastErrorMessage = message;
    appLogError(message);
}

QString errorCodeFor(const QString &error)
{
    // Only the text of the error is available, so it is searched for known wordings. "Permission
    // denied" matches in any case, the other two only as written.
    if (error.contains(QLatin1String("Access is denied")) || error.contains(QLatin1String("errno = 5"))
        || error.contains(QLatin1String("Permission denied"), Qt::CaseInsensitive))
        return u"permission_denied"_s;
    return u"unknown_error"_s;
}

// The moved file could not be opened (the old one stays in use).
class OpenMovedError : public DbError {
public:
    explicit OpenMovedError(const QString &message) : DbError(message) {}
};

// Copies the open database into `tempPath` with SQLite's online backup.
void backupInto(SqliteConnection &source, const QString &tempPath)
{
    auto target = SqliteConnection::open(tempPath);
    // The target comes first, the source second. The backup reads through the open connection, so
    // it includes changes that are still in the WAL file and that a plain file copy would miss.
    sqlite3_backup *backup = sqlite3_backup_init(target->handle(), "main", source.handle(), "main");
    if (!backup)
        throw DbError(QString::fromUtf8(sqlite3_errmsg(target->handle())));
    // A count of -1 copies all remaining pages in one step.
    const int rc = sqlite3_backup_step(backup, -1);
    // Called before the result is examined, because the backup object has to be released on
    // failure too.
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE)
        throw DbError(u"copy failed: %1"_s.arg(QString::fromUtf8(sqlite3_errstr(rc))), rc);
    // Closed here so that nothing holds the file when it is checked and renamed.
    target->close();
}

// Checks that the copy is a sound database of the current version.
void verifyCopy(const QString &tempPath)
{
    if (!QFileInfo::exists(tempPath))
        throw DbError(u"the copy %1 is missing"_s.arg(tempPath));
    auto copy = SqliteConnection::open(tempPath);
    const QString check = copy->integrityCheck();
    if (check != QLatin1String("ok"))
        throw DbError(u"the copy failed its integrity check: %1"_s.arg(check));
    const int version = copy->userVersion();
    // The source went through prepare() when it was opened, and the version number is copied along
    // with its pages, so the copy has to show the current version.
    if (version != JobDatabaseSchema::kVersion)
        throw DbError(u"the copy has version %1 instead of %2"_s.arg(version).arg(JobDatabaseSchema::kVersion));
    copy->close();
}
} // namespace

QCoro::Task<std::shared_ptr<Database>> JobDatabase::database()
{
    // The usual way, without waiting for the lock. During a move it still returns the handle,
    // whose calls use the connection that is in the slot when they run.
    if (state().cached)
        co_return std::shared_ptr<Database>(state().cached);
    auto guard = co_await state().lock.scopedLock();
    co_return co_await cachedOrOpen();
}

QCoro::Task<std::shared_ptr<Database>> JobDatabase::initDatabase()
{
    // Opens a separate handle on every call. It is neither cached nor guarded by the lock.
    co_return co_await openAt(QDir(getDatabasePath()).filePath(fileName()));
}

QString JobDatabase::getDatabasePath()
{
    sqlite3_initialize();
    const QString folder = readFolderSetting().trimmed();
    if (folder.isEmpty()) {
        const QString docs = documentsFolder();
        QDir().mkpath(docs);
        appLogDebug(u"Database storage path (default): %1"_s.arg(docs));
        // The default is stored, so later calls find it as the chosen folder.
        writeFolderSetting(docs);
        return docs;
    }
    const QFileInfo info(folder);
    if ((info.exists() && info.isDir()) || (!info.exists() && QDir().mkpath(folder))) {
        appLogDebug(u"Database storage path (user): %1"_s.arg(folder));
        return folder;
    }
    const QString why = info.exists() ? u"not a folder"_s : u"cannot create the folder"_s;
    appLogError(u"Failed to access/create database folder '%1': %2"_s.arg(folder, why));
    // Unlike the default above, the fallback is not stored: the user's folder stays in the
    // settings and is tried again at the next call.
    const QString docs = documentsFolder();
    QDir().mkpath(docs);
    appLogDebug(u"Database storage path (fallback): %1"_s.arg(docs));
    return docs;
}

bool JobDatabase::isFolderWritable(const QString &folder)
{
    const QString probe =
        QDir(folder).filePath(u".tarnvale_write_test_%1.tmp"_s.arg(Clock::get().nowMs()));
    QFile f(probe);
    // NewOnly refuses a name that is already taken, so the probe cannot overwrite a file of the
    // user's.
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    const bool written = f.write("test") == 4;
    f.close();
    // remove() comes first so that the probe is deleted even when the write failed. A folder where
    // it cannot be deleted counts as not writable.
    return f.remove() && written;
}

QString JobDatabase::lastRelocateErrorCode()
{
    return state().lastErrorCode;
}

QString JobDatabase::lastRelocateErrorMessage()
{
    return state().lastErrorMessage;
}

QCoro::Task<bool> JobDatabase::relocateDatabaseTo(QString requested)
{
    auto guard = co_await state().lock.scopedLock();
    const QString folder = requested.trimmed();
    QString currentFolder;
    // Prefers the folder of the file actually open, which can differ from the setting after a
    // fallback.
    if (state().cached && !state().cached->path().isEmpty())
        currentFolder = QFileInfo(state().cached->path()).absolutePath();
    else
        currentFolder = getDatabasePath();
    // Nothing to move counts as success, an empty request included.
    if (folder.isEmpty() || normalFolder(folder) == normalFolder(currentFolder))
        co_return true;

    // Other windows have their own connections to the old file, which is deleted at the end of a
    // move. Without a function set, none are assumed to be open.
    if (state().otherWindowsRunning && state().otherWindowsRunning()) {
        setRelocateError(u"unknown_error"_s,
                         u"The database cannot be moved while other Tarnvale windows are open. Close "
                                        "them and try again."_s);
        co_return false;
    }

    if (!QDir().mkpath(folder)) {
        const QString error = u"cannot create the folder %1"_s.arg(folder);
        setRelocateError(errorCodeFor(error), u"Failed to relocate database: %1"_s.arg(error));
        co_return false;
    }
    if (!isFolderWritable(folder)) {
        setRelocateError(u"permission_denied"_s,
                         u"Destination folder is not writable: %1"_s.arg(folder));
        co_return false;
    }

    const QString source = QDir(currentFolder).filePath(fileName());
    const QString destination = QDir(folder).filePath(fileName());
    if (QFileInfo::exists(destination)) {
        // Another database there (a stale copy, another installation's) is
        // never adopted or overwritten.
        setRelocateError(u"unknown_error"_s,
                         u"Failed to move database file: %1 already exists"_s.arg(destination));
        co_return false;
    }

    try {
        // Journal files without their database are leftovers; SQLite would
        // replay them into the moved file.
        const QString leftover = removeDatabaseFiles(destination);
        if (!leftover.isEmpty())
            throw DbError(u"cannot remove %1"_s.arg(leftover));

        // False only when no handle is open and no file exists, so there is nothing to copy.
        const bool haveSource = state().cached || QFileInfo::exists(source);
        if (haveSource) {
            // The lock this needs is held since the start of the function. Opening also brings the
            // source to the schema version that verifyCopy() demands.
            auto db = co_await cachedOrOpen();
            // The temporary file lies in the destination folder, so the later rename stays on one
            // file system and the final name appears only for a finished copy. The random part
            // keeps it apart from leftovers.
            const QString tempPath = QDir(folder).filePath(
                u".%1.%2.tmp"_s.arg(fileName(), QString::fromLatin1(secureRandomBytes(6).toHex())));
            // One step on the worker: no write can come between the copy and
            // the switch to the moved file, where every later write goes.
            const QString target = tempPath;
            const auto hook = state().copyHook;
            // Carries a failure to close out of the worker without an exception, which would be
            // taken for a failed move.
            const auto closeError = std::make_shared<QString>();
            const std::function<void(std::shared_ptr<SqliteConnection> &)> move =
                [target, destination, hook, closeError](std::shared_ptr<SqliteConnection> &conn) {
                    // Up to the rename the connection in the slot is not replaced, so any failure
                    // only has to remove the temporary files.
                    try {
                        backupInto(*conn, target);
                        if (hook)
                            hook(target);
                        verifyCopy(target);
                        // QFile::rename() does not overwrite, so a file that has appeared at the
                        // destination since the check above makes the move fail.
                        if (!QFile::rename(target, destination))
                            throw DbError(u"cannot rename %1 to %2"_s.arg(target, destination));
                    } catch (...) {
                        removeDatabaseFiles(target);
                        throw;
                    }
                    std::shared_ptr<SqliteConnection> moved;
                    try {
                        // Opened and prepared before the exchange, so the slot receives only a
                        // connection that is ready for use.
                        moved = SqliteConnection::open(destination);
                        JobDatabaseSchema::prepare(*moved);
                    } catch (const std::exception &e) {
                        // The old file stays in use; nothing of the copy stays.
                        moved.reset();
                        removeDatabaseFiles(destination);
                        throw OpenMovedError(QString::fromUtf8(e.what()));
                    }
                    // From here on the moved file is in use and the move counts as done. What goes
                    // wrong with the old connection is only noted.
                    const std::shared_ptr<SqliteConnection> old = std::exchange(conn, moved);
                    try {
                        old->close();
                    } catch (const std::exception &e) {
                        *closeError = QString::fromUtf8(e.what());
                    }
                };
            try {
                co_await db->replaceConnection(move, destination);
                if (!closeError->isEmpty())
                    appLogError(u"Failed closing DB before relocation: %1"_s.arg(*closeError));
            } catch (const OpenMovedError &) {
                // Passed on before the next handler can catch it, as DbError is handled there as a
                // std::exception. The outer handler records it with its own wording.
                throw;
            } catch (const std::exception &e) {
                const QString error = QString::fromUtf8(e.what());
                setRelocateError(errorCodeFor(error), u"Failed to move database file: %1"_s.arg(error));
                co_return false;
            }
        } else {
            appLogInfo(u"No existing database file to relocate."_s);
            co_await closeCached(u"Failed closing DB before relocation"_s);
            // A new database is created in the requested folder and becomes the cached handle.
            state().cached = co_await openAt(destination);
        }
        // Written only now, so a failed move leaves the setting on the old folder, and before the
        // old file is deleted, so the setting no longer points there. A failed deletion is only
        // logged, since the data is already in use at its new place.
        writeFolderSetting(folder);
        if (haveSource) {
            appLogInfo(u"Database relocated to '%1'"_s.arg(folder));
            const QString failed = removeDatabaseFiles(source);
            if (!failed.isEmpty())
                appLogWarning(u"Could not delete the old database file %1"_s.arg(failed));
        }
        state().lastErrorCode.clear();
        state().lastErrorMessage.clear();
        co_return true;
    } catch (const std::exception &e) {
        const QString error = QString::fromUtf8(e.what());
        setRelocateError(errorCodeFor(error), u"Failed to relocate database: %1"_s.arg(error));
        co_return false;
    }
}

QCoro::Task<> JobDatabase::deleteDatabase()
{
    auto guard = co_await state().lock.scopedLock();
    QString path;
    if (auto db = state().cached) {
        path = db->path();
        try {
            // Empties the tables first, so the rows are gone even if the file cannot be removed
            // afterwards. One transaction clears all of them or none; a failure is logged and the
            // removal still goes on.
            const std::function<int(SqliteConnection &)> empty = [](SqliteConnection &conn) {
                for (const QString &table : JobDatabaseSchema::tableNames())
                    conn.execute(u"DELETE FROM \"%1\""_s.arg(table));
                return 0;
            };
            co_await db->transaction<int>(empty);
        } catch (const std::exception &e) {
            appLogError(u"Failed to reset database: %1"_s.arg(QString::fromUtf8(e.what())));
        }
        // Closed before the files are removed, because Windows does not delete a file that is
        // open.
        co_await closeCached(u"Failed closing DB before relocation"_s);
    }
    try {
        // No handle was open, so the file is looked for in the configured folder.
        if (path.isEmpty())
            path = QDir(getDatabasePath()).filePath(fileName());
        if (QFileInfo::exists(path)) {
            const QString failed = removeDatabaseFiles(path);
            if (!failed.isEmpty())
                throw DbError(failed);
            appLogInfo(u"Database reset: removed %1"_s.arg(path));
        } else {
            appLogDebug(u"Database reset skipped: no file at %1"_s.arg(path));
        }
    } catch (const std::exception &e) {
        // The caller is not told of a failure; it appears in the log only.
        appLogError(u"Failed to reset database: %1"_s.arg(QString::fromUtf8(e.what())));
    }
}

namespace {
QCoro::Task<> resetInterruptedRuns()
{
    // Caught here so that a failed reset is logged with its own message and does not end the task
    // with an exception.
    try {
        co_await History::resetAllJobStatuses();
    } catch (const std::exception &e) {
        appLogError(u"Failed to reset running job statuses: %1"_s.arg(QString::fromUtf8(e.what())));
    }
}
} // namespace

void JobDatabase::startUp()
{
    sqlite3_initialize();
    // Limited to the main window because the window processes share one database, and each would
    // otherwise reset the statuses when it starts. startUp() returns without waiting for the task.
    if (Global::isMainWindow())
        startTask(resetInterruptedRuns(), QStringLiteral("Marking interrupted runs"));
}

QCoro::Task<> JobDatabase::close()
{
    auto guard = co_await state().lock.scopedLock();
    // A later call of database() opens the file again.
    co_await closeCached(u"Failed closing DB"_s);
}

void JobDatabase::setFolderSetting(std::function<QString()> read, std::function<void(const QString &)> write)
{
    // Each function is looked up at every use, so a change takes effect at once; empty functions
    // bring back the preferences.
    state().readFolder = std::move(read);
    state().writeFolder = std::move(write);
}

void JobDatabase::setOtherWindowsRunning(std::function<bool()> running)
{
    state().otherWindowsRunning = std::move(running);
}

void JobDatabase::setRelocationCopyHook(std::function<void(const QString &)> hook)
{
    // Runs during a move, after the copy is made and before it is checked. An exception from it is
    // treated like a failed copy: the temporary file is removed and the old database stays in use.
    state().copyHook = std::move(hook);
}
