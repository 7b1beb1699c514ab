#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

#include <optional>

namespace NetworkUtils {
// The hardware address the kernel's ARP table (/proc/net/arp) holds for
// `ip`, written as the table writes it; none when the table has no complete
// entry for that address or cannot be read.
std::optional<QString> getMacFromArp(const QString &ip);
// The same over the text of such a table (header line first).
std::optional<QString> macFromArpTable(const QString &table, const QString &ip);

// `text` is an IPv4 address in dotted form: four decimal numbers of 0 to
// 255 without leading zeros, nothing else.
bool isDottedIPv4(const QString &text);
// The IPv4 form of `address` (an IPv4-mapped IPv6 address included), or
// none for any other address.
std::optional<QHostAddress> toIPv4(const QHostAddress &address);

// The addresses of this machine's network interfaces.
QList<QHostAddress> localAddresses();
} // namespace NetworkUtils
