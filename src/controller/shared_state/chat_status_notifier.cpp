/*
 * Holds one connected flag per chat service and signals only when a flag really changes.
 */
#include "controller/shared_state/chat_status_notifier.h"

ChatStatusNotifier &ChatStatusNotifier::instance()
{
    static ChatStatusNotifier n;
    return n;
}

void ChatStatusNotifier::setConnected(Service s, bool connected)
{
    if (_connected[s] == connected)
        return;
    _connected[s] = connected;
    Q_EMIT changed();
}
