#pragma once

#include <QDateTime>
#include <QList>

#include <optional>

// Turns a growing byte count, sampled while a transfer runs, into a smoothed
// speed in bytes per second. Samples are taken at most once a second after a
// warm-up, over a window of at most ten seconds; each new window rate moves
// the speed a fifth of the way towards it. "Now" comes from Clock::get().
class SpeedCalculator {
public:
    static constexpr int windowSeconds = 10;
    static constexpr double smoothing = 0.2;

    // Starts the calculator at the current time.
    explicit SpeedCalculator(int warmupSeconds);

    void start(const QDateTime &measureStart);
    // totalBytes: the count transferred since the start.
    void update(qint64 totalBytes);

    int warmupSeconds() const { return _warmupSeconds; }
    std::optional<QDateTime> measureStart() const { return _measureStart; }
    qint64 lastBytes() const { return _lastBytes; }
    const QList<qint64> &byteSamples() const { return _byteSamples; }
    const QList<qint64> &timeSamples() const { return _timeSamples; }

    // Bytes per second; 0 after a start.
    double smoothedSpeed = 0;

private:
    int _warmupSeconds;
    std::optional<QDateTime> _measureStart;
    qint64 _lastBytes = 0;
    QList<qint64> _byteSamples;
    QList<qint64> _timeSamples;
};
