/*
 * Reads a job's cron schedule from its configuration text and works out when it runs next.
 * CronSchedule and CronField interpret the fields; this code feeds them the texts and walks the
 * calendar day by day. The fields are plain strings whose order differs between functions:
 * getNextRunTimes takes daysOfWeek before daysOfMonth, CronSchedule::fromFields takes it last.
 */
#include "service/jobs/schedule_util.h"

#include "util/clock.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

std::optional<CronSchedule> TaskSchedule::cron(QString *error) const
{
    return CronSchedule::fromFields(minutes, hours, daysOfMonth, months, daysOfWeek, error);
}

QString TaskSchedule::expression() const
{
    // White space is dropped and an empty field means every value, so minutes "0, 30" with the
    // rest blank give "0,30 * * * *". Nothing is validated here.
    auto f = [](QString t) {
        t.remove(QRegularExpression(QStringLiteral("\\s")));
        return t.isEmpty() ? QStringLiteral("*") : t;
    };
    return QStringLiteral("%1 %2 %3 %4 %5").arg(f(minutes), f(hours), f(daysOfMonth), f(months), f(daysOfWeek));
}

std::optional<TaskSchedule> TaskSchedule::fromConfigJson(const std::optional<QString> &configJson, QString *error)
{
    // No configuration gives nullopt and leaves `error` alone, while an unusable one gives nullopt
    // and sets it. A caller that needs the difference must clear `error` first.
    if (!configJson || configJson->isEmpty())
        return std::nullopt;
    auto fail = [&](const QString &message) -> std::optional<TaskSchedule> {
        if (error)
            *error = message;
        return std::nullopt;
    };
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(configJson->toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return fail(QStringLiteral("The job's configuration is not a JSON object"));
    const QJsonObject o = doc.object();
    TaskSchedule s;
    const QJsonValue enabled = o.value(QLatin1String("enableScheduling"));
    if (enabled.isBool())
        s.enableScheduling = enabled.toBool();
    else if (!enabled.isUndefined() && !enabled.isNull())
        return fail(QStringLiteral("\"enableScheduling\" is not a boolean"));
    const std::pair<const char *, QString *> fields[] = {{"minutes", &s.minutes},
                                                         {"hours", &s.hours},
                                                         {"daysOfWeek", &s.daysOfWeek},
                                                         {"daysOfMonth", &s.daysOfMonth},
                                                         {"months", &s.months}};
    for (const auto &[key, target] : fields) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isString())
            *target = v.toString();
        else if (!v.isUndefined() && !v.isNull())
            return fail(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key)));
    }
    return s;
}

QString expandRange(const QString &field)
{
    static const QRegularExpression stepped(QStringLiteral("^(\\d+)-(\\d+)/(\\d+)$"));
    const QRegularExpressionMatch m = stepped.match(field);
    if (!m.hasMatch())
        return field;
    bool okA = false, okB = false, okC = false;
    const qint64 a = m.captured(1).toLongLong(&okA);
    const qint64 b = m.captured(2).toLongLong(&okB);
    const qint64 c = m.captured(3).toLongLong(&okC);
    if (!okA || !okB || !okC || c <= 0)
        return field;
    // "1-10/3" becomes "1,4,7,10". The cap of 10,000 values keeps a huge range from filling
    // memory.
    QStringList values;
    for (qint64 v = a; v <= b && values.size() < 10'000; v += c)
        values << QString::number(v);
    return values.join(QLatin1Char(','));
}

std::optional<QList<int>> parseField(const QString &text, CronField::Kind kind, QString *error)
{
    const auto field = CronField::parse(text, kind, error);
    if (!field)
        return std::nullopt;
    return field->values();
}

QDateTime addMonths(const QDateTime &time, int months)
{
    const QDate d = time.date();
    // Months are counted from year 0 with January as 0, so December needs no case of its own. 31
    // January 2023 plus 1 gives 24277, which is year 2023, month 2, and the day is cut from 31 to
    // 28.
    const int total = d.year() * 12 + (d.month() - 1) + months;
    const int year = total / 12;
    const int month = total % 12 + 1;
    const int day = std::min(d.day(), QDate(year, month, 1).daysInMonth());
    return QDateTime(QDate(year, month, day), time.time(), time.timeSpec());
}

QList<QDateTime> getNextRunTimes(const QString &minutes, const QString &hours, const QString &daysOfWeek,
                                 const QString &daysOfMonth, const QString &months, int monthCount, int limit,
                                 QString *error)
{
    const auto schedule = CronSchedule::fromFields(minutes, hours, daysOfMonth, months, daysOfWeek, error);
    if (!schedule)
        return {};
    const QDateTime now = Clock::get().now().toLocalTime();
    // Bounds the search to 100 years, so fields that match rarely or never still come to an end.
    const QDate end = addMonths(now, 1200).date();
    QList<QDateTime> times;
    QSet<int> monthsSeen; // year * 12 + month
    for (QDate day = now.date(); day < end; day = day.addDays(1)) {
        if (int(monthsSeen.size()) > monthCount && times.size() >= 10)
            break;
        for (const QDateTime &t : schedule->runTimesOn(day)) {
            // A run at exactly this moment is kept. At 10:30:20 the run of 10:30 is past and 10:31
            // can be the next.
            if (t < now)
                continue;
            times.append(t);
            monthsSeen.insert(day.year() * 12 + day.month());
            if (limit > 0 && times.size() >= limit)
                return times;
        }
        // Only months with a run count, and the month that completes the number is walked to its
        // end. From March, with runs in January and July and a monthCount of 2, the walk stops
        // after the next January.
        const QDate next = day.addDays(1);
        if (int(monthsSeen.size()) == monthCount && next.month() != day.month())
            break;
    }
    std::sort(times.begin(), times.end());
    return times;
}
