/*
 * Starts copies, syncs, moves, deletes, purges and dedupes through the application's own calls
 * against a running rclone, then looks at the folders on disk, so a call passes only when its
 * files really arrived or went. One server is shared by the tests; init() refills its "left" and
 * "right" folders and selects the connection before each run, and cleanup() resets the connection
 * afterwards. The data-driven job test pairs a Starter, which yields a job id, with a Check, which
 * reads the disk once waitForJob() has seen an asynchronous job end. The dedupe tests put a front
 * before the server or change the connection, to see what is sent and how a failure comes back.
 */
#include "placed_calls.h"
#include "rc_test_helpers.h"
#include "rclone_front.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/api.h"
#include "controller/jobs/job_run_plan.h"
#include "controller/embedded_rclone_manager.h"
#include "free_ports.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QJsonArray>
#include <QJsonDocument>

namespace {
using Starter = std::function<QCoro::Task<qint64>(QObject *)>;
using Check = std::function<bool(const RcloneServer &)>;

// Reads the server's folder directly instead of asking rclone, so the result does not depend on
// the calls being tested. An empty path asks for the remote's own folder, which purgeGuard uses to
// see that "right" is still there.
bool exists(const RcloneServer &s, const QString &remote, const QString &path)
{
    return QFileInfo::exists(s.dataDir(remote) + QLatin1Char('/') + path);
}

// syncMoveJob yields rclone's reply and not an id, so this wrapper gives it the shape of a
// Starter. A reply without a job id becomes -1, which the caller's "id > 0" check turns into a
// failure.
QCoro::Task<qint64> moveAsId(QObject *screen)
{
    const QVariant r = co_await Placed::syncMoveJob(QStringLiteral("left:docs"), QStringLiteral("right:moved"),
                                                 JobGroupType::move, screen);
    co_return API::extractJobId(r).value_or(-1);
}

// A saved job's start as its checked run plan writes it.
QCoro::Task<qint64> startPlanned(Job job, bool withResync, QObject *screen)
{
    const auto made = co_await JobRunPlan::make(job, withResync);
    // A job whose plan was not accepted ends as -2, so the printed id tells it apart from the -1
    // of a refused purge or of a move without an id. Without this check std::get would throw.
    if (!std::holds_alternative<CheckedRunPlan>(made))
        co_return -2;
    const API::JobStart start = co_await API::startPlannedJob(std::get<CheckedRunPlan>(made), screen);
    co_return start.result;
}

// Builds the job in memory only; it is not stored in a database. The source is fixed to left:docs,
// the folder init() fills, so callers vary only the type, the target and the settings. An empty
// dstPath stands for the root of "right".
Job planned(qint64 type, const QString &dstPath, const QString &config)
{
    Job j;
    j.setTitle(QStringLiteral("Planned"));
    j.setType(type);
    j.setSrcRemote(QStringLiteral("left"));
    j.setSrcPath(QStringLiteral("docs"));
    j.setDstRemote(QStringLiteral("right"));
    j.setDstPath(dstPath);
    j.setConfigJson(config);
    return j;
}

// Polls job/status until the job ends.
JobStatus waitForJob(qint64 id)
{
    // Declared outside the lambda so that the last reply polled is what the caller gets. The
    // result of the wait is dropped on purpose: a job still running after 20 seconds comes back
    // with its unfinished status, and the caller's own checks have to catch that.
    JobStatus status;
    (void)QTest::qWaitFor(
        [&]() {
            status = QCoro::waitFor(API::getJobStatus(id));
            // A reply without the field counts as not finished, so it leads to another poll
            // instead of ending the wait early.
            return status.finished.value_or(false);
        },
        20000);
    return status;
}
}

// Test rows keep their values by meta type, so both function types must be declared before
// addColumn and QFETCH use them. The macro has to stand at global scope, which is why it follows
// the unnamed namespace.
Q_DECLARE_METATYPE(Starter)
Q_DECLARE_METATYPE(Check)

// The job-starting calls, job status and stop against a real rclone.
class TestJobCalls : public QObject {
    Q_OBJECT

private:
    // Outlives the single tests: init() creates it when there is none or it has stopped, and
    // cleanupTestCase() lets it go. A test that changes the server's own state therefore leaves
    // that state to the next one unless init() undoes it.
    std::unique_ptr<RcloneServer> _rclone;

private Q_SLOTS:
    // Runs before each test and before each data row, so every row of startsRealJobs and
    // purgeGuard starts from the same files, whatever the row before it moved or deleted.
    void init()
    {
        TestEnv::freshPreferences();
        APICallLogNotifier::instance().clearLogs();
        // One rclone for the run (started again after a test stopped it),
        // with fresh folders, no bandwidth limit and no transfers of
        // earlier tests in its statistics for each test.
        if (!_rclone || !_rclone->isRunning()) {
            _rclone = std::make_unique<RcloneServer>();
            QVERIFY(_rclone->start());
        }
        // The limit belongs to the server process and not to a job: statsTransfersAndStop sets it
        // to 2M and does not take it back, so later tests would run slowly without this call.
        QCOMPARE(_rclone->call(QStringLiteral("core/bwlimit"), {{"rate", "off"}}).status, 200);
        // statsTransfersAndStop relies on this: it asks for the transfers with id -1 and expects
        // exactly one, which entries from earlier tests would spoil.
        QCOMPARE(_rclone->call(QStringLiteral("core/stats-reset")).status, 200);
        for (const QString &remote : {QStringLiteral("left"), QStringLiteral("right")}) {
            QVERIFY(QDir(_rclone->dataDir(remote)).removeRecursively());
            QVERIFY(QDir().mkpath(_rclone->dataDir(remote)));
        }
        QVERIFY(_rclone->writeFile(QStringLiteral("left"), QStringLiteral("docs/a.txt"), "aaa"));
        QVERIFY(_rclone->writeFile(QStringLiteral("left"), QStringLiteral("docs/sub/b.txt"), "bb"));
        // Made as a bare folder because the "rmdir" row needs one without any file in it.
        QVERIFY(QDir().mkpath(_rclone->dataDir(QStringLiteral("left")) + QStringLiteral("/empty")));
        selectConnection(_rclone->address(), _rclone->user(), _rclone->password());
        // Tests count log rows from zero, so whatever the set-up and the selection of the
        // connection logged has to go as the last step.
        APICallLogNotifier::instance().clearLogs();
    }
    void cleanup()
    {
        // Only the connection is dropped here; the server keeps running for the next test, whose
        // init() selects it again.
        ConnectionController::resetInstance();
    }
    void cleanupTestCase()
    {
        _rclone.reset();
    }

    // Each row holds a call, whether it runs as a job, and what must be true on disk afterwards.
    // With "async" true the call has to give a job id above 0; with false the work is done when
    // the call returns and the id is 0.
    void startsRealJobs_data()
    {
        QTest::addColumn<Starter>("start");
        QTest::addColumn<bool>("async");
        QTest::addColumn<Check>("check");
        // The checks run after this function has returned, so they capture these names by value; a
        // capture by reference would dangle.
        const QString left = QStringLiteral("left");
        const QString right = QStringLiteral("right");

        QTest::newRow("sync/copy") << Starter([](QObject *s) {
            return Placed::syncCopyJob(QStringLiteral("left:docs"), QStringLiteral("right:copy"), JobGroupType::copy, s);
        }) << true << Check([=](const RcloneServer &r) {
            return exists(r, right, QStringLiteral("copy/sub/b.txt")) && exists(r, left, QStringLiteral("docs/a.txt"));
        });
        QTest::newRow("sync/sync") << Starter([](QObject *s) {
            return Placed::syncSyncJob(QStringLiteral("left:docs"), QStringLiteral("right:mirror"), JobGroupType::sync, s);
        }) << true << Check([=](const RcloneServer &r) {
            return exists(r, right, QStringLiteral("mirror/sub/b.txt")) && exists(r, left, QStringLiteral("docs/a.txt"));
        });
        QTest::newRow("a saved sync") << Starter([](QObject *s) {
            return startPlanned(planned(Job::syncType, QStringLiteral("mirror"),
                                        QString::fromUtf8("{\"createEmptyDir\":true,\"excludeRulesEnabled\":[\"sub/**\"]}")),
                                false, s);
        }) << true << Check([=](const RcloneServer &r) {
            return exists(r, right, QStringLiteral("mirror/a.txt")) && !exists(r, right, QStringLiteral("mirror/sub"));
        });
        // The first bisync of a pair has no earlier listings to compare with, so rclone needs a
        // resync; hence the true passed as withResync. The target path is empty, so docs/sub/b.txt
        // arrives as sub/b.txt in the root of "right", well within the depth of 5.
        QTest::newRow("a saved bisync") << Starter([](QObject *s) {
            return startPlanned(planned(Job::bisyncType, QString(),
                                        QStringLiteral(R"({"createEmptyDir":false,"maxDepthEnabled":true,"maxDepth":"5"})")),
                                true, s);
        }) << true << Check([=](const RcloneServer &r) { return exists(r, right, QStringLiteral("sub/b.txt")); });
        QTest::newRow("sync/move") << Starter(moveAsId) << true << Check([=](const RcloneServer &r) {
            return exists(r, right, QStringLiteral("moved/a.txt")) && !exists(r, left, QStringLiteral("docs/a.txt"));
        });
        // The source is written with a leading slash here and without one in the next row; both
        // must name the same file below the remote's root.
        QTest::newRow("copyfile async") << Starter([](QObject *s) {
            return Placed::copyFileJob(QStringLiteral("left"), QStringLiteral("/docs/a.txt"), QStringLiteral("right"),
                                    QStringLiteral("c.txt"), true, JobGroupType::copy, s);
        }) << true << Check([=](const RcloneServer &r) { return exists(r, right, QStringLiteral("c.txt")); });
        // Same call with the async argument false: it waits for the copy and returns 0 instead of
        // a job id.
        QTest::newRow("copyfile sync") << Starter([](QObject *s) {
            return Placed::copyFileJob(QStringLiteral("left"), QStringLiteral("docs/a.txt"), QStringLiteral("right"),
                                    QStringLiteral("d.txt"), false, JobGroupType::copy, s);
        }) << false << Check([=](const RcloneServer &r) { return exists(r, right, QStringLiteral("d.txt")); });
        // Source and target are on the same remote, so this is a rename: the old name must be gone
        // as well as the new one present.
        QTest::newRow("movefile") << Starter([](QObject *s) {
            return Placed::moveFileJob(QStringLiteral("left"), QStringLiteral("docs/a.txt"), QStringLiteral("left"),
                                    QStringLiteral("docs/renamed.txt"), JobGroupType::rename, s);
        }) << true << Check([=](const RcloneServer &r) {
            return exists(r, left, QStringLiteral("docs/renamed.txt")) && !exists(r, left, QStringLiteral("docs/a.txt"));
        });
        QTest::newRow("deletefile") << Starter([](QObject *s) {
            return Placed::deleteFileJob(QStringLiteral("left"), QStringLiteral("docs/a.txt"), s);
        }) << true << Check([=](const RcloneServer &r) { return !exists(r, left, QStringLiteral("docs/a.txt")); });
        QTest::newRow("purge") << Starter([](QObject *s) {
            return Placed::purgeJob(QStringLiteral("left"), QStringLiteral("docs"), s);
        }) << true << Check([=](const RcloneServer &r) { return !exists(r, left, QStringLiteral("docs")); });
        // The parent "new" does not exist beforehand, so the call has to create both levels.
        QTest::newRow("mkdir") << Starter([](QObject *s) {
            return Placed::createDirectoryJob(QStringLiteral("right"), QStringLiteral("new/deep"), JobGroupType::newFolder, s);
        }) << false << Check([=](const RcloneServer &r) { return exists(r, right, QStringLiteral("new/deep")); });
        QTest::newRow("mkdir async") << Starter([](QObject *s) {
            return Placed::createDirectoryJob(QStringLiteral("right"), QStringLiteral("n2"), JobGroupType::newFolder, s, true);
        }) << true << Check([=](const RcloneServer &r) { return exists(r, right, QStringLiteral("n2")); });
        QTest::newRow("rmdir") << Starter([](QObject *s) {
            return Placed::deleteEmptyDirectoryJob(QStringLiteral("left"), QStringLiteral("empty"), s);
        }) << false << Check([=](const RcloneServer &r) { return !exists(r, left, QStringLiteral("empty")); });
    }
    void startsRealJobs()
    {
        QFETCH(Starter, start);
        QFETCH(bool, async);
        QFETCH(Check, check);
        // The screen is handed to the call as its context object and has to live until the call
        // has been awaited.
        auto screen = makeScreen();
        const qint64 id = QCoro::waitFor(start(screen.get()));
        if (async) {
            QVERIFY2(id > 0, qPrintable(QString::number(id)));
            const JobStatus status = waitForJob(id);
            // A status without a success value counts as failed, which also catches a wait that
            // ran out before any usable reply came.
            QVERIFY2(status.success.value_or(false), qPrintable(status.error.value_or(QString())));
        } else {
            QCOMPARE(id, 0);
        }
        QVERIFY(check(*_rclone));
        // One started operation leaves exactly one row. The status polls of waitForJob() came
        // before this line, so the count also shows that polling adds no rows of its own.
        QCOMPARE(logRows().size(), 1);
        QCOMPARE(logRows()[0].level, QStringLiteral("INFO"));
        QCOMPARE(logRows()[0].status, OperationStatus::success);
    }

    // Exactly the named files go: not a same-named file one level down, not
    // a file a glob would have matched.
    void deleteMultipleFilesIsExact()
    {
        // Each named file has a neighbour that must survive. Read as a glob, "a/c*.txt" would also
        // take a/cc.txt, and "a/b [1].jpg" would not even match its own file, since [1] stands for
        // the single character 1. An unanchored "x.jpg" would reach a/a/x.jpg.
        for (const char *path : {"a/x.jpg", "a/a/x.jpg", "a/b [1].jpg", "a/b1.jpg", "a/c*.txt", "a/cc.txt"})
            QVERIFY(_rclone->writeFile(QStringLiteral("left"), QString::fromUtf8(path), "x"));
        auto screen = makeScreen();
        // The paths count from the remote's root, not from the folder: "a" is given as the folder
        // and appears again in "a/x.jpg".
        const qint64 id = QCoro::waitFor(Placed::deleteMultipleFilesJob(
            QStringLiteral("left"), QStringLiteral("a"),
            {QStringLiteral("a/x.jpg"), QStringLiteral("a/b [1].jpg"), QStringLiteral("a/c*.txt")}, screen.get()));
        QVERIFY(id > 0);
        QCOMPARE(waitForJob(id).success, std::optional<bool>(true));
        const QString l = QStringLiteral("left");
        QVERIFY(!exists(*_rclone, l, QStringLiteral("a/x.jpg")));
        QVERIFY(!exists(*_rclone, l, QStringLiteral("a/b [1].jpg")));
        QVERIFY(!exists(*_rclone, l, QStringLiteral("a/c*.txt")));
        QVERIFY(exists(*_rclone, l, QStringLiteral("a/a/x.jpg")));
        QVERIFY(exists(*_rclone, l, QStringLiteral("a/b1.jpg")));
        QVERIFY(exists(*_rclone, l, QStringLiteral("a/cc.txt")));
        // A file outside the given folder shows that the delete did not spread over the rest of
        // the remote.
        QVERIFY(exists(*_rclone, l, QStringLiteral("docs/a.txt")));
    }

    // Every deleted file is counted in the job's own statistics, in each of
    // several runs (a lost count shows only in some runs).
    void deleteMultipleFilesCountsEveryFile()
    {
        auto screen = makeScreen();
        const QString l = QStringLiteral("left");
        // Each round has a folder and a job of its own: round 3 writes many3/f0.txt to
        // many3/f7.txt and deletes those eight, so a leftover of one round cannot be taken for a
        // file of another.
        for (int round = 0; round < 30; ++round) {
            const QString folder = QStringLiteral("many%1").arg(round);
            QStringList paths;
            for (int i = 0; i < 8; ++i) {
                paths.append(QStringLiteral("%1/f%2.txt").arg(folder).arg(i));
                QVERIFY(_rclone->writeFile(l, paths.last(), "x"));
            }
            const qint64 id = QCoro::waitFor(Placed::deleteMultipleFilesJob(l, folder, paths, screen.get()));
            QVERIFY(id > 0);
            QCOMPARE(waitForJob(id).success, std::optional<bool>(true));
            for (const QString &p : std::as_const(paths))
                QVERIFY2(!exists(*_rclone, l, p), qPrintable(p));
            // The group "job/<id>" limits the figures to this job. The server's totals grow over
            // the rounds, to 16 deletes after the second, and could not be compared with 8.
            const auto stats = _rclone->call(QStringLiteral("core/stats"), {{"group", QStringLiteral("job/%1").arg(id)}});
            QCOMPARE(stats.status, 200);
            QCOMPARE(stats.json.value(QStringLiteral("deletes")).toInt(), 8);
            const auto done = _rclone->call(QStringLiteral("core/transferred"),
                                            {{"group", QStringLiteral("job/%1").arg(id)}});
            // Deleted files are listed among the transferred ones too, one entry for each file, so
            // a lost entry shows here even where the counter is right.
            QCOMPARE(done.json.value(QStringLiteral("transferred")).toArray().size(), 8);
        }
    }

    // An empty folder name together with an empty list names no file that could narrow the delete,
    // so the call answers -1. Unlike a refused purge, which leaves one failed row, this refusal
    // logs nothing.
    void refusesWhatWouldDeleteTooMuch()
    {
        auto screen = makeScreen();
        QCOMPARE(QCoro::waitFor(Placed::deleteMultipleFilesJob(QStringLiteral("left"), QString(), {}, screen.get())), -1);
        QVERIFY(logRows().isEmpty());
    }

    // A purge of the root, or of a path that leaves its root, is refused
    // before any call, and the refusal is reported.
    void purgeGuard_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("wholeRemote"); // the user chose the whole remote
        QTest::addColumn<bool>("refused");
        // Paths that must not pass as a folder of the remote, however they are spelled. For
        // example, "docs/./.." goes into docs, stays there and comes back up, which leaves the
        // root itself.
        for (const char *root : {"", "/", ".", "..", "./", "docs/..", "docs/./.."})
            QTest::newRow(qPrintable(QStringLiteral("root \"%1\"").arg(QLatin1String(root)))) << root << false << true;
        // What counts is the depth on the way, not only the end. "docs/sub/../../../right" goes to
        // depth 1, 2, 1, 0 and then -1, so it has left the root before it names "right";
        // "docs/../../left" does the same although it ends in a folder called left.
        for (const char *outside : {"a/../..", "./..", "../x", "docs/../../left", "docs/sub/../../../right"})
            QTest::newRow(qPrintable(QStringLiteral("leaves the root \"%1\"").arg(QLatin1String(outside))))
                << outside << false << true;
        // Choosing the whole remote allows its root and nothing above it, so a path leading
        // outside is refused even with that consent.
        QTest::newRow("leaves the root, whole remote chosen") << "../left" << true << true;
        // Not refused (it stays inside its root), and sent as it was judged:
        // cleaned once, as rclone cleans a place ("docs/sub").
        QTest::newRow("a folder by a detour") << "docs/../docs/sub" << false << false;
        QTest::newRow("a folder") << "docs/sub" << false << false;
        // Blanks are part of a name: "sub " is purged, never "sub".
        QTest::newRow("a folder named with a trailing blank") << "docs/sub " << false << false;
    }
    void purgeGuard()
    {
        QFETCH(QString, path);
        QFETCH(bool, wholeRemote);
        QFETCH(bool, refused);
        // Only the row with the trailing blank needs a second folder, "docs/sub ", next to the
        // "docs/sub" of init(); the same flag later decides which of the two has to be left.
        const bool blank = path.endsWith(QLatin1Char(' '));
        if (blank)
            QVERIFY(_rclone->writeFile(QStringLiteral("left"), QStringLiteral("docs/sub /c.txt"), "c"));
        auto screen = makeScreen();
        const qint64 id = QCoro::waitFor(Placed::purgeJob(QStringLiteral("left"), path, screen.get(), wholeRemote));
        if (refused) {
            // A refusal has three signs: the id -1, a single failed log row and untouched files.
            // "right" is checked as well because some of the paths would lead out of "left"
            // towards it.
            QCOMPARE(id, -1);
            QCOMPARE(logRows().size(), 1);
            QCOMPARE(logRows()[0].status, OperationStatus::failed);
            QVERIFY(exists(*_rclone, QStringLiteral("left"), QStringLiteral("docs/a.txt")));
            QVERIFY(exists(*_rclone, QStringLiteral("right"), QString()));
            return;
        }
        QVERIFY(id > 0);
        QCOMPARE(waitForJob(id).success, std::optional<bool>(true));
        QVERIFY(!exists(*_rclone, QStringLiteral("left"), path));
        // With the blank the plain "docs/sub" must still be there, since its neighbour was purged;
        // in the other accepted rows "docs/sub" is itself the target and must be gone.
        QCOMPARE(exists(*_rclone, QStringLiteral("left"), QStringLiteral("docs/sub")), blank);
        QVERIFY(exists(*_rclone, QStringLiteral("left"), QStringLiteral("docs/a.txt")));
    }

    // success:false is a failure even where core/stats counts no error.
    void failedJobReadsAsFailure()
    {
        auto screen = makeScreen();
        const qint64 id = QCoro::waitFor(
            Placed::syncCopyJob(QStringLiteral("left:missing"), QStringLiteral("right:x"), JobGroupType::copy, screen.get()));
        // The missing source does not stop the job from starting: the call still gives a valid id,
        // and the error appears only in the job's status.
        QVERIFY(id > 0);
        const JobStatus status = waitForJob(id);
        QCOMPARE(status.id, id);
        QCOMPARE(status.success, std::optional<bool>(false));
        QVERIFY(status.error.value_or(QString()).contains(QStringLiteral("directory not found")));
        QCOMPARE(status.group, std::optional<QString>(QStringLiteral("job/%1").arg(id)));
    }

    void statsTransfersAndStop()
    {
        // Slows the copy so that there is something to watch and cancel: 20 MiB at 2 MiB per
        // second takes about ten seconds. Without the limit a local copy could end before the
        // first poll.
        QVERIFY(_rclone->call(QStringLiteral("core/bwlimit"), {{"rate", "2M"}}).status == 200);
        QVERIFY(_rclone->writeFile(QStringLiteral("left"), QStringLiteral("big/blob.bin"), QByteArray(20 << 20, 'z')));
        const qint64 id = QCoro::waitFor(
            Placed::syncCopyJob(QStringLiteral("left:big"), QStringLiteral("right:big"), JobGroupType::copy, {}));
        QVERIFY(id > 0);

        StatsItem stats;
        // The comma expression fetches new statistics on every try and then tests them. The list
        // of running transfers is absent until the copy has really begun, so a single request
        // could come too early.
        QTRY_VERIFY_WITH_TIMEOUT((stats = QCoro::waitFor(API::coreStatsJob(id)), stats.transferring.has_value()), 10000);
        QCOMPARE(stats.transferring->size(), 1);
        QCOMPARE(stats.transferring->first().name, QStringLiteral("blob.bin"));
        QCOMPARE(stats.transferring->first().size, 20 << 20);
        QCOMPARE(stats.transferring->first().group, std::optional<QString>(QStringLiteral("job/%1").arg(id)));
        QCOMPARE(stats.totalBytes, std::optional<qint64>(20 << 20));

        // The job has to be still running at this point, otherwise the cancel below would prove
        // nothing.
        const JobStatus running = QCoro::waitFor(API::getJobStatus(id));
        QCOMPARE(running.finished, std::optional<bool>(false));

        QVERIFY(QCoro::waitFor(API::cancelJob(id)));
        const JobStatus stopped = waitForJob(id);
        QCOMPARE(stopped.success, std::optional<bool>(false));
        QCOMPARE(stopped.error, std::optional<QString>(QStringLiteral("context canceled")));

        // The interrupted file remains in the job's list of transfers, with an error text, so a
        // stopped copy can be told from a completed one.
        const auto transferred = QCoro::waitFor(API::fetchTransferredJob(id));
        QCOMPARE(transferred.size(), 1);
        QCOMPARE(transferred[0].name, std::optional<QString>(QStringLiteral("blob.bin")));
        QVERIFY(!transferred[0].error.value_or(QString()).isEmpty());
        QCOMPARE(QCoro::waitFor(API::fetchTransferredJob(-1)).size(), 1);

        // Neither a missing id nor one the server does not know may be reported as a successful
        // stop.
        QVERIFY(!QCoro::waitFor(API::cancelJob(std::nullopt)));
        QVERIFY(!QCoro::waitFor(API::cancelJob(9999))); // rclone: job not found
    }

    // Every custom flag a run applies, read once: the real run's keys are
    // options rclone 1.60 has in its "main" and "filter" blocks (it drops a
    // key it does not know without a word) and takes in the values given,
    // and its command line takes the dry run's arguments.
    void runFlagsAreRclones()
    {
        // Mixes the ways a flag can be written: a bare switch, a value after a blank and a value
        // after "=". The flags need not make sense together, because no sync is run with them. A
        // newly supported flag has to be added here to be covered.
        const QString text = QStringLiteral(
            "--backup-dir right:bak --buffer-size 8M --bwlimit-file 1M --check-first --checkers 4 --checksum "
            "--compare-dest right:cmp --copy-dest=right:cp --cutoff-mode soft --delete-before --delete-during "
            "--delete-after --dry-run --error-on-no-transfer --fast-list --ignore-case-sync --ignore-checksum "
            "--ignore-errors --ignore-existing --ignore-size --ignore-times --immutable --low-level-retries 5 "
            "--max-backlog 100 --max-delete 10 --max-depth 3 --max-duration 1h30m --max-transfer 1G --metadata "
            "--modify-window 2s --multi-thread-cutoff 100M --multi-thread-streams 2 --no-check-dest --no-traverse "
            "--no-unicode-normalization --no-update-modtime --order-by size,desc --refresh-times "
            "--server-side-across-configs --size-only --streaming-upload-cutoff 1M --suffix .bak "
            "--suffix-keep-extension --track-renames --track-renames-strategy modtime --transfers 2 --update "
            "--use-server-modtime --delete-excluded --exclude *.tmp --exclude=*.bak --exclude-if-present .ignore "
            "--filter=! --ignore-case --include *.txt --max-age 24h --max-size 1G --min-age 1s --min-size 0");
        CustomFlagRefusals refused;
        // The refusals must stay empty: a flag left out by the translation would otherwise be
        // missing from the loop below without any check failing.
        const RunFlags flags = translateCustomFlags(text, &refused);
        QVERIFY2(refused.isEmpty(), qPrintable(refused.describe()));
        const RcloneServer::Reply blocks =
            _rclone->call(QStringLiteral("options/get"), {{QStringLiteral("blocks"), QStringLiteral("main,filter")}});
        QCOMPARE(blocks.status, 200);
        // "a:" and "b:" only fill the two places the sync command expects; the help flag added at
        // the end keeps rclone from opening them.
        QStringList arguments{QStringLiteral("sync"), QStringLiteral("a:"), QStringLiteral("b:")};
        for (const RunFlag &f : flags) {
            // The rc interface calls the block of general options "main", while a run's flags call
            // it config; all others belong to "filter".
            const QString block = f.block == RunFlag::Block::config ? QStringLiteral("main") : QStringLiteral("filter");
            QVERIFY2(blocks.json.value(block).toObject().contains(f.key), qPrintable(block + u'.' + f.key));
            arguments << f.argument;
        }
        // The same text now goes the way of a saved job, through its customFlags setting. Building
        // the JSON with Qt takes care of any escaping the text needs.
        const Job job = planned(Job::syncType, QStringLiteral("x"),
                                QJsonDocument(QJsonObject{{QStringLiteral("createEmptyDir"), true},
                                                          {QStringLiteral("customFlags"), text}})
                                    .toJson(QJsonDocument::Compact));
        const auto made = JobRunPlan::read(job);
        QVERIFY(std::holds_alternative<JobRunPlan>(made));
        const QJsonObject request = std::get<JobRunPlan>(made).rcRequest().body.toObject();
        // Only the two option blocks are taken from the sync request and sent to a call that does
        // nothing, so rclone reads the values, and answers with an error status if one does not
        // fit, without starting a sync.
        const QJsonObject body{{QStringLiteral("_config"), request.value(QStringLiteral("_config"))},
                               {QStringLiteral("_filter"), request.value(QStringLiteral("_filter"))}};
        const RcloneServer::Reply taken = _rclone->call(QStringLiteral("rc/noop"), body);
        QVERIFY2(taken.status == 200, taken.body.constData());
        // "--help" last: rclone reads every flag, then prints its help
        // instead of syncing.
        QProcess cli;
        cli.start(RcloneServer::executable(), arguments << QStringLiteral("--help"));
        QVERIFY(cli.waitForFinished(20000));
        QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());
    }

    // A dry run copies nothing: the command of a saved copy and sync whose
    // flags hold the user's own dry-run flag, and a command whose arguments
    // say "--dry-run=false" (its own "--dry-run" goes last).
    void dryRunStaysDry()
    {
        auto screen = makeScreen();
        for (const qint64 type : {qint64(Job::syncType), qint64(Job::copyType)}) {
            const Job job = planned(type, QStringLiteral("dry"),
                                    QStringLiteral(R"({"createEmptyDir":true,"customFlags":"--dry-run"})"));
            const auto made = JobRunPlan::read(job);
            QVERIFY(std::holds_alternative<JobRunPlan>(made));
            // The config path is handed over because the dry run is a command of its own and needs
            // that file to know the remotes "left" and "right".
            const std::optional<JobRunPlan::Command> c =
                std::get<JobRunPlan>(made).dryRunCommand(_rclone->configPath());
            QVERIFY(c);
            // Cleared in each round, since one row is expected for each run and the second type
            // would otherwise find two.
            APICallLogNotifier::instance().clearLogs();
            const std::optional<QString> out =
                QCoro::waitFor(API::runDryRunCommand(Placed::connection(), c->name, c->arguments,
                                                     QStringLiteral("Sync"), screen.get()));
            QVERIFY(out);
            // Both files named in the output show that rclone worked through the source; the
            // missing target alone would also fit a command that did nothing.
            QVERIFY2(out->contains(QStringLiteral("a.txt")) && out->contains(QStringLiteral("b.txt")), qPrintable(*out));
            QVERIFY(!exists(*_rclone, QStringLiteral("right"), QStringLiteral("dry")));
            QCOMPARE(logRows().size(), 1);
            QCOMPARE(logRows()[0].message, QString());
        }
        // For a repeated flag rclone keeps the last value, so "--dry-run=false" followed by
        // "--dry-run" is still a dry run. In the opposite order the files would really be copied.
        const QStringList arguments{QStringLiteral("left:docs"), QStringLiteral("right:dry"),
                                    QStringLiteral("--config=") + _rclone->configPath(),
                                    QStringLiteral("--dry-run=false")};
        QVERIFY(QCoro::waitFor(API::runDryRunCommand(Placed::connection(), QStringLiteral("sync"), arguments,
                                                     QStringLiteral("Sync"), screen.get())));
        QVERIFY(!exists(*_rclone, QStringLiteral("right"), QStringLiteral("dry")));
    }

    void dedupeRenamesDuplicates()
    {
        RcloneFront front(*_rclone);
        QJsonObject sent;
        // Keeps a copy of the body of the core/command request and answers nothing itself; the
        // empty optional lets the request go on to the real rclone, whose output is checked below.
        front.answer = [&sent](const QString &endpoint, const QJsonObject &body) {
            if (endpoint == QLatin1String("core/command"))
                sent = body;
            return std::optional<FakeHttpServer::Response>();
        };
        QVERIFY(front.listen());
        // Replaces the connection chosen in init(), so that the calls pass through the front. It
        // has to listen first, because its address is needed here.
        selectConnection(front.address(), _rclone->user(), _rclone->password());
        // A plain local path: the command rclone starts reads no config
        // file. Local folders cannot hold duplicates; the run still answers.
        const QString folder = _rclone->dataDir(QStringLiteral("left")) + QStringLiteral("/docs");
        const QString out = QCoro::waitFor(Placed::dedupeWithCoreCommand(folder)).output;
        QVERIFY(logRows().isEmpty());
        QCOMPARE(sent.value(QStringLiteral("command")).toString(), QStringLiteral("dedupe"));
        const QJsonArray args = sent.value(QStringLiteral("arg")).toArray();
        QCOMPARE(args.first().toString(), folder);
        QVERIFY2(args.contains(QStringLiteral("--dedupe-mode=rename")),
                 QJsonDocument(args).toJson().constData());
        // rclone ran and names the mode it was asked for.
        QVERIFY2(out.contains(QStringLiteral("duplicate names using rename mode")), qPrintable(out));
        QVERIFY(!sent.contains(QStringLiteral("opt"))); // another server's config is not ours to name
    }

    // A remote of an rclone that does not tell its config file, which the
    // command's own rclone (left to its default file) does not read as the
    // server does: nothing runs, and the failure says why.
    void dedupeRefusedWhereTheConfigIsNotKnown()
    {
        // Takes away the default file that the command's own rclone would fall back on. The result
        // is not checked because the file may not be there at all.
        QFile::remove(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/rclone/rclone.conf"));
        // Selected again after the removal, since the connection made in init() dates from before
        // the file was gone.
        selectConnection(_rclone->address(), _rclone->user(), _rclone->password());
        const API::CommandOutcome outcome = QCoro::waitFor(Placed::dedupeWithCoreCommand(QStringLiteral("left:docs")));
        QVERIFY(outcome.output.isEmpty());
        QVERIFY(outcome.failure);
        QVERIFY2(outcome.failure->contains(QStringLiteral("does not tell which configuration file it reads")),
                 qPrintable(*outcome.failure));
    }

    // The dedupe's call fails (rclone's error reply, or no answer): the
    // failure the rename's notice shows carries the reason, not only the log.
    void dedupeCallFailureSaysWhy()
    {
        // Runs once with an error reply of status 500 and once with the connection cut before a
        // reply arrives, the two ways the call can fail.
        for (const bool dropped : {false, true}) {
            RcloneFront front(*_rclone);
            front.answer = [dropped](const QString &endpoint, const QJsonObject &body)
                -> std::optional<FakeHttpServer::Response> {
                // Only the dedupe command is made to fail. Everything else, such as the requests
                // made while the connection is selected, passes to the real server, or the test
                // would fail before it reached its subject.
                if (endpoint != QLatin1String("core/command")
                    || body.value(QStringLiteral("command")).toString() != QLatin1String("dedupe"))
                    return std::nullopt;
                FakeHttpServer::Response r = FakeHttpServer::Response::json(
                    {{QStringLiteral("error"), QStringLiteral("the command's rclone exited: signal: killed")},
                     {QStringLiteral("status"), 500}},
                    500);
                r.abort = dropped;
                return r;
            };
            QVERIFY(front.listen());
            selectConnection(front.address(), _rclone->user(), _rclone->password());
            const QString folder = _rclone->dataDir(QStringLiteral("left")) + QStringLiteral("/docs");
            const API::CommandOutcome outcome = QCoro::waitFor(Placed::dedupeWithCoreCommand(folder));
            QVERIFY(outcome.output.isEmpty());
            QVERIFY(outcome.failure);
            // The text for a cut connection comes from the network layer and may vary, so it only
            // has to be there; for the error reply the status code and rclone's own message are
            // compared word for word.
            if (dropped)
                QVERIFY(!outcome.failure->isEmpty());
            else
                QCOMPARE(*outcome.failure, QStringLiteral("Status Code: 500: the command's rclone exited: signal: killed"));
        }
    }

    // The command's own rclone reads the embedded rclone's config file, so
    // a remote of that file is found.
    void commandOfTheEmbeddedRcloneNamesItsConfig()
    {
        auto &manager = EmbeddedRcloneManager::instance();
        // The port must be set before start(), and a free one is picked so that the second rclone
        // does not collide with the one of this test.
        manager.setFirstPort(freePorts(1));
        QVERIFY(QCoro::waitFor(manager.start(_rclone->configPath(), QString(), QString(), RcloneServer::executable(),
                                             false, QString()))
                    .success);
        ConnectionController::resetInstance();
        // The spy is attached before the connection is set, because the signal may already come
        // during that call and would be missed.
        QSignalSpy tested(&ConnectionController::instance(), &ConnectionController::selectionTested);
        ConnectionController::instance().setSelectedConnection(std::make_shared<ConnectionInfo>(
            true, false, QStringLiteral("Embedded Rclone"), _rclone->address(), _rclone->user(), _rclone->password(),
            true));
        // wait() looks for a further signal, so calling it after the signal has come would use up
        // the full 20 seconds.
        if (tested.isEmpty())
            tested.wait(20000);
        // Names a remote, unlike dedupeRenamesDuplicates, which uses a plain local path: "left:"
        // can only be resolved when the command was given the right config file.
        const QString out = QCoro::waitFor(Placed::dedupeWithCoreCommand(QStringLiteral("left:docs"))).output;
        // Stopped before the check, because a failing QVERIFY returns from the function at once
        // and would leave the embedded rclone running.
        manager.stop();
        QVERIFY2(out.contains(QStringLiteral("duplicate names using rename mode")), qPrintable(out));
    }
};

// The class with Q_OBJECT is declared in this source file and not in a header, so its generated
// meta-object code has to be included at the end, after the class is complete.
TARN_TEST_MAIN(TestJobCalls)
#include "test_job_calls.moc"
