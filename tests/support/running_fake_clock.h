#pragma once

#include "util/clock.h"

#include <QElapsedTimer>
#include <QTimer>

// A fake clock that the test can also let run along with real time, for
// tests against a real rclone: rclone's work takes real time, and while it
// works the clock must move on (the job monitor's polls, time limits), yet
// "now", and so the minute a schedule falls due, is the test's and not the
// wall clock's. Held, it is a FakeClock (time moves only through advance());
// running, it advances every few real milliseconds by `speed` times the real
// time that passed since its last step. Time limits on rclone's work do not
// run with it: they wait on limits(), which stands still until the test
// advances it.
class RunningFakeClock : public FakeClock {
public:
    RunningFakeClock(QDateTime start, double speed);

    // Starts moving along real time from where the time stands.
    void run();
    // Stops where the time stands.
    void hold();
    bool isRunning() const { return _tick.isActive(); }
    FakeClock &limits() { return _limits; }

protected:
    Clock &limitClock() override { return _limits; }

private:
    void step();

    double _speed;
    QTimer _tick;
    QElapsedTimer _real;
    qint64 _realAtLastStep = 0;
    bool _stepping = false;
    FakeClock _limits;
};
