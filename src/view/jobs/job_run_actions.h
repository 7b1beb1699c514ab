#pragma once

#include "controller/jobs/job_run.h"

#include <QList>
#include <QPointer>

#include <qcoro6/qcoro/qcorotask.h>

class QWidget;

// After the job manager started `job`, while `context` is still shown:
// closes the topmost dialog (one over `context`'s window, else the dialog
// `context` is in) and shows "Job <title> started." for 3 s on the window
// beneath it.
void showJobStartedNotice(QPointer<QWidget> context, const Job &job);

// Lets the job runner show its notices in the main page's snack bar; called
// once, when the root window is made.
void installJobRunnerHooks();
