#include "free_ports.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// Whether `port` can be listened on at the loopback address now.
bool canListen(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(port));
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
    return ok;
}

// A base with `count` ports from it on free now, chosen at random below the
// automatic range (several test processes pick at once); 0 when none was.
int freeBase(int count)
{
    const int end = automaticRangeStart() - count;
    const int start = std::max(1024, automaticRangeStart() / 2);
    if (end <= start)
        return 0;
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int base = QRandomGenerator::global()->bounded(start, end);
        bool free = true;
        for (int i = 0; free && i < count; ++i)
            free = canListen(base + i);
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
