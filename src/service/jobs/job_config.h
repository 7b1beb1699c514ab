#pragma once

#include "db/job.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>

// Where a saved job reads from and writes to. A job's row keeps them in its
// srcRemote, srcPath, dstRemote and dstPath columns, and that is the one
// copy every reader takes: the runs, the dry run, the job manager, the
// editor, export, duplicate and the chat commands. The configuration text
// repeats them under "source", "sourcePath", "target" and "targetPath" for
// export files and earlier releases that read them there; it is written from
// these values and never read back. Paths are kept exactly as stored.
struct JobPlaces {
    std::optional<QString> source; // remote name without ":"; none when unset
    QString sourcePath;
    std::optional<QString> target;
    QString targetPath;

    // The places a row stores; an absent or empty remote is none.
    static JobPlaces of(const Job &job);
};

// The keys of the places a configuration text repeats whose values are not
// the row's own ("source", "sourcePath", "target", "targetPath", in that
// order). An absent or null key repeats nothing; a child row carries its
// main row's text, so only the source there is its own.
QStringList placeKeysOtherThanRow(const QJsonObject &config, const Job &row);
// The row's column that a place key repeats ("source" -> "srcRemote").
QString placeColumnOf(const QString &key);
// Sets the place keys of the row's configuration text that are not the
// row's own to the row's values (the keys then in their fixed order, others
// after them); the text stays as it is when there are none, or when it is no
// JSON object.
void repeatRowPlacesInConfig(Job &row);

// The options, filters and schedule of a saved sync, bisync, copy or move
// job, kept as one compact JSON text in the job's configJson column. The
// editor writes it; the runner, the dry run, the scheduler and the job
// manager read it. Keys are written in a fixed order, the places first
// (JobPlaces). The defaults below are a new job's; a key a stored text
// lacks (or holds null) reads as the job's runs read it (SyncJobOptions), so
// the editor shows what a run uses.
struct JobConfig {
    int syncDirection = 0; // 0 one way, 1 both ways
    bool createEmptyDir = true;
    int transfers = 4;
    int multiThreadStreams = 4;
    int numEqualityCheckers = 8;
    bool resyncEnabled = false;
    bool checkSumEnabled = false;
    bool forceSync = false;
    int retries = 3;
    QString customFlags;
    QString maxSize;
    bool maxSizeEnabled = false;
    QString maxAge;
    bool maxAgeEnabled = false;
    QString maxDepth;
    bool maxDepthEnabled = false;
    QStringList excludeRules;
    QStringList excludeRulesEnabled;
    bool enableScheduling = false;
    QString minutes;
    QString hours;
    QString daysOfWeek;
    QString daysOfMonth;
    QString months;

    // Whether the text read held "excludeRulesEnabled" (a saved empty list
    // means "nothing ticked", an absent key "the catalogue's defaults").
    bool hasExcludeRulesEnabled = false;

    // The compact JSON text of a job with these places, keys in their fixed
    // order.
    QString toJson(const JobPlaces &places) const;
    // The text with the custom flags' values blanked, for the log.
    QString toLogText(const JobPlaces &places) const;

    // Reads a text. nullopt with `error` set when it is not a JSON object
    // or a key holds another JSON type than its own (counts and the
    // direction must be whole JSON numbers; the places texts or null). The
    // places it repeats are checked but not kept: they are the row's.
    static std::optional<JobConfig> fromJson(const QString &text, QString *error = nullptr);

    // The keys in the order they are written, the four places first.
    static const QStringList &keys();
};

// The custom flags of a text with every value replaced by "***", for logs.
QString redactedCustomFlags(const QString &flags);

// The five schedule fields in editor order.
enum class ScheduleFieldKind { minute, hour, dayOfWeek, dayOfMonth, month };
int scheduleFieldLowest(ScheduleFieldKind kind);
int scheduleFieldHighest(ScheduleFieldKind kind);

// Whether `text` is a whole schedule field as the editors store it: empty,
// or a field the cron engine reads (lists of numbers n, ranges a-b and
// stepped ranges a-b/c, "*") whose every number lies within the field's
// bounds.
bool isValidScheduleField(const QString &text, ScheduleFieldKind kind);
// Whether a field may hold `text` while it is typed: only 0-9 , - / ; empty;
// a text ending in "-", "," or "/" (an item in progress); or a valid field.
bool acceptsScheduleFieldEdit(const QString &text, ScheduleFieldKind kind);
// The positions of an editor's schedule fields (in ScheduleFieldKind order,
// blanks ignored) that are not valid fields. Nothing is changed: a field
// emptied would mean "every value".
QList<int> invalidScheduleFields(const std::array<QString, 5> &fields);
// Every blank (U+0020) removed.
QString withoutBlanks(const QString &text);

// A count field read as a whole decimal number of at least `minimum`;
// nullopt otherwise (empty, a fraction, letters, below the minimum).
std::optional<int> parseCountField(const QString &text, int minimum);

// The job type code of an editor type and direction: sync 7 (direction 1:
// bisync 8), copy 9, move 5.
enum class JobDialogType { sync, copy, move };
enum class JobDialogMode { add, edit, oneTime };
int jobTypeCode(JobDialogType type, int syncDirection);
// The editor type of a saved job's type code: 9 copy, 5 move, else sync.
JobDialogType jobDialogTypeOf(qint64 typeCode);
// "JobDialogMode.add", "JobDialogMode.edit", "JobDialogMode.oneTime".
QString jobDialogModeText(JobDialogMode mode);
QString jobDialogTypeText(JobDialogType type);

// The title of a copy: "<title> (1)", or with a title that ends in a number
// in brackets that number plus one ("Backup (1) (2)" → "Backup (1) (3)");
// raised further while `isTaken` says the title is in use.
QString nextCopyTitle(const QString &title, const std::function<bool(const QString &)> &isTaken);
