/*
 * Exercises the job database from the outside: creating it, upgrading older files, refusing newer
 * ones, moving it, deleting it, and its permissions and journal mode. Small helpers turn a file's
 * schema, bytes and folder into plain values that can be compared, or build a file with an older
 * schema. The upgrade tests write such a file through a direct SqliteConnection, drop that
 * connection, let JobDatabase open the file, and then look at the stored result directly again.
 * The open handle, the hooks and the folder setting belong to JobDatabase as a whole and outlive a
 * single test, so cleanup() closes and resets them after every test and data row.
 */
#include "db_test_util.h"
#include "rclone_server.h"

#include "db/db_job_group_info.h"
#include "db/job.h"
#include "db/schema.h"
#include "db/sqlite_connection.h"
#include "db/preferences.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace {
// "name type notnull default pk" of every column, sorted by name, so that
// files whose columns were added in another order compare equal.
QStringList columnsOf(SqliteConnection &c, const QString &table)
{
    // A table that does not exist gives no rows and so an empty list, which then differs from any
    // real column list.
    QStringList out;
    for (const DbRow &r : c.query(QStringLiteral("PRAGMA table_info(\"%1\")").arg(table))) {
        // SQLite reports a default as SQL text and a missing default as NULL. NULL becomes "-", so
        // "TEXT 0 - 0" (no default) stays distinct from "TEXT 0 '' 0" (the empty string as
        // default). The values go through one arg() call, so a percent sign inside a value is not
        // taken for a placeholder.
        out << QStringLiteral("%1 %2 %3 %4 %5")
                   .arg(r.value(QStringLiteral("name")).toString(), r.value(QStringLiteral("type")).toString(),
                        r.value(QStringLiteral("notnull")).toString(),
                        r.value(QStringLiteral("dflt_value")).isValid() ? r.value(QStringLiteral("dflt_value")).toString()
                                                                        : QStringLiteral("-"),
                        r.value(QStringLiteral("pk")).toString());
    }
    // table_info lists columns in the order they were added, and an upgraded file has its newer
    // columns at the end. Without the sort it could not match a new file.
    out.sort();
    return out;
}

QStringList tablesOf(SqliteConnection &c)
{
    // AUTOINCREMENT makes SQLite add its own sqlite_sequence table; the name filter keeps that one
    // out of the list. The names come back in binary order, capitals first, so "TransferredItem"
    // stands before "batch_job".
    QStringList out;
    for (const DbRow &r : c.query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT "
                                                 "LIKE 'sqlite_%' ORDER BY name")))
        out << r.value(QStringLiteral("name")).toString();
    return out;
}

QByteArray fileHash(const QString &path)
{
    // A file that cannot be opened gives an empty array, which no real digest equals, as a SHA-256
    // digest is 32 bytes long.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// The tables of a file written at an older schema version, as releases of
// that version created them.
QStringList oldSchema(int v, bool jobGroupHasJobName)
{
    // Builds each CREATE statement by appending the columns of every version up to v, and leaves
    // the bracket open until the last one is added. For v = 4 the job table gets the additions of
    // 2, 3 and 4 but not those of 13 and 14.
    QString job = QStringLiteral(
        "CREATE TABLE job (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT, type INTEGER, lastUpdated TEXT, "
        "lastExecution TEXT, created TEXT, srcRemote TEXT, srcPath TEXT, dstRemote TEXT, dstPath TEXT, configJson TEXT");
    if (v >= 2)
        job += QStringLiteral(", anotherAddTargetList TEXT");
    if (v >= 3)
        job += QStringLiteral(", isChildJob TEXT, parentId TEXT");
    if (v >= 4)
        job += QStringLiteral(", connectionName TEXT");
    if (v >= 13)
        job += QStringLiteral(", createFolderName TEXT, createFolderAutoGenerate INTEGER");
    if (v >= 14)
        job += QStringLiteral(", renameNewName TEXT");
    QString history = QStringLiteral("CREATE TABLE history (id INTEGER PRIMARY KEY AUTOINCREMENT, jobId INTEGER, "
                                     "startTime TEXT, elapsedTime INTEGER, status TEXT, numFiles INTEGER, "
                                     "numBytes INTEGER");
    if (v >= 6)
        history += QStringLiteral(", executionType INTEGER DEFAULT 0, failureDetails TEXT");
    // The job table must stay first and history second: failedUpgradeLeavesTheFileAsItWas() takes
    // first() to get a file with a job table and nothing else.
    QStringList out{job + QLatin1Char(')'), history + QLatin1Char(')')};
    if (v >= 7)
        out << QStringLiteral(
            "CREATE TABLE mounts (id INTEGER PRIMARY KEY AUTOINCREMENT, rcloneInfo TEXT, remoteName TEXT, "
            "remotePath TEXT, mountPoint TEXT, mountCmdType TEXT, volumeName TEXT, networkMode INTEGER DEFAULT 0, "
            "allowOther INTEGER DEFAULT 0, allowNonEmpty INTEGER DEFAULT 0, vfsCacheMode TEXT, vfsCacheMaxSize TEXT, "
            "vfsCacheMaxAge TEXT, vfsDirCacheTime TEXT, readOnly INTEGER DEFAULT 0, vfsFilePerms TEXT, "
            "vfsDirPerms TEXT, status TEXT, lastError TEXT, autoMount INTEGER DEFAULT 0)");
    // The two group tables first appear at version 8, and the later columns of JobGroupInfo are
    // appended step by step. connectionName is left out at every version here, so it is up to the
    // upgrade to supply it, even for a file at version 20.
    if (v >= 8) {
        QString group = QStringLiteral(
            "CREATE TABLE JobGroupInfo (id INTEGER PRIMARY KEY AUTOINCREMENT, sessionId TEXT NOT NULL, "
            "jobGroupIdString TEXT UNIQUE NOT NULL, srcRemote TEXT, srcPath TEXT, dstRemote TEXT, dstPath TEXT, "
            "jobGroupType TEXT, startTime TEXT NOT NULL, totalBytes INTEGER DEFAULT 0, transfers INTEGER DEFAULT 0, "
            "totalTransfers INTEGER DEFAULT 0, transferTime REAL DEFAULT 0.0, errors INTEGER DEFAULT 0, "
            "visible INTEGER DEFAULT 1");
        if (v >= 9)
            group += QStringLiteral(", bytes INTEGER DEFAULT 0");
        if (v >= 10)
            group += QStringLiteral(", speed REAL DEFAULT 0.0");
        if (v >= 11)
            group += QStringLiteral(", isCancelJob INTEGER DEFAULT 0");
        if (v >= 12)
            group += QStringLiteral(", jobManagerJobId INTEGER");
        // jobName normally comes with version 12. The flag adds it to an earlier table too, which
        // gives a file whose version number says the column is missing although it is there.
        if (v >= 12 || jobGroupHasJobName)
            group += QStringLiteral(", jobName TEXT");
        if (v >= 18)
            group += QStringLiteral(", isDirectory INTEGER, isOutcomeUnknown INTEGER DEFAULT 0, lastError TEXT");
        if (v >= 19)
            group += QStringLiteral(", isDryRun INTEGER DEFAULT 0");
        if (v >= 20)
            group += QStringLiteral(", retryOfId INTEGER");
        out << group + QLatin1Char(')');
        // The foreign key clause has to come after the last column, so the column of version 18 is
        // put in between the two fixed parts of the statement.
        out << QStringLiteral(
                   "CREATE TABLE TransferredItem (id INTEGER PRIMARY KEY AUTOINCREMENT, jobGroupInfoId INTEGER NOT NULL, "
                   "error TEXT, name TEXT, size INTEGER, bytes INTEGER, checked INTEGER, started_at TEXT, completed_at TEXT, "
                   "original_group_field TEXT")
                   + (v >= 18 ? QStringLiteral(", what TEXT") : QString())
                   + QStringLiteral(", FOREIGN KEY (jobGroupInfoId) REFERENCES JobGroupInfo(id) ON DELETE CASCADE)");
    }
    if (v >= 15) {
        QString batch = QStringLiteral("CREATE TABLE batch_job (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, "
                                       "stepsJson TEXT, created TEXT, lastExecution TEXT, connectionName TEXT");
        // These columns carry defaults, so a batch row inserted with a title alone still reads as
        // unscheduled, with scheduleEnabled at 0.
        if (v >= 17)
            batch += QStringLiteral(", scheduleEnabled INTEGER DEFAULT 0, scheduleMinutes TEXT DEFAULT '', "
                                    "scheduleHours TEXT DEFAULT '', scheduleDaysOfWeek TEXT DEFAULT '', "
                                    "scheduleDaysOfMonth TEXT DEFAULT '', scheduleMonths TEXT DEFAULT ''");
        out << batch + QLatin1Char(')');
    }
    if (v >= 16)
        out << QStringLiteral(
            "CREATE TABLE batch_job_history (id INTEGER PRIMARY KEY AUTOINCREMENT, batchJobId INTEGER NOT NULL, "
            "startTime TEXT, endTime TEXT, elapsedTime INTEGER, status TEXT, stepsCompleted INTEGER, totalSteps "
            "INTEGER, failedStepId TEXT, errorMessage TEXT, executionLog TEXT, FOREIGN KEY (batchJobId) REFERENCES "
            "batch_job(id) ON DELETE CASCADE)");
    return out;
}

// Makes a read-only folder; as root (which ignores modes) the folder is made
// immutable instead. False when neither works here.
bool makeReadOnly(const QString &folder, bool readOnly)
{
    // Taking away the write bit is enough for an ordinary user. The execute bit stays on in both
    // cases, as without it the entries of a folder cannot be reached.
    if (geteuid() != 0)
        return QFile::setPermissions(folder, readOnly ? QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                                      : QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                            | QFileDevice::ExeOwner);
    // execute() gives a negative number when chattr cannot be started, so a missing tool and a
    // file system that refuses the flag both end as false. The caller has to lift the flag again,
    // or the folder can neither be written to nor removed.
    return QProcess::execute(QStringLiteral("chattr"), {readOnly ? QStringLiteral("+i") : QStringLiteral("-i"), folder})
           == 0;
}

QStringList filesIn(const QString &folder)
{
    // Hidden files are listed as well, so a leftover whose name begins with a dot also counts as
    // something left behind.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}
} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data supplies
// the rows for the slot of the same name, which then runs once for each row.
class TestJobDatabase : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once, before the first test. It points the Documents location at a folder beside the
    // test's configuration folder, so that a database falling back to Documents does not land in
    // the real one.
    void initTestCase()
    {
        // The Documents folder of this test's private home.
        const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
        _documents = QDir(config).absoluteFilePath(QStringLiteral("../Documents"));
        // canonicalFilePath() returns an empty string for a path that does not exist, so the
        // folder is made first. The canonical form also drops the "..", which lets the tests
        // compare paths as plain text.
        QDir().mkpath(_documents);
        _documents = QFileInfo(_documents).canonicalFilePath();
        QFile dirs(config + QStringLiteral("/user-dirs.dirs"));
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        dirs.write(QStringLiteral("XDG_DOCUMENTS_DIR=\"%1\"\n").arg(_documents).toUtf8());
        // Closing writes out the buffered text. QStandardPaths reads user-dirs.dirs on the next
        // line and would otherwise find it empty.
        dirs.close();
        QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), _documents);
    }

    // Runs after every test and every data row, also after a failed one, so it must not count on
    // how far the test got.
    void cleanup()
    {
        // The handle is closed before the file is removed, as otherwise the next test would be
        // given the connection to the deleted file.
        awaitTask(JobDatabase::close());
        // A hook left in place would make the next relocation fail for no visible reason, for
        // instance the "copy fails" hook in the row that follows it.
        JobDatabase::setRelocationCopyHook(nullptr);
        JobDatabase::setOtherWindowsRunning(nullptr);
        JobDatabase::setFolderSetting(nullptr, nullptr);
        // Tests that end up in Documents leave their file there. With it gone, the next one starts
        // from a new file and not from old rows.
        QFile::remove(QDir(_documents).filePath(JobDatabase::fileName()));
    }

    // Opens a database with no folder chosen, then checks where it was put, that the folder was
    // written to the settings, and the complete schema of the new file.
    void newFileInDocumentsHasTheCurrentSchema()
    {
        TestEnv::freshPreferences();
        auto db = awaitTask(JobDatabase::database());
        QCOMPARE(db->path(), QDir(_documents).filePath(QStringLiteral("tarn_vale.db")));
        QCOMPARE(Preferences::instance().getString(QStringLiteral("tarn.databaseFolder")).value_or(QString()),
                 _documents);
        // A second use gets the same handle.
        QCOMPARE(awaitTask(JobDatabase::database()).get(), db.get());

        // db still holds the handle object after the close, so its path can be used to open the
        // same file directly.
        awaitTask(JobDatabase::close());
        auto c = SqliteConnection::open(db->path());
        QCOMPARE(c->userVersion(), JobDatabaseSchema::kVersion);
        QCOMPARE(tablesOf(*c), (QStringList{"JobGroupInfo", "TransferredItem", "batch_job", "batch_job_history",
                                            "history", "job", "mounts"}));
        // Each entry has the form of columnsOf() and stands in its sort order, capitals before
        // small letters. "speed REAL 0 0.0 0" is a nullable column with default 0.0 outside the
        // primary key. "id INTEGER 0 - 1" has 0 for notnull because SQLite reports only a declared
        // NOT NULL there. A schema change has to be entered here as well.
        const QMap<QString, QStringList> expected{
            {"job",
             {"anotherAddTargetList TEXT 0 - 0", "configJson TEXT 0 - 0", "connectionName TEXT 0 - 0",
              "createFolderAutoGenerate INTEGER 0 - 0", "createFolderName TEXT 0 - 0", "created TEXT 0 - 0",
              "dstPath TEXT 0 - 0", "dstRemote TEXT 0 - 0", "id INTEGER 0 - 1", "isChildJob TEXT 0 - 0",
              "lastExecution TEXT 0 - 0", "lastUpdated TEXT 0 - 0", "parentId TEXT 0 - 0", "renameNewName TEXT 0 - 0",
              "srcPath TEXT 0 - 0", "srcRemote TEXT 0 - 0", "title TEXT 0 - 0", "type INTEGER 0 - 0"}},
            {"history",
             {"elapsedTime INTEGER 0 - 0", "executionType INTEGER 0 - 0", "failureDetails TEXT 0 - 0",
              "id INTEGER 0 - 1", "jobId INTEGER 0 - 0", "numBytes INTEGER 0 - 0", "numFiles INTEGER 0 - 0",
              "startTime TEXT 0 - 0", "status TEXT 0 - 0"}},
            {"mounts",
             {"allowNonEmpty INTEGER 0 0 0", "allowOther INTEGER 0 0 0", "autoMount INTEGER 0 0 0", "id INTEGER 0 - 1",
              "lastError TEXT 0 - 0", "mountCmdType TEXT 0 - 0", "mountPoint TEXT 0 - 0", "networkMode INTEGER 0 0 0",
              "rcloneInfo TEXT 0 - 0", "readOnly INTEGER 0 0 0", "remoteName TEXT 0 - 0", "remotePath TEXT 0 - 0",
              "status TEXT 0 - 0", "vfsCacheMaxAge TEXT 0 - 0", "vfsCacheMaxSize TEXT 0 - 0",
              "vfsCacheMode TEXT 0 - 0", "vfsDirCacheTime TEXT 0 - 0", "vfsDirPerms TEXT 0 - 0",
              "vfsFilePerms TEXT 0 - 0", "volumeName TEXT 0 - 0"}},
            {"JobGroupInfo",
             {"bytes INTEGER 0 0 0", "connectionName TEXT 0 - 0", "dstPath TEXT 0 - 0", "dstRemote TEXT 0 - 0",
              "errors INTEGER 0 0 0",
              "id INTEGER 0 - 1", "isCancelJob INTEGER 0 0 0", "isDirectory INTEGER 0 - 0",
              "isDryRun INTEGER 0 0 0", "isOutcomeUnknown INTEGER 0 0 0", "jobGroupIdString TEXT 1 - 0", "jobGroupType TEXT 0 - 0",
              "jobManagerJobId INTEGER 0 - 0", "jobName TEXT 0 - 0", "lastError TEXT 0 - 0", "retryOfId INTEGER 0 - 0",
              "sessionId TEXT 1 - 0", "speed REAL 0 0.0 0", "srcPath TEXT 0 - 0", "srcRemote TEXT 0 - 0",
              "startTime TEXT 1 - 0", "totalBytes INTEGER 0 0 0", "totalTransfers INTEGER 0 0 0",
              "transferTime REAL 0 0.0 0", "transfers INTEGER 0 0 0", "visible INTEGER 0 1 0"}},
            {"TransferredItem",
             {"bytes INTEGER 0 - 0", "checked INTEGER 0 - 0", "completed_at TEXT 0 - 0", "error TEXT 0 - 0",
              "id INTEGER 0 - 1", "jobGroupInfoId INTEGER 1 - 0", "name TEXT 0 - 0", "original_group_field TEXT 0 - 0",
              "size INTEGER 0 - 0", "started_at TEXT 0 - 0", "what TEXT 0 - 0"}},
            {"batch_job",
             {"connectionName TEXT 0 - 0", "created TEXT 0 - 0", "id INTEGER 0 - 1", "lastExecution TEXT 0 - 0",
              "scheduleDaysOfMonth TEXT 0 '' 0", "scheduleDaysOfWeek TEXT 0 '' 0", "scheduleEnabled INTEGER 0 0 0",
              "scheduleHours TEXT 0 '' 0", "scheduleMinutes TEXT 0 '' 0", "scheduleMonths TEXT 0 '' 0",
              "stepsJson TEXT 0 - 0", "title TEXT 1 - 0"}},
            {"batch_job_history",
             {"batchJobId INTEGER 1 - 0", "elapsedTime INTEGER 0 - 0", "endTime TEXT 0 - 0",
              "errorMessage TEXT 0 - 0", "executionLog TEXT 0 - 0", "failedStepId TEXT 0 - 0", "id INTEGER 0 - 1",
              "startTime TEXT 0 - 0", "status TEXT 0 - 0", "stepsCompleted INTEGER 0 - 0", "totalSteps INTEGER 0 - 0"}},
        };
        // Only the tables named in the map are compared; that there are no others was settled by
        // the tablesOf() check above.
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QCOMPARE(columnsOf(*c, it.key()), it.value());
        // The unique group id and the two cascading foreign keys.
        QCOMPARE(c->query(QStringLiteral("SELECT 1 FROM pragma_index_list('JobGroupInfo') WHERE \"unique\" = 1")).size(), 1);
        for (const auto &[table, parent] : {std::pair{"TransferredItem", "JobGroupInfo"}, std::pair{"batch_job_history", "batch_job"}}) {
            const auto fks = c->query(QStringLiteral("SELECT * FROM pragma_foreign_key_list('%1')").arg(QLatin1String(table)));
            QCOMPARE(fks.size(), 1);
            QCOMPARE(fks.first().value(QStringLiteral("table")).toString(), QLatin1String(parent));
            QCOMPARE(fks.first().value(QStringLiteral("on_delete")).toString(), QStringLiteral("CASCADE"));
        }
    }

    // When the chosen folder cannot be used, the database opens in Documents while the setting
    // keeps the user's choice, so a later open can try that folder again.
    void unusableFolderFallsBackToDocumentsForThisOpen()
    {
        TestEnv::freshPreferences();
        QTemporaryDir tmp;
        // A plain file stands where the parent folder would have to be, so "file/sub" cannot be
        // created by any user. Missing write permission would not stop root.
        QFile blocker(tmp.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString bad = tmp.filePath(QStringLiteral("file/sub"));
        // The blanks around the path are deliberate: the last check wants the setting back
        // character for character, neither trimmed nor replaced by the Documents path.
        Preferences::instance().setString(QStringLiteral("tarn.databaseFolder"), QStringLiteral("  %1 ").arg(bad));
        auto db = awaitTask(JobDatabase::database());
        QCOMPARE(db->path(), QDir(_documents).filePath(QStringLiteral("tarn_vale.db")));
        QCOMPARE(*Preferences::instance().getString(QStringLiteral("tarn.databaseFolder")), QStringLiteral("  %1 ").arg(bad));
    }

    void upgradesReachTheCurrentSchema_data()
    {
        // Each row names a starting version for oldSchema(). Version 1 lacks all later tables, 8
        // is the first with the group tables, 14 the last without batch_job, and 16 has batch_job
        // but not its schedule columns.
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("jobGroupHasJobName");
        QTest::newRow("1") << 1 << false;
        QTest::newRow("4") << 4 << false;
        QTest::newRow("8") << 8 << false;
        QTest::newRow("9") << 9 << false;
        // SQLite refuses to add a column that already exists, so this upgrade has to look for
        // jobName before adding it.
        QTest::newRow("11, jobName already there") << 11 << true;
        QTest::newRow("14") << 14 << false;
        QTest::newRow("16") << 16 << false;
        QTest::newRow("17") << 17 << false;
        QTest::newRow("18") << 18 << false;
        QTest::newRow("20") << 20 << false;
    }
    // Builds a file at the given version, opens it through the fixture, and then compares its
    // columns with those of a new file and its rows with the values the upgrade is expected to
    // fill in.
    void upgradesReachTheCurrentSchema()
    {
        QFETCH(int, version);
        QFETCH(bool, jobGroupHasJobName);

        // The reference: a new file.
        QTemporaryDir fresh;
        // One line per table, in the order of tableNames(). The list of the upgraded file is built
        // the same way, so a mismatch shows which table differs.
        QStringList freshColumns;
        {
            auto c = SqliteConnection::open(fresh.filePath(QStringLiteral("new.db")));
            JobDatabaseSchema::prepare(*c);
            for (const QString &t : JobDatabaseSchema::tableNames())
                freshColumns << t + QStringLiteral(": ") + columnsOf(*c, t).join(QStringLiteral(", "));
        }

        DbFolderFixture f;
        {
            // The inner block drops this direct connection before the database is opened for the
            // upgrade, so the two do not compete for the file.
            auto c = SqliteConnection::open(f.dbPath());
            for (const QString &statement : oldSchema(version, jobGroupHasJobName))
                c->exec(statement);
            // The ids follow the order of insertion: 'plain' is 1, and from version 4 on 'old
            // name' is 2 and 'other' is 3. The checks on jobs.at(1) and jobs.at(2) rely on that.
            c->execute(QStringLiteral("INSERT INTO job (title, type) VALUES ('plain', 7)"));
            if (version >= 4)
                c->execute(QStringLiteral("INSERT INTO job (title, connectionName) VALUES ('old name', 'INTERNAL Rclone'), "
                                          "('other', 'NAS')"));
            c->execute(QStringLiteral("INSERT INTO history (jobId, status) VALUES (1, 'completed')"));
            // Both rows name only columns that exist since version 8, so the same statements fit
            // every later version. The item refers to group 1, the only one in the file.
            if (version >= 8) {
                c->execute(QStringLiteral("INSERT INTO JobGroupInfo (sessionId, jobGroupIdString, startTime) VALUES "
                                          "('s1', 'job/3', '2026-01-01T10:00:00.000')"));
                c->execute(QStringLiteral("INSERT INTO TransferredItem (jobGroupInfoId, name, checked) VALUES (1, "
                                          "'a.txt', 1)"));
            }
            if (version >= 15)
                c->execute(QStringLiteral("INSERT INTO batch_job (title) VALUES ('b')"));
            // Set last, once tables and rows are in place: this number, not the shape of the
            // tables, states the age of the file.
            c->setUserVersion(version);
        }

        // First use of the prepared file, so the upgrade happens here. The direct checks further
        // down find its result on disk.
        f.db();
        if (version >= 8) {
            // The older row reads back, its file with it; that it may have
            // been a folder is kept open.
            const QList<JobGroupInfoPtr> groups = awaitTask(DbJobGroupInfo::loadCompletedJobGroups());
            QCOMPARE(groups.size(), 1);
            QCOMPARE(groups.first()->jobGroupIdString, QStringLiteral("job/3"));
            // The column is NULL in an older row, which is read as "not recorded" and not as
            // false.
            QVERIFY(!groups.first()->isDirectoryRecorded);
            QVERIFY(!groups.first()->isOutcomeUnknown);
            QVERIFY(!groups.first()->isDryRun);
            // Without a stored retryOfId there is no earlier group to point to, so the weak
            // reference stays empty.
            QVERIFY(groups.first()->retryOf.expired());
            // Which connection ran it was not recorded: not known, never
            // taken for the one selected now.
            QCOMPARE(groups.first()->connectionName, QString());
            QCOMPARE(groups.first()->transferredItemMap.keys(), QStringList{"a.txt"});
        }
        // After the close the file is read through a new connection, so the checks see what was
        // stored and not what the open handle holds in memory.
        awaitTask(JobDatabase::close());
        auto c = SqliteConnection::open(f.dbPath());
        QCOMPARE(c->userVersion(), JobDatabaseSchema::kVersion);
        QStringList upgradedColumns;
        for (const QString &t : JobDatabaseSchema::tableNames())
            upgradedColumns << t + QStringLiteral(": ") + columnsOf(*c, t).join(QStringLiteral(", "));
        // Older files have history.executionType with a default of 0; new
        // files declare it without one.
        freshColumns[1].replace(QStringLiteral("executionType INTEGER 0 - 0"), QStringLiteral("executionType INTEGER 0 0 0"));
        // The replacement above works on entry 1 and so needs history to be second in
        // tableNames(). If that order changes, the text is not found there and this comparison
        // fails. The default is expected for every starting version, whether oldSchema() declared
        // the column or the upgrade added it.
        QCOMPARE(upgradedColumns, freshColumns);

        const auto jobs = c->query(QStringLiteral("SELECT * FROM job ORDER BY id"));
        const DbRow plain = jobs.first();
        // Below version 4 the job row had no connection at all and is given "Embedded Rclone". At
        // version 4 the stored name "INTERNAL Rclone" has to become "Embedded Rclone", while "NAS"
        // must stay as it is.
        if (version < 4) {
            QCOMPARE(plain.value(QStringLiteral("anotherAddTargetList")).toString(), QStringLiteral("[]"));
            QCOMPARE(plain.value(QStringLiteral("isChildJob")).toString(), QStringLiteral("false"));
            QCOMPARE(plain.value(QStringLiteral("connectionName")).toString(), QStringLiteral("Embedded Rclone"));
        } else if (version < 5) {
            QCOMPARE(jobs.at(1).value(QStringLiteral("connectionName")).toString(), QStringLiteral("Embedded Rclone"));
            QCOMPARE(jobs.at(2).value(QStringLiteral("connectionName")).toString(), QStringLiteral("NAS"));
        }
        const auto history = c->query(QStringLiteral("SELECT executionType FROM history"));
        // The history row was inserted without this value, so the 0 comes from the column's
        // default.
        QCOMPARE(history.first().value(QStringLiteral("executionType")).toLongLong(), 0);
        if (version >= 8) {
            const auto group = c->query(
                QStringLiteral("SELECT bytes, speed, isCancelJob, isDirectory, isOutcomeUnknown, lastError FROM JobGroupInfo"));
            QCOMPARE(group.first().value(QStringLiteral("bytes")).toLongLong(), 0);
            QCOMPARE(group.first().value(QStringLiteral("isCancelJob")).toLongLong(), 0);
            // Whether an older row was a folder is not known: NULL, never "a file".
            QVERIFY(!group.first().value(QStringLiteral("isDirectory")).isValid());
            QCOMPARE(group.first().value(QStringLiteral("isOutcomeUnknown")).toLongLong(), 0);
            QVERIFY(!group.first().value(QStringLiteral("lastError")).isValid());
            QVERIFY(!c->query(QStringLiteral("SELECT what FROM TransferredItem")).first().value(QStringLiteral("what")).isValid());
        }
        if (version >= 15) {
            const auto batch = c->query(QStringLiteral("SELECT scheduleEnabled, scheduleMinutes FROM batch_job"));
            QCOMPARE(batch.first().value(QStringLiteral("scheduleEnabled")).toLongLong(), 0);
            QCOMPARE(batch.first().value(QStringLiteral("scheduleMinutes")).toString(), QString(""));
        }
    }

    // An upgrade that fails partway must take back everything it did. If the version number or
    // some of the columns stayed behind, the next open would start from a state that no step
    // expects.
    void failedUpgradeLeavesTheFileAsItWas()
    {
        DbFolderFixture f;
        {
            // A version-4 file without its history table: the upgrade cannot
            // add the history columns.
            auto c = SqliteConnection::open(f.dbPath());
            c->exec(oldSchema(4, false).first());
            c->execute(QStringLiteral("INSERT INTO job (title) VALUES ('kept')"));
            c->setUserVersion(4);
        }
        // Taken after the block has dropped its connection, so the hash covers the finished file.
        const QByteArray before = fileHash(f.dbPath());
        QVERIFY_THROWS_EXCEPTION(DbError, awaitTask(JobDatabase::database()));
        // Equal bytes are a stronger demand than equal rows: nothing may have been written to the
        // main file for good.
        QCOMPARE(fileHash(f.dbPath()), before);
        auto c = SqliteConnection::open(f.dbPath());
        QCOMPARE(c->userVersion(), 4);
        // createFolderName belongs to version 13, so finding it here would mean that a part of the
        // upgrade had been kept.
        QVERIFY(!JobDatabaseSchema::columnExists(*c, QStringLiteral("job"), QStringLiteral("createFolderName")));
    }

    void newerFileIsRefusedAndLeftUnchanged()
    {
        DbFolderFixture f;
        {
            auto c = SqliteConnection::open(f.dbPath());
            // The table has a column this program does not know, as a later version might add.
            // Upgrading or rewriting such a file could lose data.
            c->exec(QStringLiteral("CREATE TABLE job (id INTEGER PRIMARY KEY, title TEXT, futureColumn TEXT)"));
            c->execute(QStringLiteral("INSERT INTO job (title) VALUES ('from the future')"));
            c->setUserVersion(JobDatabaseSchema::kVersion + 1);
        }
        const QByteArray before = fileHash(f.dbPath());
        // The hash covers only the database file. The list of names also shows a journal or WAL
        // file that the refused open might have left beside it.
        const QStringList filesBefore = filesIn(f.folder());
        // A try block takes the place of the exception macro because the message is checked too:
        // it has to name the version found in the file, which is kVersion + 1.
        try {
            awaitTask(JobDatabase::database());
            QFAIL("a file of a later version was opened");
        } catch (const DbError &e) {
            QVERIFY2(e.message().contains(QStringLiteral("version %1").arg(JobDatabaseSchema::kVersion + 1)),
                     qPrintable(e.message()));
        }
        // Refused again on the next use, never half-open.
        QVERIFY_THROWS_EXCEPTION(DbError, awaitTask(Job::getAll()));
        QCOMPARE(fileHash(f.dbPath()), before);
        QCOMPARE(filesIn(f.folder()), filesBefore);
    }

    // Several processes meet an empty folder together. Each has to end up with the same complete
    // schema, and none may replace the file or lose the row of another.
    void processesOpeningANewFileAtOnceShareOneDatabase()
    {
        QTemporaryDir dir;
        const QString opener = QStringLiteral(TARN_TEST_BIN_DIR "/tarn_db_opener");
        // A QProcess can be neither copied nor moved, so the vector holds pointers to them.
        std::vector<std::unique_ptr<QProcess>> procs;
        for (int i = 0; i < 4; ++i) {
            procs.push_back(std::make_unique<QProcess>());
            procs.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // start() returns at once, so all four are launched before the first is waited for.
            // Waiting inside this loop would run them one after another and test nothing.
            procs.back()->start(opener, {dir.path(), QStringLiteral("job %1").arg(i)});
        }
        for (auto &p : procs) {
            QVERIFY(p->waitForFinished(30000));
            QCOMPARE(p->exitStatus(), QProcess::NormalExit);
            QCOMPARE(p->exitCode(), 0);
        }
        auto c = SqliteConnection::open(QDir(dir.path()).filePath(QStringLiteral("tarn_vale.db")));
        QCOMPARE(c->userVersion(), JobDatabaseSchema::kVersion);
        QCOMPARE(tablesOf(*c).size(), 7);
        // Each process is given a title of its own, "job 0" to "job 3", and is expected to add one
        // row. Fewer than four means that a write went to a file that was later replaced, or
        // failed.
        QCOMPARE(c->query(QStringLiteral("SELECT id FROM job")).size(), 4);
        QCOMPARE(c->integrityCheck(), QStringLiteral("ok"));
    }

    void relocation_data()
    {
        QTest::addColumn<QString>("situation");
        // moved tells whether the file changes place, while an empty code means that the call
        // reports success. The first two rows are successes without a move, as there is nothing to
        // do.
        QTest::addColumn<bool>("moved");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("messageStart");
        QTest::newRow("empty text") << "empty" << false << "" << "";
        QTest::newRow("same folder written differently") << "same" << false << "" << "";
        QTest::newRow("new folder") << "new" << true << "" << "";
        QTest::newRow("read-only folder") << "readonly" << false << "permission_denied"
                                          << "Destination folder is not writable: ";
        QTest::newRow("destination has a database") << "existing" << false << "unknown_error"
                                                     << "Failed to move database file: ";
        QTest::newRow("copy fails") << "copyfails" << false << "unknown_error" << "Failed to move database file: ";
        QTest::newRow("copy is damaged") << "damaged" << false << "unknown_error" << "Failed to move database file: ";
        QTest::newRow("other windows open") << "windows" << false << "unknown_error"
                                            << "The database cannot be moved while other Tarnvale windows are open";
    }
    // Each situation prepares its obstacle, runs one relocation, and then checks the result, the
    // stored setting, the file in use and the saved job. "new" has no branch of its own, as the
    // default target is already what it needs.
    void relocation()
    {
        QFETCH(QString, situation);
        QFETCH(bool, moved);
        QFETCH(QString, code);
        QFETCH(QString, messageStart);

        DbFolderFixture f;
        Job job;
        job.setTitle(QStringLiteral("keep me"));
        // The insert opens the database, so there is a file with content to move.
        const qint64 jobId = awaitTask(Job::insert(job));
        QTemporaryDir other;
        // Neither "moved" nor "moved/here" exists yet, so a successful move has to create both
        // levels.
        QString target = other.filePath(QStringLiteral("moved/here"));
        QByteArray existingHash;
        bool readOnly = false;
        if (situation == QLatin1String("empty")) {
            target = QStringLiteral("   ");
        } else if (situation == QLatin1String("same")) {
            target = f.folder() + QStringLiteral("/./");
        } else if (situation == QLatin1String("readonly")) {
            // The folder itself has to exist to be made read-only, so here the target is the
            // temporary folder and not the missing path below it.
            target = other.path();
            if (!makeReadOnly(target, true))
                QSKIP("cannot make a read-only folder here");
            readOnly = true;
        } else if (situation == QLatin1String("existing")) {
            QDir().mkpath(target);
            // A database that was already at the target belongs to someone else. It is hashed
            // after closing, and the hash is compared once the move has been refused.
            auto c = SqliteConnection::open(QDir(target).filePath(QStringLiteral("tarn_vale.db")));
            c->exec(QStringLiteral("CREATE TABLE unrelated (x)"));
            c->close();
            existingHash = fileHash(QDir(target).filePath(QStringLiteral("tarn_vale.db")));
        } else if (situation == QLatin1String("copyfails")) {
            JobDatabase::setRelocationCopyHook([](const QString &) { throw DbError(QStringLiteral("disk full")); });
        } else if (situation == QLatin1String("damaged")) {
            // Cuts the file in half at the path given to the hook. Copying has then raised no
            // error, so only a check of the copy itself can notice the damage before the old file
            // is given up.
            JobDatabase::setRelocationCopyHook([](const QString &path) {
                QFile copy(path);
                QVERIFY(copy.open(QIODevice::ReadWrite));
                QVERIFY(copy.resize(copy.size() / 2));
            });
        } else if (situation == QLatin1String("windows")) {
            JobDatabase::setOtherWindowsRunning([] { return true; });
        }
        const QString oldPath = f.dbPath();

        const bool ok = awaitTask(JobDatabase::relocateDatabaseTo(target));
        // Write access is given back before the first check, because a failing QCOMPARE leaves the
        // function at once and the temporary folder could then not be removed.
        if (readOnly)
            makeReadOnly(target, false);
        QCOMPARE(ok, code.isEmpty());
        if (!ok) {
            QCOMPARE(JobDatabase::lastRelocateErrorCode(), code);
            QVERIFY2(JobDatabase::lastRelocateErrorMessage().startsWith(messageStart),
                     qPrintable(JobDatabase::lastRelocateErrorMessage()));
            if (situation == QLatin1String("readonly"))
                QCOMPARE(JobDatabase::lastRelocateErrorMessage(), messageStart + target);
        }

        // Read before database() is called, because opening can write this setting itself, as the
        // first test shows for Documents.
        const QString folderSetting = *Preferences::instance().getString(QStringLiteral("tarn.databaseFolder"));
        auto db = awaitTask(JobDatabase::database());
        if (moved) {
            const QString newPath = QDir(target).filePath(QStringLiteral("tarn_vale.db"));
            QCOMPARE(folderSetting, target);
            QCOMPARE(db->path(), newPath);
            // A move must not leave a second copy behind: the old file is gone once the new one is
            // in use.
            QVERIFY(!QFile::exists(oldPath));
            QCOMPARE(filesIn(target).filter(QStringLiteral(".tmp")), QStringList());
        } else {
            QCOMPARE(folderSetting, f.folder());
            QCOMPARE(db->path(), oldPath);
            // For "existing" the target still holds the foreign file, unchanged. "same" is left
            // out of the check for leftovers because its target is the folder of the live
            // database.
            if (situation == QLatin1String("existing")) {
                QCOMPARE(fileHash(QDir(target).filePath(QStringLiteral("tarn_vale.db"))), existingHash);
            } else if (situation != QLatin1String("same")) {
                // Nothing half-copied left behind.
                QCOMPARE(filesIn(QDir(target).exists() ? target : other.path()), QStringList());
            }
        }
        // The saved job is still there, in whichever file is in use.
        const Job back = awaitTask(Job::get(jobId));
        QCOMPARE(back.title().value_or(QString()), QStringLiteral("keep me"));
    }

    // The jobs, their paths and histories are the user's own: the database
    // file and its WAL companions are readable by their owner only, a file
    // made where the database was moved to too.
    void filesAreReadableByTheirOwnerOnly()
    {
        // With this mask a file created with the usual mode 0666 ends up as 0644, readable by
        // everyone. The test can then pass only if the database code narrows the mode itself.
        const mode_t oldMask = ::umask(022);
        // The mask applies to the whole process, so the guard puts it back even when a check
        // leaves the function early.
        const auto restore = qScopeGuard([oldMask] { ::umask(oldMask); });
        // Returns the names of the offending files and not just a yes or no, so that a failed
        // comparison against the empty list shows which file is too open.
        const auto othersMayRead = [](const QString &folder) {
            QStringList open;
            for (const QString &name : QDir(folder).entryList(QDir::Files)) {
                if (QFile::permissions(QDir(folder).filePath(name))
                    & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther))
                    open << name;
            }
            return open;
        };
        DbFolderFixture f;
        Job job;
        job.setTitle(QStringLiteral("private"));
        awaitTask(Job::insert(job));
        // Makes sure that a WAL file is present, as the permission check below would otherwise say
        // nothing about it.
        QVERIFY(QFile::exists(f.dbPath() + QStringLiteral("-wal")));
        QCOMPARE(othersMayRead(f.folder()), QStringList());

        QTemporaryDir other;
        QVERIFY(awaitTask(JobDatabase::relocateDatabaseTo(other.path())));
        // Writes once more after the move, so that the files SQLite creates in the new folder are
        // covered as well and not only the moved database.
        awaitTask(Job::insert(job));
        QVERIFY(QFile::exists(other.filePath(QStringLiteral("tarn_vale.db"))));
        QCOMPARE(othersMayRead(other.path()), QStringList());
    }

    // Writes made while the file moves land in the moved file: none is
    // reported stored and then lost.
    void writesDuringAMoveAreKept()
    {
        DbFolderFixture f;
        QTemporaryDir other;
        const QString target = other.filePath(QStringLiteral("moved"));
        // The tasks are kept and awaited at the end. A QCoro task starts running when it is
        // called, so these inserts are under way while the move begins.
        std::vector<QCoro::Task<qint64>> inserts;
        const auto insertOne = [](int i) {
            Job job;
            job.setTitle(QStringLiteral("job %1").arg(i));
            return Job::insert(job);
        };
        for (int i = 0; i < 10; ++i)
            inserts.push_back(insertOne(i));
        // Stays empty until the move has finished, which keeps "not done yet" apart from "failed".
        // The loop below runs on that difference.
        std::optional<bool> moved;
        QObject context;
        QCoro::connect(JobDatabase::relocateDatabaseTo(target), &context, [&moved](bool ok) { moved = ok; });
        int next = 10;
        while (!moved) {
            inserts.push_back(insertOne(next++));
            // Both the move and the inserts need the event loop to go on. The limit of 5 ms brings
            // control back soon, so that new inserts keep arriving during the move.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        // Ten more writes after the move show that the moved file is usable. If the loop ran 30
        // times, there are 10 + 30 + 10 = 50 inserts in all.
        for (int i = 0; i < 10; ++i)
            inserts.push_back(insertOne(next++));
        QVERIFY(*moved);
        QList<qint64> ids;
        for (auto &t : inserts)
            ids << awaitTask(std::move(t));
        // An insert gives -1 when nothing was stored, so no write may be turned away because of
        // the move.
        QVERIFY(!ids.contains(-1));
        auto db = awaitTask(JobDatabase::database());
        QCOMPARE(db->path(), QDir(target).filePath(QStringLiteral("tarn_vale.db")));
        const auto rows = awaitTask(db->query(QStringLiteral("SELECT id FROM job")));
        // The two counts catch a write that went to the old file: its id would be in the list, but
        // its row would be missing here.
        QCOMPARE(rows.size(), ids.size());
        for (qint64 id : std::as_const(ids))
            QCOMPARE(awaitTask(Job::get(id)).id(), std::optional<qint64>(id));
    }

    // WAL keeps its index in shared memory, which works only where every
    // user of the file runs on one machine: a file on a network or FUSE
    // file system keeps a rollback journal instead.
    void journalModeFollowsTheFileSystem()
    {
        {
            // The first part uses the ordinary test folder and expects WAL. Its block ends before
            // the mount is set up, so the two fixtures never exist together.
            DbFolderFixture local;
            const auto mode = awaitTask(local.db()->query(QStringLiteral("PRAGMA journal_mode")));
            QCOMPARE(mode.first().value(QStringLiteral("journal_mode")).toString(), QStringLiteral("wal"));
        }
        RcloneServer rclone;
        QVERIFY(rclone.start());
        QTemporaryDir mountPoint;
        const RcloneServer::Reply mounted = rclone.call(
            QStringLiteral("mount/mount"),
            {{"fs", "left:"}, {"mountPoint", mountPoint.path()}, {"vfsOpt", QJsonObject{{"CacheMode", 2}}}});
        // Mounting needs support from the system, which is often missing in containers. The test
        // is then skipped with the server's own answer as the reason.
        if (mounted.status != 200)
            QSKIP(qPrintable(QStringLiteral("no FUSE mount here: ") + QString::fromUtf8(mounted.body)));
        // Declared after the server and the mount folder, so it runs before both are destroyed:
        // the server is still there to take the call, and the folder is released before it is
        // removed.
        const auto unmount = qScopeGuard([&]() {
            rclone.call(QStringLiteral("mount/unmount"), {{"mountPoint", mountPoint.path()}});
        });
        {
            DbFolderFixture onMount;
            // The setting is changed before the database is first used in this block, so the
            // insert below creates the file on the mount and not in the fixture's folder.
            Preferences::instance().setString(JobDatabase::folderPreferenceKey(), mountPoint.path());
            Job job;
            job.setTitle(QStringLiteral("on the mount"));
            const qint64 id = awaitTask(Job::insert(job));
            const auto mode = awaitTask(onMount.db()->query(QStringLiteral("PRAGMA journal_mode")));
            // "delete" is SQLite's rollback journal, which is removed after each transaction and
            // needs no shared memory.
            QCOMPARE(mode.first().value(QStringLiteral("journal_mode")).toString(), QStringLiteral("delete"));
            QCOMPARE(awaitTask(Job::get(id)).title(), std::optional<QString>(QStringLiteral("on the mount")));
        }
    }

    // Deletion has to follow the file that is open and not the folder setting, which may name
    // another place by then.
    void resetDeletesTheOpenFile()
    {
        DbFolderFixture f;
        Job job;
        job.setTitle(QStringLiteral("secret"));
        awaitTask(Job::insert(job));
        // The app-lock reset clears the settings before deleting the file:
        // the folder setting then names another folder.
        QTemporaryDir elsewhere;
        // Has the same name as the database but lies in the folder the setting now points to. Code
        // that built the path from the setting would delete this file.
        const QString bystander = elsewhere.filePath(QStringLiteral("tarn_vale.db"));
        QFile b(bystander);
        QVERIFY(b.open(QIODevice::WriteOnly));
        b.write("not ours");
        b.close();
        Preferences::instance().setString(QStringLiteral("tarn.databaseFolder"), elsewhere.path());

        awaitTask(JobDatabase::deleteDatabase());
        // The whole folder has to be empty, so WAL companions, which can hold the same rows, must
        // be gone too.
        QCOMPARE(filesIn(f.folder()), QStringList());
        QVERIFY(QFile::exists(bystander));

        // The next use starts with an empty file.
        Preferences::instance().setString(QStringLiteral("tarn.databaseFolder"), f.folder());
        QVERIFY(awaitTask(Job::getAll()).isEmpty());
    }

    // With no open handle to go by, the folder setting decides which file is deleted.
    void resetWithoutAnOpenFileDeletesTheFileInTheFolder()
    {
        DbFolderFixture f;
        f.db();
        awaitTask(JobDatabase::close());
        // Confirms that the file is still there after the close, so its absence at the end is the
        // work of deleteDatabase().
        QVERIFY(QFile::exists(f.dbPath()));
        awaitTask(JobDatabase::deleteDatabase());
        QVERIFY(!QFile::exists(f.dbPath()));
    }

private:
    // Canonical path of the private Documents folder, set once in initTestCase() and compared as
    // text with the paths the database reports.
    QString _documents;
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the code moc
// generates for it has to be included here by name, after the class.
TARN_TEST_MAIN(TestJobDatabase)
#include "test_job_database.moc"
