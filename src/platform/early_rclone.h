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
// that no program this process starts sees it; the lifeline of the rclone
// it started becomes this process's. Called once, first thing.
void readEnvironment();
// The rclone the launcher started, while nobody has taken it over or ended
// it; take() gives it once and forgets it.
std::optional<EarlyRcloneProcess> pending();
std::optional<EarlyRcloneProcess> take();
// An rclone started ahead by this process itself (or a test's).
void setPending(std::optional<EarlyRcloneProcess> early);
// Starts rclone ahead in `environment`, in a session of its own, as a child
// of this process, tied to it by a lifeline; its process id, or -1.
qint64 startAhead(const QString &executable, const QStringList &arguments, const QStringList &environment);

// The lifelines of the rclones this process started (platform/
// rclone_keeper.h), by process id. An rclone started without a keeper has
// none.
//
// The program that keeps an rclone: the launcher beside the application
// (tests name it); "" when there is none.
QString keeperProgram();
void setKeeperProgram(const QString &path);
// An rclone start with its lifeline: the program to run and its arguments
// (the keeper, or rclone itself without one), and the pipe. The read end is
// to be passed to the program as descriptor `childDescriptor` (under its
// own number when -1); after the start, started() keeps the write end for
// the process, failed() closes both.
struct KeptStart {
    QString program;
    QStringList arguments;
    int readEnd = -1;
    int writeEnd = -1;
    void started(qint64 pid);
    void failed();
};
KeptStart keptStart(const QString &executable, const QStringList &arguments, int childDescriptor = -1);
// Lets rclone `pid` run on by itself once this process has ended.
void releaseLifeline(qint64 pid);
// Closes rclone `pid`'s lifeline: its keeper ends it if it still runs.
void closeLifeline(qint64 pid);

// Whether a live application keeps rclone `pid`: its keeper still watches a
// lifeline.
bool keptByLiveOwner(qint64 pid);
// The rclone servers of this user running against the rc password file
// `passwordFile` (as its --rc-htpasswd).
QList<qint64> rcloneServersOf(const QString &passwordFile);
// Collects rclone `pid` once ended when it is a child of this process (one
// startAhead() started); nothing otherwise.
void collect(qint64 pid);

// The command line process `pid` runs (program first); empty when it is
// gone or cannot be read. A keeper's start that has not reached rclone yet
// gives the command line of the rclone it runs.
QStringList commandLine(qint64 pid);
// Whether process `pid` belongs to this user.
bool ownProcess(qint64 pid);
// Whether process `pid` runs and has not ended.
bool running(qint64 pid);

// Keeps in file `path` the plan of a start that worked: `executable` served
// `port` with `arguments`; the file is made anew (never written through a
// link) when it is not already exactly that plan, this user's own and
// private. Returns false when it cannot be kept (then no plan is left there).
bool savePlan(const QString &path, const QString &executable, int port, const QStringList &arguments);
void removePlan(const QString &path);
// The plan kept in `path`, if any.
std::optional<EarlyRclonePlan> loadPlan(const QString &path);
} // namespace EarlyRclone
