#include "../controller/rc_test_helpers.h"
#include "../db/db_test_util.h"
#include "controller/rclone_front.h"
#include "rclone_server.h"
#include "test_env.h"
#include "transfers_window.h"

#include "controller/api.h"
#include "controller/app_joins.h"
#include "controller/connection_controller.h"
#include "controller/file_operation.h"
#include "controller/job_group_manager.h"
#include "controller/jobs/job_run.h"
#include "controller/shared_state/alert_notifier.h"
#include "controller/shared_state/api_call_log_notifier.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "controller/transfers/transfer_cancel.h"
#include "db/batch_job.h"
#include "db/batch_job_history.h"
#include "db/db_job_group_info.h"
#include "db/history.h"
#include "db/job.h"
#include "l10n/localization_scope.h"
#include "service/messaging/job_notice_senders.h"
#include "util/clock.h"
#include "view/batch/batch_run_monitor.h"
#include "view/components/dialog_host.h"
#include "view/info_view/info_view_transfers_tab.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTableView>

using namespace Qt::StringLiterals;
using namespace transfers;

namespace on_their_rclone {
namespace {
const QString kFirst = u"first"_s;
const QString kSecond = u"second"_s;
// The big file every job here copies: slow through the second rclone's
// bandwidth limit.
const QByteArray kBig(20 * 1024 * 1024, 'x');

// What the messaging services would have sent.
struct Notices : JobChatSender {
    QList<JobEndNotice> ended;
    QStringList batches;
    QCoro::Task<NoticeSendResult> notifyJobStarted(JobStartNotice, SettingsSnapshot) override { co_return {true, {}}; }
    QCoro::Task<NoticeSendResult> notifyJobFinished(JobEndNotice n, SettingsSnapshot) override
    {
        ended << n;
        co_return NoticeSendResult{true, {}};
    }
    QCoro::Task<NoticeSendResult> notifyBatchJobFinished(BatchEndNotice n, SettingsSnapshot) override
    {
        const QString how = n.cancelled ? u"cancelled"_s : n.success ? u"success"_s : u"failed"_s;
        batches << u"%1 %2 %3/%4"_s.arg(n.batchName, how).arg(n.stepsCompleted).arg(n.totalSteps);
        co_return NoticeSendResult{true, {}};
    }
};
struct Mails : JobEmailSender {
    QList<JobCompletionEmail> sent;
    QCoro::Task<NoticeSendResult> sendJobCompletionEmail(JobCompletionEmail e, SettingsSnapshot) override
    {
        sent << e;
        co_return NoticeSendResult{true, {}};
    }
};

BatchJob readBatch(qint64 id)
{
    for (const BatchJob &j : awaitTask(BatchJob::getAll())) {
        if (j.id() == id)
            return j;
    }
    return BatchJob();
}
} // namespace

// Jobs started on a registered rclone ("second", with an account of its
// own) while it was selected, then followed there while the embedded-like
// first rclone ("first", reached through a front that counts what it is
// asked) is selected, or while the selection moves back and forth: the
// transfer list's row shows the job's progress and its true end, its Cancel
// stops it on the second, a Retry while it runs starts nothing on either, a
// saved job's run and a batch step keep their history rows and notices for
// the end; when the second stops mid-job, the run ends "not known" saying
// why. Trees are compared once each job has ended.
class TestJobsOnTheirRclone : public QObject {
    Q_OBJECT

    std::unique_ptr<DbFolderFixture> _db;
    std::unique_ptr<ScaledClock> _clock;
    std::unique_ptr<ClockOverride> _useClock;
    std::unique_ptr<RcloneServer> _first;
    std::unique_ptr<RcloneFront> _firstFront;
    std::unique_ptr<RcloneServer> _second;
    std::shared_ptr<Notices> _chat;
    std::shared_ptr<Mails> _mail;
    transfers::Window _w{nullptr, nullptr, [](QString, QString) {}};

    TransferTableModel *model() const { return _w.model(); }

    // A fresh controller knowing the first (through its front) and the
    // second (at `secondAddress`, its own by default), the first selected.
    void registerConnections(QString secondAddress = QString())
    {
        if (secondAddress.isEmpty())
            secondAddress = _second->address();
        ConnectionController::resetInstance();
        ConnectionController &cc = ConnectionController::instance();
        cc.setJobConnectionRenamer(&renameConnectionJobs);
        const auto first = std::make_shared<ConnectionInfo>(false, false, kFirst, _firstFront->address(),
                                                            _first->user(), _first->password(), true);
        const auto second = std::make_shared<ConnectionInfo>(false, false, kSecond, secondAddress, _second->user(),
                                                             _second->password(), true);
        QVERIFY(QCoro::waitFor(cc.addConnection(first)));
        QVERIFY(QCoro::waitFor(cc.addConnection(second)));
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
            QCOMPARE(cc.selectedConnection()->displayName, name);
            return;
        }
        QFAIL(qPrintable(u"no connection "_s + name));
    }

    // The files of both rclones' remotes, by "<rclone>/<remote>/<path>".
    QMap<QString, QByteArray> filesOf(const RcloneServer &rclone, const QString &name) const
    {
        QMap<QString, QByteArray> out;
        for (const QString &remote : {u"left"_s, u"right"_s}) {
            const auto files = filesBelow(rclone.dataDir(remote));
            for (auto it = files.begin(); it != files.end(); ++it)
                out.insert(name + u'/' + remote + it.key(), it.value());
        }
        return out;
    }

    // What the first rclone was asked about jobs: nothing of the second's
    // may go there.
    int firstAskedAboutJobs() const
    {
        int n = 0;
        for (const char *e : {"job/status", "job/stop", "core/stats", "core/transferred", "operations/copyfile",
                              "sync/copy", "sync/sync"})
            n += _firstFront->count(QString::fromLatin1(e));
        return n;
    }

    // The parent row of `group` in the list; -1 when it has none.
    int rowOf(const JobGroupInfoPtr &group) const
    {
        for (int r = 0; r < model()->rowCount(); ++r) {
            if (!model()->row(r).isChild && model()->row(r).group == group)
                return r;
        }
        return -1;
    }
    QString labelOf(const JobGroupInfoPtr &group) const
    {
        const int r = rowOf(group);
        if (r < 0)
            return QString();
        TransferJob row = model()->row(r);
        return row.getStatusInfo().label;
    }

    // The listed group of the second's job `id`; null while none is listed.
    static JobGroupInfoPtr listedOnSecond(qint64 id)
    {
        for (const JobGroupInfoPtr &g : CoreTransferredNotifier::instance().state()->items) {
            if (g->connectionName == kSecond && g->rcloneJobId() == id)
                return g;
        }
        return nullptr;
    }

    // A listed group of the second that runs and whose bytes move.
    static JobGroupInfoPtr movingOnSecond()
    {
        for (const JobGroupInfoPtr &g : CoreTransferredNotifier::instance().state()->items) {
            if (g->connectionName == kSecond && !g->isFinished && g->bytes > 0)
                return g;
        }
        return nullptr;
    }

    // The explorer's copy of left:big/big.bin into right: on the selected
    // (second) rclone.
    qint64 startCopyOnSecond()
    {
        const qint64 id = QCoro::waitFor(FileOperation::copyFileItems(
            _w.window, {fileItem(u"left"_s, u"big/big.bin"_s)}, folderItem(u"right"_s, QString())));
        return id;
    }

    // Every label the row of `group` showed, repeats left out.
    struct ShownLabels {
        QStringList labels;
        QMetaObject::Connection connection;
    };
    std::unique_ptr<ShownLabels> recordLabels(const JobGroupInfoPtr &group)
    {
        auto shown = std::make_unique<ShownLabels>();
        ShownLabels *s = shown.get();
        shown->connection = connect(&JobTransferNotifier::instance(), &JobTransferNotifier::rowsChanged, this,
                                    [this, s, group] {
                                        const QString label = labelOf(group);
                                        if (!label.isEmpty() && (s->labels.isEmpty() || s->labels.last() != label))
                                            s->labels << label;
                                    });
        return shown;
    }

    // The second's transfers at full speed: its jobs may end now.
    void liftLimit() { QCOMPARE(_second->call(u"core/bwlimit"_s, {{"rate", "off"}}).status, 200); }

    // Waits until the bytes of `group` have grown past what they are now
    // (rclone is still copying, and the figures come from its own rclone).
    static bool bytesGrow(const JobGroupInfoPtr &group)
    {
        const qint64 seen = group->bytes;
        return QTest::qWaitFor([&] { return group->bytes > seen || group->isFinished; }, 30000)
            && !group->isFinished;
    }

    // A saved copy of left:big into right:<dst> of the second.
    Job savedCopy(const QString &title, const QString &dst)
    {
        Job job;
        job.setTitle(title);
        job.setType(Job::copyType);
        job.setSrcRemote(u"left"_s);
        job.setSrcPath(u"big"_s);
        job.setDstRemote(u"right"_s);
        job.setDstPath(dst);
        job.setConfigJson(u"{}"_s);
        job.setConnectionName(kSecond);
        const qint64 id = awaitTask(Job::insert(job));
        return awaitTask(Job::get(id));
    }

    // A batch job of the second with one step copying left:big into
    // right:<dst>.
    qint64 batchCopy(const QString &title, const QString &dst)
    {
        BatchJob job;
        job.setTitle(title);
        job.setConnectionName(kSecond);
        job.setSteps({BatchStep(u"copy"_s, BatchStepType::copyFolder,
                                {{u"src_remote"_s, u"left"_s},
                                 {u"src_path"_s, u"big"_s},
                                 {u"dst_remote"_s, u"right"_s},
                                 {u"dst_path"_s, dst}},
                                0)});
        return awaitTask(BatchJob::insert(job));
    }

private Q_SLOTS:
    void initTestCase()
    {
        _clock = std::make_unique<ScaledClock>(0.05);
        _useClock = std::make_unique<ClockOverride>(_clock.get());
        _first = std::make_unique<RcloneServer>();
        QVERIFY(_first->start());
        _firstFront = std::make_unique<RcloneFront>(*_first);
        QVERIFY(_firstFront->listen());
        RcloneServer::Options own;
        own.user = u"second-user"_s;
        own.password = u"second's own password"_s;
        _second = std::make_unique<RcloneServer>(own);
        QVERIFY(_second->start());
    }
    void cleanupTestCase()
    {
        _firstFront.reset();
        _first.reset();
        _second.reset();
        _useClock.reset();
    }
    void init()
    {
        _db = std::make_unique<DbFolderFixture>();
        SettingsController::resetInstance();
        resetHolders();
        AlertNotifier::instance().clearAlert();
        APICallLogNotifier::instance().clearLogs();
        _chat = std::make_shared<Notices>();
        _mail = std::make_shared<Mails>();
        JobNoticeSenders::setChatSender(ChatChannel::telegram, _chat);
        JobNoticeSenders::setEmailSender(_mail);
        SettingsController &settings = SettingsController::instance();
        settings.updateTelegramNotifyEnabled(true);
        settings.updateNotifyJobCompletion(true);
        settings.updateNotificationRecipients({u"ops@example.org"_s});
        // A test that stopped the second rclone has it started again.
        if (!_second->isRunning())
            QVERIFY(_second->start());
        for (RcloneServer *r : {_first.get(), _second.get()}) {
            for (const QString &remote : {u"left"_s, u"right"_s}) {
                QVERIFY(QDir(r->dataDir(remote)).removeRecursively());
                QVERIFY(QDir().mkpath(r->dataDir(remote)));
            }
        }
        QVERIFY(_first->writeFile(u"left"_s, u"big/big.bin"_s, "the first's own"));
        QVERIFY(_second->writeFile(u"left"_s, u"big/big.bin"_s, kBig));
        QCOMPARE(_first->call(u"core/bwlimit"_s, {{"rate", "off"}}).status, 200);
        // About twenty seconds for the big file: a test lifts the limit
        // once the job may end.
        QCOMPARE(_second->call(u"core/bwlimit"_s, {{"rate", "1M"}}).status, 200);
        _firstFront->answer = nullptr;
        _firstFront->server().clearRequests();
        registerConnections();
        _w.open();
    }
    void cleanup()
    {
        if (_second->isRunning())
            _second->call(u"core/bwlimit"_s, {{"rate", "off"}});
        QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 60000);
        for (QDialog *d : DialogHost::openedDialogs())
            DialogHost::closeDialog(d);
        _w.close();
        JobNoticeSenders::clear();
        ConnectionController::resetInstance();
        _db.reset();
    }

    // A copy on the second while the first is selected, and while the
    // selection moves back and forth: its row shows the second's progress
    // and never an end until the second says the job ended; then it ends
    // "Success" with the file whole, stored so. The first is asked nothing
    // about it.
    void aCopyOnTheSecondIsFollowedToItsEnd_data()
    {
        QTest::addColumn<int>("moves");
        QTest::newRow("the first selected") << 0;
        QTest::newRow("the selection moving back and forth") << 4;
    }
    void aCopyOnTheSecondIsFollowedToItsEnd()
    {
        QFETCH(int, moves);
        const QMap<QString, QByteArray> firstBefore = filesOf(*_first, kFirst);
        use(kSecond);
        const qint64 id = startCopyOnSecond();
        QVERIFY(id > 0);
        QTRY_VERIFY_WITH_TIMEOUT(listedOnSecond(id), 20000);
        const JobGroupInfoPtr group = listedOnSecond(id);
        QTRY_VERIFY_WITH_TIMEOUT(group->bytes > 0 && rowOf(group) >= 0, 20000);
        const auto shown = recordLabels(group);
        const auto stopRecording = qScopeGuard([&shown] { disconnect(shown->connection); });

        use(kFirst);
        QVERIFY(bytesGrow(group));
        QCOMPARE(labelOf(group), u"Running"_s);
        for (int i = 0; i < moves; ++i) {
            use(i % 2 == 0 ? kSecond : kFirst);
            QVERIFY(bytesGrow(group));
            QCOMPARE(labelOf(group), u"Running"_s);
        }
        if (moves > 0)
            use(kFirst);

        liftLimit();
        QTRY_VERIFY_WITH_TIMEOUT(group->isFinished, 60000);
        QTRY_COMPARE(labelOf(group), u"Success"_s);
        QVERIFY2(!shown->labels.contains(u"Unknown"_s) && !shown->labels.contains(u"Failed"_s),
                 qPrintable(shown->labels.join(u", ")));
        QTRY_VERIFY(jobsEnded());
        QCOMPARE(group->errors, qint64(0));
        QVERIFY(!group->isOutcomeUnknown);
        QCOMPARE(filesBelow(_second->dataDir(u"right"_s)), (QMap<QString, QByteArray>{{u"/big.bin"_s, kBig}}));
        QCOMPARE(filesOf(*_first, kFirst), firstBefore);
        QCOMPARE(firstAskedAboutJobs(), 0);
        const auto storedAsEnded = [] {
            const QList<DbJobGroupInfo> rows = awaitTask(DbJobGroupInfo::getAll());
            return rows.size() == 1 && rows.first().errors() == std::optional<qint64>(0)
                && rows.first().isOutcomeUnknown() == std::optional<bool>(false)
                && rows.first().connectionName() == std::optional<QString>(kSecond);
        };
        QTRY_VERIFY(storedAsEnded());
    }

    // Cancel on the row of the second's copy while the first is selected,
    // as the user clicks it: the second stops the job, the row ends
    // "Canceled"; the first is sent nothing.
    void cancelOfItsRowStopsItOnItsRclone()
    {
        const QMap<QString, QByteArray> firstBefore = filesOf(*_first, kFirst);
        use(kSecond);
        const qint64 id = startCopyOnSecond();
        QVERIFY(id > 0);
        QTRY_VERIFY_WITH_TIMEOUT(listedOnSecond(id), 20000);
        const JobGroupInfoPtr group = listedOnSecond(id);
        QTRY_VERIFY_WITH_TIMEOUT(group->bytes > 0 && rowOf(group) >= 0, 20000);
        use(kFirst);
        QVERIFY(bytesGrow(group));

        const int row = rowOf(group);
        QVERIFY(!model()->row(row).isFinish);
        QTableView *table = _w.tab->view()->table();
        const QPoint cancel = TransferCellDelegate::cancelButtonRect(
                                  table->visualRect(model()->index(row, TransferTableModel::Cancel)))
                                  .center();
        QVERIFY(table->viewport()->rect().contains(cancel));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cancel);
        QTRY_VERIFY(activeDialog());
        QPointer<QDialog> question = activeDialog();
        CustomFilledButton *stop = dialogButton(question, AppLocalizations::of().cancelJob());
        QVERIFY(stop);
        stop->click();

        const auto stoppedThere = [this, id] {
            const RcloneServer::Reply r = _second->call(u"job/status"_s, {{"jobid", id}});
            return r.json.value(u"finished"_s).toBool()
                && r.json.value(u"error"_s).toString() == u"context canceled"_s;
        };
        QTRY_VERIFY_WITH_TIMEOUT(stoppedThere(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(group->isFinished, 20000);
        QTRY_COMPARE(labelOf(group), u"Canceled"_s);
        QVERIFY(group->isCancelJob);
        QTRY_VERIFY(jobsEnded());
        QCOMPARE(firstAskedAboutJobs(), 0);
        QCOMPARE(filesOf(*_first, kFirst), firstBefore);
        // The source is whole; the copy stopped short of it.
        QCOMPARE(filesBelow(_second->dataDir(u"left"_s)), (QMap<QString, QByteArray>{{u"/big/big.bin"_s, kBig}}));
        QVERIFY(filesBelow(_second->dataDir(u"right"_s)).value(u"/big.bin"_s) != kBig);
    }

    // The second stops answering for a while (its rclone runs on, and the
    // job with it): the row ends "Unknown", saying why. Retry on it while
    // the job still runs there is refused saying so, and starts no job on
    // either rclone; the one job goes on to write the file whole.
    void retryWhileItRunsIsRefused()
    {
        RcloneFront secondFront(*_second);
        QVERIFY(secondFront.listen());
        bool silent = false;
        secondFront.answer = [&silent](const QString &, const QJsonObject &) -> std::optional<FakeHttpServer::Response> {
            if (!silent)
                return std::nullopt;
            FakeHttpServer::Response dropped;
            dropped.abort = true;
            return dropped;
        };
        registerConnections(secondFront.address());
        const QMap<QString, QByteArray> firstBefore = filesOf(*_first, kFirst);
        use(kSecond);
        const qint64 id = startCopyOnSecond();
        QVERIFY(id > 0);
        QTRY_VERIFY_WITH_TIMEOUT(listedOnSecond(id), 20000);
        const JobGroupInfoPtr group = listedOnSecond(id);
        QTRY_VERIFY_WITH_TIMEOUT(group->bytes > 0 && rowOf(group) >= 0, 20000);
        use(kFirst);
        QVERIFY(bytesGrow(group));

        silent = true;
        QTRY_VERIFY_WITH_TIMEOUT(group->isFinished, 20000);
        QTRY_COMPARE(labelOf(group), u"Unknown"_s);
        QVERIFY2(group->lastError.startsWith(JobStatusNotifier::kRcloneNotAnswering), qPrintable(group->lastError));
        silent = false;
        const RcloneServer::Reply runs = _second->call(u"job/status"_s, {{"jobid", id}});
        QCOMPARE(runs.json.value(u"finished"_s).toBool(), false);

        const qsizetype secondCallsBefore = secondFront.server().requestCount();
        AlertNotifier::instance().clearAlert();
        APICallLogNotifier::instance().clearLogs();
        const int row = rowOf(group);
        QVERIFY(model()->row(row).offersRetry());
        _w.clickRetry(row);
        const QString refusal = AppLocalizations::of().retryWhileRunning(u"#%1"_s.arg(id), kSecond);
        QTRY_COMPARE_WITH_TIMEOUT(AlertNotifier::instance().state().message, refusal, 20000);
        QTRY_VERIFY(!logRows().isEmpty());
        QCOMPARE(logRows().first().level, u"ERROR"_s);
        QCOMPARE(logRows().first().message, refusal);
        QCOMPARE(JobStatusNotifier::instance().registeredJobCount(), 0);
        QCOMPARE(transfers::parentRows(model()), 1);
        // Only questions reached the second (which rclone answers, how the
        // job stands); nothing started there or on the first.
        for (qsizetype i = secondCallsBefore; i < secondFront.server().requestCount(); ++i) {
            const QString endpoint = QString::fromUtf8(secondFront.server().requests().at(i).pathOnly());
            QVERIFY2(endpoint == u"/core/pid"_s || endpoint == u"/job/status"_s || endpoint == u"/core/version"_s,
                     qPrintable(endpoint));
        }
        QCOMPARE(firstAskedAboutJobs(), 0);

        // The one job writes the file whole.
        liftLimit();
        const auto ended = [this, id] {
            return _second->call(u"job/status"_s, {{"jobid", id}}).json.value(u"finished"_s).toBool();
        };
        QTRY_VERIFY_WITH_TIMEOUT(ended(), 30000);
        QCOMPARE(filesBelow(_second->dataDir(u"right"_s)), (QMap<QString, QByteArray>{{u"/big.bin"_s, kBig}}));
        QCOMPARE(filesOf(*_first, kFirst), firstBefore);
    }

    // A saved job's run on the second while the first is selected: its
    // history row stays "running" until the second says the job ended
    // (another run of it is refused meanwhile, starting nothing), then
    // reads "completed", and the chat and e-mail notices say so.
    void aSavedJobsRunIsFollowedToItsEnd()
    {
        const Job job = savedCopy(u"Big copy"_s, u"saved"_s);
        const QMap<QString, QByteArray> firstBefore = filesOf(*_first, kFirst);
        QSignalSpy accepted(&JobRunner::instance(), &JobRunner::runAccepted);
        QSignalSpy completed(&JobRunner::instance(), &JobRunner::runCompleted);
        use(kSecond);
        QVERIFY(awaitTask(JobRunner::runJob(job, _w.window)));
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, 20000);
        const qint64 id = accepted.first().at(1).toLongLong();
        QTRY_VERIFY_WITH_TIMEOUT(listedOnSecond(id) && listedOnSecond(id)->bytes > 0, 20000);
        const JobGroupInfoPtr group = listedOnSecond(id);

        use(kFirst);
        QVERIFY(bytesGrow(group));
        QVERIFY(completed.isEmpty());
        QCOMPARE(awaitTask(History::getHistoryOfJob(*job.id())).first().status(), std::optional<QString>(u"running"_s));
        QCOMPARE(labelOf(group), u"Running"_s);
        // Run again on its own connection while it runs: refused, nothing
        // started.
        use(kSecond);
        QVERIFY(!awaitTask(JobRunner::runJob(job, _w.window)));
        QCOMPARE(accepted.size(), 1);
        QCOMPARE(JobStatusNotifier::instance().registeredJobCount(), 1);
        use(kFirst);

        liftLimit();
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 60000);
        const QList<History> runs = awaitTask(History::getHistoryOfJob(*job.id()));
        QCOMPARE(runs.size(), qsizetype(1));
        QCOMPARE(runs.first().status(), std::optional<QString>(u"completed"_s));
        QCOMPARE(_chat->ended.size(), 1);
        QVERIFY(!_chat->ended.first().outcomeUnknown);
        QVERIFY(!_chat->ended.first().hasErrors);
        QCOMPARE(_mail->sent.size(), 1);
        QCOMPARE(_mail->sent.first().status, JobCompletionEmailStatus::success);
        QTRY_COMPARE(labelOf(group), u"Success"_s);
        QTRY_VERIFY(jobsEnded());
        QCOMPARE(filesBelow(_second->dataDir(u"right"_s)), (QMap<QString, QByteArray>{{u"/saved/big.bin"_s, kBig}}));
        QCOMPARE(filesOf(*_first, kFirst), firstBefore);
        QCOMPARE(firstAskedAboutJobs(), 0);
    }

    // A batch step on the second while the first is selected: the step
    // runs until the second says its job ended; then the batch succeeds,
    // its history row and notice say so.
    void aBatchStepIsFollowedToItsEnd()
    {
        const qint64 batch = batchCopy(u"Nightly"_s, u"batch"_s);
        const QMap<QString, QByteArray> firstBefore = filesOf(*_first, kFirst);
        use(kSecond);
        BatchExecutionMonitor monitor(readBatch(batch), _w.window);
        monitor.startExecution();
        QVERIFY(monitor.session());
        QSignalSpy sessionFinished(monitor.session(), &BatchRunSession::finished);
        QTRY_VERIFY_WITH_TIMEOUT(movingOnSecond(), 20000);
        const JobGroupInfoPtr group = movingOnSecond();

        use(kFirst);
        QVERIFY(bytesGrow(group));
        QCOMPARE(monitor.shownStatus(u"copy"_s), BatchExecutionMonitor::StepStatus::running);
        QVERIFY(monitor.isRunning());

        liftLimit();
        QTRY_VERIFY_WITH_TIMEOUT(!sessionFinished.isEmpty(), 60000);
        QVERIFY(monitor.success());
        QCOMPARE(monitor.shownStatus(u"copy"_s), BatchExecutionMonitor::StepStatus::completed);
        const QList<BatchJobHistory> rows = awaitTask(BatchJobHistory::getHistoryOfBatchJob(batch));
        QCOMPARE(rows.size(), qsizetype(1));
        QCOMPARE(rows.first().status(), std::optional<QString>(u"success"_s));
        QCOMPARE(_chat->batches, QStringList{u"Nightly success 1/1"_s});
        QVERIFY(group->isFinished && !group->isOutcomeUnknown && group->errors == 0);
        QTRY_VERIFY(jobsEnded());
        QCOMPARE(filesBelow(_second->dataDir(u"right"_s)), (QMap<QString, QByteArray>{{u"/batch/big.bin"_s, kBig}}));
        QCOMPARE(filesOf(*_first, kFirst), firstBefore);
        QCOMPARE(firstAskedAboutJobs(), 0);
    }

    // A chat's stop names a job by its rclone id alone (the id its start
    // notice gave). With the first selected, the stop reaches the second's
    // job of that id on the second; while both rclones run a job of that
    // id, it stops neither (which one was meant cannot be told), and each
    // job runs on, followed on its own rclone.
    void aChatStopReachesTheJobOnItsRclone_data()
    {
        QTest::addColumn<bool>("bothRunIt");
        QTest::newRow("only the second runs a job of that id") << false;
        QTest::newRow("both run a job of that id") << true;
    }
    void aChatStopReachesTheJobOnItsRclone()
    {
        QFETCH(bool, bothRunIt);
        QCOMPARE(_first->call(u"core/bwlimit"_s, {{"rate", "1M"}}).status, 200);
        QVERIFY(_first->writeFile(u"left"_s, u"big/big.bin"_s, kBig));
        // The second's job ids run ahead of the first's, which is then
        // brought to the id of the second's copy.
        const auto nextId = [](const RcloneServer &r) {
            return r.call(u"rc/noop"_s, {{"_async", true}}).json.value(u"jobid"_s).toInteger() + 1;
        };
        const qint64 firstNext = nextId(*_first);
        while (nextId(*_second) < firstNext + 50) {
        }
        use(kSecond);
        const qint64 id = startCopyOnSecond();
        QVERIFY(id > 0);
        QTRY_VERIFY_WITH_TIMEOUT(listedOnSecond(id) && listedOnSecond(id)->bytes > 0, 20000);
        const JobGroupInfoPtr onSecond = listedOnSecond(id);
        use(kFirst);
        JobGroupInfoPtr onFirst;
        if (bothRunIt) {
            // The first runs a copy of the same id (its next id brought to
            // it), followed on the first as a job started there is.
            qint64 next = nextId(*_first);
            while (next < id)
                next = nextId(*_first);
            QCOMPARE(next, id);
            const RcloneServer::Reply started = _first->call(
                u"operations/copyfile"_s, {{"srcFs", "left:"}, {"srcRemote", "big/big.bin"}, {"dstFs", "right:"},
                                           {"dstRemote", "big.bin"}, {"_async", true}});
            QCOMPARE(started.json.value(u"jobid"_s).toInteger(), id);
            JobFetchOptions onItsRclone;
            onItsRclone.connection = ConnectionController::instance().connectionNamed(kFirst);
            QCoro::waitFor(JobStatusNotifier::instance().addJobStatusFetch(id, {u"right:"_s}, u"right:"_s,
                                                                           JobGroupType::copy, u"left:big"_s,
                                                                           onItsRclone));
            QTRY_VERIFY_WITH_TIMEOUT(JobStatusNotifier::instance().followedGroups(id).size() == 2, 20000);
            for (const JobGroupInfoPtr &g : JobStatusNotifier::instance().followedGroups(id)) {
                if (g->connectionName == kFirst)
                    onFirst = g;
            }
            QVERIFY(onFirst && onFirst != onSecond);
        }
        QVERIFY(bytesGrow(onSecond));

        const bool stopped = QCoro::waitFor(stopJobOfItsConnection(id));
        const auto status = [id](const RcloneServer &r) { return r.call(u"job/status"_s, {{"jobid", id}}).json; };
        if (!bothRunIt) {
            QVERIFY(stopped);
            QTRY_VERIFY_WITH_TIMEOUT(onSecond->isFinished, 20000);
            QCOMPARE(status(*_second).value(u"error"_s).toString(), u"context canceled"_s);
            QTRY_COMPARE(labelOf(onSecond), u"Canceled"_s);
            QCOMPARE(_firstFront->count(u"job/stop"_s), 0);
            return;
        }
        QVERIFY(!stopped);
        QCOMPARE(_firstFront->count(u"job/stop"_s), 0);
        QVERIFY(bytesGrow(onSecond));
        QVERIFY(bytesGrow(onFirst));
        QCOMPARE(status(*_second).value(u"finished"_s).toBool(), false);
        QCOMPARE(status(*_first).value(u"finished"_s).toBool(), false);
        // Each ends as its own rclone says: whole files on both.
        for (RcloneServer *r : {_first.get(), _second.get()})
            QCOMPARE(r->call(u"core/bwlimit"_s, {{"rate", "off"}}).status, 200);
        QTRY_VERIFY_WITH_TIMEOUT(onFirst->isFinished && onSecond->isFinished, 30000);
        QTRY_COMPARE(labelOf(onFirst), u"Success"_s);
        QTRY_COMPARE(labelOf(onSecond), u"Success"_s);
        QCOMPARE(filesBelow(_first->dataDir(u"right"_s)), (QMap<QString, QByteArray>{{u"/big.bin"_s, kBig}}));
        QCOMPARE(filesBelow(_second->dataDir(u"right"_s)), (QMap<QString, QByteArray>{{u"/big.bin"_s, kBig}}));
    }

    // The second rclone stopped mid-job while the first is selected: the
    // run ends "not known" (never a success), its row, history row and
    // notices saying why; nothing of it is asked of the first.
    void theSecondStoppedMidJob_data()
    {
        QTest::addColumn<bool>("batch");
        QTest::newRow("a saved job's run") << false;
        QTest::newRow("a batch step") << true;
    }
    void theSecondStoppedMidJob()
    {
        QFETCH(bool, batch);
        const QMap<QString, QByteArray> firstBefore = filesOf(*_first, kFirst);
        use(kSecond);
        const Job job = savedCopy(u"Big copy"_s, u"saved"_s);
        const qint64 batchId = batchCopy(u"Nightly"_s, u"batch"_s);
        QSignalSpy completed(&JobRunner::instance(), &JobRunner::runCompleted);
        std::unique_ptr<BatchExecutionMonitor> monitor;
        std::unique_ptr<QSignalSpy> sessionFinished;
        if (batch) {
            monitor = std::make_unique<BatchExecutionMonitor>(readBatch(batchId), _w.window);
            monitor->startExecution();
            QVERIFY(monitor->session());
            sessionFinished = std::make_unique<QSignalSpy>(monitor->session(), &BatchRunSession::finished);
        } else {
            QVERIFY(awaitTask(JobRunner::runJob(job, _w.window)));
        }
        QTRY_VERIFY_WITH_TIMEOUT(movingOnSecond(), 20000);
        const JobGroupInfoPtr group = movingOnSecond();
        use(kFirst);
        QVERIFY(bytesGrow(group));

        _second->stop();
        QTRY_VERIFY_WITH_TIMEOUT(group->isFinished, 20000);
        QVERIFY(group->isOutcomeUnknown);
        QVERIFY2(group->lastError.startsWith(JobStatusNotifier::kRcloneNotAnswering), qPrintable(group->lastError));
        if (batch) {
            QTRY_VERIFY_WITH_TIMEOUT(!sessionFinished->isEmpty(), 30000);
            QVERIFY(!monitor->success());
            QTRY_COMPARE(awaitTask(BatchJobHistory::getHistoryOfBatchJob(batchId)).size(), qsizetype(1));
            const BatchJobHistory row = awaitTask(BatchJobHistory::getHistoryOfBatchJob(batchId)).first();
            QCOMPARE(row.status(), std::optional<QString>(u"failed"_s));
            QVERIFY2(row.errorMessage().value_or(QString()).contains(JobStatusNotifier::kRcloneNotAnswering),
                     qPrintable(row.errorMessage().value_or(QString())));
            QCOMPARE(_chat->batches, QStringList{u"Nightly failed 0/1"_s});
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 20000);
            const History run = awaitTask(History::getHistoryOfJob(*job.id())).first();
            QCOMPARE(run.status(), std::optional<QString>(u"unknown"_s));
            QVERIFY2(run.failureDetails().value_or(QString()).startsWith(JobStatusNotifier::kRcloneNotAnswering),
                     qPrintable(run.failureDetails().value_or(QString())));
            QCOMPARE(_chat->ended.size(), 1);
            QVERIFY(_chat->ended.first().outcomeUnknown);
            QCOMPARE(_mail->sent.size(), 1);
            QCOMPARE(_mail->sent.first().status, JobCompletionEmailStatus::unknown);
            // Its row says it, and why.
            QTRY_COMPARE(labelOf(group), u"Unknown"_s);
            TransferJob shown = model()->row(rowOf(group));
            QVERIFY2(shown.getStatusInfo().errorMessage.startsWith(u"Its rclone stopped answering"_s),
                     qPrintable(shown.getStatusInfo().errorMessage));
        }
        QTRY_VERIFY(jobsEnded());
        QCOMPARE(filesOf(*_first, kFirst), firstBefore);
        QCOMPARE(firstAskedAboutJobs(), 0);
    }
};

} // namespace on_their_rclone
using on_their_rclone::TestJobsOnTheirRclone;

TARN_TEST_MAIN(TestJobsOnTheirRclone)
#include "test_jobs_on_their_rclone.moc"
