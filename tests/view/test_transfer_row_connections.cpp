#include "../controller/rc_test_helpers.h"
#include "../db/db_test_util.h"
#include "placed_calls.h"
#include "rclone_server.h"
#include "test_env.h"
#include "transfers_window.h"

#include "controller/api.h"
#include "controller/app_joins.h"
#include "controller/batch/batch_job_runner.h"
#include "controller/connection_controller.h"
#include "controller/file_operation.h"
#include "controller/job_group_manager.h"
#include "controller/jobs/job_run.h"
#include "controller/shared_state/alert_notifier.h"
#include "controller/shared_state/api_call_log_notifier.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/transfers/transfer_cancel.h"
#include "controller/transfers/transfers_state.h"
#include "db/db_job_group_info.h"
#include "db/history.h"
#include "db/job.h"
#include "l10n/localization_scope.h"
#include "util/clock.h"
#include "view/components/custom_buttons.h"
#include "view/components/dialog_host.h"
#include "view/info_view/info_view_transfers_tab.h"

#include <QApplication>
#include <QDirIterator>
#include <QLabel>
#include <QMainWindow>
#include <QScopeGuard>

using namespace Qt::StringLiterals;

using namespace transfers;

namespace {
const QString kFirst = QStringLiteral("first");
const QString kSecond = QStringLiteral("second");

// A failed sync "left:src" -> "right:dst" as an earlier run stored it, made
// through `connection` ("" when that was not recorded), of the saved job
// `jobId` when there is one.
qint64 storeFailedSync(const QString &connection, std::optional<qint64> jobId = std::nullopt)
{
    DbJobGroupInfo sync;
    sync.setSessionId(QStringLiteral("earlier"));
    sync.setJobGroupIdString(QStringLiteral("job/4711"));
    sync.setSrcRemote(QStringLiteral("left:src"));
    sync.setDstRemote(QStringLiteral("right:dst"));
    sync.setJobGroupTypeEnum(JobGroupType::sync);
    sync.setStartTimeAsDateTime(QDateTime::currentDateTime().addSecs(-60));
    sync.setErrors(1);
    sync.setLastError(QStringLiteral("directory not found"));
    sync.setIsDirectory(true);
    if (!connection.isEmpty())
        sync.setConnectionName(connection);
    if (jobId)
        sync.setJobManagerJobId(*jobId);
    return awaitTask(DbJobGroupInfo::insert(sync));
}
} // namespace

// Transfer rows of two rclones, each known by its connection: a row made
// through the registered one ("second") while the other ("first") is
// selected is retried, cancelled and opened only through its own rclone,
// or refused naming it; nothing of the selected rclone is touched.
class TestTransferRowConnections : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<DbFolderFixture> _db;
    std::unique_ptr<ScaledClock> _clock;
    std::unique_ptr<ClockOverride> _useClock;
    std::unique_ptr<RcloneServer> _first;
    std::unique_ptr<RcloneServer> _second;
    // The places of the rows the tab opened.
    QList<QPair<QString, QString>> _opened;
    transfers::Window _w{nullptr, nullptr, [this](QString src, QString dst) { _opened.append({src, dst}); }};

    TransferTableModel *model() const { return _w.model(); }

    static ConnectionInfoPtr connectionTo(const QString &name, const RcloneServer &rclone)
    {
        return std::make_shared<ConnectionInfo>(false, false, name, rclone.address(), rclone.user(), rclone.password(),
                                                true);
    }

    // A fresh controller knowing the connections `names` (of "first" and
    // "second"), "first" selected.
    void registerConnections(const QStringList &names)
    {
        ConnectionController::resetInstance();
        ConnectionController &cc = ConnectionController::instance();
        // The transfer rows follow a renamed connection.
        cc.setJobConnectionRenamer(&renameConnectionJobs);
        for (const QString &name : names)
            QVERIFY(QCoro::waitFor(cc.addConnection(connectionTo(name, name == kFirst ? *_first : *_second))));
        use(kFirst);
    }

    // Selects the registered connection `name` and waits for its version test.
    static void use(const QString &name)
    {
        ConnectionController &cc = ConnectionController::instance();
        for (const ConnectionInfoPtr &c : cc.connections()) {
            if (c->displayName != name)
                continue;
            QSignalSpy tested(&cc, &ConnectionController::selectionTested);
            cc.setSelectedConnection(c);
            if (tested.isEmpty())
                QVERIFY(tested.wait(20000));
            return;
        }
        QFAIL(qPrintable(QStringLiteral("no connection ") + name));
    }

    RcloneServer &rclone(const QString &name) const { return name == kFirst ? *_first : *_second; }

    // The files of both remotes of both rclones, by "<rclone>/<remote>/<path>".
    QMap<QString, QByteArray> allFiles() const
    {
        QMap<QString, QByteArray> out;
        for (const QString &name : {kFirst, kSecond}) {
            for (const QString &remote : {QStringLiteral("left"), QStringLiteral("right")}) {
                const auto files = filesBelow(rclone(name).dataDir(remote));
                for (auto it = files.begin(); it != files.end(); ++it)
                    out.insert(name + u'/' + remote + it.key(), it.value());
            }
        }
        return out;
    }

    // Both rclones' folders: on "first" a source "src" and a destination
    // "dst" with a file the source lacks (a sync there deletes it); on
    // "second" the destination only, so that a sync from "src" fails.
    void writeTrees()
    {
        for (const QString &name : {kFirst, kSecond}) {
            for (const QString &remote : {QStringLiteral("left"), QStringLiteral("right")}) {
                QVERIFY(QDir(rclone(name).dataDir(remote)).removeRecursively());
                QVERIFY(QDir().mkpath(rclone(name).dataDir(remote)));
            }
        }
        for (const char *f : {"src/one.txt", "src/two.txt", "src/sub/three.txt"})
            QVERIFY(_first->writeFile(QStringLiteral("left"), QString::fromLatin1(f), "from first"));
        QVERIFY(_first->writeFile(QStringLiteral("right"), QStringLiteral("dst/only-here.txt"), "keep me"));
        QVERIFY(_second->writeFile(QStringLiteral("right"), QStringLiteral("dst/kept.txt"), "second's"));
    }

    int parentRows() const { return transfers::parentRows(model()); }

    // Clicks the Retry link of the parent row `row`, as the user does.
    void clickRetry(int row)
    {
        QVERIFY(model()->row(row).offersRetry());
        _w.clickRetry(row);
    }

    // The id the next job of `server` will get (one id is used to learn it).
    static qint64 nextJobId(const RcloneServer &server)
    {
        return server.call(QStringLiteral("rc/noop"), {{"_async", true}}).json.value(QStringLiteral("jobid")).toInteger()
            + 1;
    }

    static bool jobRuns(const RcloneServer &server, qint64 id)
    {
        const RcloneServer::Reply r = server.call(QStringLiteral("job/status"), {{"jobid", id}});
        return r.status == 200 && !r.json.value(QStringLiteral("finished")).toBool();
    }

private Q_SLOTS:
    void initTestCase()
    {
        _clock = std::make_unique<ScaledClock>(0.05);
        _useClock = std::make_unique<ClockOverride>(_clock.get());
        _first = std::make_unique<RcloneServer>();
        QVERIFY(_first->start());
        _second = std::make_unique<RcloneServer>();
        QVERIFY(_second->start());
    }
    void cleanupTestCase()
    {
        _first.reset();
        _second.reset();
        _useClock.reset();
    }
    void init()
    {
        _db = std::make_unique<DbFolderFixture>();
        resetHolders();
        AlertNotifier::instance().clearAlert();
        APICallLogNotifier::instance().clearLogs();
        _opened.clear();
        // A test that stopped the second rclone has it started again.
        if (!_second->isRunning())
            QVERIFY(_second->start());
        for (RcloneServer *r : {_first.get(), _second.get()})
            QCOMPARE(r->call(QStringLiteral("core/bwlimit"), {{"rate", "off"}}).status, 200);
        writeTrees();
        registerConnections({kFirst, kSecond});
        _w.open();
    }
    void cleanup()
    {
        QTRY_COMPARE_WITH_TIMEOUT(JobStatusNotifier::instance().registeredJobCount(), 0, 30000);
        for (QDialog *d : DialogHost::openedDialogs())
            DialogHost::closeDialog(d);
        _w.close();
        FileOperation::runJobHook() = nullptr;
        ConnectionController::resetInstance();
        _db.reset();
    }

    // A sync made through the second rclone failed; the first is selected
    // now (the second still answering, or stopped). Retry on its row is
    // refused naming both connections, written down as a failed action,
    // and changes nothing on either rclone; so after a restart, the row read
    // back with its connection, which the list names.
    void retryOfARowOfAnotherRcloneIsRefused_data()
    {
        QTest::addColumn<bool>("secondStopped");
        QTest::newRow("the second rclone answers") << false;
        QTest::newRow("the second rclone is stopped") << true;
    }
    void retryOfARowOfAnotherRcloneIsRefused()
    {
        QFETCH(bool, secondStopped);
        use(kSecond);
        const QString src = QStringLiteral("left:src");
        const QString dst = QStringLiteral("right:dst");
        const qint64 id = QCoro::waitFor(Placed::syncSyncJob(src, dst, JobGroupType::sync, _w.window));
        QVERIFY(id > 0);
        QCoro::waitFor(JobStatusNotifier::instance().addJobStatusFetch(id, {dst}, dst, JobGroupType::sync, src, {}));
        QTRY_VERIFY_WITH_TIMEOUT(parentRows() == 1 && model()->row(0).isFinish, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(JobStatusNotifier::instance().registeredJobCount(), 0, 20000);
        QCOMPARE(model()->row(0).getStatusInfo().label, QStringLiteral("Failed"));
        QCOMPARE(model()->row(0).connectionName, kSecond);
        if (secondStopped)
            _second->stop();
        use(kFirst);
        const QMap<QString, QByteArray> before = allFiles();
        const AppLocalizations &t = AppLocalizations::of();
        const QString refusal = t.rowOfOtherConnection(kSecond, kFirst);

        for (bool restarted : {false, true}) {
            if (restarted) {
                QTRY_COMPARE_WITH_TIMEOUT(awaitTask(DbJobGroupInfo::getAll()).size(), qsizetype(1), 20000);
                _w.restart();
                QTRY_COMPARE(parentRows(), 1);
                QCOMPARE(model()->row(0).connectionName, kSecond);
                AlertNotifier::instance().clearAlert();
                APICallLogNotifier::instance().clearLogs();
            }
            // With two connections known, the row says which one it ran
            // through.
            QVERIFY2(model()->index(0, TransferTableModel::Job).data().toString().endsWith(u'\n' + t.rowConnection(kSecond)),
                     qPrintable(model()->index(0, TransferTableModel::Job).data().toString()));
            clickRetry(0);
            QTRY_COMPARE_WITH_TIMEOUT(AlertNotifier::instance().state().message, refusal, 20000);
            QTRY_VERIFY(!logRows().isEmpty());
            QCOMPARE(logRows().first().level, QStringLiteral("ERROR"));
            QCOMPARE(logRows().first().message, refusal);
            QCOMPARE(parentRows(), 1);
            QCOMPARE(JobStatusNotifier::instance().registeredJobCount(), 0);
            QCOMPARE(allFiles(), before);
        }
    }

    // A stored row that does not record its connection is retried through
    // the selected one only when that is the only connection known.
    void retryOfARowWithoutItsConnection_data()
    {
        QTest::addColumn<QStringList>("known");
        QTest::addColumn<bool>("runs");
        QTest::newRow("two connections known") << QStringList{kFirst, kSecond} << false;
        QTest::newRow("only the selected one known") << QStringList{kFirst} << true;
    }
    void retryOfARowWithoutItsConnection()
    {
        QFETCH(QStringList, known);
        QFETCH(bool, runs);
        registerConnections(known);
        QVERIFY(storeFailedSync(QString()) > 0);
        _w.restart();
        QTRY_COMPARE(parentRows(), 1);
        const QMap<QString, QByteArray> before = allFiles();
        // A row that does not know its connection names none.
        QCOMPARE(model()->index(0, TransferTableModel::Job).data().toString().count(u'\n'), 1);
        clickRetry(0);
        if (runs) {
            QTRY_VERIFY_WITH_TIMEOUT(parentRows() == 2 && model()->row(0).isFinish, 20000);
            QTRY_COMPARE_WITH_TIMEOUT(JobStatusNotifier::instance().registeredJobCount(), 0, 20000);
            QTRY_COMPARE(model()->row(0).getStatusInfo().label, QStringLiteral("Success"));
            QCOMPARE(model()->row(0).connectionName, kFirst);
            QCOMPARE(filesBelow(_first->dataDir(QStringLiteral("right")) + QStringLiteral("/dst")),
                     filesBelow(_first->dataDir(QStringLiteral("left")) + QStringLiteral("/src")));
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(AlertNotifier::instance().state().message,
                                  AppLocalizations::of().rowOfUnknownConnection(kFirst), 20000);
        QCOMPARE(logRows().first().level, QStringLiteral("ERROR"));
        QCOMPARE(parentRows(), 1);
        QCOMPARE(JobStatusNotifier::instance().registeredJobCount(), 0);
        QCOMPARE(allFiles(), before);
    }

    // Retry of a saved job's row runs the job on the job's own connection:
    // a job of the second connection is refused while the first is
    // selected, as a refused run (its history row says why); a job of the
    // selected connection runs.
    void retryOfASavedJobsRow_data()
    {
        QTest::addColumn<QString>("owner");
        QTest::newRow("a job of the second connection") << kSecond;
        QTest::newRow("a job of the selected connection") << kFirst;
    }
    void retryOfASavedJobsRow()
    {
        QFETCH(QString, owner);
        FileOperation::runJobHook() = [](Job job, QPointer<QObject> ref) { return JobRunner::runJob(job, ref); };
        Job job;
        job.setTitle(QStringLiteral("Mirror"));
        job.setType(Job::syncType);
        job.setSrcRemote(QStringLiteral("left"));
        job.setSrcPath(QStringLiteral("src"));
        job.setDstRemote(QStringLiteral("right"));
        job.setDstPath(QStringLiteral("dst"));
        job.setConfigJson(QStringLiteral("{\"createEmptyDir\":true}"));
        job.setConnectionName(owner);
        const qint64 jobId = awaitTask(Job::insert(job));
        QVERIFY(storeFailedSync(owner, jobId) > 0);
        _w.restart();
        QTRY_COMPARE(parentRows(), 1);
        const QMap<QString, QByteArray> before = allFiles();
        QSignalSpy refused(&JobRunner::instance(), &JobRunner::runRefused);
        QSignalSpy completed(&JobRunner::instance(), &JobRunner::runCompleted);
        clickRetry(0);
        if (owner == kFirst) {
            QTRY_VERIFY_WITH_TIMEOUT(!completed.isEmpty() || !refused.isEmpty(), 30000);
            QVERIFY2(refused.isEmpty(), qPrintable(refused.value(0).value(2).toString()));
            QCOMPARE(filesBelow(_first->dataDir(QStringLiteral("right")) + QStringLiteral("/dst")),
                     filesBelow(_first->dataDir(QStringLiteral("left")) + QStringLiteral("/src")));
            QVERIFY(refused.isEmpty());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!refused.isEmpty(), 20000);
        const QString reason = AppLocalizations::of().jobOfOtherConnection(kSecond, kFirst);
        QCOMPARE(refused.first().at(2).toString(), reason);
        const QList<History> runs = awaitTask(History::getHistoryOfJob(jobId));
        QCOMPARE(runs.size(), qsizetype(1));
        QCOMPARE(runs.first().status(), std::optional<QString>(QStringLiteral("error")));
        QCOMPARE(runs.first().failureDetails(), std::optional<QString>(reason));
        QCOMPARE(JobStatusNotifier::instance().registeredJobCount(), 0);
        QCOMPARE(parentRows(), 1);
        QCOMPARE(allFiles(), before);
    }

    // Cancel of a running row of the second rclone while the first is
    // selected, both running a job of the same id: the stop goes to the
    // second (whose job ends cancelled), or, with the second stopped, the
    // user reads that its connection did not answer; the first rclone's
    // job runs on untouched. The chat commands' stop (by job id) goes the
    // same way, and so does the stop of a batch whose step runs it.
    void cancelGoesToTheRowsOwnRclone_data()
    {
        QTest::addColumn<bool>("secondStopped");
        QTest::addColumn<QString>("by");
        QTest::newRow("Cancel Job, the second rclone answers") << false << u"row"_s;
        QTest::newRow("Cancel Job, the second rclone is stopped") << true << u"row"_s;
        QTest::newRow("a chat's stop, the second rclone answers") << false << u"chat"_s;
        QTest::newRow("a batch's stop, the second rclone answers") << false << u"batch"_s;
    }
    void cancelGoesToTheRowsOwnRclone()
    {
        QFETCH(bool, secondStopped);
        QFETCH(QString, by);
        const bool byChat = by != u"row"_s;
        for (RcloneServer *r : {_first.get(), _second.get()}) {
            QVERIFY(r->writeFile(QStringLiteral("left"), QStringLiteral("big.bin"), QByteArray(20 * 1024 * 1024, 'x')));
            QCOMPARE(r->call(QStringLiteral("core/bwlimit"), {{"rate", "1M"}}).status, 200);
        }
        // The monitor's clock stands still: the row stays as the second
        // rclone's running job while the first is selected.
        FakeClock still(QDateTime::currentDateTime());
        Clock::install(&still);
        qint64 id = -1;
        const auto back = qScopeGuard([this, &id] {
            for (RcloneServer *r : {_first.get(), _second.get()}) {
                if (r->isRunning() && id > 0)
                    r->call(QStringLiteral("job/stop"), {{"jobid", id}});
                if (r->isRunning())
                    r->call(QStringLiteral("core/bwlimit"), {{"rate", "off"}});
            }
            for (QDialog *d : DialogHost::openedDialogs())
                DialogHost::closeDialog(d);
            resetHolders();
            Clock::install(_clock.get());
        });
        // The second rclone's next job id is ahead of the first's; the
        // first is brought to the id the second's copy got.
        const qint64 firstNext = nextJobId(*_first);
        while (nextJobId(*_second) < firstNext + 5) {
        }
        use(kSecond);
        id = QCoro::waitFor(FileOperation::copyFileItems(_w.window, {fileItem(QStringLiteral("left"), QStringLiteral("big.bin"))},
                                                         folderItem(QStringLiteral("right"), QString())));
        QVERIFY(id > 0);
        qint64 next = nextJobId(*_first);
        while (next < id)
            next = nextJobId(*_first);
        QCOMPARE(next, id);
        const RcloneServer::Reply started =
            _first->call(QStringLiteral("operations/copyfile"), {{"srcFs", "left:"}, {"srcRemote", "big.bin"},
                                                                 {"dstFs", "right:"}, {"dstRemote", "big.bin"},
                                                                 {"_async", true}});
        QCOMPARE(started.json.value(QStringLiteral("jobid")).toInteger(), id);
        QVERIFY(jobRuns(*_first, id) && jobRuns(*_second, id));
        const QString groupId = QStringLiteral("job/%1").arg(id);
        const JobGroupInfoPtr group = JobGroupManager::instance().getJobGroupInfoNoWait(groupId);
        QVERIFY(group && !group->isFinished);
        QCOMPARE(group->connectionName, kSecond);
        if (secondStopped)
            _second->stop();
        use(kFirst);

        if (by == u"chat"_s) {
            QVERIFY(QCoro::waitFor(stopJobOfItsConnection(id)));
        } else if (by == u"batch"_s) {
            BatchJobRunner batch{BatchJob()};
            batch.setCurrentJob(id);
            batch.cancel();
        } else {
            _w.tab->view()->showTransferCancellationDialog(id, groupId);
            QTRY_VERIFY(activeDialog());
            QPointer<QDialog> question = activeDialog();
            dialogButton(question, QStringLiteral("Cancel Job"))->click();
            if (secondStopped) {
                QTRY_VERIFY_WITH_TIMEOUT(activeDialog() && activeDialog() != question.data(), 20000);
                const QString said = dialogTexts(activeDialog()).value(1);
                // The reason is the transport's text.
                const QString expected =
                    AppLocalizations::of().jobNotCancelledUnreachable(QStringLiteral("#%1").arg(id), kSecond, QStringLiteral("\x01"));
                QVERIFY2(said.startsWith(expected.section(u'\x01', 0, 0)) && said.endsWith(expected.section(u'\x01', 1)),
                         qPrintable(said));
            }
        }
        if (!secondStopped) {
            const auto stoppedThere = [this, id] {
                const RcloneServer::Reply r = _second->call(QStringLiteral("job/status"), {{"jobid", id}});
                return r.json.value(QStringLiteral("finished")).toBool()
                    && r.json.value(QStringLiteral("error")).toString() == QStringLiteral("context canceled");
            };
            QTRY_VERIFY_WITH_TIMEOUT(stoppedThere(), 20000);
            if (!byChat)
                QTRY_VERIFY(group->isCancelJob);
        } else {
            QVERIFY(!group->isCancelJob);
        }
        // The first rclone's job of the same id was not touched.
        QVERIFY(jobRuns(*_first, id));
    }

    // Double-clicking a row opens its places in the explorer only while the
    // rclone it ran through is selected (the other may have remotes of the
    // same names); elsewhere the user reads which connection it belongs to.
    // A renamed connection keeps its rows.
    void openingARowsPlaces()
    {
        QVERIFY(storeFailedSync(kSecond) > 0);
        _w.restart();
        QTRY_COMPARE(parentRows(), 1);
        _w.tab->view()->onTransferJobRowDoubleTap(0);
        QTRY_VERIFY(activeDialog());
        QCOMPARE(dialogTexts(activeDialog()).value(1), AppLocalizations::of().rowOfOtherConnection(kSecond, kFirst));
        QVERIFY(_opened.isEmpty());
        DialogHost::closeDialog(activeDialog());

        use(kSecond);
        _w.tab->view()->onTransferJobRowDoubleTap(0);
        QCOMPARE(_opened, (QList<QPair<QString, QString>>{{QStringLiteral("left"), QStringLiteral("right")}}));

        // Renamed, the connection keeps its row, listed and stored.
        ConnectionController &cc = ConnectionController::instance();
        const ConnectionInfoPtr second = cc.selectedConnection();
        const auto renamed = std::make_shared<ConnectionInfo>(*second);
        renamed->displayName = QStringLiteral("second, renamed");
        QSignalSpy tested(&cc, &ConnectionController::selectionTested);
        QVERIFY(QCoro::waitFor(cc.editConnection(second, renamed)));
        if (tested.isEmpty())
            QVERIFY(tested.wait(20000));
        QCOMPARE(model()->row(0).group->connectionName, renamed->displayName);
        _w.restart();
        QTRY_COMPARE(parentRows(), 1);
        QCOMPARE(model()->row(0).connectionName, renamed->displayName);
        _opened.clear();
        _w.tab->view()->onTransferJobRowDoubleTap(0);
        QCOMPARE(_opened.size(), 1);
    }
};

TARN_TEST_MAIN(TestTransferRowConnections)
#include "test_transfer_row_connections.moc"
