#pragma once

#include "controller/workflow.h"

#include <QPointer>
#include <QString>

#include <utility>

class QDialog;
class QWidget;

// The one way a workflow's refusal or failure is shown (see
// controller/workflow.h): a message dialog over `where`, titled with the
// error's title, holding its message and an OK button. The dialog is named
// "workflowError"; opened over a dialog that closes first, it stays on the
// window below.
QDialog *showWorkflowError(QWidget *where, const WorkflowError &error);
// Shows every failed() of `workflow` over `where` while `where` lives.
void showWorkflowErrors(Workflow *workflow, QWidget *where);

// What a task started by startUserTask shows when it throws: "Error" and
// actionFailed(reason) over `where`.
void showTaskFailure(QWidget *where, const QString &reason);

// Starts `task`, an action the user started in `where` (a button's action, a
// load when `where` opens), with nobody awaiting it. A failure is written to
// the application log as "<what> failed: <reason>" (`what` in English) and,
// while `where` lives, shown over it; `onDone` gets the result while `where`
// lives.
template <typename T, typename Done = started_task_detail::NoResult>
void startUserTask(QWidget *where, const QString &what, QCoro::Task<T> &&task, Done onDone = {})
{
    QPointer<QWidget> place(where);
    startTask(
        std::move(task), where, what, [place](const QString &reason) { showTaskFailure(place, reason); },
        std::move(onDone));
}
