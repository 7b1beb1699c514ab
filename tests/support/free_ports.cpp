#include "free_ports.h"

int freePorts(int count, std::vector<std::unique_ptr<QTcpServer>> *hold)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::vector<std::unique_ptr<QTcpServer>> taken;
        taken.push_back(std::make_unique<QTcpServer>());
        if (!taken[0]->listen(QHostAddress::LocalHost, 0))
            continue;
        const int base = taken[0]->serverPort();
        bool ok = base + count < 65535;
        for (int i = 1; ok && i < count; ++i) {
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
