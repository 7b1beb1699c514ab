#pragma once

#include <QString>
#include <QStringList>

class SqliteConnection;

// The tables of the job database and how an older file is brought to the
// current schema. All functions run on the database worker.
class JobDatabaseSchema {
public:
    static constexpr int kVersion = 21;

    // The CREATE statements of the current tables, in creation order: job,
    // history, mounts, JobGroupInfo, TransferredItem, batch_job,
    // batch_job_history.
    static const QStringList &initialScript();
    static const QStringList &tableNames();

    // Makes the file ready for use: reads the stored version and, when it is
    // not current, creates or upgrades the tables and stores the version, all
    // in one exclusive transaction. A version above kVersion is refused
    // (DbError) without any write. Then switches the file to WAL, or, on a
    // network file system, to a rollback journal.
    static void prepare(SqliteConnection &db);

    static void onCreate(SqliteConnection &db, int version);
    static void onUpgrade(SqliteConnection &db, int oldVersion, int newVersion);
    static bool columnExists(SqliteConnection &db, const QString &table, const QString &column);

    // The error text of a file written by a later release.
    static QString newerVersionMessage(const QString &path, int version);
};
