#pragma once

#include <QString>

// The shared byte-size text: "1023 B", "2 KB", "1.5 MB", "4 GB". Units go up
// in steps of 1,024 and stop at TB, so larger values are shown in TB. A
// negative value (rclone's "unknown size") is shown as its own number; a value
// that is not a number at all as "-1".
QString readableFileSize(double value);
QString readableFileSize(qint64 value);
inline QString readableFileSize(int value) { return readableFileSize(qint64(value)); }

struct FileSizeFormatter {
    static QString readableFileSize(double value) { return ::readableFileSize(value); }
    static QString readableFileSize(qint64 value) { return ::readableFileSize(value); }
};
