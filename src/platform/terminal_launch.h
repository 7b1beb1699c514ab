#pragma once

#include <QString>
#include <QStringList>

// Opens a new terminal window running `program` with `arguments` (an
// argument list, never a shell line); the window outlives us. Linux: the
// system's x-terminal-emulator, else xterm, each given "-e" and the
// command. Returns "" when a terminal started, else why none did.
QString launchInTerminal(const QString &program, const QStringList &arguments);
