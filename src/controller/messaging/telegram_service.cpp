/*
 * Builds the Telegram texts for job and batch notices and answers the chat commands, sending
 * everything through sendTelegramMessage. Notices arrive through TelegramChatSender, which
 * forwards to the static methods and reduces their result to success and message; commands arrive
 * as calls to getListJobs, runJobByTelegram, getJobStatus and notifyHelp. Texts that can grow
 * long, the job list and the batch log, go out in pieces, the others as one fitted message. The
 * one state kept between calls is the last job list: getListJobs fills it and "/start #N" counts
 * in it, so a listing has to come before a start by number.
 */
#include "controller/messaging/telegram_service.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/job_group_manager.h"
#include "controller/transfers/transfer_cancel.h"
#include "controller/jobs/job_run.h"
#include "controller/jobs/task_scheduler.h"
#include "controller/messaging/chat_job_start.h"
#include "controller/shared_state/api_call_log_notifier.h"
#include "db/history.h"
#include "util/dprint.h"
#include "service/messaging/telegram_bot_api.h"
#include "service/messaging/service_address.h"
#include "service/messaging/telegram_text.h"

#include <QPointer>

namespace {

// One list for the whole process, created on first use. Callers in this file get it writable,
// while lastListedJobs() hands it out read-only.
QList<Job> &listedJobs()
{
    static QList<Job> jobs;
    return jobs;
}

// Each entry ends with a line feed, the last one too: {"a", "", "b"} gives "a\n\nb\n", so an empty
// entry serves as a blank line.
QString lines(const QStringList &l)
{
    QString out;
    for (const QString &line : l)
        out += line + QLatin1Char('\n');
    return out;
}

QString remoteText(const std::optional<QString> &remote, const std::optional<QString> &path)
{
    QString r = remote.value_or(QString()).trimmed();
    // Drops a root suffix before the path is joined: "gdrive:/" becomes "gdrive", while "gdrive:"
    // stays as it is. A missing remote or path counts as empty.
    if (r.endsWith(QLatin1String(":/")))
        r.chop(2);
    return TelegramText::joinRemoteAndPath(r, path.value_or(QString()).trimmed());
}

// U+26A0 is the warning sign; U+FE0F after it asks for the emoji form instead of the plain text
// glyph.
const QString kWarn = QStringLiteral("\u26A0\uFE0F");

} // namespace

const QList<Job> &TelegramService::lastListedJobs()
{
    return listedJobs();
}

// Until the next listing, "/start #N" is answered with the request to list the jobs first.
void TelegramService::resetForTests()
{
    listedJobs().clear();
}

QCoro::Task<TelegramSendResult> TelegramService::sendTelegramMessage(SettingsState settings, QString text)
{
    // Missing settings are caught before any request is made, and the error kind lets a caller
    // tell them from a failed send, which carries nullopt there.
    if (settings.telegramToken.isEmpty())
        co_return TelegramSendResult{false, QStringLiteral("Telegram token is required."),
                                     TelegramConfigurationError::missingToken};
    if (settings.telegramChatId.isEmpty())
        co_return TelegramSendResult{false, QStringLiteral("Telegram chat id is required."),
                                     TelegramConfigurationError::missingChatId};
    const TelegramBotApi::Reply reply = co_await TelegramBotApi::sendMessage(
        settings.telegramToken, settings.telegramChatId, TelegramText::fitted(text, TelegramText::kMessageLimit));
    // No status means there was no HTTP answer to judge, so the transport's error text is passed
    // on instead.
    if (!reply.status)
        co_return TelegramSendResult{false, QStringLiteral("[TelegramService] exception: ") + reply.error,
                                     std::nullopt};
    if (*reply.status == 200)
        co_return TelegramSendResult{true, QStringLiteral("[TelegramService] sendMessage success"), std::nullopt};
    // The reply body ends up in a message that callers may show or log, so the token is taken out
    // first. The body is filled in by the last arg(), so a "%1" inside it is not mistaken for a
    // placeholder.
    const QString body = ServiceAddress::redact(QString::fromUtf8(reply.body), settings.telegramToken);
    co_return TelegramSendResult{false,
                                 QStringLiteral("[TelegramService] sendMessage failed : %1 %2").arg(*reply.status).arg(body),
                                 std::nullopt};
}

QCoro::Task<> TelegramService::_sendChunkedTelegram(SettingsState settings, QString text, int maxPieces)
{
    for (const QString &piece : TelegramText::replyPieces(text, 3800, maxPieces)) {
        // Telegram refuses an empty message; a piece of only blanks is dropped.
        if (piece.trimmed().isEmpty())
            continue;
        // Each piece is awaited before the next is sent, which keeps them in reading order in the
        // chat.
        co_await sendTelegramMessage(settings, piece);
    }
}

QString TelegramService::jobStartedText(const JobStartNotice &n)
{
    return lines({QStringLiteral("🚀 Tarnvale Job Started"), QStringLiteral("Job Id: %1").arg(n.rcloneJobId),
                  QStringLiteral("Job Name: ") + n.jobName, QStringLiteral("Source: ") + n.source,
                  QStringLiteral("Destination: ") + n.destination, QStringLiteral("StartTime: ") + n.startTime});
}

QString TelegramService::jobFinishedText(const JobEndNotice &n, const QDateTime &finishedAt)
{
    // A refused job never ran, so this shorter text leaves out the job id, file and byte counts
    // and duration, and gives the reason instead. It must come before the titles below, which all
    // speak of a job that ran.
    if (!n.refusal.isEmpty())
        return lines({kWarn + QStringLiteral(" \uFE0FTarnvale Job not started"), QStringLiteral("Job Name: ") + n.jobName,
                      QStringLiteral("Source: ") + n.source, QStringLiteral("Destination: ") + n.destination,
                      QStringLiteral("Reason: ") + n.refusal,
                      QStringLiteral("Refused at: ") + TelegramText::isoLocal(finishedAt)});
    // The order decides when several flags are set: an unknown outcome outranks errors, and errors
    // outrank a dry run. A dry run with errors is therefore titled "completed with errors", not
    // "nothing was changed".
    const QString title = n.outcomeUnknown ? kWarn + QStringLiteral(" \uFE0FTarnvale Job ended: outcome not known")
                          : n.hasErrors    ? kWarn + QStringLiteral(" \uFE0FTarnvale Job completed with errors")
                          : n.dryRun       ? QStringLiteral("✅ Tarnvale Job dry run: nothing was changed")
                                           : QStringLiteral("✅ Tarnvale Job completed successfully");
    return lines({title, QStringLiteral("Job Id: %1").arg(n.rcloneJobId), QStringLiteral("Job Name: ") + n.jobName,
                  QStringLiteral("Source: ") + n.source, QStringLiteral("Destination: ") + n.destination,
                  QStringLiteral("Files: %1").arg(n.totalFiles),
                  QStringLiteral("Bytes: %1 (%2 B)").arg(TelegramText::formatBytes(n.totalBytes)).arg(n.totalBytes),
                  QStringLiteral("Duration: ") + n.duration,
                  QStringLiteral("Finished at: ") + TelegramText::isoLocal(finishedAt)});
}

QString TelegramService::batchFinishedText(const BatchEndNotice &n)
{
    QStringList l{n.success ? QStringLiteral("✅ Tarnvale Batch Job completed successfully")
                            : kWarn + QStringLiteral(" Tarnvale Batch Job failed"),
                  QStringLiteral("Batch Job: ") + n.batchName,
                  QStringLiteral("Status: ") + (n.success ? QStringLiteral("Success") : QStringLiteral("Failed")),
                  QStringLiteral("Started: ") + n.startText,
                  QStringLiteral("Completed: ") + n.endText,
                  QStringLiteral("Duration: ") + n.elapsedText,
                  QStringLiteral("Steps: %1/%2").arg(n.stepsCompleted).arg(n.totalSteps),
                  QString(),
                  QStringLiteral("Execution Log:")};
    // The log comes last because its length is open; the summary above it then stays in the first
    // part when the text is split.
    l << n.executionLog;
    return lines(l);
}

QString TelegramService::jobTypeName(std::optional<qint64> type)
{
    // A job without a type is treated as 0, which has no case and so reads "Unknown", like any
    // number outside 3 to 9.
    switch (type.value_or(0)) {
    case 3:
        return QStringLiteral("Delete");
    case 4:
        return QStringLiteral("Rename");
    case 5:
        return QStringLiteral("Move");
    case 6:
        return QStringLiteral("New Folder");
    case 7:
        return QStringLiteral("Sync");
    case 8:
        return QStringLiteral("Bisync");
    case 9:
        return QStringLiteral("Copy");
    default:
        return QStringLiteral("Unknown");
    }
}

QString TelegramService::jobListText(const QList<Job> &jobs)
{
    QStringList l{QStringLiteral("📋 Tarnvale List Jobs"),
                  QStringLiteral("Total: %1").arg(jobs.size()),
                  QString(),
                  QStringLiteral("Usage:"),
                  QStringLiteral("  /start <jobName>"),
                  QStringLiteral("  /start #<number>"),
                  QStringLiteral("Examples:"),
                  QStringLiteral("  /start Job_20251216_102755"),
                  QStringLiteral("  /start #3"),
                  QString()};
    // The usage lines are sent even when there are no jobs; only the entries are replaced by this
    // one sentence.
    if (jobs.isEmpty()) {
        l << QStringLiteral("No jobs found.");
        return lines(l);
    }
    for (int i = 0; i < jobs.size(); ++i) {
        const Job &j = jobs[i];
        // Numbers shown to the user start at 1, and runJobByTelegram subtracts the 1 again: index
        // 2 is listed as "3)" and "/start #3" picks index 2. The title is appended after arg(), so
        // a percent sign in it stays untouched.
        l << QStringLiteral("%1) ").arg(i + 1) + j.title().value_or(QString())
          << QStringLiteral("    Job type: ") + jobTypeName(j.type())
          << QStringLiteral("    Src: ") + remoteText(j.srcRemote(), j.srcPath())
          << QStringLiteral("    Dst: ") + remoteText(j.dstRemote(), j.dstPath())
          << QStringLiteral("    Last execution: ") + j.lastExecution().value_or(QString()).trimmed() << QString();
    }
    return lines(l);
}

// The numbered commands have to match the prefixes tested in
// TelegramControlService::_handleMessage; renaming a command means changing both places.
QString TelegramService::helpText()
{
    return lines({QStringLiteral("📌 Tarnvale Telegram Commands – Help"),
                  QString(),
                  QStringLiteral("Available commands:"),
                  QString(),
                  QStringLiteral("1) /help"),
                  QStringLiteral("   Show this help message."),
                  QString(),
                  QStringLiteral("2) /joblist"),
                  QStringLiteral("   List all available jobs for the currently selected connection."),
                  QStringLiteral("   You can start a job by name or by its number (from the latest list)."),
                  QString(),
                  QStringLiteral("3) /start <jobName>"),
                  QStringLiteral("   Start a job by its Job Name (exact match)."),
                  QStringLiteral("   Example: /start Job_20251216_102755"),
                  QString(),
                  QStringLiteral("  /start #<number>"),
                  QStringLiteral("   Start a job by its number from the latest /joblist output."),
                  QStringLiteral("  /start #3"),
                  QString(),
                  QStringLiteral("4) /stop <jobId>"),
                  QStringLiteral("   Stop a running job by its Job ID (numeric)."),
                  QStringLiteral("   Example: /stop 123"),
                  QString(),
                  QStringLiteral("5) /jobstatus <jobId>"),
                  QStringLiteral("   Show the current status of a running job."),
                  QStringLiteral("   Example: /jobstatus 123"),
                  QString(),
                  QStringLiteral("Notes:"),
                  QString(),
                  QStringLiteral("- /start <jobName> starts by name."),
                  QStringLiteral("- /start #<number> starts by its number from the latest (requires /joblist first)."),
                  QStringLiteral("- /stop and /status use Job ID."),
                  QStringLiteral("- Commands are accepted only from the configured Telegram chat."),
                  QStringLiteral("- This bot controls Tarnvale jobs running on your local machine.")});
}

QCoro::Task<TelegramSendResult> TelegramService::notifyJobStarted(JobStartNotice notice, SettingsState settings)
{
    co_return co_await sendTelegramMessage(settings, jobStartedText(notice));
}

QCoro::Task<TelegramSendResult> TelegramService::notifyJobFinished(JobEndNotice notice, SettingsState settings)
{
    // "Finished at" is the time this notice is built, taken from the shared clock, not a value
    // carried in the notice.
    co_return co_await sendTelegramMessage(settings, jobFinishedText(notice, Clock::get().now()));
}

QCoro::Task<TelegramSendResult> TelegramService::notifyBatchJobFinished(BatchEndNotice notice, SettingsState settings)
{
    // The execution log can outgrow a single message, so the text is split here instead of being
    // fitted into one.
    co_await _sendChunkedTelegram(settings, batchFinishedText(notice));
    co_return TelegramSendResult{true, QStringLiteral("Batch job notification sent"), std::nullopt};
}

// Takes the same path as the real notices, so a missing token, a missing chat id or a refusal by
// Telegram shows up in the result just as it would for them.
QCoro::Task<TelegramSendResult> TelegramService::sendTestTelegram(SettingsState settings)
{
    co_return co_await sendTelegramMessage(settings, QStringLiteral("Tarnvale Telegram Test Message"));
}

QCoro::Task<> TelegramService::getListJobs(SettingsState settings)
{
    const QList<Job> jobs = co_await TaskScheduler::readJobs();
    // Stored before the answer is sent, so the numbers are usable as soon as the user can read
    // them. An empty result replaces the old list too, and numbers from an earlier listing then no
    // longer start anything.
    listedJobs() = jobs;
    const QString text = jobListText(jobs);
    if (jobs.isEmpty())
        co_await sendTelegramMessage(settings, text);
    else
        co_await _sendChunkedTelegram(settings, text, TelegramText::kMaxReplyPieces);
}

QCoro::Task<> TelegramService::runJobByTelegram(SettingsState settings, QString argument)
{
    const QString arg = argument.trimmed();
    if (arg.isEmpty())
        co_return;
    std::optional<Job> picked;
    // A leading "#" always means a number, so a job whose title begins with "#" cannot be started
    // by name. Blanks after the sign are allowed: "# 3" is read as 3.
    if (arg.startsWith(QLatin1Char('#'))) {
        bool ok = false;
        const qint64 n = arg.mid(1).trimmed().toLongLong(&ok);
        if (!ok) {
            co_await sendTelegramMessage(settings, kWarn + QStringLiteral(" Invalid job index.\nUse: /start #<number>\n"
                                                                          "Example: /start #3"));
            co_return;
        }
        const QList<Job> &listed = listedJobs();
        if (listed.isEmpty()) {
            co_await sendTelegramMessage(settings, kWarn + QStringLiteral(" No job list found.\nPlease run /listjobs first."));
            co_return;
        }
        // With five jobs listed, 1 to 5 are valid, and "#0" and "#6" are answered with the range.
        // This check also keeps the narrowing to int and the at() below within the list.
        if (n < 1 || n > listed.size()) {
            co_await sendTelegramMessage(
                settings, kWarn + QStringLiteral(" Job index out of range.\nValid range: 1 ~ %1").arg(listed.size()));
            co_return;
        }
        // The job is copied out of the shared list, so a new listing that replaces the list while
        // the start is awaited does not affect it. The number refers to the last listing, even if
        // the jobs have changed since.
        picked = listed.at(int(n - 1));
    } else {
        // A start by name reads the jobs afresh and needs no earlier listing.
        const QList<Job> jobs = co_await TaskScheduler::readJobs();
        for (const Job &j : jobs) {
            // The comparison is case-sensitive and ignores only blanks around the title; a job
            // without a title compares as empty and cannot match, since `arg` is not empty here.
            // With duplicate titles the first job read wins.
            if (j.title().value_or(QString()).trimmed() == arg) {
                picked = j;
                break;
            }
        }
        if (!picked) {
            co_await sendTelegramMessage(settings, kWarn + QStringLiteral(" Job not found: \"%1\"\nTip: Use /listjobs or "
                                                                          "/start #<number>")
                                                               .arg(TelegramText::excerpt(arg)));
            co_return;
        }
    }
    // Past this point a job has been picked on either path. The wait for the start is bounded by
    // kStartAnswerWait, so the user gets an answer even when the start takes long.
    const ChatJobStartOutcome outcome = co_await ChatJobStart::start(*picked, QStringLiteral("TelegramService"),
                                                                     kStartAnswerWait);
    const QString &title = outcome.title;
    // The outcome's kind selects the wording, and the title quoted is the one the outcome reports,
    // not the text the user typed.
    const QString answer = ChatJobStart::answerText(outcome.kind, title, kWarn,
                                                    kWarn + QStringLiteral(" Job not found: \"%1\"").arg(title),
                                                    QStringLiteral("✅ Started job: ") + title);
    co_await sendTelegramMessage(settings, answer);
}

namespace {
// Shows the group's counters as they stand at the call, with sizes both in readable form and as
// exact bytes. "Time" is the moment of the answer, not the job's start.
QString jobStatusText(qint64 jobId, const JobGroupInfo &group)
{
    return lines({QStringLiteral("📊 Tarnvale Job status"), QStringLiteral("Job Id: %1").arg(jobId),
                  QStringLiteral("receivedFiles: %1").arg(group.transfers),
                  QStringLiteral("totalFiles: %1").arg(group.totalTransfers),
                  QStringLiteral("Transferred: %1 (%2 B)").arg(TelegramText::formatBytes(group.bytes)).arg(group.bytes),
                  QStringLiteral("Total Size: %1 (%2 B)")
                      .arg(TelegramText::formatBytes(group.totalBytes))
                      .arg(group.totalBytes),
                  QStringLiteral("Time: ") + TelegramText::isoLocal(Clock::get().now())});
}
} // namespace

QCoro::Task<> TelegramService::getJobStatus(SettingsState settings, qint64 jobId)
{
    // The job of that id on the connection it runs on.
    const JobGroupInfoPtr group = groupNamedByJobId(jobId);
    // A null group means no group was found under that id; the user then gets a "not found" answer
    // rather than silence, and the pointer is not dereferenced.
    const QString text = group ? jobStatusText(jobId, *group) : kWarn + QStringLiteral(" Job not found: %1").arg(jobId);
    co_await sendTelegramMessage(settings, text);
}

QCoro::Task<> TelegramService::notifyHelp(SettingsState settings)
{
    co_await sendTelegramMessage(settings, helpText());
}

// The snapshot is dereferenced without a check, here and in the two methods below, so callers must
// pass one that holds settings. The kind of configuration error is not handed on; its message text
// still says what is missing.
QCoro::Task<NoticeSendResult> TelegramChatSender::notifyJobStarted(JobStartNotice notice, SettingsSnapshot settings)
{
    const TelegramSendResult r = co_await TelegramService::notifyJobStarted(notice, *settings);
    co_return NoticeSendResult{r.success, r.message};
}

QCoro::Task<NoticeSendResult> TelegramChatSender::notifyJobFinished(JobEndNotice notice, SettingsSnapshot settings)
{
    const TelegramSendResult r = co_await TelegramService::notifyJobFinished(notice, *settings);
    co_return NoticeSendResult{r.success, r.message};
}

QCoro::Task<NoticeSendResult> TelegramChatSender::notifyBatchJobFinished(BatchEndNotice notice,
                                                                         SettingsSnapshot settings)
{
    const TelegramSendResult r = co_await TelegramService::notifyBatchJobFinished(notice, *settings);
    co_return NoticeSendResult{r.success, r.message};
}

