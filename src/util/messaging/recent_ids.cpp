/*
 * Pairs a set for quick lookup with a queue that decides which id leaves first.
 */
#include "util/messaging/recent_ids.h"

bool RecentIds::remember(const QString &id)
{
    if (_ids.contains(id))
        return false;
    _ids.insert(id);
    _order.push_back(id);
    while (int(_order.size()) > _capacity) {
        _ids.remove(_order.front());
        _order.pop_front();
    }
    return true;
}
