/*
 * Shows workflow and task failures, all through showWorkflowError(), which names the alert dialog
 * it gets.
 */
#include "view/components/workflow_errors.h"

#include "l10n/localization_scope.h"
#include "view/components/dlg_util.h"

#include <QDialog>

QDialog *showWorkflowError(QWidget *where, const WorkflowError &error)
{
    QDialog *dialog = showAlertDialog(AppLocalizations::of().ok(), error.message, where, error.title);
    dialog->setObjectName(QStringLiteral("workflowError"));
    return dialog;
}

void showWorkflowErrors(Workflow *workflow, QWidget *where)
{
    // `where` as the context ends the connection with it, so the lambda's raw pointer stays valid.
    QObject::connect(workflow, &Workflow::failed, where,
                     [where](const WorkflowError &error) { showWorkflowError(where, error); });
}

void showTaskFailure(QWidget *where, const QString &reason)
{
    // startUserTask passes null once its widget is gone.
    if (!where)
        return;
    const AppLocalizations &l = AppLocalizations::of();
    showWorkflowError(where, WorkflowError{l.error(), l.actionFailed(reason)});
}
