/*
 * Starts tasks in the minutes their schedules select, driven by a timer that is set anew for the
 * start of the next minute. A tick goes from onTimer() to checkMinute(), which asks the schedules
 * about the current minute and starts runTask() for those due. The shared entry carries the
 * `running` and `dueAgain` marks between checkMinute() and the coroutine, so runs of one entry do
 * not overlap. close() is final: tasks added later are refused.
 */
#include "service/jobs/cron_scheduler.h"

#include "util/dprint.h"
#include "util/started_task.h"

#include <QPointer>

namespace {
constexpr qint64 kMinuteMs = 60'000;

// The number of the real minute that holds `time`, counted from the epoch.
qint64 minuteOf(const QDateTime &time)
{
    const qint64 ms = time.toMSecsSinceEpoch();
    // Taking off a remainder that is never negative rounds down before 1970 too: -1 ms gives (-1 -
    // 59999) / 60000 = -1, where a plain division gives 0.
    return (ms - ((ms % kMinuteMs) + kMinuteMs) % kMinuteMs) / kMinuteMs;
}
} // namespace

CronScheduler::CronScheduler(QObject *parent) : QObject(parent) {}

CronScheduler::~CronScheduler()
{
    close();
}

CronScheduler::TaskId CronScheduler::addTask(const CronSchedule &schedule, Task task, const QString &name)
{
    if (_closed)
        return 0;
    const TaskId id = _nextId++;
    auto entry = std::make_shared<Entry>(Entry{schedule, std::move(task), name});
    _tasks.insert(id, entry);
    if (!_timer) {
        // The minute the first task is added in counts as checked: a task
        // added at 09:00:30 first runs at the next matching minute.
        _lastMinute = minuteOf(Clock::get().now());
        armTimer();
    }
    return id;
}

bool CronScheduler::removeTask(TaskId id)
{
    return _tasks.remove(id) > 0;
}

void CronScheduler::close()
{
    _closed = true;
    _tasks.clear();
    if (_timer) {
        Clock::get().cancel(_timer);
        _timer = 0;
    }
}

void CronScheduler::armTimer()
{
    if (_closed)
        return;
    const qint64 nowMs = Clock::get().nowMs();
    // 30 s past a minute the wait is 30000 ms; exactly on a minute it is 60000, never 0.
    const qint64 wait = kMinuteMs - ((nowMs % kMinuteMs) + kMinuteMs) % kMinuteMs;
    _timer = Clock::get().callLater(Ms(wait), this, [this] { onTimer(); });
}

void CronScheduler::onTimer()
{
    _timer = 0;
    if (_closed)
        return;
    checkMinute(Clock::get().now());
    armTimer();
}

void CronScheduler::checkMinute(const QDateTime &now)
{
    if (_closed)
        return;
    // A timer that fires a little early lands in the minute already checked.
    const qint64 minute = minuteOf(now);
    if (_lastMinute && minute <= *_lastMinute)
        return;
    _lastMinute = minute;
    // A started task may add or remove tasks at once, so the loop walks a copy of the ids and
    // looks each one up again.
    const QList<TaskId> ids = _tasks.keys();
    for (TaskId id : ids) {
        const auto it = _tasks.constFind(id);
        if (it == _tasks.constEnd() || !(*it)->schedule.isDueAt(now))
            continue;
        // Due minutes that pass during a run are merged: however many there are, they lead to one
        // more run.
        if ((*it)->running) {
            (*it)->dueAgain = true;
            continue;
        }
        startTask(runTask(id), QStringLiteral("A scheduled task"));
    }
}

QCoro::Task<> CronScheduler::runTask(TaskId id)
{
    QPointer<CronScheduler> self(this);
    // Shared ownership keeps the entry alive when the task is removed during its run.
    std::shared_ptr<Entry> entry = _tasks.value(id);
    if (!entry)
        co_return;
    entry->running = true;
    ++_running;
    do {
        entry->dueAgain = false;
        Q_EMIT taskStarted(id);
        try {
            Task task = entry->task;
            co_await task();
        } catch (const std::exception &e) {
            appLogError(QStringLiteral("Scheduled task %1 failed: %2").arg(entry->name, QString::fromUtf8(e.what())));
        } catch (...) {
            appLogError(QStringLiteral("Scheduled task %1 failed").arg(entry->name));
        }
        // The scheduler may have been destroyed while the task was suspended; no member may be
        // touched before this check.
        if (!self)
            co_return;
        Q_EMIT taskEnded(id);
        // A closed scheduler (or a removed task) runs nothing more.
    } while (entry->dueAgain && !_closed && _tasks.contains(id));
    entry->running = false;
    entry->dueAgain = false;
    --_running;
}
