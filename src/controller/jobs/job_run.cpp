#include "controller/jobs/job_run.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/fetch_remote_list.h"
#include "controller/file_operation.h"
#include "controller/place_guard.h"
#include "controller/shared_state/alert_notifier.h"
#include "controller/shared_state/api_call_log_notifier.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "controller/rclone_flag_names.h"
#include "db/history.h"
#include "l10n/localization_scope.h"
#include "model/root_guard.h"
#include "util/dprint.h"
#include "service/jobs/job_options.h"
#include "service/jobs/job_outcome.h"
#include "service/jobs/local_notification.h"
#include "service/messaging/job_notice_senders.h"
#include "util/rclone_path.h"

#include <QRegularExpression>

#include <stdexcept>
#include <tuple>

namespace {
// A job that cannot be started as it is; nothing has been sent to rclone.
class PreparationError : public std::runtime_error {
public:
    explicit PreparationError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// A place a run destroys or writes into, checked by what it stands for
// before anything is sent.
struct PlaceCheck {
    QString fs;
    QString path;
    bool destination = false; // written into (sync, bisync, copy, move); else destroyed
    QString action;           // for the log line
};

// Everything one start needs later: for rclone's reply, for the completion
// and for the bisync check.
struct RunContext {
    Job job;
    QPointer<QObject> ref;
    bool scheduledRun = false;
    bool withResync = false;
    qint64 jobId = 0; // 0 for a job without id
    qint64 type = 0;
    JobGroupType groupType = JobGroupType::none;
    QString source;
    QString destination;
    QStringList folders; // to reload when the job ends
    std::optional<SyncJobOptions> options; // sync, bisync, copy
    // Move and rename answer with a job id or a failure record.
    bool moveReply = false;
    QString failPrefix;
    // A rename on s3 or swift removes the origin folder once accepted.
    std::optional<QPair<QString, QString>> originToRemove;
    QList<PlaceCheck> placeChecks;
    // A rename: (remote, old path, new path), whose new name must be free.
    std::optional<std::tuple<QString, QString, QString>> renameTarget;
    bool passJobManagerId = false;
    qint64 rcloneJobId = -1;
    qint64 historyId = -1;
    QString startTime;
};
using Context = std::shared_ptr<RunContext>;
using Sender = std::function<QCoro::Task<QVariant>()>;

QString errorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

// A field the start needs; a missing one is a preparation error.
QString required(const std::optional<QString> &value, const char *name)
{
    if (!value)
        throw PreparationError(QStringLiteral("%1 is missing").arg(QLatin1String(name)));
    return *value;
}

// "/:" marks a local folder among the folders to reload.
QString reloadEntry(const QPair<QString, bool> &location)
{
    return location.second ? QStringLiteral("/:") + location.first : location.first;
}

QCoro::Task<QVariant> sendPurge(QString fs, QString path, QPointer<QObject> ref)
{
    const qint64 id = co_await API::purgeJob(fs, path, ref);
    co_return QVariant(id);
}

QCoro::Task<QVariant> sendMove(QString from, QString to, JobGroupType type, QPointer<QObject> ref)
{
    co_return co_await API::syncMoveJob(from, to, type, ref);
}

QCoro::Task<QVariant> sendMkdir(QString fs, QString path, QPointer<QObject> ref)
{
    const qint64 id = co_await API::createDirectoryJob(fs, path, JobGroupType::newFolder, ref, true);
    co_return QVariant(id);
}

QCoro::Task<QVariant> sendTransfer(qint64 type, QString src, QString dst, QPointer<QObject> ref, SyncOptions options,
                                   bool force, bool resync)
{
    qint64 id = -1;
    if (type == Job::syncType)
        id = co_await API::syncSyncJob(src, dst, JobGroupType::sync, ref, options);
    else if (type == Job::copyType)
        id = co_await API::syncCopyJob(src, dst, JobGroupType::copy, ref, options);
    else
        id = co_await API::syncBisyncJob(src, dst, JobGroupType::sync, ref, options, force, resync);
    co_return QVariant(id);
}

SyncOptions requestOptions(const SyncJobOptions &o, qint64 type)
{
    SyncOptions s;
    s.transfers = o.transfers;
    s.checkers = o.checkers;
    s.multiThreadStreams = o.multiThreadStreams;
    s.retries = o.retries;
    s.checkSum = o.checkSum;
    if (o.maxDepth)
        s.maxDepth = QString::number(*o.maxDepth);
    s.extraConfig = o.customFlags;
    s.maxAge = o.maxAge;
    s.maxSize = o.maxSize;
    s.excludeRule = o.excludeRules;
    // A copy always creates the source's empty folders.
    s.isCreateEmptySrcDirs = type == Job::copyType ? true : o.createEmptyDir;
    return s;
}

// Checks the job and makes the request that starts it; nullopt for a rename
// without its four locations (a quiet refusal, as the editor never stores one).
std::optional<Sender> prepare(const Context &ctx)
{
    const Job &job = ctx->job;
    switch (ctx->type) {
    case Job::deleteType: {
        const QString remote = job.srcRemote().value_or(QString());
        const QString path = job.srcPath().value_or(QString());
        const auto [fs, fsPath] = getFsPath(remote, path);
        const auto text = makeFsString(remote, path);
        appLogDebug(QStringLiteral("_runDeleteJob : fs = ") + fs);
        appLogDebug(QStringLiteral("_runDeleteJob : path = ") + fsPath);
        appLogDebug(QStringLiteral("_runDeleteJob : dstFs = ") + text.first);
        // A delete job never purges a root: a whole remote or drive, "/",
        // the home folder or a mount point, nor what stands for one.
        ctx->placeChecks = {{fs, fsPath, false, QStringLiteral("delete")}};
        ctx->groupType = JobGroupType::del;
        ctx->source = text.first;
        ctx->folders = {reloadEntry(text)};
        const QPointer<QObject> ref = ctx->ref;
        return Sender([fs = fs, fsPath = fsPath, ref] { return sendPurge(fs, fsPath, ref); });
    }
    case Job::renameType:
    case Job::moveType: {
        const bool rename = ctx->type == Job::renameType;
        QString srcRemote, srcPath, dstRemote, dstPath;
        if (rename) {
            srcRemote = job.srcRemote().value_or(QString());
            srcPath = job.srcPath().value_or(QString());
            dstRemote = job.dstRemote().value_or(QString());
            dstPath = job.dstPath().value_or(QString());
            if (srcRemote.isEmpty() || srcPath.isEmpty() || dstRemote.isEmpty() || dstPath.isEmpty()) {
                appLogDebug(QStringLiteral("Rename failed: Origin remote or origin path or new name is empty."));
                return std::nullopt;
            }
        } else {
            srcRemote = required(job.srcRemote(), "srcRemote");
            srcPath = required(job.srcPath(), "srcPath");
            dstRemote = required(job.dstRemote(), "dstRemote");
            dstPath = required(job.dstPath(), "dstPath");
        }
        const auto from = makeFsString(srcRemote, srcPath);
        const auto to = makeFsString(dstRemote, dstPath);
        if (rename) {
            appLogDebug(QStringLiteral("Rename From : ") + from.first);
            appLogDebug(QStringLiteral("Rename To   : ") + to.first);
            const RemoteItemPtr origin = FetchRemoteList::instance().getRemoteItem(srcRemote);
            if (origin && (origin->remoteType == QLatin1String("s3") || origin->remoteType == QLatin1String("swift")))
                ctx->originToRemove = getFsPath(srcRemote, srcPath);
        } else {
            appLogDebug(QStringLiteral("srcFs = ") + from.first);
            appLogDebug(QStringLiteral("dstFs = ") + to.first);
        }
        // The source is emptied, the destination written into.
        ctx->placeChecks = {{from.first, QString(), false, QStringLiteral("move")},
                            {to.first, QString(), true, QStringLiteral("move into")}};
        if (rename)
            ctx->renameTarget = std::make_tuple(dstRemote, srcPath, dstPath);
        ctx->groupType = rename ? JobGroupType::rename : JobGroupType::move;
        ctx->source = from.first;
        ctx->destination = to.first;
        ctx->folders = {reloadEntry(to)};
        ctx->moveReply = true;
        ctx->failPrefix = rename ? QStringLiteral("Rename failed: ") : QStringLiteral("Move failed: ");
        const QPointer<QObject> ref = ctx->ref;
        const JobGroupType type = ctx->groupType;
        return Sender([from = from.first, to = to.first, type, ref] { return sendMove(from, to, type, ref); });
    }
    case Job::newFolderType: {
        const QString dstRemote = required(job.dstRemote(), "dstRemote");
        const QString dstPath = required(job.dstPath(), "dstPath");
        const QString srcPath = required(job.srcPath(), "srcPath");
        const QString name = job.createFolderAutoGenerate() == QLatin1String("true")
                                 ? Clock::get().now().toString(QStringLiteral("yyyyMMdd_HHmmss"))
                                 : job.createFolderName().value_or(QString());
        const auto [fs, parent] = getFsPath(dstRemote, dstPath);
        const QString folderPath = parent.isEmpty() ? name : parent + QLatin1Char('/') + name;
        appLogDebug(QStringLiteral("createDirectory: ") + fs);
        appLogDebug(QStringLiteral("createDirectory: ") + folderPath);
        appLogDebug(QStringLiteral("_runCreateFolderJob : folderName = ") + name);
        if (name.isEmpty())
            throw PreparationError(QStringLiteral("Folder name cannot be empty for createFolder job."));
        const auto to = makeFsString(dstRemote, dstPath);
        appLogDebug(QStringLiteral("_runCreateFolderJob : Creating folder : dstFs = ") + to.first);
        ctx->groupType = JobGroupType::newFolder;
        ctx->source = makeFsString(dstRemote, srcPath).first;
        ctx->destination = to.first;
        ctx->folders = {reloadEntry(to)};
        const QPointer<QObject> ref = ctx->ref;
        return Sender([fs = fs, folderPath, ref] { return sendMkdir(fs, folderPath, ref); });
    }
    case Job::syncType:
    case Job::bisyncType:
    case Job::copyType: {
        const QString srcRemote = required(job.srcRemote(), "srcRemote");
        const QString srcPath = required(job.srcPath(), "srcPath");
        const QString dstRemote = required(job.dstRemote(), "dstRemote");
        const QString dstPath = required(job.dstPath(), "dstPath");
        // An empty side is no place: it never stands for a root.
        if (srcRemote.isEmpty() || dstRemote.isEmpty())
            throw PreparationError(AppLocalizations::of().jobRunNeedsBothSides(job.title().value_or(QString())));
        QString error;
        CustomFlagRefusals refusals;
        const auto options =
            SyncJobOptions::fromConfigJson(job.configJson(), ctx->type != Job::copyType, &error, &refusals);
        if (!options)
            throw PreparationError(refusals.isEmpty() ? error : customFlagRefusalText(refusals));
        const auto from = makeFsString(srcRemote, srcPath);
        const auto to = makeFsString(dstRemote, dstPath);
        appLogDebug(QStringLiteral("srcFs = ") + from.first);
        appLogDebug(QStringLiteral("dstFs = ") + to.first);
        appLogDebug(QStringLiteral("createEmptySrcDirs = ") + (options->createEmptyDir ? QStringLiteral("true")
                                                                                      : QStringLiteral("false")));
        // A sync deletes in its destination, a bisync in both sides.
        ctx->placeChecks = {{to.first, QString(), true, QStringLiteral("write into")}};
        if (ctx->type == Job::bisyncType)
            ctx->placeChecks.append({from.first, QString(), true, QStringLiteral("write into")});
        ctx->groupType = ctx->type == Job::copyType ? JobGroupType::copy : JobGroupType::sync;
        ctx->source = from.first;
        ctx->destination = to.first;
        ctx->folders = {reloadEntry(to)};
        ctx->options = options;
        ctx->passJobManagerId = true;
        const QPointer<QObject> ref = ctx->ref;
        const qint64 type = ctx->type;
        const SyncOptions request = requestOptions(*options, type);
        const bool force = options->forceSync;
        const bool resync = options->resyncEnabled || ctx->withResync;
        return Sender([type, from = from.first, to = to.first, ref, request, force, resync] {
            return sendTransfer(type, from, to, ref, request, force, resync);
        });
    }
    default:
        throw PreparationError(QStringLiteral("unsupported job type %1").arg(ctx->type));
    }
}

// Why the run must not start as it stands: a place it destroys or writes
// into stands for a root, or the new name of a rename is taken. nullopt
// when it may start.
QCoro::Task<std::optional<QString>> placeRefusal(Context ctx)
{
    const ConnectionInfoPtr connection = ConnectionController::instance().selectedConnection();
    for (const PlaceCheck &c : std::as_const(ctx->placeChecks)) {
        std::optional<RootGuard::Hit> hit;
        if (c.destination)
            hit = co_await PlaceGuard::checkDestination(connection, c.fs, c.path);
        else
            hit = co_await PlaceGuard::check(connection, c.fs, c.path);
        if (hit) {
            appLogError(QStringLiteral("Job %1 not started: ").arg(ctx->jobId) + RootGuard::describe(*hit, c.action));
            co_return PlaceGuard::refusalText(*hit);
        }
    }
    // The folders its flags make rclone write into meet the same check.
    if (ctx->options) {
        if (const auto hit = co_await PlaceGuard::checkRunFlags(connection, ctx->options->customFlags)) {
            appLogError(QStringLiteral("Job %1 not started: ").arg(ctx->jobId) + PlaceGuard::describe(*hit));
            co_return PlaceGuard::refusalText(*hit);
        }
    }
    if (ctx->renameTarget) {
        const auto &[remote, oldPath, newPath] = *ctx->renameTarget;
        const std::optional<QString> taken = co_await FileOperation::renameTargetRefusal(remote, oldPath, newPath);
        if (taken) {
            appLogError(QStringLiteral("Job %1 not started: ").arg(ctx->jobId) + *taken);
            co_return taken;
        }
    }
    co_return std::nullopt;
}

void refuseRunning(const RunContext &ctx)
{
    appLogDebug(QStringLiteral("Job %1 is already running").arg(ctx.jobId));
    if (GlobalWidgetRef::get() && JobRunner::snackBarHook())
        JobRunner::snackBarHook()(QStringLiteral("Job \"%1\" is already running").arg(ctx.job.title().value_or(QString())),
                                  Ms(4000));
}

std::optional<qint64> acceptedJobId(const RunContext &ctx, const QVariant &reply)
{
    if (!ctx.moveReply) {
        if (reply.typeId() != QMetaType::LongLong) {
            appLogDebug(QStringLiteral("jobid expected. value is not an integer"));
            return std::nullopt;
        }
        return reply.toLongLong();
    }
    const std::optional<qint64> id = API::extractJobId(reply);
    if (!id) {
        appLogDebug(QStringLiteral("jobid expected. value is not an integer"));
        return std::nullopt;
    }
    if (*id == -1) {
        if (reply.typeId() == QMetaType::QVariantMap) {
            const QVariantMap m = reply.toMap();
            appLogError(ctx.failPrefix + QStringLiteral("%1 %2 statusCode=%3")
                                             .arg(m.value(QStringLiteral("jobGroupType")).toString(),
                                                  m.value(QStringLiteral("operationStatus")).toString(),
                                                  m.value(QStringLiteral("statusCode")).toString()));
        } else {
            appLogError(ctx.failPrefix + QStringLiteral("jobId is -1"));
        }
    }
    return id;
}

std::shared_ptr<const SettingsState> settings()
{
    return SettingsController::instance().state();
}

QCoro::Task<> sendStartMessages(Context ctx)
{
    const auto current = settings();
    JobStartNotice notice;
    notice.destination = ctx->destination;
    notice.savedJobId = ctx->job.id();
    notice.rcloneJobId = ctx->rcloneJobId;
    notice.jobName = ctx->job.title().value_or(QString());
    notice.source = ctx->source;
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
    try {
        co_await sender->sendJobCompletionEmail(email, current);
    } catch (const std::exception &e) {
        appLogError(QStringLiteral("Completion e-mail failed: ") + errorText(e));
    }
}

// A bisync run that ended within seconds is run again as a dry run through
// core/command: its JSON log shows errors the rc job did not report.
QCoro::Task<> recheckBisync(Context ctx)
{
    QString configPath = co_await API::getConfigPath();
    const ConnectionInfoPtr selected = ConnectionController::instance().selectedConnection();
    if (configPath.isEmpty() && selected && selected->isInternal)
        configPath = settings()->localRcloneConfigLocation;
    const SyncJobOptions &o = *ctx->options;
    CommandRunOptions options;
    options.checkers = o.checkers;
    options.configPath = configPath;
    options.excludePatterns = o.excludeRules;
    options.dryRun = true;
    options.maxAge = o.maxAge;
    if (o.maxDepth)
        options.maxDepth = QString::number(*o.maxDepth);
    options.maxSize = o.maxSize;
    options.multiThreadStreams = o.multiThreadStreams;
    options.retries = o.retries;
    options.transfers = o.transfers;
    options.isBisync = true;
    options.isCreateEmptySrcDirs = o.createEmptyDir && JobRunner::bisyncTakesEmptyDirFlag();
    options.withResync = o.resyncEnabled || ctx->withResync;
    options.checkSum = o.checkSum;
    options.forceSync = o.forceSync;
    options.extraConfig = o.customFlags;
    const QString output =
        co_await API::runSyncJobWithCoreCommand(ctx->source, ctx->destination, JobGroupType::sync, ctx->ref, options);
    // Errors in its log and a command rclone refused (usage text, a
    // non-zero exit) alike make the run a failure, in rclone's words.
    const RunResult result = collectRunResult(output);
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

QCoro::Task<> completeRun(Context ctx, JobGroupInfoPtr group)
{
    // 1. The history row leaves "running".
    std::optional<qint64> elapsed;
    if (ctx->historyId > 0) {
        try {
            if (auto row = co_await History::getHistory(ctx->historyId)) {
                completeHistoryRow(*row, group.get());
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
    if (ctx->type == Job::bisyncType && elapsed && *elapsed < JobRunner::kRecheckBelowSeconds && ctx->options)
        recheckBisync(ctx);
    // 4. The desktop notice, a second later.
    const auto current = settings();
    if (current->showSyncCompletedNotification && group && group->totalBytes >= 0 && GlobalWidgetRef::get()) {
        const AppLocalizations &texts = AppLocalizations::of();
        const CompletionNotice notice =
            buildCompletionNotice(ctx->job, *group, ctx->source, ctx->destination, ctx->scheduledRun, texts);
        const QString label = texts.seeDetails();
        Clock::get().callLater(JobRunner::kNoticeDelay, &JobRunner::instance(),
                               [notice, label] { showNotificationSyncCompleted(notice, label); });
    }
    // 5, 6. The e-mail and the chat end messages.
    co_await sendCompletionEmail(ctx, group);
    co_await sendEndMessages(ctx, group);
    // 7. A retry from the transfer list runs this saved job again.
    if (group && ctx->job.id())
        group->jobManagerJobId = ctx->job.id();
    Q_EMIT JobRunner::instance().runCompleted(ctx->jobId, ctx->historyId);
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

QCoro::Task<> acceptReply(Context ctx, QCoro::Task<QVariant> request)
{
    QVariant reply;
    try {
        reply = co_await request;
    } catch (const std::exception &e) {
        appLogError(QStringLiteral("Starting job %1 failed: %2").arg(ctx->jobId).arg(errorText(e)));
    }
    const std::optional<qint64> id = acceptedJobId(*ctx, reply);
    if (!id || *id < 0) {
        co_await dropRun(ctx);
        co_return;
    }
    ctx->rcloneJobId = *id;
    if (ctx->originToRemove)
        co_await API::deleteEmptyDirectoryJob(ctx->originToRemove->first, ctx->originToRemove->second, ctx->ref);
    co_await sendStartMessages(ctx);
    JobFetchOptions options;
    options.jobGroupVisible = settings()->showSyncJobs;
    options.jobName = ctx->job.title().value_or(QString());
    if (ctx->passJobManagerId)
        options.jobManagerJobId = ctx->job.id();
    options.onJobFinished = [ctx](JobGroupInfoPtr group) { return completeRun(ctx, group); };
    JobStatusNotifier::instance().addJobStatusFetch(*id, ctx->folders, ctx->destination, ctx->groupType, ctx->source,
                                                    options);
    Q_EMIT JobRunner::instance().runAccepted(ctx->jobId, *id, ctx->historyId);
}
} // namespace

JobRunner &JobRunner::instance()
{
    static JobRunner runner;
    return runner;
}

bool JobRunner::bisyncTakesEmptyDirFlag()
{
    const ConnectionInfoPtr selected = ConnectionController::instance().selectedConnection();
    if (!selected)
        return true;
    static const QRegularExpression version(QStringLiteral("^v?(\\d+)\\.(\\d+)"));
    const QRegularExpressionMatch m = version.match(selected->rcloneVersion);
    if (!m.hasMatch())
        return true;
    const int major = m.captured(1).toInt();
    const int minor = m.captured(2).toInt();
    return major > 1 || (major == 1 && minor >= 64);
}

std::function<void(const QString &, Ms)> &JobRunner::snackBarHook()
{
    static std::function<void(const QString &, Ms)> hook;
    return hook;
}

QCoro::Task<bool> JobRunner::runJob(std::optional<Job> job, QPointer<QObject> ref, bool scheduledRun, bool withResync)
{
    if (!job || job->title().value_or(QString()).isEmpty())
        co_return false;
    auto ctx = std::make_shared<RunContext>();
    ctx->job = *job;
    ctx->ref = ref;
    ctx->scheduledRun = scheduledRun;
    ctx->withResync = withResync;
    ctx->jobId = job->id().value_or(0);
    ctx->type = job->type().value_or(0);
    JobRunner &runner = instance();
    const qint64 id = ctx->jobId;
    // Checked before the first suspension: a second start in this process
    // meets the id here.
    if (id > 0 && runner._starting.contains(id)) {
        refuseRunning(*ctx);
        co_return false;
    }
    if (ctx->type < Job::deleteType || ctx->type > Job::copyType) {
        appLogDebug(QStringLiteral("runJob: Unsupported job type: %1").arg(ctx->type));
        co_return false;
    }
    std::optional<Sender> send;
    try {
        send = prepare(ctx);
    } catch (const std::exception &e) {
        // Nothing was sent; the calling screen's operation log says why.
        appLogError(QStringLiteral("Job %1 not started: %2").arg(id).arg(errorText(e)));
        addAPICallLog(ctx->ref, QStringLiteral("ERROR"), job->title().value_or(QString()), OperationStatus::failed,
                      errorText(e), true);
        co_return false;
    }
    if (!send)
        co_return false;

    History row;
    row.setJobId(id);
    row.setStartTime(History::isoText(Clock::get().now()));
    row.setStatus(QStringLiteral("running"));
    row.setExecutionType(scheduledRun ? 1 : 0);
    ctx->startTime = row.startTime().value_or(QString());
    if (id > 0)
        runner._starting.insert(id);
    const std::optional<QString> refused = co_await placeRefusal(ctx);
    if (refused) {
        runner._starting.remove(id);
        // Nothing was sent; the calling screen's operation log says why.
        addAPICallLog(ctx->ref, QStringLiteral("ERROR"), job->title().value_or(QString()), OperationStatus::failed,
                      *refused, true);
        co_return false;
    }
    try {
        if (id > 0) {
            const std::optional<qint64> inserted = co_await History::insertUnlessRunning(row);
            runner._starting.remove(id);
            if (!inserted) {
                refuseRunning(*ctx);
                co_return false;
            }
            ctx->historyId = *inserted;
        } else {
            ctx->historyId = co_await History::insert(row);
        }
    } catch (const std::exception &e) {
        runner._starting.remove(id);
        appLogError(QStringLiteral("Error starting job %1: %2").arg(id).arg(errorText(e)));
        co_return false;
    }
    // The request is on its way when the call returns; rclone's answer is
    // handled without the caller.
    QCoro::Task<QVariant> request = (*send)();
    acceptReply(ctx, std::move(request));
    co_return true;
}
