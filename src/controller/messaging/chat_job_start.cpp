/*
 * Starts a saved job for a chat command and turns the result into a reply. start() makes its
 * checks in order and leaves at the first that fails, before anything is sent; then it starts the
 * job, waits for rclone's answer through ChatRunAnswer and starts the child jobs. The outcome
 * returned describes the main job alone, and answerText() maps it to wording.
 */
#include "controller/messaging/chat_job_start.h"

#include "controller/messaging/chat_run_answer.h"
#include "controller/connection_controller.h"
#include "controller/jobs/job_run.h"
#include "controller/shared_state/api_call_log_notifier.h"
#include "db/history.h"
#include "util/dprint.h"

#include <QPointer>

#include <memory>

namespace ChatJobStart {

QCoro::Task<ChatJobStartOutcome> start(Job picked, QString logName, Ms answerWait, ChatJobStartWatch watch)
{
    const QString listedTitle = picked.title().value_or(QString());
    const Job job = co_await Job::get(picked.id().value_or(-1));
    const QString title = job.title().value_or(listedTitle);
    if (!job.id())
        co_return ChatJobStartOutcome{ChatJobStartOutcome::gone, listedTitle};
    const ConnectionInfoPtr selected = ConnectionController::instance().selectedConnection();
    // With no connection selected this is nullopt, which matches just the jobs saved without a
    // connection name.
    const std::optional<QString> owner = selected ? std::optional<QString>(selected->displayName) : std::nullopt;
    if (job.connectionName() != owner || job.isChildJob() == QLatin1String("true"))
        co_return ChatJobStartOutcome{ChatJobStartOutcome::otherConnection, title};
    if (co_await History::isJobRunning(*job.id()))
        co_return ChatJobStartOutcome{ChatJobStartOutcome::alreadyRunning, title};
    appLogInfo(QStringLiteral("Task running for job: ") + title);
    const QList<Job> children = co_await Job::getChildJobs(job);
    // Holds `watch` by reference across the awaits below; that works because `watch` is a by-value
    // parameter and lives in the coroutine's frame.
    const auto starting = [&watch](const Job &run) {
        if (watch.starting)
            watch.starting(run);
    };
    const auto notStarted = [&watch](const Job &run) {
        if (watch.notStarted && run.id())
            watch.notStarted(*run.id());
    };
    starting(job);
    auto answer = std::make_unique<ChatRunAnswer>(*job.id());
    const bool sent = co_await JobRunner::runJob(job, QPointer<QObject>(GlobalWidgetRef::get()));
    std::optional<bool> accepted;
    if (sent)
        accepted = co_await answer->wait(answerWait);
    answer.reset();
    // An empty `accepted` does not equal false, so a run without an answer in time is not reported
    // here: rclone may still accept it, and its reports need their destination.
    if (!sent || accepted == false)
        notStarted(job);
    // Extra destinations are started even when the main run was refused or unanswered. For them
    // just the runner's own refusal is noticed; rclone's answer is not awaited.
    for (const Job &child : children) {
        starting(child);
        const bool childSent = co_await JobRunner::runJob(child, QPointer<QObject>(GlobalWidgetRef::get()));
        if (!childSent) {
            notStarted(child);
            appLogError(logName + QStringLiteral(": extra destination of \"%1\" not started").arg(title));
        }
    }
    // Must come before the tests of `accepted`: an unsent run leaves it empty too and would
    // otherwise be reported as noAnswer.
    if (!sent)
        co_return ChatJobStartOutcome{ChatJobStartOutcome::notStarted, title};
    if (accepted == false)
        co_return ChatJobStartOutcome{ChatJobStartOutcome::refused, title};
    if (!accepted)
        co_return ChatJobStartOutcome{ChatJobStartOutcome::noAnswer, title};
    co_return ChatJobStartOutcome{ChatJobStartOutcome::started, title};
}

// `gone` and `started` are returned untouched, without `warn` or `title`. In the others arg()
// applies to the literal alone, so a percent sign in `warn` is left as it is.
QString answerText(ChatJobStartOutcome::Kind kind, const QString &title, const QString &warn, const QString &gone,
                   const QString &started)
{
    switch (kind) {
    case ChatJobStartOutcome::gone:
        return gone;
    case ChatJobStartOutcome::otherConnection:
        return warn + QStringLiteral(" Job \"%1\" does not belong to the selected connection.").arg(title);
    case ChatJobStartOutcome::alreadyRunning:
        return warn + QStringLiteral(" Job \"%1\" is already running.").arg(title);
    case ChatJobStartOutcome::notStarted:
        return warn + QStringLiteral(" Job \"%1\" could not be started.").arg(title);
    case ChatJobStartOutcome::refused:
        return warn + QStringLiteral(" rclone did not accept job \"%1\".").arg(title);
    case ChatJobStartOutcome::noAnswer:
        return warn + QStringLiteral(" Job \"%1\" was sent, but rclone has not answered yet.").arg(title);
    case ChatJobStartOutcome::started:
        return started;
    }
    return {};
}

} // namespace ChatJobStart

