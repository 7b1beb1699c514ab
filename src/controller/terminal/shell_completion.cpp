/*
 * Decides, from the terminal line up to the cursor, whether the overlay hides, stays, lists
 * commands or shows help. The exchange with the caller takes several steps: check() names a
 * command in fetchHelpFor, the caller fetches its text and passes it to helpArrived(), and a later
 * check() returns that text. Between these calls _helpCommand holds the command being waited for
 * and _helpText its answer, so a reply for a command since left behind can be told apart and
 * dropped.
 */
#include "controller/terminal/shell_completion.h"

#include <QRegularExpression>

QList<RcloneCommand> builtInRcloneCommands()
{
    static const char *const names[] = {
        "about", "authorize", "backend", "cat", "check", "cleanup", "config", "copy", "copyto", "copyurl",
        "cryptcheck", "cryptdecode", "dedupe", "delete", "deletefile", "genautocomplete", "gendocs", "hashsum",
        "help", "link", "listremotes", "ls", "lsd", "lsf", "lsjson", "lsl", "md5sum", "mkdir", "mount", "move",
        "moveto", "ncdu", "obscure", "purge", "rc", "rcat", "rmdir", "rmdirs", "selfupdate", "serve",
        "settier", "sha1sum", "size", "sync", "test", "touch", "tree", "version"};
    QList<RcloneCommand> out;
    for (const char *name : names)
        out.append({QString::fromLatin1(name), QString()});
    return out;
}

QStringList helpOverlayLines(const QString &helpText)
{
    const qsizetype usage = helpText.indexOf(QLatin1String("Usage:"));
    return (usage < 0 ? helpText : helpText.mid(usage)).split(QLatin1Char('\n'));
}

ShellCompletion::Outcome ShellCompletion::check(const QString &line, int cursorColumn, bool showHelp,
                                                bool cursorOnScreen)
{
    static const QRegularExpression helpPattern(QStringLiteral("^rclone\\s+([a-zA-Z0-9]+)\\s+$"));
    static const QRegularExpression wordPattern(QStringLiteral("^rclone\\s+([a-zA-Z0-9]*)$"));
    Outcome out;
    // Returns before the stored help is touched, so text already fetched survives while the
    // setting is off.
    if (!showHelp)
        return out;
    const QString upToCursor = line.left(std::clamp<qsizetype>(cursorColumn, 0, line.size()));
    // The last "rclone " counts, which skips the prompt and earlier commands: "$ rclone ls |
    // rclone co" is judged as "rclone co".
    const qsizetype start = upToCursor.lastIndexOf(QLatin1String("rclone "));
    if (start >= 0) {
        const QString candidate = upToCursor.mid(start);
        const QRegularExpressionMatch help = helpPattern.match(candidate);
        if (help.hasMatch()) {
            const QString word = help.captured(1);
            const bool known = std::any_of(_commands.cbegin(), _commands.cend(),
                                           [&](const RcloneCommand &c) { return c.name == word; });
            if (known) {
                // A fetch is asked for once per command. Later checks of the same line find the
                // word already stored and return Keep without fetchHelpFor until the text arrives.
                if (word != _helpCommand) {
                    _helpCommand = word;
                    _helpText.reset();
                    out.kind = Outcome::Kind::Keep;
                    out.fetchHelpFor = word;
                    return out;
                }
                if (!_helpText) {
                    out.kind = Outcome::Kind::Keep;
                    return out;
                }
                if (!cursorOnScreen) {
                    out.kind = Outcome::Kind::Keep;
                    return out;
                }
                out.kind = Outcome::Kind::Help;
                out.helpCommand = word;
                out.helpText = *_helpText;
                return out;
            }
        }
        // The word may be empty: "rclone " alone matches with "", which every command name starts
        // with, so the whole list is offered.
        const QRegularExpressionMatch typed = wordPattern.match(candidate);
        if (typed.hasMatch()) {
            const QString word = typed.captured(1);
            QList<RcloneCommand> matches;
            for (const RcloneCommand &c : _commands) {
                if (c.name.startsWith(word))
                    matches.append(c);
            }
            // A word that is already the sole match leaves nothing to complete. With the built-in
            // names "version" hides the overlay, while "copy" still lists copy, copyto and
            // copyurl.
            const bool onlyItself = matches.size() == 1 && matches.first().name == word;
            if (!matches.isEmpty() && !onlyItself) {
                _currentPrefix = word;
                _helpCommand.clear();
                _helpText.reset();
                if (!cursorOnScreen) {
                    out.kind = Outcome::Kind::Keep;
                    return out;
                }
                out.kind = Outcome::Kind::Suggestions;
                out.suggestions = matches;
                out.prefix = word;
                return out;
            }
        }
    }
    // Reached when the line calls for no overlay, for example once an argument follows, as in
    // "rclone copy src". Forgetting the command makes a reply still under way count as unwanted.
    _helpCommand.clear();
    _helpText.reset();
    return out;
}

bool ShellCompletion::helpArrived(const QString &command, const QString &text)
{
    // An empty _helpCommand means that no help is awaited, so an empty `command` must not pass as
    // equal to it.
    if (command.isEmpty() || command != _helpCommand)
        return false;
    _helpText = text;
    return true;
}
