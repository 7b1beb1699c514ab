#include "view/jobs/job_run_actions.h"

#include "controller/fetch_remote_list.h"
#include "controller/jobs/job_run.h"
#include "l10n/localization_scope.h"
#include "util/analytics/usage_data_collector.h"
#include "view/components/dialog_host.h"
#include "view/components/snack_bar.h"
#include "view/theme/app_theme.h"

#include <QDialog>
#include <QJsonObject>
#include <QPointer>
#include <QWidget>

QCoro::Task<> runSyncAndShowSnackBar(QPointer<QWidget> context, QPointer<QObject> ref, Job job, QList<Job> childJobs,
                                     bool withResync)
{
    const FetchRemoteList &remotes = FetchRemoteList::instance();
    UsageDataCollector::instance().logEvent(
        QStringLiteral("on_run_sync"),
        QJsonObject{{QStringLiteral("src"), remotes.getRemoteType(job.srcRemote().value_or(QString())).value_or(QString())},
                    {QStringLiteral("dst"), remotes.getRemoteType(job.dstRemote().value_or(QString())).value_or(QString())},
                    {QStringLiteral("1_to_n"), !childJobs.isEmpty()}});
    const bool started = co_await JobRunner::runJob(job, ref, false, withResync);
    for (const Job &child : childJobs)
        co_await JobRunner::runJob(child, ref, false, withResync);
    if (!started || !context)
        co_return;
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
}
