/*
 * Exports jobs to a JSON file, imports them again and checks the rows that end up in the job
 * database. An import makes new rows: clashing titles get a "(n)" suffix, and the links between
 * parents and children are rewritten to the new ids. Those links are stored on both sides, as a
 * JSON list of ids in the parent and as parentId in the child. Each test starts with a fresh
 * database from init; data comes from makeJob and seedFamily or from JSON text handed to
 * importText, and awaitTask waits for the asynchronous calls.
 */
#include "../db/db_test_util.h"
#include "test_env.h"

#include "util/global.h"
#include "util/clock.h"
#include "service/jobs/job_util.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>

#include <sqlite3.h>

#include <atomic>

using namespace Qt::StringLiterals;

namespace {
// The configuration text states no places, so it cannot disagree with the remotes and paths set
// here; a test about such disagreement supplies its own text.
Job makeJob(const QString &title, qint64 type, const QString &connection = QStringLiteral("Embedded Rclone"))
{
    Job j;
    j.setTitle(title);
    j.setType(type);
    j.setSrcRemote(QStringLiteral("left"));
    j.setSrcPath(QStringLiteral("docs"));
    j.setDstRemote(QStringLiteral("right"));
    j.setDstPath(QStringLiteral("backup"));
    j.setConfigJson(QStringLiteral(R"({"createEmptyDir":true,"customFlags":"--fast-list"})"));
    j.setCreated(QStringLiteral("2026-01-02 03:04:05"));
    j.setLastUpdated(QStringLiteral("2026-01-02 03:04:05"));
    j.setConnectionName(connection);
    return j;
}

// Returns an empty path when the file cannot be opened or written in full. Opening for writing
// empties an earlier import.json, and the file is closed on return, so the import reads complete
// text.
QString writeFile(const QString &folder, const QByteArray &text)
{
    const QString path = folder + QStringLiteral("/import.json");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        return QString();
    return path;
}

QList<Job> allJobs()
{
    return awaitTask(Job::getAll());
}

// Children carry their parent's title, so the title alone does not identify a row. The child mark
// is stored as the text "true"; a job without it counts as no child. When nothing matches the
// result is a Job without an id, which callers can test.
Job byTitleAndKind(const QList<Job> &jobs, const QString &title, bool child)
{
    for (const Job &j : jobs) {
        if (j.title() == title && (j.isChildJob() == QLatin1String("true")) == child)
            return j;
    }
    return Job();
}
} // namespace

#ifndef Q_MOC_RUN
#include "job_export_rows.h"
#endif

// Saved jobs carried out to a file and back in.
class TestJobExportImport : public QObject {
    Q_OBJECT

    std::unique_ptr<DbFolderFixture> _db;
    // Lives as long as the test class, unlike the database, so import.json is overwritten from one
    // test to the next.
    QTemporaryDir _files;

    // A parent "Backup" with two children and a job "Solo".
    qint64 seedFamily()
    {
        // The parent goes in first because the children need its id, and is updated last because
        // its list needs theirs.
        const qint64 parent = awaitTask(Job::insert(makeJob(QStringLiteral("Backup"), Job::syncType)));
        QList<qint64> children;
        for (const char *dst : {"copy1", "copy2"}) {
            Job c = makeJob(QStringLiteral("Backup"), Job::syncType);
            c.setDstPath(QString::fromLatin1(dst));
            c.setIsChildJob(QStringLiteral("true"));
            c.setParentId(QString::number(parent));
            children << awaitTask(Job::insert(c));
        }
        // Read back so that the update carries the row's id and stored values; for children 2 and
        // 3 the list text becomes [2,3].
        Job p = awaitTask(Job::get(parent));
        p.setAnotherAddTargetList(QStringLiteral("[%1,%2]").arg(children[0]).arg(children[1]));
        awaitTask(Job::update(p));
        awaitTask(Job::insert(makeJob(QStringLiteral("Solo"), Job::deleteType)));
        return parent;
    }

    QList<Job> importText(const QByteArray &text)
    {
        return awaitTask(importJobsFromFile(writeFile(_files.path(), text)));
    }

private Q_SLOTS:
    void init() { _db = std::make_unique<DbFolderFixture>(); }
    // Ends the old fixture before init builds the next; the assignment in init alone would build
    // the new one while the old still lives.
    void cleanup() { _db.reset(); }

    // An export imported into its own database duplicates every job: the
    // parents get "(1)", then "(2)", the children follow their parent's
    // title and ids, and nothing points at the old rows.
    void roundTripDuplicatesAndRelinks()
    {
        seedFamily();
        const QList<Job> original = allJobs();
        QList<qint64> originalIds;
        for (const Job &j : original)
            originalIds << *j.id();
        // An empty name lets the export choose one from the date and time, as the pattern below
        // requires.
        const QString path = awaitTask(exportJobsToTempFile(original, QString()));
        QVERIFY(!path.isEmpty());
        QVERIFY(path.startsWith(Global::tempFolder() + QLatin1Char('/')));
        QVERIFY(QRegularExpression(QStringLiteral("/rclone_jobs_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d-\\d{3}\\.json$"))
                    .match(path)
                    .hasMatch());

        // The spy must exist before the first import, since it records only later signals. At the
        // end it holds two, one for each import and not one for each job.
        QSignalSpy imported(&JobStoreEvents::instance(), &JobStoreEvents::jobsImported);
        for (int round = 1; round <= 2; ++round) {
            const QList<Job> added = awaitTask(importJobsFromFile(path));
            QCOMPARE(added.size(), 4);
            const QString suffix = QStringLiteral(" (%1)").arg(round);
            const QList<Job> all = allJobs();
            // The file still says Backup, so the first round finds that title taken and gives (1),
            // and the second finds (1) taken too and gives (2).
            const Job parent = byTitleAndKind(all, QStringLiteral("Backup") + suffix, false);
            QVERIFY(parent.id());
            QCOMPARE(byTitleAndKind(all, QStringLiteral("Solo") + suffix, false).type(), std::optional<qint64>(3));
            const QJsonArray list = QJsonDocument::fromJson(parent.anotherAddTargetList()->toUtf8()).array();
            QCOMPARE(list.size(), 2);
            QStringList destinations;
            for (const QJsonValue &v : list) {
                const Job child = awaitTask(Job::get(v.toInteger()));
                QCOMPARE(child.isChildJob(), std::optional<QString>(QStringLiteral("true")));
                QCOMPARE(child.parentId(), std::optional<QString>(QString::number(*parent.id())));
                QCOMPARE(child.title(), parent.title());
                QVERIFY(!originalIds.contains(*child.id())); // a new row
                destinations << child.dstPath().value_or(QString());
            }
            QCOMPARE(destinations, (QStringList{QStringLiteral("copy1"), QStringLiteral("copy2")}));
            QCOMPARE(parent.configJson(), original.first().configJson());
            QCOMPARE(parent.connectionName(), std::optional<QString>(QStringLiteral("Embedded Rclone")));
        }
        QCOMPARE(allJobs().size(), 12);
        QCOMPARE(imported.size(), 2);
    }

    // Key order, nulls and values as stored.
    void exportFileFormat()
    {
        Job j = makeJob(QStringLiteral("Solo"), Job::newFolderType);
        // Never inserted, so the id is set by hand: the export writes the job it is given.
        j.setId(7);
        j.setCreateFolderAutoGenerate(QStringLiteral("true"));
        const QString path = awaitTask(exportJobsToTempFile({j}, QStringLiteral("mine.json")));
        QCOMPARE(path, Global::tempFolder() + QStringLiteral("/mine.json"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(f.readAll()), exportedSolo());
    }

    void exportRefusesNamesThatAreNotPlain_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent folder") << "../jobs.json";
        QTest::newRow("dot dot") << "..";
        QTest::newRow("sub folder") << "a/jobs.json";
    }
    void exportRefusesNamesThatAreNotPlain()
    {
        QFETCH(QString, name);
        QCOMPARE(awaitTask(exportJobsToTempFile({makeJob(QStringLiteral("x"), 7)}, name)), QString());
        // isFile and not exists, because ".." resolves to a folder that is there.
        QVERIFY(!QFileInfo(QDir(Global::tempFolder()).absoluteFilePath(name)).isFile());
    }

    // Thousands of jobs of one title: the titles in use are read once and
    // the "(n)" suffixes picked in memory, not with a query per candidate
    // (which held the job database for minutes).
    void manyJobsOfOneTitleQueryTheTitlesOnce()
    {
        awaitTask(Job::insert(makeJob(QStringLiteral("Same"), Job::copyType)));
        // Takes (2) in advance, so the numbering has to skip it.
        awaitTask(Job::insert(makeJob(QStringLiteral("Same (2)"), Job::copyType)));
        constexpr int count = 400;
        QByteArray text = "[";
        for (int i = 0; i < count; ++i)
            text += QByteArray(i ? "," : "") + R"({"title":"Same","type":9})";
        text += ",{\"title\":\"Same (1)\",\"type\":9}]";

        auto db = awaitTask(JobDatabase::database());
        // SQLite takes a plain function pointer, so the callback can capture nothing and needs a
        // static counter; it is atomic because statements may run on another thread, and set to 0
        // because a static outlives the test.
        static std::atomic<int> selects{0};
        selects = 0;
        const auto trace = [](unsigned, void *, void *statement, void *) -> int {
            if (QByteArray(sqlite3_sql(static_cast<sqlite3_stmt *>(statement))).trimmed().toUpper().startsWith("SELECT"))
                ++selects;
            return 0;
        };
        const auto setTrace = [&db, trace](bool on) {
            awaitTask(db->run<int>([trace, on](SqliteConnection &c) {
                return sqlite3_trace_v2(c.handle(), on ? SQLITE_TRACE_STMT : 0, on ? +trace : nullptr, nullptr);
            }));
        };
        setTrace(true);
        const QList<Job> added = importText(text);
        // Off again before allJobs below, whose own queries are not part of the import.
        setTrace(false);
        // One query for each title would already make more than 400.
        QVERIFY2(selects < 10, qPrintable(QString::number(selects)));

        QCOMPARE(added.size(), count + 1);
        QCOMPARE(added[0].title(), std::optional<QString>(QStringLiteral("Same (1)")));
        QCOMPARE(added[1].title(), std::optional<QString>(QStringLiteral("Same (3)")));
        // Index 0 gets (1) and, with (2) stored, index i from 1 on gets i + 2: 399 gives 401,
        // which is count + 1.
        QCOMPARE(added[count - 1].title(), std::optional<QString>(QStringLiteral("Same (%1)").arg(count + 1)));
        // A title of the file that an earlier one of the file took in the meantime.
        QCOMPARE(added[count].title(), std::optional<QString>(QStringLiteral("Same (1) (1)")));
        QSet<QString> titles;
        for (const Job &j : allJobs())
            titles.insert(j.title().value_or(QString()));
        // 401 imported and 2 stored jobs make 403 different titles, so no two jobs share one.
        QCOMPARE(titles.size(), count + 3);
    }

    void titlesClashingInTheFileAndTheStore()
    {
        awaitTask(Job::insert(makeJob(QStringLiteral("Nightly"), Job::copyType)));
        // The first Nightly clashes with the stored job, the second also with the title just given
        // to the first.
        const QList<Job> added = importText(R"([{"id":1,"title":"Nightly","type":9},{"id":2,"title":"Nightly","type":9},
            {"title":"Fresh","type":7,"connectionName":"Other rclone"}])");
        QCOMPARE(added.size(), 3);
        QCOMPARE(added[0].title(), std::optional<QString>(QStringLiteral("Nightly (1)")));
        QCOMPARE(added[1].title(), std::optional<QString>(QStringLiteral("Nightly (2)")));
        const Job fresh = awaitTask(Job::get(*added[2].id()));
        QCOMPARE(fresh.title(), std::optional<QString>(QStringLiteral("Fresh")));
        QCOMPARE(fresh.connectionName(), std::optional<QString>(QStringLiteral("Other rclone")));
        // A record without times gets the import time, as ISO-8601.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d"))
                    .match(fresh.lastUpdated().value_or(QString()))
                    .hasMatch());
    }

    // Child ids missing from the file are dropped; a parent left without
    // any keeps no list; a child whose parent is missing has no parent.
    void childrenMissingFromTheFile()
    {
        // Ids in the file serve only to link its records: 7 and 8 name none here and are dropped,
        // while 9 becomes the new id of "child".
        const QList<Job> added = importText(R"([
            {"id":5,"title":"Some","type":7,"anotherAddTargetList":"[7,9]"},
            {"id":6,"title":"None","type":7,"anotherAddTargetList":"[8]"},
            {"id":9,"title":"child","type":7,"isChildJob":"true","parentId":"5"},
            {"id":10,"title":"orphan","type":7,"isChildJob":"true","parentId":"77"}])");
        QCOMPARE(added.size(), 4);
        const Job some = awaitTask(Job::get(*added[0].id()));
        QCOMPARE(some.anotherAddTargetList(), std::optional<QString>(QStringLiteral("[%1]").arg(*added[2].id())));
        // No list at all rather than an empty "[]".
        QVERIFY(!awaitTask(Job::get(*added[1].id())).anotherAddTargetList());
        const Job orphan = awaitTask(Job::get(*added[3].id()));
        QVERIFY(!orphan.parentId());
        QCOMPARE(orphan.title(), std::optional<QString>(QStringLiteral("orphan")));
        QCOMPARE(importText("[]").size(), 0);
    }

    // One bad object anywhere in the file: nothing is stored.
    void aBadObjectStoresNothing_data() { aBadObjectStoresNothingRows(); }
    void aBadObjectStoresNothing()
    {
        seedFamily();
        const int before = int(allJobs().size());
        QFETCH(QByteArray, bad);
        // The bad object sits between two good ones, so an import that stored records as it read
        // them would leave "good" behind and change the count.
        const QByteArray text = R"([{"id":1,"title":"good","type":7},)" + bad + R"(,{"id":3,"title":"also","type":9}])";
        QString message;
        try {
            importText(text);
        } catch (const JobImportError &e) {
            message = e.message();
        }
        QTEST(message, "message");
        QCOMPARE(int(allJobs().size()), before);
    }

    // Places the configuration text repeats as the job's fields hold them,
    // or does not state, import unchanged; a child's text is its parent's
    // and repeats the parent's destination.
    void placesRepeatedAlikeImport()
    {
        const QString parentText = uR"({"source":"left","sourcePath":"docs","target":"right","targetPath":"backup","createEmptyDir":true})"_s;
        QJsonArray file;
        QJsonObject parent = QJsonObject::fromVariantMap({{u"id"_s, 1}, {u"title"_s, u"Backup"_s}, {u"type"_s, 7},
                                                          {u"srcRemote"_s, u"left"_s}, {u"srcPath"_s, u"docs"_s},
                                                          {u"dstRemote"_s, u"right"_s}, {u"dstPath"_s, u"backup"_s},
                                                          {u"configJson"_s, parentText},
                                                          {u"anotherAddTargetList"_s, u"[2]"_s}});
        // Keeps the parent's text, which names backup, while its own destination is copy1; for a
        // child this difference is accepted.
        QJsonObject child = parent;
        child.insert(u"id"_s, 2);
        child.insert(u"dstPath"_s, u"copy1"_s);
        child.insert(u"isChildJob"_s, u"true"_s);
        child.insert(u"parentId"_s, u"1"_s);
        child.remove(u"anotherAddTargetList"_s);
        QJsonObject unstated = parent;
        unstated.insert(u"id"_s, 3);
        unstated.insert(u"title"_s, u"Unstated"_s);
        unstated.insert(u"configJson"_s, uR"({"source":null,"target":null,"createEmptyDir":true})"_s);
        unstated.remove(u"anotherAddTargetList"_s);
        file << parent << child << unstated;
        const QList<Job> added = importText(QJsonDocument(file).toJson());
        QCOMPARE(added.size(), 3);
        QCOMPARE(added[0].configJson(), parentText);
        // Jobs that are no children come first in the result, so the child, second in the file, is
        // at index 2 and "Unstated" is at 1.
        QCOMPARE(added[2].configJson(), parentText);
        QCOMPARE(added[2].dstPath(), u"copy1"_s);
    }

    // A row of an older store whose text names other places than its
    // fields is exported with the fields' places in both (what its runs
    // used), the rest of the text as stored (in the text's key order); the
    // file imports again.
    void exportCarriesTheStoredPlaces()
    {
        Job j = makeJob(QStringLiteral("Old"), Job::syncType);
        // targetPath says decoy while dstPath is backup. customFlags stands before transfers here
        // and after it in the export, which writes the keys in the configuration's own order and
        // adds none that were absent.
        j.setConfigJson(uR"({"source":"left","sourcePath":"docs","target":"right","targetPath":"decoy","createEmptyDir":true,"customFlags":"--fast-list","transfers":2})"_s);
        awaitTask(Job::insert(j));
        const QString path = awaitTask(exportJobsToTempFile(allJobs(), QString()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QJsonObject exported = QJsonDocument::fromJson(f.readAll()).array().first().toObject();
        QCOMPARE(exported.value(u"dstPath"_s).toString(), u"backup"_s);
        QCOMPARE(exported.value(u"configJson"_s).toString(),
                 uR"({"source":"left","sourcePath":"docs","target":"right","targetPath":"backup","createEmptyDir":true,"transfers":2,"customFlags":"--fast-list"})"_s);
        QCOMPARE(awaitTask(importJobsFromFile(path)).size(), 1);
    }

    void filesThatAreNoJobList_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("not JSON") << QByteArray("{nope");
        QTest::newRow("an object") << QByteArray(R"({"title":"x","type":7})");
    }
    void filesThatAreNoJobList()
    {
        QFETCH(QByteArray, text);
        QVERIFY_THROWS_EXCEPTION(JobImportError, importText(text));
        // A file that does not exist raises the same exception as unreadable content, so callers
        // need to catch only one type.
        QVERIFY_THROWS_EXCEPTION(JobImportError, awaitTask(importJobsFromFile(_files.filePath(QStringLiteral("none")))));
        QVERIFY(allJobs().isEmpty());
    }
};

TARN_TEST_MAIN(TestJobExportImport)
#include "test_job_export_import.moc"
