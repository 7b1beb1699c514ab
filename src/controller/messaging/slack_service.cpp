/*
 * Turns job events and slash commands into Slack messages. handleCommand picks a handler, which
 * answers through sendSlackResponse at the command's response address; job and batch notices
 * arrive through SlackChatSender and go out through _sendSlackMessage with the bot token. The two
 * sides meet in slackRoutes(): "/start" notes the channel and user under the saved job id,
 * notifyJobStarted moves them to the rclone job id, and notifyJobFinished takes them out, so both
 * messages return to where the command was given. The same shared state holds the last "/joblist"
 * result, which "/start #N" needs. testConnection stands apart and uses none of it.
 */
#include "controller/messaging/slack_service.h"

#include "app_localizations_tables.h"
#include "controller/api.h"
#include "controller/job_group_manager.h"
#include "controller/jobs/task_scheduler.h"
#include "controller/messaging/chat_job_start.h"
#include "controller/messaging/telegram_service.h"
#include "controller/shared_state/api_call_log_notifier.h"
#include "controller/transfers/transfer_cancel.h"
#include "l10n/app_localizations_delegate.h"
#include "service/messaging/service_address.h"
#include "service/messaging/slack_text.h"
#include "service/messaging/slack_web_api.h"
#include "service/messaging/telegram_text.h"

#include <QHash>
#include <QJsonArray>

namespace {



// Where a run started by "/start" reports, from the command to the end
// message: by saved job id until the run starts, then by rclone job id.
struct SlackRoutes {
    QHash<qint64, QString> pendingJobChannel;
    // May lack an entry where the channel map has one, when the command carried no user id; the
    // message is then an ordinary post in the channel.
    QHash<qint64, QString> pendingJobUser;
    QHash<qint64, QString> runningJobChannel;
    QHash<qint64, QString> runningJobUser;
    // The jobs as the last "/joblist" showed them, in that order. "#N" counts in this copy, so
    // jobs added or reordered since do not shift the numbers the user sees.
    QList<Job> lastListedJobs;
};

SlackRoutes &slackRoutes()
{
    static SlackRoutes r;
    return r;
}

const AppLocalizationsEn &slackEn()
{
    return chatLocalizations();
}

const QString kSlackWarn = QStringLiteral("\u26A0\uFE0F");

// Ends every line with a newline, the last one included; an empty string in the list gives a blank
// line.
QString slackLines(const QStringList &l)
{
    QString out;
    for (const QString &line : l)
        out += line + QLatin1Char('\n');
    return out;
}

QString slackRemoteText(const std::optional<QString> &remote, const std::optional<QString> &path)
{
    QString r = remote.value_or(QString()).trimmed();
    // A remote stored as "gdrive:/" loses its last two characters and becomes "gdrive" before the
    // path is joined on; "gdrive:" is passed on as it is.
    if (r.endsWith(QLatin1String(":/")))
        r.chop(2);
    return TelegramText::joinRemoteAndPath(r, path.value_or(QString()).trimmed());
}

QJsonObject slackTextReply(const QString &text)
{
    return QJsonObject{{QStringLiteral("text"), text}};
}

QJsonObject slackMarkdownReply(const QString &text)
{
    return QJsonObject{{QStringLiteral("text"), text}, {QStringLiteral("mrkdwn"), true}};
}

// An argument of spaces alone counts as missing, so "/start" followed by blanks gets the usage
// hint.
bool slackIsBlank(const std::optional<QString> &argument)
{
    return !argument || argument->trimmed().isEmpty();
}

void slackForgetPending(qint64 jobId)
{
    slackRoutes().pendingJobChannel.remove(jobId);
    slackRoutes().pendingJobUser.remove(jobId);
}

void slackRememberPending(const Job &job, const QString &channelId, const std::optional<QString> &userId)
{
    // A job without a saved id has no key to be found by. Its messages then go to the member named
    // in the settings.
    if (!job.id())
        return;
    slackRoutes().pendingJobChannel.insert(*job.id(), channelId);
    // The remove in the other branch matters when the same job was requested before: an old user
    // id left in place would turn this run's message into one shown to that user alone.
    if (userId)
        slackRoutes().pendingJobUser.insert(*job.id(), *userId);
    else
        slackRoutes().pendingJobUser.remove(*job.id());
}

// The target must come trimmed, as stored titles are trimmed before the comparison. The match is
// exact, letter case included, and of several jobs with one title the first in stored order is
// taken.
QCoro::Task<std::optional<Job>> slackFindByTitle(QString target)
{
    const QList<Job> jobs = co_await TaskScheduler::readJobs();
    for (const Job &j : jobs) {
        if (j.title().value_or(QString()).trimmed() == target)
            co_return j;
    }
    co_return std::nullopt;
}

} // namespace

const QList<Job> &SlackService::lastListedJobs()
{
    // A reference into the shared state, not a copy: the next "/joblist" changes what it shows.
    return slackRoutes().lastListedJobs;
}

void SlackService::resetForTests()
{
    slackRoutes() = SlackRoutes();
}

// --- sending -------------------------------------------------------------------

QCoro::Task<bool> SlackService::_sendSlackMessage(SettingsState settings, QString text,
                                                  std::optional<QString> channelId, std::optional<QString> userId)
{
    // Notices off or no bot token is reported as "not sent" and not as an error, so callers need
    // not check the settings first.
    if (!settings.slackNotifyEnabled || settings.slackBotToken.isEmpty())
        co_return false;
    // Without a route the member id serves as the channel, which Slack delivers as a direct
    // message.
    const QString target = channelId ? *channelId : settings.slackUserId;
    if (target.isEmpty())
        co_return false;
    QJsonObject body{{QStringLiteral("channel"), target},
                     {QStringLiteral("text"), TelegramText::fitted(text, SlackText::kTextLimit)}};
    QString method = QStringLiteral("chat.postMessage");
    // An ephemeral message is shown to one user within a channel, so it needs both ids. With a
    // channel alone the text is posted for the whole channel.
    if (channelId && userId) {
        method = QStringLiteral("chat.postEphemeral");
        body.insert(QStringLiteral("user"), *userId);
    }
    try {
        const SlackWebApi::Reply reply = co_await SlackWebApi::postJson(method, settings.slackBotToken, body);
        co_return reply.ok();
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<> SlackService::sendSlackResponse(QString responseUrl, QJsonObject body)
{
    // One message: Slack takes a few answers per command, each of limited length.
    const QJsonValue text = body.value(QLatin1String("text"));
    // Only the top-level text is shortened; attachments, such as the rows of the help reply, pass
    // through unchanged.
    if (text.isString())
        body.insert(QStringLiteral("text"), TelegramText::fitted(text.toString(), SlackText::kTextLimit));
    // A reply that cannot be delivered is dropped. What the command did stays done, and the caller
    // is not told.
    try {
        co_await SlackWebApi::postResponse(QUrl(responseUrl), body);
    } catch (...) {
    }
}

// --- texts -------------------------------------------------------------------

QString SlackService::jobStartedText(const JobStartNotice &n)
{
    // Names, paths and times are escaped because Slack reads &, < and > in message text as markup;
    // an unescaped "<" in a path could swallow part of the line.
    const AppLocalizationsEn &t = slackEn();
    return slackLines({QStringLiteral("🚀 *Tarnvale job started*"), t.slackJobStartIdLine(n.rcloneJobId),
                  t.slackJobStartNameLine(SlackText::escape(n.jobName)), t.slackJobStartSourceLine(SlackText::escape(n.source)),
                  t.slackJobStartDestinationLine(SlackText::escape(n.destination)), t.slackJobStartTimeLine(SlackText::escape(n.startTime))});
}

QString SlackService::jobFinishedText(const JobEndNotice &n, const QDateTime &finishedAt)
{
    const AppLocalizationsEn &t = slackEn();
    // A refusal is tested before the other flags, and its message carries no job id, file count or
    // byte count, only what was asked for and why it was refused.
    if (!n.refusal.isEmpty())
        return slackLines({kSlackWarn + QStringLiteral(" *Tarnvale job not started*"),
                           t.slackJobStartNameLine(SlackText::escape(n.jobName)),
                           t.slackJobStartSourceLine(SlackText::escape(n.source)),
                           t.slackJobStartDestinationLine(SlackText::escape(n.destination)),
                           t.refusalReason(SlackText::escape(n.refusal)),
                           t.slackJobFinishTimeLine(TelegramText::isoLocal(finishedAt))});
    // The order of the cases is the rule: unknown outcome, then errors, then dry run, then
    // success. A dry run that hit errors is thus headed "finished with errors", and "completed
    // successfully" is left for a notice with none of the three flags.
    return slackLines({n.outcomeUnknown ? kSlackWarn + QStringLiteral(" *Tarnvale job ended: outcome not known*")
                       : n.hasErrors    ? kSlackWarn + QStringLiteral(" *Tarnvale job finished with errors*")
                       : n.dryRun       ? QStringLiteral("✅ *Tarnvale job dry run: nothing was changed*")
                                        : QStringLiteral("✅ *Tarnvale job completed successfully*"),
                  t.slackJobStartIdLine(n.rcloneJobId), t.slackJobStartNameLine(SlackText::escape(n.jobName)),
                  t.slackJobStartSourceLine(SlackText::escape(n.source)), t.slackJobStartDestinationLine(SlackText::escape(n.destination)),
                  t.slackJobFinishFilesLine(n.totalFiles),
                  t.slackJobFinishBytesLine(n.totalBytes, TelegramText::formatBytes(n.totalBytes)),
                  t.slackJobFinishDurationLine(n.duration),
                  t.slackJobFinishTimeLine(TelegramText::isoLocal(finishedAt))});
}

QString SlackService::batchFinishedText(const BatchEndNotice &n)
{
    const AppLocalizationsEn &t = slackEn();
    QStringList l{n.success ? QStringLiteral("✅ *Tarnvale Batch Job completed successfully*")
                            : kSlackWarn + QStringLiteral(" *Tarnvale Batch Job failed*"),
                  t.slackBatchJobFinishNameLine(SlackText::escape(n.batchName)),
                  t.slackBatchJobFinishStatusLine(n.success ? QStringLiteral("Success") : QStringLiteral("Failed")),
                  t.slackBatchJobFinishStartedLine(n.startText),
                  t.slackBatchJobFinishCompletedLine(n.endText),
                  t.slackJobFinishDurationLine(n.elapsedText),
                  t.slackBatchJobFinishStepsLine(n.stepsCompleted, n.totalSteps),
                  QStringLiteral(">"),
                  QStringLiteral("> Execution Log:")};
    // Each log line gets its own "> " so that it stays in the quoted block. The log is not limited
    // here; the length limit is applied to the whole text in _sendSlackMessage.
    for (const QString &line : n.executionLog)
        l << QStringLiteral("> ") + SlackText::escape(line);
    return slackLines(l);
}

QString SlackService::jobListText(const QList<Job> &jobs)
{
    QStringList l{QStringLiteral("📋 Tarnvale job list"), slackEn().discordCommandJobListTotal(jobs.size())};
    if (jobs.isEmpty()) {
        l << QStringLiteral("No jobs available.");
        return slackLines(l);
    }
    // Numbers start at 1 and follow the list order, the same count that _startJob turns back into
    // an index.
    for (int i = 0; i < jobs.size(); ++i) {
        const Job &j = jobs[i];
        if (i > 0)
            l << QString();
        // The title is filled in last on purpose: were it put in before the number, a title
        // containing "%1" would have that part replaced.
        l << QStringLiteral("%1) *%2*").arg(i + 1).arg(SlackText::escape(j.title().value_or(QString())))
          << QStringLiteral("> Type: ") + TelegramService::jobTypeName(j.type())
          << QStringLiteral("> Source: ") + SlackText::escape(slackRemoteText(j.srcRemote(), j.srcPath()))
          << QStringLiteral("> Destination: ") + SlackText::escape(slackRemoteText(j.dstRemote(), j.dstPath()))
          << QStringLiteral("> Last run: ") + SlackText::escape(j.lastExecution().value_or(QString()).trimmed());
    }
    return slackLines(l);
}

QJsonObject SlackService::helpReply()
{
    // Must be kept in step with handleCommand by hand. That method also accepts "/listjobs" as a
    // second name for "/joblist", which is not listed here.
    const QStringList rows{
        QStringLiteral("• `/help`: Command guide"),
        QStringLiteral("• `/joblist`: View current running/registered Rclone jobs"),
        QStringLiteral("• `/start #N`: Run the Nth job"),
        QStringLiteral("• `/start <name>`: Run a job by name"),
        QStringLiteral("• `/stop <Job Id>`: Stop a running job by job ID"),
        QStringLiteral("• `/jobstatus <Job Id>`: Check job status by job ID"),
    };
    return QJsonObject{{QStringLiteral("text"), QStringLiteral("Here are the available commands:")},
                       {QStringLiteral("attachments"),
                        QJsonArray{QJsonObject{{QStringLiteral("text"), rows.join(QLatin1Char('\n'))}}}}};
}

// --- job and batch messages ----------------------------------------------------

QCoro::Task<bool> SlackService::notifyJobStarted(SettingsState settings, JobStartNotice notice)
{
    std::optional<QString> channel;
    std::optional<QString> user;
    SlackRoutes &r = slackRoutes();
    // Moves the route from one key to the other. If saved job 7 starts as rclone job 42, the
    // channel leaves pendingJobChannel[7] and enters runningJobChannel[42]. It is done before the
    // send is awaited, so a job that ends while the start message is still under way finds its
    // route.
    if (notice.savedJobId && r.pendingJobChannel.contains(*notice.savedJobId)) {
        const qint64 id = *notice.savedJobId;
        channel = r.pendingJobChannel.take(id);
        r.runningJobChannel.insert(notice.rcloneJobId, *channel);
        if (r.pendingJobUser.contains(id)) {
            user = r.pendingJobUser.take(id);
            r.runningJobUser.insert(notice.rcloneJobId, *user);
        }
    }
    co_return co_await _sendSlackMessage(settings, jobStartedText(notice), channel, user);
}

QCoro::Task<bool> SlackService::notifyJobFinished(SettingsState settings, JobEndNotice notice)
{
    std::optional<QString> channel;
    std::optional<QString> user;
    SlackRoutes &r = slackRoutes();
    // take() removes the entry as it reads it, so the maps do not grow with finished jobs and a
    // later job with the same number does not inherit this channel. A job started elsewhere has no
    // entry and reports to the configured member.
    if (r.runningJobChannel.contains(notice.rcloneJobId))
        channel = r.runningJobChannel.take(notice.rcloneJobId);
    if (r.runningJobUser.contains(notice.rcloneJobId))
        user = r.runningJobUser.take(notice.rcloneJobId);
    co_return co_await _sendSlackMessage(settings, jobFinishedText(notice, Clock::get().now()), channel, user);
}

QCoro::Task<bool> SlackService::notifyBatchJobFinished(SettingsState settings, BatchEndNotice notice)
{
    // Batches have no route: without a channel and user the message goes to the member in the
    // settings.
    co_return co_await _sendSlackMessage(settings, batchFinishedText(notice));
}

// --- commands ----------------------------------------------------------------

QCoro::Task<> SlackService::handleCommand(QString command, std::optional<QString> text, QString responseUrl,
                                          QString channelId, std::optional<QString> userId)
{
    // Runs whatever it is given: the member and the response address must have been checked by the
    // caller, as SlackControlService::_handleMessage does. The handlers are awaited inside the try
    // so that what they throw ends here and not in the task that was started and left to run.
    try {
        if (command == QLatin1String("/help"))
            co_await notifyHelp(responseUrl);
        else if (command == QLatin1String("/joblist") || command == QLatin1String("/listjobs"))
            co_await _listJobs(responseUrl);
        else if (command == QLatin1String("/start"))
            co_await _startJob(text, responseUrl, channelId, userId);
        else if (command == QLatin1String("/stop"))
            co_await _stopJob(text, responseUrl);
        else if (command == QLatin1String("/jobstatus"))
            co_await _statusJob(text, responseUrl);
        else
            co_await sendSlackResponse(responseUrl, slackTextReply(slackEn().slackCommandUnknown(
                                                           SlackText::escape(TelegramText::excerpt(command)))));
    } catch (...) {
        // A command whose job store read failed ends without a reply.
    }
}

QCoro::Task<> SlackService::notifyHelp(QString responseUrl)
{
    co_await sendSlackResponse(responseUrl, helpReply());
}

QCoro::Task<> SlackService::_listJobs(QString responseUrl)
{
    const QList<Job> jobs = co_await TaskScheduler::readJobs();
    // Stored before the reply goes out, so a quick "/start #1" already finds it. An empty result
    // replaces the old list too, and "#N" then answers that there is no cached list.
    slackRoutes().lastListedJobs = jobs;
    const QString text = jobListText(jobs);
    // (A conditional inside the awaited call's arguments is miscompiled by
    // g++ 12: the reply is chosen first.)
    QJsonObject reply = slackMarkdownReply(text);
    if (jobs.isEmpty())
        reply = slackTextReply(text);
    co_await sendSlackResponse(responseUrl, reply);
}

QCoro::Task<> SlackService::_startJob(std::optional<QString> argument, QString responseUrl, QString channelId,
                                      std::optional<QString> userId)
{
    if (slackIsBlank(argument)) {
        co_await sendSlackResponse(responseUrl,
                                   slackTextReply(kSlackWarn + QStringLiteral(" Please specify a job to run.\n"
                                                                    "Example: `/start #1` or `/start <job name>`")));
        co_return;
    }
    const QString target = argument->trimmed();
    std::optional<Job> picked;
    // The "#" decides the meaning: "#2" is the second job of the last list, "2" is a job titled
    // "2". A job whose title begins with "#" can therefore be started by its number alone.
    if (target.startsWith(QLatin1Char('#'))) {
        const std::optional<qint64> n = SlackText::parseInteger(target.mid(1));
        if (!n) {
            co_await sendSlackResponse(responseUrl, slackTextReply(kSlackWarn + QStringLiteral(" Invalid job number.\n"
                                                                                     "Example: `/start #1`")));
            co_return;
        }
        const QList<Job> &listed = slackRoutes().lastListedJobs;
        if (listed.isEmpty()) {
            co_await sendSlackResponse(responseUrl, slackTextReply(kSlackWarn + QStringLiteral(" No cached job list.\n"
                                                                                     "Run `/joblist` first.")));
            co_return;
        }
        // Checked on the 64-bit value before the cast to int below, so a huge number is refused
        // here and not cut down to a valid index.
        if (*n < 1 || *n > listed.size()) {
            co_await sendSlackResponse(responseUrl, slackTextReply(slackEn().slackCommandStartOutOfRange(listed.size())));
            co_return;
        }
        // "#1" is index 0. The job is copied, so a "/joblist" that replaces the cached list during
        // the waits below does not change which job is started.
        picked = listed.at(int(*n - 1));
    } else {
        // Unlike "#N", a name is looked up in the job store as it is now, and no "/joblist" is
        // needed first.
        picked = co_await slackFindByTitle(target);
        if (!picked) {
            co_await sendSlackResponse(responseUrl, slackTextReply(slackEn().slackCommandStartNotFound(
                                                        SlackText::escape(TelegramText::excerpt(target)))));
            co_return;
        }
    }

    // Tested before a route is remembered, so this early return has nothing to clean up.
    if (!GlobalWidgetRef::get()) {
        co_await sendSlackResponse(responseUrl,
                                   slackTextReply(kSlackWarn + QStringLiteral(" Internal error: globalWidgetRef is null.")));
        co_return;
    }
    ChatJobStartWatch watch;
    // The route is noted from this callback and not after the await below, because
    // notifyJobStarted may look for it before the outcome is back. The ids are captured by value,
    // so the callback does not depend on this coroutine still being there.
    watch.starting = [channelId, userId](const Job &run) { slackRememberPending(run, channelId, userId); };
    // A run that never starts leaves no route behind for a later run.
    watch.notStarted = [](qint64 jobId) { slackForgetPending(jobId); };
    const ChatJobStartOutcome outcome =
        co_await ChatJobStart::start(*picked, QStringLiteral("SlackService"), kStartAnswerWait, watch);
    // Escaped once here and used in each of the possible answers; escaping it again further on
    // would show the escape codes to the user.
    const QString title = SlackText::escape(outcome.title);
    const QString reply = ChatJobStart::answerText(outcome.kind, title, kSlackWarn,
                                                   slackEn().slackCommandStartNotFound(title),
                                                   slackEn().slackCommandStartSuccess(title));
    co_await sendSlackResponse(responseUrl, slackTextReply(reply));
}

QCoro::Task<> SlackService::_stopJob(std::optional<QString> argument, QString responseUrl)
{
    if (slackIsBlank(argument)) {
        co_await sendSlackResponse(responseUrl, slackTextReply(kSlackWarn + QStringLiteral(" Please enter the job ID to stop.\n"
                                                                                 "Example: `/stop 123`")));
        co_return;
    }
    // This is the rclone job id given in the start message, not the position in "/joblist": after
    // "/start #1" reports job 42, the command is "/stop 42".
    const std::optional<qint64> id = SlackText::parseInteger(*argument);
    if (!id) {
        co_await sendSlackResponse(responseUrl,
                                   slackTextReply(kSlackWarn + QStringLiteral(" Please enter a valid numeric job ID.")));
        co_return;
    }
    // The result tells whether the request was sent, not whether the job has ended, and the two
    // answers are worded to match.
    const bool sent = co_await stopJobOfItsConnection(*id);
    // The answer in a local of its own: no temporaries of a conditional
    // inside the awaited call.
    const QString answer = sent ? slackEn().slackCommandStopRequested(*id) : slackEn().slackCommandStopNotSent(*id);
    co_await sendSlackResponse(responseUrl, slackTextReply(answer));
}

QCoro::Task<> SlackService::_statusJob(std::optional<QString> argument, QString responseUrl)
{
    if (slackIsBlank(argument)) {
        co_await sendSlackResponse(responseUrl, slackTextReply(kSlackWarn + QStringLiteral(" Please enter a job ID to check.\n"
                                                                                 "Example: `/jobstatus 123`")));
        co_return;
    }
    const std::optional<qint64> id = SlackText::parseInteger(*argument);
    if (!id) {
        co_await sendSlackResponse(responseUrl,
                                   slackTextReply(kSlackWarn + QStringLiteral(" Please enter a valid numeric job ID.")));
        co_return;
    }
    // The job of that id on the connection it runs on.
    const JobGroupInfoPtr group = groupNamedByJobId(*id);
    // No group under that id gives the same answer whether the number was mistyped or the job is
    // simply not known here.
    if (!group) {
        co_await sendSlackResponse(responseUrl, slackTextReply(slackEn().discordCommandStatusNotFound(*id)));
        co_return;
    }
    const AppLocalizationsEn &t = slackEn();
    // The text is complete before the reply is awaited, so progress made during the sending does
    // not mix into it.
    const QString text = slackLines({QStringLiteral("📊 *Tarnvale job status*"),
                                t.slackCommandJobStatusProgressLine(group->transfers, group->totalTransfers),
                                t.slackCommandJobStatusTransferLine(TelegramText::formatBytes(group->bytes),
                                                                    TelegramText::formatBytes(group->totalBytes)),
                                t.slackCommandJobStatusTimeLine(TelegramText::isoLocal(Clock::get().now()))});
    co_await sendSlackResponse(responseUrl, slackMarkdownReply(text));
}

// --- connection test -------------------------------------------------------------

QCoro::Task<SlackConnectionTestResult> SlackService::testConnection(QString appToken, QString botToken, QString userId)
{
    const AppLocalizationsEn &t = slackEn();
    // Errors from the network or from Slack may quote what was sent, so both tokens are taken out
    // of any such text before it reaches the result. A branch that shows just a status number has
    // no need of it.
    const auto clean = [&](QString text) {
        return ServiceAddress::redact(ServiceAddress::redact(std::move(text), appToken), botToken);
    };
    try {
        // Asking for a socket address is enough to prove the app token; no socket is opened. The
        // bot token is tried only after this step passes, so a failure names the first credential
        // that did not work.
        const SlackWebApi::Reply app = co_await SlackWebApi::openConnection(appToken);
        // The checks go from the outside in: no status means no answer arrived, a status other
        // than 200 is an HTTP failure, and a 200 can still carry a refusal, which Slack puts in
        // the "error" field of the body.
        if (!app.status)
            co_return SlackConnectionTestResult{false, t.slackConnectionTestException(clean(app.error))};
        if (*app.status != 200)
            co_return SlackConnectionTestResult{false, t.slackConnectionAppTokenHttpError(*app.status)};
        if (!app.ok())
            co_return SlackConnectionTestResult{
                false, t.slackConnectionAppTokenError(clean(app.json().value(QLatin1String("error")).toString()))};

        const QJsonObject body{{QStringLiteral("channel"), userId},
                               {QStringLiteral("text"), QStringLiteral("🔔 Tarnvale Slack Connection Test Successful!")}};
        // A real message to the member, so one call tests both the bot token and the user id, and
        // a passed test leaves that message in the chat.
        const SlackWebApi::Reply bot = co_await SlackWebApi::postJson(QStringLiteral("chat.postMessage"), botToken, body);
        if (!bot.status)
            co_return SlackConnectionTestResult{false, t.slackConnectionTestException(clean(bot.error))};
        if (*bot.status != 200)
            co_return SlackConnectionTestResult{false, t.slackConnectionBotTokenHttpError(*bot.status)};
        if (bot.ok())
            co_return SlackConnectionTestResult{true, QStringLiteral("Connection Successful! Check your Slack DM.")};
        co_return SlackConnectionTestResult{
            false, t.slackConnectionBotUserError(clean(bot.json().value(QLatin1String("error")).toString()))};
    } catch (const std::exception &e) {
        // The exception text is cleaned as well, since it can contain parts of the request.
        co_return SlackConnectionTestResult{false, t.slackConnectionTestException(clean(QString::fromUtf8(e.what())))};
    }
}

// --- the job runner's sender -----------------------------------------------------

namespace {
NoticeSendResult slackNoticeResult(bool sent)
{
    return NoticeSendResult{sent, sent ? QStringLiteral("Slack message sent") : QStringLiteral("Slack message not sent")};
}
} // namespace

QCoro::Task<NoticeSendResult> SlackChatSender::notifyJobStarted(JobStartNotice notice, SettingsSnapshot settings)
{
    // The snapshot is dereferenced without a test, so it must be set. A failed send comes back as
    // `sent` false with a matching text, and the job runner gets a result instead of an exception.
    const bool sent = co_await SlackService::notifyJobStarted(*settings, notice);
    co_return slackNoticeResult(sent);
}

QCoro::Task<NoticeSendResult> SlackChatSender::notifyJobFinished(JobEndNotice notice, SettingsSnapshot settings)
{
    const bool sent = co_await SlackService::notifyJobFinished(*settings, notice);
    co_return slackNoticeResult(sent);
}

QCoro::Task<NoticeSendResult> SlackChatSender::notifyBatchJobFinished(BatchEndNotice notice, SettingsSnapshot settings)
{
    const bool sent = co_await SlackService::notifyBatchJobFinished(*settings, notice);
    co_return slackNoticeResult(sent);
}
