#include "controller/jobs/job_dry_run.h"

#include "controller/jobs/job_run.h"
#include "controller/jobs/job_run_plan.h"
#include "l10n/localization_scope.h"
#include "util/clock.h"
#include "util/signal_latch.h"

using namespace Qt::StringLiterals;
using namespace jobmanager;

namespace {
// rclone's dry run of `plan`; why there is none goes to `failure`, which
// lives as long as this call.
QCoro::Task<std::optional<QString>> dryRunOf(CheckedRunPlan plan, QPointer<QObject> ref,
                                             std::shared_ptr<QString> failure)
{
    co_return co_await JobRunner::dryRunOutput(std::move(plan), ref, true, failure.get());
}
} // namespace

JobDryRun::JobDryRun(Job job, QList<Job> childJobs, QPointer<QObject> ref, bool dark, QObject *parent)
    : StateWorkflow(parent), _job(std::move(job)), _childJobs(std::move(childJobs)), _ref(ref), _dark(dark)
{
}

void JobDryRun::cancel()
{
    if (state()->phase != State::Phase::running)
        return;
    update([](State &s) { s.phase = State::Phase::cancelled; });
}

void JobDryRun::failWith(QList<AnsiSpan> spans)
{
    if (state()->phase != State::Phase::running)
        return;
    update([&](State &s) {
        s.phase = State::Phase::failed;
        s.failure = std::move(spans);
    });
}

QCoro::Task<> JobDryRun::run()
{
    QPointer<JobDryRun> self(this);
    QList<Job> all{_job};
    all.append(_childJobs);
    for (const Job &job : std::as_const(all)) {
        if (!self || state()->phase != State::Phase::running)
            co_return;
        bool ok = false;
        QString failure;
        try {
            ok = co_await previewOne(job);
        } catch (const std::exception &e) {
            failure = exceptionText(e);
        }
        if (!self)
            co_return;
        if (!failure.isEmpty()) {
            // A store or call that threw ends the preview like any failure.
            appLogError(u"Dry run of job %1 failed: %2"_s.arg(job.id().value_or(0)).arg(failure));
            AnsiParser p(_dark);
            p.addText(u"\n\n"_s + AppLocalizations::of().error() + u": "_s + failure, AnsiParser::red);
            failWith(p.spans());
            co_return;
        }
        if (!ok || state()->phase != State::Phase::running)
            co_return;
    }
    update([&](State &s) {
        s.phase = State::Phase::done;
        s.entries = _entries;
    });
}

QCoro::Task<bool> JobDryRun::previewOne(Job job)
{
    QPointer<JobDryRun> self(this);
    const AppLocalizations &l = AppLocalizations::of();
    std::variant<CheckedRunPlan, JobRunRefusal> made = co_await JobRunPlan::make(job);
    if (!self || state()->phase != State::Phase::running)
        co_return false;
    if (const JobRunRefusal *refused = std::get_if<JobRunRefusal>(&made)) {
        // What the run would refuse, the dry run refuses in the same words.
        AnsiParser p(_dark);
        p.addText(u"\n\n"_s + l.error() + u": "_s + refused->reason, AnsiParser::red);
        failWith(p.spans());
        co_return false;
    }
    const CheckedRunPlan plan = std::get<CheckedRunPlan>(std::move(made));
    Entry entry;
    entry.destination = plan.destination();
    entry.sentence = plan.previewSentence();
    if (!entry.sentence.isEmpty()) {
        _entries.append(entry);
        co_return true;
    }
    // The call has no limit of its own while rclone scans; a job that has
    // not answered within the run limit counts as failed.
    struct Pending {
        bool done = false;
        bool timedOut = false;
        std::optional<QString> output;
    };
    auto pending = std::make_shared<Pending>();
    // Why there is no output.
    auto failure = std::make_shared<QString>();
    const auto callEnded = [this, pending](std::optional<QString> out) {
        if (pending->done)
            return;
        pending->done = true;
        pending->output = std::move(out);
        Q_EMIT callDone();
    };
    // A call that throws ends like one that did not run, saying why.
    startTask(dryRunOf(plan, _ref, failure), this, u"The dry run's call to rclone"_s,
              [callEnded, failure](const QString &error) {
                  *failure = error;
                  callEnded(std::nullopt);
              },
              callEnded);
    startTask(Clock::forLimits().sleep(Ms(kRunLimitMs)), this, u"The dry run's time limit"_s, {}, [this, pending] {
        if (pending->done)
            return;
        pending->done = true;
        pending->timedOut = true;
        Q_EMIT callDone();
    });
    if (!pending->done) {
        const std::optional<std::tuple<>> ended = co_await awaitSignal(this, &JobDryRun::callDone);
        if (!ended)
            co_return false; // the dry run is gone (its dialog closed)
    }
    if (!self || state()->phase != State::Phase::running)
        co_return false;
    if (!pending->output || pending->timedOut) {
        const std::optional<JobRunPlan::Command> command = plan.dryRunCommand(QString());
        AnsiParser p(_dark);
        p.addText(u"%1 %2 \u2192 %3\n"_s.arg(command ? command->name : QString(), plan.source(), plan.destination()));
        // The reason shows here, whatever the operation log's dialog does.
        const QString why = pending->timedOut ? l.dryRunTimedOut()
                            : failure->isEmpty() ? l.dryRunNotRun()
                                                 : l.dryRunFailedWith(*failure);
        p.addText(l.error() + u": "_s + why, AnsiParser::red);
        failWith(p.spans());
        co_return false;
    }
    entry.result = collectDryRunResult(*pending->output, _dark);
    if (entry.result.error) {
        failWith(entry.result.log.isEmpty()
                 ? QList<AnsiSpan>{AnsiSpan{l.error() + u": "_s + l.dryRunOutputUnreadable(), AnsiParser::red}}
                 : entry.result.log);
        co_return false;
    }
    _entries.append(entry);
    co_return true;
}
