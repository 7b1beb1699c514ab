/*
 * Turns a job's settings into ordered JSON text and back, and checks the schedule, count and title
 * texts that go with them. One field table feeds the stored text, the list of keys and the log
 * text, the last with its flag values masked. Reading goes key by key through a small reader that
 * checks JSON types and remembers the first mistake, so a parse gives either a filled config or
 * nothing. Schedule texts must pass the cron grammar and then a range check for their field; the
 * check made during editing uses the same test but lets unfinished text through.
 */
#include "util/jobs/job_config.h"

#include "util/jobs/cron_schedule.h"
#include "util/ordered_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

QJsonValue nullableText(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

QJsonArray textArray(const QStringList &list)
{
    QJsonArray out;
    for (const QString &s : list)
        out.append(s);
    return out;
}

// The order here is also the order of JobConfig::keys(). The flags come as a parameter, not from
// `c`, so that toLogText() can pass a masked text. A key added here is read back only if
// fromJson() names it too.
OrderedJsonFields fieldsOf(const JobConfig &c, const QString &customFlags)
{
    return {
        {u"source"_s, nullableText(c.source)},
        {u"sourcePath"_s, c.sourcePath},
        {u"target"_s, nullableText(c.target)},
        {u"targetPath"_s, c.targetPath},
        {u"syncDirection"_s, c.syncDirection},
        {u"createEmptyDir"_s, c.createEmptyDir},
        {u"transfers"_s, c.transfers},
        {u"multiThreadStreams"_s, c.multiThreadStreams},
        {u"numEqualityCheckers"_s, c.numEqualityCheckers},
        {u"resyncEnabled"_s, c.resyncEnabled},
        {u"checkSumEnabled"_s, c.checkSumEnabled},
        {u"forceSync"_s, c.forceSync},
        {u"retries"_s, c.retries},
        {u"customFlags"_s, customFlags},
        {u"maxSize"_s, c.maxSize},
        {u"maxSizeEnabled"_s, c.maxSizeEnabled},
        {u"maxAge"_s, c.maxAge},
        {u"maxAgeEnabled"_s, c.maxAgeEnabled},
        {u"maxDepth"_s, c.maxDepth},
        {u"maxDepthEnabled"_s, c.maxDepthEnabled},
        {u"excludeRules"_s, textArray(c.excludeRules)},
        {u"excludeRulesEnabled"_s, textArray(c.excludeRulesEnabled)},
        {u"enableScheduling"_s, c.enableScheduling},
        {u"minutes"_s, c.minutes},
        {u"hours"_s, c.hours},
        {u"daysOfWeek"_s, c.daysOfWeek},
        {u"daysOfMonth"_s, c.daysOfMonth},
        {u"months"_s, c.months},
    };
}

// Reads one key; false with `error` set for a value of another JSON type.
class Reader {
public:
    // `obj` is held by reference and must outlive the reader; `error` may be null.
    Reader(const QJsonObject &obj, QString *error) : _obj(obj), _error(error) {}
    bool ok() const { return _ok; }

    // A missing or null key leaves `out` as it was, so the default of a fresh JobConfig stays.
    void text(const QString &key, QString &out)
    {
        const QJsonValue v = _obj.value(key);
        if (v.isUndefined() || v.isNull())
            return;
        if (!v.isString())
            return fail(key, u"a text"_s);
        out = v.toString();
    }
    // Unlike text(), a missing or null key clears `out`: having no value is a state of its own
    // here, written as JSON null.
    void nullableText(const QString &key, std::optional<QString> &out)
    {
        const QJsonValue v = _obj.value(key);
        if (v.isUndefined() || v.isNull()) {
            out.reset();
            return;
        }
        if (!v.isString())
            return fail(key, u"a text"_s);
        out = v.toString();
    }
    void flag(const QString &key, bool &out)
    {
        const QJsonValue v = _obj.value(key);
        if (v.isUndefined() || v.isNull())
            return;
        if (!v.isBool())
            return fail(key, u"a boolean"_s);
        out = v.toBool();
    }
    void integer(const QString &key, int &out)
    {
        const QJsonValue v = _obj.value(key);
        if (v.isUndefined() || v.isNull())
            return;
        const double d = v.toDouble();
        // JSON numbers are doubles, so 2.0 passes and 2.5 does not. The bound is tested before the
        // cast below, because converting a double outside int's range is undefined behaviour.
        if (!v.isDouble() || std::floor(d) != d || std::abs(d) > 2147483647.0)
            return fail(key, u"a whole number"_s);
        out = int(d);
    }
    // True only when the key held a list of texts, an empty one included. False covers a missing
    // or null key as well as a wrong type; ok() tells these apart.
    bool list(const QString &key, QStringList &out)
    {
        const QJsonValue v = _obj.value(key);
        if (v.isUndefined() || v.isNull())
            return false;
        if (!v.isArray()) {
            fail(key, u"a list of texts"_s);
            return false;
        }
        // Items are gathered aside, so a list with one bad item leaves `out` untouched.
        QStringList items;
        for (const QJsonValue &item : v.toArray()) {
            if (!item.isString()) {
                fail(key, u"a list of texts"_s);
                return false;
            }
            items.append(item.toString());
        }
        out = items;
        return true;
    }

private:
    void fail(const QString &key, const QString &what)
    {
        // Reading goes on after a failure, so only the first one may write the message; later ones
        // would overwrite it.
        if (_ok && _error)
            *_error = u"\"%1\" is not %2"_s.arg(key, what);
        _ok = false;
    }
    const QJsonObject &_obj;
    QString *_error;
    bool _ok = true;
};

} // namespace

const QStringList &JobConfig::keys()
{
    // Built once from a default config, so the keys cannot drift from what toJson() writes. The
    // returned reference stays valid afterwards.
    static const QStringList k = [] {
        QStringList out;
        for (const auto &f : fieldsOf(JobConfig{}, QString()))
            out.append(f.first);
        return out;
    }();
    return k;
}

QString JobConfig::toJson() const
{
    return QString::fromUtf8(orderedJsonObject(fieldsOf(*this, customFlags)));
}

QString JobConfig::toLogText() const
{
    return QString::fromUtf8(orderedJsonObject(fieldsOf(*this, redactedCustomFlags(customFlags))));
}

// Keys that are not asked for below are ignored, and missing ones keep their defaults. On failure
// `error`, if given, holds the reason and no partly read config is returned.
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
    Reader r(obj, error);
    r.nullableText(u"source"_s, c.source);
    r.text(u"sourcePath"_s, c.sourcePath);
    r.nullableText(u"target"_s, c.target);
    r.text(u"targetPath"_s, c.targetPath);
    r.integer(u"syncDirection"_s, c.syncDirection);
    r.flag(u"createEmptyDir"_s, c.createEmptyDir);
    r.integer(u"transfers"_s, c.transfers);
    r.integer(u"multiThreadStreams"_s, c.multiThreadStreams);
    r.integer(u"numEqualityCheckers"_s, c.numEqualityCheckers);
    r.flag(u"resyncEnabled"_s, c.resyncEnabled);
    r.flag(u"checkSumEnabled"_s, c.checkSumEnabled);
    r.flag(u"forceSync"_s, c.forceSync);
    r.integer(u"retries"_s, c.retries);
    r.text(u"customFlags"_s, c.customFlags);
    r.text(u"maxSize"_s, c.maxSize);
    r.flag(u"maxSizeEnabled"_s, c.maxSizeEnabled);
    r.text(u"maxAge"_s, c.maxAge);
    r.flag(u"maxAgeEnabled"_s, c.maxAgeEnabled);
    r.text(u"maxDepth"_s, c.maxDepth);
    r.flag(u"maxDepthEnabled"_s, c.maxDepthEnabled);
    r.list(u"excludeRules"_s, c.excludeRules);
    // Records whether the list was there at all, since an empty list and a missing key leave the
    // same empty value.
    c.hasExcludeRulesEnabled = r.list(u"excludeRulesEnabled"_s, c.excludeRulesEnabled);
    r.flag(u"enableScheduling"_s, c.enableScheduling);
    r.text(u"minutes"_s, c.minutes);
    r.text(u"hours"_s, c.hours);
    r.text(u"daysOfWeek"_s, c.daysOfWeek);
    r.text(u"daysOfMonth"_s, c.daysOfMonth);
    r.text(u"months"_s, c.months);
    if (!r.ok())
        return std::nullopt;
    return c;
}

// Masks values by token: "--a=b=c --d e -v" becomes "--a=*** --d *** ***". The cut is at the first
// "=", and anything without two leading dashes is masked, short flags too. Runs of white space
// come out as one space.
QString redactedCustomFlags(const QString &flags)
{
    // "--name=value" keeps its name; a token after "--name" that is not a
    // flag is a value.
    const QStringList tokens = flags.split(QRegularExpression(u"\\s+"_s), Qt::SkipEmptyParts);
    QStringList out;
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

// Days of the week run from 0 to 6, so 7 is refused.
int scheduleFieldHighest(ScheduleFieldKind kind)
{
    switch (kind) {
    case ScheduleFieldKind::minute:
        return 59;
    case ScheduleFieldKind::hour:
        return 23;
    case ScheduleFieldKind::dayOfWeek:
        return 6;
    case ScheduleFieldKind::dayOfMonth:
        return 31;
    case ScheduleFieldKind::month:
        return 12;
    }
    return 0;
}

// An empty field counts as valid. The table below is indexed by the enum's value, so its order
// must follow ScheduleFieldKind.
bool isValidScheduleField(const QString &text, ScheduleFieldKind kind)
{
    if (text.isEmpty())
        return true;
    // The cron engine's grammar, the one the scheduler reads the field with.
    static const CronField::Kind cronKinds[] = {CronField::minutes, CronField::hours, CronField::daysOfWeek,
                                                CronField::daysOfMonth, CronField::months};
    if (!CronField::parse(text, cronKinds[int(kind)]))
        return false;
    // The engine accepts a value outside the field's range and never matches
    // it; an editor refuses it (steps are no values).
    static const QRegularExpression value(u"(?<![/\\d])\\d+"_s);
    const int lo = scheduleFieldLowest(kind);
    const int hi = scheduleFieldHighest(kind);
    // In "10-20/90" the numbers 10 and 20 are checked and 90 is skipped, as it follows a slash.
    // The pattern also bars a digit before the match, or the 0 of "90" would be taken for a value.
    for (auto it = value.globalMatch(text); it.hasNext();) {
        const QString n = it.next().captured();
        // The length is tested first because toInt() gives 0 on overflow, which would pass where 0
        // is allowed.
        if (n.size() > 9 || n.toInt() < lo || n.toInt() > hi)
            return false;
    }
    return true;
}

// Returns positions in `fields`, which must be in ScheduleFieldKind's order: an hour of "24" at
// position 1 gives 1.
QList<int> invalidScheduleFields(const std::array<QString, 5> &fields)
{
    QList<int> invalid;
    for (int i = 0; i < 5; ++i) {
        // Spaces inside the field are dropped first; trimmed() then takes other white space, such
        // as tabs, from the ends.
        if (!isValidScheduleField(withoutBlanks(fields[size_t(i)]).trimmed(), ScheduleFieldKind(i)))
            invalid.append(i);
    }
    return invalid;
}

// Text ending in a separator passes because more may follow: "5-" has to be accepted on the way to
// "5-7". A star is not among the allowed characters.
bool acceptsScheduleFieldEdit(const QString &text, ScheduleFieldKind kind)
{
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
    // At most nine digits, so the number always fits an int. A minus sign is let through for
    // callers whose `minimum` is negative.
    static const QRegularExpression whole(u"^-?\\d{1,9}$"_s);
    const QString t = text.trimmed();
    if (!whole.match(t).hasMatch())
        return std::nullopt;
    const int v = t.toInt();
    if (v < minimum)
        return std::nullopt;
    return v;
}

// The direction matters only for sync: 1 gives 8, any other value 7.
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
    return syncDirection == 1 ? 8 : 7;
}

// The reverse of jobTypeCode() without the direction: 7, 8 and any unknown code all give sync.
JobDialogType jobDialogTypeOf(qint64 typeCode)
{
    if (typeCode == 9)
        return JobDialogType::copy;
    if (typeCode == 5)
        return JobDialogType::move;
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

// "Job" gives "Job (1)" and "Job (3)" gives "Job (4)", so a copy of a copy counts on instead of
// growing a second suffix. A number of more than nine digits is treated as part of the title.
QString nextCopyTitle(const QString &title, const std::function<bool(const QString &)> &isTaken)
{
    static const QRegularExpression numbered(u"^(.*) \\((\\d{1,9})\\)$"_s, QRegularExpression::DotMatchesEverythingOption);
    QString base = title;
    qint64 n = 1;
    const auto m = numbered.match(title);
    if (m.hasMatch()) {
        base = m.captured(1);
        n = m.captured(2).toLongLong() + 1;
    }
    QString candidate = u"%1 (%2)"_s.arg(base).arg(n);
    // Counts up until `isTaken` says no, so it must do so at some point. Without a callback the
    // first candidate is returned.
    while (isTaken && isTaken(candidate))
        candidate = u"%1 (%2)"_s.arg(base).arg(++n);
    return candidate;
}
