#pragma once

#include "util/clock.h"

#include <QObject>

#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// Whether the run of a saved job that a chat command just sent was accepted
// by rclone: the first of the job runner's two answers for that job
// (runAccepted / runNotAccepted). Made before runJob is called, so an answer
// that comes during the call is not missed.
class ChatRunAnswer : public QObject {
    Q_OBJECT
public:
    explicit ChatRunAnswer(qint64 jobId);

    // The answer, waiting at most `limit` for it; nullopt when none came.
    QCoro::Task<std::optional<bool>> wait(Ms limit);

    std::optional<bool> answer;

Q_SIGNALS:
    void settled();

private:
    void settle(bool accepted);
};
