/*
 * Parses five-field cron expressions and works out when they are due in local time, including days
 * when the clock is changed. CronField::parse turns each field's text into a bit mask, one bit for
 * each value, and CronSchedule combines five of them. isDueAt decides for one real minute;
 * runTimesOn lists a date's runs, asking isDueAt minute by minute around a clock change and
 * combining hours and minutes directly otherwise. nextRunAfter walks over those lists day by day,
 * so it agrees with isDueAt around a change.
 */
#include "service/jobs/cron_schedule.h"

#include <QRegularExpression>
#include <QStringList>

namespace {
// A number of the field: decimal digits only, not absurdly long.
std::optional<int> number(const QString &text)
{
    // Nine digits at most, so the value always fits an int. Signs and inner blanks fail the digit
    // check below.
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    return text.toInt();
}

QString invalidItem(const QString &item, CronField::Kind kind)
{
    return QStringLiteral("Invalid value \"%1\" in the %2 field").arg(item, CronField::name(kind));
}

constexpr qint64 kCronMinuteMs = 60'000;
// Longer than any daylight-saving change moves the clock.
constexpr int kLongestChangeSecs = 3 * 3600;

// The start of the real minute that holds `time`.
QDateTime minuteStart(const QDateTime &time)
{
    const qint64 ms = time.toMSecsSinceEpoch();
    // The double remainder also rounds times before 1970 down: for -1 ms it gives 59999, so the
    // result is -60000 and not 0. Rounding the epoch value keeps the two passes through a repeated
    // hour apart.
    return QDateTime::fromMSecsSinceEpoch(ms - ((ms % kCronMinuteMs) + kCronMinuteMs) % kCronMinuteMs).toLocalTime();
}

// The local date and minute the clock shows at `time`, as a date-time in UTC
// so that labels can be compared and counted in minutes.
QDateTime wallClock(const QDateTime &time)
{
    const QDateTime local = time.toLocalTime();
    // UTC has no clock changes, so adding 60 seconds to such a label always gives the next label.
    return QDateTime(local.date(), QTime(local.time().hour(), local.time().minute()), Qt::UTC);
}

// Whether the clock showed the label of `minute` once already, before a
// change set it back.
bool isRepeatedLabel(const QDateTime &minute)
{
    // Example: the clock goes from 03:00 back to 02:00, offset +2 h to +1 h. In the second 02:30
    // the offset three hours earlier was larger, and going back the difference of one hour finds
    // 02:30 again, so the label is repeated. At 03:10 the same step finds 02:10, so it is not.
    const int offset = minute.toLocalTime().offsetFromUtc();
    const int before = minute.addSecs(-kLongestChangeSecs).toLocalTime().offsetFromUtc();
    return before > offset && wallClock(minute.addSecs(offset - before)) == wallClock(minute);
}

// The labels the clock skipped on its way into `minute` (empty unless a
// change moved it forward right then).
QList<QDateTime> labelsSkippedBefore(const QDateTime &minute)
{
    QList<QDateTime> out;
    const QDateTime shown = wallClock(minute);
    // Starts at the label that would normally follow the previous minute. When 01:59 is followed
    // by 03:00, this collects 02:00 to 02:59, 60 labels. Without a change the start equals the
    // shown label, and after a change back it lies later, so the list stays empty. The size limit
    // bounds the walk.
    for (QDateTime l = wallClock(minute.addSecs(-60)).addSecs(60); l < shown && out.size() < kLongestChangeSecs / 60;
         l = l.addSecs(60))
        out.append(l);
    return out;
}

// Whether the clock's offset changes anywhere near `date` (from noon the
// day before to noon the day after).
bool offsetChangesNear(const QDate &date)
{
    return QDateTime(date.addDays(-1), QTime(12, 0)).offsetFromUtc()
        != QDateTime(date.addDays(1), QTime(12, 0)).offsetFromUtc();
}
} // namespace

int CronField::lowest(Kind kind)
{
    return kind == daysOfMonth || kind == months ? 1 : 0;
}

int CronField::highest(Kind kind)
{
    switch (kind) {
    case minutes:
        return 59;
    case hours:
        return 23;
    case daysOfMonth:
        return 31;
    case months:
        return 12;
    case daysOfWeek:
        // Sunday may be written as 0 or as 7.
        return 7;
    }
    return 0;
}

QString CronField::name(Kind kind)
{
    switch (kind) {
    case minutes:
        return QStringLiteral("minutes");
    case hours:
        return QStringLiteral("hours");
    case daysOfMonth:
        return QStringLiteral("days of month");
    case months:
        return QStringLiteral("months");
    case daysOfWeek:
        return QStringLiteral("days of week");
    }
    return QString();
}

std::optional<CronField> CronField::parse(const QString &text, Kind kind, QString *error)
{
    auto fail = [&](const QString &message) -> std::optional<CronField> {
        if (error)
            *error = message;
        return std::nullopt;
    };
    CronField field;
    field._kind = kind;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed == QLatin1String("*")) {
        // The mask stays empty here, so code that reads _mask directly has to test _any first.
        field._any = true;
        return field;
    }
    const int low = lowest(kind);
    const int high = highest(kind);
    bool selectsSomething = false;
    for (const QString &raw : trimmed.split(QLatin1Char(','))) {
        const QString item = raw.trimmed();
        int start = 0;
        int end = 0;
        int step = 1;
        QString range = item;
        const qsizetype slash = item.indexOf(QLatin1Char('/'));
        if (slash >= 0) {
            const auto s = number(item.mid(slash + 1));
            range = item.left(slash);
            if (!s || !range.contains(QLatin1Char('-')))
                return fail(invalidItem(item, kind));
            // A step of 0 would keep the loop below from ever advancing.
            if (*s == 0)
                return fail(QStringLiteral("Step 0 in the %1 field").arg(name(kind)));
            step = *s;
        }
        const qsizetype dash = range.indexOf(QLatin1Char('-'));
        if (dash >= 0) {
            const auto a = number(range.left(dash));
            const auto b = number(range.mid(dash + 1));
            if (!a || !b)
                return fail(invalidItem(item, kind));
            start = *a;
            end = *b;
        } else {
            const auto n = number(range);
            if (!n)
                return fail(invalidItem(item, kind));
            start = end = *n;
        }
        // A backward range such as "5-1" selects nothing but is no error by itself: "5-1,8" still
        // gives 8.
        if (start > end)
            continue;
        selectsSomething = true;
        // Values outside the range are selected but never match; the walk
        // stops at the range's end so a huge bound costs nothing.
        for (qint64 v = start; v <= end && v <= high; v += step) {
            // Values stop at 59 or lower, so the shift stays within 64 bits. "10-40/15" sets the
            // bits 10, 25 and 40.
            if (v >= low)
                field._mask |= quint64(1) << v;
        }
    }
    // Refuses a field made only of backward ranges. A value out of range, such as 70 minutes,
    // passes this test although it sets no bit.
    if (!selectsSomething)
        return fail(QStringLiteral("The %1 field \"%2\" selects no value").arg(name(kind), trimmed));
    if (kind == daysOfWeek && (field._mask & (quint64(1) << 7)))
        field._mask |= 1; // 7 is Sunday too
    return field;
}

bool CronField::matches(int value) const
{
    if (_any)
        return true;
    // parse sets bit 0 whenever bit 7 is set, so looking at bit 0 covers both spellings of Sunday.
    if (_kind == daysOfWeek && value == 7)
        value = 0;
    // The range check comes before the shift, which would be undefined for a negative or too large
    // count.
    if (value < lowest(_kind) || value > highest(_kind))
        return false;
    return (_mask >> value) & 1;
}

QList<int> CronField::values() const
{
    QList<int> out;
    // Stops at 6 so that Sunday is listed once, as 0. The values come out in ascending order,
    // which runTimesOn builds on.
    const int high = _kind == daysOfWeek ? 6 : highest(_kind);
    for (int v = lowest(_kind); v <= high; ++v) {
        if (matches(v))
            out.append(v);
    }
    return out;
}

std::optional<CronSchedule> CronSchedule::fromFields(const QString &minutes, const QString &hours,
                                                     const QString &daysOfMonth, const QString &months,
                                                     const QString &daysOfWeek, QString *error)
{
    // The order has to match the numbering of CronField::Kind, because the index is cast to a kind
    // and the fields are later looked up by kind.
    const QString texts[5] = {minutes, hours, daysOfMonth, months, daysOfWeek};
    CronSchedule schedule;
    QStringList parts;
    for (int i = 0; i < 5; ++i) {
        const auto kind = static_cast<CronField::Kind>(i);
        auto field = CronField::parse(texts[i], kind, error);
        if (!field)
            return std::nullopt;
        schedule._fields[i] = *field;
        QString t = texts[i];
        // Blanks inside a field, as in "1, 2", are removed and an empty field becomes "*", so that
        // the stored expression splits into exactly five parts again.
        t.remove(QRegularExpression(QStringLiteral("\\s")));
        parts << (t.isEmpty() ? QStringLiteral("*") : t);
    }
    schedule._expression = parts.join(QLatin1Char(' '));
    return schedule;
}

std::optional<CronSchedule> CronSchedule::parse(const QString &expression, QString *error)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList parts = expression.trimmed().split(blanks, Qt::SkipEmptyParts);
    if (parts.size() != 5) {
        if (error)
            *error = QStringLiteral("A cron expression has five fields: \"%1\"").arg(expression);
        return std::nullopt;
    }
    return fromFields(parts[0], parts[1], parts[2], parts[3], parts[4], error);
}

bool CronSchedule::matchesDate(const QDate &date) const
{
    // Both day fields must match: day 13 with weekday 5 runs only on a Friday the 13th. Qt numbers
    // Sunday 7, and the remainder turns it into 0.
    return date.isValid() && _fields[CronField::months].matches(date.month())
        && _fields[CronField::daysOfMonth].matches(date.day())
        && _fields[CronField::daysOfWeek].matches(date.dayOfWeek() % 7);
}

bool CronSchedule::matches(const QDate &date, const QTime &time) const
{
    return matchesDate(date) && _fields[CronField::hours].matches(time.hour())
        && _fields[CronField::minutes].matches(time.minute());
}

bool CronSchedule::matches(const QDateTime &time) const
{
    const QDateTime local = time.toLocalTime();
    return matches(local.date(), local.time());
}

bool CronSchedule::selectsEveryHour() const
{
    const CronField &hours = _fields[CronField::hours];
    constexpr quint64 allHours = (quint64(1) << 24) - 1;
    // The mask is compared as well, so "0-23" counts as every hour just like "*".
    return hours._any || (hours._mask & allHours) == allHours;
}

bool CronSchedule::repeatsWithTheClock() const
{
    const CronField &minutes = _fields[CronField::minutes];
    constexpr quint64 allMinutes = (quint64(1) << 60) - 1;
    const quint64 selected = minutes._any ? allMinutes : minutes._mask & allMinutes;
    // Clearing the lowest set bit leaves something only if two or more minutes are selected: true
    // for "0,30", false for "30". Such schedules, and those for every hour, run again in a
    // repeated hour, while a single daily time does not.
    return selectsEveryHour() || (selected & (selected - 1)) != 0;
}

bool CronSchedule::isDueAt(const QDateTime &time) const
{
    const QDateTime minute = minuteStart(time);
    const QDateTime shown = wallClock(minute);
    if (matches(shown.date(), shown.time()))
        return repeatsWithTheClock() || !isRepeatedLabel(minute);
    // A schedule for every hour simply goes on with the next label shown, so skipped ones are not
    // made up.
    if (selectsEveryHour())
        return false;
    // With 02:00 to 02:59 skipped, a run set for 02:30 is due at 03:00. Several skipped times lead
    // to one run, because only this one minute answers for them.
    for (const QDateTime &skipped : labelsSkippedBefore(minute)) {
        if (matches(skipped.date(), skipped.time()))
            return true;
    }
    return false;
}

QList<QDateTime> CronSchedule::runTimesOn(const QDate &date) const
{
    QList<QDateTime> out;
    // A time skipped late in the day before is made up on this one.
    if (!matchesDate(date) && !matchesDate(date.addDays(-1)))
        return out;
    if (offsetChangesNear(date)) {
        // Around a change every real minute that shows this date is asked,
        // exactly as the scheduler asks.
        QDateTime minute = minuteStart(QDateTime(date, QTime(0, 0)).addSecs(-kLongestChangeSecs));
        for (; wallClock(minute).date() <= date; minute = minute.addSecs(60)) {
            if (wallClock(minute).date() == date && isDueAt(minute))
                out.append(minute);
        }
        return out;
    }
    // The first test also let through dates of which only the day before matches. Without a change
    // nearby there is nothing to make up, so they end here.
    if (!matchesDate(date))
        return out;
    const QList<int> minuteValues = _fields[CronField::minutes].values();
    // Ascending hours and minutes put the runs in time order; nextRunAfter relies on this when it
    // takes the first later one.
    for (int h : _fields[CronField::hours].values()) {
        for (int m : minuteValues)
            out.append(QDateTime(date, QTime(h, m)));
    }
    return out;
}

std::optional<QDateTime> CronSchedule::nextRunAfter(const QDateTime &time, int maxDays) const
{
    const QDateTime lastMinute = minuteStart(time);
    QDate day = lastMinute.date();
    for (int i = 0; i <= maxDays; ++i, day = day.addDays(1)) {
        for (const QDateTime &t : runTimesOn(day)) {
            // Strictly later than the current minute: from 10:15:30 a run at 10:15 no longer
            // counts, but one at 10:16 does.
            if (t > lastMinute)
                return t;
        }
    }
    // The starting day and maxDays further days were searched. A schedule such as 30 February ends
    // here.
    return std::nullopt;
}
