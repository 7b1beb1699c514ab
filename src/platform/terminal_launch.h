#pragma once

#include <QString>
#include <QStringList>

// How opening a terminal went; the screens say it in the user's language.
struct TerminalLaunch {
    enum class Failure {
        none,
        noProgram,  // no program to run is known
        noTerminal, // no terminal program on this system
        notStarted  // the terminal program did not start
    };
    Failure failure = Failure::none;
    QString terminal; // the terminal program tried (notStarted)
    bool started() const { return failure == Failure::none; }
};

// Opens a new terminal window running `program` with `arguments` (an
// argument list, never a shell line); the window outlives us. Linux: the
// system's x-terminal-emulator, else xterm, each given "-e" and the
// command.
TerminalLaunch launchInTerminal(const QString &program, const QStringList &arguments);
