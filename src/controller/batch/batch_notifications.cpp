/*
 * Turns the report of an ended batch run into one notice and hands that same notice to the chat
 * senders and then to the mail sender. The settings are read once at the start, so a change made
 * while messages go out affects none of them. The sends share nothing but the notice and this
 * snapshot, and each has its own try block, so a failure in one leaves the next untouched.
 */
#include "controller/batch/batch_notifications.h"

#include "controller/shared_state/settings_controller.h"
#include "util/dprint.h"
#include "util/duration_text.h"
#include "service/messaging/job_notice_senders.h"

#include <exception>

using namespace Qt::StringLiterals;

QString BatchNotifications::formatDuration(const QDateTime &start, const QDateTime &end)
{
    // Whole seconds only: 90,999 ms is cut to 90 s, which reads as 00:01:30.
    return hhmmssText(start.msecsTo(end) / 1000);
}

QCoro::Task<> BatchNotifications::sendBatchJobCompletionNotifications(BatchRunReport report)
{
    const SettingsSnapshot settings = SettingsController::instance().state();
    const QString stamp = u"yyyy-MM-dd HH:mm:ss"_s;
    BatchEndNotice notice;
    notice.batchName = report.batchJobName.isEmpty() ? u"Batch Job"_s : report.batchJobName;
    notice.elapsedText = formatDuration(report.startTime, report.endTime);
    notice.endText = report.endTime.toString(stamp);
    notice.startText = report.startTime.toString(stamp);
    notice.executionLog = report.executionLog;
    notice.stepsCompleted = report.stepsCompleted;
    notice.success = report.success;
    notice.totalSteps = report.totalSteps;
    notice.cancelled = report.cancelled;
    notice.failedStep = report.failedStepId;

    for (ChatChannel channel : {ChatChannel::telegram, ChatChannel::slack, ChatChannel::discord}) {
        if (!JobNoticeSenders::isChatEnabled(channel, *settings))
            continue;
        // A channel can be on in the settings and still have no sender; it is then passed over
        // without a log line.
        const auto sender = JobNoticeSenders::chatSender(channel);
        if (!sender)
            continue;
        try {
            const NoticeSendResult sent = co_await sender->notifyBatchJobFinished(notice, settings);
            if (!sent.success)
                appLogDebug(u"%1 batch job message not sent: %2"_s.arg(JobNoticeSenders::channelName(channel),
                                                                       sent.message));
        } catch (const std::exception &e) {
            appLogDebug(u"%1 batch job message failed: %2"_s.arg(JobNoticeSenders::channelName(channel),
                                                                  QString::fromUtf8(e.what())));
        }
    }

    // Returning here ends the whole send, so anything added below this point is reached only when
    // the mail is wanted.
    if (!settings->notifyJobCompletion || settings->notificationRecipients.isEmpty())
        co_return;
    const auto mail = JobNoticeSenders::emailSender();
    if (!mail)
        co_return;
    try {
        const NoticeSendResult sent = co_await mail->sendBatchJobCompletionEmail(notice, settings);
        if (!sent.success)
            appLogDebug(u"Batch job e-mail not sent: "_s + sent.message);
    } catch (const std::exception &e) {
        appLogDebug(u"Batch job e-mail failed: "_s + QString::fromUtf8(e.what()));
    }
}
