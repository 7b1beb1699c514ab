#include "free_ports.h"

#include "platform/early_rclone_plan.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>

namespace {
// The first port of the kernel's range for automatic ports.
int automaticRangeStart()
{
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (!range.open(QIODevice::ReadOnly))
        return 32768;
    bool ok = false;
    const int low = range.readAll().simplified().split(' ').value(0).toInt(&ok);
    return ok ? low : 32768;
}

// A base with `count` ports from it on free now, chosen at random below the
// automatic range (several test processes pick at once); 0 when none was.
int freeBase(int count)
{
    const int automatic = automaticRangeStart();
    const int end = automatic - count;
    const int start = std::max(1024, automatic / 2);
    if (end <= start)
        return 0;
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int base = QRandomGenerator::global()->bounded(start, end);
        bool free = true;
        for (int i = 0; free && i < count; ++i)
            free = EarlyRclone::loopbackPortFree(base + i);
        if (free)
            return base;
    }
    return 0;
}
} // namespace

int freePorts(int count, std::vector<std::unique_ptr<QTcpServer>> *hold)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int base = freeBase(count);
        if (base == 0)
            break;
        std::vector<std::unique_ptr<QTcpServer>> taken;
        bool ok = true;
        for (int i = 0; ok && i < count; ++i) {
            taken.push_back(std::make_unique<QTcpServer>());
            ok = taken.back()->listen(QHostAddress::LocalHost, quint16(base + i));
        }
        if (!ok)
            continue;
        if (hold)
            *hold = std::move(taken);
        return base;
    }
    qFatal("no free ports");
}

int freePortNumber()
{
    return freeBase(1);
}
