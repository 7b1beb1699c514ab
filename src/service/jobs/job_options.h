#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One custom flag of a job as its runs apply it, read once for both: the
// real run sets `key` in its `_config` or `_filter` to `value` (a list flag
// adds `value` to the key's list), the dry run passes `argument`. Only the
// flags rclone applies to a single run that way are read into one.
struct RunFlag {
    enum class Block { config, filter };
    QString name; // the flag's name, without "--"
    Block block = Block::config;
    QString key; // the option's name in the block, such as "UseListR"
    QJsonValue value;
    bool appends = false;
    QString argument; // "--name" or "--name=value"
};
using RunFlags = QList<RunFlag>;

// Why custom flags cannot be used. Names without "--", each once, in the
// order of the text.
struct CustomFlagRefusals {
    // Every flag refused: it runs programs, names files, touches the rc or
    // the configuration, may change where a remote connects or what
    // credentials it sends, turns the dry run off, or is one of the two
    // kinds below.
    QStringList refused;
    QStringList unknown; // rclone does not know them
    QStringList notForRun; // rclone does not apply them to a single run
    QStringList needsValue; // written without the value they take
    // Words that are no flag of that form ("-n", "24h", "--Name"), as written.
    QStringList notFlags;
    bool isEmpty() const { return refused.isEmpty() && notFlags.isEmpty(); }
    // An English text naming them, for logs.
    QString describe() const;
};

// The options of a saved sync, bisync or copy job, read from its
// configuration text and checked before anything is sent to rclone. The
// values below are what a run takes for a key the text does not hold, and
// what the job editor shows for it (JobConfig::fromJson): a job stored
// without "multiThreadStreams" has always run with 0 (rclone's multi-thread
// downloads off), though a new job starts with rclone's 4.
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
    // The custom flags, in the order of the text.
    RunFlags customFlags;
    // The custom flags that only change what rclone prints or logs, which
    // both runs leave out ("--name", each once, in the order of the text).
    QStringList leftOutFlags;

    // The options of `configJson`. `requireCreateEmptyDir`: a text without
    // "createEmptyDir" is an error (sync and bisync). nullopt with `error`
    // set for a text that is not a JSON object, a value of the wrong JSON
    // type, a limit rclone would not accept, or custom flags that cannot be
    // used (then also `refusals`).
    static std::optional<SyncJobOptions> fromConfigJson(const std::optional<QString> &configJson,
                                                        bool requireCreateEmptyDir, QString *error,
                                                        CustomFlagRefusals *refusals = nullptr);
};

// The custom flags of a text as a run applies them. Words are split at
// blanks and read as "--name", "--name value" or "--name=value"
// (readRcloneFlags). A flag is applied only when rclone sets it for a
// single run from `_config` or `_filter`, so that the dry run and the real
// run apply the same ones; the rest, and every word that is no such flag,
// goes to `refusals` (nothing is dropped without a word). Values are read
// as rclone reads them: switches true or false, whole numbers, durations in
// nanoseconds, lists; sizes, ages and other texts as written.
// rclone's one-letter forms ("-v", "-vv", "-P", "-n") are read as the flags
// they stand for. Flags that only change what rclone prints or logs (its
// verbosity, statistics and progress, the form of its log) change nothing a
// run transfers: they are applied by neither run and go to `leftOut`
// ("--name", each once) instead of being refused.
RunFlags translateCustomFlags(const QString &text, CustomFlagRefusals *refusals, QStringList *leftOut = nullptr);
// The flag rclone's one-letter form `letter` stands for ("v": "verbose");
// nullopt for a letter that is none.
std::optional<QString> rcloneShorthandFlag(QChar letter);
// Whether a flag (its name without "--") only changes what rclone prints or
// logs.
bool isPrintOnlyFlag(const QString &name);
// Whether custom flags make a run a dry run (nothing changes): the last
// dry-run flag among them is on.
bool makesDryRun(const RunFlags &flags);
// Whether a run flag's value (name without "--") is a folder rclone writes
// into, moves into or copies from besides the run's own places
// (--backup-dir, --compare-dest, --copy-dest).
bool runFlagNamesAPlace(const QString &name);
// Why the custom flags of a text cannot be used; empty when they can.
CustomFlagRefusals checkCustomFlags(const QString &text);
// A Go duration ("1h30m", "1.5s", "300ms") in nanoseconds, as rclone reads
// the durations of its "main" options; nullopt for anything else.
std::optional<qint64> goDurationNanoseconds(const QString &text);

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
