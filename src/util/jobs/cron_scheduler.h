#pragma once

#include "util/clock.h"
#include "util/jobs/cron_schedule.h"

#include <QDateTime>
#include <QMap>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// Runs tasks on their cron schedules (CronSchedule). It checks its tasks
// once at every whole local minute, each check timed from the clock (Clock)
// to the next whole minute:
// - a task runs in the minutes CronSchedule::isDueAt() names (so across
//   daylight-saving changes as the previews show), at most once a minute;
// - a check that comes late (the process was suspended or busy) looks only
//   at the minute it runs in: minutes missed in between are not run;
// - a task that comes due while its previous run has not ended runs once
//   more as soon as that run ends, however many due times passed meanwhile;
// - an error a run throws is logged and dropped; the task stays scheduled.
// close() stops the timer and cancels every task: a run in progress goes on
// to its end, but no task runs again and none can be added.
class CronScheduler : public QObject {
    Q_OBJECT
public:
    using TaskId = quint64;
    using Task = std::function<QCoro::Task<>()>;

    explicit CronScheduler(QObject *parent = nullptr);
    ~CronScheduler() override;

    // Adds a task; 0 (nothing added) once the scheduler is closed. The first
    // task starts the minute checks.
    TaskId addTask(const CronSchedule &schedule, Task task, const QString &name = QString());
    bool removeTask(TaskId id);
    void close();
    bool isClosed() const { return _closed; }
    int taskCount() const { return int(_tasks.size()); }
    // Runs of tasks that have started and not ended.
    int runningCount() const { return _running; }

    // The check of one minute (the timer's work; also for tests).
    void checkMinute(const QDateTime &now);

Q_SIGNALS:
    // A task's run started / ended (tests and diagnostics).
    void taskStarted(CronScheduler::TaskId id);
    void taskEnded(CronScheduler::TaskId id);

private:
    struct Entry {
        CronSchedule schedule;
        Task task;
        QString name;
        bool running = false;
        bool dueAgain = false;
    };
    void armTimer();
    void onTimer();
    QCoro::Task<> runTask(TaskId id);

    QMap<TaskId, std::shared_ptr<Entry>> _tasks; // in the order added
    TaskId _nextId = 1;
    bool _closed = false;
    int _running = 0;
    Clock::TimerId _timer = 0;
    // The last minute checked, counted from the epoch.
    std::optional<qint64> _lastMinute;
};
