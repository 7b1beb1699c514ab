#pragma once

#include "controller/jobs/task_scheduler.h"

#include <QDateTime>
#include <QString>

#include <qcoro6/qcoro/qcorotask.h>

// The end-of-run messages of a batch job.
class BatchNotifications {
public:
    // Whole hours (at least two digits, more when needed), minutes and
    // seconds joined by ":"; a negative span counts as none.
    static QString formatDuration(const QDateTime &start, const QDateTime &end);

    // Sends the run's end on every channel switched on in the current
    // settings, one after another: Telegram, Slack, Discord, then the
    // e-mail when completion e-mails are on and recipients are set. A
    // channel that fails (or throws) is logged and passed over. Chat
    // messages know only success or failure; the e-mail also gets the
    // cancel and the failed step.
    static QCoro::Task<> sendBatchJobCompletionNotifications(BatchRunReport report);
};
