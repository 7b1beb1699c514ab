/*
 * Pins down the stored form of a job's configuration and the checks on text entered for it.
 * Configuration goes from JobConfig to text with toJson, which takes the job's places as a
 * separate argument, and back with fromJson, which returns nothing and sets an error for text it
 * cannot read. Schedule fields have two checks: isValidScheduleField judges finished text,
 * acceptsScheduleFieldEdit judges text still being typed. The rest covers count fields, the
 * numeric type codes and the titles given to copies. The tests share no state.
 */
#include "test_env.h"

#include "service/jobs/job_config.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

class TestJobConfig : public QObject {
    Q_OBJECT
private slots:
    void newConfigWritesEveryKeyInOrderWithDefaults()
    {
        JobConfig c;
        // Empty places give null for source and target but empty text for the two paths.
        const QString text = c.toJson({});
        // Compared as a whole text, so a changed default, a renamed key or a moved one each fails
        // here.
        QCOMPARE(text,
                 QStringLiteral(
                     R"({"source":null,"sourcePath":"","target":null,"targetPath":"","syncDirection":0,"createEmptyDir":true,)"
                     R"("transfers":4,"multiThreadStreams":4,"numEqualityCheckers":8,"resyncEnabled":false,"checkSumEnabled":false,)"
                     R"("forceSync":false,"retries":3,"customFlags":"","maxSize":"","maxSizeEnabled":false,"maxAge":"",)"
                     R"("maxAgeEnabled":false,"maxDepth":"","maxDepthEnabled":false,"excludeRules":[],"excludeRulesEnabled":[],)"
                     R"("enableScheduling":false,"minutes":"","hours":"","daysOfWeek":"","daysOfMonth":"","months":""})"));
        QCOMPARE(JobConfig::keys().size(), 28);
        QVERIFY(!JobConfig::keys().contains(QStringLiteral("checkers")));
    }

    void roundTripKeepsEveryValue()
    {
        const JobPlaces places{QStringLiteral("/"), QStringLiteral("/home/a"), QStringLiteral("cloud"),
                               QStringLiteral("backup")};
        // Each field set here differs from its default, such as retries 0 against 3, so a key that
        // fromJson skipped would fall back and change the text.
        JobConfig c;
        c.syncDirection = 1;
        c.createEmptyDir = false;
        c.transfers = 16;
        c.multiThreadStreams = 0;
        c.numEqualityCheckers = 2;
        c.resyncEnabled = c.checkSumEnabled = c.forceSync = true;
        c.retries = 0;
        c.customFlags = QStringLiteral("--fast-list");
        c.maxSize = QStringLiteral("100");
        c.maxAge = QStringLiteral("30d");
        c.maxDepthEnabled = true;
        c.maxDepth = QStringLiteral("2");
        c.excludeRules = {QStringLiteral("*.iso")};
        c.excludeRulesEnabled = {QStringLiteral("*.gdoc"), QStringLiteral("*.iso")};
        c.enableScheduling = true;
        c.minutes = QStringLiteral("0,30");
        c.months = QStringLiteral("1-12/2");
        const auto back = JobConfig::fromJson(c.toJson(places));
        QVERIFY(back);
        // Both sides get the same places, so this compares the configuration values only, not
        // whether places are read back.
        QCOMPARE(back->toJson(places), c.toJson(places));
        QVERIFY(back->hasExcludeRulesEnabled);
    }

    // Older texts lack keys; null reads as the default too.
    void absentOrNullKeysReadAsDefaults()
    {
        // A null source and a null retries are no type errors; retries becomes 3, while transfers
        // keeps its 2.
        const auto c = JobConfig::fromJson(QStringLiteral(R"({"transfers":2,"source":null,"retries":null})"));
        QVERIFY(c);
        QCOMPARE(c->transfers, 2);
        QCOMPARE(c->retries, 3);
        QVERIFY(!c->forceSync);
        QVERIFY(!c->enableScheduling);
        QVERIFY(c->minutes.isEmpty());
        QVERIFY(c->createEmptyDir);
        QVERIFY(!c->hasExcludeRulesEnabled);
        // An empty list that is present differs from an absent key: both leave excludeRulesEnabled
        // empty, and only the flag tells them apart.
        const auto empty = JobConfig::fromJson(QStringLiteral(R"({"excludeRulesEnabled":[]})"));
        QVERIFY(empty && empty->hasExcludeRulesEnabled && empty->excludeRulesEnabled.isEmpty());
    }

    void wrongTypesDoNotRead_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("not an object") << QStringLiteral("[1,2]");
        QTest::newRow("not json") << QStringLiteral("{transfers:");
        // Values are not converted to fit: 2.5 is not cut to 2, "4" is not read as a number, and
        // bool and number do not stand in for each other.
        QTest::newRow("fraction") << QStringLiteral(R"({"transfers":2.5})");
        QTest::newRow("count as text") << QStringLiteral(R"({"transfers":"4"})");
        QTest::newRow("direction as bool") << QStringLiteral(R"({"syncDirection":true})");
        QTest::newRow("flag as number") << QStringLiteral(R"({"createEmptyDir":1})");
        QTest::newRow("text as number") << QStringLiteral(R"({"minutes":5})");
        QTest::newRow("list of numbers") << QStringLiteral(R"({"excludeRules":[1]})");
        QTest::newRow("list as text") << QStringLiteral(R"({"excludeRulesEnabled":"*.mp3"})");
        // The source is checked too, though it belongs to the places: text or null reads, a number
        // does not.
        QTest::newRow("source as number") << QStringLiteral(R"({"source":3})");
    }
    void wrongTypesDoNotRead()
    {
        QFETCH(QString, text);
        QString error;
        QVERIFY(!JobConfig::fromJson(text, &error));
        QVERIFY(!error.isEmpty());
    }

    void logTextCarriesNoFlagValues()
    {
        JobConfig c;
        // Both ways to give a value, after a blank and after an equals sign; the log text drops
        // the value in either case and keeps a flag without one.
        c.customFlags = QStringLiteral("--s3-secret-access-key hunter2 --password=pw1 --fast-list");
        const QString log = c.toLogText({});
        QVERIFY(!log.contains(QStringLiteral("hunter2")));
        QVERIFY(!log.contains(QStringLiteral("pw1")));
        QVERIFY(log.contains(QStringLiteral("--fast-list")));
        // toJson keeps the values, so its text must not stand in for toLogText in a log.
        QVERIFY(c.toJson({}).contains(QStringLiteral("hunter2")));
    }

    void scheduleFieldCheck_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("valid");
        const int minute = int(ScheduleFieldKind::minute), hour = int(ScheduleFieldKind::hour),
                  dow = int(ScheduleFieldKind::dayOfWeek), dom = int(ScheduleFieldKind::dayOfMonth),
                  month = int(ScheduleFieldKind::month);
        QTest::newRow("empty") << QString() << minute << true;
        QTest::newRow("single") << QStringLiteral("5") << minute << true;
        QTest::newRow("list") << QStringLiteral("0,15,30") << minute << true;
        QTest::newRow("range") << QStringLiteral("1-5") << hour << true;
        QTest::newRow("stepped") << QStringLiteral("3-10/3") << month << true;
        QTest::newRow("two ranges") << QStringLiteral("1-5,7-9") << hour << true;
        QTest::newRow("number then stepped") << QStringLiteral("10,20-30/5") << minute << true;
        // Sunday is 0 and only 0: the 7 that cron also takes for it is refused by the next row.
        QTest::newRow("sunday") << QStringLiteral("0") << dow << true;
        QTest::newRow("seven is no weekday") << QStringLiteral("7") << dow << false;
        QTest::newRow("hour 24") << QStringLiteral("24") << hour << false;
        QTest::newRow("range end out of bounds") << QStringLiteral("1-56") << hour << false;
        QTest::newRow("day 0 of month") << QStringLiteral("0") << dom << false;
        QTest::newRow("month 13") << QStringLiteral("13") << month << false;
        QTest::newRow("step 0") << QStringLiteral("1-5/0") << minute << false;
        // A step needs a range in front of it; a single number or a star with a step is refused.
        QTest::newRow("step without range") << QStringLiteral("5/10") << minute << false;
        QTest::newRow("double comma") << QStringLiteral("1,,2") << minute << false;
        QTest::newRow("negative") << QStringLiteral("-1") << minute << false;
        // Valid as finished text although the typing check below refuses it; the same holds for
        // blanks between items.
        QTest::newRow("star: every value") << QStringLiteral("*") << minute << true;
        QTest::newRow("letters") << QStringLiteral("a") << minute << false;
        QTest::newRow("blank inside, as the scheduler reads it") << QStringLiteral("1, 2") << minute << true;
        QTest::newRow("trailing dash") << QStringLiteral("1,5-") << minute << false;
        QTest::newRow("range that selects nothing") << QStringLiteral("30-10") << minute << false;
        // Unlike 30-10, this range is not empty: its start, 0, is still selected however long the
        // step.
        QTest::newRow("step longer than the range") << QStringLiteral("0-59/75") << minute << true;
        QTest::newRow("cron step of every value") << QStringLiteral("*/5") << minute << false;
    }
    void scheduleFieldCheck()
    {
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(bool, valid);
        QCOMPARE(isValidScheduleField(text, ScheduleFieldKind(kind)), valid);
    }

    void scheduleFieldTyping_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("item in progress dash") << QStringLiteral("1-") << true;
        QTest::newRow("item in progress comma") << QStringLiteral("1,") << true;
        QTest::newRow("item in progress slash") << QStringLiteral("1-5/") << true;
        QTest::newRow("empty") << QString() << true;
        // 56 is past the last hour and no further typing can mend it, whereas "1-" may still
        // become a range.
        QTest::newRow("1-5 then 6") << QStringLiteral("1-56") << false;
        QTest::newRow("letter") << QStringLiteral("1a") << false;
        QTest::newRow("star") << QStringLiteral("*") << false;
        QTest::newRow("blank") << QStringLiteral("1 ") << false;
        QTest::newRow("valid") << QStringLiteral("1-5,7") << true;
    }
    void scheduleFieldTyping()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QCOMPARE(acceptsScheduleFieldEdit(text, ScheduleFieldKind::hour), accepted);
    }

    // Every field that does not parse, by position; none is emptied.
    void scheduleCheckNamesEveryBadField()
    {
        // " 3 " passes with its blanks and empty fields pass too, so only the open range at
        // position 0 is named.
        QCOMPARE(invalidScheduleFields({QStringLiteral("5-"), QStringLiteral(" 3 "), QString(), QString(), QString()}),
                 QList<int>{0});
        // The positions are minute, hour, weekday, day of month and month. 7 fails as a weekday
        // and 0 as a day of month; with those two swapped both would pass.
        QCOMPARE(invalidScheduleFields({QStringLiteral("ab"), QStringLiteral("3"), QStringLiteral("7"),
                                        QStringLiteral("0"), QStringLiteral("1-12")}),
                 (QList<int>{0, 2, 3}));
        QVERIFY(invalidScheduleFields({}).isEmpty());
        QCOMPARE(withoutBlanks(QStringLiteral(" 1, 2 ,3 ")), QStringLiteral("1,2,3"));
    }

    void countFields_data()
    {
        QTest::addColumn<QString>("text");
        // The lowest number the field takes: 0 is refused for transfers, whose minimum is 1, and
        // accepted for retries, whose minimum is 0.
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("expected"); // -100: refused
        QTest::newRow("plain") << QStringLiteral("4") << 1 << 4;
        QTest::newRow("blanks around") << QStringLiteral(" 8 ") << 1 << 8;
        QTest::newRow("zero transfers") << QStringLiteral("0") << 1 << -100;
        QTest::newRow("zero retries") << QStringLiteral("0") << 0 << 0;
        QTest::newRow("negative retries") << QStringLiteral("-1") << 0 << -100;
        QTest::newRow("empty") << QString() << 0 << -100;
        QTest::newRow("fraction") << QStringLiteral("1.5") << 0 << -100;
        QTest::newRow("letters") << QStringLiteral("4x") << 0 << -100;
        // Past the int maximum of 2147483647; it must be refused and not wrap to another number.
        QTest::newRow("too long") << QStringLiteral("99999999999") << 0 << -100;
    }
    void countFields()
    {
        QFETCH(QString, text);
        QFETCH(int, minimum);
        QFETCH(int, expected);
        const auto v = parseCountField(text, minimum);
        if (expected == -100)
            QVERIFY(!v);
        else
            QCOMPARE(v, std::optional<int>(expected));
    }

    void typeCodes()
    {
        // For a sync the direction picks the code, 7 for 0 and 8 for 1; copy and move have codes
        // of their own.
        QCOMPARE(jobTypeCode(JobDialogType::sync, 0), 7);
        QCOMPARE(jobTypeCode(JobDialogType::sync, 1), 8);
        QCOMPARE(jobTypeCode(JobDialogType::copy, 1), 9);
        QCOMPARE(jobTypeCode(JobDialogType::move, 1), 5);
        QCOMPARE(jobDialogTypeOf(9), JobDialogType::copy);
        QCOMPARE(jobDialogTypeOf(5), JobDialogType::move);
        QCOMPARE(jobDialogTypeOf(8), JobDialogType::sync);
        QCOMPARE(jobDialogModeText(JobDialogMode::oneTime), QStringLiteral("JobDialogMode.oneTime"));
    }

    void copyTitles_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QStringLiteral("Backup") << QStringList{} << QStringLiteral("Backup (1)");
        QTest::newRow("numbered") << QStringLiteral("Backup (1)") << QStringList{} << QStringLiteral("Backup (2)");
        // Only the last number is counted up; the (1) before it is part of the title.
        QTest::newRow("twice numbered") << QStringLiteral("Backup (1) (2)") << QStringList{}
                                        << QStringLiteral("Backup (1) (3)");
        QTest::newRow("taken skips") << QStringLiteral("Backup")
                                     << QStringList{QStringLiteral("Backup (1)"), QStringLiteral("Backup (2)")}
                                     << QStringLiteral("Backup (3)");
        // Without the blank before it the bracket is part of the title, so a new suffix is added
        // instead of making 5.
        QTest::newRow("no blank before bracket") << QStringLiteral("Backup(4)") << QStringList{}
                                                 << QStringLiteral("Backup(4) (1)");
        QTest::newRow("not a number") << QStringLiteral("Backup (a)") << QStringList{}
                                      << QStringLiteral("Backup (a) (1)");
    }
    void copyTitles()
    {
        QFETCH(QString, title);
        QFETCH(QStringList, taken);
        QFETCH(QString, expected);
        // The function asks this callback whether a candidate is in use; with (1) and (2) taken it
        // goes on to (3).
        QCOMPARE(nextCopyTitle(title, [&](const QString &t) { return taken.contains(t); }), expected);
    }
};

TARN_TEST_MAIN(TestJobConfig)
#include "test_job_config.moc"
