/*
 * Checks that saving a job writes its main row, the child rows for its extra destinations and the
 * links between them as one unit. Each test works on its own DbFolderFixture, calls JobSave::save,
 * then reads back through Job and History or with plain SQL, which also finds child rows no parent
 * lists. Edits start from a job saved moments before and hand over a child's old id with its
 * destination, so that its history can follow. One test breaks a save at a named step through a
 * hook shared by all saves.
 */
#include "../db/db_test_util.h"
#include "test_env.h"

#include "controller/jobs/job_save.h"
#include "db/history.h"

#include <QTest>

namespace {
// Sets neither id, parent nor lastExecution, so whatever a test finds in those columns after a
// save came from the save or from the stored row, not from here.
Job mainColumns(const QString &title, qint64 type)
{
    Job j;
    j.setTitle(title);
    j.setType(type);
    j.setLastUpdated(QStringLiteral("2026-12-14 10:00:00"));
    j.setCreated(QStringLiteral("2026-12-14 10:00:00"));
    j.setSrcRemote(QStringLiteral("/"));
    j.setSrcPath(QStringLiteral("/src"));
    j.setDstRemote(QStringLiteral("/"));
    j.setDstPath(QStringLiteral("/dst"));
    j.setConfigJson(QStringLiteral("{}"));
    j.setConnectionName(QStringLiteral("Embedded Rclone"));
    return j;
}

// Waits for the insert, so the row is there when this returns. Only the job id differs between
// calls; the tests tell histories apart by it.
void addHistory(qint64 jobId)
{
    History h;
    h.setJobId(jobId);
    h.setStartTime(QStringLiteral("2026-12-01T10:00:00.000"));
    h.setStatus(QStringLiteral("completed"));
    awaitTask(History::insert(h));
}
} // namespace

class TestJobSave : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this after each test and each data row, even when a check returned early, so a
    // throwing hook can't reach the next test's saves.
    void cleanup() { JobSave::setFaultHook(nullptr); }

    void newJobWithDestinationsIsLinked()
    {
        DbFolderFixture fx;
        JobSaveRequest r;
        r.main = mainColumns(QStringLiteral("Backup"), Job::syncType);
        // The third field is the id of the child row a destination already has; it stays empty for
        // a new one.
        r.destinations = {{QStringLiteral("cloud"), QStringLiteral("a"), {}}, {QStringLiteral("/"), QStringLiteral("/b"), {}}};
        const qint64 id = awaitTask(JobSave::save(r));
        const Job main = awaitTask(Job::get(id));
        QCOMPARE(main.isChildJob(), std::optional<QString>(QStringLiteral("false")));
        const auto children = awaitTask(Job::getChildJobs(main));
        QCOMPARE(children.size(), 2);
        // Children must come back in the order in which the destinations were given.
        QCOMPARE(children[0].dstRemote(), std::optional<QString>(QStringLiteral("cloud")));
        QCOMPARE(children[1].dstPath(), std::optional<QString>(QStringLiteral("/b")));
        for (const Job &c : children) {
            QCOMPARE(c.title(), main.title());
            QCOMPARE(c.parentId(), std::optional<QString>(QString::number(id)));
            QCOMPARE(c.isChildJob(), std::optional<QString>(QStringLiteral("true")));
            QCOMPARE(c.srcPath(), main.srcPath());
        }
        // A copy without destinations still writes an empty list; a move none.
        JobSaveRequest copy;
        copy.main = mainColumns(QStringLiteral("C"), Job::copyType);
        const Job c = awaitTask(Job::get(awaitTask(JobSave::save(copy))));
        QCOMPARE(c.anotherAddTargetList(), std::optional<QString>(QStringLiteral("[]")));
        JobSaveRequest move;
        move.main = mainColumns(QStringLiteral("M"), Job::moveType);
        move.destinations = {{QStringLiteral("cloud"), QStringLiteral("x"), {}}};
        const Job m = awaitTask(Job::get(awaitTask(JobSave::save(move))));
        QVERIFY(!m.anotherAddTargetList());
        // Both rows belong to the first job. The move named a destination too, yet no child row
        // may exist for it, linked or not.
        QCOMPARE(fx.sql(QStringLiteral("SELECT id FROM job WHERE isChildJob = 'true'")).size(), 2);
    }

    void editReplacesChildrenAndMovesTheirHistory()
    {
        DbFolderFixture fx;
        JobSaveRequest r;
        r.main = mainColumns(QStringLiteral("Backup"), Job::syncType);
        r.destinations = {{QStringLiteral("a"), QStringLiteral("1"), {}}, {QStringLiteral("b"), QStringLiteral("2"), {}}};
        const qint64 id = awaitTask(JobSave::save(r));
        const auto oldChildren = awaitTask(Job::getChildJobs(awaitTask(Job::get(id))));
        // Taken before the edit, which replaces the child rows; afterwards these ids are the only
        // way to look up the old histories.
        const qint64 oldA = *oldChildren[0].id(), oldB = *oldChildren[1].id();
        addHistory(oldA);
        addHistory(oldB);
        // Written straight to the table because the edit request carries no lastExecution; the
        // save has to keep the stored value.
        fx.sql(QStringLiteral("UPDATE job SET lastExecution = '2026-12-13 09:00:00' WHERE id = ?"), {id});

        JobSaveRequest edit;
        edit.editedJobId = id;
        edit.main = mainColumns(QStringLiteral("Backup"), Job::copyType);
        edit.main.setLastUpdated(QStringLiteral("2026-12-14 11:00:00"));
        edit.main.setCreated(QStringLiteral("2026-12-14 11:00:00"));
        // b first now, a dropped, one new destination.
        edit.destinations = {{QStringLiteral("b"), QStringLiteral("2"), oldB}, {QStringLiteral("c"), QStringLiteral("3"), {}}};
        QCOMPARE(awaitTask(JobSave::save(edit)), id);
        const Job main = awaitTask(Job::get(id));
        QCOMPARE(main.type(), std::optional<qint64>(Job::copyType));
        QCOMPARE(main.lastExecution(), std::optional<QString>(QStringLiteral("2026-12-13 09:00:00")));
        // The edit replaces created as well. Had the stored 10:00:00 been kept for it alone, it
        // would differ from the new lastUpdated of 11:00:00.
        QCOMPARE(main.created(), main.lastUpdated());
        const auto children = awaitTask(Job::getChildJobs(main));
        QCOMPARE(children.size(), 2);
        // Even a destination that stays gets a new child row with a new id, which is why its
        // history has to be moved.
        QVERIFY(*children[0].id() != oldB);
        QCOMPARE(children[0].dstRemote(), std::optional<QString>(QStringLiteral("b")));
        QCOMPARE(children[0].type(), std::optional<qint64>(Job::copyType));
        // One row under the new id and none under the old one: the history was moved, not copied.
        QCOMPARE(awaitTask(History::getHistoryOfJob(*children[0].id())).size(), 1);
        QCOMPARE(awaitTask(History::getHistoryOfJob(oldB)).size(), 0);
        // The removed destination's history stays under its old id.
        QCOMPARE(awaitTask(History::getHistoryOfJob(oldA)).size(), 1);
        QCOMPARE(fx.sql(QStringLiteral("SELECT id FROM job WHERE isChildJob = 'true'")).size(), 2);
    }

    void changedToMoveDropsChildren()
    {
        DbFolderFixture fx;
        JobSaveRequest r;
        r.main = mainColumns(QStringLiteral("Backup"), Job::syncType);
        r.destinations = {{QStringLiteral("a"), QStringLiteral("1"), {}}};
        const qint64 id = awaitTask(JobSave::save(r));
        const qint64 childId = *awaitTask(Job::getChildJobs(awaitTask(Job::get(id))))[0].id();
        JobSaveRequest edit;
        edit.editedJobId = id;
        edit.main = mainColumns(QStringLiteral("Backup"), Job::moveType);
        // The destination and its child id are still passed; the move type alone decides that the
        // child goes.
        edit.destinations = {{QStringLiteral("a"), QStringLiteral("1"), childId}};
        awaitTask(JobSave::save(edit));
        QCOMPARE(fx.sql(QStringLiteral("SELECT id FROM job")).size(), 1);
        // An edit to a move stores an empty list, while a job newly saved as a move has no value
        // here at all.
        QCOMPARE(awaitTask(Job::get(id)).anotherAddTargetList(), std::optional<QString>(QStringLiteral("[]")));
    }

    // A failure at any step of an edit leaves the rows as they were.
    void failureLeavesNothingBehind_data()
    {
        // Each step is a name that save reports to the hook. A name it never reports would throw
        // nothing, and the check on threw would fail.
        QTest::addColumn<QString>("step");
        QTest::newRow("after delete") << QStringLiteral("children deleted");
        QTest::newRow("after a child") << QStringLiteral("child inserted");
        QTest::newRow("after main") << QStringLiteral("main written");
        QTest::newRow("after linking") << QStringLiteral("parents linked");
    }
    void failureLeavesNothingBehind()
    {
        QFETCH(QString, step);
        DbFolderFixture fx;
        JobSaveRequest r;
        r.main = mainColumns(QStringLiteral("Backup"), Job::syncType);
        r.destinations = {{QStringLiteral("a"), QStringLiteral("1"), {}}};
        const qint64 id = awaitTask(JobSave::save(r));
        const qint64 childId = *awaitTask(Job::getChildJobs(awaitTask(Job::get(id))))[0].id();
        addHistory(childId);
        // Whole rows are compared, so a change in any column shows; ORDER BY keeps the two results
        // in the same order.
        const auto before = fx.sql(QStringLiteral("SELECT * FROM job ORDER BY id"));
        const auto historyBefore = fx.sql(QStringLiteral("SELECT * FROM history ORDER BY id"));

        // Installed only after the first save, which has to succeed. The hook outlives this
        // function's locals until cleanup() clears it, so step is captured by value.
        JobSave::setFaultHook([step](const QString &s) {
            if (s == step)
                throw DbError(QStringLiteral("disk full"));
        });
        JobSaveRequest edit;
        edit.editedJobId = id;
        edit.main = mainColumns(QStringLiteral("Renamed"), Job::syncType);
        // One destination kept and one added, with a new title: deleting, inserting, moving
        // history and rewriting the main row would each leave a trace if not rolled back.
        edit.destinations = {{QStringLiteral("a"), QStringLiteral("1"), childId}, {QStringLiteral("b"), QStringLiteral("2"), {}}};
        bool threw = false;
        try {
            awaitTask(JobSave::save(edit));
        } catch (const DbError &) {
            threw = true;
        }
        QVERIFY(threw);
        QCOMPARE(fx.sql(QStringLiteral("SELECT * FROM job ORDER BY id")), before);
        QCOMPARE(fx.sql(QStringLiteral("SELECT * FROM history ORDER BY id")), historyBefore);

        // A new job failing half way leaves no row either.
        if (step == QStringLiteral("children deleted"))
            return;
        // A new job has no children to delete, so that step was left out above. The hook is still
        // set, and before still holds because the failed edit changed nothing.
        JobSaveRequest add;
        add.main = mainColumns(QStringLiteral("New"), Job::copyType);
        add.destinations = {{QStringLiteral("c"), QStringLiteral("3"), {}}};
        QVERIFY_THROWS_EXCEPTION(DbError, awaitTask(JobSave::save(add)));
        QCOMPARE(fx.sql(QStringLiteral("SELECT * FROM job ORDER BY id")), before);
    }

    void editOfAJobThatIsGoneFails()
    {
        DbFolderFixture fx;
        JobSaveRequest edit;
        // The database is empty, so no row has this id. The save must fail instead of inserting
        // the job, and leave no child row behind.
        edit.editedJobId = 42;
        edit.main = mainColumns(QStringLiteral("Ghost"), Job::syncType);
        edit.destinations = {{QStringLiteral("a"), QStringLiteral("1"), {}}};
        QVERIFY_THROWS_EXCEPTION(DbError, awaitTask(JobSave::save(edit)));
        QCOMPARE(fx.sql(QStringLiteral("SELECT id FROM job")).size(), 0);
    }
};

// The class is declared in a .cpp file, so its moc output is included below; without it the
// functions Q_OBJECT declares would be undefined.
TARN_TEST_MAIN(TestJobSave)
#include "test_job_save.moc"
