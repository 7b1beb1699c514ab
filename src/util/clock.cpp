#include "util/clock.h"

#include <QCoreApplication>
#include <QTimer>

#include <qcoro6/qcoro/qcorosignal.h>

#include <cmath>

class RealClockHolder {
public:
    static Clock &real()
    {
        static Clock *clock = new Clock();
        return *clock;
    }
};

namespace {
Clock *g_installed = nullptr;

// Emits fired() once; a coroutine awaits that signal.
class Waker : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void fired();
};
} // namespace

Clock::~Clock()
{
    for (auto &[id, timer] : _timers) {
        if (timer)
            delete timer.data();
    }
}

Clock &Clock::get()
{
    return g_installed ? *g_installed : RealClockHolder::real();
}

void Clock::install(Clock *clock)
{
    g_installed = clock;
}

QDateTime Clock::now() const
{
    return QDateTime::currentDateTime();
}

Clock::TimerId Clock::callLater(Ms d, QObject *context, std::function<void()> fn)
{
    const TimerId id = _nextId++;
    auto *timer = new QTimer();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    if (context)
        QObject::connect(context, &QObject::destroyed, timer, [this, id]() { cancel(id); });
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, guard, hasContext, fn = std::move(fn), timer]() {
        _timers.erase(id);
        timer->deleteLater();
        if (hasContext && !guard)
            return;
        fn();
    });
    _timers[id] = timer;
    timer->start(std::max<qint64>(0, d.count()));
    return id;
}

void Clock::cancel(TimerId id)
{
    auto it = _timers.find(id);
    if (it == _timers.end())
        return;
    // Deleted at once: a cancel as the application object goes away (its
    // context's destroyed()) comes when no event loop runs any more, and a
    // deleteLater() would never be carried out. A timer's own timeout has
    // taken it off the list before anything it calls can get here.
    const QPointer<QTimer> timer = it->second;
    _timers.erase(it);
    delete timer.data();
}

QCoro::Task<> Clock::sleep(Ms d)
{
    auto waker = std::make_unique<Waker>();
    Waker *w = waker.get();
    callLater(d, w, [w]() { Q_EMIT w->fired(); });
    // A clock that goes away (a test's) ends its sleeps: nothing else would
    // ever resume them.
    QObject::connect(this, &QObject::destroyed, w, &Waker::fired);
    co_await qCoro(w, &Waker::fired);
}

Ms ScaledClock::scaled(Ms d) const
{
    return Ms(static_cast<qint64>(std::llround(static_cast<double>(d.count()) * _factor)));
}

Clock::TimerId ScaledClock::callLater(Ms d, QObject *context, std::function<void()> fn)
{
    return Clock::callLater(scaled(d), context, std::move(fn));
}

FakeClock::FakeClock(QDateTime start) : _now(std::move(start)) {}

Clock::TimerId FakeClock::callLater(Ms d, QObject *context, std::function<void()> fn)
{
    const TimerId id = _next++;
    const qint64 due = _now.toMSecsSinceEpoch() + std::max<qint64>(0, d.count());
    _queue.emplace(std::make_pair(due, id), Entry{due, id, QPointer<QObject>(context), context != nullptr, std::move(fn)});
    return id;
}

void FakeClock::cancel(TimerId id)
{
    for (auto it = _queue.begin(); it != _queue.end(); ++it) {
        if (it->second.id == id) {
            _queue.erase(it);
            return;
        }
    }
}

void FakeClock::advance(Ms d)
{
    const qint64 end = _now.toMSecsSinceEpoch() + d.count();
    QCoreApplication::processEvents();
    while (!_queue.empty() && _queue.begin()->first.first <= end) {
        auto node = _queue.extract(_queue.begin());
        Entry &e = node.mapped();
        if (e.due > _now.toMSecsSinceEpoch())
            _now = QDateTime::fromMSecsSinceEpoch(e.due);
        if (!e.hasContext || e.context)
            e.fn();
        QCoreApplication::processEvents();
    }
    _now = QDateTime::fromMSecsSinceEpoch(end);
}

int FakeClock::pending() const
{
    return static_cast<int>(_queue.size());
}

Ms FakeClock::nextDue() const
{
    if (_queue.empty())
        return Ms(-1);
    return Ms(std::max<qint64>(0, _queue.begin()->first.first - _now.toMSecsSinceEpoch()));
}

void ClockTimer::start(Ms interval)
{
    stop();
    _interval = interval;
    schedule();
}

void ClockTimer::stop()
{
    if (_id != 0 && _clock)
        _clock->cancel(_id);
    _id = 0;
}

void ClockTimer::schedule()
{
    Clock *clock = &Clock::get();
    if (_clock.data() != clock) {
        if (_clock)
            disconnect(_clock.data(), &QObject::destroyed, this, nullptr);
        // A clock that goes away (a test's) takes the waiting callback with
        // it: the timer goes on on the clock in force by then.
        connect(clock, &QObject::destroyed, this, [this](QObject *gone) {
            const bool waiting = _id != 0;
            _id = 0;
            if (waiting && static_cast<QObject *>(&Clock::get()) != gone)
                schedule();
        });
        _clock = clock;
    }
    _id = _clock->callLater(_interval, this, [this]() {
        _id = 0;
        schedule();
        Q_EMIT timeout();
    });
}

#include "clock.moc"
