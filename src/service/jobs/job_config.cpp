/*
 * Converts a job's settings between JobConfig and its JSON text, and holds the rules by which
 * typed schedule fields, counts and copy titles are judged. Two static tables tie each JSON key to
 * a struct member; toJson(), fromJson() and keys() all walk them, so their order is the order of
 * the text. The row stays the source of the places: fromJson() only checks the repeated ones, and
 * repeatRowPlacesInConfig() brings a differing text back in line with the row. Schedule fields
 * pass through the cron engine first and then through the editor's narrower bounds.
 */
#include "service/jobs/job_config.h"

#include "service/jobs/cron_schedule.h"
#include "service/jobs/job_options.h"
#include "util/ordered_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>
#include <variant>

using namespace Qt::StringLiterals;

namespace {

// The places the text repeats, written first.
using JobPlacesMember = std::variant<std::optional<QString> JobPlaces::*, QString JobPlaces::*>;
// Ties a place's JSON key to the row column it repeats and to the JobPlaces member it is written
// from. The member's type decides which JSON types are accepted for the key.
struct JobPlacesField {
    QString key;
    QString column; // the row's own copy
    JobPlacesMember member;
};

// The order here is the order of the keys in the text and of the result of
// placeKeysOtherThanRow(). The "dst" prefix of a column matters as well: it marks the places a
// child row does not compare.
const QList<JobPlacesField> &jobPlacesFields()
{
    using P = JobPlaces;
    static const QList<JobPlacesField> fields{
        {u"source"_s, u"srcRemote"_s, &P::source},
        {u"sourcePath"_s, u"srcPath"_s, &P::sourcePath},
        {u"target"_s, u"dstRemote"_s, &P::target},
        {u"targetPath"_s, u"dstPath"_s, &P::targetPath},
    };
    return fields;
}

// The other members of the text, in the order they are written.
using JobConfigMember =
    std::variant<QString JobConfig::*, int JobConfig::*, bool JobConfig::*, QStringList JobConfig::*>;
// Ties a JSON key to its JobConfig member; std::visit on the member picks the matching jsonOf()
// and readJson().
struct JobConfigField {
    QString key;
    JobConfigMember member;
};

// An entry added here is written, read and listed in keys() without further code.
// `hasExcludeRulesEnabled` has no entry because it is no key of the text: fromJson() derives it.
// SyncJobOptions::fromConfigJson() reads many of these keys by their literal names, so a key
// renamed here must be renamed there too.
const QList<JobConfigField> &jobConfigFields()
{
    using C = JobConfig;
    static const QList<JobConfigField> fields{
        {u"syncDirection"_s, &C::syncDirection},
        {u"createEmptyDir"_s, &C::createEmptyDir},
        {u"transfers"_s, &C::transfers},
        {u"multiThreadStreams"_s, &C::multiThreadStreams},
        {u"numEqualityCheckers"_s, &C::numEqualityCheckers},
        {u"resyncEnabled"_s, &C::resyncEnabled},
        {u"checkSumEnabled"_s, &C::checkSumEnabled},
        {u"forceSync"_s, &C::forceSync},
        {u"retries"_s, &C::retries},
        {u"customFlags"_s, &C::customFlags},
        {u"maxSize"_s, &C::maxSize},
        {u"maxSizeEnabled"_s, &C::maxSizeEnabled},
        {u"maxAge"_s, &C::maxAge},
        {u"maxAgeEnabled"_s, &C::maxAgeEnabled},
        {u"maxDepth"_s, &C::maxDepth},
        {u"maxDepthEnabled"_s, &C::maxDepthEnabled},
        {u"excludeRules"_s, &C::excludeRules},
        {u"excludeRulesEnabled"_s, &C::excludeRulesEnabled},
        {u"enableScheduling"_s, &C::enableScheduling},
        {u"minutes"_s, &C::minutes},
        {u"hours"_s, &C::hours},
        {u"daysOfWeek"_s, &C::daysOfWeek},
        {u"daysOfMonth"_s, &C::daysOfMonth},
        {u"months"_s, &C::months},
    };
    return fields;
}

// A member's JSON value: null for an unset nullable text, an array of texts
// for a list.
QJsonValue jsonOf(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}
QJsonValue jsonOf(const QStringList &list)
{
    // A list needs this overload of its own, since QJsonValue cannot be made from a QStringList as
    // the template below would try.
    return QJsonArray::fromStringList(list);
}
template<class T>
QJsonValue jsonOf(const T &value)
{
    return QJsonValue(value);
}

// What the key of a member of type T must hold, for the error text.
template<class T>
constexpr const char *kExpected = "a text";
template<>
constexpr const char *kExpected<bool> = "a boolean";
template<>
constexpr const char *kExpected<int> = "a whole number";
template<>
constexpr const char *kExpected<QStringList> = "a list of texts";

// Reads a present, non-null value into `out`; false, with `out` left as it
// was, for a value of another JSON type. Counts and the direction must be
// whole numbers within the range of int.
template<class T>
bool readJson(const QJsonValue &v, T &out)
{
    if constexpr (std::is_same_v<T, bool>) {
        if (!v.isBool())
            return false;
        out = v.toBool();
    } else if constexpr (std::is_same_v<T, int>) {
        const double d = v.toDouble();
        if (!v.isDouble() || std::floor(d) != d || std::abs(d) > 2147483647.0)
            return false;
        out = int(d);
    } else if constexpr (std::is_same_v<T, QStringList>) {
        if (!v.isArray())
            return false;
        // Collected apart from `out`, so that a wrong item late in the list does not leave half a
        // list behind.
        QStringList items;
        for (const QJsonValue &item : v.toArray()) {
            if (!item.isString())
                return false;
            items.append(item.toString());
        }
        out = items;
    } else {
        if (!v.isString())
            return false;
        out = v.toString();
    }
    return true;
}

} // namespace

// Only the remotes are turned from empty to none. An absent path becomes an empty text, and a path
// that is there is passed on untouched, blanks included.
JobPlaces JobPlaces::of(const Job &job)
{
    const auto remote = [](const std::optional<QString> &name) {
        return name && !name->isEmpty() ? name : std::nullopt;
    };
    return {remote(job.srcRemote()), job.srcPath().value_or(QString()), remote(job.dstRemote()),
            job.dstPath().value_or(QString())};
}

QStringList placeKeysOtherThanRow(const QJsonObject &config, const Job &row)
{
    // A child row's text is its main row's: the destination it repeats is
    // the main row's, the child's own is in its columns only.
    const bool child = row.isChildJob() == u"true"_s;
    QStringList keys;
    for (const JobPlacesField &f : jobPlacesFields()) {
        if (child && f.column.startsWith(u"dst"_s))
            continue;
        const QJsonValue repeated = config.value(f.key);
        if (repeated.isUndefined() || repeated.isNull())
            continue;
        // A value that is no text counts as differing whatever the row holds. An unset column
        // reads as an empty text, so a repeated "" agrees with it.
        if (!repeated.isString() || repeated.toString() != row.value(f.column).toString())
            keys.append(f.key);
    }
    return keys;
}

// An unknown key gives an empty name; repeatRowPlacesInConfig() passes only keys taken from the
// same table.
QString placeColumnOf(const QString &key)
{
    for (const JobPlacesField &f : jobPlacesFields())
        if (f.key == key)
            return f.column;
    return {};
}

void repeatRowPlacesInConfig(Job &row)
{
    // A row without a configuration gives an empty text here, which parses to no object and so
    // leaves the row alone.
    const QJsonDocument doc = QJsonDocument::fromJson(row.configJson().value_or(QString()).toUtf8());
    if (!doc.isObject())
        return;
    QJsonObject config = doc.object();
    const QStringList differing = placeKeysOtherThanRow(config, row);
    // Returning here keeps the stored text byte for byte; going on would write it anew even with
    // nothing to change.
    if (differing.isEmpty())
        return;
    for (const QString &key : differing) {
        // A column without a value is repeated as null, not as an empty text.
        const QVariant own = row.value(placeColumnOf(key));
        config.insert(key, own.isValid() ? QJsonValue(own.toString()) : QJsonValue(QJsonValue::Null));
    }
    OrderedJsonFields fields;
    // QJsonObject keeps its keys sorted, so the fixed order has to be rebuilt. take() removes each
    // known key as it is written, and what remains in `config` is exactly the keys this code does
    // not know; they are carried over below instead of being lost.
    for (const QString &key : JobConfig::keys())
        if (config.contains(key))
            fields.append({key, config.take(key)});
    for (auto it = config.constBegin(); it != config.constEnd(); ++it)
        fields.append({it.key(), it.value()});
    row.setConfigJson(QString::fromUtf8(orderedJsonObject(fields)));
}

const QStringList &JobConfig::keys()
{
    // Built once, on the first call, from the same tables toJson() walks, so this list and the
    // written order cannot drift apart.
    static const QStringList k = [] {
        QStringList out;
        for (const JobPlacesField &f : jobPlacesFields())
            out.append(f.key);
        for (const JobConfigField &f : jobConfigFields())
            out.append(f.key);
        return out;
    }();
    return k;
}

QString JobConfig::toJson(const JobPlaces &places) const
{
    OrderedJsonFields fields;
    // The visitor is compiled for each member type, so overload resolution picks jsonOf(): an
    // unset remote becomes null, a path a text.
    for (const JobPlacesField &f : jobPlacesFields())
        fields.append({f.key, std::visit([&](auto member) { return jsonOf(places.*member); }, f.member)});
    for (const JobConfigField &f : jobConfigFields())
        fields.append({f.key, std::visit([&](auto member) { return jsonOf(this->*member); }, f.member)});
    return QString::fromUtf8(orderedJsonObject(fields));
}

QString JobConfig::toLogText(const JobPlaces &places) const
{
    // Works on a copy, so the configuration itself keeps its flags. Only the custom flags are
    // altered; the places and filters appear in the log text as they are.
    JobConfig redacted = *this;
    redacted.customFlags = redactedCustomFlags(customFlags);
    return redacted.toJson(places);
}

// Starts from defaults, lays the run's defaults over them, then reads key by key and stops at the
// first value of a wrong type. Keys outside the tables are ignored without an error.
std::optional<JobConfig> JobConfig::fromJson(const QString &text, QString *error)
{
    QJsonParseError perr;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &perr);
    if (perr.error != QJsonParseError::NoError || !doc.isObject()) {
        if (error)
            *error = u"the configuration is not a JSON object"_s;
        return std::nullopt;
    }
    const QJsonObject obj = doc.object();
    JobConfig c;
    // A key the text lacks reads as the job's runs read it, which is not
    // always what a new job starts with.
    const SyncJobOptions run;
    // These eight have a counterpart in SyncJobOptions, some under another name (`checkers`,
    // `checkSum`). The other members keep the defaults of JobConfig. An option added to both
    // structs has to be copied here too, or the editor may show a default the run does not use.
    c.createEmptyDir = run.createEmptyDir;
    c.transfers = run.transfers;
    c.multiThreadStreams = run.multiThreadStreams;
    c.numEqualityCheckers = run.checkers;
    c.retries = run.retries;
    c.checkSumEnabled = run.checkSum;
    c.resyncEnabled = run.resyncEnabled;
    c.forceSync = run.forceSync;
    // Reads one key into `target`; false, with the error set, for a value of
    // another JSON type.
    const auto read = [&](const QString &key, auto &target, const auto &member) {
        const QJsonValue v = obj.value(key);
        if (v.isUndefined() || v.isNull())
            return true;
        // Null stands for success; otherwise it is the wording for the error. `target` is generic
        // because the same lambda fills both a JobPlaces and a JobConfig.
        const char *expected = std::visit(
            [&](auto m) -> const char * {
                using T = std::remove_cvref_t<decltype(target.*m)>;
                return readJson(v, target.*m) ? nullptr : kExpected<T>;
            },
            member);
        if (expected && error)
            *error = u"\"%1\" is not %2"_s.arg(key, QLatin1String(expected));
        return !expected;
    };
    // The places are checked and dropped: the row's own are the job's.
    JobPlaces repeated;
    // The values land in a local that is thrown away; the reading still matters, because a place
    // of a wrong type makes the whole text invalid.
    for (const JobPlacesField &f : jobPlacesFields())
        if (!read(f.key, repeated, f.member))
            return std::nullopt;
    for (const JobConfigField &f : jobConfigFields())
        if (!read(f.key, c, f.member))
            return std::nullopt;
    // An absent key and a saved empty list both leave `excludeRulesEnabled` empty, so the
    // difference has to be taken from the JSON itself.
    const QJsonValue ticked = obj.value(u"excludeRulesEnabled"_s);
    c.hasExcludeRulesEnabled = !ticked.isUndefined() && !ticked.isNull();
    return c;
}

QString redactedCustomFlags(const QString &flags)
{
    // "--name=value" keeps its name; a token after "--name" that is not a
    // flag is a value.
    const QStringList tokens = flags.split(QRegularExpression(u"\\s+"_s), Qt::SkipEmptyParts);
    QStringList out;
    // "--header=abc --transfers 8 -v" becomes "--header=*** --transfers *** ***": short flags are
    // blanked like values, since only a leading "--" marks a name.
    for (const QString &t : tokens) {
        if (t.startsWith(u"--"_s)) {
            const qsizetype eq = t.indexOf(u'=');
            out.append(eq < 0 ? t : t.left(eq) + u"=***"_s);
        } else {
            out.append(u"***"_s);
        }
    }
    return out.join(u' ');
}

int scheduleFieldLowest(ScheduleFieldKind kind)
{
    return kind == ScheduleFieldKind::dayOfMonth || kind == ScheduleFieldKind::month ? 1 : 0;
}

int scheduleFieldHighest(ScheduleFieldKind kind)
{
    switch (kind) {
    case ScheduleFieldKind::minute:
        return 59;
    case ScheduleFieldKind::hour:
        return 23;
    // The engine also takes 7 for Sunday; the editor's bound is 6, so there Sunday is written 0
    // only.
    case ScheduleFieldKind::dayOfWeek:
        return 6;
    case ScheduleFieldKind::dayOfMonth:
        return 31;
    case ScheduleFieldKind::month:
        return 12;
    }
    return 0;
}

bool isValidScheduleField(const QString &text, ScheduleFieldKind kind)
{
    if (text.isEmpty())
        return true;
    // The cron engine's grammar, the one the scheduler reads the field with.
    static const CronField::Kind cronKinds[] = {CronField::minutes, CronField::hours, CronField::daysOfWeek,
                                                CronField::daysOfMonth, CronField::months};
    // `cronKinds` is indexed by ScheduleFieldKind, which has the day of week third where the
    // engine has it last. A change in the order of either enum must be followed in that array.
    if (!CronField::parse(text, cronKinds[int(kind)]))
        return false;
    // The engine accepts a value outside the field's range and never matches
    // it; an editor refuses it (steps are no values).
    static const QRegularExpression value(u"(?<![/\\d])\\d+"_s);
    const int lo = scheduleFieldLowest(kind);
    const int hi = scheduleFieldHighest(kind);
    // In "10-50/5" the pattern finds 10 and 50; the 5 follows a slash and is skipped. The digit in
    // the lookbehind keeps the second digit of a step such as "/15" from being taken for a value.
    // "*" holds no number and passes.
    for (auto it = value.globalMatch(text); it.hasNext();) {
        const QString n = it.next().captured();
        // The length is tested first because toInt() answers 0 on overflow, and 0 lies within the
        // bounds of minutes, hours and days of week.
        if (n.size() > 9 || n.toInt() < lo || n.toInt() > hi)
            return false;
    }
    return true;
}

QList<int> invalidScheduleFields(const std::array<QString, 5> &fields)
{
    QList<int> invalid;
    for (int i = 0; i < 5; ++i) {
        // Inner blanks go first, so "1, 2" is judged as "1,2"; trimmed() then takes other white
        // space, such as a tab, off the ends. The loop index doubles as the ScheduleFieldKind.
        if (!isValidScheduleField(withoutBlanks(fields[size_t(i)]).trimmed(), ScheduleFieldKind(i)))
            invalid.append(i);
    }
    return invalid;
}

bool acceptsScheduleFieldEdit(const QString &text, ScheduleFieldKind kind)
{
    // "*" cannot be typed although isValidScheduleField() accepts it; an empty field says the
    // same.
    static const QRegularExpression allowed(u"^[0-9,\\-/]*$"_s);
    if (!allowed.match(text).hasMatch())
        return false;
    if (text.isEmpty() || text.endsWith(u'-') || text.endsWith(u',') || text.endsWith(u'/'))
        return true;
    return isValidScheduleField(text, kind);
}

QString withoutBlanks(const QString &text)
{
    QString out = text;
    out.remove(u' ');
    return out;
}

std::optional<int> parseCountField(const QString &text, int minimum)
{
    // Nine digits at most keep toInt() from overflowing. A minus sign is read, so that a negative
    // `minimum` can work; a plus sign is refused.
    static const QRegularExpression whole(u"^-?\\d{1,9}$"_s);
    const QString t = text.trimmed();
    if (!whole.match(t).hasMatch())
        return std::nullopt;
    const int v = t.toInt();
    if (v < minimum)
        return std::nullopt;
    return v;
}

int jobTypeCode(JobDialogType type, int syncDirection)
{
    switch (type) {
    case JobDialogType::copy:
        return 9;
    case JobDialogType::move:
        return 5;
    case JobDialogType::sync:
        break;
    }
    // Any direction other than 1 counts as one way. Copy and move have returned above, so the
    // direction does not affect them.
    return syncDirection == 1 ? 8 : 7;
}

JobDialogType jobDialogTypeOf(qint64 typeCode)
{
    if (typeCode == 9)
        return JobDialogType::copy;
    if (typeCode == 5)
        return JobDialogType::move;
    // 7, 8 and every unknown code end here. The code's direction is not returned, so a caller that
    // needs it must take it from elsewhere, such as `syncDirection`.
    return JobDialogType::sync;
}

QString jobDialogModeText(JobDialogMode mode)
{
    switch (mode) {
    case JobDialogMode::add:
        return u"JobDialogMode.add"_s;
    case JobDialogMode::edit:
        return u"JobDialogMode.edit"_s;
    case JobDialogMode::oneTime:
        return u"JobDialogMode.oneTime"_s;
    }
    return {};
}

QString jobDialogTypeText(JobDialogType type)
{
    switch (type) {
    case JobDialogType::sync:
        return u"JobDialogType.sync"_s;
    case JobDialogType::copy:
        return u"JobDialogType.copy"_s;
    case JobDialogType::move:
        return u"JobDialogType.move"_s;
    }
    return {};
}

QString nextCopyTitle(const QString &title, const std::function<bool(const QString &)> &isTaken)
{
    // The greedy first group leaves only the last bracket as the number: "Photos (9)" gives the
    // base "Photos" and goes on with 10. A bracket with more than nine digits does not match and
    // stays part of the title, which then gets " (1)".
    static const QRegularExpression numbered(u"^(.*) \\((\\d{1,9})\\)$"_s, QRegularExpression::DotMatchesEverythingOption);
    QString base = title;
    qint64 n = 1;
    const auto m = numbered.match(title);
    if (m.hasMatch()) {
        base = m.captured(1);
        n = m.captured(2).toLongLong() + 1;
    }
    QString candidate = u"%1 (%2)"_s.arg(base).arg(n);
    // With an empty `isTaken` the first candidate is returned unchecked.
    while (isTaken && isTaken(candidate))
        candidate = u"%1 (%2)"_s.arg(base).arg(++n);
    return candidate;
}
