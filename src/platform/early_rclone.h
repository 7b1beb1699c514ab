#pragma once

// The application's side of the early start of the embedded rclone (see
// platform/early_rclone_plan.h): the rclone started ahead for this process
// (by the launcher, or beside the learning of a new executable's flags),
// what a process runs, and the plan for the next start.

#include "platform/early_rclone_plan.h"

#include <QString>
#include <QStringList>

#include <optional>

struct EarlyRcloneProcess {
    qint64 pid = 0;
    int port = 0;
};

namespace EarlyRclone {
// Reads what the launcher left in the environment and removes it there, so
// that no program this process starts sees it. Called once, first thing.
void readEnvironment();
// The rclone the launcher started, while nobody has taken it over or ended
// it; take() gives it once and forgets it.
std::optional<EarlyRcloneProcess> pending();
std::optional<EarlyRcloneProcess> take();
// An rclone started ahead by this process itself (or a test's).
void setPending(std::optional<EarlyRcloneProcess> early);
// Starts rclone ahead in `environment`, in a session of its own, as a child
// of this process; its process id, or -1.
qint64 startAhead(const QString &executable, const QStringList &arguments, const QStringList &environment);
// Collects rclone `pid` once ended when it is a child of this process (one
// startAhead() started); nothing otherwise.
void collect(qint64 pid);

// The command line process `pid` runs (program first); empty when it is
// gone or cannot be read.
QStringList commandLine(qint64 pid);
// Whether process `pid` runs and has not ended.
bool running(qint64 pid);

// Keeps in file `path` the plan of a start that worked: `executable` served
// `port` with `arguments`. Returns false when it cannot be kept (then no
// plan is left there).
bool savePlan(const QString &path, const QString &executable, int port, const QStringList &arguments);
void removePlan(const QString &path);
// The plan kept in `path`, if any.
std::optional<EarlyRclonePlan> loadPlan(const QString &path);
} // namespace EarlyRclone
