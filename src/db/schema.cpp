/*
 * Brings a job database to the schema version this code works with. prepare() is the entry: it
 * refuses a newer file, then under an exclusive lock either creates the tables in a new file or
 * runs the upgrade steps, stores the version, and last sets the journal mode. Some CREATE texts
 * serve both ways, for a new file and for an upgraded one whose version is older than the table. A
 * column added later therefore has to stand both in its CREATE text and in a step of onUpgrade(),
 * so that both kinds of file end up with it.
 */
#include "db/schema.h"

#include "db/sqlite_connection.h"
#include "platform/file_system_kind.h"
#include "util/dprint.h"

#include <QDebug>
#include <QFileInfo>

namespace {
// The display name of the embedded rclone connection; older files stored
// jobs of that connection without a name or as "Internal Rclone".
const QString kInternalConnectionName = QStringLiteral("Embedded Rclone");

// No IF NOT EXISTS here, unlike the later tables: job and history are made only in onCreate(), and
// a version 0 file that already has a job table makes the statement fail instead of passing for a
// new one.
const QString kCreateJob = QStringLiteral(
    "CREATE TABLE job (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT, type INTEGER, lastUpdated TEXT, "
    "lastExecution TEXT, created TEXT, srcRemote TEXT, srcPath TEXT, dstRemote TEXT, dstPath TEXT, configJson TEXT, "
    "anotherAddTargetList TEXT, isChildJob TEXT, parentId TEXT, connectionName TEXT, createFolderName TEXT, "
    "createFolderAutoGenerate INTEGER, renameNewName TEXT)");
const QString kCreateHistory = QStringLiteral(
    "CREATE TABLE history (id INTEGER PRIMARY KEY AUTOINCREMENT, jobId INTEGER, startTime TEXT, elapsedTime INTEGER, "
    "status TEXT, numFiles INTEGER, numBytes INTEGER, executionType INTEGER, failureDetails TEXT)");
const QString kCreateMounts = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS mounts (id INTEGER PRIMARY KEY AUTOINCREMENT, rcloneInfo TEXT, remoteName TEXT, "
    "remotePath TEXT, mountPoint TEXT, mountCmdType TEXT, volumeName TEXT, networkMode INTEGER DEFAULT 0, "
    "allowOther INTEGER DEFAULT 0, allowNonEmpty INTEGER DEFAULT 0, vfsCacheMode TEXT, vfsCacheMaxSize TEXT, "
    "vfsCacheMaxAge TEXT, vfsDirCacheTime TEXT, readOnly INTEGER DEFAULT 0, vfsFilePerms TEXT, vfsDirPerms TEXT, "
    "status TEXT, lastError TEXT, autoMount INTEGER DEFAULT 0)");
// onUpgrade() runs this same text for files older than version 8, so they get later columns such
// as speed at once. IF NOT EXISTS leaves an existing table as it is, without new columns.
// jobGroupIdString is UNIQUE, so a second row with the same text is refused.
const QString kCreateJobGroupInfo = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS JobGroupInfo (id INTEGER PRIMARY KEY AUTOINCREMENT, sessionId TEXT NOT NULL, "
    "jobGroupIdString TEXT UNIQUE NOT NULL, jobManagerJobId INTEGER, jobName TEXT, srcRemote TEXT, srcPath TEXT, "
    "dstRemote TEXT, dstPath TEXT, jobGroupType TEXT, startTime TEXT NOT NULL, bytes INTEGER DEFAULT 0, "
    "totalBytes INTEGER DEFAULT 0, speed REAL DEFAULT 0.0, transfers INTEGER DEFAULT 0, "
    "totalTransfers INTEGER DEFAULT 0, transferTime REAL DEFAULT 0.0, errors INTEGER DEFAULT 0, "
    "isCancelJob INTEGER DEFAULT 0, visible INTEGER DEFAULT 1, isDirectory INTEGER, isOutcomeUnknown INTEGER DEFAULT 0, "
    "lastError TEXT, isDryRun INTEGER DEFAULT 0, retryOfId INTEGER, connectionName TEXT)");
// Deleting a JobGroupInfo row takes its items with it, but SQLite does so only while foreign_keys
// is on for the connection.
const QString kCreateTransferredItem = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS TransferredItem (id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "jobGroupInfoId INTEGER NOT NULL, error TEXT, name TEXT, size INTEGER, bytes INTEGER, checked INTEGER, "
    "started_at TEXT, completed_at TEXT, original_group_field TEXT, what TEXT, "
    "FOREIGN KEY (jobGroupInfoId) REFERENCES JobGroupInfo(id) ON DELETE CASCADE)");
const QString kCreateBatchJob = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS batch_job (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, "
    "stepsJson TEXT, created TEXT, lastExecution TEXT, connectionName TEXT, scheduleEnabled INTEGER DEFAULT 0, "
    "scheduleMinutes TEXT DEFAULT '', scheduleHours TEXT DEFAULT '', scheduleDaysOfWeek TEXT DEFAULT '', "
    "scheduleDaysOfMonth TEXT DEFAULT '', scheduleMonths TEXT DEFAULT '')");
const QString kCreateBatchJobHistory = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS batch_job_history (id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "batchJobId INTEGER NOT NULL, startTime TEXT, endTime TEXT, elapsedTime INTEGER, status TEXT, "
    "stepsCompleted INTEGER, totalSteps INTEGER, failedStepId TEXT, errorMessage TEXT, executionLog TEXT, "
    "FOREIGN KEY (batchJobId) REFERENCES batch_job(id) ON DELETE CASCADE)");

// Adds a column unless the table has it already; true when it was added.
bool addColumnIfMissing(SqliteConnection &db, const QString &table, const QString &column, const QString &type)
{
    // SQLite's ADD COLUMN has no IF NOT EXISTS and fails on a column that is there, hence the look
    // first. The table itself must exist: for a missing one the look finds no column and the ALTER
    // fails.
    if (JobDatabaseSchema::columnExists(db, table, column))
        return false;
    // Names and types cannot be bound as parameters, so they go into the text. Existing rows get
    // the default named in `type`, or NULL without one; for that reason SQLite refuses a NOT NULL
    // column that has no default.
    db.exec(QStringLiteral("ALTER TABLE \"%1\" ADD COLUMN \"%2\" %3").arg(table, column, type));
    return true;
}
} // namespace

// Entry i here and entry i of tableNames() must be the same table: onCreate() walks both lists
// with one index.
const QStringList &JobDatabaseSchema::initialScript()
{
    static const QStringList script{kCreateJob,          kCreateHistory,  kCreateMounts,         kCreateJobGroupInfo,
                                    kCreateTransferredItem, kCreateBatchJob, kCreateBatchJobHistory};
    return script;
}

const QStringList &JobDatabaseSchema::tableNames()
{
    static const QStringList names{QStringLiteral("job"),          QStringLiteral("history"),
                                   QStringLiteral("mounts"),       QStringLiteral("JobGroupInfo"),
                                   QStringLiteral("TransferredItem"), QStringLiteral("batch_job"),
                                   QStringLiteral("batch_job_history")};
    return names;
}

QString JobDatabaseSchema::newerVersionMessage(const QString &path, int version)
{
    return QStringLiteral("The job database %1 has schema version %2, written by a newer release of Tarnvale; this "
                          "release reads version %3 and leaves the file unchanged.")
        .arg(path)
        .arg(version)
        .arg(kVersion);
}

void JobDatabaseSchema::prepare(SqliteConnection &db)
{
    // A quick look first, so a newer file is refused before any lock or write.
    const int seen = db.userVersion();
    if (seen > kVersion)
        throw DbError(newerVersionMessage(db.path(), seen));
    if (seen != kVersion) {
        // BEGIN EXCLUSIVE takes the lock before the version is read. With a plain BEGIN, which
        // locks nothing yet, two processes could both read 0 and both try to create the tables.
        db.transaction(
            [&] {
                // Another process may have created or upgraded the file
                // since the first look: only the version read under the
                // lock counts.
                const int version = db.userVersion();
                if (version > kVersion)
                    throw DbError(newerVersionMessage(db.path(), version));
                if (version == kVersion)
                    return;
                // SQLite gives a new file user version 0, so 0 stands for a file without tables.
                if (version == 0)
                    onCreate(db, kVersion);
                else
                    onUpgrade(db, version, kVersion);
                // Stored last and in the same transaction as the table changes: a failure before
                // this point leaves the old version, and the next prepare() starts from it again.
                db.setUserVersion(kVersion);
            },
            "BEGIN EXCLUSIVE");
    }
    // Stays outside the transaction above, since SQLite cannot switch to or from WAL within one.
    // It also runs for a file already at kVersion, so a database moved to a network folder is
    // asked to switch there. A failure is only logged, because the database works in either mode.
    try {
        // WAL keeps its index in a shared-memory file that only programs on
        // one machine share reliably; on a network (or FUSE) file system two
        // machines using the file could each miss the other's writes, so a
        // file there keeps SQLite's rollback journal.
        const bool network = isNetworkFileSystem(QFileInfo(db.path()).absolutePath());
        const QString wanted = network ? QStringLiteral("delete") : QStringLiteral("wal");
        const auto rows = db.query(QStringLiteral("PRAGMA journal_mode = %1").arg(wanted));
        const QString mode = rows.isEmpty() ? QString() : rows.first().value(QStringLiteral("journal_mode")).toString();
        if (mode != wanted)
            appLogDebug(QStringLiteral("database journal mode stays %1").arg(mode));
    } catch (const DbError &e) {
        appLogDebug(QStringLiteral("database journal mode not changed: %1").arg(e.message()));
    }
}

// Runs inside prepare()'s transaction, so transaction() has to accept a nested call; SQLite itself
// refuses a second BEGIN. `version` is used only in the log.
void JobDatabaseSchema::onCreate(SqliteConnection &db, int version)
{
    appLogDebug(QStringLiteral("database onCreate: Creating tables for version %1").arg(version));
    db.transaction([&] {
        for (int i = 0; i < initialScript().size(); ++i) {
            qDebug().noquote() << QStringLiteral("Creating table: %1").arg(tableNames().at(i));
            db.exec(initialScript().at(i));
        }
    });
    appLogDebug(QStringLiteral("database onCreate: Tables created successfully."));
}

// table_info gives one row per column and none for a missing table, which therefore counts as not
// having the column. The comparison is case-sensitive, so `column` has to be spelled as in the
// CREATE text.
bool JobDatabaseSchema::columnExists(SqliteConnection &db, const QString &table, const QString &column)
{
    // PRAGMA takes no parameters: the table name is one of ours.
    const auto rows = db.query(QStringLiteral("PRAGMA table_info(\"%1\")").arg(table));
    for (const DbRow &row : rows) {
        if (row.value(QStringLiteral("name")).toString() == column)
            return true;
    }
    return false;
}

// `v` stays the version the file had at the start, so all later steps run in one pass: from 12,
// the steps for 13 to 21 run and the earlier ones are skipped. The order matters, as a table has
// to be created before a later step alters it. A new step goes at the end, with kVersion raised to
// match.
void JobDatabaseSchema::onUpgrade(SqliteConnection &db, int v, int newVersion)
{
    appLogDebug(QStringLiteral("database onUpgrade: Upgrading from version %1 to %2").arg(v).arg(newVersion));
    const QString job = QStringLiteral("job");
    const QString jobGroupInfo = QStringLiteral("JobGroupInfo");
    const QString batchJob = QStringLiteral("batch_job");
    // Every step passes on a file that already has its column or table, so a
    // step that was applied without its version being stored does no harm.
    db.transaction([&] {
        if (v < 2) {
            addColumnIfMissing(db, job, QStringLiteral("anotherAddTargetList"), QStringLiteral("TEXT"));
            // The added column has no default, so old rows hold NULL until this sets "[]". The IS
            // NULL test keeps values the file already has.
            db.execute(QStringLiteral("UPDATE job SET anotherAddTargetList = ? WHERE anotherAddTargetList IS NULL"),
                       {QStringLiteral("[]")});
        }
        if (v < 3) {
            addColumnIfMissing(db, job, QStringLiteral("isChildJob"), QStringLiteral("TEXT"));
            addColumnIfMissing(db, job, QStringLiteral("parentId"), QStringLiteral("TEXT"));
            db.execute(QStringLiteral("UPDATE job SET isChildJob = ? WHERE isChildJob IS NULL"), {QStringLiteral("false")});
        }
        if (v < 4) {
            addColumnIfMissing(db, job, QStringLiteral("connectionName"), QStringLiteral("TEXT"));
            db.execute(QStringLiteral("UPDATE job SET connectionName = ? WHERE connectionName IS NULL"),
                       {kInternalConnectionName});
        }
        if (v < 5) {
            // Compares in lower case, so "Internal Rclone" and "INTERNAL RCLONE" both match; the
            // bound text has to stay lower case for that. Rows without a name in a version 3 file
            // already got the new name one step earlier.
            db.execute(QStringLiteral("UPDATE job SET connectionName = ? WHERE lower(connectionName) = ?"),
                       {kInternalConnectionName, QStringLiteral("internal rclone")});
        }
        if (v < 6) {
            addColumnIfMissing(db, QStringLiteral("history"), QStringLiteral("executionType"),
                               QStringLiteral("INTEGER DEFAULT 0"));
            addColumnIfMissing(db, QStringLiteral("history"), QStringLiteral("failureDetails"), QStringLiteral("TEXT"));
        }
        if (v < 7)
            db.exec(kCreateMounts);
        if (v < 8) {
            db.exec(kCreateJobGroupInfo);
            db.exec(kCreateTransferredItem);
        }
        // An older file is left out because it has just got the table, bytes included, from
        // kCreateJobGroupInfo.
        if (v == 8 && newVersion > 8)
            addColumnIfMissing(db, jobGroupInfo, QStringLiteral("bytes"), QStringLiteral("INTEGER DEFAULT 0"));

        // Logs each added column and, with logSkip, also one that was there. A version 7 file, for
        // example, has speed from the CREATE text above, so the version 10 step adds nothing and
        // logs the skip.
        const auto addLogged = [&](const QString &table, const QString &column, const QString &type, bool logSkip) {
            if (addColumnIfMissing(db, table, column, type))
                appLogDebug(QStringLiteral("database onUpgrade: Added %1.%2").arg(table, column));
            else if (logSkip)
                appLogDebug(QStringLiteral("database onUpgrade: %1.%2 already exists, skip").arg(table, column));
        };
        if (v < 10)
            addLogged(jobGroupInfo, QStringLiteral("speed"), QStringLiteral("REAL DEFAULT 0.0"), true);
        if (v < 11)
            addLogged(jobGroupInfo, QStringLiteral("isCancelJob"), QStringLiteral("INTEGER DEFAULT 0"), true);
        if (v < 12) {
            addLogged(jobGroupInfo, QStringLiteral("jobManagerJobId"), QStringLiteral("INTEGER"), false);
            addLogged(jobGroupInfo, QStringLiteral("jobName"), QStringLiteral("TEXT"), false);
        }
        if (v < 13) {
            addLogged(job, QStringLiteral("createFolderName"), QStringLiteral("TEXT"), false);
            addLogged(job, QStringLiteral("createFolderAutoGenerate"), QStringLiteral("INTEGER"), false);
        }
        if (v < 14)
            addLogged(job, QStringLiteral("renameNewName"), QStringLiteral("TEXT"), false);
        // A file older than version 15 gets the schedule columns with the table, so the version 17
        // steps pass over them without a log line.
        if (v < 15) {
            db.exec(kCreateBatchJob);
            appLogDebug(QStringLiteral("database onUpgrade: Created batch_job table"));
        }
        if (v < 16) {
            db.exec(kCreateBatchJobHistory);
            appLogDebug(QStringLiteral("database onUpgrade: Created batch_job_history table"));
        }
        if (v < 17) {
            addLogged(batchJob, QStringLiteral("scheduleEnabled"), QStringLiteral("INTEGER DEFAULT 0"), false);
            for (const char *column :
                 {"scheduleMinutes", "scheduleHours", "scheduleDaysOfWeek", "scheduleDaysOfMonth", "scheduleMonths"})
                addLogged(batchJob, QString::fromLatin1(column), QStringLiteral("TEXT DEFAULT ''"), false);
        }
        if (v < 18) {
            // Rows stored before keep NULL: whether they were a folder is
            // not known (a retry asks rclone).
            addLogged(jobGroupInfo, QStringLiteral("isDirectory"), QStringLiteral("INTEGER"), false);
            // Rows stored before read 0 here, while lastError and what stay NULL in them.
            addLogged(jobGroupInfo, QStringLiteral("isOutcomeUnknown"), QStringLiteral("INTEGER DEFAULT 0"), false);
            addLogged(jobGroupInfo, QStringLiteral("lastError"), QStringLiteral("TEXT"), false);
            addLogged(QStringLiteral("TransferredItem"), QStringLiteral("what"), QStringLiteral("TEXT"), false);
        }
        if (v < 19)
            addLogged(jobGroupInfo, QStringLiteral("isDryRun"), QStringLiteral("INTEGER DEFAULT 0"), false);
        // Rows stored before know no retry of theirs.
        if (v < 20)
            addLogged(jobGroupInfo, QStringLiteral("retryOfId"), QStringLiteral("INTEGER"), false);
        // Rows stored before keep NULL: which connection ran them is not
        // known (no action on them goes to a connection on a guess).
        if (v < 21)
            addLogged(jobGroupInfo, QStringLiteral("connectionName"), QStringLiteral("TEXT"), false);
    });
    // The file still has its old version at this point; prepare() stores the new one after this
    // returns.
    appLogDebug(QStringLiteral("database onUpgrade: Upgrade process completed."));
}
