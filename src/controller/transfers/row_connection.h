#pragma once

#include "model/connection_info.h"
#include "model/job_group_info.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

// Which connection a transfer row or a saved job belongs to, judged against
// the selected connection. Connections are known by their display name
// (unique; an address may change). A job group records the connection it
// was started through (JobGroupInfo::connectionName), a saved job the one
// it was saved for; what acts on either goes to that connection or is
// refused, never to whichever connection happens to be selected.
namespace RowConnection {

// The display names of the connections this window knows: the selected
// one, the embedded rclone's and the registered ones, each once.
QStringList knownNames();

// The connection of that display name: the selected record when it is the
// selected one, else the embedded rclone's or a registered one; null when
// no connection of that name is known.
ConnectionInfoPtr named(const QString &name);

// Why an action on a row made through `connectionName` ("" when that was
// not recorded) may not go to the selected connection; nullopt when it
// may: the row is the selected connection's, or, not recorded, it can only
// be (the selected connection is the only one known).
std::optional<QString> refusalForRow(const QString &connectionName);
// The same for running a saved job of `connectionName` (absent or "" when
// the job names none).
std::optional<QString> refusalForJob(const std::optional<QString> &connectionName);

// Writes a refused action down where a failed one would be: the
// application log, the operation log of `ref` (the calling screen) and the
// global alert with the reason.
void recordRefusal(QObject *ref, const QString &operation, const QString &reason);

// Whether the transfer list names each row's connection: more than one
// connection is known.
bool listShowsConnections();

} // namespace RowConnection
