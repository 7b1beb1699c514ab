/*
 * Carries one batch run from its claim to its record. run() claims the job, starts a runner and
 * waits for it, while the runner's signals update the step states and the log through the on...
 * handlers. The end can come from a handler, from cancel() or from run() itself; all of them go
 * through endRun(), where _running lets only the first one through. That call copies the state
 * into a Record and starts saveRun(), which works from the copy alone. run() waits for the save
 * before it gives the claim back.
 */
#include "controller/batch/batch_run_session.h"

#include "controller/batch/batch_notifications.h"
#include "controller/batch/batch_step_executors.h"
#include "controller/shared_state/api_call_log_notifier.h"
#include "db/batch_job_history.h"
#include "db/batch_run_lock.h"
#include "db/db_record.h"
#include "util/clock.h"
#include "util/dprint.h"

#include <QMetaType>

#include <algorithm>
#include <exception>

using namespace Qt::StringLiterals;

namespace {
QString runSessionFailureText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}
} // namespace

// Everything the record of a run needs, taken when the run ends: events
// that come later do not change it.
struct BatchRunSession::Record {
    // A job without an id is carried as -1.
    qint64 batchJobId = -1;
    QString title;
    bool cancelled = false;
    bool success = false;
    // Stays empty when the run ended before its start was noted; the history row then gets no
    // start time and an elapsed time of 0.
    std::optional<QDateTime> startTime;
    QDateTime endTime;
    int completedSteps = 0;
    int totalSteps = 0;
    std::optional<QString> failedStepId;
    std::optional<QString> errorMessage;
    QStringList logs;
    // Guarded, because the record is written across several waits and the session may be gone by
    // the time recorded() is due.
    QPointer<BatchRunSession> session;
};

// The steps are put in run order here, once. The sort is stable, so steps with the same order
// number keep the order in which the job lists them. Each step starts as pending.
BatchRunSession::BatchRunSession(BatchJob job, QObject *parent) : QObject(parent), _job(std::move(job))
{
    _steps = _job.steps().steps;
    std::stable_sort(_steps.begin(), _steps.end(),
                     [](const BatchStep &a, const BatchStep &b) { return a.order() < b.order(); });
    for (const BatchStep &s : std::as_const(_steps))
        _statuses.insert(s.id(), StepStatus::pending);
}

QString BatchRunSession::displayTitle() const
{
    const QString title = _job.title().value_or(QString());
    return title.isEmpty() ? u"Batch Job"_s : title;
}

// Each limit is exclusive, so 1,023 reads "1023 B" and 1,024 reads "1.0 KB". KB and MB get one
// decimal, GB two: 1,536 gives "1.5 KB" and 1,610,612,736 gives "1.50 GB".
QString BatchRunSession::formatBytes(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + u" B"_s;
    if (bytes < 1048576)
        return QString::number(double(bytes) / 1024.0, 'f', 1) + u" KB"_s;
    if (bytes < 1073741824)
        return QString::number(double(bytes) / 1048576.0, 'f', 1) + u" MB"_s;
    return QString::number(double(bytes) / 1073741824.0, 'f', 2) + u" GB"_s;
}

// Lists and maps call this method again for each element, so the rules for text and numbers hold
// at any depth. Text over 100 characters is cut to its first 100 plus "...".
QString BatchRunSession::formatOutputValue(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return u"null"_s;
    switch (value.typeId()) {
    case QMetaType::QString: {
        const QString text = value.toString();
        return text.size() <= 100 ? text : text.left(100) + u"..."_s;
    }
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
        const qint64 n = value.toLongLong();
        // Any integer above 1,024 also gets its reading as a byte count, whatever it counts: 2,048
        // becomes "2048 (2.0 KB)", while 1,024 stays "1024".
        return n > 1024 ? u"%1 (%2)"_s.arg(n).arg(formatBytes(n)) : QString::number(n);
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return QString::number(value.toDouble());
    case QMetaType::Bool:
        return value.toBool() ? u"true"_s : u"false"_s;
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QStringList parts;
        for (const QVariant &v : value.toList())
            parts << formatOutputValue(v);
        return u"["_s + parts.join(u", "_s) + u"]"_s;
    }
    case QMetaType::QVariantMap: {
        QStringList parts;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            parts << it.key() + u": "_s + formatOutputValue(it.value());
        return u"{"_s + parts.join(u", "_s) + u"}"_s;
    }
    default:
        return value.toString();
    }
}

void BatchRunSession::addLog(const QString &message)
{
    _logs << u"["_s + Clock::get().now().toString(u"HH:mm:ss"_s) + u"] "_s + message;
}

QCoro::Task<> BatchRunSession::run()
{
    // The session can be destroyed during a wait, so this guard is tested after the waits before
    // the session's signals and state are used again.
    QPointer<BatchRunSession> self(this);
    const std::optional<qint64> id = _job.id();
    if (id) {
        // Stays false when acquire throws, so a claim that could not be checked refuses the run
        // just like one held elsewhere.
        bool claimed = false;
        try {
            claimed = co_await BatchRunLock::acquire(*id);
        } catch (const std::exception &e) {
            appLogError(u"Batch job %1 cannot be claimed: %2"_s.arg(displayTitle(), runSessionFailureText(e)));
        }
        if (!self)
            co_return;
        if (!claimed) {
            // Another window runs this job now: nothing runs here and
            // nothing is recorded.
            _refused = true;
            _running = false;
            _errorMessage = u"This batch job is already running"_s;
            addLog(u"✗ Error: This batch job is already running"_s);
            Q_EMIT changed();
            Q_EMIT ended();
            Q_EMIT finished();
            co_return;
        }
    }

    _startTime = Clock::get().now();
    // Created without a parent: the deleteLater() after execute() is what frees it, also when
    // execute() throws.
    auto *runner = new BatchJobRunner(_job);
    _runner = runner;
    QObject *handle = GlobalWidgetRef::get();
    runner->setHandle(handle ? handle : this);
    // The executors and the signal connections must be in place before execute() is called, or the
    // first steps would find no executor and their events would be lost.
    BatchStepExecutors::install(*runner);
    // Handled as they are emitted, so that the events of one run keep their
    // order; a session gone (it never is before the run ends) hears none.
    connect(runner, &BatchJobRunner::stepStarted, this, &BatchRunSession::onStepStarted);
    connect(runner, &BatchJobRunner::stepCompleted, this, &BatchRunSession::onStepCompleted);
    connect(runner, &BatchJobRunner::stepFailed, this, &BatchRunSession::onStepFailed);
    connect(runner, &BatchJobRunner::batchFailed, this, &BatchRunSession::onBatchFailed);
    connect(runner, &BatchJobRunner::batchCompleted, this, &BatchRunSession::onBatchCompleted);
    Q_EMIT changed();

    bool ok = false;
    try {
        ok = co_await runner->execute();
    } catch (const std::exception &e) {
        appLogError(u"Batch job %1 failed: %2"_s.arg(_job.title().value_or(QString()), runSessionFailureText(e)));
    }
    // The runner's last resumption may come from inside its own coroutines.
    runner->deleteLater();
    if (!self)
        co_return;
    if (_running) {
        // Every run reports its end before execute returns; should one not,
        // it is still recorded as failed rather than left open.
        if (!_errorMessage)
            _errorMessage = u"Unknown error"_s;
        endRun(false);
    }
    // Settles what the monitor shows. The record was copied earlier in endRun() and does not
    // change, and a cancelled run stays unsuccessful whatever execute() returned.
    _success = ok && !_cancelled;
    Q_EMIT changed();
    // The claim is held until the save is through. Released earlier, the job could be started in
    // another window while this run's row and stamp are still being written.
    if (_saving)
        co_await *_saving;
    if (id) {
        try {
            co_await BatchRunLock::release(*id);
        } catch (const std::exception &e) {
            appLogError(u"Batch job %1 cannot be released: %2"_s.arg(displayTitle(), runSessionFailureText(e)));
        }
    }
    if (self)
        Q_EMIT finished();
}

void BatchRunSession::cancel()
{
    if (!_running)
        return;
    // Set before endRun(), whose signals let listeners read cancelled().
    _cancelled = true;
    // The run ends here, before the runner's own "Cancelled by user" report
    // arrives; the record holds what was known before Cancel.
    endRun(true);
    // There is no runner yet while the claim is being taken, and none once it has been deleted.
    if (_runner)
        _runner->cancel();
}

void BatchRunSession::endRun(bool cancelled)
{
    if (!_running)
        return;
    // Cleared before anything else, so that a second end, such as the runner's report after a
    // cancel, returns at the test above and writes no second record.
    _running = false;
    Record r;
    r.batchJobId = _job.id().value_or(-1);
    r.title = displayTitle();
    r.cancelled = cancelled;
    r.success = _success;
    r.startTime = _startTime;
    r.endTime = Clock::get().now();
    r.completedSteps = _completedSteps;
    r.totalSteps = int(_steps.size());
    r.failedStepId = _failedStepId;
    r.errorMessage = _errorMessage;
    r.logs = _logs;
    r.session = this;
    // The task begins to run at once and is kept in _saving for run() to wait on. ended()
    // therefore says nothing about the record being written; recorded() does.
    _saving.emplace(saveRun(std::move(r)));
    Q_EMIT changed();
    Q_EMIT ended();
}

QCoro::Task<> BatchRunSession::saveRun(Record r)
{
    // A clock set back during the run would give a negative span; it is stored as 0.
    const qint64 elapsed = r.startTime ? std::max<qint64>(0, r.startTime->secsTo(r.endTime)) : 0;
    BatchJobHistory row;
    row.setBatchJobId(r.batchJobId);
    if (r.startTime)
        row.setStartTime(dbLocalIsoText(*r.startTime));
    row.setEndTime(dbLocalIsoText(r.endTime));
    row.setElapsedTime(elapsed);
    // Cancelled is tested first and so wins over the success flag; what is neither cancelled nor
    // successful counts as failed.
    row.setStatus(r.cancelled ? u"cancelled"_s : r.success ? u"success"_s : u"failed"_s);
    row.setStepsCompleted(r.completedSteps);
    row.setTotalSteps(r.totalSteps);
    if (r.failedStepId)
        row.setFailedStepId(*r.failedStepId);
    if (r.errorMessage)
        row.setErrorMessage(*r.errorMessage);
    row.setExecutionLog(r.logs.join(u'\n'));
    // A failed insert is reported by its result; the run is still stamped
    // and announced.
    if (co_await BatchJobHistory::insert(row) < 0)
        appLogError(u"The run of batch job %1 could not be recorded"_s.arg(r.title));

    bool stamped = false;
    try {
        // Only the stamp is written: edits saved meanwhile stay.
        BatchJob stamp;
        stamp.setId(r.batchJobId);
        stamp.setLastExecution(r.endTime.toString(u"yyyy-MM-dd HH:mm:ss"_s));
        co_await BatchJob::update(stamp);
        stamped = true;
    } catch (const std::exception &e) {
        appLogError(u"Cannot stamp batch job %1: %2"_s.arg(r.title, runSessionFailureText(e)));
    }
    // The end messages depend on the stamp: when the update threw, none are sent, but recorded()
    // is still emitted below.
    if (stamped) {
        BatchRunReport report;
        report.batchJobName = r.title;
        report.cancelled = r.cancelled;
        // Without a start time the end stands in for it, so the messages show a duration of zero.
        report.startTime = r.startTime.value_or(r.endTime);
        report.endTime = r.endTime;
        report.failedStepId = r.failedStepId.value_or(QString());
        report.executionLog = r.logs;
        report.stepsCompleted = r.completedSteps;
        report.success = r.success;
        report.totalSteps = r.totalSteps;
        try {
            co_await BatchNotifications::sendBatchJobCompletionNotifications(report);
        } catch (const std::exception &e) {
            appLogError(u"Batch job end messages failed: "_s + runSessionFailureText(e));
        }
    }
    if (r.session)
        Q_EMIT r.session->recorded();
}

void BatchRunSession::onStepStarted(const QString &stepId)
{
    _statuses.insert(stepId, StepStatus::running);
    _currentStepId = stepId;
    addLog(u"▶ Starting step: "_s + stepId);
    Q_EMIT changed();
}

void BatchRunSession::onStepCompleted(const QString &stepId, const BatchStepResult &result)
{
    _statuses.insert(stepId, StepStatus::completed);
    addLog(u"✓ Completed step: "_s + stepId);
    addLog(u"  Outputs:"_s);
    // In the order the step's type gives its outputs (the order the designer
    // and the variable picker show), any others after them.
    const auto step = std::find_if(_steps.cbegin(), _steps.cend(), [&](const BatchStep &s) { return s.id() == stepId; });
    // Starts from the outputs the step's type declares and drops those this result lacks. The loop
    // below then appends the undeclared ones in key order. With declared b, a, c and a result
    // holding a, b, x, the log shows b, a, x.
    QStringList names =
        step == _steps.cend() ? QStringList() : BatchStepTypeExtension::outputVariables(step->type());
    names.removeIf([&](const QString &name) { return !result.outputs.contains(name); });
    for (auto it = result.outputs.cbegin(); it != result.outputs.cend(); ++it) {
        if (!names.contains(it.key()))
            names.append(it.key());
    }
    for (const QString &name : std::as_const(names))
        addLog(u"    "_s + name + u": "_s + formatOutputValue(result.outputs.value(name)));
    // Still counts after a cancel, so the monitor may show more finished steps than the record,
    // which was copied at the cancel.
    ++_completedSteps;
    Q_EMIT changed();
}

// Notes the failure but leaves the run open; the end comes with onBatchFailed().
void BatchRunSession::onStepFailed(const QString &stepId, const QString &error)
{
    _statuses.insert(stepId, StepStatus::failed);
    addLog(u"✗ Failed step: "_s + stepId);
    addLog(u"  Error: "_s + error);
    _failedStepId = stepId;
    _errorMessage = error;
    Q_EMIT changed();
}

void BatchRunSession::onBatchFailed(const QString &stepId, const QString &error)
{
    addLog(u"\n═══ Batch job failed at step "_s + stepId + u" ═══"_s);
    // Step and error are stored before endRun(), which copies them into the record.
    _failedStepId = stepId;
    _errorMessage = error;
    endRun(false);
    Q_EMIT changed();
}

void BatchRunSession::onBatchCompleted()
{
    addLog(u"\n═══ Batch job completed successfully ═══"_s);
    // Must come before endRun(), which copies _success into the record. After a cancel _running is
    // already false, so a late completion does not turn the cancelled run into a success.
    if (_running)
        _success = true;
    endRun(false);
    Q_EMIT changed();
}
