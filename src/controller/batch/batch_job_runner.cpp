#include "controller/batch/batch_job_runner.h"

#include "controller/api.h"
#include "controller/transfers/transfer_cancel.h"
#include "l10n/localization_scope.h"
#include "util/rclone_flags.h"
#include "util/started_task.h"

#include <algorithm>
#include <exception>

using namespace Qt::StringLiterals;

BatchJobRunner::BatchJobRunner(BatchJob job, QObject *parent)
    : QObject(parent)
    , _job(std::move(job))
{
}

void BatchJobRunner::setExecutor(BatchStepType type, Executor executor)
{
    _executors.insert(type, std::move(executor));
}

namespace {
// Stops the job `jobId` on `connection`'s rclone; without one, on the
// rclone the job monitor follows it on.
QCoro::Task<> stopStepJob(qint64 jobId, ConnectionInfoPtr connection)
{
    if (connection)
        co_await API::cancelJob(jobId, connection);
    else
        co_await stopJobOfItsConnection(jobId);
}
} // namespace

void BatchJobRunner::setCurrentJob(qint64 jobId, ConnectionInfoPtr connection)
{
    _currentJobId = jobId;
    if (_cancelled) {
        // Started after the cancel (a file of a wildcard copy): stop it too.
        startTask(stopStepJob(jobId, connection), QStringLiteral("Cancelling a job"));
    }
    setCancelHandler([jobId, connection] {
        // Not awaited: the step learns the job's end from the job monitor.
        // The stop goes to the rclone the step's job runs on, which need not
        // be the one selected by now.
        startTask(stopStepJob(jobId, connection), QStringLiteral("Cancelling a job"));
    });
}

void BatchJobRunner::clearCurrentJob()
{
    _currentJobId.reset();
    _cancelHandler = nullptr;
}

void BatchJobRunner::fail(const QString &stepId, const QString &error)
{
    Q_EMIT stepFailed(stepId, error);
    Q_EMIT batchFailed(stepId, error);
    _closed = true;
}

QCoro::Task<BatchStepResult> BatchJobRunner::runStep(BatchStep step)
{
    BatchStepResult failed;
    failed.stepId = step.id();
    const BatchStepType type = step.type();
    // Every step but a listing writes (copies and new folders too).
    const bool writes = type != BatchStepType::filelist;
    const ResolvedParameters resolved = VariableResolver::resolveParametersForRun(step.parameters(), _context, writes);
    if (!resolved.ok()) {
        failed.error = resolved.error;
        co_return failed;
    }
    // A remote given with options of its own ("remote,url=...") would
    // connect wherever they say, with the remote's credentials.
    for (const QString &key : {u"remote"_s, u"src_remote"_s, u"dst_remote"_s}) {
        const QString remote = resolved.values.value(key);
        if (hasRemoteOptions(remote + u':')) {
            failed.error = AppLocalizations::of().remoteOptionsRefused(remoteNameWithoutOptions(remote));
            co_return failed;
        }
    }
    if (step.type() == BatchStepType::unknown) {
        failed.error = u"Unknown step type \"%1\""_s.arg(step.typeText());
        co_return failed;
    }
    const auto executor = _executors.constFind(step.type());
    if (executor == _executors.cend()) {
        failed.error = u"Steps of type \"%1\" cannot run here"_s.arg(step.typeText());
        co_return failed;
    }
    BatchStepResult result = co_await (*executor)(this, step, resolved.values);
    result.stepId = step.id();
    co_return result;
}

QCoro::Task<bool> BatchJobRunner::execute()
{
    Q_ASSERT(!_started);
    _started = true;

    const BatchStepList list = _job.steps();
    if (!list.readable()) {
        // Running an unreadable list as if it had no steps would report a
        // success for work never done.
        fail(QString(), u"Steps could not be read"_s);
        co_return false;
    }
    QList<BatchStep> steps = list.steps;
    std::stable_sort(steps.begin(), steps.end(),
                     [](const BatchStep &a, const BatchStep &b) { return a.order() < b.order(); });

    for (const BatchStep &step : steps) {
        if (_cancelled) {
            _closed = true;
            co_return false;
        }
        _context.currentStepId = step.id();
        Q_EMIT stepStarted(step.id());

        BatchStepResult result;
        try {
            result = co_await runStep(step);
        } catch (const std::exception &e) {
            _cancelHandler = nullptr;
            fail(step.id(), u"Exception: "_s + QString::fromUtf8(e.what()));
            co_return false;
        }
        _cancelHandler = nullptr;
        if (!result.success) {
            const QString error = result.error && !result.error->isEmpty() ? *result.error : u"Unknown error"_s;
            fail(step.id(), error);
            co_return false;
        }
        _context.stepResults.insert(step.id(), result);
        Q_EMIT stepCompleted(step.id(), result);
    }
    if (_cancelled) {
        // Cancelled while the last step ran and it succeeded all the same:
        // the cancel has already reported how the run ended.
        _closed = true;
        co_return false;
    }
    Q_EMIT batchCompleted();
    _closed = true;
    co_return true;
}

void BatchJobRunner::cancel()
{
    if (_closed || _cancelled)
        return;
    _cancelled = true;
    _currentJobId.reset();
    if (auto handler = std::exchange(_cancelHandler, nullptr))
        handler();
    Q_EMIT batchFailed(_context.currentStepId.value_or(QString()), u"Cancelled by user"_s);
}
