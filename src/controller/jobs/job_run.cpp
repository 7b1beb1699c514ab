#include "controller/jobs/job_run.h"

#include "controller/api.h"
#include "controller/shared_state/alert_notifier.h"
#include "controller/shared_state/api_call_log_notifier.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "controller/transfers/row_connection.h"
#include "controller/workflow.h"
#include "db/history.h"
#include "l10n/localization_scope.h"
#include "util/dprint.h"
#include "service/jobs/job_outcome.h"
#include "service/jobs/local_notification.h"
#include "service/messaging/job_notice_senders.h"
#include "util/rclone_flags.h"
#include "util/rclone_path.h"

#include <stdexcept>

namespace {
// Everything one start needs later: for rclone's reply, for the completion
// and for the bisync check.
struct RunContext {
    Job job;
    QPointer<QObject> ref;
    bool scheduledRun = false;
    qint64 jobId = 0; // 0 for a job without id
    std::optional<CheckedRunPlan> plan;
    qint64 rcloneJobId = -1;
    qint64 historyId = -1;
    QString startTime;
    // A due run that was not started: its row is written only when nothing
    // in the job's history covers this minute.
    std::optional<QDateTime> dueMinute;
};
using Context = std::shared_ptr<RunContext>;

QString errorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

// A job's id in the runner's set of starts being checked, from the mark
// until it is released or goes out of scope: however a start ends (a
// refusal, an early return, a throw, its coroutine destroyed), the job can
// be started again.
class StartingMark {
public:
    StartingMark(QSet<qint64> &starting, qint64 id) : _starting(id > 0 ? &starting : nullptr), _id(id)
    {
        if (_starting)
            _starting->insert(_id);
    }
    ~StartingMark() { release(); }
    StartingMark(const StartingMark &) = delete;
    StartingMark &operator=(const StartingMark &) = delete;
    void release()
    {
        if (_starting)
            _starting->remove(_id);
        _starting = nullptr;
    }

private:
    QSet<qint64> *_starting;
    qint64 _id;
};

void refuseRunning(const RunContext &ctx)
{
    appLogDebug(QStringLiteral("Job %1 is already running").arg(ctx.jobId));
    if (GlobalWidgetRef::get() && JobRunner::snackBarHook())
        JobRunner::snackBarHook()(QStringLiteral("Job \"%1\" is already running").arg(ctx.job.title().value_or(QString())),
                                  Ms(4000));
}

// rclone's job id of an accepted start; nullopt when rclone did not accept it.
std::optional<qint64> acceptedJobId(const RunContext &ctx, const API::JobStart &start)
{
    if (start.result >= 0)
        return start.result;
    if (ctx.plan->answersLikeAMove()) {
        const QString prefix = ctx.plan->type() == Job::renameType ? QStringLiteral("Rename failed: ")
                                                                   : QStringLiteral("Move failed: ");
        if (start.status != 0)
            appLogError(prefix + QStringLiteral("%1 %2 statusCode=%3")
                                     .arg(jobGroupTypeText(ctx.plan->groupType()),
                                          operationStatusName(OperationStatus::failed))
                                     .arg(start.status));
        else
            appLogError(prefix + QStringLiteral("jobId is -1"));
    }
    return std::nullopt;
}

std::shared_ptr<const SettingsState> settings()
{
    return SettingsController::instance().state();
}

QCoro::Task<> sendStartMessages(Context ctx)
{
    const auto current = settings();
    JobStartNotice notice;
    notice.destination = ctx->plan->destination();
    notice.savedJobId = ctx->job.id();
    notice.rcloneJobId = ctx->rcloneJobId;
    notice.jobName = ctx->job.title().value_or(QString());
    notice.source = ctx->plan->source();
    notice.startTime = ctx->startTime;
    for (ChatChannel channel : {ChatChannel::telegram, ChatChannel::slack, ChatChannel::discord}) {
        const auto sender = JobNoticeSenders::chatSender(channel);
        if (!sender || !JobNoticeSenders::isChatEnabled(channel, *current))
            continue;
        try {
            co_await sender->notifyJobStarted(notice, current);
        } catch (const std::exception &e) {
            appLogError(QStringLiteral("%1 start message failed: %2").arg(JobNoticeSenders::channelName(channel),
                                                                          errorText(e)));
        }
    }
}

// The end message of a run to every chat the settings turn on; a chat that
// fails is logged and the others still get theirs.
QCoro::Task<> sendChatEndNotice(JobEndNotice notice, std::shared_ptr<const SettingsState> current)
{
    for (ChatChannel channel : {ChatChannel::telegram, ChatChannel::slack, ChatChannel::discord}) {
        const auto sender = JobNoticeSenders::chatSender(channel);
        if (!sender || !JobNoticeSenders::isChatEnabled(channel, *current))
            continue;
        try {
            co_await sender->notifyJobFinished(notice, current);
        } catch (const std::exception &e) {
            appLogError(QStringLiteral("%1 end message failed: %2").arg(JobNoticeSenders::channelName(channel),
                                                                        errorText(e)));
        }
    }
}

QCoro::Task<> sendEndMessages(Context ctx, JobGroupInfoPtr group)
{
    if (!group)
        co_return;
    const auto current = settings();
    JobEndNotice notice;
    notice.destination = group->dstRemotePathFormatted();
    notice.duration = group->transferTimeDisplay();
    notice.hasErrors = group->errors > 0;
    notice.outcomeUnknown = group->isOutcomeUnknown;
    notice.rcloneJobId = ctx->rcloneJobId;
    notice.jobName = ctx->job.title().value_or(QString());
    notice.source = group->srcRemotePathFormatted();
    notice.totalBytes = group->totalBytes;
    notice.totalFiles = group->totalTransfers;
    // rclone counts what a dry run would have copied; nothing was.
    notice.dryRun = group->isDryRun;
    if (notice.dryRun)
        notice.totalBytes = notice.totalFiles = 0;
    co_await sendChatEndNotice(notice, current);
}

QCoro::Task<> sendCompletionEmail(Context ctx, JobGroupInfoPtr group)
{
    if (!group)
        co_return;
    const auto current = settings();
    if (!current->notifyJobCompletion || current->notificationRecipients.isEmpty())
        co_return;
    const qint64 threshold = current->notifyOnlyForJobsLargerThan > 0
                                 ? qint64(current->notifyOnlyForJobsLargerThan)
                                       * notificationSizeUnitBytes(current->notifyOnlyForJobsUnit)
                                 : 0;
    if (threshold > 0 && group->totalBytes < threshold)
        co_return;
    const auto sender = JobNoticeSenders::emailSender();
    if (!sender)
        co_return;
    JobCompletionEmail email;
    email.destination = group->dstRemotePathFormatted();
    email.duration = group->transferTimeDisplay();
    email.jobName = ctx->job.title().value_or(QString());
    email.jobType = jobGroupTypeText(group->jobGroupType);
    email.scheduled = ctx->scheduledRun;
    email.transferTimeSeconds = static_cast<qint64>(group->transferTime);
    email.source = group->srcRemotePathFormatted();
    email.startTime = group->startTime;
    email.status = emailStatusOf(*group);
    email.totalBytes = group->totalBytes;
    email.totalFiles = group->totalTransfers;
    email.dryRun = group->isDryRun;
    if (email.dryRun)
        email.totalBytes = email.totalFiles = 0;
    try {
        co_await sender->sendJobCompletionEmail(email, current);
    } catch (const std::exception &e) {
        appLogError(QStringLiteral("Completion e-mail failed: ") + errorText(e));
    }
}

// A bisync run that ended within seconds is run again as a dry run through
// core/command, from the same plan: its JSON log shows errors the rc job
// did not report.
QCoro::Task<> recheckBisync(Context ctx)
{
    const std::optional<QString> output = co_await JobRunner::dryRunOutput(*ctx->plan, ctx->ref, false);
    // Errors in its log and a command rclone refused (usage text, a
    // non-zero exit) alike make the run a failure, in rclone's words.
    const RunResult result = collectRunResult(output.value_or(QString()));
    if (result.error) {
        try {
            if (auto row = co_await History::getHistory(ctx->historyId)) {
                row->setStatus(QStringLiteral("error"));
                row->setFailureDetails(result.details.join(QLatin1Char('\n')));
                co_await History::update(*row);
            }
        } catch (const std::exception &e) {
            appLogError(QStringLiteral("Bisync check: cannot mark the run: ") + errorText(e));
        }
        AlertNotifier::instance().showAlert(QStringLiteral("Error: ") + result.details.join(QStringLiteral("\n\n")));
    }
    Q_EMIT JobRunner::instance().recheckDone(ctx->jobId, ctx->historyId, result.error);
}

// What a run's row tells beyond its outcome, after what it holds: that the
// run was a dry run, and which custom flags it left out.
void addRunNotes(History &row, const JobRunPlan &plan)
{
    const AppLocalizations &texts = AppLocalizations::of();
    QStringList lines;
    if (const QString details = row.failureDetails().value_or(QString()); !details.isEmpty())
        lines << details;
    if (row.status() == QLatin1String("dry run"))
        lines << texts.jobRanDry();
    if (plan.options() && !plan.options()->leftOutFlags.isEmpty())
        lines << texts.customFlagsLeftOut(plan.options()->leftOutFlags.join(QStringLiteral(", ")));
    if (!lines.isEmpty())
        row.setFailureDetails(lines.join(QLatin1Char('\n')));
}

QCoro::Task<> completeRun(Context ctx, JobGroupInfoPtr group)
{
    // 1. The history row leaves "running".
    std::optional<qint64> elapsed;
    if (ctx->historyId > 0) {
        try {
            if (auto row = co_await History::getHistory(ctx->historyId)) {
                completeHistoryRow(*row, group.get());
                addRunNotes(*row, *ctx->plan);
                co_await History::update(*row);
                elapsed = row->elapsedTime();
            }
        } catch (const std::exception &e) {
            appLogError(QStringLiteral("Cannot complete the history of job %1: %2").arg(ctx->jobId).arg(errorText(e)));
        }
    }
    // 2. The job's last execution.
    if (ctx->job.id()) {
        try {
            const Job stored = co_await Job::get(*ctx->job.id());
            if (!stored.id()) {
                appLogDebug(QStringLiteral("job.id is null! Cannot update."));
            } else {
                appLogDebug(QStringLiteral("Job.update, job.id.value = %1").arg(*stored.id()));
                Job stamp;
                stamp.setId(*stored.id());
                stamp.setLastExecution(Clock::get().now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
                co_await Job::update(stamp);
            }
        } catch (const std::exception &e) {
            appLogError(QStringLiteral("Cannot stamp job %1: %2").arg(ctx->jobId).arg(errorText(e)));
        }
    }
    // 3. A fast bisync run is checked again (not awaited).
    if (ctx->plan->type() == Job::bisyncType && elapsed && *elapsed < JobRunner::kRecheckBelowSeconds)
        startTask(recheckBisync(ctx), &JobRunner::instance(), QStringLiteral("Checking a bisync run again"), {});
    // 4. The desktop notice, a second later.
    const auto current = settings();
    if (current->showSyncCompletedNotification && group && group->totalBytes >= 0 && GlobalWidgetRef::get()) {
        const AppLocalizations &texts = AppLocalizations::of();
        const CompletionNotice notice =
            buildCompletionNotice(ctx->job, *group, ctx->plan->source(), ctx->plan->destination(),
                                  ctx->scheduledRun, texts);
        const QString label = texts.seeDetails();
        Clock::get().callLater(JobRunner::kNoticeDelay, &JobRunner::instance(), [notice, label] {
            startTask(showNotificationSyncCompleted(notice, label), &JobRunner::instance(),
                      QStringLiteral("Showing a job's desktop notice"), {});
        });
    }
    // 5, 6. The e-mail and the chat end messages.
    co_await sendCompletionEmail(ctx, group);
    co_await sendEndMessages(ctx, group);
    // 7. A retry from the transfer list runs this saved job again.
    if (group && ctx->job.id())
        group->jobManagerJobId = ctx->job.id();
    Q_EMIT JobRunner::instance().runCompleted(ctx->jobId, ctx->historyId);
}

// The type's name in the notices of a run that never got a job group.
QString jobTypeText(qint64 type)
{
    switch (type) {
    case Job::deleteType: return jobGroupTypeText(JobGroupType::del);
    case Job::renameType: return jobGroupTypeText(JobGroupType::rename);
    case Job::moveType: return jobGroupTypeText(JobGroupType::move);
    case Job::newFolderType: return jobGroupTypeText(JobGroupType::newFolder);
    case Job::copyType: return jobGroupTypeText(JobGroupType::copy);
    default: return jobGroupTypeText(JobGroupType::sync);
    }
}

// A start refused before anything was sent is a failed run: its history
// row holds the reason, the failure notices the settings ask for go out
// (desktop, e-mail, chat; the e-mail whatever the size threshold, as a
// refused run moved nothing to measure), and a start the user made shows
// the refusal under its own title, which no setting hides.
QCoro::Task<bool> recordRefusal(Context ctx, QString reason)
{
    const Job &job = ctx->job;
    const QString title = job.title().value_or(QString());
    History row;
    row.setJobId(ctx->jobId);
    row.setStartTime(ctx->startTime);
    row.setStatus(QStringLiteral("error"));
    row.setFailureDetails(reason);
    row.setExecutionType(ctx->scheduledRun ? 1 : 0);
    row.setElapsedTime(0);
    row.setNumFiles(0);
    row.setNumBytes(0);
    try {
        if (ctx->dueMinute) {
            const std::optional<qint64> inserted = co_await History::insertUnlessMinuteCovered(row, *ctx->dueMinute);
            if (!inserted)
                co_return false;
            ctx->historyId = *inserted;
        } else {
            ctx->historyId = co_await History::insert(row);
        }
    } catch (const std::exception &e) {
        appLogError(QStringLiteral("Cannot record the refused run of job %1: %2").arg(ctx->jobId).arg(errorText(e)));
    }
    appLogError(QStringLiteral("Job %1 not started: %2").arg(ctx->jobId).arg(reason));
    // The calling screen's operation log says why, without a dialog of its own.
    addAPICallLog(ctx->ref, QStringLiteral("ERROR"), title, OperationStatus::failed, reason, false);
    // A place refused for the options it carries names none of their values.
    const auto place = [](const std::optional<QString> &remote, const std::optional<QString> &path) {
        return remote && !remote->isEmpty() ? redactedPlace(makeFsString(*remote, path.value_or(QString())).first)
                                            : QString();
    };
    const QString source = place(job.srcRemote(), job.srcPath());
    const QString destination = place(job.dstRemote(), job.dstPath());
    const AppLocalizations &texts = AppLocalizations::of();
    if (!ctx->scheduledRun && JobRunner::refusalHook())
        JobRunner::refusalHook()(texts.jobRunRefused(title), reason);
    const auto current = settings();
    if (current->showSyncCompletedNotification && GlobalWidgetRef::get()) {
        const CompletionNotice notice = buildRefusalNotice(job, reason, ctx->scheduledRun, texts);
        const QString label = texts.seeDetails();
        Clock::get().callLater(JobRunner::kNoticeDelay, &JobRunner::instance(), [notice, label] {
            startTask(showNotificationSyncCompleted(notice, label), &JobRunner::instance(),
                      QStringLiteral("Showing a job's desktop notice"), {});
        });
    }
    const auto mailer = JobNoticeSenders::emailSender();
    if (mailer && current->notifyJobCompletion && !current->notificationRecipients.isEmpty()) {
        JobCompletionEmail email;
        email.destination = destination;
        email.duration = QStringLiteral("00:00:00");
        email.jobName = title;
        email.jobType = jobTypeText(job.type().value_or(0));
        email.scheduled = ctx->scheduledRun;
        email.source = source;
        email.startTime = Clock::get().now();
        email.status = JobCompletionEmailStatus::failed;
        email.refusal = reason;
        try {
            co_await mailer->sendJobCompletionEmail(email, current);
        } catch (const std::exception &e) {
            appLogError(QStringLiteral("Completion e-mail failed: ") + errorText(e));
        }
    }
    JobEndNotice notice;
    notice.destination = destination;
    notice.duration = QStringLiteral("00:00:00");
    notice.hasErrors = true;
    notice.jobName = title;
    notice.source = source;
    notice.refusal = reason;
    co_await sendChatEndNotice(notice, current);
    Q_EMIT JobRunner::instance().runRefused(ctx->jobId, ctx->historyId, reason);
    co_return true;
}

QCoro::Task<> dropRun(Context ctx)
{
    if (ctx->historyId > 0) {
        try {
            co_await History::remove(ctx->historyId);
        } catch (const std::exception &e) {
            appLogError(QStringLiteral("Cannot remove the run of job %1: %2").arg(ctx->jobId).arg(errorText(e)));
        }
    }
    Q_EMIT JobRunner::instance().runNotAccepted(ctx->jobId);
}

QCoro::Task<> acceptReply(Context ctx, QCoro::Task<API::JobStart> request)
{
    API::JobStart start;
    try {
        start = co_await request;
    } catch (const std::exception &e) {
        appLogError(QStringLiteral("Starting job %1 failed: %2").arg(ctx->jobId).arg(errorText(e)));
    }
    const std::optional<qint64> id = acceptedJobId(*ctx, start);
    if (!id) {
        co_await dropRun(ctx);
        co_return;
    }
    ctx->rcloneJobId = *id;
    const JobRunPlan &plan = *ctx->plan;
    if (const auto &origin = plan.originToRemove()) {
        const std::optional<CheckedPlace> emptied =
            co_await API::checkedPlace(PlaceGuard::Action::destroy, *origin, QStringLiteral("deleteEmptyDirectoryJob"),
                                       QStringLiteral("Delete"), ctx->ref);
        if (emptied)
            co_await API::deleteEmptyDirectoryJob(*emptied, ctx->ref);
    }
    co_await sendStartMessages(ctx);
    JobFetchOptions options;
    options.jobGroupVisible = settings()->showSyncJobs;
    options.jobName = ctx->job.title().value_or(QString());
    // A retry from the transfer list runs a sync, bisync or copy job again.
    if (plan.options())
        options.jobManagerJobId = ctx->job.id();
    options.isDryRun = plan.isDryRunByFlags();
    // Followed on the rclone the run was sent to, whatever is selected
    // until it ends: its history row and notices wait for that end.
    options.connection = plan.connection();
    // A bisync dry run's turn passes on once the job has ended, or when its
    // watch is dropped with this callback.
    options.onJobFinished = [ctx, turn = start.turn](JobGroupInfoPtr group) {
        if (turn)
            turn->unlock();
        return completeRun(ctx, group);
    };
    // Registered while the run goes on; the monitor reports the end.
    startTask(JobStatusNotifier::instance().addJobStatusFetch(*id, plan.reloadFolders(), plan.destination(),
                                                              plan.groupType(), plan.source(), options),
              &JobRunner::instance(), QStringLiteral("Watching rclone job %1").arg(*id), {});
    Q_EMIT JobRunner::instance().runAccepted(ctx->jobId, *id, ctx->historyId);
}
} // namespace

JobRunner &JobRunner::instance()
{
    static JobRunner runner;
    return runner;
}

std::function<void(const QString &, Ms)> &JobRunner::snackBarHook()
{
    static std::function<void(const QString &, Ms)> hook;
    return hook;
}

std::function<void(const QString &, const QString &)> &JobRunner::refusalHook()
{
    static std::function<void(const QString &, const QString &)> hook;
    return hook;
}

QCoro::Task<bool> JobRunner::recordSkippedRun(Job job, QDateTime dueMinute, QString reason)
{
    auto ctx = std::make_shared<RunContext>();
    ctx->job = std::move(job);
    ctx->ref = GlobalWidgetRef::get();
    ctx->scheduledRun = true;
    ctx->jobId = ctx->job.id().value_or(0);
    ctx->startTime = History::isoText(dueMinute);
    ctx->dueMinute = dueMinute;
    co_return co_await recordRefusal(ctx, reason);
}

QCoro::Task<std::optional<QString>> JobRunner::dryRunOutput(CheckedRunPlan plan, QPointer<QObject> ref,
                                                            bool waitForFirstByte, QString *failure)
{
    // The call names the configuration file the command's rclone reads.
    const std::optional<JobRunPlan::Command> command = plan.dryRunCommand(QString());
    if (!command)
        co_return std::nullopt;
    const JobGroupType type = plan.type() == Job::bisyncType ? JobGroupType::sync : plan.groupType();
    co_return co_await API::runDryRunCommand(plan.connection(), command->name, command->arguments,
                                             jobGroupTypeText(type), ref, waitForFirstByte, failure);
}

QCoro::Task<bool> JobRunner::runJob(std::optional<Job> job, QPointer<QObject> ref, bool scheduledRun, bool withResync)
{
    if (!job || job->title().value_or(QString()).isEmpty())
        co_return false;
    auto ctx = std::make_shared<RunContext>();
    ctx->job = *job;
    ctx->ref = ref;
    ctx->scheduledRun = scheduledRun;
    ctx->jobId = job->id().value_or(0);
    const qint64 type = job->type().value_or(0);
    JobRunner &runner = instance();
    const qint64 id = ctx->jobId;
    // Checked before the first suspension: a second start in this process
    // meets the id here.
    if (id > 0 && runner._starting.contains(id)) {
        refuseRunning(*ctx);
        co_return false;
    }
    if (type < Job::deleteType || type > Job::copyType) {
        appLogDebug(QStringLiteral("runJob: Unsupported job type: %1").arg(type));
        co_return false;
    }
    StartingMark starting(runner._starting, id);
    ctx->startTime = History::isoText(Clock::get().now());
    // Its places are read by the rclone of its own connection: a job of
    // another connection does not run through the selected one.
    if (const auto refusal = RowConnection::refusalForJob(job->connectionName())) {
        starting.release();
        co_await recordRefusal(ctx, *refusal);
        co_return false;
    }
    std::variant<CheckedRunPlan, JobRunRefusal> made = co_await JobRunPlan::make(*job, withResync);
    if (const JobRunRefusal *refused = std::get_if<JobRunRefusal>(&made)) {
        starting.release();
        co_await recordRefusal(ctx, refused->reason);
        co_return false;
    }
    ctx->plan = std::get<CheckedRunPlan>(std::move(made));

    History row;
    row.setJobId(id);
    row.setStartTime(ctx->startTime);
    row.setStatus(QStringLiteral("running"));
    row.setExecutionType(scheduledRun ? 1 : 0);
    try {
        if (id > 0) {
            const std::optional<qint64> inserted = co_await History::insertUnlessRunning(row);
            // From here its "running" row keeps other starts out.
            starting.release();
            if (!inserted) {
                refuseRunning(*ctx);
                co_return false;
            }
            ctx->historyId = *inserted;
        } else {
            ctx->historyId = co_await History::insert(row);
        }
    } catch (const std::exception &e) {
        appLogError(QStringLiteral("Error starting job %1: %2").arg(id).arg(errorText(e)));
        co_return false;
    }
    // The request is on its way when the call returns; rclone's answer is
    // handled without the caller.
    QCoro::Task<API::JobStart> sent = API::startPlannedJob(*ctx->plan, ref);
    startTask(acceptReply(ctx, std::move(sent)), &runner, QStringLiteral("Starting job %1").arg(id), {});
    co_return true;
}
