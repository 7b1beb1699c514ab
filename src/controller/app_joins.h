#pragma once

#include <QString>

#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

class ConnectionController;

// The saved jobs and batch jobs of a connection follow its rename, and are
// deleted with it; its transfer rows follow the rename and stay when it is
// removed (no action on them goes to another connection).
QCoro::Task<> renameConnectionJobs(QString oldName, QString newName);
QCoro::Task<> removeConnectionJobs(QString name);

// How many saved jobs (child rows not counted) and batch jobs belong to a
// connection.
struct ConnectionJobCounts {
    int jobs = 0;
    int batchJobs = 0;
};
// Nullopt when the job database cannot be read.
QCoro::Task<std::optional<ConnectionJobCounts>> countConnectionJobs(QString name);

// Joins the subsystems of one window process to each other, once at start
// before the first connection is selected: the remote services (remote
// list, providers, mount defaults, drives), the file operations' view of the
// remote list, saved jobs following a renamed or removed connection, and
// the instance channel's "jobs running" answer, the launch-at-login
// setting following the login entry, and the NAS discovery pass at start.
void joinApplicationServices(ConnectionController &connections);
