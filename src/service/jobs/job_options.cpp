/*
 * Turns a job's stored JSON into the options of an rclone run, refusing whatever it cannot read
 * instead of guessing. SyncJobOptions::fromConfigJson() checks the types of the keys, then the
 * enabled limits, and last hands the custom flags to translateCustomFlags(). That function writes
 * out one-letter forms, reads the words as flags, checks each against rclone's known flags and the
 * tables here, and yields for each both an rc value and a command-line argument with the same
 * meaning. A single refused flag makes the whole result empty, so a run never starts with part of
 * what the user asked for.
 */
#include "service/jobs/job_options.h"

#include "util/rclone_flags.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>

namespace {
// How a run reads the value of a custom flag.
enum class Kind {
    toggle, // a switch: no value, or true or false
    integer,
    text, // sizes, ages, modes: rclone reads the text as on its command line
    nanoseconds, // a Go duration, which `_config` takes in nanoseconds
    list, // every occurrence adds one entry
    deleteMode, // a switch that sets DeleteMode to `mode`
};

// Describes one flag: its name without dashes, the block and the key it sets there, and the kind
// that selects the conversion in translateCustomFlags(). `mode` is read for Kind::deleteMode only.
struct RunFlagOption {
    const char *name;
    RunFlag::Block block;
    const char *key;
    Kind kind;
    int mode = 0;
};

constexpr RunFlag::Block kConfig = RunFlag::Block::config;
constexpr RunFlag::Block kFilter = RunFlag::Block::filter;

// The flags rclone applies to a single run from `_config` and `_filter`.
// Options of the "main" block that rclone reads only once for the whole
// process (bandwidth and transaction limits, HTTP settings, logging and
// statistics, the cache of remotes) or only when it makes a remote's
// connection (which a later run reuses) are not among them: a job's run
// cannot apply them, and its dry run, a process of its own, would.
const QList<RunFlagOption> &runFlagOptions()
{
    // The keys are spelled out because they do not follow from the flag names: "fast-list" sets
    // `UseListR` and "update" sets `UpdateOlder`. The three deletion flags share the key
    // `DeleteMode` and differ in their number, which is why translateCustomFlags() has to drop an
    // earlier one.
    static const QList<RunFlagOption> options{
        {"backup-dir", kConfig, "BackupDir", Kind::text},
        {"buffer-size", kConfig, "BufferSize", Kind::text},
        {"bwlimit-file", kConfig, "BwLimitFile", Kind::text},
        {"check-first", kConfig, "CheckFirst", Kind::toggle},
        {"checkers", kConfig, "Checkers", Kind::integer},
        {"checksum", kConfig, "CheckSum", Kind::toggle},
        {"compare-dest", kConfig, "CompareDest", Kind::list},
        {"copy-dest", kConfig, "CopyDest", Kind::list},
        {"cutoff-mode", kConfig, "CutoffMode", Kind::text},
        {"delete-before", kConfig, "DeleteMode", Kind::deleteMode, 1},
        {"delete-during", kConfig, "DeleteMode", Kind::deleteMode, 2},
        {"delete-after", kConfig, "DeleteMode", Kind::deleteMode, 3},
        {"dry-run", kConfig, "DryRun", Kind::toggle},
        {"error-on-no-transfer", kConfig, "ErrorOnNoTransfer", Kind::toggle},
        {"fast-list", kConfig, "UseListR", Kind::toggle},
        {"ignore-case-sync", kConfig, "IgnoreCaseSync", Kind::toggle},
        {"ignore-checksum", kConfig, "IgnoreChecksum", Kind::toggle},
        {"ignore-errors", kConfig, "IgnoreErrors", Kind::toggle},
        {"ignore-existing", kConfig, "IgnoreExisting", Kind::toggle},
        {"ignore-size", kConfig, "IgnoreSize", Kind::toggle},
        {"ignore-times", kConfig, "IgnoreTimes", Kind::toggle},
        {"immutable", kConfig, "Immutable", Kind::toggle},
        {"low-level-retries", kConfig, "LowLevelRetries", Kind::integer},
        {"max-backlog", kConfig, "MaxBacklog", Kind::integer},
        {"max-delete", kConfig, "MaxDelete", Kind::integer},
        {"max-depth", kConfig, "MaxDepth", Kind::integer},
        {"max-duration", kConfig, "MaxDuration", Kind::nanoseconds},
        {"max-transfer", kConfig, "MaxTransfer", Kind::text},
        {"metadata", kConfig, "Metadata", Kind::toggle},
        {"modify-window", kConfig, "ModifyWindow", Kind::nanoseconds},
        {"multi-thread-cutoff", kConfig, "MultiThreadCutoff", Kind::text},
        {"multi-thread-streams", kConfig, "MultiThreadStreams", Kind::integer},
        {"no-check-dest", kConfig, "NoCheckDest", Kind::toggle},
        {"no-traverse", kConfig, "NoTraverse", Kind::toggle},
        {"no-unicode-normalization", kConfig, "NoUnicodeNormalization", Kind::toggle},
        {"no-update-modtime", kConfig, "NoUpdateModTime", Kind::toggle},
        {"order-by", kConfig, "OrderBy", Kind::text},
        {"refresh-times", kConfig, "RefreshTimes", Kind::toggle},
        {"server-side-across-configs", kConfig, "ServerSideAcrossConfigs", Kind::toggle},
        {"size-only", kConfig, "SizeOnly", Kind::toggle},
        {"streaming-upload-cutoff", kConfig, "StreamingUploadCutoff", Kind::text},
        {"suffix", kConfig, "Suffix", Kind::text},
        {"suffix-keep-extension", kConfig, "SuffixKeepExtension", Kind::toggle},
        {"track-renames", kConfig, "TrackRenames", Kind::toggle},
        {"track-renames-strategy", kConfig, "TrackRenamesStrategy", Kind::text},
        {"transfers", kConfig, "Transfers", Kind::integer},
        {"update", kConfig, "UpdateOlder", Kind::toggle},
        {"use-server-modtime", kConfig, "UseServerModTime", Kind::toggle},
        {"delete-excluded", kFilter, "DeleteExcluded", Kind::toggle},
        {"exclude", kFilter, "ExcludeRule", Kind::list},
        {"exclude-if-present", kFilter, "ExcludeFile", Kind::list},
        {"filter", kFilter, "FilterRule", Kind::list},
        {"ignore-case", kFilter, "IgnoreCase", Kind::toggle},
        {"include", kFilter, "IncludeRule", Kind::list},
        {"max-age", kFilter, "MaxAge", Kind::text},
        {"max-size", kFilter, "MaxSize", Kind::text},
        {"min-age", kFilter, "MinAge", Kind::text},
        {"min-size", kFilter, "MinSize", Kind::text},
    };
    return options;
}

// The name is compared exactly, without dashes. The pointer leads into a constant static list, so
// it stays valid after the call; null means the flag cannot be set for a single run.
const RunFlagOption *runFlagOption(const QString &name)
{
    for (const RunFlagOption &s : runFlagOptions()) {
        if (name == QLatin1String(s.name))
            return &s;
    }
    return nullptr;
}

// The flags that only change what rclone prints or logs: how much it says
// (-v, -q, --log-level), the statistics and progress it prints and in what
// form, and the form and target of its log (the options rclone keeps in its
// "log" block; --log-file among them names a file and stays refused). None
// reaches what a run transfers: the rc server that runs a job prints by its
// own settings, and the dry run's log is read by us in its own form.
struct PrintOnlyFlag {
    const char *name;
    // Tells the word reader whether the flag takes a value; a wrong entry would change how the
    // word after the flag is read.
    bool takesValue;
};
const QList<PrintOnlyFlag> &printOnlyFlags()
{
    static const QList<PrintOnlyFlag> flags{
        {"verbose", false}, // a count: -v, -vv, --verbose=2
        {"quiet", false},
        {"log-level", true},
        {"progress", false},
        {"progress-terminal-title", false},
        {"stats", true},
        {"stats-file-name-length", true},
        {"stats-log-level", true},
        {"stats-one-line", false},
        {"stats-one-line-date", false},
        {"stats-one-line-date-format", true},
        {"stats-unit", true},
        {"human-readable", false},
        {"use-json-log", false},
        {"log-format", true},
        {"log-systemd", false},
        {"syslog", false},
        {"syslog-facility", true},
    };
    return flags;
}

const PrintOnlyFlag *printOnlyFlag(const QString &name)
{
    for (const PrintOnlyFlag &f : printOnlyFlags()) {
        if (name == QLatin1String(f.name))
            return &f;
    }
    return nullptr;
}

// rclone's one-letter flags (its own and those of the local backend).
struct Shorthand {
    char letter;
    const char *name;
    bool takesValue;
};
// `interactive`, `copy-links`, `links` and `one-file-system` are in neither table above, so the
// translation still refuses them; being listed here lets the refusal give their long names. Only
// "f" takes a value.
constexpr Shorthand kShorthands[] = {
    {'c', "checksum", false},     {'f', "filter", true},        {'I', "ignore-times", false},
    {'i', "interactive", false},  {'L', "copy-links", false},   {'l', "links", false},
    {'M', "metadata", false},     {'n', "dry-run", false},      {'P', "progress", false},
    {'q', "quiet", false},        {'u', "update", false},       {'v', "verbose", false},
    {'x', "one-file-system", false},
};

const Shorthand *shorthand(QChar letter)
{
    for (const Shorthand &s : kShorthands) {
        if (letter == QLatin1Char(s.letter))
            return &s;
    }
    return nullptr;
}

// The words with rclone's one-letter forms written out: "-vP" as "--verbose
// --progress", "-f rule" as "--filter rule". A word of several letters is
// written out only when none of them takes a value; other words stay as
// they are (and are no flag).
QStringList withShorthandsWrittenOut(const QStringList &words)
{
    // One dash followed by letters only: long flags, "-", "-5" and a form with "=" pass through
    // unchanged.
    static const QRegularExpression letters(QStringLiteral("^-[A-Za-z]+$"));
    QStringList out;
    for (const QString &word : words) {
        if (!letters.match(word).hasMatch()) {
            out << word;
            continue;
        }
        QStringList names;
        for (qsizetype i = 1; i < word.size(); ++i) {
            const Shorthand *s = shorthand(word.at(i));
            // "-f" is two characters long and is written out, its rule being the next word; in
            // "-vf" the same letter makes the whole word stay as it is.
            if (!s || (s->takesValue && word.size() > 2)) {
                // Drops the letters already translated, so that a word is written out as a whole
                // or not at all; the empty list is the sign for that below.
                names.clear();
                break;
            }
            names << QStringLiteral("--") + QLatin1String(s->name);
        }
        if (names.isEmpty())
            out << word;
        else
            out << names;
    }
    return out;
}

// A switch's value as rclone's command line reads it.
std::optional<bool> toggleValue(const QString &text)
{
    static const QStringList yes{QStringLiteral("1"), QStringLiteral("t"), QStringLiteral("T")};
    static const QStringList no{QStringLiteral("0"), QStringLiteral("f"), QStringLiteral("F")};
    // Whole words are matched in any case, the single letters and digits only as listed. "yes"
    // gives nullopt, and the caller then passes the text on as written.
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || yes.contains(text))
        return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || no.contains(text))
        return false;
    return std::nullopt;
}

std::optional<qint64> integerValue(const QString &text)
{
    // The digit limits keep the number below 2^63: 18 decimal digits, or 15 hexadecimal ones,
    // which are 60 bits.
    static const QRegularExpression integer(QStringLiteral("^[+-]?(\\d{1,18}|0[xX][0-9a-fA-F]{1,15})$"));
    if (!integer.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    // Base 0 lets the prefix choose: "0x10" is 16 and "010" is octal 8. "089" passes the pattern
    // but is no octal number, so `ok` turns false and the result is nullopt.
    const qint64 n = text.toLongLong(&ok, 0);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

// Whether a dry-run flag of the user's leaves the dry run on: "--dry-run",
// "--dry-run=true" or "--dry-run true". Any other value could turn a run
// the user meant to be dry into a real one.
bool keepsDryRun(const RcloneFlag &flag)
{
    // Narrower than toggleValue(): "--dry-run=1" is refused although it would read as true.
    return !flag.value || flag.value->compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

void addOnce(QStringList &list, const QString &name)
{
    // Keeps the order in which the names first appear, and lets describe() remove a name with a
    // single removeOne().
    if (!list.contains(name))
        list << name;
}

QString quoted(const QStringList &names)
{
    // {"a", "b"} gives "--a, --b". An empty list would give a bare "--", so the callers test for
    // that first.
    return QStringLiteral("--") + names.join(QStringLiteral(", --"));
}
} // namespace

QString CustomFlagRefusals::describe() const
{
    // `refused` holds the names of the narrower lists as well, so these are taken out and the
    // general line names only flags without a more exact reason. With `refused` {a, b} and
    // `unknown` {b}, the first line names --a and the second --b.
    QStringList notAllowed = refused;
    for (const QStringList *kind : {&unknown, &notForRun, &needsValue}) {
        for (const QString &name : *kind)
            notAllowed.removeOne(name);
    }
    QStringList lines;
    if (!notAllowed.isEmpty())
        lines << QStringLiteral("Custom flag not allowed: ") + quoted(notAllowed);
    if (!unknown.isEmpty())
        lines << QStringLiteral("rclone does not know the custom flag ") + quoted(unknown);
    if (!notForRun.isEmpty())
        lines << QStringLiteral("A job's run cannot apply the custom flag ") + quoted(notForRun);
    if (!needsValue.isEmpty())
        lines << QStringLiteral("Custom flag without its value: ") + quoted(needsValue);
    // These entries are printed as stored: they are whole words or already carry their dashes, and
    // are not part of `refused`.
    if (!notFlags.isEmpty())
        lines << QStringLiteral("Not a flag: ") + notFlags.join(QStringLiteral(", "));
    return lines.join(QLatin1Char('\n'));
}

// Checks the whole text against one pattern first, then adds up its pieces: "1h30m" is 3600e9 +
// 1800e9 = 5400000000000. A number without a unit gives nullopt, except for zero.
std::optional<qint64> goDurationNanoseconds(const QString &text)
{
    static const QRegularExpression zero(QStringLiteral("^[+-]?0$"));
    // Go accepts a zero without a unit, which the pattern below would refuse.
    if (zero.match(text).hasMatch())
        return 0;
    static const QRegularExpression whole(
        QStringLiteral("^[+-]?((\\d+\\.?\\d*|\\.\\d+)(ns|us|\u00b5s|\u03bcs|ms|s|m|h))+$"));
    if (!whole.match(text).hasMatch())
        return std::nullopt;
    // "ms" has to stand before "m" here: otherwise the search would take "5ms" for five minutes
    // and pass over the "s".
    static const QRegularExpression piece(QStringLiteral("(\\d+\\.?\\d*|\\.\\d+)(ns|us|\u00b5s|\u03bcs|ms|s|m|h)"));
    long double total = 0;
    auto it = piece.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QString unit = m.captured(2);
        // 1 is the factor for "ns", the one unit the chain below does not name.
        long double factor = 1;
        if (unit == QLatin1String("us") || unit == QStringLiteral("\u00b5s") || unit == QStringLiteral("\u03bcs"))
            factor = 1e3L;
        else if (unit == QLatin1String("ms"))
            factor = 1e6L;
        else if (unit == QLatin1String("s"))
            factor = 1e9L;
        else if (unit == QLatin1String("m"))
            factor = 60e9L;
        else if (unit == QLatin1String("h"))
            factor = 3600e9L;
        total += m.captured(1).toDouble() * factor;
    }
    // Go refuses a duration beyond about 292 years.
    if (total > 9.2e18L)
        return std::nullopt;
    // A fraction of a nanosecond is cut off; the limit above keeps the sum within qint64.
    const qint64 ns = static_cast<qint64>(total);
    // The pieces carry no sign; a leading minus applies to the whole sum, so "-1h30m" is minus
    // ninety minutes.
    return text.startsWith(QLatin1Char('-')) ? -ns : ns;
}

bool runFlagNamesAPlace(const QString &name)
{
    return isRunPlaceFlagName(name);
}

std::optional<QString> rcloneShorthandFlag(QChar letter)
{
    if (const Shorthand *s = shorthand(letter))
        return QLatin1String(s->name);
    return std::nullopt;
}

bool isPrintOnlyFlag(const QString &name)
{
    return printOnlyFlag(name) != nullptr;
}

// Refusals are gathered over the whole text instead of stopping at the first, so the user sees
// them all at once. The order of the tests decides which reason a flag gets. The result is empty
// both for an empty text and for a refused one; only `refusals` tells the two apart.
RunFlags translateCustomFlags(const QString &text, CustomFlagRefusals *refusals, QStringList *leftOut)
{
    CustomFlagRefusals r;
    QStringList left;
    // May be empty when nothing is known about the installed rclone's flags; the tests on its
    // block keys are then skipped.
    const std::optional<RcloneFlagKnowledge> knowledge = knownRcloneFlags();
    const QStringList written = withShorthandsWrittenOut(splitCustomFlagWords(text));
    const RcloneFlagWords words = readRcloneFlags(written, [&](const QString &name) {
        // Answers whether a flag is a switch. The tables here come first; for other flags an empty
        // type in `knowledge` means a switch, and the "?" given for a missing name makes it count
        // as taking a value.
        if (const RunFlagOption *option = runFlagOption(name))
            return option->kind == Kind::toggle || option->kind == Kind::deleteMode;
        if (const PrintOnlyFlag *printOnly = printOnlyFlag(name))
            return !printOnly->takesValue;
        return knowledge && knowledge->types.value(name, QStringLiteral("?")).isEmpty();
    });
    r.notFlags = words.notFlags;
    RunFlags out;
    for (const RcloneFlag &flag : words.flags) {
        const QString &name = flag.name;
        // Only the name: a value may be a secret.
        const auto refuse = [&](QStringList *kind) {
            // Each refused name enters the general list and, where there is one, the list of its
            // reason; describe() relies on this double entry.
            addOnce(r.refused, name);
            if (kind)
                addOnce(*kind, name);
        };
        const RcloneFlagVerdict verdict = checkRcloneFlag(flag.argument());
        // Reported as "not a flag" with its dashes, and kept out of `refused`.
        if (verdict == RcloneFlagVerdict::malformed) {
            addOnce(r.notFlags, QStringLiteral("--") + name);
            continue;
        }
        // Tested before the unknown and print-only cases, so that these flags get the general "not
        // allowed" message.
        if (verdict == RcloneFlagVerdict::refused || isSecretFlagName(name) || isRepointingFlagName(name)
            || (isDryRunFlagName(name) && !keepsDryRun(flag))) {
            refuse(nullptr);
            continue;
        }
        if (verdict == RcloneFlagVerdict::unknown) {
            refuse(&r.unknown);
            continue;
        }
        // Left out of the run without being an error; the name goes to `leftOut` so that the
        // caller can mention it.
        if (isPrintOnlyFlag(name)) {
            addOnce(left, QStringLiteral("--") + name);
            continue;
        }
        const RunFlagOption *option = runFlagOption(name);
        if (option && knowledge) {
            // An rclone whose blocks lack the option would drop it unread.
            const QSet<QString> &keys = option->block == kConfig ? knowledge->configKeys : knowledge->filterKeys;
            // An empty key set means the block's options are not known, and the flag then stays.
            // With a filled set, a missing key turns the flag into one the run cannot apply.
            if (!keys.isEmpty() && !keys.contains(QLatin1String(option->key)))
                option = nullptr;
        }
        if (!option) {
            refuse(&r.notForRun);
            continue;
        }
        const bool isSwitch = option->kind == Kind::toggle || option->kind == Kind::deleteMode;
        // A switch may stand alone; every other kind needs a value.
        if (!isSwitch && !flag.value) {
            refuse(&r.needsValue);
            continue;
        }
        // A flag naming a place may not give the remote options of its own.
        if (runFlagNamesAPlace(name) && hasRemoteOptions(*flag.value)) {
            refuse(nullptr);
            continue;
        }
        RunFlag f;
        f.name = name;
        f.block = option->block;
        f.key = QLatin1String(option->key);
        // A value read as rclone reads it goes to both runs in that reading;
        // one that does not read is passed on as written, and rclone refuses
        // it in both.
        const QString raw = flag.value.value_or(QString());
        // `value` is what the rc block gets and `argument` the command-line form. Both start as
        // written, and the cases below replace both together: "--transfers=0x10" becomes 16 and
        // "--transfers=16".
        f.value = raw;
        f.argument = flag.argument();
        const QString dashed = QStringLiteral("--") + name;
        switch (option->kind) {
        case Kind::toggle:
        case Kind::deleteMode:
            // A switch without a value is on. If the text does not read as a boolean, the block is
            // skipped and the raw text stays.
            if (const std::optional<bool> on = flag.value ? toggleValue(raw) : std::optional<bool>(true)) {
                if (option->kind == Kind::deleteMode) {
                    // The `continue` belongs to the loop over the flags, so a deletion mode that
                    // is switched off adds nothing and leaves an earlier one in force.
                    if (!*on)
                        continue;
                    // rclone takes one deletion mode: the last one named.
                    out.removeIf([](const RunFlag &earlier) { return earlier.key == QLatin1String("DeleteMode"); });
                    // "--delete-before --delete-after" ends with one entry, DeleteMode 3.
                    f.value = option->mode;
                } else {
                    f.value = *on;
                }
                // An off switch is written out, not dropped, so that the argument says the same as
                // the value: "--checksum=F" gives "--checksum=false".
                f.argument = *on ? dashed : dashed + QStringLiteral("=false");
            }
            break;
        case Kind::integer:
            if (const std::optional<qint64> n = integerValue(raw)) {
                f.value = *n;
                f.argument = dashed + QLatin1Char('=') + QString::number(*n);
            }
            break;
        case Kind::nanoseconds:
            // "--max-duration=1m30s" becomes the number 90000000000 and the argument
            // "--max-duration=90000000000ns".
            if (const std::optional<qint64> ns = goDurationNanoseconds(raw)) {
                f.value = *ns;
                f.argument = dashed + QStringLiteral("=%1ns").arg(*ns);
            }
            break;
        case Kind::list:
            // Every occurrence makes an entry of its own, marked to be added to the list under its
            // key instead of replacing it.
            f.appends = true;
            break;
        case Kind::text:
            break;
        }
        // Apart from the deletion modes, a repeated flag stays in the list each time, in the order
        // written, so a reader of single values has to let the last one win, as makesDryRun()
        // does.
        out << f;
    }
    if (refusals)
        *refusals = r;
    // After a refusal no run follows from this text, so no left-out flags are reported either.
    if (leftOut)
        *leftOut = r.isEmpty() ? left : QStringList();
    return r.isEmpty() ? out : RunFlags();
}

bool makesDryRun(const RunFlags &flags)
{
    bool dry = false;
    for (const RunFlag &flag : flags) {
        if (flag.key == QLatin1String("DryRun"))
            dry = flag.value.toBool();
    }
    return dry;
}

// Runs the full translation and drops its result, so that a check can never judge a text
// differently from a run.
CustomFlagRefusals checkCustomFlags(const QString &text)
{
    CustomFlagRefusals r;
    translateCustomFlags(text, &r);
    return r;
}

// Brings an age to whole seconds: "1.5h30m" is 5400 + 1800 and gives "7200s". Null stands both for
// a blank text and for one that does not read, so a caller that treats blank as "no limit" has to
// test for it first.
std::optional<QString> rcloneAgeText(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    static const QRegularExpression plain(QStringLiteral("^\\d+(\\.\\d+)?$"));
    // A number without a unit counts as seconds, its fraction cut off: "90.7" gives "90s".
    if (plain.match(t).hasMatch())
        return QString::number(static_cast<qint64>(std::floor(t.toDouble()))) + QLatin1Char('s');
    static const QRegularExpression whole(QStringLiteral("^((\\d+(\\.\\d+)?)(ms|s|m|h|d|w|M|y))+$"));
    if (!whole.match(t).hasMatch())
        return std::nullopt;
    // As in goDurationNanoseconds(), "ms" stands before "m". The case matters: "1m" is 60 seconds,
    // "1M" thirty days or 2592000.
    static const QRegularExpression piece(QStringLiteral("(\\d+(?:\\.\\d+)?)(ms|s|m|h|d|w|M|y)"));
    double seconds = 0;
    auto it = piece.globalMatch(t);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const double n = m.captured(1).toDouble();
        const QString unit = m.captured(2);
        double factor = 1;
        if (unit == QLatin1String("ms"))
            factor = 0.001;
        else if (unit == QLatin1String("m"))
            factor = 60;
        else if (unit == QLatin1String("h"))
            factor = 3600;
        else if (unit == QLatin1String("d"))
            factor = 86400;
        else if (unit == QLatin1String("w"))
            factor = 7 * 86400;
        else if (unit == QLatin1String("M"))
            factor = 30 * 86400;
        else if (unit == QLatin1String("y"))
            factor = 365 * 86400;
        seconds += n * factor;
    }
    // The bound lies far below the limit of qint64, so the cast below cannot overflow.
    if (!std::isfinite(seconds) || seconds > 1e15)
        return std::nullopt;
    return QString::number(static_cast<qint64>(std::floor(seconds))) + QLatin1Char('s');
}

std::optional<QString> rcloneSizeNumber(const QString &text)
{
    static const QRegularExpression number(QStringLiteral("^\\d+(\\.\\d+)?$"));
    const QString t = text.trimmed();
    if (!number.match(t).hasMatch())
        return std::nullopt;
    // Returned as typed apart from outer blanks, without a unit: "1.50" stays "1.50", and "10M" is
    // refused.
    return t;
}

std::optional<qint64> rcloneDepth(const QString &text)
{
    // Nine digits at most, no sign: "0" is accepted, "-1" is not.
    static const QRegularExpression number(QStringLiteral("^\\d{1,9}$"));
    const QString t = text.trimmed();
    if (!number.match(t).hasMatch())
        return std::nullopt;
    return t.toLongLong();
}

// Works in three steps: read every key and note wrong types, then check the limits that are
// switched on, then translate the custom flags. Any failure yields nullopt, so a caller never
// receives partly filled options.
std::optional<SyncJobOptions> SyncJobOptions::fromConfigJson(const std::optional<QString> &configJson,
                                                             bool requireCreateEmptyDir, QString *error,
                                                             CustomFlagRefusals *refusals)
{
    auto fail = [&](const QString &message) -> std::optional<SyncJobOptions> {
        if (error)
            *error = message;
        return std::nullopt;
    };
    if (!configJson)
        return fail(QStringLiteral("The job has no configuration"));
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(configJson->toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return fail(QStringLiteral("The job's configuration is not a JSON object"));
    const QJsonObject o = doc.object();
    // A key that holds null is treated like one that is absent.
    auto present = [&](const char *key) {
        const QJsonValue v = o.value(QLatin1String(key));
        return !v.isUndefined() && !v.isNull();
    };
    // The readers below note a wrong type here and go on with their fallback, so nothing they
    // return may be relied on before this has been tested. With several wrong keys, the last one
    // read is named.
    QString typeError;
    auto integer = [&](const char *key, int fallback) {
        if (!present(key))
            return fallback;
        const QJsonValue v = o.value(QLatin1String(key));
        const double d = v.toDouble();
        if (!v.isDouble() || d != std::floor(d) || std::fabs(d) > 1e9) {
            typeError = QStringLiteral("\"%1\" is not a whole number").arg(QLatin1String(key));
            return fallback;
        }
        return static_cast<int>(d);
    };
    auto boolean = [&](const char *key, bool fallback) {
        if (!present(key))
            return fallback;
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isBool()) {
            typeError = QStringLiteral("\"%1\" is not a boolean").arg(QLatin1String(key));
            return fallback;
        }
        return v.toBool();
    };
    auto text = [&](const char *key) -> std::optional<QString> {
        if (!present(key))
            return std::nullopt;
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isString()) {
            typeError = QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key));
            return std::nullopt;
        }
        return v.toString();
    };

    // An absent key keeps the value a default-made SyncJobOptions holds.
    SyncJobOptions out;
    // An absent key is an error only for callers that ask for it; the others get the default.
    if (requireCreateEmptyDir && !present("createEmptyDir"))
        return fail(QStringLiteral("\"createEmptyDir\" is missing"));
    out.createEmptyDir = boolean("createEmptyDir", out.createEmptyDir);
    out.transfers = integer("transfers", out.transfers);
    out.checkers = integer("numEqualityCheckers", out.checkers);
    out.retries = integer("retries", out.retries);
    out.multiThreadStreams = integer("multiThreadStreams", out.multiThreadStreams);
    out.checkSum = boolean("checkSumEnabled", out.checkSum);
    out.resyncEnabled = boolean("resyncEnabled", out.resyncEnabled);
    out.forceSync = boolean("forceSync", out.forceSync);
    // An absent or null key leaves the default rules in place, while an empty list adds none.
    if (present("excludeRulesEnabled")) {
        const QJsonValue v = o.value(QLatin1String("excludeRulesEnabled"));
        if (!v.isArray())
            typeError = QStringLiteral("\"excludeRulesEnabled\" is not a list");
        // For a value that is no list toArray() is empty, so the loop does nothing and the error
        // noted above stands.
        for (const QJsonValue &rule : v.toArray()) {
            if (!rule.isString())
                typeError = QStringLiteral("\"excludeRulesEnabled\" holds a value that is not a text");
            out.excludeRules << rule.toString();
        }
    }
    // The limits are read even when switched off, so a wrong JSON type in "maxAge" always fails;
    // its wording is judged below only when the limit is on.
    const bool ageOn = boolean("maxAgeEnabled", false);
    const auto age = text("maxAge");
    const bool depthOn = boolean("maxDepthEnabled", false);
    const auto depth = text("maxDepth");
    const bool sizeOn = boolean("maxSizeEnabled", false);
    const auto size = text("maxSize");
    const auto flags = text("customFlags");
    if (!typeError.isEmpty())
        return fail(typeError);
    // A limit that is switched on but left blank means no limit. The blank has to be sorted out
    // here, because rcloneAgeText() answers it with null, which would count as an error.
    if (ageOn && age && !age->trimmed().isEmpty()) {
        out.maxAge = rcloneAgeText(*age);
        if (!out.maxAge)
            return fail(QStringLiteral("The maximum age \"%1\" is not an age rclone accepts").arg(*age));
    }
    if (depthOn && depth && !depth->trimmed().isEmpty()) {
        out.maxDepth = rcloneDepth(*depth);
        if (!out.maxDepth)
            return fail(QStringLiteral("The maximum depth \"%1\" is not a whole number").arg(*depth));
    }
    if (sizeOn && size && !size->trimmed().isEmpty()) {
        out.maxSize = rcloneSizeNumber(*size);
        if (!out.maxSize)
            return fail(QStringLiteral("The maximum size \"%1\" is not a number of megabytes").arg(*size));
    }
    // A local, because the outcome has to be known even when the caller passes no `refusals`.
    CustomFlagRefusals refused;
    out.customFlags = translateCustomFlags(flags.value_or(QString()), &refused, &out.leftOutFlags);
    if (!refused.isEmpty()) {
        if (refusals)
            *refusals = refused;
        return fail(refused.describe());
    }
    return out;
}
