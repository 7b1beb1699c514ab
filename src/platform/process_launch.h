#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

class QProcess;

// How a child relates to our session.
enum class ChildSession {
    Inherit, // ends with our terminal session like we do
    Detached // a session of its own: outlives us and our terminal
};

// Makes a child started by `process` inherit none of our open descriptors
// beyond its standard input, output and error (and `inherited`, when given);
// a detached child also gets a session of its own.
void prepareChildProcess(QProcess &process, ChildSession session = ChildSession::Inherit, int inherited = -1);

// What one run of a program gave.
struct ProcessResult {
    bool started = false;
    bool timedOut = false;
    int exitCode = -1; // -1 after a crash or a time-out
    QString out;
    QString err;
    QString error; // why it did not start or did not end
};

// Runs `program` with `arguments` (no shell, descriptors not inherited) and
// waits for it to end: without limit when `timeout` is nullopt, else at most
// that long, after which the program is killed. `environment` ("NAME=value")
// is added to the environment it inherits.
QCoro::Task<ProcessResult> runProgram(QString program, QStringList arguments,
                                      std::optional<std::chrono::milliseconds> timeout,
                                      QStringList environment = {});
// At quit, after the main event loop: ends the programs runProgram() still
// waits on and handles events until their callers have resumed (at most
// `limit`), so no caller is left waiting for good.
void endRunningPrograms(std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

// The process that listens on 127.0.0.1:`port` (TCP), among the processes
// this user may inspect; nullopt when none is found. `likely`, the process
// expected there, is looked at first (saving the walk through all the others).
std::optional<qint64> processListeningOn(int port, std::optional<qint64> likely = std::nullopt);
// Whether every socket listening on 127.0.0.1:`port` (or on every address)
// is this user's; false when none listens.
bool listeningSocketsAreOwn(int port);
// The file name of a running process's executable; empty when unknown.
QString processExecutableName(qint64 pid);
// Asks the process `pid` to end (SIGTERM) and waits at most `grace` for it,
// then ends it forcibly and waits at most `timeout` more. True once it has
// ended (also when it was gone already).
QCoro::Task<bool> endProcessAndWait(qint64 pid, std::chrono::milliseconds grace, std::chrono::milliseconds timeout);

// Waits until a process just started is running (or already done): true,
// or until it has failed to start: false, at once, without waiting out a time-out.
QCoro::Task<bool> waitUntilStarted(QProcess *process);

// One argument quoted for a Windows command line so that the C runtime's
// parser gives it back unchanged.
QString windowsCommandLineArgument(const QString &argument);
