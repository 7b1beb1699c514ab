#pragma once

#include "controller/jobs/job_run.h"

#include <QList>
#include <QPointer>

#include <qcoro6/qcoro/qcorotask.h>

class QWidget;

// The job manager's run action: records "on_run_sync", starts the job (a
// manual run) and then each child job in list order, whatever the first
// start gave; when the job itself was started and `context` is still shown,
// closes the topmost dialog (one over `context`'s window, else the dialog
// `context` is in) and shows "Job <title> started." for 3 s on the window
// beneath it.
QCoro::Task<> runSyncAndShowSnackBar(QPointer<QWidget> context, QPointer<QObject> ref, Job job, QList<Job> childJobs,
                                     bool withResync = false);

// Lets the job runner show its notices in the main page's snack bar; called
// once, when the root window is made.
void installJobRunnerHooks();
