/*
 * Runs scheduled batch jobs through the real scheduler while a fake clock decides when a minute
 * has passed, and checks the history, the end message and the run lock. A test stores a job,
 * starts the scheduler, moves the clock on and waits for the scheduler's done signal. For the lock
 * between processes the executable starts itself again as a peer, which shares the database folder
 * and talks to its parent over stdin and stdout. Environment variables tell the peer its role, and
 * init() and cleanup() then do nothing. The scheduler, its hooks, the settings and the senders are
 * shared statics, so they are reset around each test.
 */
#include "../../db/db_test_util.h"
#include "../rc_test_helpers.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/batch/batch_scheduling.h"
#include "controller/jobs/task_scheduler.h"
#include "controller/shared_state/settings_controller.h"
#include "db/batch_job_history.h"
#include "db/batch_run_lock.h"
#include "util/clock.h"
#include "service/messaging/job_notice_senders.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>

#include <cstdio>
#include <iostream>
#include <string>

using namespace Qt::StringLiterals;

namespace {
// Its mere presence also marks a process as the peer: init(), cleanup() and holdLockAsPeer() all
// test for it.
const char *kPeerFolder = "TARN_BATCH_LOCK_PEER_DB";
const char *kPeerJob = "TARN_BATCH_LOCK_PEER_JOB";

// Records batch end messages only; the job start and finish methods are there because the
// interface asks for them.
struct ChatLines : JobChatSender {
    QStringList lines;
    QCoro::Task<NoticeSendResult> notifyJobStarted(JobStartNotice, SettingsSnapshot) override { co_return {}; }
    QCoro::Task<NoticeSendResult> notifyJobFinished(JobEndNotice, SettingsSnapshot) override { co_return {}; }
    QCoro::Task<NoticeSendResult> notifyBatchJobFinished(BatchEndNotice n, SettingsSnapshot) override
    {
        lines << u"%1 %2 %3/%4"_s.arg(n.batchName, n.success ? u"success"_s : u"failed"_s)
                     .arg(n.stepsCompleted)
                     .arg(n.totalSteps);
        co_return NoticeSendResult{true, {}};
    }
};

// Another window process: this test executable started again to run only
// holdLockAsPeer, which claims a batch job's run in the same database.
class Peer {
public:
    // The peer inherits this process's environment plus the two variables that name the database
    // folder and the batch job to claim.
    Peer(const QString &dbFolder, qint64 batchJobId)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kPeerFolder), dbFolder);
        env.insert(QString::fromLatin1(kPeerJob), QString::number(batchJobId));
        _process.setProcessEnvironment(env);
        // Keeps the peer's stderr out of the stream that says() searches.
        _process.setProcessChannelMode(QProcess::SeparateChannels);
        _process.start(QCoreApplication::applicationFilePath(),
                       {u"test_batch_scheduling"_s, u"holdLockAsPeer"_s});
    }
    // Ends a peer that is still waiting for its release line, for example when a failed check
    // leaves the test early.
    ~Peer()
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }
    // Waits for a line the peer prints ("held", "refused", "released").
    bool says(const QString &word)
    {
        QElapsedTimer t;
        t.start();
        // The line break is part of the search, so half a word read from the pipe does not count.
        // Output gathers in _out across calls, and the limit of 20 seconds is real time, not the
        // fake clock's.
        while (!_out.contains(word + u'\n') && t.elapsed() < 20000) {
            // A second without output is no reason to stop while the peer still runs, since it may
            // be slow to start; once it has ended, nothing more can come.
            if (!_process.waitForReadyRead(1000) && _process.state() == QProcess::NotRunning)
                break;
            _out += QString::fromUtf8(_process.readAllStandardOutput());
        }
        return _out.contains(word + u'\n');
    }
    // The peer waits for any full line and does not look at the word itself.
    void release() { _process.write("release\n"); }
    void kill()
    {
        // The peer gets no chance to release its claim, which is how a crashed process is
        // imitated. The wait makes sure it is gone before the test goes on.
        _process.kill();
        _process.waitForFinished(5000);
    }
    // QProcess gives 0 once the process has ended, so this has to be read while the peer runs.
    qint64 pid() const { return _process.processId(); }

private:
    QProcess _process;
    QString _out;
};
} // namespace

// Scheduled batch runs on a fake clock, against a real rclone, and the run
// lock that keeps two processes from running one batch job at once.
class TestBatchScheduling : public QObject {
    Q_OBJECT

    std::unique_ptr<DbFolderFixture> _db;
    std::unique_ptr<FakeClock> _clock;
    // Refers to _clock by plain pointer, so it must go first; cleanup() and the member order both
    // see to that.
    std::unique_ptr<ClockOverride> _useClock;
    std::unique_ptr<RcloneServer> _rclone;
    std::shared_ptr<ChatLines> _chat;

    // The one step lists *.txt in the folder "in", where init() has put a.txt, so a run has
    // exactly one step to complete.
    qint64 scheduledJob()
    {
        BatchJob job;
        job.setTitle(u"Every minute"_s);
        job.setConnectionName(u"test"_s);
        job.setScheduleEnabled(1);
        job.setSteps({BatchStep(u"list"_s, BatchStepType::filelist,
                                {{u"remote"_s, u"left"_s}, {u"path"_s, u"in"_s}, {u"pattern"_s, u"*.txt"_s}}, 0)});
        return awaitTask(BatchJob::insert(job));
    }

    // Moves the clock a minute on and waits for the batch task to end.
    bool nextMinuteRan(qint64 id)
    {
        // The spy must exist before the clock moves, or a signal sent during the advance would be
        // missed.
        QSignalSpy done(&TaskScheduler::instance(), &TaskScheduler::batchTaskDone);
        _clock->advance(Ms(60'000));
        if (!QTest::qWaitFor([&] { return !done.isEmpty(); }, 20000)) {
            // On a timeout the application log is printed, as the bare false would not tell why
            // nothing ran.
            for (const LogEntry &e : Global::logStore().entries())
                qWarning() << "LOG" << e.message;
            return false;
        }
        // Looks at the first signal only. False can mean a timeout, another job's id or a run
        // reported as not done, so a test that expects false also checks the history.
        return done.first().at(0).toLongLong() == id && done.first().at(1).toBool();
    }

private Q_SLOTS:
    void init()
    {
        // The peer must not build a database, an rclone or a scheduler of its own; it works on its
        // parent's folder.
        if (qEnvironmentVariableIsSet(kPeerFolder))
            return;
        _db = std::make_unique<DbFolderFixture>();
        SettingsController::resetInstance();
        _rclone = std::make_unique<RcloneServer>();
        QVERIFY(_rclone->start());
        QVERIFY(_rclone->writeFile(u"left"_s, u"in/a.txt"_s, "abc"));
        selectConnection(_rclone->address(), _rclone->user(), _rclone->password());
        // One minute before nine, so the first advance of 60 seconds lands on 09:00:00.
        _clock = std::make_unique<FakeClock>(QDateTime(QDate(2026, 1, 5), QTime(8, 59)));
        _useClock = std::make_unique<ClockOverride>(_clock.get());
        TaskScheduler::resetInstance();
        // The hooks are static and are emptied first, so that what install() sets does not mix
        // with leftovers.
        TaskScheduler::batchHooks() = {};
        BatchScheduling::install();
        _chat = std::make_shared<ChatLines>();
        JobNoticeSenders::setChatSender(ChatChannel::telegram, _chat);
        SettingsController::instance().updateTelegramNotifyEnabled(true);
    }
    void cleanup()
    {
        if (qEnvironmentVariableIsSet(kPeerFolder))
            return;
        // The scheduler goes first, while the clock, database and rclone it works with still
        // exist.
        TaskScheduler::resetInstance();
        TaskScheduler::batchHooks() = {};
        JobNoticeSenders::clear();
        ConnectionController::resetInstance();
        _rclone.reset();
        _db.reset();
        _useClock.reset();
        _clock.reset();
    }

    // A scheduled batch job fires on its minute: its steps run, its history
    // row and last execution are written and the end message goes out.
    void aScheduledBatchRuns()
    {
        const qint64 id = scheduledJob();
        awaitTask(TaskScheduler::instance().startScheduler());
        QVERIFY(nextMinuteRan(id));
        const QList<BatchJobHistory> rows = awaitTask(BatchJobHistory::getHistoryOfBatchJob(id));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().status(), std::optional<QString>(u"success"_s));
        QCOMPARE(rows.first().stepsCompleted(), std::optional<qint64>(1));
        QVERIFY(rows.first().executionLog()->endsWith(u"═══ Batch job completed successfully ═══"_s));
        const QList<BatchJob> all = awaitTask(BatchJob::getAll());
        // This is the fake clock's time, 08:59 plus one minute, which shows that the run took its
        // time from there.
        QCOMPARE(all.first().lastExecution(), std::optional<QString>(u"2026-01-05 09:00:00"_s));
        QCOMPARE(_chat->lines, QStringList{u"Every minute success 1/1"_s});
        // The run gave its claim back.
        QCOMPARE(awaitTask(BatchRunLock::holder(id)), std::nullopt);
    }

    // While another process runs the batch job, this process's fire is
    // skipped; once that process lets go (or dies), runs go ahead.
    void anotherProcessHoldsTheRun()
    {
        const qint64 id = scheduledJob();
        awaitTask(TaskScheduler::instance().startScheduler());
        {
            // The inner block bounds the peer's life, so its process has ended before the next
            // minute is tried.
            Peer peer(_db->folder(), id);
            QVERIFY(peer.says(u"held"_s));
            QCOMPARE(awaitTask(BatchRunLock::holder(id)), std::optional<qint64>(peer.pid()));
            QVERIFY(!awaitTask(BatchRunLock::acquire(id)));
            // The skipped fire must leave no history row either, which the next check confirms.
            QVERIFY(!nextMinuteRan(id));
            QVERIFY(awaitTask(BatchJobHistory::getHistoryOfBatchJob(id)).isEmpty());
            peer.release();
            // The peer prints this after releasing the claim and closing the database, so the next
            // fire cannot meet a claim still being dropped.
            QVERIFY(peer.says(u"released"_s));
        }
        QVERIFY(nextMinuteRan(id));
        // One row after two minutes: the first was skipped and the second ran.
        QCOMPARE(awaitTask(BatchJobHistory::getHistoryOfBatchJob(id)).size(), 1);

        // One process cannot claim a run twice.
        QVERIFY(awaitTask(BatchRunLock::acquire(id)));
        QVERIFY(!awaitTask(BatchRunLock::acquire(id)));
        awaitTask(BatchRunLock::release(id));

        // A claim left by a process that died is taken over.
        Peer dead(_db->folder(), id);
        // The claim must really be held before the kill, otherwise the takeover below would
        // succeed without proving anything.
        QVERIFY(dead.says(u"held"_s));
        dead.kill();
        QVERIFY(awaitTask(BatchRunLock::acquire(id)));
        awaitTask(BatchRunLock::release(id));
    }

    // Runs only inside the peer process of anotherProcessHoldsTheRun.
    void holdLockAsPeer()
    {
        // In a normal run of the whole test class this function has no parent to talk to and would
        // wait on stdin.
        if (!qEnvironmentVariableIsSet(kPeerFolder))
            QSKIP("runs only as the peer process of anotherProcessHoldsTheRun");
        TestEnv::freshPreferences();
        JobDatabase::setFolderSetting(nullptr, nullptr);
        // Points this process at the parent's database folder; this must happen before the first
        // lock call opens the database.
        Preferences::instance().setString(JobDatabase::folderPreferenceKey(), qEnvironmentVariable(kPeerFolder));
        const qint64 id = qEnvironmentVariable(kPeerJob).toLongLong();
        const bool held = awaitTask(BatchRunLock::acquire(id));
        std::printf(held ? "held\n" : "refused\n");
        // Output to a pipe is buffered in blocks, so without the flush the parent would not see
        // the word while this process waits below.
        std::fflush(stdout);
        std::string line;
        // Blocks until the parent writes a line. A closed stdin ends the wait too, so the peer
        // does not hang on without its parent.
        std::getline(std::cin, line);
        awaitTask(BatchRunLock::release(id));
        // Closed before "released" is printed, so the parent goes on only when this process is
        // done with the database.
        awaitTask(JobDatabase::close());
        std::printf("released\n");
        std::fflush(stdout);
    }
};

TARN_TEST_MAIN(TestBatchScheduling)
#include "test_batch_scheduling.moc"
