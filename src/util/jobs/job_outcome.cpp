/*
 * Derives what is stored and reported about a finished run. completeHistoryRow and emailStatusOf
 * each read the same job group on their own, while collectRunResult works from a command's log
 * text alone.
 */
#include "util/jobs/job_outcome.h"

#include "util/json_util.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

// "26:00:05" gives 26 * 3600 + 5 = 93605.
qint64 elapsedSecondsFromDisplay(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^(\\d+):(\\d{1,2}):(\\d{1,2})$"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch())
        return 0;
    return m.captured(1).toLongLong() * 3600 + m.captured(2).toLongLong() * 60 + m.captured(3).toLongLong();
}

void completeHistoryRow(History &row, const JobGroupInfo *group)
{
    if (!group) {
        row.setElapsedTime(0);
        row.setStatus(QStringLiteral("unknown"));
        row.setNumBytes(0);
        row.setNumFiles(0);
        return;
    }
    // Time and counts are set before the outcome is chosen, so cancelled and unknown runs keep
    // them too.
    row.setElapsedTime(elapsedSecondsFromDisplay(group->transferTimeDisplay()));
    row.setNumBytes(group->totalBytes);
    row.setNumFiles(group->totalTransfers);
    if (group->isCancelJob) {
        row.setStatus(QStringLiteral("error"));
        row.setFailureDetails(QStringLiteral("Cancelled"));
        return;
    }
    if (group->isOutcomeUnknown) {
        // rclone forgot the job before its end was seen, or another
        // connection was chosen while it ran: no outcome is known.
        row.setStatus(QStringLiteral("unknown"));
        if (!group->lastError.isEmpty())
            row.setFailureDetails(group->lastError);
        return;
    }
    // Neither a completed run nor a missing group writes failureDetails; the row keeps what it
    // held.
    if (group->errors < 1) {
        row.setStatus(QStringLiteral("completed"));
        return;
    }
    row.setStatus(QStringLiteral("error"));
    QStringList lines;
    for (const TransferredItem &item : group->transferredItemMap) {
        const QString error = item.error.value_or(QString());
        if (!error.isEmpty())
            lines << item.name.value_or(QString()) + QStringLiteral(" : ") + error;
    }
    // Errors can be counted without any file carrying one; the group's last error then stands in.
    row.setFailureDetails(lines.isEmpty() ? QStringLiteral("Failure detail: ") + group->lastError
                                          : lines.join(QLatin1Char('\n')));
}

JobCompletionEmailStatus emailStatusOf(const JobGroupInfo &group)
{
    if (group.isOutcomeUnknown)
        return JobCompletionEmailStatus::unknown;
    if (group.isCancelJob)
        return JobCompletionEmailStatus::cancelled;
    if (group.errors < 1)
        return JobCompletionEmailStatus::success;
    if (group.totalTransfers < 1)
        return JobCompletionEmailStatus::failed;
    // Reached only with errors. Of 10 files, 7 transferred is partial; 0 or all 10 falls through
    // to failed.
    if (group.transfers > 0 && group.transfers < group.totalTransfers)
        return JobCompletionEmailStatus::partial;
    return JobCompletionEmailStatus::failed;
}

RunResult collectRunResult(const QString &text)
{
    RunResult result;
    for (const QString &objectText : extractJsonStrings(text)) {
        // Blank pieces are skipped because an empty text does not decode and would mark the run as
        // failed.
        if (objectText.trimmed().isEmpty())
            continue;
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(objectText.toUtf8(), &parseError);
        if (parseError.error != QJsonParseError::NoError) {
            result.error = true;
            // Details gathered before the undecodable piece are kept.
            break;
        }
        // JSON that is not an object gives an empty object here, has no level and is passed over.
        const QJsonObject o = doc.object();
        if (o.value(QLatin1String("level")).toString() == QLatin1String("error")) {
            result.details << o.value(QLatin1String("msg")).toString();
            result.error = true;
        }
    }
    return result;
}
