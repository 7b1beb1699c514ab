#pragma once

#include "controller/batch/batch_variables.h"
#include "db/batch_job.h"
#include "model/connection_info.h"

#include "util/clock.h"

#include <QObject>
#include <QPointer>

#include <qcoro6/qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

// How long a step waits for its rclone job before it fails (the job itself
// goes on). Counted from the job's registration with the job monitor.
struct BatchTimeLimits {
    Ms mkdir = std::chrono::seconds(600);
    Ms transfer = std::chrono::seconds(86400); // copy, sync, move, one file
    Ms deletion = std::chrono::seconds(7200);
    Ms perWildcardFile = std::chrono::seconds(3600);
};

// Runs one batch job once: its steps in order, each through the executor of
// its type, stopping at the first failed step. The run is reported through
// the signals below, emitted on the UI loop in the order they happen; when
// `execute` returns, the run has emitted its last signal.
class BatchJobRunner : public QObject {
    Q_OBJECT
public:
    // Runs one step with its resolved parameters. It reports its own failures
    // in the result; an exception it lets through fails the step as well.
    using Executor = std::function<QCoro::Task<BatchStepResult>(BatchJobRunner *runner, BatchStep step,
                                                                QMap<QString, QString> parameters)>;

    // The run's start time (the variable execution_start) is now.
    explicit BatchJobRunner(BatchJob job, QObject *parent = nullptr);

    // The executor of the steps of one type; a type without one fails its
    // step.
    void setExecutor(BatchStepType type, Executor executor);

    // True when every step succeeded (also when there are none); false on a
    // failed step, unreadable steps or cancel. Called once per runner.
    QCoro::Task<bool> execute();
    // Stops the run: the step in progress is asked to stop (see
    // setCancelHandler) and no further step starts.
    void cancel();
    // What cancel does to the step in progress (an executor sets it while it
    // waits for its rclone job, and clears it after).
    void setCancelHandler(std::function<void()> handler) { _cancelHandler = std::move(handler); }

    // The screen the run acts for: rc calls write their operation-log rows
    // through it.
    void setHandle(QPointer<QObject> handle) { _handle = std::move(handle); }
    QPointer<QObject> handle() const { return _handle; }
    void setTimeLimits(BatchTimeLimits limits) { _limits = limits; }
    const BatchTimeLimits &timeLimits() const { return _limits; }

    // The rclone job the current step waits for, on the rclone of
    // `connection` (the one the step's places are read by; null: the job's
    // own as the job monitor knows it); a cancel asks that rclone to stop
    // it, whichever connection is selected by then.
    void setCurrentJob(qint64 jobId, ConnectionInfoPtr connection = {});
    void clearCurrentJob();
    std::optional<qint64> currentJobId() const { return _currentJobId; }

    bool isCancelled() const { return _cancelled; }
    bool isClosed() const { return _closed; }
    const BatchContext &context() const { return _context; }
    const BatchJob &job() const { return _job; }

Q_SIGNALS:
    void stepStarted(const QString &stepId);
    void stepCompleted(const QString &stepId, const BatchStepResult &result);
    void stepFailed(const QString &stepId, const QString &error);
    void batchFailed(const QString &stepId, const QString &error);
    void batchCompleted();

private:
    QCoro::Task<BatchStepResult> runStep(BatchStep step);
    void fail(const QString &stepId, const QString &error);

    BatchJob _job;
    BatchContext _context;
    QMap<BatchStepType, Executor> _executors;
    std::function<void()> _cancelHandler;
    QPointer<QObject> _handle;
    BatchTimeLimits _limits;
    std::optional<qint64> _currentJobId;
    bool _cancelled = false;
    bool _closed = false;
    bool _started = false;
};
