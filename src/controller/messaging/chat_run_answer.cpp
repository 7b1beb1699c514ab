/*
 * Turns the job runner's two signals into one awaitable answer, filtered by job id. The answer is
 * stored as well as signalled, so wait() also works when it came first.
 */
#include "controller/messaging/chat_run_answer.h"

#include "controller/jobs/job_run.h"

#include <QPointer>

#include <qcoro6/qcoro/qcorosignal.h>

ChatRunAnswer::ChatRunAnswer(qint64 jobId)
{
    connect(&JobRunner::instance(), &JobRunner::runAccepted, this, [this, jobId](qint64 id, qint64, qint64) {
        if (id == jobId)
            settle(true);
    });
    connect(&JobRunner::instance(), &JobRunner::runNotAccepted, this, [this, jobId](qint64 id) {
        if (id == jobId)
            settle(false);
    });
}

QCoro::Task<std::optional<bool>> ChatRunAnswer::wait(Ms limit)
{
    if (answer)
        co_return answer;
    QPointer<ChatRunAnswer> self(this);
    // The time limit wakes the await through the same signal but leaves `answer` empty, which is
    // how a timeout becomes nullopt.
    const auto timer = Clock::get().callLater(limit, this, [this] { Q_EMIT settled(); });
    co_await qCoro(this, &ChatRunAnswer::settled);
    if (!self)
        co_return std::nullopt;
    Clock::get().cancel(timer);
    co_return answer;
}

void ChatRunAnswer::settle(bool accepted)
{
    // The first answer stands; a later signal for the same job changes nothing.
    if (answer)
        return;
    answer = accepted;
    Q_EMIT settled();
}
