#pragma once

#include <QObject>
#include <QString>

#include <functional>

// The alert of a job: its failure, its cancellation, or a refusal to start
// it (a place the guard refuses, a start rclone refuses). Its own dialog,
// titled for what happened and worded in the user's language; the
// network-error setting and its "don't show again" have nothing to do with
// it. One shows at a time and the others wait their turn: none is dropped.
// The view layer fills openHook and calls closed() when the dialog closes.
class JobAlert {
public:
    using OpenHook = std::function<void(QObject *ref, const QString &title, const QString &message)>;
    static OpenHook &openHook();

    // Shows the alert over the screen of `ref` (the main page when that is
    // gone or null), or queues it behind the one showing.
    static void show(QObject *ref, const QString &title, const QString &message);
    static bool isShowing();
    static int waitingCount();
    // The alert showing closed (in any way): the next one waiting opens.
    static void closed();
    // Forgets the alert showing and those waiting (tests).
    static void reset();
};
