#include "running_fake_clock.h"
#include "test_env.h"

#include "util/async_mutex.h"
#include "util/clock.h"

#include <QElapsedTimer>

#include <qcoro6/qcoro/qcorotask.h>

namespace {
QCoro::Task<> sleeper(Ms d, QStringList *log, QString name)
{
    co_await Clock::get().sleep(d);
    log->append(name);
}

QCoro::Task<> worker(AsyncMutex *m, QStringList *log, QString name, Ms hold)
{
    auto guard = co_await m->scopedLock();
    log->append(name + QStringLiteral(" in"));
    co_await Clock::get().sleep(hold);
    log->append(name + QStringLiteral(" out"));
}
} // namespace

class TestClockMutex : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fakeClockRunsDueCallbacksInOrder()
    {
        FakeClock clock;
        ClockOverride use(&clock);
        const QDateTime start = clock.now();
        QStringList log;
        QObject ctx;
        Clock::get().callLater(Ms(300), &ctx, [&]() { log << QStringLiteral("300"); });
        Clock::get().callLater(Ms(100), &ctx, [&]() {
            log << QStringLiteral("100");
            QCOMPARE(Clock::get().now(), start.addMSecs(100));
            // Scheduled during the advance and due inside it: runs too.
            Clock::get().callLater(Ms(50), &ctx, [&]() { log << QStringLiteral("150"); });
        });
        const auto cancelled = Clock::get().callLater(Ms(200), &ctx, [&]() { log << QStringLiteral("200"); });
        Clock::get().cancel(cancelled);
        {
            QObject gone;
            Clock::get().callLater(Ms(10), &gone, [&]() { log << QStringLiteral("gone"); });
        }
        clock.advance(Ms(250));
        QCOMPARE(log, (QStringList{QStringLiteral("100"), QStringLiteral("150")}));
        QCOMPARE(clock.now(), start.addMSecs(250));
        QCOMPARE(clock.nextDue(), Ms(50));
        clock.advance(Ms(50));
        QCOMPARE(log.last(), QStringLiteral("300"));
        QCOMPARE(clock.pending(), 0);
    }

    void repeatingTimerAndSleepOnFakeTime()
    {
        FakeClock clock;
        ClockOverride use(&clock);
        ClockTimer timer;
        int ticks = 0;
        connect(&timer, &ClockTimer::timeout, this, [&]() { ++ticks; });
        timer.start(Ms(1000));
        QStringList log;
        auto task = sleeper(Ms(2500), &log, QStringLiteral("woke"));
        clock.advance(Ms(2400));
        QCOMPARE(ticks, 2);
        QVERIFY(log.isEmpty());
        clock.advance(Ms(700));
        QCOMPARE(ticks, 3);
        QCOMPARE(log, QStringList{QStringLiteral("woke")});
        timer.stop();
        clock.advance(Ms(5000));
        QCOMPARE(ticks, 3);
    }

    void scaledClockShortensWaits()
    {
        ScaledClock clock(0.01);
        ClockOverride use(&clock);
        QCOMPARE(clock.scaled(Ms(30000)), Ms(300));
        // The 5 s sleep (50 ms scaled) ends before a real 2.5 s timer
        // started after it: an order of events, not a time limit.
        QStringList log;
        auto sleeping = sleeper(Ms(5000), &log, QStringLiteral("done"));
        QObject scope; // drops the timer on return
        QTimer::singleShot(2500, &scope, [&log]() { log << QStringLiteral("real timer"); });
        QCoro::waitFor(sleeping);
        QCOMPARE(log, QStringList{QStringLiteral("done")});
    }

    // A clock whose time runs along real time, its waits shortened or not,
    // keeps the time limits on outside work where only the test moves them:
    // real time a hundred times a limit's shortened length does not pass it.
    void limitsStandStillWhileWaitsRun_data()
    {
        QTest::addColumn<bool>("runningFake");
        QTest::newRow("scaled clock") << false;
        QTest::newRow("running fake clock") << true;
    }
    void limitsStandStillWhileWaitsRun()
    {
        QFETCH(bool, runningFake);
        {
            FakeClock fake;
            ClockOverride use(&fake);
            QCOMPARE(&Clock::forLimits(), static_cast<Clock *>(&fake));
        }
        QCOMPARE(&Clock::forLimits(), &Clock::get());

        std::unique_ptr<Clock> clock;
        FakeClock *limits = nullptr;
        if (runningFake) {
            auto running = std::make_unique<RunningFakeClock>(QDateTime(QDate(2026, 1, 5), QTime(9, 0)), 1000.0);
            running->run();
            limits = &running->limits();
            clock = std::move(running);
        } else {
            auto scaled = std::make_unique<ScaledClock>(0.001);
            limits = &scaled->limits();
            clock = std::move(scaled);
        }
        ClockOverride use(clock.get());
        QCOMPARE(&Clock::forLimits(), static_cast<Clock *>(limits));
        QObject ctx;
        bool passed = false;
        Clock::forLimits().callLater(Ms(1000), &ctx, [&passed]() { passed = true; });
        QStringList log;
        QCoro::waitFor(sleeper(Ms(100000), &log, QStringLiteral("woke"))); // 100 ms of real time
        QCOMPARE(log, QStringList{QStringLiteral("woke")});
        QVERIFY(!passed);
        limits->advance(Ms(1000));
        QVERIFY(passed);
    }

    // A sleep on a clock that goes away (a test's) ends then instead of
    // never; what follows it runs from the event loop.
    void sleepsEndWithTheirClock_data()
    {
        QTest::addColumn<bool>("fake");
        QTest::newRow("fake clock") << true;
        QTest::newRow("scaled clock") << false;
    }
    void sleepsEndWithTheirClock()
    {
        QFETCH(bool, fake);
        QStringList log;
        std::optional<QCoro::Task<>> sleeping;
        {
            std::unique_ptr<Clock> clock;
            if (fake)
                clock = std::make_unique<FakeClock>();
            else
                clock = std::make_unique<ScaledClock>(1.0);
            ClockOverride use(clock.get());
            sleeping.emplace(sleeper(Ms(3600 * 1000), &log, QStringLiteral("woke")));
            QCoreApplication::processEvents();
            QVERIFY(log.isEmpty());
        }
        QTRY_VERIFY(sleeping->isReady());
        QCOMPARE(log, QStringList{QStringLiteral("woke")});
    }

    // A repeating timer whose interval began on a test's clock goes on on
    // the process clock once that one is gone (else it stopped for good:
    // the job monitor's queue never moved again after a test's fake clock).
    void repeatingTimerOutlivesItsClock()
    {
        ClockTimer timer;
        int ticks = 0;
        connect(&timer, &ClockTimer::timeout, this, [&]() { ++ticks; });
        {
            FakeClock clock;
            ClockOverride use(&clock);
            timer.start(Ms(10));
            QVERIFY(timer.isActive());
        }
        QTRY_VERIFY(ticks >= 2);
        QVERIFY(timer.isActive());
        timer.stop();
    }

    // Waiters get the lock in the order they asked, one at a time.
    void mutexIsFifoAndExclusive()
    {
        FakeClock clock;
        ClockOverride use(&clock);
        AsyncMutex m;
        QStringList log;
        auto a = worker(&m, &log, QStringLiteral("a"), Ms(100));
        auto b = worker(&m, &log, QStringLiteral("b"), Ms(10));
        auto c = worker(&m, &log, QStringLiteral("c"), Ms(10));
        QCOMPARE(m.waiting(), 2);
        QVERIFY(!m.tryLock());
        for (int i = 0; i < 20 && log.size() < 6; ++i)
            clock.advance(Ms(50));
        QCOMPARE(log, (QStringList{"a in", "a out", "b in", "b out", "c in", "c out"}));
        QCoreApplication::processEvents();
        QVERIFY(!m.isLocked());
        QVERIFY(m.tryLock());
        m.unlock();
    }

    void guardReleasesOnScopeExit()
    {
        AsyncMutex m;
        auto take = [](AsyncMutex *mx) -> QCoro::Task<bool> {
            {
                auto g = co_await mx->scopedLock();
                if (!mx->isLocked())
                    co_return false;
            }
            co_return !mx->isLocked();
        };
        QVERIFY(QCoro::waitFor(take(&m)));
    }
};

TARN_TEST_MAIN(TestClockMutex)
#include "test_clock_mutex.moc"
