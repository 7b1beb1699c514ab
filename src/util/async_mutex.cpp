#include "util/async_mutex.h"

#include <QCoreApplication>
#include <QMetaObject>

void AsyncMutex::unlock()
{
    if (_waiters.empty()) {
        _locked = false;
        return;
    }
    // The lock passes straight to the next waiter: it stays locked, so no
    // newcomer can take it between now and the waiter's resumption.
    std::coroutine_handle<> next = _waiters.front();
    _waiters.pop_front();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [next]() { next.resume(); }, Qt::QueuedConnection);
}
