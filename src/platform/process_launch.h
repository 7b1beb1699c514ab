#pragma once

#include <QString>
#include <QStringList>

class QProcess;

// Makes a child started by `process` inherit none of our open descriptors
// beyond its standard input, output and error.
void prepareChildProcess(QProcess &process);

// One argument quoted for a Windows command line so that the C runtime's
// parser gives it back unchanged.
QString windowsCommandLineArgument(const QString &argument);
