/*
 * Drives JobGroupInfo with core/stats replies written as JSON text and checks the figures it holds
 * afterwards. A test creates a group under a fake clock, moves the clock, passes decoded replies
 * to updateStats and reads the fields, so elapsed times are exact and nothing really waits. The
 * order matters: the clock has to be replaced before the group is created, because its start time
 * is taken from the clock at that moment. The display texts are checked on a plain object whose
 * fields are set directly.
 */
#include "test_env.h"

#include "model/job_group_info.h"
#include "util/clock.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {
// Turns JSON text into a StatsItem by value. The result of fromJson is dereferenced unchecked, so
// the text must be a reply that decodes; "{}" is one and stands for an empty reply.
StatsItem stats(const char *json)
{
    return *StatsItem::fromJson(QJsonDocument::fromJson(json).object());
}

// Creates a group that starts at the current time of whichever clock is in force. Without
// isDirectory it describes a single file, which gives a copy a total of one transfer from the
// outset; tests on the figures pass true to start from zero.
JobGroupInfoPtr group(JobGroupType type, bool isDirectory = false)
{
    JobGroupInfo::Extra extra;
    extra.isDirectory = isDirectory;
    return JobGroupInfo::create(QStringLiteral("job/7"), QStringLiteral("left:docs"), QString(),
                                QStringLiteral("right:"), QString(), type, Clock::get().now(), true, extra);
}
}

// The figures of a job group as core/stats replies arrive.
class TestJobGroupInfo : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void updateStatsAppliesReplies_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("replies"); // applied 2 s apart
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("transfers");
        QTest::addColumn<qint64>("totalBytes");
        QTest::addColumn<qint64>("errors");

        const int copy = int(JobGroupType::copy);
        QTest::newRow("figures copied") << copy
                                        << QStringList{"{\"bytes\":100,\"totalBytes\":400,\"transfers\":1,\"errors\":2}"}
                                        << qint64(100) << qint64(1) << qint64(400) << qint64(2);
        QTest::newRow("an empty reply keeps the progress")
            << copy << QStringList{"{\"bytes\":100,\"totalBytes\":400,\"transfers\":1,\"errors\":1}", "{}"}
            << qint64(100) << qint64(1) << qint64(400) << qint64(1);
        // The count falls from 7000000 to 10 within 2 s. A rate taken from that difference would
        // be negative, which the check inside the loop forbids, while bytes must still follow the
        // reply down to 10.
        QTest::newRow("fewer bytes than before") << copy << QStringList{"{\"bytes\":5000000}", "{\"bytes\":7000000}",
                                                                        "{\"bytes\":10}"}
                                                 << qint64(10) << qint64(0) << qint64(0) << qint64(0);
        // For a delete, transfers takes the 3 deleted files and totalBytes the 2 deleted folders;
        // the 0 and the 9 sent under those names must not show up.
        QTest::newRow("a delete counts deleted files and folders")
            << int(JobGroupType::del) << QStringList{"{\"deletes\":3,\"deletedDirs\":2,\"transfers\":0,\"totalBytes\":9}"}
            << qint64(0) << qint64(3) << qint64(2) << qint64(0);
    }
    void updateStatsAppliesReplies()
    {
        QFETCH(int, type);
        QFETCH(QStringList, replies);
        FakeClock clock;
        // Declared after the fake clock so that it is destroyed first, and before group() so that
        // the start time comes from the fake clock.
        ClockOverride use(&clock);
        const auto g = group(JobGroupType(type), true);
        for (const QString &reply : replies) {
            clock.advance(Ms(2000));
            g->updateStats(stats(reply.toUtf8().constData()));
            QVERIFY2(g->speed >= 0, qPrintable(QString::number(g->speed)));
        }
        QTEST(g->bytes, "bytes");
        QTEST(g->transfers, "transfers");
        QTEST(g->totalBytes, "totalBytes");
        QTEST(g->errors, "errors");
    }

    // Speed and time left are rclone's: the group's speed once rclone has
    // one, in its first second the speeds of the files it writes; the time
    // left only as rclone tells it. An empty (failed) reply keeps both.
    void speedAndTimeLeftAreRclones_data()
    {
        QTest::addColumn<QStringList>("replies");
        QTest::addColumn<double>("speed");
        QTest::addColumn<qint64>("eta"); // -1: none
        QTest::newRow("the group's figures") << QStringList{"{\"bytes\":100,\"speed\":50.5,\"eta\":6}"} << 50.5
                                             << qint64(6);
        // The group's speed is still 0, so the speeds of the two files are added: 30 + 20 = 50. A
        // null eta means no time left is known.
        QTest::newRow("first second: the files' speeds")
            << QStringList{"{\"bytes\":100,\"speed\":0,\"eta\":null,\"transferring\":["
                           "{\"name\":\"a\",\"size\":10,\"speed\":30},{\"name\":\"b\",\"size\":10,\"speed\":20}]}"}
            << 50.0 << qint64(-1);
        QTest::newRow("nothing moving") << QStringList{"{\"bytes\":100,\"speed\":0}"} << 0.0 << qint64(-1);
        QTest::newRow("an empty reply keeps them") << QStringList{"{\"bytes\":100,\"speed\":50.5,\"eta\":6}", "{}"}
                                                   << 50.5 << qint64(6);
    }
    void speedAndTimeLeftAreRclones()
    {
        QFETCH(QStringList, replies);
        QFETCH(double, speed);
        QFETCH(qint64, eta);
        FakeClock clock;
        ClockOverride use(&clock);
        const auto g = group(JobGroupType::copy, true);
        for (const QString &reply : replies) {
            clock.advance(Ms(2000));
            g->updateStats(stats(reply.toUtf8().constData()));
        }
        QCOMPARE(g->speed, speed);
        // The table uses -1 for no value because a column holds a plain qint64; here it is turned
        // back into an empty optional.
        QCOMPARE(g->eta, eta < 0 ? std::nullopt : std::optional<qint64>(eta));
    }

    void transferTimeFromTheReply()
    {
        FakeClock clock;
        ClockOverride use(&clock);
        const auto g = group(JobGroupType::copy, true);
        // Without transferTime in the reply, elapsedTime is used; the next reply carries
        // transferTime and replaces the 3.5 with 4.25.
        g->updateStats(stats("{\"bytes\":10,\"totalBytes\":100,\"elapsedTime\":3.5}"));
        QCOMPARE(g->transferTime, 3.5);
        g->updateStats(stats("{\"bytes\":10,\"totalBytes\":100,\"transferTime\":4.25}"));
        QCOMPARE(g->transferTime, 4.25);
        // Complete without a time of rclone's: the time since the start, once.
        const auto done = group(JobGroupType::copy, true);
        // The group was created just before this step, so its age is 2.5 s when the reply with
        // bytes equal to totalBytes marks it complete.
        clock.advance(Ms(2500));
        done->updateStats(stats("{\"bytes\":100,\"totalBytes\":100}"));
        QCOMPARE(done->transferTime, 2.5);
    }

    void filesInProgressKeepTheirFirstSighting()
    {
        FakeClock clock;
        ClockOverride use(&clock);
        const auto g = group(JobGroupType::copy, true);
        // The %1 is filled with the byte count, so the two replies differ only in the progress of
        // the same file.
        const char *reply = "{\"transferring\":[{\"name\":\"a.bin\",\"size\":100,\"bytes\":%1,\"group\":\"job/7\"}]}";
        g->updateStats(stats(QString::fromLatin1(reply).arg(10).toUtf8().constData()));
        // Kept as a copy, since the next updateStats works on activeItems again.
        const QString firstSeen = *g->activeItems.first().started_at;
        clock.advance(Ms(3000));
        g->updateStats(stats(QString::fromLatin1(reply).arg(60).toUtf8().constData()));
        QCOMPARE(g->activeItems.size(), 1);
        QCOMPARE(*g->activeItems.first().started_at, firstSeen);
        QCOMPARE(*g->activeItems.first().bytes, qint64(60));
        // The speed is the bytes so far over the time since the first sighting: 60 bytes / 3 s =
        // 20. Using the gain since the last reply, 50 bytes, would give about 16.7.
        QCOMPARE(transferredItemSpeed(g->activeItems.first()), 20.0);
        // Once transferred, a file is no longer noted as in progress.
        TransferredItem done;
        done.name = QStringLiteral("b.bin");
        // The map is keyed by file name. With b.bin already in it, a reply that still lists b.bin
        // must leave the count of active items at one.
        g->transferredItemMap.insert(QStringLiteral("b.bin"), done);
        g->updateStats(stats("{\"transferring\":[{\"name\":\"b.bin\",\"size\":1,\"bytes\":0}]}"));
        QCOMPARE(g->activeItems.size(), 1);
    }

    void singleFileCopyCountsOneFile()
    {
        // Only a copy of a single file knows its total in advance; a directory copy and a move
        // begin at 0.
        QCOMPARE(group(JobGroupType::copy)->totalTransfers, qint64(1));
        QCOMPARE(group(JobGroupType::copy, true)->totalTransfers, qint64(0));
        QCOMPARE(group(JobGroupType::move)->totalTransfers, qint64(0));
    }

    void texts_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("path");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("time");
        QTest::newRow("remote") << "gdrive:docs" << "a.txt" << 0.0 << "gdrive:docs:a.txt" << "00:00:00";
        // A remote ending in a slash is joined to the path directly, while other remotes get a
        // colon in between. Seconds are cut, not rounded: 59.9 shows as 59.
        QTest::newRow("local root") << "/" << "home/a" << 59.9 << "/home/a" << "00:00:59";
        QTest::newRow("drive root") << "C:/" << "Users" << 3661.0 << "C:/Users" << "01:01:01";
        // An empty path adds no separator. The hours may pass 99: 360000 s / 3600 = 100 hours,
        // shown with three digits.
        QTest::newRow("no path") << "left:x" << "" << 360000.0 << "left:x" << "100:00:00";
        // A negative time shows as zero.
        QTest::newRow("nothing") << "" << "" << -1.0 << "" << "00:00:00";
    }
    void texts()
    {
        QFETCH(QString, remote);
        QFETCH(QString, path);
        QFETCH(double, seconds);
        JobGroupInfo g;
        g.srcRemote = remote;
        g.srcPath = path;
        g.dstRemote = remote;
        g.dstPath = path;
        g.transferTime = seconds;
        QTEST(g.srcRemotePathFormatted(), "location");
        QTEST(g.dstRemotePathFormatted(), "location");
        QTEST(g.transferTimeDisplay(), "time");
    }
};

TARN_TEST_MAIN(TestJobGroupInfo)
#include "test_job_group_info.moc"
