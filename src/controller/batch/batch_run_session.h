#pragma once

#include "controller/batch/batch_job_runner.h"
#include "db/batch_job.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// One batch run started by hand: claims the job's run, runs its steps with
// every executor, keeps what the run monitor shows (step states and the
// timestamped log) and records the run once when it ends: one history row,
// the job's last execution and the completion messages. A session lives
// until its runner has stopped and its record is written, whether or not a
// screen still watches it.
class BatchRunSession : public QObject {
    Q_OBJECT
public:
    enum class StepStatus { pending, running, completed, failed };

    explicit BatchRunSession(BatchJob job, QObject *parent = nullptr);

    // The whole run: claim, steps, record, release. A claim refused (the
    // job runs in another window) ends the session at once without a run
    // and without a record.
    QCoro::Task<> run();
    // Ends the run as cancelled at once and asks the runner to stop; the
    // runner's later events still update the state but end nothing.
    void cancel();

    const BatchJob &job() const { return _job; }
    // The steps in the order they run.
    const QList<BatchStep> &steps() const { return _steps; }
    StepStatus status(const QString &stepId) const { return _statuses.value(stepId, StepStatus::pending); }
    const QStringList &logs() const { return _logs; }
    std::optional<QString> currentStepId() const { return _currentStepId; }
    bool isRunning() const { return _running; }
    bool success() const { return _success; }
    bool refused() const { return _refused; }
    bool cancelled() const { return _cancelled; }
    std::optional<QString> errorMessage() const { return _errorMessage; }
    std::optional<QString> failedStepId() const { return _failedStepId; }
    std::optional<QDateTime> startTime() const { return _startTime; }
    int completedSteps() const { return _completedSteps; }
    // The job's title, "Batch Job" without one.
    QString displayTitle() const;

    // How an output value of a step reads in the log.
    static QString formatOutputValue(const QVariant &value);
    // A byte count in B, KB, MB or GB (powers of 1,024).
    static QString formatBytes(qint64 bytes);

Q_SIGNALS:
    // The state changed (one screen update).
    void changed();
    // The run ended (exactly once): completed, failed, cancelled or refused.
    void ended();
    // The run's record is written and its messages sent (or given up).
    void recorded();
    // The runner has stopped and the claim is given back.
    void finished();

private:
    struct Record;
    static QCoro::Task<> saveRun(Record record);
    void addLog(const QString &message);
    void endRun(bool cancelled);
    void onStepStarted(const QString &stepId);
    void onStepCompleted(const QString &stepId, const BatchStepResult &result);
    void onStepFailed(const QString &stepId, const QString &error);
    void onBatchFailed(const QString &stepId, const QString &error);
    void onBatchCompleted();

    BatchJob _job;
    QList<BatchStep> _steps;
    QPointer<BatchJobRunner> _runner;
    QHash<QString, StepStatus> _statuses;
    QStringList _logs;
    std::optional<QString> _currentStepId;
    bool _running = true;
    bool _success = false;
    bool _refused = false;
    bool _cancelled = false;
    std::optional<QString> _errorMessage;
    std::optional<QString> _failedStepId;
    std::optional<QDateTime> _startTime;
    int _completedSteps = 0;
    std::optional<QCoro::Task<>> _saving;
};
