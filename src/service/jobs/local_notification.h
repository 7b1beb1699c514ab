#pragma once

#include "db/job.h"
#include "model/job_group_info.h"

#include <QString>
#include <QStringList>

#include <qcoro6/qcoro/qcorotask.h>

class AppLocalizations;

// The desktop notice of a finished saved-job run: its title (the job's
// title), a sentence by job type, four detail lines (status, files, bytes,
// execution type) and the payload "job/<rclone job id>" that a click on the
// notice or its "See details" button hands back to the main page.
struct CompletionNotice {
    QString title;
    QString body;
    QStringList lines;
    QString payload;
};

// The notice of a run of `job` that `group` reports finished; `source` and
// `destination` are the runner's location texts.
CompletionNotice buildCompletionNotice(const Job &job, const JobGroupInfo &group, const QString &source,
                                       const QString &destination, bool scheduledRun, const AppLocalizations &texts);

// The notice of a run of `job` refused before anything was sent: the
// refusal's title, the reason and the execution type; no payload.
CompletionNotice buildRefusalNotice(const Job &job, const QString &reason, bool scheduledRun,
                                    const AppLocalizations &texts);

// The action id of the notice's button.
inline QString seeDetailsActionId()
{
    return QStringLiteral("syncDetails");
}

// Shows the notice through the desktop notification service: a click on its
// body reports the payload as action id, its button "syncDetails"; both
// carry the payload. `seeDetailsLabel` is the button's label.
QCoro::Task<> showNotificationSyncCompleted(CompletionNotice notice, QString seeDetailsLabel);
