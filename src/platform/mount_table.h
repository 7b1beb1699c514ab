#pragma once

#include <QList>
#include <QString>

// One line of a kernel mount table (/proc/<pid>/mountinfo), its escapes
// (space, tab, newline and backslash written as \ooo) decoded.
struct MountTableEntry {
    QString mountPoint;
    // "ext4", "cifs", "fuse.rclone", ...
    QString type;
    // What is mounted ("//server/share", "/dev/sda1"); empty where the line
    // names nothing.
    QString source;
    // The file system's own options, comma-separated.
    QString superOptions;
};

// The entries of a mountinfo text:
// "<id> <parent> <dev> <root> <mount point> <options> [tags] - <type> <source> <super options>".
// A line without the "-" and a type after it is passed over.
QList<MountTableEntry> parseMountTable(const QString &text);

// This process's mount table (/proc/self/mountinfo); empty when it cannot
// be read.
QList<MountTableEntry> currentMountTable();
