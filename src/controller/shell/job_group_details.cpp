/*
 * Turns a stored job group and its transferred files into finished display text, so a view only
 * has to lay out the rows. Both row builders send their dates through one formatter and their
 * sizes through the shared byte-size text. Missing text, types and dates become one common
 * placeholder, while missing counts and sizes are shown as zero. Nothing is kept between calls.
 */
#include "controller/shell/job_group_details.h"

#include "l10n/localization_scope.h"
#include "util/file_size_formatter.h"

#include <QLocale>
#include <QRegularExpression>


namespace {
const QString kNotAvailable = QStringLiteral("N/A");

// The locale's numeric date with a four-digit year.
QString numericDatePattern(const QLocale &locale)
{
    QString pattern = locale.dateFormat(QLocale::ShortFormat);
    // A run of y's is replaced as a whole, so "M/d/yy" becomes "M/d/yyyy"; a pattern that already
    // has four is left alone.
    if (!pattern.contains(QLatin1String("yyyy")))
        pattern.replace(QRegularExpression(QStringLiteral("y+")), QStringLiteral("yyyy"));
    return pattern;
}
} // namespace

QString JobGroupDetails::capitalizeFirst(const QString &text)
{
    // front() needs a non-empty string, so empty text is returned as it is.
    return text.isEmpty() ? text : text.front().toUpper() + text.mid(1);
}

QString JobGroupDetails::dateTimeText(const std::optional<QString> &iso)
{
    const std::optional<QDateTime> time = parseIsoDateTime(iso);
    if (!time)
        return kNotAvailable;
    // Date and time are both taken from the converted value, so the day can differ from the stored
    // one: 23:30 UTC reads 01:30 on the next day at UTC+2.
    const QDateTime local = time->toLocalTime();
    const QLocale locale;
    return locale.toString(local.date(), numericDatePattern(locale)) + QLatin1Char(' ')
        + local.time().toString(QStringLiteral("HH:mm:ss"));
}

QList<JobGroupDetails::Row> JobGroupDetails::infoRows(const DbJobGroupInfo &g)
{
    const AppLocalizations &t = AppLocalizations::of();
    // A null string inside a filled optional counts as missing too; an empty but non-null one is
    // shown empty.
    const auto text = [](const std::optional<QString> &v) { return v && !v->isNull() ? *v : kNotAvailable; };
    QString type = kNotAvailable;
    if (const std::optional<JobGroupType> member = g.jobGroupTypeEnum()) {
        type = *member == JobGroupType::none ? QStringLiteral("None") : capitalizeFirst(jobGroupTypeText(*member));
    }
    QString transferTime = kNotAvailable;
    if (const std::optional<double> seconds = g.transferTime())
        transferTime = QString::number(*seconds, 'f', 2) + QLatin1Char('s');
    const qint64 errors = g.errors().value_or(0);
    // Remote and path are joined by a colon, so "gdrive" and "docs" give "gdrive:docs", and the
    // colon stays when either is missing.
    return {
        {t.jobGroupID(), text(g.jobGroupIdString()), false},
        {t.jobType(), type, false},
        {t.source(), g.srcRemote().value_or(QString()) + QLatin1Char(':') + g.srcPath().value_or(QString()), false},
        {t.destination(), g.dstRemote().value_or(QString()) + QLatin1Char(':') + g.dstPath().value_or(QString()),
         false},
        {t.startTime(), dateTimeText(g.startTime()), false},
        {t.totalSize(), readableFileSize(g.totalBytes().value_or(0)), false},
        {t.filesTransferred(),
         QString::number(g.transfers().value_or(0)) + QStringLiteral(" / ") + QString::number(g.totalTransfers().value_or(0)),
         false},
        {t.transferTime(), transferTime, false},
        {t.errors(), QString::number(errors), errors > 0},
    };
}

QList<JobGroupDetails::FileRow> JobGroupDetails::fileRows(const QList<DbTransferredItem> &files)
{
    QList<FileRow> rows;
    for (const DbTransferredItem &f : files) {
        FileRow row;
        row.name = f.name().value_or(kNotAvailable);
        const QString error = f.error().value_or(QString());
        row.hasError = !error.isEmpty();
        // The error goes on a second line of the tooltip; without one the tooltip is just the
        // name.
        row.tooltip = row.name + (row.hasError ? QStringLiteral("\nError: ") + error : QString());
        row.size = readableFileSize(f.size().value_or(0));
        row.startedAt = dateTimeText(f.started_at());
        row.completedAt = dateTimeText(f.completed_at());
        rows << row;
    }
    return rows;
}
