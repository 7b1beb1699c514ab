#pragma once

#include <QList>
#include <QString>

// One entry of rclone's command list ("rclone help").
struct RcloneCommand {
    QString name;
    QString description; // may be empty

    bool operator==(const RcloneCommand &o) const = default;
};

// The commands listed in the output of "rclone help": the lines after the
// one starting "Available commands:" (letter case ignored) up to the line
// starting "Use \"rclone"; blank lines are skipped.
QList<RcloneCommand> parseRcloneCommands(const QString &helpOutput);
