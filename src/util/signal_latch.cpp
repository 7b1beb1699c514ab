/*
 * Implements a one-shot latch for coroutines and, on top of it, the wait for a network reply.
 */
#include "util/signal_latch.h"

#include <QNetworkReply>

#include <qcoro6/qcoro/qcorosignal.h>

void SignalLatch::release()
{
    if (_released)
        return;
    // Set before the emit, so a wait resumed by the signal already reads true.
    _released = true;
    Q_EMIT released();
}

QCoro::Task<bool> SignalLatch::wait(std::optional<Ms> timeout)
{
    if (_released)
        co_return true;
    co_await qCoro(this, &SignalLatch::released, timeout.value_or(Ms(-1)));
    co_return _released;
}

QCoro::Task<> waitForReply(QNetworkReply *reply)
{
    if (!reply || reply->isFinished())
        co_return;
    SignalLatch latch;
    latch.watch(reply, &QNetworkReply::finished);
    latch.watch(reply, &QObject::destroyed);
    QCoro::Task<bool> waiting = latch.wait();
    co_await waiting;
}
