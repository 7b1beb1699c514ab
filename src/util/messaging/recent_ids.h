#pragma once

#include <QSet>
#include <QString>

#include <deque>

// The ids of the last events a chat service acted on, so that an event the
// platform delivers again (a retry, a replay after a reconnect) is
// acknowledged without being acted on twice. It keeps the newest
// `capacity` ids, far more than a person sends within any platform's
// retry window.
class RecentIds {
public:
    static constexpr int kDefaultCapacity = 512;

    explicit RecentIds(int capacity = kDefaultCapacity) : _capacity(capacity) {}

    // True for an id not seen among the kept ones (it is kept from now on);
    // false for a repeat.
    bool remember(const QString &id);

private:
    int _capacity;
    QSet<QString> _ids;
    std::deque<QString> _order; // oldest first
};
