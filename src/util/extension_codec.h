#pragma once

#include <QString>

// Turns a file extension into a number: its first four characters, lower
// case and padded on the left with blanks, read as a base-37 number over the
// alphabet " 0123456789abcdefghijklmnopqrstuvwxyz" (0 to 1,874,160).
class ExtensionCodec {
public:
    // Throws std::invalid_argument("Invalid character in extension: <c>")
    // for a character outside the alphabet.
    static int extToId(const QString &ext);
    static QString extToIdString(const QString &ext);
};
