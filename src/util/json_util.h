#pragma once

#include <QString>
#include <QStringList>

// The top-level brace-delimited objects of a text, in order: rclone's JSON
// log lines mixed with other output. Braces inside JSON strings (file names
// such as "x{y.txt") do not count; a surplus "}" outside any object is
// passed over. An object left open at the end of the text is dropped.
QStringList extractJsonStrings(const QString &text);
