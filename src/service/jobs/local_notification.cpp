/*
 * Builds the texts of the desktop notices for saved-job runs and hands them to the notification
 * service. The two builders only fill a CompletionNotice from their arguments, one for a finished
 * run and one for a refused run; showNotificationSyncCompleted joins body and lines and shows the
 * result.
 */
#include "service/jobs/local_notification.h"

#include "app_localizations.h"
#include "platform/desktop_notifications.h"

CompletionNotice buildCompletionNotice(const Job &job, const JobGroupInfo &group, const QString &source,
                                       const QString &destination, bool scheduledRun, const AppLocalizations &texts)
{
    CompletionNotice n;
    n.title = job.title().value_or(QString());
    QString sentence;
    // A job without a type counts as 0 and gets the default sentence.
    switch (job.type().value_or(0)) {
    case Job::deleteType:
        sentence = QStringLiteral("Completed delete ") + source;
        break;
    case Job::moveType:
        sentence = QStringLiteral("Completed move from %1 to %2").arg(source, destination);
        break;
    case Job::newFolderType:
        // A new folder has no source, so that argument stays empty.
        sentence = texts.completedSyncFromTo(destination, QString());
        break;
    default: // rename, sync, bisync, copy: {1} is the destination, {2} the source
        sentence = texts.completedSyncFromTo(destination, source);
        break;
    }
    n.body = sentence + QLatin1Char('\n');
    // The order decides: an unknown outcome comes first, because such a group may have counted no
    // errors and would read as a success, and errors outrank a dry run.
    const QString outcome = group.isOutcomeUnknown ? texts.outcomeUnknown()
                            : group.errors != 0    ? texts.error()
                            : group.isDryRun       ? texts.jobRanDry()
                                                   : texts.success();
    n.lines << texts.status() + QStringLiteral(": ") + outcome
            << texts.files() + QStringLiteral(": %1 / %2").arg(group.transfers).arg(group.totalTransfers)
            << texts.bytes() + QStringLiteral(": %1").arg(group.totalBytes)
            << texts.executionType() + QLatin1Char(' ') + (scheduledRun ? texts.scheduled() : texts.manual());
    n.payload = group.jobGroupIdString;
    return n;
}

CompletionNotice buildRefusalNotice(const Job &job, const QString &reason, bool scheduledRun,
                                    const AppLocalizations &texts)
{
    CompletionNotice n;
    n.title = job.title().value_or(QString());
    n.body = texts.jobRunRefused(n.title) + QLatin1Char('\n');
    n.lines << texts.status() + QStringLiteral(": ") + texts.error() << texts.refusalReason(reason)
            << texts.executionType() + QLatin1Char(' ') + (scheduledRun ? texts.scheduled() : texts.manual());
    return n;
}

QCoro::Task<> showNotificationSyncCompleted(CompletionNotice notice, QString seeDetailsLabel)
{
    DesktopNotifications &service = DesktopNotifications::instance();
    // Both builders end the body with a line break, so the first detail line starts on a line of
    // its own.
    const QString body = notice.body + notice.lines.join(QLatin1Char('\n'));
    const QList<QPair<QString, QString>> actions{{seeDetailsActionId(), seeDetailsLabel}};
    co_await service.show(notice.title, body, notice.payload, notice.payload, actions);
}
