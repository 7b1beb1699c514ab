#pragma once

#include "util/clock.h"

#include <QObject>

#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

class QNetworkReply;

// Lets a coroutine wait for the first of several signals, possibly of several
// objects. Every watched signal reaches a slot that takes none of its
// arguments, so a private signal (whose QPrivateSignal tag Qt passes as a null
// reference) is safe to wait for, and so is QObject::destroyed: a wait on an
// object that goes away settles instead of never resuming. Lives in the
// waiting coroutine's frame.
class SignalLatch : public QObject {
    Q_OBJECT
public:
    SignalLatch() = default;

    template <typename Sender, typename Signal>
    void watch(const Sender *sender, Signal signal)
    {
        if (sender)
            connect(sender, signal, this, &SignalLatch::release);
        else
            release();
    }

    bool isReleased() const { return _released; }
    // Settles the wait as a watched signal would.
    void release();

    // Resumes once a watched signal came (true, also when it came before the
    // call), or after `timeout` (false); without a timeout it waits as long
    // as it takes.
    QCoro::Task<bool> wait(std::optional<Ms> timeout = std::nullopt);

Q_SIGNALS:
    void released();

private:
    bool _released = false;
};

// Waits until the reply has finished (at once when it already has) or is
// destroyed. Each finish resumes the waiting coroutine exactly once, straight
// from the reply's signal.
QCoro::Task<> waitForReply(QNetworkReply *reply);
