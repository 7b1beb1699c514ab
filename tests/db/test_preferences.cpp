#include "pref_writers.h"
#include "test_env.h"

#include "db/preferences.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <cstring>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>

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

    // The file keeps the form it has always had (the launcher reads it with
    // a reader of its own, and a file from an earlier version must read the
    // same): what QSettings wrote in INI form reads back here, and what is
    // written here reads back in QSettings.
    void keepsTheFileForm_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        const auto text = [](const char *name, const QString &key, const QString &value) {
            QTest::newRow(name) << key << QVariant(value);
        };
        text("plain", QStringLiteral("tarn.rcloneLocation"), QStringLiteral("/opt/rclone/rclone"));
        text("empty", QStringLiteral("tarn.empty"), QString());
        text("separators", QStringLiteral("connections"), QStringLiteral("[{\"a\":\"b, c\";=d}]"));
        text("blanks at the ends", QStringLiteral("k"), QStringLiteral("  two spaces  "));
        text("escapes", QStringLiteral("k"), QStringLiteral("a\\b \"q\" \t\n\r\x01 end"));
        text("digit after an escape", QStringLiteral("k"), QStringLiteral("\x02" "7f"));
        text("NUL", QStringLiteral("k"), QString::fromUtf16(u"a\0b", 3));
        text("at sign", QStringLiteral("k"), QStringLiteral("@Invalid()"));
        text("non-ASCII", QStringLiteral("k"), QStringLiteral("Grüße 你好 🔑"));
        text("key with a slash", QStringLiteral("display-config/HDMI-1"), QStringLiteral("1.0-2.0-3.0-4.0"));
        text("key with two slashes", QStringLiteral("a/b/c"), QStringLiteral("v"));
        text("key named General", QStringLiteral("General/x"), QStringLiteral("v"));
        text("key with other characters", QStringLiteral("tabs 0%ä€"), QStringLiteral("v"));
        QTest::newRow("bool") << QStringLiteral("tarn.flag") << QVariant(true);
        QTest::newRow("integer") << QStringLiteral("panelCount") << QVariant(qint64(-9007199254740993LL));
        QTest::newRow("double") << QStringLiteral("ratio") << QVariant(0.1);
        const auto list = [](const char *name, const QStringList &value) {
            QTest::newRow(name) << QStringLiteral("tabs_0") << QVariant(value);
        };
        list("empty list", {});
        list("one-element list", {QStringLiteral("a, b")});
        list("list", {QStringLiteral("x, y"), QStringLiteral("\"q\""), QString(), QStringLiteral(" z ")});
        list("list with at signs", {QStringLiteral("@a"), QStringLiteral("@@b")});
    }
    void keepsTheFileForm()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        const auto same = [&](const Preferences &p) {
            switch (value.typeId()) {
            case QMetaType::Bool: return p.getBool(key) == value.toBool();
            case QMetaType::LongLong: return p.getInt(key) == value.toLongLong();
            case QMetaType::Double: return p.getDouble(key) == value.toDouble();
            case QMetaType::QStringList: return p.getStringList(key) == value.toStringList();
            default: return p.getString(key) == value.toString();
            }
        };
        const QString earlier = TestEnv::freshPreferences();
        {
            QSettings settings(earlier, QSettings::IniFormat);
            settings.setValue(QStringLiteral("other"), QStringLiteral("kept"));
            settings.setValue(key, value);
        }
        QVERIFY(same(Preferences(earlier)));

        const QString ours = TestEnv::freshPreferences();
        auto &p = Preferences::instance();
        switch (value.typeId()) {
        case QMetaType::Bool: QVERIFY(p.setBool(key, value.toBool())); break;
        case QMetaType::LongLong: QVERIFY(p.setInt(key, value.toLongLong())); break;
        case QMetaType::Double: QVERIFY(p.setDouble(key, value.toDouble())); break;
        case QMetaType::QStringList: QVERIFY(p.setStringList(key, value.toStringList())); break;
        default: QVERIFY(p.setString(key, value.toString()));
        }
        QVERIFY(same(p));
        const QSettings settings(ours, QSettings::IniFormat);
        QCOMPARE(settings.status(), QSettings::NoError);
        QCOMPARE(settings.allKeys(), QStringList{key});
        if (value.typeId() == QMetaType::QStringList && value.toStringList().size() != 1)
            QCOMPARE(settings.value(key).toStringList(), value.toStringList());
        else
            QCOMPARE(settings.value(key).toString(), value.toString());

        // A write of another key keeps the earlier file's value as it was.
        Preferences fromEarlier(earlier);
        QVERIFY(fromEarlier.setString(QStringLiteral("other"), QStringLiteral("changed")));
        QVERIFY(same(fromEarlier));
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

    // Processes writing into one file at once, each rewriting its own keys
    // with values of one length: once every key exists each write leaves
    // the file as long as it was, within the same tick of the file clock as
    // the one before it. Every key holds the last value its process wrote,
    // and a value this process set before them survives its own next write.
    void processesWritingAtOnceKeepEveryKey()
    {
        auto &p = Preferences::instance();
        QVERIFY(p.setString(QStringLiteral("mine"), QStringLiteral("kept")));
        constexpr int kWriters = 3;
        constexpr int kWrites = 240;
        constexpr int kKeys = 8;
        QList<QStringList> writers;
        for (int w = 0; w < kWriters; ++w)
            writers << QStringList{p.path(), QStringLiteral("w%1_").arg(w), QString::number(kWrites), QString::number(kKeys)};
        const QString failed = runPrefWriters(writers);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));

        QVERIFY(p.setString(QStringLiteral("after"), QStringLiteral("x")));
        Preferences fresh(p.path());
        for (const Preferences *store : {&p, &fresh}) {
            for (int w = 0; w < kWriters; ++w) {
                for (int k = 0; k < kKeys; ++k) {
                    const int last = k + (kWrites - 1 - k) / kKeys * kKeys;
                    QCOMPARE(store->getString(QStringLiteral("w%1_%2").arg(w).arg(k)),
                             std::optional<QString>(QString::number(last).rightJustified(6, QLatin1Char('0'))));
                }
            }
            QCOMPARE(store->getString(QStringLiteral("mine")), std::optional<QString>(QStringLiteral("kept")));
            QCOMPARE(store->getString(QStringLiteral("after")), std::optional<QString>(QStringLiteral("x")));
        }
    }

    // Another process's write that leaves the file as long as it was and
    // with the modification time it had (two writes within one tick of the
    // file clock) is seen by this process's next read, and its next write
    // keeps it.
    void aSameSizedWriteWithinOneTickIsSeen_data()
    {
        QTest::addColumn<bool>("writeFirst");
        QTest::newRow("read") << false;
        QTest::newRow("write") << true;
    }
    void aSameSizedWriteWithinOneTickIsSeen()
    {
        QFETCH(bool, writeFirst);
        auto &p = Preferences::instance();
        QVERIFY(p.setString(QStringLiteral("own"), QStringLiteral("000000")));
        QVERIFY(p.setString(QStringLiteral("other0"), QStringLiteral("999999")));
        QCOMPARE(p.getString(QStringLiteral("other0")), std::optional<QString>(QStringLiteral("999999")));
        struct stat before {};
        QCOMPARE(::stat(QFile::encodeName(p.path()).constData(), &before), 0);

        const QString failed = runPrefWriters({{p.path(), QStringLiteral("other"), QStringLiteral("1"), QStringLiteral("1")}});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        struct stat after {};
        QCOMPARE(::stat(QFile::encodeName(p.path()).constData(), &after), 0);
        QCOMPARE(after.st_size, before.st_size);
        const timespec times[2] = {before.st_atim, before.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(p.path()).constData(), times, 0), 0);

        if (writeFirst) {
            QVERIFY(p.setString(QStringLiteral("own"), QStringLiteral("111111")));
            QCOMPARE(Preferences(p.path()).getString(QStringLiteral("own")),
                     std::optional<QString>(QStringLiteral("111111")));
        }
        QCOMPARE(p.getString(QStringLiteral("other0")), std::optional<QString>(QStringLiteral("000000")));
        QCOMPARE(Preferences(p.path()).getString(QStringLiteral("other0")),
                 std::optional<QString>(QStringLiteral("000000")));
    }

    // Another program's change that the file's stamp cannot show is kept by
    // this process's next write, which reads the file again under the lock
    // whatever the stamp says. Bytes written in place through a shared
    // mapping leave the file's inode, size and times as they were once the
    // mapped page has been written to (as a same-sized write in place within
    // one tick of a coarse file clock does, or a file system that answers
    // from cached attributes). Reads go by the stamp and do not see it.
    void aChangeTheStampCannotShowIsKeptByTheNextWrite()
    {
        auto &p = Preferences::instance();
        QVERIFY(p.setString(QStringLiteral("own"), QStringLiteral("000000")));
        QVERIFY(p.setString(QStringLiteral("other0"), QStringLiteral("999999")));
        QFile file(p.path());
        QVERIFY(file.open(QIODevice::ReadWrite));
        uchar *const bytes = file.map(0, file.size());
        QVERIFY(bytes);
        const qsizetype at = QByteArrayView(bytes, file.size()).indexOf("999999");
        QVERIFY(at >= 0);
        const auto stamp = [&p] {
            struct stat st {};
            ::stat(QFile::encodeName(p.path()).constData(), &st);
            return std::tuple(st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec,
                              st.st_ctim.tv_nsec);
        };
        // The first write into the mapped page marks the file changed; the
        // store reads it after that, then the page takes the other value
        // unmarked. Tried again should the system write the page back in
        // between (the next write into it is marked again).
        bool unmarked = false;
        for (int attempt = 0; attempt < 10 && !unmarked; ++attempt) {
            std::memcpy(bytes + at, "999999", 6);
            QCOMPARE(p.getString(QStringLiteral("other0")), std::optional<QString>(QStringLiteral("999999")));
            const auto before = stamp();
            std::memcpy(bytes + at, "000000", 6);
            unmarked = stamp() == before;
        }
        QVERIFY2(unmarked, "every write through the mapping changed the file's stamp");

        QVERIFY(p.setString(QStringLiteral("own"), QStringLiteral("111111")));
        Preferences fresh(p.path());
        QCOMPARE(fresh.getString(QStringLiteral("other0")), std::optional<QString>(QStringLiteral("000000")));
        QCOMPARE(fresh.getString(QStringLiteral("own")), std::optional<QString>(QStringLiteral("111111")));
    }
};

TARN_TEST_MAIN(TestPreferences)
#include "test_preferences.moc"
