/*
 * Looks up hardware addresses in the kernel's ARP table and offers small helpers for IPv4
 * addresses. The file reader only fetches the text and hands it to the table parser, which can
 * therefore run on any text.
 */
#include "platform/network_utils.h"

#include <QFile>
#include <QNetworkInterface>
#include <QRegularExpression>

namespace {
// Flag of a complete entry in the ARP table (ATF_COM).
constexpr int kArpComplete = 0x2;
} // namespace

std::optional<QString> NetworkUtils::getMacFromArp(const QString &ip)
{
    QFile file(QStringLiteral("/proc/net/arp"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    // The kernel's table is small; a bound keeps a strange file from
    // being read without end.
    return macFromArpTable(QString::fromLatin1(file.read(1 << 20)), ip);
}

std::optional<QString> NetworkUtils::macFromArpTable(const QString &table, const QString &ip)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    static const QRegularExpression mac(QStringLiteral("^([0-9A-Fa-f]{2}[:-]){5}[0-9A-Fa-f]{2}$"));
    static const QRegularExpression zero(QStringLiteral("^(00[:-]){5}00$"));
    if (ip.isEmpty())
        return std::nullopt;
    const QStringList lines = table.split(QLatin1Char('\n'));
    // Columns: IP address, HW type, Flags, HW address, Mask, Device.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList cols = lines[i].trimmed().split(blanks, Qt::SkipEmptyParts);
        // A line that does not fit is skipped rather than ending the search, since the same
        // address may appear again for another device.
        if (cols.size() < 4 || cols[0] != ip)
            continue;
        bool ok = false;
        // Base 16 accepts the "0x" prefix. Flags 0x6 pass, as 0x6 & 0x2 is 0x2, while 0x0 marks an
        // entry without an answer yet.
        const int flags = cols[2].toInt(&ok, 16);
        if (!ok || !(flags & kArpComplete))
            continue;
        if (mac.match(cols[3]).hasMatch() && !zero.match(cols[3]).hasMatch())
            return cols[3];
    }
    return std::nullopt;
}

bool NetworkUtils::isDottedIPv4(const QString &text)
{
    // The pattern rules out leading zeros and limits each part to three digits, so toInt() below
    // cannot overflow. It still lets 999 through, which the range check then rejects.
    static const QRegularExpression form(QStringLiteral("^(0|[1-9][0-9]{0,2})(\\.(0|[1-9][0-9]{0,2})){3}$"));
    if (!form.match(text).hasMatch())
        return false;
    for (const QString &part : text.split(QLatin1Char('.'))) {
        if (part.toInt() > 255)
            return false;
    }
    return true;
}

std::optional<QHostAddress> NetworkUtils::toIPv4(const QHostAddress &address)
{
    // The number alone cannot show failure, because 0 is also the valid address 0.0.0.0.
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    if (!ok)
        return std::nullopt;
    return QHostAddress(v4);
}

QList<QHostAddress> NetworkUtils::localAddresses()
{
    return QNetworkInterface::allAddresses();
}
