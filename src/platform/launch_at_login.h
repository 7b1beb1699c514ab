#pragma once

#include <QString>
#include <QStringList>

// Starting the application when the user logs in. On Linux this is an XDG
// autostart entry, "<config home>/autostart/tarnvale.desktop", that runs this
// executable; a desktop session starts every such entry at login.
class LaunchAtLoginRegistration {
public:
    // The entry's file.
    static QString entryPath();
    // The program the entry starts: this executable unless a test set another.
    static QString program();
    static void setProgramForTesting(const QString &program);

    // Writes the entry (replacing an older one of ours); false when it could
    // not be written.
    static bool enable();
    // Removes the entry; true when none is left.
    static bool disable();
    // Whether the entry exists and is not switched off by the desktop
    // ("Hidden=true" or "X-GNOME-Autostart-enabled=false").
    static bool isEnabled();

    // The "Exec" value that runs `program` with `arguments`, quoted and
    // escaped by the rules of desktop entries.
    static QString execLine(const QString &program, const QStringList &arguments = {});
};
