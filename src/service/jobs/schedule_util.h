#pragma once

#include "service/jobs/cron_schedule.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The schedule of one saved job or batch job, as the editors store it: a
// switch and five cron fields (an empty field is every value).
struct TaskSchedule {
    bool enableScheduling = false;
    QString minutes;
    QString hours;
    QString daysOfWeek;
    QString daysOfMonth;
    QString months;

    // The fields read by the cron engine; nullopt with `error` set when one
    // of them is not a valid field.
    std::optional<CronSchedule> cron(QString *error = nullptr) const;
    // "<minutes> <hours> <daysOfMonth> <months> <daysOfWeek>", empty fields as "*".
    QString expression() const;

    // The schedule kept in a saved job's configuration text. nullopt without
    // `error` for an absent or empty text; nullopt with `error` set when the
    // text is not a JSON object, "enableScheduling" is not a boolean or a
    // field is not a text. Absent or null keys read as off and empty.
    static std::optional<TaskSchedule> fromConfigJson(const std::optional<QString> &configJson,
                                                      QString *error = nullptr);
};

// A whole field "a-b/c" (c above 0) written out as the list a,a+c,... not
// above b (an empty text when a is above b); any other field unchanged.
QString expandRange(const QString &field);

// The numbers a field selects inside [lowest, highest], ascending (an empty
// text: all of them); nullopt with `error` set for an invalid field.
std::optional<QList<int>> parseField(const QString &text, CronField::Kind kind, QString *error = nullptr);

// The same time of day on the same day `months` calendar months later (the
// last day of the target month when it is shorter).
QDateTime addMonths(const QDateTime &time, int months);

// The coming run times of a schedule, ascending, as local date-times, from
// the clock's present moment on. The scan walks calendar dates (so no day is
// skipped or doubled across daylight-saving changes) and ends when the run
// times fill `monthCount` calendar months and the next day opens another
// month, when `limit` (above 0) times are collected, or 1,200 months ahead.
// An invalid field gives an empty list and sets `error`.
QList<QDateTime> getNextRunTimes(const QString &minutes, const QString &hours, const QString &daysOfWeek,
                                 const QString &daysOfMonth, const QString &months, int monthCount, int limit = 0,
                                 QString *error = nullptr);
