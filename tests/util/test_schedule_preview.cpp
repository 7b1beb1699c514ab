/*
 * Checks the run times computed from cron-like fields, above all around the two clock changes of
 * the year. The code under test reads the current time from a replaceable clock, so a test
 * installs a fake one first and then asks for the runs. Expected values are local times, and they
 * hold only once initTestCase has set the zone. The last tests cover the helpers that expand
 * stepped ranges and add months.
 */
#include "test_env.h"

#include "util/clock.h"
#include "util/jobs/schedule_util.h"

#include <QSet>

#include <ctime>

namespace {
// The text carries no offset, so Qt reads it as local time. The result depends on the zone set in
// initTestCase and must not be computed before that, for instance in a static object.
QDateTime previewAt(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

// The tests fill this by position, so the order matters: days of the week come before days of the
// month, unlike in a crontab line. An empty field sets no restriction.
struct Fields {
    QString minutes, hours, daysOfWeek, daysOfMonth, months;
};

// A limit of 0 means no limit: the full list for the span comes back. The start is not a parameter
// but the clock's current time.
QList<QDateTime> preview(const Fields &f, int monthCount, int limit = 0, QString *error = nullptr)
{
    return getNextRunTimes(f.minutes, f.hours, f.daysOfWeek, f.daysOfMonth, f.months, monthCount, limit, error);
}
} // namespace

// The run times the schedule previews show, in Berlin's local time (the
// daylight-saving dates of 2026 are 29 March and 25 October).
class TestSchedulePreview : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // tzset makes the C library read TZ again after the change. The offset of 7200 seconds, two
    // hours in July, proves that the zone took effect; without that the later failures would be
    // hard to explain.
    void initTestCase()
    {
        qputenv("TZ", "Europe/Berlin");
        tzset();
        QCOMPARE(QDateTime(QDate(2026, 7, 1), QTime(12, 0)).offsetFromUtc(), 7200);
    }

    // The first run of the next-run column (one month, limit one).
    void firstRun_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("minutes");
        QTest::addColumn<QString>("hours");
        QTest::addColumn<QString>("daysOfWeek");
        QTest::addColumn<QString>("daysOfMonth");
        QTest::addColumn<QDateTime>("first");
        QTest::newRow("daily, still ahead today") << previewAt("2026-01-05T08:00:00") << "0" << "9" << "" << ""
                                                  << previewAt("2026-01-05T09:00:00");
        QTest::newRow("daily, passed today") << previewAt("2026-01-05T10:00:00") << "0" << "9" << "" << ""
                                             << previewAt("2026-01-06T09:00:00");
        QTest::newRow("this very minute counts") << previewAt("2026-01-05T09:00:00") << "0" << "9" << "" << ""
                                                 << previewAt("2026-01-05T09:00:00");
        // Both day fields have to match, not just one of them. 13 January 2026 is a Tuesday, so
        // the first hit lies in February, and the empty January does not use up the one month
        // asked for.
        QTest::newRow("Friday the 13th") << previewAt("2026-01-05T10:00:00") << "0" << "12" << "5" << "13"
                                         << previewAt("2026-02-13T12:00:00");
        QTest::newRow("Sunday as 7") << previewAt("2026-01-05T10:00:00") << "0" << "12" << "7" << ""
                                     << previewAt("2026-01-11T12:00:00");
        // On this day noon comes only 11 hours after midnight. Adding 12 elapsed hours to midnight
        // would give 13:00.
        QTest::newRow("the day the clocks go forward") << previewAt("2026-03-28T23:30:00") << "0" << "12" << "" << ""
                                                       << previewAt("2026-03-29T12:00:00");
    }
    void firstRun()
    {
        QFETCH(QDateTime, now);
        // The override takes the clock's address, so the clock is declared first and is destroyed
        // last.
        FakeClock clock(now);
        ClockOverride use(&clock);
        QFETCH(QString, minutes);
        QFETCH(QString, hours);
        QFETCH(QString, daysOfWeek);
        QFETCH(QString, daysOfMonth);
        const QList<QDateTime> times = preview({minutes, hours, daysOfWeek, daysOfMonth, QString()}, 1, 1);
        QCOMPARE(times.size(), 1);
        QTEST(times.first(), "first");
    }

    // Calendar days: no day skipped or doubled where a day has 23 or 25
    // hours; a time in the skipped hour runs right after the jump, a time
    // in the repeated hour once, as the scheduler runs them.
    void daylightSavingMonths_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("hours");
        QTest::addColumn<QList<QDateTime>>("expected");
        QTest::newRow("spring, noon") << previewAt("2026-03-27T23:30:00") << "12"
                                      << QList<QDateTime>{previewAt("2026-03-28T12:00:00"), previewAt("2026-03-29T12:00:00"),
                                                          previewAt("2026-03-30T12:00:00"), previewAt("2026-03-31T12:00:00")};
        // 02:30 does not exist on 29 March, and the run moves to 03:00, not to 03:30. The 28th is
        // absent because its 02:30 has passed by 10:00.
        QTest::newRow("spring, the skipped hour") << previewAt("2026-03-28T10:00:00") << "2"
                                                  << QList<QDateTime>{previewAt("2026-03-29T03:00:00"),
                                                                      previewAt("2026-03-30T02:30:00"),
                                                                      previewAt("2026-03-31T02:30:00")};
        // Noon still lies ahead on the 24th, which gives eight runs. The night run of the 24th has
        // passed by 10:00, so that list starts on the 25th and has seven.
        QList<QDateTime> autumnNoons, autumnNights;
        for (int day = 24; day <= 31; ++day)
            autumnNoons << QDateTime(QDate(2026, 10, day), QTime(12, 0));
        // 02:30 on the 25th comes twice; its first occurrence is summer time.
        autumnNights << QDateTime(QDate(2026, 10, 25), QTime(0, 30), Qt::UTC);
        for (int day = 26; day <= 31; ++day)
            autumnNights << QDateTime(QDate(2026, 10, day), QTime(2, 30));
        QTest::newRow("autumn, noon") << previewAt("2026-10-24T00:30:00") << "12" << autumnNoons;
        QTest::newRow("autumn, the repeated hour") << previewAt("2026-10-24T10:00:00") << "2" << autumnNights;
    }
    void daylightSavingMonths()
    {
        QFETCH(QDateTime, now);
        FakeClock clock(now);
        ClockOverride use(&clock);
        QFETCH(QString, hours);
        // The rows give only the hour: 2 is paired with minute 30 to fall inside the changed hour,
        // and 12 with minute 0.
        const QString minutes = hours == QLatin1String("2") ? QStringLiteral("30") : QStringLiteral("0");
        QTEST(preview({minutes, hours, QString(), QString(), QString()}, 1), "expected");
    }

    // The runs are at 23:00, so a shift of one hour forward would land on the next date. A doubled
    // day makes the set smaller than the list, and a skipped one makes the count too low: 25 to 31
    // March is 7 days, 24 to 31 October is 8.
    void everyDayOfBothChangeWeeksOnce()
    {
        const QList<QPair<const char *, int>> weeks{{"2026-03-25T22:30:00", 7}, {"2026-10-24T22:30:00", 8}};
        for (const auto &[start, count] : weeks) {
            FakeClock clock(previewAt(start));
            ClockOverride use(&clock);
            const QList<QDateTime> times = preview({QStringLiteral("0"), QStringLiteral("23"), {}, {}, {}}, 1);
            QSet<QDate> days;
            for (const QDateTime &t : times) {
                QCOMPARE(t.time(), QTime(23, 0));
                days.insert(t.date());
            }
            QCOMPARE(days.size(), times.size());
            QCOMPARE(times.size(), count); // every day from the start to the 31st
        }
        FakeClock clock(previewAt("2026-10-24T20:00:00"));
        ClockOverride use(&clock);
        // With the hours left open both passes through 02:00 count, which gives 24 + 1 runs. A
        // fixed hour of 2 runs only once that night.
        const QList<QDateTime> hourly = preview({QStringLiteral("0"), {}, {}, QStringLiteral("25"), {}}, 1);
        QCOMPARE(hourly.size(), 25); // 25 October: hourly through the repeated hour, 02:00 twice
    }

    // Months without a matching day are passed over and not counted: from April, three months with
    // a 31st are May, July and August.
    void monthCounts()
    {
        FakeClock clock(previewAt("2026-04-01T10:00:00"));
        ClockOverride use(&clock);
        // Only months with a 31st count.
        QCOMPARE(preview({QStringLiteral("0"), QStringLiteral("9"), {}, QStringLiteral("31"), {}}, 3),
                 (QList<QDateTime>{previewAt("2026-05-31T09:00:00"), previewAt("2026-07-31T09:00:00"), previewAt("2026-08-31T09:00:00")}));
        // Every minute to the end of the second month after this one.
        const QList<QDateTime> all = preview({}, 3);
        QCOMPARE(all.first(), previewAt("2026-04-01T10:00:00"));
        QCOMPARE(all.last(), previewAt("2026-06-30T23:59:00"));
        // The span is 91 days less 10 hours, or 2174 hours and 130440 minutes. The first minute is
        // included and midnight of 1 July is not.
        QCOMPARE(all.size(), previewAt("2026-04-01T10:00:00").secsTo(previewAt("2026-07-01T00:00:00")) / 60);
    }

    // An empty list can mean a schedule that never fires, such as 31 February, or a field that
    // cannot be read; only the error text tells them apart. It is cleared before it is used again,
    // so that an old message cannot fail the last check.
    void schedulesThatNeverFireOrDoNotRead()
    {
        FakeClock clock(previewAt("2026-01-05T10:00:00"));
        ClockOverride use(&clock);
        QString error;
        QVERIFY(preview({QStringLiteral("0"), QStringLiteral("9"), {}, QStringLiteral("31"), QStringLiteral("2")}, 3,
                        0, &error)
                    .isEmpty());
        QVERIFY(error.isEmpty());
        QVERIFY(preview({QStringLiteral("0-10/0"), {}, {}, {}, {}}, 3, 0, &error).isEmpty());
        QCOMPARE(error, QStringLiteral("Step 0 in the minutes field"));
        error.clear();
        // A minute outside its range never fires; it is not an error.
        QVERIFY(preview({QStringLiteral("75"), {}, {}, {}, {}}, 1, 0, &error).isEmpty());
        QVERIFY(error.isEmpty());
    }

    // Only a field that is one stepped range is expanded, and its end is included, so 1-10/3
    // reaches 10. A start above the end gives nothing and does not wrap around, and a list stays
    // as it is even if one of its parts has a step.
    void expandRangeWritesOutWholeSteppedFields_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expanded");
        QTest::newRow("quarters") << "0-59/15" << "0,15,30,45";
        QTest::newRow("to the end") << "1-10/3" << "1,4,7,10";
        QTest::newRow("start above end") << "9-3/2" << "";
        QTest::newRow("step 0 unchanged") << "0-10/0" << "0-10/0";
        QTest::newRow("list unchanged") << "1,2-8/2" << "1,2-8/2";
    }
    void expandRangeWritesOutWholeSteppedFields()
    {
        QFETCH(QString, field);
        QTEST(expandRange(field), "expanded");
    }

    // A day the target month lacks is cut to its last day, so 31 January gives 28 February. The
    // 1200 months are exactly 100 years and check the carry into the year over a long distance.
    void addMonthsKeepsTheDayWhereItCan()
    {
        QCOMPARE(addMonths(previewAt("2026-01-31T09:30:00"), 1), previewAt("2026-02-28T09:30:00"));
        QCOMPARE(addMonths(previewAt("2026-11-15T09:30:00"), 1200), previewAt("2126-11-15T09:30:00"));
    }
};

TARN_TEST_MAIN(TestSchedulePreview)
#include "test_schedule_preview.moc"
