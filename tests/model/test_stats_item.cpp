/*
 * Feeds hand-written replies to three decoders and checks which are accepted, how values are
 * converted and what the records print. StatsItem and JobStatus give an optional that is empty
 * when a required part is unusable, while TransferredItem gives a record whose missing fields are
 * unset. Each accepted stats reply is also written to JSON and decoded again, so a value changed
 * on the way shows up as an unequal record.
 */
#include "test_env.h"

#include "model/job_status.h"
#include "model/stats_item.h"

#include <QJsonDocument>

// Decoding of rclone's core/stats, job/status and core/transferred replies.
class TestStatsItem : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void statsReplies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<QString>("text");
        // These 18 fields are null in every accepted row, so their text is shared. It has to
        // follow the order and wording of toString() exactly.
        const QString nulls = QStringLiteral("checks: null, deletedDirs: null, deletes: null, elapsedTime: null, "
                                             "errors: null, eta: null, fatalError: null, renames: null, "
                                             "retryError: null, serverSideCopies: null, serverSideCopyBytes: null, "
                                             "serverSideMoveBytes: null, serverSideMoves: null, speed: null, "
                                             "totalBytes: null, totalChecks: null, totalTransfers: null, "
                                             "transferTime: null");
        QTest::newRow("empty") << QByteArray("{}") << true
                               << "StatsItem(bytes: null, " + nulls + ", transferring: null, transfers: null, lastError: null)";
        // 10.7 is cut to 10, not rounded to 11, and a key the record does not know is ignored.
        QTest::newRow("fraction truncated") << QByteArray("{\"bytes\":10.7,\"unknown\":1}") << true
                                            << "StatsItem(bytes: 10, " + nulls + ", transferring: null, transfers: null, lastError: null)";
        // The lastError text also keeps this record different from StatsItem::empty(), which
        // statsReplies() demands of every accepted reply other than "{}".
        QTest::newRow("null is absent") << QByteArray("{\"bytes\":null,\"lastError\":\"x\"}") << true
                                        << "StatsItem(bytes: null, " + nulls + ", transferring: null, transfers: null, lastError: x)";
        // 1e19 is above the largest signed 64-bit number, about 9.22e18, and -1e300 is far below
        // the smallest. Converting such a double would be undefined in C++, so both become absent
        // while the rest of the reply is kept.
        QTest::newRow("out of range is absent") << QByteArray("{\"bytes\":1e19,\"checks\":-1e300,\"lastError\":\"x\"}") << true
                                                << "StatsItem(bytes: null, " + nulls + ", transferring: null, transfers: null, lastError: x)";
        // A missing isWaiting prints as false, whereas the other missing fields of a transfer
        // print as null.
        QTest::newRow("transfer") << QByteArray("{\"transferring\":[{\"name\":\"a.txt\",\"size\":5}]}") << true
                                  << "StatsItem(bytes: null, " + nulls
                + ", transferring: [TransferringItem(bytes: null, eta: null, group: null, name: a.txt, percentage: null, "
                  "size: 5, speed: null, speedAvg: null, isWaiting: false)], transfers: null, lastError: null)";
        // A transfer needs both a name and a size. One entry without them makes the whole reply
        // undecodable, although a null at the top level is harmless.
        QTest::newRow("transfer without size") << QByteArray("{\"transferring\":[{\"name\":\"a.txt\"}]}") << false << "";
        QTest::newRow("transfer with null name")
            << QByteArray("{\"transferring\":[{\"name\":null,\"size\":1}]}") << false << "";
    }
    void statsReplies()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, decodes);
        QFETCH(QString, text);
        const auto stats = StatsItem::fromJson(QJsonDocument::fromJson(reply).object());
        QCOMPARE(stats.has_value(), decodes);
        // A refused reply has no record, so the checks below must not touch the optional.
        if (!decodes)
            return;
        QCOMPARE(stats->toString(), text);
        // The JSON form decodes back to an equal record with the same hash.
        const auto again = StatsItem::fromJson(stats->toJson());
        QVERIFY(again.has_value());
        QCOMPARE(*again, *stats);
        QCOMPARE(qHash(*again), qHash(*stats));
        // Absent fields are written too, so even "{}" gives 22 keys: bytes, the 18 in nulls, and
        // transferring, transfers and lastError. A new field changes this number.
        QCOMPARE(stats->toJson().size(), 22);
        if (reply == "{}")
            QCOMPARE(*stats, StatsItem::empty());
        else
            QVERIFY(*stats != StatsItem::empty());
    }

    void jobStatusNeedsNumericId()
    {
        // An id given as text is refused and not converted, even when it holds digits.
        QVERIFY(!JobStatus::fromJson(QJsonObject{{"id", "3"}}));
        const auto s = JobStatus::fromJson(QJsonObject{{"id", 3.0}, {"finished", true}, {"success", false},
                                                       {"error", "directory not found"}, {"output", QJsonObject{}}});
        QVERIFY(s);
        QCOMPARE(s->id, 3);
        QCOMPARE(s->success, std::optional<bool>(false));
        // An empty output object still counts as present, while group, which the reply leaves out,
        // stays unset.
        QVERIFY(s->output.has_value());
        QVERIFY(!s->group);
        // A command run as a job: rclone's "success" is the job's, the
        // command's own end is in its output.
        const auto failedCommand = JobStatus::fromJson(QJsonObject{
            {"id", 4.0}, {"finished", true}, {"success", true}, {"error", ""},
            {"output", QJsonObject{{"error", true}, {"result", "NOTICE: starting\nERROR : Bisync aborted. Must run --resync to recover.\n"}}}});
        QVERIFY(failedCommand);
        // The reply says success, but its output reports an error, and the output has to win.
        QCOMPARE(failedCommand->success, std::optional<bool>(false));
        // The reply's own error is empty, so the message must come from the output's result. That
        // text ends in a line break, which has to be removed for endsWith() to hold.
        QVERIFY2(failedCommand->error->endsWith(u"Must run --resync to recover."), qPrintable(*failedCommand->error));
        const auto doneCommand = JobStatus::fromJson(QJsonObject{
            {"id", 5.0}, {"finished", true}, {"success", true}, {"output", QJsonObject{{"error", false}, {"result", "ok"}}}});
        // With no error in the output, the success of the job stands.
        QCOMPARE(doneCommand->success, std::optional<bool>(true));
        const auto t = TransferredItem::fromJson(QJsonObject{{"name", "a"}, {"size", 2.9}, {"checked", true}});
        // Sizes are cut in the same way as the stats figures: 2.9 becomes 2.
        QCOMPARE(t.size, std::optional<qint64>(2));
        QCOMPARE(t.checked, std::optional<bool>(true));
        QVERIFY(!t.bytes);
    }
};

TARN_TEST_MAIN(TestStatsItem)
#include "test_stats_item.moc"
