#include "test_env.h"

#include "db/preferences.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

class TestPreferences : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnv::freshPreferences(); }

    void typedValuesRoundTrip()
    {
        const QString path = Preferences::filePath();
        {
            auto &p = Preferences::instance();
            QVERIFY(p.setBool(QStringLiteral("tarn.startMinimized"), true));
            QVERIFY(p.setInt(QStringLiteral("panelCount"), 2));
            QVERIFY(p.setInt(QStringLiteral("big"), 9007199254740993LL));
            QVERIFY(p.setDouble(QStringLiteral("ratio"), 0.25));
            QVERIFY(p.setString(QStringLiteral("connections"), QStringLiteral("[{\"a\":\"b, c\"}]")));
            QVERIFY(p.setString(QStringLiteral("unicode"), QStringLiteral("Grüße 你好")));
            QVERIFY(p.setString(QStringLiteral("empty"), QString()));
        }
        // A new store over the same file (the next start) reads what was written.
        Preferences p(path);
        QCOMPARE(p.getBool(QStringLiteral("tarn.startMinimized")), std::optional<bool>(true));
        QCOMPARE(p.getInt(QStringLiteral("panelCount")), std::optional<qint64>(2));
        QCOMPARE(p.getInt(QStringLiteral("big")), std::optional<qint64>(9007199254740993LL));
        QCOMPARE(p.getDouble(QStringLiteral("ratio")), std::optional<double>(0.25));
        QCOMPARE(*p.getString(QStringLiteral("connections")), QStringLiteral("[{\"a\":\"b, c\"}]"));
        QCOMPARE(*p.getString(QStringLiteral("unicode")), QStringLiteral("Grüße 你好"));
        QCOMPARE(p.getString(QStringLiteral("empty")), std::optional<QString>(QString()));
        QVERIFY(!p.getString(QStringLiteral("missing")).has_value());
        QVERIFY(!p.getBool(QStringLiteral("connections")).has_value());
        QVERIFY(!p.getInt(QStringLiteral("unicode")).has_value());
    }

    void stringLists_data()
    {
        QTest::addColumn<QStringList>("list");
        QTest::newRow("empty") << QStringList();
        QTest::newRow("one") << QStringList{QStringLiteral("only")};
        QTest::newRow("several") << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
        QTest::newRow("commas and quotes") << QStringList{QStringLiteral("x, y"), QStringLiteral("\"q\""), QString()};
        QTest::newRow("one with comma") << QStringList{QStringLiteral("a,b")};
    }
    void stringLists()
    {
        QFETCH(QStringList, list);
        const QString path = Preferences::filePath();
        QVERIFY(Preferences::instance().setStringList(QStringLiteral("tabs_0"), list));
        Preferences p(path);
        QCOMPARE(p.getStringList(QStringLiteral("tabs_0")), std::optional<QStringList>(list));
    }

    void removeAndClear()
    {
        auto &p = Preferences::instance();
        p.setString(QStringLiteral("a"), QStringLiteral("1"));
        p.setString(QStringLiteral("b"), QStringLiteral("2"));
        QVERIFY(p.remove(QStringLiteral("a")));
        QVERIFY(!p.contains(QStringLiteral("a")));
        QVERIFY(p.contains(QStringLiteral("b")));
        QVERIFY(p.clear());
        QVERIFY(p.keys().isEmpty());
    }

    void fileIsOwnerOnly()
    {
        auto &p = Preferences::instance();
        QVERIFY(p.setString(QStringLiteral("k"), QStringLiteral("v")));
        const auto perms = QFileInfo(p.path()).permissions();
        QVERIFY(perms & QFileDevice::ReadOwner);
        QVERIFY(!(perms & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                           | QFileDevice::WriteOther)));
    }

    // Two processes writing different keys into one file at the same time
    // both keep every key they wrote, and a value this process set before
    // them survives.
    void twoProcessesKeepTheirKeys()
    {
        auto &p = Preferences::instance();
        QVERIFY(p.setString(QStringLiteral("mine"), QStringLiteral("kept")));
        const QString writer = QStringLiteral(TARN_TEST_BIN_DIR "/tarn_pref_writer");
        QVERIFY2(QFile::exists(writer), qPrintable(writer));
        constexpr int kCount = 60;
        QProcess a, b;
        a.start(writer, {p.path(), QStringLiteral("a"), QString::number(kCount)});
        b.start(writer, {p.path(), QStringLiteral("b"), QString::number(kCount)});
        QVERIFY(a.waitForFinished(60000));
        QVERIFY(b.waitForFinished(60000));
        QCOMPARE(a.exitCode(), 0);
        QCOMPARE(b.exitCode(), 0);

        // A write of our own merges with theirs instead of overwriting them.
        QVERIFY(p.setString(QStringLiteral("after"), QStringLiteral("x")));
        Preferences fresh(p.path());
        for (int i = 0; i < kCount; ++i) {
            QCOMPARE(fresh.getInt(QStringLiteral("a%1").arg(i)), std::optional<qint64>(i));
            QCOMPARE(fresh.getInt(QStringLiteral("b%1").arg(i)), std::optional<qint64>(i));
        }
        QCOMPARE(*fresh.getString(QStringLiteral("mine")), QStringLiteral("kept"));
        QCOMPARE(*fresh.getString(QStringLiteral("after")), QStringLiteral("x"));
    }
};

TARN_TEST_MAIN(TestPreferences)
#include "test_preferences.moc"
