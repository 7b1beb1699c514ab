/*
 * Turns the text of "rclone help" into name and description pairs, reading line by line with one
 * flag for being inside the list.
 */
#include "model/rclone_command.h"

#include <QRegularExpression>

QList<RcloneCommand> parseRcloneCommands(const QString &helpOutput)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    QList<RcloneCommand> commands;
    bool inList = false;
    for (const QString &line : helpOutput.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Available commands:"), Qt::CaseInsensitive)) {
            inList = true;
            continue;
        }
        const QString trimmed = line.trimmed();
        if (!inList || trimmed.isEmpty())
            continue;
        if (trimmed.startsWith(QLatin1String("Use \"rclone"))) {
            inList = false;
            continue;
        }
        // Splitting on runs of white space removes the column padding: "copy     Copy files" gives
        // the name "copy" and the description "Copy files".
        QStringList words = trimmed.split(whiteSpace);
        const QString name = words.takeFirst();
        commands.append({name, words.join(QLatin1Char(' '))});
    }
    return commands;
}
