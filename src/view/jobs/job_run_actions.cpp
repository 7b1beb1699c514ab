#include "view/jobs/job_run_actions.h"

#include "controller/jobs/job_run.h"
#include "l10n/localization_scope.h"
#include "view/components/dialog_host.h"
#include "view/components/dlg_util.h"
#include "view/components/snack_bar.h"
#include "view/theme/app_theme.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

void showJobStartedNotice(QPointer<QWidget> context, const Job &job)
{
    if (!context)
        return;
    // The topmost dialog goes: one opened over the context's window, else
    // the dialog the context itself is in (the job manager). The notice then
    // shows on what is left beneath it.
    QDialog *top = DialogHost::topDialog(context);
    if (!top)
        top = qobject_cast<QDialog *>(context->window());
    QPointer<QWidget> beneath = context.data();
    if (top) {
        beneath = top->parentWidget() ? top->parentWidget()->window() : MainPageContext::get();
        DialogHost::closeDialog(top);
    }
    if (beneath)
        showSnackBar(beneath, AppLocalizations::of().jobStartedMessage(job.title().value_or(QString())),
                     currentTheme().secondary, std::chrono::milliseconds(3000));
}

void installJobRunnerHooks()
{
    JobRunner::snackBarHook() = [](const QString &text, Ms duration) {
        showSnackBar(MainPageContext::get(), text, currentTheme().inverseSurface, duration);
    };
    // A refused run is no network failure: its own dialog, which the
    // network-error setting does not hide.
    JobRunner::refusalHook() = [](const QString &title, const QString &reason) {
        if (QWidget *page = MainPageContext::get())
            showAlertDialog(AppLocalizations::of().ok(), reason, page, title);
    };
}
