/*
 * Estimates a transfer's speed from running byte totals, keeping byte counts and times in two
 * parallel lists that start empties.
 */
#include "util/speed_calculator.h"

#include "util/clock.h"

SpeedCalculator::SpeedCalculator(int warmupSeconds) : _warmupSeconds(warmupSeconds)
{
    start(Clock::get().now());
}

void SpeedCalculator::start(const QDateTime &measureStart)
{
    _measureStart = measureStart;
    _lastBytes = 0;
    _byteSamples.clear();
    _timeSamples.clear();
    smoothedSpeed = 0;
}

void SpeedCalculator::update(qint64 totalBytes)
{
    if (!_measureStart)
        return;
    // Recorded before the checks below, so the last count stays current even when no sample is
    // taken.
    _lastBytes = totalBytes;
    const qint64 elapsed = _measureStart->msecsTo(Clock::get().now());
    if (elapsed < qint64(_warmupSeconds) * 1000)
        return;
    if (!_timeSamples.isEmpty() && elapsed - _timeSamples.last() < 1000)
        return;
    _byteSamples.append(totalBytes);
    _timeSamples.append(elapsed);
    // Both lists are trimmed together, because equal indexes must belong to one sample.
    while (_timeSamples.last() - _timeSamples.first() > windowSeconds * 1000) {
        _timeSamples.removeFirst();
        _byteSamples.removeFirst();
    }
    if (_timeSamples.size() < 2)
        return;
    const qint64 span = _timeSamples.last() - _timeSamples.first();
    const double rate = span < 1 ? 0.0 : double(_byteSamples.last() - _byteSamples.first()) / (double(span) / 1000.0);
    // At a steady 1000 bytes per second the speed goes from 0 to 200, then 360.
    smoothedSpeed = smoothing * rate + (1.0 - smoothing) * smoothedSpeed;
}
