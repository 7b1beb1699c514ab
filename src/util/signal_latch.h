#pragma once

#include "util/clock.h"

#include <QObject>

#include <optional>
#include <tuple>
#include <type_traits>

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

namespace signal_latch_detail {
template <typename... Args>
struct Received {
    using type = std::tuple<std::remove_cvref_t<Args>...>;
};
template <typename Arg>
struct Received<Arg> {
    using type = std::remove_cvref_t<Arg>;
};
} // namespace signal_latch_detail

// What awaitSignal gives for a signal with `Args`: an empty tuple for none,
// the value of a single one, a tuple of several.
template <typename... Args>
using SignalArgs = typename signal_latch_detail::Received<Args...>::type;

// Waits for the next `signal` of `sender` and gives its arguments; nullopt
// when `sender` is destroyed first (or is null), or when `timeout` passed. A bare qCoro(sender, signal)
// never resumes once its sender is gone: the waiting coroutine stays
// suspended for good, and whatever awaits it with it. Every wait of an object
// on a signal of its own (a workflow waiting for its user's answer, for a
// call it started) goes through here, and the code after it checks the
// result before it touches the object again. Resumes from the event loop,
// never inside the signal's emission or the sender's destructor.
template <typename Sender, typename Owner, typename... Args>
QCoro::Task<std::optional<SignalArgs<Args...>>> awaitSignal(Sender *sender, void (Owner::*signal)(Args...),
                                                            std::optional<Ms> timeout = std::nullopt)
{
    static_assert(std::is_base_of_v<Owner, Sender>, "the signal is not one of the sender's");
    std::optional<SignalArgs<Args...>> received;
    if (!sender)
        co_return received;
    SignalLatch latch;
    QObject::connect(sender, signal, &latch, [&received, &latch](const std::remove_cvref_t<Args> &...args) {
        if (latch.isReleased())
            return;
        received.emplace(args...);
        latch.release();
    });
    latch.watch(sender, &QObject::destroyed);
    QCoro::Task<bool> waiting = latch.wait(timeout);
    co_await waiting;
    co_return received;
}
