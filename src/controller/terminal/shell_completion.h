#pragma once

#include "model/rclone_command.h"

#include <QList>
#include <QString>

// rclone's command names as the terminal offers them until rclone's own list
// has been read ("rclone help").
QList<RcloneCommand> builtInRcloneCommands();

// The part of a help text the overlay shows: from its first "Usage:" on
// (all of it when it has none), one entry per line.
QStringList helpOverlayLines(const QString &helpText);

// What the terminal's completion overlay shows for the line under the
// cursor: the commands that begin with the word typed after "rclone ", or
// the help of the command named by "rclone <command> ". Keeps the help of
// the command last matched; the help itself is fetched by the caller.
class ShellCompletion {
public:
    struct Outcome {
        enum class Kind {
            Hide, // no overlay
            Suggestions, // `suggestions` for the typed `prefix`
            Help, // `helpText` of `helpCommand`
            Keep // the help is being fetched: what is shown stays
        };
        Kind kind = Kind::Hide;
        QList<RcloneCommand> suggestions;
        QString prefix;
        QString helpCommand;
        QString helpText;
        // The help of this command must be fetched and handed to helpArrived().
        QString fetchHelpFor;
        bool operator==(const Outcome &) const = default;
    };

    void setCommands(QList<RcloneCommand> commands) { _commands = std::move(commands); }
    const QList<RcloneCommand> &commands() const { return _commands; }

    // Looks at `line` cut at `cursorColumn`. `showHelp` is the setting that
    // allows the overlay; `cursorOnScreen` whether the cursor row is shown
    // (the overlay needs it as its anchor).
    Outcome check(const QString &line, int cursorColumn, bool showHelp, bool cursorOnScreen);
    // A fetched help text; true when it is still wanted (the caller checks
    // again), false when the line has moved on to another command.
    bool helpArrived(const QString &command, const QString &text);

    QString helpCommand() const { return _helpCommand; }
    bool hasHelpText() const { return _helpText.has_value(); }
    QString currentPrefix() const { return _currentPrefix; }

private:
    QList<RcloneCommand> _commands = builtInRcloneCommands();
    QString _helpCommand;
    std::optional<QString> _helpText;
    QString _currentPrefix;
};
