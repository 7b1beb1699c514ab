#pragma once

#include <QString>

#include <qcoro6/qcoro/qcorotask.h>

// The outcome of moving the job database to another folder.
struct DatabaseMoveResult {
    bool moved = false;
    // The folder could not be written (the access-denied case).
    bool permissionDenied = false;
    // The relocation's last error message (empty when there is none).
    QString message;
};

// Moves the job database into `folder` and, once the database is open
// there, stores the folder as the setting. On failure the database stays
// where it was and the setting is unchanged.
QCoro::Task<DatabaseMoveResult> relocateDatabaseFolder(QString folder);
