#pragma once

#include "db/db_job_group_info.h"

#include <QList>
#include <QString>

#include <optional>

// What the job-group details dialog shows of one stored job group. Sizes
// use the shared byte-size text, so an unknown size (-1) shows as "-1".
class JobGroupDetails {
public:
    struct Row {
        QString label; // localised, without the ": "
        QString value; // "N/A" when missing
        bool isError = false; // the value is drawn in red
    };
    struct FileRow {
        QString name;
        QString tooltip;
        QString size;
        QString startedAt;
        QString completedAt;
        bool hasError = false;
    };

    static QString capitalizeFirst(const QString &text);
    // A stored date and time in the locale's numeric date and the 24-hour
    // time with seconds; "N/A" when absent or no date.
    static QString dateTimeText(const std::optional<QString> &iso);

    static QList<Row> infoRows(const DbJobGroupInfo &group);
    static QList<FileRow> fileRows(const QList<DbTransferredItem> &files);
};
