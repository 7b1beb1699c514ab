#pragma once

#include "db/job.h"
#include "util/clock.h"

#include <QString>

#include <functional>

#include <qcoro6/qcoro/qcorotask.h>

// Starting a saved job from a chat command: the job is read again (a listed
// job may have changed or gone since), must still belong to the selected
// connection and must not be running; then it and its extra destinations are
// started through the job runner, and the answer says what really happened.
struct ChatJobStartOutcome {
    enum Kind {
        gone,            // the job no longer exists
        otherConnection, // it belongs to another connection (or is a child job now)
        alreadyRunning,  // its history shows it running
        notStarted,      // the runner refused it (nothing was sent to rclone)
        refused,         // rclone did not accept the run
        noAnswer,        // rclone has not answered within the wait
        started,         // rclone accepted the run
    };
    Kind kind = gone;
    // The job's title as read again (the listed title when it is gone).
    QString title;
};

// Told about each run a start makes (the job's and each extra
// destination's): `starting` ahead of it, `notStarted` when it did not start
// after all (the runner refused it or rclone did not accept it), e.g. so that
// a chat service knows where the run's reports go.
struct ChatJobStartWatch {
    std::function<void(const Job &)> starting;
    std::function<void(qint64 jobId)> notStarted;
};

namespace ChatJobStart {

// How long a start waits for rclone to accept the run before it answers.
inline constexpr Ms kAnswerWait{60000};

// Starts `picked` as described above. `logName` names the chat service in
// the application log ("TelegramService").
QCoro::Task<ChatJobStartOutcome> start(Job picked, QString logName, Ms answerWait = kAnswerWait,
                                       ChatJobStartWatch watch = {});

// The answer to a start of `kind`: `gone` and `started` in the chat
// service's own words, the failures in words every service shares, led by
// its warning sign `warn`. `title` is the job's title as the service shows
// it.
QString answerText(ChatJobStartOutcome::Kind kind, const QString &title, const QString &warn, const QString &gone,
                   const QString &started);

} // namespace ChatJobStart
