#pragma once

#include "util/json_map.h"

#include <QString>
#include <QStringList>

#include <optional>

// The options of a saved sync, bisync or copy job, read from its
// configuration text and checked before anything is sent to rclone.
struct SyncJobOptions {
    bool createEmptyDir = true;
    int transfers = 4;
    int checkers = 8;
    int retries = 3;
    int multiThreadStreams = 0;
    bool checkSum = false;
    bool resyncEnabled = false;
    bool forceSync = false;
    QStringList excludeRules;
    // Sent only when enabled and not empty, in the forms rclone accepts.
    std::optional<QString> maxAge; // "<n>s"
    std::optional<qint64> maxDepth;
    std::optional<QString> maxSize; // a number of megabytes, without the "M"
    // The custom flags, names without "--", in order of first appearance.
    JsonMap customFlags;

    // The options of `configJson`. `requireCreateEmptyDir`: a text without
    // "createEmptyDir" is an error (sync and bisync). nullopt with `error`
    // set for a text that is not a JSON object, a value of the wrong JSON
    // type, a limit rclone would not accept, or a custom flag that is not
    // allowed.
    static std::optional<SyncJobOptions> fromConfigJson(const std::optional<QString> &configJson,
                                                        bool requireCreateEmptyDir, QString *error);
};

// The custom flags of a text: tokens split at blanks; "--name" takes the
// next token as its value unless that is another flag or there is none
// (then true); "true"/"false" (any case) are booleans, whole numbers
// (decimal or "0x" hexadecimal) integers, other numbers floating point,
// anything else text. Tokens without "--" are skipped; a name given twice
// keeps its first place and its last value.
JsonMap parseCustomFlags(const QString &text);

// The names (without any "=value") of `flags` that may not be passed to
// rclone: they run programs, read or write files, touch the rc or the
// configuration, are unknown to the rclone in use (isAllowedRcloneFlag), or
// would turn the dry run off. Those unknown to rclone are also added to
// `unknown`.
QStringList refusedCustomFlags(const JsonMap &flags, QStringList *unknown = nullptr);

// An age as rclone 1.60 accepts it: "<n>s". Reads a bare number of seconds
// or a sequence of numbers with the units ms, s, m, h, d, w, M, y (as rclone
// counts them: d 24h, w 7d, M 30d, y 365d), such as 2y30d12h30m45s;
// nullopt for anything else.
std::optional<QString> rcloneAgeText(const QString &text);
// A size in megabytes as a plain non-negative number ("100", "1.5");
// nullopt for anything else.
std::optional<QString> rcloneSizeNumber(const QString &text);
// A depth as a whole number of 0 or more; nullopt for anything else.
std::optional<qint64> rcloneDepth(const QString &text);
