#pragma once

#include "util/dprint.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

#include <qcoro6/qcoro/qcorotask.h>

// A QCoro task starts when it is called and runs on when its caller drops it;
// what it throws then reaches nobody. A task nobody awaits (a button's action,
// a load when a screen opens, background work) is therefore started with
// startTask (in a dialog: startUserTask, view/components/workflow_errors.h),
// never discarded: the build refuses a discarded task
// (cmake/DiscardedTasks.cmake).

// The text of an exception, for the user and the log.
inline QString exceptionText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

namespace started_task_detail {
template <typename T, typename Done>
QCoro::Task<> watch(QCoro::Task<T> task, QPointer<QObject> context, QString what,
                    std::function<void(const QString &)> onFailure, Done onDone)
{
    QString failure;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            if (context)
                onDone();
        } else {
            T value = co_await std::move(task);
            if (context)
                onDone(std::move(value));
        }
        co_return;
    } catch (const std::exception &e) {
        failure = exceptionText(e);
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    appLogError(what + QStringLiteral(" failed: ") + failure);
    if (context && onFailure)
        onFailure(failure);
}

struct NoResult {
    template <typename... A>
    void operator()(A &&...) const
    {
    }
};
} // namespace started_task_detail

// Starts `task` with nobody awaiting it. Whatever it throws is written to the
// application log as "<what> failed: <reason>" (`what` in English) and, while
// `context` lives, the reason goes to `onFailure`; a result goes to `onDone`
// while `context` lives.
template <typename T, typename Done = started_task_detail::NoResult>
void startTask(QCoro::Task<T> &&task, QObject *context, const QString &what,
               std::function<void(const QString &)> onFailure, Done onDone = {})
{
    // The one place a task is let go: the watching task ends on its own and
    // throws nothing.
    static_cast<void>(started_task_detail::watch<T, Done>(std::move(task), QPointer<QObject>(context), what,
                                                          std::move(onFailure), std::move(onDone)));
}

// Starts background work nobody waits for and nobody is to be told about:
// whatever it throws is written to the application log as
// "<what> failed: <reason>".
template <typename T>
void startTask(QCoro::Task<T> &&task, const QString &what)
{
    startTask(std::move(task), nullptr, what, {});
}
