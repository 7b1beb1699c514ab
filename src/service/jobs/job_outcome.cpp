/*
 * Turns what is known of a job's end into the records shown and sent about it. One path starts
 * from a job group's counters and flags and yields the history row and the email status; the other
 * starts from the raw text of an rclone run and yields error details. In the second path,
 * collectRunResult scans the JSON objects for error entries and then asks commandRefusal whether
 * the command itself was turned down. Nothing is kept between calls except the compiled regular
 * expressions.
 */
#include "service/jobs/job_outcome.h"

#include "util/json_util.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

// Hours may have any number of digits, and minutes and seconds are not limited to 59: "1:02:03"
// gives 3600 + 120 + 3 = 3723. Text of any other form counts as 0, the same as no elapsed time.
qint64 elapsedSecondsFromDisplay(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^(\\d+):(\\d{1,2}):(\\d{1,2})$"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch())
        return 0;
    return m.captured(1).toLongLong() * 3600 + m.captured(2).toLongLong() * 60 + m.captured(3).toLongLong();
}

// The first matching case wins: no group, cancelled, outcome unknown, no errors, errors. Failure
// details are written only where there is something to say, so in the other cases the row keeps
// those it came with.
void completeHistoryRow(History &row, const JobGroupInfo *group)
{
    if (!group) {
        row.setElapsedTime(0);
        row.setStatus(QStringLiteral("unknown"));
        row.setNumBytes(0);
        row.setNumFiles(0);
        return;
    }
    // Set before the cases below, so cancelled, unknown and failed runs also keep the time, bytes
    // and files counted so far.
    row.setElapsedTime(elapsedSecondsFromDisplay(group->transferTimeDisplay()));
    row.setNumBytes(group->totalBytes);
    row.setNumFiles(group->totalTransfers);
    if (group->isCancelJob) {
        row.setStatus(QStringLiteral("error"));
        row.setFailureDetails(QStringLiteral("Cancelled"));
        return;
    }
    if (group->isOutcomeUnknown) {
        // rclone forgot the job before its end was seen, or its rclone
        // stopped answering or was restarted first: no outcome is known.
        row.setStatus(QStringLiteral("unknown"));
        if (!group->lastError.isEmpty())
            row.setFailureDetails(group->lastError);
        return;
    }
    if (group->errors < 1) {
        if (group->isDryRun) {
            // What rclone counted was only looked at.
            row.setStatus(QStringLiteral("dry run"));
            row.setNumBytes(0);
            row.setNumFiles(0);
            return;
        }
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
    // Errors tied to single items take precedence; the group's last error is used only when no
    // item carries one.
    row.setFailureDetails(lines.isEmpty() ? QStringLiteral("Failure detail: ") + group->lastError
                                          : lines.join(QLatin1Char('\n')));
}

// An unknown outcome is tested before a cancel, so a group with both flags reports unknown.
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
    // With errors present, 3 of 10 transfers is partial, while 0 of 10 or 10 of 10 falls through
    // to failed.
    if (group.transfers > 0 && group.transfers < group.totalTransfers)
        return JobCompletionEmailStatus::partial;
    return JobCompletionEmailStatus::failed;
}

// Returns nullopt unless the last JSON object has a non-empty "error" and the path "core/command".
// Text that does not parse gives an empty object and so ends the same way.
std::optional<QString> commandRefusal(const QString &output)
{
    const QStringList objects = extractJsonStrings(output);
    if (objects.isEmpty())
        return std::nullopt;
    const QJsonObject last = QJsonDocument::fromJson(objects.last().toUtf8()).object();
    const QString exit = last.value(QLatin1String("error")).toString();
    if (exit.isEmpty() || last.value(QLatin1String("path")).toString() != QLatin1String("core/command"))
        return std::nullopt;
    // What rclone printed outside its JSON objects: its plain error lines,
    // its usage text and its fatal log line.
    QString plain = output;
    for (const QString &object : objects) {
        // Removes one occurrence per object, so an object printed twice is taken out by its two
        // list entries.
        const qsizetype at = plain.indexOf(object);
        if (at >= 0)
            plain.remove(at, object.size());
    }
    static const QRegularExpression stamp(QStringLiteral("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} (.+)$"));
    QStringList lines;
    QStringList said; // what each kept line says after its first ": "
    for (const QString &raw : plain.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        QString kept;
        if (line.startsWith(QLatin1String("Error: ")))
            kept = line;
        else if (const QRegularExpressionMatch m = stamp.match(line); m.hasMatch())
            kept = m.captured(1).trimmed();
        // Debug lines are no error, and may echo what rclone read from its
        // environment (the rc password).
        if (kept.startsWith(QLatin1String("DEBUG : ")))
            continue;
        if (kept.isEmpty())
            continue;
        // "Error: unknown flag: --x" and "Fatal error: unknown flag: --x"
        // say the same once.
        const QString core = kept.section(QStringLiteral(": "), 1);
        if (!core.isEmpty() && said.contains(core))
            continue;
        // Recorded only for kept lines, so the first wording of a message stays. A line without ":
        // " has an empty core and is never treated as a repeat.
        said.append(core);
        lines.append(kept);
    }
    // The command's own error goes last, so the result has at least one line even when no plain
    // line was kept.
    lines.append(exit);
    return lines.join(QLatin1Char('\n'));
}

RunResult collectRunResult(const QString &text)
{
    RunResult result;
    for (const QString &objectText : extractJsonStrings(text)) {
        if (objectText.trimmed().isEmpty())
            continue;
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(objectText.toUtf8(), &parseError);
        if (parseError.error != QJsonParseError::NoError) {
            // An unreadable object marks the run as failed without adding a detail, and later
            // objects are not read; the refusal check below still sees the whole text.
            result.error = true;
            break;
        }
        const QJsonObject o = doc.object();
        if (o.value(QLatin1String("level")).toString() == QLatin1String("error")) {
            result.details << o.value(QLatin1String("msg")).toString();
            result.error = true;
        }
    }
    if (const std::optional<QString> refused = commandRefusal(text)) {
        result.details << *refused;
        result.error = true;
    }
    return result;
}
