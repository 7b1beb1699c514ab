#pragma once

#include <QTcpServer>

#include <memory>
#include <vector>

// A free loopback port with `count` free ports from it on; with `hold`, the
// ports stay taken by the servers put there.
int freePorts(int count, std::vector<std::unique_ptr<QTcpServer>> *hold = nullptr);
