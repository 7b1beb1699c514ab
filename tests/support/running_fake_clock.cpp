#include "running_fake_clock.h"

#include <cmath>

RunningFakeClock::RunningFakeClock(QDateTime start, double speed) : FakeClock(std::move(start)), _speed(speed)
{
    _tick.setInterval(5);
    _tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&_tick, &QTimer::timeout, &_tick, [this] { step(); });
}

void RunningFakeClock::run()
{
    if (isRunning())
        return;
    _real.start();
    _realAtLastStep = 0;
    _tick.start();
}

void RunningFakeClock::hold()
{
    _tick.stop();
}

void RunningFakeClock::step()
{
    // The callbacks an advance runs process events, and with them the next
    // tick: that one is left out, and its real time counts in the next step.
    if (_stepping)
        return;
    _stepping = true;
    const qint64 real = _real.elapsed();
    const auto fake = static_cast<qint64>(std::llround(static_cast<double>(real - _realAtLastStep) * _speed));
    _realAtLastStep = real;
    advance(Ms(fake));
    _stepping = false;
}
