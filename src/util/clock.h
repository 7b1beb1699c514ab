#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>

#include <qcoro6/qcoro/qcorotask.h>

using Ms = std::chrono::milliseconds;

// The one source of "now" and of every fixed wait (polls, retries, back-offs,
// debounces, delayed start tasks). Production code reads time and schedules
// delays only through Clock::get(), so tests can install a ScaledClock (real
// time, shorter waits) or a FakeClock (time moves only when the test says so).
//
// A time limit that outside work must beat (rclone's answer to a call, a
// process's start or end, a peer on a socket, a server's reply) is armed on
// Clock::forLimits() instead: the same clock, unless a test's clock that runs
// along real time keeps its limits on a clock of their own that only the
// test moves. Shortened waits then never decide whether real work was quick
// enough.
class Clock : public QObject {
    Q_OBJECT
public:
    using TimerId = quint64;

    ~Clock() override;

    // The process's clock. A real clock unless a test installed another.
    static Clock &get();
    // Installs `clock` as the process's clock (nullptr restores the real one).
    // The caller keeps ownership.
    static void install(Clock *clock);
    // The clock that time limits on outside work run on (see above).
    static Clock &forLimits() { return get().limitClock(); }

    // Current local time and the same as milliseconds since the epoch.
    virtual QDateTime now() const;
    qint64 nowMs() const { return now().toMSecsSinceEpoch(); }
    QDateTime nowUtc() const { return now().toUTC(); }

    // The real duration that a designed wait of `d` takes under this clock.
    virtual Ms scaled(Ms d) const { return d; }

    // Runs `fn` once after `d` unless `context` is destroyed first or the
    // call is cancelled. Callbacks due at the same time run in call order.
    virtual TimerId callLater(Ms d, QObject *context, std::function<void()> fn);
    virtual void cancel(TimerId id);

    // Suspends the calling coroutine for `d`, or until this clock is
    // destroyed.
    QCoro::Task<> sleep(Ms d);

protected:
    Clock() = default;
    virtual Clock &limitClock() { return *this; }
    friend class RealClockHolder;

private:
    std::map<TimerId, QPointer<QTimer>> _timers;
    TimerId _nextId = 1;
};

// Time that moves only through advance(). Due callbacks run inside advance(),
// in order of their due time, with "now" set to that time while they run.
class FakeClock : public Clock {
    Q_OBJECT
public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2026, 1, 5), QTime(9, 0)));

    QDateTime now() const override { return _now; }
    Ms scaled(Ms d) const override { return d; }
    TimerId callLater(Ms d, QObject *context, std::function<void()> fn) override;
    void cancel(TimerId id) override;

    void setNow(const QDateTime &t) { _now = t; }
    // Moves time forward by `d`, running every callback that falls due,
    // including ones scheduled by callbacks during the advance. Posted events
    // are processed after each callback so coroutines resumed by it go on.
    void advance(Ms d);
    // Number of callbacks still waiting.
    int pending() const;
    // Time until the next waiting callback, or -1 ms when none waits.
    Ms nextDue() const;

private:
    struct Entry {
        qint64 due;
        TimerId id;
        QPointer<QObject> context;
        bool hasContext;
        std::function<void()> fn;
    };
    QDateTime _now;
    std::map<std::pair<qint64, TimerId>, Entry> _queue;
    TimerId _next = 1;
};

// Real time with every wait multiplied by `factor` (0.01 turns 1 s into 10 ms).
// Time limits are not shortened with them: they run on limits(), a fake
// clock that stands still until the test advances it, so a test that speeds
// up the polls and pauses of real work can never see that work cut off by a
// loaded machine.
class ScaledClock : public Clock {
    Q_OBJECT
public:
    explicit ScaledClock(double factor) : _factor(factor) {}
    Ms scaled(Ms d) const override;
    TimerId callLater(Ms d, QObject *context, std::function<void()> fn) override;
    FakeClock &limits() { return _limits; }

protected:
    Clock &limitClock() override { return _limits; }

private:
    double _factor;
    FakeClock _limits{QDateTime::currentDateTime()};
};

// A repeating timer driven by the process clock (the job monitor's queue
// timer and the like). Emits timeout() every interval until stopped; each
// interval runs on the clock in force when it began, and when that clock
// goes away (a test's) the timer goes on on the one in force then.
class ClockTimer : public QObject {
    Q_OBJECT
public:
    explicit ClockTimer(QObject *parent = nullptr) : QObject(parent) {}
    ~ClockTimer() override { stop(); }
    void start(Ms interval);
    void stop();
    bool isActive() const { return _id != 0 && _clock; }
    Ms interval() const { return _interval; }

Q_SIGNALS:
    void timeout();

private:
    void schedule();
    Ms _interval{0};
    QPointer<Clock> _clock;
    Clock::TimerId _id = 0;
};

// Installs a clock for the lifetime of a scope (tests).
class ClockOverride {
public:
    explicit ClockOverride(Clock *clock) { Clock::install(clock); }
    ~ClockOverride() { Clock::install(nullptr); }
    ClockOverride(const ClockOverride &) = delete;
    ClockOverride &operator=(const ClockOverride &) = delete;
};
