/*
 * Checks cron expressions, from parsing and matching to listing the run times of a day, and the
 * scheduler that starts tasks from them. The process is first switched to Berlin's time zone,
 * since many expected values depend on its two clock changes. Scheduler tests install a fake clock
 * before they create the scheduler, add probe tasks that count their runs, then advance the clock
 * and compare counts. The last test ties both halves together: the scheduler must start a task at
 * exactly the times the schedule lists.
 */
#include "test_env.h"

#include "util/clock.h"
#include "service/jobs/cron_scheduler.h"

#include <QSignalSpy>

#include <qcoro6/qcoro/qcorosignal.h>

#include <ctime>

namespace {
// Text without an offset is read as local time. Qt Test calls the _data functions after
// initTestCase(), so their rows are already in Berlin's time.
QDateTime at(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

// A task that counts its runs and, while `hold` is set, stays running until
// `release` is emitted.
class Probe : public QObject {
    Q_OBJECT
public:
    int runs = 0;
    bool hold = false;
    bool fail = false;
    QCoro::Task<> run()
    {
        // Counted at the start, so a run that is held or fails is included.
        ++runs;
        if (fail)
            throw std::runtime_error("task failed");
        // `hold` is read once, at the start of a run; clearing it later does not free a run that
        // already waits, which needs release().
        if (hold)
            co_await qCoro(this, &Probe::release);
    }
    CronScheduler::Task task()
    {
        return [this] { return run(); };
    }
Q_SIGNALS:
    void release();
};

// A bad expression here is a mistake in the test itself, so it aborts the program instead of
// failing one check.
CronSchedule schedule(const char *expression)
{
    QString error;
    auto s = CronSchedule::parse(QString::fromLatin1(expression), &error);
    if (!s)
        qFatal("bad test schedule %s: %s", expression, qPrintable(error));
    return *s;
}
} // namespace

// The cron engine and the minute-driven scheduler on a fake clock. Local
// time is Berlin's, for the daylight-saving days.
class TestCronSchedule : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("TZ", "Europe/Berlin");
        // The C library may have read the zone already; this makes it read TZ again.
        tzset();
        // Qt reads local time through the C library, which now has Berlin's.
        QCOMPARE(QDateTime(QDate(2026, 7, 1), QTime(12, 0)).offsetFromUtc(), 7200);
        // Two hours ahead of UTC in July and one in January: together they show that the zone and
        // its daylight-saving rule are in force.
        QCOMPARE(QDateTime(QDate(2026, 1, 5), QTime(12, 0)).offsetFromUtc(), 3600);
    }

    void expressionsSelectMinutes_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<bool>("selected");
        auto row = [](const char *name, const char *expr, const char *time, bool selected) {
            QTest::newRow(name) << QString::fromLatin1(expr) << at(time) << selected;
        };
        row("daily 09:00", "0 9 * * *", "2026-01-05T09:00:00", true);
        row("daily 09:00, seconds ignored", "0 9 * * *", "2026-01-05T09:00:59", true);
        row("daily 09:00, not 09:01", "0 9 * * *", "2026-01-05T09:01:00", false);
        row("list", "0,15,30 * * * *", "2026-01-05T10:15:00", true);
        row("list, other minute", "0,15,30 * * * *", "2026-01-05T10:16:00", false);
        row("range end included", "* 9-17 * * *", "2026-01-05T17:59:00", true);
        row("range end passed", "* 9-17 * * *", "2026-01-05T18:00:00", false);
        row("stepped range", "0-59/15 * * * *", "2026-01-05T10:45:00", true);
        row("stepped range, off step", "0-59/15 * * * *", "2026-01-05T10:50:00", false);
        // The steps count from the start of the range: 1-10/3 gives 1, 4, 7 and 10, while 1-10/4
        // gives 1, 5 and 9 and so leaves out 10.
        row("stepped range stops at its end", "1-10/3 * * * *", "2026-01-05T10:10:00", true);
        row("stepped range, not past its end", "1-10/4 * * * *", "2026-01-05T10:10:00", false);
        // Day of month and day of week must both match. Classic cron takes either one when both
        // are restricted, so the next two rows guard the difference.
        row("first of the month that is a Monday", "0 0 1 * 1", "2026-06-01T00:00:00", true);
        row("a Monday that is not the first", "0 0 1 * 1", "2026-06-08T00:00:00", false);
        row("a first that is not a Monday", "0 0 1 * 1", "2026-07-01T00:00:00", false);
        row("Sunday as 0", "* * * * 0", "2026-01-04T12:00:00", true);
        row("Sunday as 7", "* * * * 7", "2026-01-04T12:00:00", true);
        // 5-7 means Friday, Saturday and Sunday, with 7 taken as another name for 0.
        row("range through 7 holds Sunday", "* * * * 5-7", "2026-01-04T12:00:00", true);
        row("Saturday is not Sunday", "* * * * 0", "2026-01-10T12:00:00", false);
        row("month", "* * * 2 *", "2026-02-13T12:00:00", true);
        row("other month", "* * * 2 *", "2026-03-13T12:00:00", false);
        // A number outside the field's bounds is no parse error; it just selects nothing. In 0-1
        // for the day of month, the 1 still counts.
        row("out-of-range minute never matches", "75 * * * *", "2026-01-05T10:15:00", false);
        row("a range past the bounds keeps its values inside", "* * 0-1 * *", "2026-01-01T10:15:00", true);
        row("day 32 never", "* * 32 * *", "2026-01-01T10:15:00", false);
    }
    void expressionsSelectMinutes()
    {
        QFETCH(QString, expression);
        QFETCH(QDateTime, time);
        QString error;
        const auto s = CronSchedule::parse(expression, &error);
        QVERIFY2(s, qPrintable(error));
        // Compares with the row's "selected" column, which QTEST fetches by name.
        QTEST(s->matches(time), "selected");
    }

    void badFieldsAreErrors_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("message");
        QTest::newRow("step 0") << "0-10/0 * * * *" << "Step 0 in the minutes field";
        // A range whose start is above its end is an error; it does not wrap around midnight.
        QTest::newRow("empty range") << "* 5-3 * * *" << "The hours field \"5-3\" selects no value";
        QTest::newRow("letters") << "* * * jan *" << "Invalid value \"jan\" in the months field";
        // A step needs a range written out, such as 0-59/5; a star before the slash is refused.
        QTest::newRow("step without range") << "*/5 * * * *" << "Invalid value \"*/5\" in the minutes field";
        QTest::newRow("open range") << "1- * * * *" << "Invalid value \"1-\" in the minutes field";
        QTest::newRow("negative") << "* * * * -1" << "Invalid value \"-1\" in the days of week field";
        QTest::newRow("empty item") << "1,,2 * * * *" << "Invalid value \"\" in the minutes field";
        QTest::newRow("four fields") << "* * * *" << "A cron expression has five fields: \"* * * *\"";
    }
    void badFieldsAreErrors()
    {
        QFETCH(QString, expression);
        QString error;
        QVERIFY(!CronSchedule::parse(expression, &error));
        QTEST(error, "message");
    }

    void emptyFieldsMeanEveryValue()
    {
        const auto s = CronSchedule::fromFields(QString(), QStringLiteral(" 9 , 10 "), QString(), QString(), QString());
        QVERIFY(s);
        // Empty fields turn into stars and the spaces around list items are gone, so the
        // expression has one normal form.
        QCOMPARE(s->expression(), QStringLiteral("* 9,10 * * *"));
        QVERIFY(s->matches(at("2026-05-17T10:42:00")));
        QVERIFY(s->matches(at("2026-05-17T09:42:00")));
        // Sunday is listed once, as 0, although 7 is accepted as input.
        QCOMPARE(s->field(CronField::daysOfWeek).values(), (QList<int>{0, 1, 2, 3, 4, 5, 6}));
    }

    void nextRunSkipsToTheMatchingDay()
    {
        const CronSchedule s = schedule("0 0 1 * 1");
        // The firsts of February to May 2026 fall on Sunday, Sunday, Wednesday and Friday, so 1
        // June is the first one that is a Monday.
        QCOMPARE(s.nextRunAfter(at("2026-01-05T09:00:00")), std::optional<QDateTime>(at("2026-06-01T00:00:00")));
        // 31 February never comes, so the search has to end with no result at the limit passed
        // here.
        QCOMPARE(schedule("0 9 31 2 *").nextRunAfter(at("2026-01-05T09:00:00"), 800), std::nullopt);
    }

    // A schedule of every hour follows the clock: the repeated hour twice,
    // the skipped one not at all. A time of day runs once: the first time
    // the clock shows it, or right after the jump that skipped it.
    void daylightSavingDays()
    {
        const CronSchedule hourly = schedule("0 * * * *");
        QVERIFY(hourly.selectsEveryHour());
        // 24 hours less the skipped 02:00 make 23; in October 02:00 comes twice and makes 25.
        QCOMPARE(hourly.runTimesOn(QDate(2026, 3, 29)).size(), 23);
        QCOMPARE(hourly.runTimesOn(QDate(2026, 10, 25)).size(), 25);
        QVERIFY(!schedule("30 2 * * *").selectsEveryHour());
        // What counts is which hours are selected, not how they are written: 0-23 is the same as a
        // star.
        QVERIFY(schedule("0 0-23 * * *").selectsEveryHour());
        // On this day 01:59 is followed by 03:00 summer time, which is 01:00 UTC: that is where
        // the skipped 02:30 runs.
        QCOMPARE(schedule("30 2 * * *").runTimesOn(QDate(2026, 3, 29)),
                 QList<QDateTime>{QDateTime(QDate(2026, 3, 29), QTime(1, 0), Qt::UTC)});
        // The repeated 02:30 is its first occurrence, in summer time.
        QCOMPARE(schedule("30 2 * * *").runTimesOn(QDate(2026, 10, 25)),
                 QList<QDateTime>{QDateTime(QDate(2026, 10, 25), QTime(0, 30), Qt::UTC)});
        // The search is strictly after the given time: 02:30 on the 28th matches the schedule
        // itself but is not returned.
        QCOMPARE(schedule("30 2 * * *").nextRunAfter(at("2026-03-28T02:30:00")),
                 std::optional<QDateTime>(QDateTime(QDate(2026, 3, 29), QTime(1, 0), Qt::UTC)));
    }

    // ---- The scheduler ----------------------------------------------------------------

    void runsOncePerMatchingMinute()
    {
        FakeClock clock(at("2026-01-05T09:00:10"));
        ClockOverride use(&clock);
        CronScheduler scheduler;
        Probe everyMinute, nineOClock, quarter;
        scheduler.addTask(schedule("* * * * *"), everyMinute.task());
        scheduler.addTask(schedule("0 9 * * *"), nineOClock.task());
        scheduler.addTask(schedule("0-59/15 * * * *"), quarter.task());
        clock.advance(Ms(3 * 60'000));
        // From 09:00:10 to 09:03:10 the minutes 09:01, 09:02 and 09:03 begin.
        QCOMPARE(everyMinute.runs, 3);
        QCOMPARE(nineOClock.runs, 0); // added in its minute: first run tomorrow
        QCOMPARE(quarter.runs, 0);
        clock.advance(Ms(12 * 60'000));
        QCOMPARE(everyMinute.runs, 15);
        // The clock stands at 09:15:10, so the quarter at 09:15 is the first one met.
        QCOMPARE(quarter.runs, 1);
        clock.advance(Ms(24 * 3600'000));
        QCOMPARE(nineOClock.runs, 1);
        // One run so far plus four an hour for 24 hours: 97.
        QCOMPARE(quarter.runs, 1 + 24 * 4);
    }

    // A check that comes late looks at its own minute only.
    void missedMinutesAreNotCaughtUp()
    {
        FakeClock clock(at("2026-01-05T09:00:10"));
        ClockOverride use(&clock);
        CronScheduler scheduler;
        Probe probe;
        scheduler.addTask(schedule("* * * * *"), probe.task());
        clock.setNow(at("2026-01-05T09:30:20")); // the machine slept
        // Moves the time no further but lets the check that the jump made overdue take place: one
        // run for 09:30, none for the 29 minutes before.
        clock.advance(Ms(0));
        QCOMPARE(probe.runs, 1);
        clock.advance(Ms(40'000)); // 09:31:00
        QCOMPARE(probe.runs, 2);
    }

    // A run that outlasts several due minutes is followed by one more run.
    void dueTimesDuringARunCoalesce()
    {
        FakeClock clock(at("2026-01-05T09:00:10"));
        ClockOverride use(&clock);
        CronScheduler scheduler;
        Probe probe;
        probe.hold = true;
        scheduler.addTask(schedule("* * * * *"), probe.task());
        // Reaches 09:01:00 exactly, where the first run starts and is held.
        clock.advance(Ms(50'000));
        QCOMPARE(probe.runs, 1);
        QCOMPARE(scheduler.runningCount(), 1);
        // 09:02, 09:03 and 09:04 fall due while the first run is held; none of them starts a
        // second run beside it.
        clock.advance(Ms(3 * 60'000));
        QCOMPARE(probe.runs, 1);
        // Cleared before the release, because the run that follows reads it at its start and would
        // otherwise wait as well.
        probe.hold = false;
        Q_EMIT probe.release();
        // Three missed due times are made up by a single run, so the count is 2 and not 4.
        QTRY_COMPARE(probe.runs, 2);
        QTRY_COMPARE(scheduler.runningCount(), 0);
        clock.advance(Ms(60'000));
        QCOMPARE(probe.runs, 3);
    }

    void aFailingTaskStaysScheduled()
    {
        FakeClock clock(at("2026-01-05T09:00:10"));
        ClockOverride use(&clock);
        CronScheduler scheduler;
        Probe probe;
        probe.fail = true;
        scheduler.addTask(schedule("* * * * *"), probe.task());
        clock.advance(Ms(2 * 60'000));
        // Both runs threw. The exception neither ends the schedule nor leaves the task marked as
        // running, which would block the second run.
        QCOMPARE(probe.runs, 2);
    }

    // Closing: the run in progress ends, nothing runs again, nothing is added.
    void closeStopsEveryTask()
    {
        FakeClock clock(at("2026-01-05T09:00:10"));
        ClockOverride use(&clock);
        CronScheduler scheduler;
        Probe probe;
        probe.hold = true;
        scheduler.addTask(schedule("* * * * *"), probe.task());
        clock.advance(Ms(2 * 60'000)); // one run, one due again
        // Drops the run that is due again but does not cut off the one in progress, which ends
        // normally after its release.
        scheduler.close();
        probe.hold = false;
        Q_EMIT probe.release();
        QTRY_COMPARE(scheduler.runningCount(), 0);
        clock.advance(Ms(5 * 60'000));
        QCOMPARE(probe.runs, 1);
        // Id 0 is the answer for a task that was not added.
        QCOMPARE(scheduler.addTask(schedule("* * * * *"), probe.task()), CronScheduler::TaskId(0));
        QCOMPARE(clock.pending(), 0);
    }

    // The scheduler on both change days of 2026 (29 March: 02:00 becomes
    // 03:00; 25 October: 03:00 becomes 02:00), minute by minute on a fake
    // clock: what it runs is what runTimesOn() shows, a daily job runs once,
    // and schedules of every hour or of several minutes an hour keep their
    // real-time step.
    void daylightSavingChangeDays_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QDate>("day");
        QTest::addColumn<int>("runs");
        QTest::addColumn<int>("step"); // minutes between runs, 0: not checked
        QTest::addColumn<QDateTime>("first");
        const QDate spring(2026, 3, 29);
        const QDate autumn(2026, 10, 25);
        // The expected times are in UTC because local 02:30 does not exist on the spring day and
        // is ambiguous on the autumn day.
        const auto utc = [](const QDate &d, int h, int m) { return QDateTime(d, QTime(h, m), Qt::UTC); };
        QTest::newRow("02:30 in spring: right after the jump") << "30 2 * * *" << spring << 1 << 0 << utc(spring, 1, 0);
        // 02:00 and 02:30 are both moved to the same moment after the jump, so they give one run,
        // not two.
        QTest::newRow("two times of the skipped hour: one run") << "0,30 2 * * *" << spring << 1 << 0 << utc(spring, 1, 0);
        QTest::newRow("03:00 in spring") << "0 3 * * *" << spring << 1 << 0 << utc(spring, 1, 0);
        QTest::newRow("02:30 in autumn: once") << "30 2 * * *" << autumn << 1 << 0 << utc(autumn, 0, 30);
        QTest::newRow("each minute of 02 in autumn: both passes") << "* 2 * * *" << autumn << 120 << 1 << utc(autumn, 0, 0);
        // In autumn the hours 1 to 4 last five real hours, as 02 passes twice. The first run is at
        // 01:00 summer time, 23:00 UTC of the day before.
        QTest::newRow("each minute of 1-4 in autumn: both passes") << "* 1-4 * * *" << autumn << 5 * 60 << 1
                                                                   << utc(autumn.addDays(-1), 23, 0);
        QTest::newRow("every 15 minutes of 1-4 in autumn: both passes") << "0-59/15 1-4 * * *" << autumn << 5 * 4 << 15
                                                                        << utc(autumn.addDays(-1), 23, 0);
        // Two times in the hour are enough to count as a repeating schedule: it runs at 00:00,
        // 00:30, 01:00 and 01:30 UTC, whereas a single 02:30 runs once.
        QTest::newRow("two times of 02 in autumn: both passes") << "0,30 2 * * *" << autumn << 4 << 30 << utc(autumn, 0, 0);
        // Hours 1, 3 and 4 remain. 01:59 is followed directly by 03:00, so the runs stay one real
        // minute apart across the jump.
        QTest::newRow("each minute of 1-4 in spring: the skipped hour not at all")
            << "* 1-4 * * *" << spring << 3 * 60 << 1 << utc(spring, 0, 0);
        // The local day starts at 23:00 UTC in spring, still winter time, and at 22:00 UTC in
        // autumn, still summer time.
        QTest::newRow("every minute, spring") << "* * * * *" << spring << 23 * 60 << 1 << utc(spring.addDays(-1), 23, 0);
        QTest::newRow("every minute, autumn") << "* * * * *" << autumn << 25 * 60 << 1 << utc(autumn.addDays(-1), 22, 0);
        QTest::newRow("every 15 minutes, spring") << "0-59/15 * * * *" << spring << 23 * 4 << 15
                                                  << utc(spring.addDays(-1), 23, 0);
        QTest::newRow("every 15 minutes, autumn") << "0-59/15 * * * *" << autumn << 25 * 4 << 15
                                                  << utc(autumn.addDays(-1), 22, 0);
        QTest::newRow("hourly, spring") << "0 * * * *" << spring << 23 << 60 << utc(spring.addDays(-1), 23, 0);
        QTest::newRow("hourly, autumn") << "0 * * * *" << autumn << 25 << 60 << utc(autumn.addDays(-1), 22, 0);
    }
    void daylightSavingChangeDays()
    {
        QFETCH(QString, expression);
        QFETCH(QDate, day);
        QFETCH(int, runs);
        QFETCH(int, step);
        QFETCH(QDateTime, first);
        const CronSchedule s = schedule(qPrintable(expression));
        // Starts half a minute early so that the minute 00:00 begins under the scheduler's eyes
        // and is counted.
        FakeClock clock(QDateTime(day, QTime(0, 0)).addSecs(-30));
        ClockOverride use(&clock);
        CronScheduler scheduler;
        Probe probe;
        QList<QDateTime> started;
        const CronScheduler::TaskId id = scheduler.addTask(s, probe.task());
        // Connected after addTask() because the id is needed; no run is lost, since nothing falls
        // due before the clock is advanced.
        connect(&scheduler, &CronScheduler::taskStarted, this, [&](CronScheduler::TaskId t) {
            if (t == id)
                started << clock.now();
        });
        // The real length of the day, 82,800,000 ms in spring and 90,000,000 ms in autumn. The
        // clock ends at 23:59:30, before the next day's first minute.
        clock.advance(Ms(QDateTime(day, QTime(0, 0)).msecsTo(QDateTime(day.addDays(1), QTime(0, 0)))));
        // Equality to the millisecond: each start falls on the beginning of its minute, and none
        // is missing or added.
        QCOMPARE(started, s.runTimesOn(day));
        QCOMPARE(started.size(), runs);
        // QDateTime compares moments, so a local time can equal the UTC time given in the row.
        QCOMPARE(started.first(), first);
        for (qsizetype i = 1; step > 0 && i < started.size(); ++i)
            QCOMPARE(started[i - 1].secsTo(started[i]), qint64(step) * 60);
    }
};

// The file included below is moc's output for the two Q_OBJECT classes defined in this source
// file; without it their signals and slots would not link.
TARN_TEST_MAIN(TestCronSchedule)
#include "test_cron_schedule.moc"
