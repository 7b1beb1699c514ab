/*
 * Drives the discovery singleton mostly by handing datagrams straight to handleDatagram, so the
 * rules for accepting a sender can be checked without a network. Each such test gets a fresh
 * instance from peerService, whose options replace the own-address check and the ARP lookup with
 * fixed answers. Two tests run startDiscovery itself on loopback sockets, with a fake clock
 * standing in for the listen time. The address and ARP text parsers are checked as plain functions
 * on literal input.
 */
#include "test_env.h"

#include "platform/network_utils.h"
#include "service/remotes/synology_discovery_service.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

namespace {
// The shortest datagram that counts as a reply. It differs from the query's first eight bytes just
// in the third and fourth, so a check on fewer bytes could confuse the two.
const QByteArray kReply = QByteArray::fromHex("1234556653594e4f");

// Keeps the order of the list, so comparing the result also checks the order in which devices were
// found.
QStringList ips(const QList<SynologyDevicePtr> &devices)
{
    QStringList out;
    for (const SynologyDevicePtr &d : devices)
        out << d->ipAddress;
    return out;
}

// A service that takes every sender for a peer and knows one ARP entry.
SynologyDiscoveryService &peerService()
{
    // The reset comes before instance(), so the reference belongs to the new instance and no
    // device or option of an earlier test is carried over.
    SynologyDiscoveryService::resetInstance();
    SynologyDiscoveryService &s = SynologyDiscoveryService::instance();
    SynologyDiscoveryService::Options o;
    o.isOwnAddress = [](const QHostAddress &) { return false; };
    // The return type is spelled out because the two returns differ (QString and nullopt), which a
    // lambda cannot deduce.
    o.macLookup = [](const QString &ip) -> std::optional<QString> {
        if (ip == QLatin1String("192.168.1.20"))
            return QStringLiteral("00:11:32:aa:bb:cc");
        return std::nullopt;
    };
    s.setOptions(o);
    return s;
}
} // namespace

// The NAS discovery: the query and reply datagrams, what a reply turns
// into, the address checks, the ARP lookup and a pass over loopback sockets.
class TestSynologyDiscovery : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each test function and after each data row, so rows do not see each
    // other's devices.
    void cleanup() { SynologyDiscoveryService::resetInstance(); }

    void queryDatagramLayout()
    {
        const QByteArray q = SynologyDiscoveryService::queryDatagram();
        // The last record starts at 151 and takes a tag byte, a length byte and 4 bytes of
        // payload: 151 + 2 + 4 = 157.
        QCOMPARE(q.size(), 157);
        QCOMPARE(q.left(8), QByteArray::fromHex("1234567853594e4f"));
        // One tag-length-value record. The offset is that of the tag, the length byte follows it
        // and the payload starts at offset + 2. Records sit back to back: the one at 8 with length
        // 4 ends where the next begins, 8 + 2 + 4 = 14.
        struct Record {
            int offset;
            quint8 tag;
            int length;
        };
        const Record records[] = {{8, 0xA4, 4},  {14, 0xA6, 4},  {20, 0x01, 4},  {26, 0xB0, 8},  {36, 0xB1, 8},
                                  {46, 0xB8, 8}, {56, 0xB9, 8}, {66, 0x7C, 17}, {85, 0xC4, 64}, {151, 0xC5, 4}};
        for (const Record &r : records) {
            // The cast matters where char is signed: 0xA4 would otherwise read as a negative
            // number and never equal the tag.
            QCOMPARE(quint8(q.at(r.offset)), r.tag);
            QCOMPARE(int(quint8(q.at(r.offset + 1))), r.length);
        }
        // Payload of the record at 66: 17 characters from 66 + 2 = 68, a MAC address as text and
        // not as six raw bytes.
        QVERIFY(QRegularExpression(QStringLiteral("^([0-9a-fA-F]{2}:){5}[0-9a-fA-F]{2}$"))
                    .match(QString::fromLatin1(q.mid(68, 17)))
                    .hasMatch());
        // Payload of the record at 85, from 87 on: 64 lowercase hex digits.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(QString::fromLatin1(q.mid(87, 64))).hasMatch());
        // Fixed: every pass sends the same bytes, and a query is no reply.
        QCOMPARE(SynologyDiscoveryService::queryDatagram(), q);
        QVERIFY(!SynologyDiscoveryService::isReply(q));
    }

    void replyPrefix_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("reply");
        QTest::newRow("empty") << QByteArray() << false;
        // One byte short of the prefix, so a truncated datagram must be refused and not matched on
        // the part that is there.
        QTest::newRow("7 bytes of the prefix") << kReply.left(7) << false;
        QTest::newRow("the prefix alone") << kReply << true;
        QTest::newRow("prefix and a body") << kReply + QByteArray(300, 'x') << true;
        QTest::newRow("the query header") << QByteArray::fromHex("1234567853594e4f") + QByteArray(20, '\0') << false;
        // Differs from the accepted prefix in the last byte alone, which shows that the comparison
        // runs to the eighth byte.
        QTest::newRow("other letters") << QByteArray::fromHex("1234556653594e50") << false;
    }
    void replyPrefix()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, reply);
        QCOMPARE(SynologyDiscoveryService::isReply(datagram), reply);
        // The same bytes then go through handleDatagram, so the list of devices has to agree with
        // what isReply said.
        SynologyDiscoveryService &s = peerService();
        s.handleDatagram(QHostAddress(QStringLiteral("192.168.1.20")), datagram);
        QCOMPARE(s.discoveredDevices().size(), reply ? 1 : 0);
    }

    void deviceFromReply()
    {
        SynologyDiscoveryService &s = peerService();
        s.handleDatagram(QHostAddress(QStringLiteral("192.168.1.20")), kReply);
        s.handleDatagram(QHostAddress(QStringLiteral("10.0.0.7")), kReply + "name=<b>evil</b>");
        const QList<SynologyDevicePtr> devices = s.discoveredDevices();
        QCOMPARE(devices.size(), 2);
        QCOMPARE(devices[0]->name, QStringLiteral("Synology-20"));
        QCOMPARE(devices[0]->ipAddress, QStringLiteral("192.168.1.20"));
        QCOMPARE(devices[0]->macAddress, QStringLiteral("00:11:32:aa:bb:cc"));
        QCOMPARE(devices[0]->port, 5001);
        // The URL carries no port, although the device's port field says 5001.
        QCOMPARE(devices[0]->url, QStringLiteral("https://192.168.1.20"));
        // The body is never read; a device the ARP table lacks is "Unknown".
        QCOMPARE(devices[1]->name, QStringLiteral("Synology-7"));
        QCOMPARE(devices[1]->macAddress, QStringLiteral("Unknown"));
    }

    void sendersThatAreNotDevices_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QStringList>("found");
        // This address has no IPv4 form, so even a valid reply from it adds no device.
        QTest::newRow("IPv6") << QStringLiteral("fe80::1") << QStringList{};
        // A dual-stack socket reports IPv4 senders in this mapped form. The device must carry the
        // plain dotted address, or the same NAS could be listed under two spellings.
        QTest::newRow("IPv4-mapped IPv6") << QStringLiteral("::ffff:192.168.1.30") << QStringList{"192.168.1.30"};
        QTest::newRow("IPv4") << QStringLiteral("192.168.1.30") << QStringList{"192.168.1.30"};
    }
    void sendersThatAreNotDevices()
    {
        QFETCH(QString, sender);
        QFETCH(QStringList, found);
        SynologyDiscoveryService &s = peerService();
        s.handleDatagram(QHostAddress(sender), kReply);
        QCOMPARE(ips(s.discoveredDevices()), found);
    }

    void oneDevicePerAddressAndAtMost64()
    {
        SynologyDiscoveryService &s = peerService();
        // The same NAS heard twice (one reply per interface): one device.
        s.handleDatagram(QHostAddress(QStringLiteral("192.168.1.20")), kReply);
        // The body differs from the first reply's, so the two are merged by sender address and not
        // by equal content.
        s.handleDatagram(QHostAddress(QStringLiteral("192.168.1.20")), kReply + "again");
        QCOMPARE(s.discoveredDevices().size(), 1);
        // A flood of senders stops at the cap; the first ones stay.
        for (int i = 1; i <= 100; ++i)
            s.handleDatagram(QHostAddress(QStringLiteral("10.1.0.%1").arg(i + 1)), kReply);
        const QList<SynologyDevicePtr> devices = s.discoveredDevices();
        QCOMPARE(devices.size(), SynologyDiscoveryService::kMaxDevices);
        QCOMPARE(devices.first()->ipAddress, QStringLiteral("192.168.1.20"));
        QCOMPARE(devices.last()->ipAddress, QStringLiteral("10.1.0.64"));
        // Full: a known sender still changes nothing, a new one is dropped.
        s.handleDatagram(QHostAddress(QStringLiteral("172.16.0.1")), kReply);
        QCOMPARE(s.discoveredDevices().size(), SynologyDiscoveryService::kMaxDevices);
        s.clearDiscoveredDevices();
        QVERIFY(s.discoveredDevices().isEmpty());
    }

    void ownDatagramsAreIgnored()
    {
        // The default check: loopback and this machine's interface addresses.
        SynologyDiscoveryService::resetInstance();
        SynologyDiscoveryService &s = SynologyDiscoveryService::instance();
        // isOwnAddress is not set here, unlike in peerService, so the check that Options brings
        // along decides.
        SynologyDiscoveryService::Options o;
        // Keeps the result independent of the ARP table of the machine that runs the test.
        o.macLookup = [](const QString &) { return std::nullopt; };
        s.setOptions(o);
        QList<QHostAddress> own{QHostAddress(QHostAddress::LocalHost), QHostAddress(QStringLiteral("127.0.1.1"))};
        for (const QHostAddress &a : NetworkUtils::localAddresses()) {
            // IPv6 senders give no device in any case, so they would prove nothing about the
            // own-address check.
            if (a.protocol() == QAbstractSocket::IPv4Protocol)
                own << a;
        }
        for (const QHostAddress &a : own)
            s.handleDatagram(a, kReply);
        QVERIFY(s.discoveredDevices().isEmpty());
    }

    void dottedIPv4_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("address") << QStringLiteral("192.168.1.20") << true;
        QTest::newRow("zeros") << QStringLiteral("0.0.0.0") << true;
        QTest::newRow("top") << QStringLiteral("255.255.255.255") << true;
        QTest::newRow("256") << QStringLiteral("192.168.1.256") << false;
        // Refused although each part is in range: some parsers read a leading zero as octal, so
        // such text can mean two different addresses.
        QTest::newRow("leading zero") << QStringLiteral("192.168.01.2") << false;
        QTest::newRow("three parts") << QStringLiteral("192.168.1") << false;
        QTest::newRow("placeholder") << QStringLiteral("N/A") << false;
        QTest::newRow("with a path") << QStringLiteral("1.2.3.4/evil") << false;
        QTest::newRow("host name") << QStringLiteral("nas.local") << false;
        // The text is not trimmed first; a blank in front makes it invalid.
        QTest::newRow("blank") << QStringLiteral(" 1.2.3.4") << false;
        QTest::newRow("IPv6") << QStringLiteral("::1") << false;
    }
    void dottedIPv4()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(NetworkUtils::isDottedIPv4(text), valid);
    }

    void arpTable_data()
    {
        const QString table = QStringLiteral(
            "IP address       HW type     Flags       HW address            Mask     Device\n"
            "192.168.1.20     0x1         0x2         00:11:32:aa:bb:cc     *        eth0\n"
            "192.168.1.2      0x1         0x2         00:11:32:00:00:02     *        eth0\n"
            "192.168.1.30     0x1         0x0         00:00:00:00:00:00     *        eth0\n"
            "192.168.1.40     0x1         0x6         AA-BB-CC-DD-EE-0F     *        wlan0\n"
            "192.168.1.50     0x1         0x2         garbage               *        eth0\n");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("mac");
        QTest::newRow("complete entry") << table << QStringLiteral("192.168.1.20") << QStringLiteral("00:11:32:aa:bb:cc");
        QTest::newRow("not a prefix match") << table << QStringLiteral("192.168.1.2") << QStringLiteral("00:11:32:00:00:02");
        QTest::newRow("incomplete entry") << table << QStringLiteral("192.168.1.30") << QString();
        // Hyphens and upper case are accepted and returned unchanged, so callers must not count on
        // one spelling.
        QTest::newRow("as printed") << table << QStringLiteral("192.168.1.40") << QStringLiteral("AA-BB-CC-DD-EE-0F");
        QTest::newRow("not an address") << table << QStringLiteral("192.168.1.50") << QString();
        QTest::newRow("absent") << table << QStringLiteral("192.168.1.99") << QString();
        // Section 0 to 0 keeps just the first line, a table without entries.
        QTest::newRow("header only") << table.section(QLatin1Char('\n'), 0, 0) << QStringLiteral("192.168.1.20")
                                     << QString();
    }
    void arpTable()
    {
        QFETCH(QString, table);
        QFETCH(QString, ip);
        QFETCH(QString, mac);
        // An empty expected mac in the rows above stands for "no result", because value_or turns
        // nullopt into an empty string.
        QCOMPARE(NetworkUtils::macFromArpTable(table, ip).value_or(QString()), mac);
    }

    // A pass over the loopback interface: the query reaches the NAS, its
    // reply becomes a device, the listener closes after the listen time.
    void passOverLoopback()
    {
        FakeClock clock;
        // Must be in place before startDiscovery, so that the pass measures its listen time on the
        // fake clock and ends when the test says so.
        ClockOverride use(&clock);
        QUdpSocket nas;
        // Port 0 lets the system pick a free port, which localPort then passes on as the query's
        // destination.
        QVERIFY(nas.bind(QHostAddress(QHostAddress::LocalHost), 0));
        SynologyDiscoveryService &s = peerService();
        SynologyDiscoveryService::Options o;
        o.queryAddress = QHostAddress(QHostAddress::LocalHost);
        o.queryPort = nas.localPort();
        o.listenAddress = QHostAddress(QHostAddress::LocalHost);
        // The listener gets a free port too, so the replies below need listeningPort() to find it.
        o.listenPort = 0;
        o.isOwnAddress = [](const QHostAddress &) { return false; };
        o.macLookup = [](const QString &) { return std::nullopt; };
        s.setOptions(o);
        // A device of an earlier pass does not survive a new one.
        s.handleDatagram(QHostAddress(QStringLiteral("10.9.9.9")), kReply);

        // A QCoro task runs at once up to its first suspension. The checks that follow rely on
        // this: the list is cleared and the listener bound before the event loop has turned.
        QCoro::Task<> pass = s.startDiscovery();
        QVERIFY(s.isDiscovering());
        QVERIFY(s.discoveredDevices().isEmpty());
        const quint16 listening = s.listeningPort();
        QVERIFY(listening != 0);
        QVERIFY(QTest::qWaitFor([&] { return nas.hasPendingDatagrams(); }, 5000));
        const QNetworkDatagram query = nas.receiveDatagram();
        QCOMPARE(query.data(), SynologyDiscoveryService::queryDatagram());

        nas.writeDatagram(QByteArray::fromHex("1234567853594e4f"), QHostAddress(QHostAddress::LocalHost), listening);
        nas.writeDatagram(kReply + "body", QHostAddress(QHostAddress::LocalHost), listening);
        QVERIFY(QTest::qWaitFor([&] { return !s.discoveredDevices().isEmpty(); }, 5000));
        QCOMPARE(ips(s.discoveredDevices()), QStringList{"127.0.0.1"});

        // A second start during the pass returns at once; the first goes on.
        QCoro::waitFor(s.startDiscovery());
        QVERIFY(s.isDiscovering());
        // The second start did not clear the list either, so what the running pass has found
        // stays.
        QCOMPARE(s.discoveredDevices().size(), 1);

        // One millisecond short of the listen time of 10,000 ms, so the pass must still be open;
        // the next advance of 1 ms ends it.
        clock.advance(Ms(9'999));
        QVERIFY(s.isDiscovering());
        clock.advance(Ms(1));
        QVERIFY(QTest::qWaitFor([&] { return pass.isReady(); }, 5000));
        QVERIFY(!s.isDiscovering());
        QCOMPARE(s.listeningPort(), quint16(0));
        // Devices outlive the pass that found them; the next start or clearDiscoveredDevices
        // removes them.
        QCOMPARE(s.discoveredDevices().size(), 1);
    }

    void portInUseEndsThePassQuietly()
    {
        FakeClock clock;
        ClockOverride use(&clock);
        QUdpSocket holder;
        // DontShareAddress makes a second bind to this port fail; a shared port could let the
        // service bind as well and hide the case.
        QVERIFY(holder.bind(QHostAddress(QHostAddress::LocalHost), 0, QAbstractSocket::DontShareAddress));
        SynologyDiscoveryService &s = peerService();
        SynologyDiscoveryService::Options o;
        o.queryAddress = QHostAddress(QHostAddress::LocalHost);
        o.listenAddress = QHostAddress(QHostAddress::LocalHost);
        o.listenPort = holder.localPort();
        s.setOptions(o);
        QCoro::Task<> pass = s.startDiscovery();
        // The task is finished as soon as startDiscovery returns: the failed bind ends it before
        // any suspension, with the fake clock never advanced.
        QVERIFY(pass.isReady());
        QVERIFY(!s.isDiscovering());
        QVERIFY(s.discoveredDevices().isEmpty());
    }
};

// The test class is declared in a .cpp file, so its moc output has to be included at the end,
// under a name that follows this file's name.
TARN_TEST_MAIN(TestSynologyDiscovery)
#include "test_synology_discovery.moc"
