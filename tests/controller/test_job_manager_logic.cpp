/*
 * Checks the logic behind the job manager: names for copies, the rows and texts of the job table,
 * day ranges, import previews, dry-run output, column widths, and the copying and deleting of
 * stored jobs. Most tests hand plain values to a function and compare what comes back. The ones
 * that create a DbFolderFixture work on stored rows: they insert jobs or history, wait for each
 * database task with awaitTask and read the rows back. The order of inserts matters there, since a
 * row can refer to the id of another only after that one is stored.
 */
#include "../db/db_test_util.h"
#include "stored_jobs.h"
#include "test_env.h"

#include "controller/jobs/job_manager_logic.h"
#include "db/history.h"
#include "db/job.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace jobmanager;

namespace {
// Builds a sync job in memory without storing it. The children are passed as the JSON text of an
// id list, such as "[2,99]", and the field stays unset when that text is empty.
Job job(qint64 id, const QString &title, const QString &connection, const QString &children = QString(),
        bool child = false)
{
    Job j;
    j.setId(id);
    j.setTitle(title);
    j.setType(Job::syncType);
    j.setConnectionName(connection);
    if (!children.isEmpty())
        j.setAnotherAddTargetList(children);
    // The flag is kept as the text "true" or "false", not as a bool.
    j.setIsChildJob(child ? u"true"_s : u"false"_s);
    return j;
}

// A job without a title adds an empty string, so the list has one entry per job and a comparison
// also catches rows too many or too few.
QStringList titles(const QList<Job> &jobs)
{
    QStringList t;
    for (const Job &j : jobs)
        t.append(j.title().value_or(QString()));
    return t;
}

using storedjobs::configured;
} // namespace

class TestJobManagerLogic : public QObject {
    Q_OBJECT
private slots:
    // A plain title gets the lowest free number, counted from 1. A title that already ends in a
    // number first tries the next one in its place: "Backup (1)" becomes "Backup (2)".
    void copyNames_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << u"Backup"_s << QStringList() << u"Backup (1)"_s;
        QTest::newRow("taken twice") << u"Backup"_s << QStringList{u"Backup (1)"_s, u"Backup (2)"_s}
                                     << u"Backup (3)"_s;
        QTest::newRow("numbered") << u"Backup (1)"_s << QStringList() << u"Backup (2)"_s;
        // When the next number is taken, the whole title is kept and a second number is added.
        // That number goes on from the one just tried, so it is 2 here and 3 in the row after, not
        // 1.
        QTest::newRow("numbered taken") << u"Backup (1)"_s << QStringList{u"Backup (2)"_s} << u"Backup (1) (2)"_s;
        QTest::newRow("numbered taken twice") << u"Backup (1)"_s
                                              << QStringList{u"Backup (2)"_s, u"Backup (1) (2)"_s}
                                              << u"Backup (1) (3)"_s;
        // The suffix is raised as a number, not as a character, so 9 is followed by 10.
        QTest::newRow("ten") << u"Backup (9)"_s << QStringList() << u"Backup (10)"_s;
    }
    void copyNames()
    {
        QFETCH(QString, title);
        QFETCH(QStringList, taken);
        QFETCH(QString, expected);
        QCOMPARE(copyName(title, taken), expected);
    }

    // Rows of one connection, children only under expanded parents (any
    // connection), missing child ids skipped, no connection = no name.
    void rowsOfAConnection()
    {
        // Job 1 names the children 2 and 99, of which 99 does not exist. Job 2 belongs to another
        // connection than its parent.
        const QList<Job> all{job(1, u"A"_s, u"c1"_s, u"[2,99]"_s), job(2, u"A child"_s, u"other"_s, {}, true),
                             job(3, u"B"_s, u"c2"_s), job(4, u"C"_s, u"c1"_s), job(5, u"none"_s, QString())};
        QCOMPARE(titles(jobRows(all, u"c1"_s, {})), (QStringList{u"A"_s, u"C"_s}));
        // With job 1 expanded its child stands right behind it, ahead of the next top-level row,
        // and the missing 99 leaves no gap. Without the expansion, as in the check before, the
        // child is not listed at all.
        QCOMPARE(titles(jobRows(all, u"c1"_s, {1})), (QStringList{u"A"_s, u"A child"_s, u"C"_s}));
        QCOMPARE(titles(jobRows(all, std::nullopt, {})), (QStringList{u"none"_s}));
        // A child list that is not valid JSON reads as no children instead of failing.
        QCOMPARE(childIds(job(9, u"x"_s, u""_s, u"not json"_s)), QList<qint64>());
    }

    // Covers the short time stamp and the details cell of a job row. The stamp keeps month to
    // minute and drops the year and the seconds; a text too short for that gives an empty cell
    // instead of a fragment.
    void cellTexts()
    {
        QCOMPARE(shortStamp(u"2024-05-01 12:34:56"_s), u"05-01 12:34"_s);
        QCOMPARE(shortStamp(u"2024-05"_s), QString());
        QCOMPARE(shortStamp(std::nullopt), QString());
        Job j = configured(Job::bisyncType, u"{}"_s);
        // The remote is stored with a slash after its colon, yet the cell shows "local:a": the
        // slash is dropped when the path is joined on.
        j.setSrcRemote(u"local:/"_s);
        const DetailsCell d = detailsCell(j);
        QCOMPARE(d.source, u"local:a"_s);
        QCOMPARE(d.destination, u"dst:b"_s);
        QVERIFY(d.twoWay);
        // The tooltip has the one-way arrow even for a two-way job; the direction is carried by
        // twoWay alone.
        QCOMPARE(d.tooltip, u"local:a \u2192 dst:b"_s);
        // The same job as a delete still holds its destination fields, but the cell leaves them
        // out because a delete has no destination.
        j.setType(Job::deleteType);
        QCOMPARE(detailsCell(j).source, u"local:a"_s);
        QVERIFY(detailsCell(j).destination.isEmpty());
    }

    // Hours are not folded into days: 90000 seconds are shown as 25:00:00. The mixed row adds up
    // as 1 * 3600 + 2 * 60 + 5 = 3725.
    void durations_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << u"00:00:00"_s;
        QTest::newRow("mixed") << qint64(3725) << u"01:02:05"_s;
        QTest::newRow("over a day") << qint64(90000) << u"25:00:00"_s;
    }
    void durations()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(formatDuration(seconds), text);
    }

    // Each line is split at its first colon and both halves are trimmed, so " a.txt : failed: disk
    // full " gives the name "a.txt" and a message that keeps its own colon. Lines without a colon
    // are dropped.
    void errorDetailLines()
    {
        QCOMPARE(errorDetails(u"no colon\nnone here"_s), QList<ErrorDetail>());
        QCOMPARE(errorDetails(u" a.txt : failed: disk full \nplain\nb:x"_s),
                 (QList<ErrorDetail>{{u"a.txt"_s, u"failed: disk full"_s}, {u"b"_s, u"x"_s}}));
        QCOMPARE(historyJobTypeText(8), u"Bisync"_s);
        QCOMPARE(historyJobTypeText(42), u"Unknown"_s);
    }

    // A run in the last second (and millisecond) of a day is in that day's
    // range; one at the next midnight is not.
    void dayRangeIncludesTheLastSecond()
    {
        DbFolderFixture fx;
        const QDate day(2026, 3, 14);
        // The three times are the two ends of the day and a point within its last second. A range
        // that stopped at 23:59:59 sharp would lose the last two.
        for (const QTime &t : {QTime(0, 0), QTime(23, 59, 59, 500), QTime(23, 59, 59, 999)}) {
            History h;
            h.setJobId(7);
            h.setStatus(u"completed"_s);
            h.setStartTime(History::isoText(QDateTime(day, t)));
            awaitTask(History::insert(h));
        }
        // This row has the same job id and starts at the following midnight, so a count of 4 below
        // would mean that the upper end of the range reaches too far.
        History next;
        next.setJobId(7);
        next.setStartTime(History::isoText(QDateTime(day.addDays(1), QTime(0, 0))));
        awaitTask(History::insert(next));
        const auto [from, to] = dayRange(day, day);
        QCOMPARE(awaitTask(History::getHistoryOfJobWithDateRange(7, from, to)).size(), 3);
        // The range of the day before must not pick up the run at 00:00, which sits exactly on the
        // border between the two days.
        const auto [from2, to2] = dayRange(day.addDays(-1), day.addDays(-1));
        QCOMPARE(awaitTask(History::getHistoryOfJobWithDateRange(7, from2, to2)).size(), 0);
    }

    // The name is trimmed first, then ".json" is added unless it is there already. The test for
    // the ending is case-sensitive, so "jobs.JSON" gets a second one. Input of blanks alone gives
    // an empty name, not a bare ".json".
    void exportNames_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("name");
        QTest::newRow("appended") << u"jobs"_s << u"jobs.json"_s;
        QTest::newRow("kept") << u"jobs.json"_s << u"jobs.json"_s;
        QTest::newRow("case-sensitive") << u"jobs.JSON"_s << u"jobs.JSON.json"_s;
        QTest::newRow("trimmed") << u"  my jobs "_s << u"my jobs.json"_s;
        QTest::newRow("blanks") << u"   "_s << QString();
    }
    void exportNames()
    {
        QFETCH(QString, typed);
        QFETCH(QString, name);
        QCOMPARE(exportFileName(typed), name);
    }

    // What the confirmation of an import lists: top-level titles in file
    // order, the schedule of those that have scheduling on (an off switch
    // with fields filled is no schedule), children only counted.
    void importPreviewOfAFile()
    {
        // A job's configuration is stored in the file as a string that itself holds JSON, so it
        // has to be turned into text before it goes into the outer object.
        const auto config = [](const QJsonObject &o) {
            return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
        };
        // One object per case: scheduling on, a child with scheduling on, scheduling off with a
        // field filled in, and a configuration that is a number instead of text. The last two have
        // no isChildJob key and still count as top-level jobs.
        const QJsonArray jobs{
            QJsonObject{{u"title"_s, u"Nightly"_s},
                        {u"isChildJob"_s, u"false"_s},
                        {u"configJson"_s,
                         config({{u"enableScheduling"_s, true}, {u"minutes"_s, u"0"_s}, {u"hours"_s, u"2"_s}})}},
            QJsonObject{{u"title"_s, u"Extra"_s},
                        {u"isChildJob"_s, u"true"_s},
                        {u"configJson"_s, config({{u"enableScheduling"_s, true}})}},
            QJsonObject{{u"title"_s, u"Manual"_s},
                        {u"configJson"_s, config({{u"enableScheduling"_s, false}, {u"minutes"_s, u"5"_s}})}},
            QJsonObject{{u"title"_s, u"Odd"_s}, {u"configJson"_s, 12}},
        };
        const QByteArray file = QJsonDocument(jobs).toJson();
        const std::optional<ImportPreview> p = importPreview(file);
        QVERIFY(p);
        // Four objects less the one child leave three entries. "Odd" is among them: a
        // configuration that cannot be read costs a job its schedule, not its place in the list.
        QCOMPARE(p->jobs.size(), 3);
        QCOMPARE(p->childJobs, 1);
        QCOMPARE(p->jobs[0].title, u"Nightly"_s);
        QVERIFY(p->jobs[0].schedule);
        QCOMPARE(p->jobs[0].schedule->minutes, u"0"_s);
        QCOMPARE(p->jobs[0].schedule->hours, u"2"_s);
        // A schedule field that the file does not mention comes back empty.
        QVERIFY(p->jobs[0].schedule->daysOfWeek.isEmpty());
        QVERIFY(!p->jobs[1].schedule);
        QVERIFY(!p->jobs[2].schedule);
        // A single job object outside an array, text that is not JSON and an empty file are all
        // refused with an empty optional. This differs from "[]" below, which is a valid file with
        // no jobs in it.
        for (const QByteArray &bad : {QJsonDocument(QJsonObject{{u"title"_s, u"x"_s}}).toJson(), QByteArray("not json"),
                                      QByteArray()})
            QVERIFY2(!importPreview(bad), bad.constData());
        QCOMPARE(importPreview("[]")->jobs.size(), 0);
    }

    // The icons under a job's name by type; an unknown type shows only the
    // remotes that exist.
    void iconLines_data()
    {
        // For the known types the icons follow from the type alone. The flags vary between the
        // rows to show this: delete and sync keep their remotes although neither was found.
        QTest::addColumn<qint64>("type");
        QTest::addColumn<bool>("srcFound");
        QTest::addColumn<bool>("dstFound");
        QTest::addColumn<QList<JobIcon>>("icons");
        using I = JobIcon;
        QTest::newRow("delete") << qint64(3) << false << false << QList<I>{I::source, I::deleteGlyph};
        QTest::newRow("rename") << qint64(4) << true << true << QList<I>{I::destination, I::renameGlyph};
        QTest::newRow("move") << qint64(5) << true << true << QList<I>{I::source, I::moveGlyph, I::destination};
        QTest::newRow("new folder") << qint64(6) << true << true << QList<I>{I::destination, I::newFolderGlyph};
        QTest::newRow("sync") << qint64(7) << false << false << QList<I>{I::source, I::arrowGlyph, I::destination};
        QTest::newRow("bisync") << qint64(8) << true << true << QList<I>{I::source, I::twoWayGlyph, I::destination};
        QTest::newRow("copy") << qint64(9) << true << false << QList<I>{I::source, I::arrowGlyph, I::destination};
        // An unknown type has no glyph of its own, so the flags decide: both remotes, one of them,
        // or an empty line.
        QTest::newRow("unknown, both") << qint64(2) << true << true << QList<I>{I::source, I::destination};
        QTest::newRow("unknown, dst only") << qint64(0) << false << true << QList<I>{I::destination};
        QTest::newRow("unknown, none") << qint64(42) << false << false << QList<I>{};
    }
    void iconLines()
    {
        QFETCH(qint64, type);
        QFETCH(bool, srcFound);
        QFETCH(bool, dstFound);
        QFETCH(QList<JobIcon>, icons);
        QCOMPARE(jobIconLine(type, srcFound, dstFound), icons);
    }

    // The date fields show the locale's short numeric form with the whole
    // year, also where that form has two-digit years.
    void numericDates()
    {
        // Day and month have one digit each, which brings out the padding: the US form leaves them
        // bare, the German one fills them up with zeros.
        const QDate d(2026, 3, 7);
        QCOMPARE(numericDate(d, QLocale(QLocale::English, QLocale::UnitedStates)), u"3/7/2026"_s);
        QCOMPARE(numericDate(d, QLocale(QLocale::German, QLocale::Germany)), u"07.03.2026"_s);
        // Japanese dates begin with the year, so a whole year shows at the start of the text; the
        // rest of the form is left open.
        QVERIFY(numericDate(d, QLocale(QLocale::Japanese, QLocale::Japan)).startsWith(u"2026"_s));
    }

    // rclone's output as a dry run prints it: log lines (a name with a
    // brace in it), two stats objects of which the second counts.
    void dryRunOutputIsRead()
    {
        // The second line has no "object", and its message contains colons of its own. The two
        // stats lines disagree on bytes and totals, so the values below show which one was used.
        const QStringList outLines{
            QString::fromUtf8("{\"level\":\"notice\",\"msg\":\"Skipped copy as --dry-run is set (size 3)\",\"object\":\"x{y.txt\",\"source\":\"x\"}"),
            QString::fromUtf8("{\"level\":\"notice\",\"msg\":\"Skipped delete: a: b\",\"source\":\"y\"}"),
            QString::fromUtf8("{\"level\":\"info\",\"stats\":{\"bytes\":1,\"transfers\":1,\"totalTransfers\":4,\"elapsedTime\":0.5}}"),
            QString::fromUtf8("{\"level\":\"info\",\"stats\":{\"bytes\":2048,\"transfers\":1,\"totalTransfers\":3,\"deletes\":2,\"deletedDirs\":1,\"totalChecks\":5,\"elapsedTime\":1.256}}")};
        const QString out = outLines.join(u'\n');
        const DryRunResult r = collectDryRunResult(out, false);
        QVERIFY(!r.error);
        // Each entry is the object and the message joined by a colon. A line without an object
        // starts with the colon, so the name part stays recognisable as empty.
        QCOMPARE(r.logDetails, (QStringList{u"x{y.txt:Skipped copy as --dry-run is set (size 3)"_s,
                                            u":Skipped delete: a: b"_s}));
        QCOMPARE(r.bytes, 2048);
        QCOMPARE(r.totalFiles, 3);
        QCOMPARE(r.deletes, 2);
        // The lines come from the last stats object: 2048 bytes are 2 KB, 1 of 3 transfers is
        // 33.3%, and 1.256 seconds are rounded to 1.26.
        QCOMPARE(dryRunSummaryLines(r, u"dst:b"_s),
                 (QStringList{u"On the 'dst:b"_s, u"2 KB will be transferred"_s,
                              u"2 files, 1 dirs will be deleted"_s, u"1/3(33.3%) files will be transferred"_s,
                              u"Elapsed Time: 1.26"_s}));
        // Splitting the joined entries again has to stop at the first colon. ":Skipped delete: a:
        // b" then gives an empty name and the whole message, with its later colons intact.
        QCOMPARE(dryRunDetails(r.logDetails),
                 (QList<DryRunDetail>{{u"x{y.txt"_s, u"Skipped copy as --dry-run is set (size 3)"_s},
                                      {QString(), u"Skipped delete: a: b"_s}}));
        // A result without any files shows 0.0% instead of dividing by a total of zero.
        QCOMPARE(dryRunSummaryLines(DryRunResult{}, u"d"_s)[3], u"0/0(0.0%) files will be transferred"_s);

        // The output has an error line followed by JSON that breaks off. The result is marked as
        // failed, and the readable message still comes first in its log.
        const DryRunResult failed = collectDryRunResult(
            u"{\"level\":\"error\",\"msg\":\"directory not found\",\"object\":\"a\"}\n{broken"_s, false);
        QVERIFY(failed.error);
        QCOMPARE(failed.log.first().text, u"directory not found"_s);
        // JSON that cannot be parsed is enough for an error, even without a line of level error.
        QVERIFY(collectDryRunResult(u"{\"level\": }"_s, false).error);
    }

    // The last column takes what the others leave, less a margin of 5: 1024 - 100 - 5 = 919, and
    // 500 - 5 = 495 for a single column. Its old width of 700 plays no part in the sum, but it is
    // kept when the table width is unknown.
    void autoFillMargins()
    {
        QCOMPARE(stretchedLastColumn({100, 700}, 1024), 919);
        QCOMPARE(stretchedLastColumn({100, 700}, 801), 700); // within 1 already
        QCOMPARE(stretchedLastColumn({100, 700}, std::nullopt), 700);
        QCOMPARE(stretchedLastColumn({300}, 500), 495);
        QCOMPARE(availableTableWidth(1024, 1, 3), std::optional<int>(1022));
        // A table narrower than what has to be taken off gives 0, not a negative width, while an
        // unknown width stays unknown.
        QCOMPARE(availableTableWidth(1, 4, 3), std::optional<int>(0));
        QCOMPARE(availableTableWidth(std::nullopt, 1, 3), std::nullopt);
    }

    // A copy keeps every field, joins its own new child rows and is one
    // transaction; the delete takes children and history along.
    void duplicateAndDelete()
    {
        DbFolderFixture fx;
        // The child is stored first because the main job's target list has to name its id.
        Job child = configured(Job::syncType, u"{}"_s);
        child.setTitle(u"T"_s);
        child.setIsChildJob(u"true"_s);
        const qint64 childId = awaitTask(Job::insert(child));
        Job main = configured(Job::newFolderType, u"{\"a\":1}"_s);
        main.setTitle(u"T"_s);
        main.setCreateFolderName(u"folder"_s);
        main.setCreateFolderAutoGenerate(u"false"_s);
        main.setRenameNewName(u"rn"_s);
        main.setLastExecution(u"2024-01-01 00:00:00"_s);
        main.setAnotherAddTargetList(u"[%1]"_s.arg(childId));
        main.setConnectionName(u"old"_s);
        const qint64 mainId = awaitTask(Job::insert(main));
        // Job::insert returns the new id and the test puts it into the objects by hand. The delete
        // further down is given main itself and finds the row by this id.
        main.setId(mainId);
        child.setId(childId);
        // The history row hangs on the child, not on the main job, so the delete has to reach two
        // steps down to remove it.
        History h;
        h.setJobId(childId);
        h.setStartTime(u"2024-01-01T00:00:00.000"_s);
        awaitTask(History::insert(h));

        const qint64 copyId =
            awaitTask(duplicateJob(main, {child}, u"T (1)"_s, u"conn"_s, u"2025-02-02 10:00:00"_s));
        const Job copy = awaitTask(Job::get(copyId));
        QCOMPARE(copy.title(), u"T (1)"_s);
        QCOMPARE(copy.createFolderName(), u"folder"_s);
        QCOMPARE(copy.createFolderAutoGenerate(), u"false"_s);
        QCOMPARE(copy.renameNewName(), u"rn"_s);
        QCOMPARE(copy.configJson(), u"{\"a\":1}"_s);
        // The copy has not run yet, so the last execution of the original is not taken over. The
        // creation time and the connection come from the arguments instead of from the old row.
        QCOMPARE(copy.lastExecution(), QString());
        QCOMPARE(copy.created(), u"2025-02-02 10:00:00"_s);
        QCOMPARE(copy.connectionName(), u"conn"_s);
        QCOMPARE(copy.isChildJob(), u"false"_s);
        const QList<qint64> newChildren = childIds(copy);
        QCOMPARE(newChildren.size(), 1);
        // The copy must point to a row of its own. If it shared the old child, deleting either job
        // would take the child away from the other.
        QVERIFY(newChildren.first() != childId);
        const Job newChild = awaitTask(Job::get(newChildren.first()));
        // The link runs both ways: the copy lists the child's id, and the child holds the copy's
        // id as text. The child also takes the new title.
        QCOMPARE(newChild.parentId(), QString::number(copyId));
        QCOMPARE(newChild.isChildJob(), u"true"_s);
        QCOMPARE(newChild.title(), u"T (1)"_s);

        awaitTask(deleteJobWithHistory(main));
        // Reading a deleted row gives a Job without an id, which is how its absence is recognised
        // here.
        QVERIFY(!awaitTask(Job::get(mainId)).id());
        QVERIFY(!awaitTask(Job::get(childId)).id());
        QVERIFY(awaitTask(History::getHistoryOfJob(childId)).isEmpty());
        QVERIFY(awaitTask(Job::get(copyId)).id());
        // Four jobs were stored, two originals and two copies. Two are left, so the delete removed
        // the original pair and did not touch the copied child.
        QCOMPARE(awaitTask(Job::getAll()).size(), 2);
    }

    // A job whose configuration text names another destination than its row
    // is copied with the row's, the place its runs use; its child's text
    // repeats the main row's destination and is kept.
    void aCopyTakesTheRowsPlaces()
    {
        DbFolderFixture fx;
        // The text says "decoy" where the row has the path "b". This difference is what the copy
        // has to settle in favour of the row.
        const QString text = u"{\"source\":\"src\",\"target\":\"dst\",\"targetPath\":\"decoy\",\"transfers\":2}"_s;
        // This child is not stored beforehand: duplicateJob gets it as a value and writes a new
        // row from it. Its row path "c" differs from its text on purpose.
        Job child = configured(Job::syncType, text);
        child.setDstPath(u"c"_s);
        child.setIsChildJob(u"true"_s);
        Job main = configured(Job::syncType, text);
        main.setId(awaitTask(Job::insert(main)));
        const qint64 copyId =
            awaitTask(duplicateJob(main, {child}, u"Plan (1)"_s, u"conn"_s, u"2025-02-02 10:00:00"_s));
        const Job copy = awaitTask(Job::get(copyId));
        QCOMPARE(copy.dstPath(), u"b"_s);
        // The comparison is on the exact text: only targetPath has changed, while the order of the
        // keys and the unrelated "transfers" setting are kept.
        QCOMPARE(copy.configJson(), u"{\"source\":\"src\",\"target\":\"dst\",\"targetPath\":\"b\",\"transfers\":2}"_s);
        // The child's text keeps "decoy" although its row says "c", so the correction applies to
        // the main job alone.
        QCOMPARE(awaitTask(Job::get(childIds(copy).first())).configJson(), text);
    }
};

TARN_TEST_MAIN(TestJobManagerLogic)
#include "test_job_manager_logic.moc"
