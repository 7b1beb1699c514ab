#pragma once

#include <QTcpServer>

#include <memory>
#include <vector>

// A free loopback port with `count` free ports from it on; with `hold`, the
// ports stay taken by the servers put there.
//
// The ports lie below the range the kernel hands out by itself (to outgoing
// connections and to listeners on port 0, which every rclone server of the
// tests is): a port a test lets go of stays free for whoever binds it by its
// number next (an rclone started on it, the application started on it),
// however many connections the tests beside it open meanwhile.
int freePorts(int count, std::vector<std::unique_ptr<QTcpServer>> *hold = nullptr);

// The same for one port, without Qt objects (usable before the application
// object exists); 0 when none was found.
int freePortNumber();
