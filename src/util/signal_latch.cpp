#include "util/signal_latch.h"

#include <qcoro6/qcoro/qcorosignal.h>

void SignalLatch::release()
{
    if (_released)
        return;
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
