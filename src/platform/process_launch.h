#pragma once

#include <QString>
#include <QStringList>

#include <qcoro6/qcoro/qcorotask.h>

class QProcess;

// Makes a child started by `process` inherit none of our open descriptors
// beyond its standard input, output and error.
void prepareChildProcess(QProcess &process);

// Waits until a process just started is running (or already done): true,
// or until it has failed to start: false, at once, without waiting out a time-out.
QCoro::Task<bool> waitUntilStarted(QProcess *process);

// One argument quoted for a Windows command line so that the C runtime's
// parser gives it back unchanged.
QString windowsCommandLineArgument(const QString &argument);
