#include "test_env.h"

#include "platform/early_rclone_plan.h"

// The plan the launcher starts rclone from: only a whole, well-formed plan
// is ever run, and a value that cannot be written on one line is never
// written at all.
class TestEarlyRclonePlan : public QObject {
    Q_OBJECT

    static EarlyRclonePlan sample()
    {
        EarlyRclonePlan plan;
        plan.executable = "/opt/r clone/rclone";
        plan.size = 54298640;
        plan.modifiedNs = 1682285842123456789LL;
        plan.port = 5583;
        plan.arguments = {"rcd", "--rc-addr=127.0.0.1:5583", "--rc-htpasswd", "/home/u/.config/Tarnvale/rc_htpasswd",
                          "--config", " lead and trail ", "--contimeout=61s"};
        return plan;
    }

private Q_SLOTS:
    void roundTripAndPortMove()
    {
        const EarlyRclonePlan plan = sample();
        const std::optional<std::string> text = EarlyRclone::format(plan);
        QVERIFY(text);
        QCOMPARE(EarlyRclone::parse(*text), std::optional<EarlyRclonePlan>(plan));
        const auto moved = EarlyRclone::argumentsOnPort(plan, 5590);
        QVERIFY(moved);
        QCOMPARE(moved->at(1), std::string("--rc-addr=127.0.0.1:5590"));
        QCOMPARE(moved->size(), plan.arguments.size());
    }

    void malformedPlansAreNotRun_data()
    {
        QTest::addColumn<QByteArray>("text");
        const QByteArray good = QByteArray::fromStdString(*EarlyRclone::format(sample()));
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("cut short in the last line") << good.left(good.size() - 1);
        QTest::newRow("cut short in the head") << good.left(good.indexOf("5583\n"));
        QTest::newRow("another header") << QByteArray(good).replace("rclone 1\n", "rclone 2\n");
        QTest::newRow("size not a number") << QByteArray(good).replace("54298640", "54x98640");
        QTest::newRow("port out of range") << QByteArray(good).replace("\n5583\n", "\n70000\n");
        QTest::newRow("no address argument") << QByteArray(good).replace("--rc-addr=127.0.0.1:5583\n", "");
        QTest::newRow("address of another port") << QByteArray(good).replace("--rc-addr=127.0.0.1:5583", "--rc-addr=127.0.0.1:5584");
        QTest::newRow("address twice") << good + "--rc-addr=127.0.0.1:5583\n";
    }
    void malformedPlansAreNotRun()
    {
        QFETCH(QByteArray, text);
        QCOMPARE(EarlyRclone::parse(text.toStdString()), std::nullopt);
    }

    void valuesOffOneLineAreNeverWritten_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<QByteArray>("value");
        for (const char *breaking : {"a\nb", "a\rb"}) {
            QTest::addRow("executable %s", breaking == std::string("a\nb") ? "LF" : "CR") << 0 << QByteArray(breaking);
            QTest::addRow("argument %s", breaking == std::string("a\nb") ? "LF" : "CR") << 1 << QByteArray(breaking);
        }
        QTest::newRow("argument with NUL") << 1 << QByteArray("a\0b", 3);
        QTest::newRow("no executable") << 0 << QByteArray();
    }
    void valuesOffOneLineAreNeverWritten()
    {
        QFETCH(int, field);
        QFETCH(QByteArray, value);
        EarlyRclonePlan plan = sample();
        (field == 0 ? plan.executable : plan.arguments.back()) = value.toStdString();
        QCOMPARE(EarlyRclone::format(plan), std::nullopt);
    }

    void handover_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("pid and port") << QByteArray("4242 5582") << true;
        QTest::newRow("nothing") << QByteArray() << false;
        QTest::newRow("pid only") << QByteArray("4242") << false;
        QTest::newRow("init") << QByteArray("1 5582") << false;
        QTest::newRow("port zero") << QByteArray("4242 0") << false;
        QTest::newRow("trailing text") << QByteArray("4242 5582x") << false;
    }
    void handover()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        const auto parsed = EarlyRclone::parseHandover(text.toStdString());
        QCOMPARE(parsed.has_value(), valid);
        if (valid)
            QCOMPARE(EarlyRclone::handover(parsed->first, parsed->second), text.toStdString());
    }
};

TARN_TEST_MAIN(TestEarlyRclonePlan)
#include "test_early_rclone_plan.moc"
