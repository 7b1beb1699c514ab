#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include <array>
#include <optional>

// The one cron engine of the application: it reads the five schedule fields
// of saved jobs and batch jobs and tells which local minutes they select.
// The scheduler, the schedule previews, the calendars and the next-run
// columns all read schedules through it, so they agree on every rule:
//
// - A field is "*" or empty (every value), or a comma list of items; an item
//   is a number n, a range a-b, or a stepped range a-b/c (a, a+c, a+2c ...
//   while not above b). Blanks around items are ignored.
// - Ranges: minutes 0-59, hours 0-23, days of month 1-31, months 1-12, days
//   of week 0-7 with both 0 and 7 Sunday (1 Monday ... 6 Saturday).
// - A value outside its field's range is accepted and never matches.
// - Errors: an item that is not a number, a range or a stepped range; a step
//   of 0; a field that selects no value at all (such as 5-3).
// - A minute is selected when all five fields match it: the day of month and
//   the day of week are both required (days of month 1 with days of week 1
//   is a Monday that is the first of the month).
// - Local time, across daylight-saving changes, as cron daemons do it. A
//   schedule that selects every hour of the day (every minute, every N
//   minutes, hourly) follows the clock: it runs at the selected minutes
//   the clock shows, in a repeated hour twice (once in each pass), in a
//   skipped hour not at all. A schedule that selects more than one minute
//   of an hour runs through both passes of a repeated hour too, whatever
//   its hours (every minute from 1 to 4 o'clock keeps its step through the
//   autumn change). Any other schedule keeps its times of day: a time the
//   clock shows twice runs once (the first time), and the times the clock
//   skips run once, in the first minute after the jump.
class CronField {
public:
    enum Kind { minutes, hours, daysOfMonth, months, daysOfWeek };

    // The field read from `text`; nullopt with `error` set when it is not a
    // valid field.
    static std::optional<CronField> parse(const QString &text, Kind kind, QString *error = nullptr);

    Kind kind() const { return _kind; }
    // Whether the field was "*" or empty.
    bool isAny() const { return _any; }
    // Whether `value` is selected (a day of week as 0-6 or 7).
    bool matches(int value) const;
    // The selected values inside the range, ascending (days of week as 0-6).
    QList<int> values() const;

    // The lowest and highest value of a field ("days of week" 0 to 7).
    static int lowest(Kind kind);
    static int highest(Kind kind);
    // "minutes", "hours", "days of month", "months", "days of week".
    static QString name(Kind kind);

private:
    friend class CronSchedule;
    CronField() = default;
    Kind _kind = minutes;
    bool _any = false;
    quint64 _mask = 0; // bit v set: value v selected (in range only)
};

class CronSchedule {
public:
    // The schedule of five fields in the order minutes, hours, days of month,
    // months, days of week; nullopt with `error` set when a field is invalid.
    static std::optional<CronSchedule> fromFields(const QString &minutes, const QString &hours,
                                                  const QString &daysOfMonth, const QString &months,
                                                  const QString &daysOfWeek, QString *error = nullptr);
    // The schedule of a cron expression "<minutes> <hours> <days of month>
    // <months> <days of week>" (fields separated by blanks).
    static std::optional<CronSchedule> parse(const QString &expression, QString *error = nullptr);

    const CronField &field(CronField::Kind kind) const { return _fields[kind]; }
    // "<minutes> <hours> <days of month> <months> <days of week>", blanks
    // inside a field removed and an empty field written "*".
    QString expression() const { return _expression; }

    // Whether the day is selected (month, day of month and day of week).
    bool matchesDate(const QDate &date) const;
    // Whether the local minute of `time` is selected (seconds ignored).
    bool matches(const QDateTime &time) const;
    // Whether the local date and time of day are selected (seconds ignored).
    bool matches(const QDate &date, const QTime &time) const;
    // Whether the hours field selects every hour: such a schedule follows
    // the clock through daylight-saving changes (see above).
    bool selectsEveryHour() const;
    // Whether the schedule runs in the minute that holds `time` (a real
    // minute, not a wall-clock label), the daylight-saving rules above
    // included. The scheduler asks this once a minute.
    bool isDueAt(const QDateTime &time) const;
    // The minutes of one local day at which isDueAt() holds, ascending, as
    // date-times (seconds 0): the selected times of day, with the
    // daylight-saving rules above on the days of a change.
    QList<QDateTime> runTimesOn(const QDate &date) const;
    // The first run time after `time` (its minute excluded), searching at
    // most `maxDays` calendar days ahead; nullopt when there is none.
    std::optional<QDateTime> nextRunAfter(const QDateTime &time, int maxDays = 366 * 100) const;

private:
    CronSchedule() = default;
    // Whether the schedule runs in both passes of a repeated hour: it
    // selects every hour, or more than one minute of an hour.
    bool repeatsWithTheClock() const;

    std::array<CronField, 5> _fields{};
    QString _expression;
};
