#include "controller/shared_state/job_alert.h"

#include "controller/shared_state/api_call_log_notifier.h"

#include <QCoreApplication>
#include <QList>
#include <QPointer>

namespace {
struct Waiting {
    QPointer<QObject> ref;
    QString title;
    QString message;
};

bool g_showing = false;

QList<Waiting> &waiting()
{
    static QList<Waiting> list;
    return list;
}

void open(const Waiting &alert)
{
    const JobAlert::OpenHook &hook = JobAlert::openHook();
    if (!hook)
        return; // no view to show it in
    // A screen that went meanwhile hands its alerts to the main page;
    // before there is one, nothing can show them.
    QObject *ref = alert.ref ? alert.ref.data() : GlobalWidgetRef::get();
    if (!ref)
        return;
    g_showing = true;
    hook(ref, alert.title, alert.message);
}
} // namespace

JobAlert::OpenHook &JobAlert::openHook()
{
    static OpenHook hook;
    return hook;
}

void JobAlert::show(QObject *ref, const QString &title, const QString &message)
{
    const Waiting alert{ref, title, message};
    if (g_showing) {
        waiting().append(alert);
        return;
    }
    open(alert);
}

bool JobAlert::isShowing()
{
    return g_showing;
}

int JobAlert::waitingCount()
{
    return int(waiting().size());
}

void JobAlert::closed()
{
    g_showing = false;
    if (waiting().isEmpty())
        return;
    // After the closing dialog has gone, so the next one stands where it stood.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            while (!g_showing && !waiting().isEmpty())
                open(waiting().takeFirst());
        },
        Qt::QueuedConnection);
}

void JobAlert::reset()
{
    g_showing = false;
    waiting().clear();
}
