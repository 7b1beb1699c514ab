/*
 * Connects the scheduler to the batch code through a set of hooks that install() fills. A
 * scheduled run goes through execute(), which builds a runner, turns each of its signals into a
 * BatchRunEvent and waits for the end. execute() takes no claim and sends no messages itself:
 * those are separate hooks, for the holder of the hooks to call around it.
 */
#include "controller/batch/batch_scheduling.h"

#include "controller/batch/batch_notifications.h"
#include "controller/batch/batch_step_executors.h"
#include "controller/shared_state/api_call_log_notifier.h"
#include "db/batch_run_lock.h"

#include <memory>

namespace {
// Takes the report by value, so the coroutine's own frame keeps it while the messages go out.
QCoro::Task<> sendScheduledNotices(BatchRunReport report)
{
    co_await BatchNotifications::sendBatchJobCompletionNotifications(std::move(report));
}
} // namespace

BatchTimeLimits &BatchScheduling::timeLimits()
{
    // One object for the whole process, returned by reference: a change applies to runs started
    // after it, since execute() hands the limits to the runner at its start.
    static BatchTimeLimits limits;
    return limits;
}

QCoro::Task<bool> BatchScheduling::execute(BatchJob job, std::function<void(const BatchRunEvent &)> onEvent)
{
    // Deleted from the event loop: the run's last resumption comes from
    // inside the runner's own coroutines.
    std::unique_ptr<BatchJobRunner, void (*)(BatchJobRunner *)> runner(new BatchJobRunner(std::move(job)),
                                                                      [](BatchJobRunner *r) { r->deleteLater(); });
    runner->setHandle(GlobalWidgetRef::get());
    runner->setTimeLimits(timeLimits());
    BatchStepExecutors::install(*runner);
    // Holds its own copy of onEvent, and each connection below holds a copy of this lambda, so no
    // handler refers to the coroutine's parameters.
    const auto report = [onEvent](BatchRunEvent::Kind kind, const QString &stepId, const QString &error) {
        BatchRunEvent e;
        e.kind = kind;
        e.stepId = stepId;
        e.error = error;
        onEvent(e);
    };
    // The runner is also the context object of the connections, so they end with it.
    QObject::connect(runner.get(), &BatchJobRunner::stepStarted, runner.get(),
                     [report](const QString &id) { report(BatchRunEvent::stepStarted, id, QString()); });
    QObject::connect(runner.get(), &BatchJobRunner::stepCompleted, runner.get(),
                     [report](const QString &id, const BatchStepResult &) {
                         report(BatchRunEvent::stepCompleted, id, QString());
                     });
    QObject::connect(runner.get(), &BatchJobRunner::stepFailed, runner.get(),
                     [report](const QString &id, const QString &error) { report(BatchRunEvent::stepFailed, id, error); });
    QObject::connect(runner.get(), &BatchJobRunner::batchFailed, runner.get(),
                     [report](const QString &id, const QString &error) { report(BatchRunEvent::batchFailed, id, error); });
    QObject::connect(runner.get(), &BatchJobRunner::batchCompleted, runner.get(),
                     [report] { report(BatchRunEvent::batchCompleted, QString(), QString()); });
    // Nothing is caught here: an exception from the runner reaches whoever awaits this task, and
    // the runner is still handed to deleteLater().
    const bool success = co_await runner->execute();
    co_return success;
}

void BatchScheduling::install()
{
    BatchSchedulingHooks &hooks = TaskScheduler::batchHooks();
    hooks.execute = [](BatchJob job, std::function<void(const BatchRunEvent &)> onEvent) {
        return execute(std::move(job), std::move(onEvent));
    };
    hooks.sendCompletionNotifications = [](BatchRunReport report) { return sendScheduledNotices(std::move(report)); };
    // The same lock, by the same job id, that BatchRunSession takes, so a scheduled run and one
    // started by hand can keep each other out.
    hooks.claimRun = [](qint64 id) { return BatchRunLock::acquire(id); };
    hooks.releaseRun = [](qint64 id) { return BatchRunLock::release(id); };
}
