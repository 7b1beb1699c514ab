#include "../db/db_test_util.h"
#include "fake_smtp_server.h"
#include "fake_telegram_api.h"
#include "rc_test_helpers.h"
#include "rclone_server.h"
#include "running_fake_clock.h"
#include "test_env.h"

#include "controller/job_group_manager.h"
#include "controller/jobs/job_manager_notifier.h"
#include "controller/jobs/job_run.h"
#include "controller/jobs/task_scheduler.h"
#include "controller/messaging/email_service.h"
#include "controller/messaging/telegram_service.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "db/batch_job.h"
#include "db/batch_job_history.h"
#include "l10n/localization_scope.h"
#include "service/messaging/telegram_bot_api.h"
#include "service/messaging/smtp_client.h"
#include "util/clock.h"

#include <QDir>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryFile>

using namespace Qt::StringLiterals;

namespace refused_runs {
const QByteArray kToken = "4242:refused-runs";
constexpr qint64 kChat = 777;
} // namespace refused_runs

using namespace refused_runs;

// A saved job's run refused before anything is sent is a failed run, however
// it was started (the scheduler's tick, the job manager's Run, a chat
// command), against a real rclone: one history row with the reason, the
// failure e-mail and chat message (to fake servers on 127.0.0.1) and, for a
// start made by hand, the refusal under its own title.
class TestRefusedRuns : public QObject {
    Q_OBJECT

    std::unique_ptr<RunningFakeClock> _clock;
    std::unique_ptr<ClockOverride> _useClock;
    std::unique_ptr<DbFolderFixture> _db;
    std::unique_ptr<RcloneServer> _rclone;
    std::unique_ptr<FakeSmtpServer> _smtp;
    std::unique_ptr<FakeTelegramApi> _telegram;
    std::unique_ptr<QObject> _screen;
    std::unique_ptr<QTemporaryDir> _dir;
    QStringList _shownRefusals;
    QTemporaryFile _ca;

    // A stored job of `type` from a folder (or `source`, a remote) into `to`
    // with `config`.
    Job stored(const QString &title, qint64 type, const QString &to, const QString &config,
               const QString &source = QString())
    {
        Job j;
        j.setTitle(title);
        j.setType(type);
        j.setSrcRemote(source.isEmpty() ? u"/"_s : source);
        j.setSrcPath(source.isEmpty() ? _dir->filePath(u"src"_s) : u"x"_s);
        j.setDstRemote(u"/"_s);
        j.setDstPath(to);
        j.setConfigJson(config);
        j.setConnectionName(ConnectionController::instance().selectedConnection()->displayName);
        return awaitTask(Job::get(awaitTask(Job::insert(j))));
    }

    QList<History> runsOf(const Job &job) const { return awaitTask(History::getHistoryOfJob(*job.id())); }

private Q_SLOTS:
    void initTestCase()
    {
        _rclone = std::make_unique<RcloneServer>();
        QVERIFY(_rclone->start());
        JobRunner::refusalHook() = [this](const QString &title, const QString &reason) {
            _shownRefusals << title + u'\n' + reason;
        };
        // The mail goes out over STARTTLS to the fake, whose certificate the
        // test's authority signed.
        QVERIFY(_ca.open());
        _ca.write(TestCertificates::get().caPem);
        _ca.close();
        SmtpClient::setCaFileForTesting(_ca.fileName());
    }
    void cleanupTestCase()
    {
        SmtpClient::setCaFileForTesting(QString());
        JobRunner::refusalHook() = nullptr;
        _rclone.reset();
    }
    void init()
    {
        // Held a second before a whole minute until the test lets it run
        // (at five times real time, rclone and the fake servers answering in
        // real time).
        _clock = std::make_unique<RunningFakeClock>(QDateTime(QDate(2026, 1, 5), QTime(8, 59, 59)), 5.0);
        _useClock = std::make_unique<ClockOverride>(_clock.get());
        _db = std::make_unique<DbFolderFixture>();
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir().mkpath(_dir->filePath(u"src"_s)));
        SettingsController::resetInstance();
        TelegramService::resetForTests();
        selectConnection(_rclone->address(), _rclone->user(), _rclone->password());
        _screen = makeScreen();
        GlobalWidgetRef::set(_screen.get());
        _smtp = std::make_unique<FakeSmtpServer>();
        QVERIFY(_smtp->listen());
        _telegram = std::make_unique<FakeTelegramApi>(kToken);
        QVERIFY(_telegram->listen());
        TelegramBotApi::setBaseAddressForTesting(_telegram->baseAddress());
        JobNoticeSenders::setEmailSender(std::make_shared<EmailJobSender>());
        JobNoticeSenders::setChatSender(ChatChannel::telegram, std::make_shared<TelegramChatSender>());
        SettingsController &s = SettingsController::instance();
        s.updateNotifyJobCompletion(true);
        s.updateEmailServiceType(EmailServiceType::ownSmtp);
        s.updateSmtpHost(u"127.0.0.1"_s);
        s.updateSmtpPort(_smtp->serverPort());
        s.updateSmtpUsername(u"mailer@example.test"_s);
        s.updateSmtpPassword(u"app-secret"_s);
        s.updateNotificationRecipients({u"ops@example.test"_s});
        // Only large jobs would be mailed about if they completed.
        s.updateNotifyOnlyForJobsLargerThan(100);
        s.updateTelegramNotifyEnabled(true);
        s.updateTelegramToken(QString::fromLatin1(kToken));
        s.updateTelegramChatId(QString::number(kChat));
        // Neither setting hides a refusal.
        s.updateShowNetworkErrorDialog(false);
        _shownRefusals.clear();
    }
    void cleanup()
    {
        JobNoticeSenders::clear();
        GlobalWidgetRef::set(nullptr);
        TelegramBotApi::setBaseAddressForTesting(QString());
        _telegram.reset();
        _smtp.reset();
        _screen.reset();
        ConnectionController::resetInstance();
        _db.reset();
        _useClock.reset();
        _clock.reset();
    }

    void refusedRunsLeaveATrace_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("refusal");
        for (const char *entry : {"scheduler tick", "job manager Run", "chat command"}) {
            QTest::addRow("%s, a root destination", entry) << QString::fromLatin1(entry) << u"root"_s;
            QTest::addRow("%s, a flag the run cannot apply", entry) << QString::fromLatin1(entry) << u"flag"_s;
        }
        // (A scheduler tick reaches the same start; it waits for its minute.)
        for (const char *entry : {"job manager Run", "chat command"})
            QTest::addRow("%s, a place carrying a credential", entry) << QString::fromLatin1(entry) << u"credential"_s;
    }
    void refusedRunsLeaveATrace()
    {
        QFETCH(QString, entry);
        QFETCH(QString, refusal);
        const bool root = refusal == u"root"_s;
        const bool flag = refusal == u"flag"_s;
        // A source given as a connection string with a token in it: the
        // token is in no log line (read at every level, debug included), in
        // no message and not in the history.
        const QString secret = u"Token-%1-secret"_s.arg(QCoreApplication::applicationPid());
        const QString source =
            refusal == u"credential"_s ? u":webdav,url=\"http://127.0.0.1:1/\",bearer_token="_s + secret : QString();
        // Scheduled every minute.
        const QString config = u"{\"createEmptyDir\":false,\"enableScheduling\":true,\"minutes\":\"\",\"hours\":\"\","
                               "\"daysOfWeek\":\"\",\"daysOfMonth\":\"\",\"months\":\"\"%1}"_s
                                   .arg(flag ? u",\"customFlags\":\"--timeout 5m\""_s : QString());
        const Job job = stored(u"Nightly"_s, Job::syncType, root ? QDir::homePath() : _dir->filePath(u"dst"_s), config,
                               source);
        const QString expectedReason = root   ? AppLocalizations::of().rootIsHome(QDir::homePath()) + u'\n'
                                                    + AppLocalizations::of().rootRefusalHint()
                                       : flag ? u"--timeout"_s
                                              : AppLocalizations::of().remoteOptionsRefused(u":webdav"_s);
        Global::logStore().clear();

        QSignalSpy refused(&JobRunner::instance(), &JobRunner::runRefused);
        if (entry == u"scheduler tick"_s) {
            // The scheduler starts at 08:59:59; the check of 09:00 fires.
            QSignalSpy done(&TaskScheduler::instance(), &TaskScheduler::jobTaskDone);
            awaitTask(TaskScheduler::instance().startScheduler());
            _clock->run();
            QTRY_VERIFY_WITH_TIMEOUT(!done.isEmpty(), 20000);
            TaskScheduler::resetInstance();
            QCOMPARE(done.first().at(1).toBool(), false);
        } else if (entry == u"job manager Run"_s) {
            _clock->run();
            JobManagerNotifier manager(job.connectionName(), job.id());
            awaitTask(manager.load());
            QVERIFY(!awaitTask(manager.run(*manager.state()->selectedJob(), {}, _screen.get())));
        } else {
            _clock->run();
            awaitTask(TelegramService::runJobByTelegram(*SettingsController::instance().state(), u"Nightly"_s));
        }
        QTRY_COMPARE_WITH_TIMEOUT(refused.size(), 1, 20000);

        // One history row, failed, with the reason.
        const QList<History> runs = runsOf(job);
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs.first().status(), std::optional<QString>(u"error"_s));
        QVERIFY2(runs.first().failureDetails().value_or(QString()).contains(expectedReason),
                 qPrintable(runs.first().failureDetails().value_or(QString())));
        QCOMPARE(runs.first().executionType(), std::optional<qint64>(entry == u"scheduler tick"_s ? 1 : 0));
        if (entry == u"scheduler tick"_s) // in the minute of the check that started it
            QVERIFY2(runs.first().startTime().value_or(QString()).startsWith(u"2026-01-05T09:00"_s),
                     qPrintable(runs.first().startTime().value_or(QString())));
        // The failure e-mail, whatever the size threshold, and the chat message.
        QTRY_COMPARE_WITH_TIMEOUT(_smtp->messages.size(), 1, 20000);
        // Its bodies are base64 lines.
        QString mail;
        for (const QByteArray &line : _smtp->messages.first().data.split('\n'))
            mail += QString::fromUtf8(QByteArray::fromBase64(line.trimmed()));
        QVERIFY2(mail.contains(u"Nightly"_s) && mail.contains(expectedReason), qPrintable(mail));
        QTRY_VERIFY_WITH_TIMEOUT(!_telegram->sent.isEmpty(), 20000);
        QString chat;
        for (const QJsonObject &m : _telegram->sent)
            chat += m.value(u"text"_s).toString() + u'\n';
        QVERIFY2(chat.contains(u"not started"_s) && chat.contains(u"Nightly"_s) && chat.contains(expectedReason),
                 qPrintable(chat));
        // A start made by hand shows the refusal under its own title; a
        // scheduled one does not wait for anyone.
        if (entry == u"scheduler tick"_s) {
            QVERIFY(_shownRefusals.isEmpty());
        } else {
            QCOMPARE(_shownRefusals.size(), 1);
            QVERIFY2(_shownRefusals.first().startsWith(AppLocalizations::of().jobRunRefused(u"Nightly"_s)),
                     qPrintable(_shownRefusals.first()));
        }
        // Nothing was sent to rclone for it.
        QVERIFY(!QFile::exists(_dir->filePath(u"dst"_s)));
        QVERIFY(!NetworkErrorDialog::isShowing());
        for (const LogEntry &e : Global::logStore().entries())
            QVERIFY2(!e.message.contains(secret), qPrintable(e.message));
        QVERIFY(!mail.contains(secret) && !chat.contains(secret));
        QVERIFY(!runs.first().failureDetails().value_or(QString()).contains(secret));
    }

    // A due run that no window starts (its connection is selected nowhere)
    // leaves a trace as a refused run does: one history row saying why, one
    // set of notices. The main window records it, once, after the time
    // another window would have needed to start it; a run another window
    // did start is not recorded as skipped, and a job of the selected
    // connection runs as before. Switching the selection (a rebuild of the
    // tasks) records nothing again.
    void dueRunsOfAnotherConnectionLeaveOneTrace()
    {
        // Due at 09:00 only.
        const QString at9 = u"{\"createEmptyDir\":false,\"enableScheduling\":true,\"minutes\":\"0\",\"hours\":\"9\","
                            "\"daysOfWeek\":\"\",\"daysOfMonth\":\"\",\"months\":\"\"}"_s;
        const QString elsewhere = u"Elsewhere"_s;
        const auto ofElsewhere = [&](Job job) {
            job.setConnectionName(elsewhere);
            awaitTask(Job::update(job));
            return awaitTask(Job::get(*job.id()));
        };
        const Job skipped = ofElsewhere(stored(u"Unselected"_s, Job::syncType, _dir->filePath(u"skipped"_s), at9));
        const Job ranElsewhere = ofElsewhere(stored(u"Other window"_s, Job::syncType, _dir->filePath(u"other"_s), at9));
        const Job own = stored(u"Selected"_s, Job::syncType, _dir->filePath(u"own"_s), at9);
        // Scheduled while its connection was selected; another connection
        // is chosen before 09:00, and its tasks are not built again yet.
        const Job switched = stored(u"Switched"_s, Job::syncType, _dir->filePath(u"switched"_s), at9);
        BatchJob batch;
        batch.setTitle(u"Unselected batch"_s);
        batch.setConnectionName(elsewhere);
        batch.setScheduleEnabled(1);
        batch.setScheduleMinutes(u"0"_s);
        batch.setScheduleHours(u"9"_s);
        const qint64 batchId = awaitTask(BatchJob::insert(batch));
        BatchSchedulingHooks &hooks = TaskScheduler::batchHooks();
        const BatchSchedulingHooks before = hooks;
        const auto restoreHooks = qScopeGuard([&hooks, before] { hooks = before; });
        int batchRuns = 0;
        QList<BatchRunReport> batchReports;
        hooks.execute = [&batchRuns](BatchJob, std::function<void(const BatchRunEvent &)>) -> QCoro::Task<bool> {
            ++batchRuns;
            co_return true;
        };
        hooks.sendCompletionNotifications = [&batchReports](BatchRunReport report) -> QCoro::Task<> {
            batchReports << report;
            co_return;
        };
        const QString reason = AppLocalizations::of().scheduledRunSkipped(elsewhere);

        QSignalSpy skips(&TaskScheduler::instance(), &TaskScheduler::dueRunSkipped);
        QSignalSpy tasks(&TaskScheduler::instance(), &TaskScheduler::jobTaskDone);
        QSignalSpy completed(&JobRunner::instance(), &JobRunner::runCompleted);
        awaitTask(TaskScheduler::instance().startScheduler());
        ofElsewhere(switched);
        QSignalSpy fired(TaskScheduler::instance().cronScheduler(), &CronScheduler::taskStarted);
        _clock->run();
        // 09:00: the selected connection's two jobs and the three watches.
        QTRY_COMPARE_WITH_TIMEOUT(fired.size(), 5, 20000);
        _clock->hold();
        // Another window with that connection selected starts its run.
        History theirs;
        theirs.setJobId(*ranElsewhere.id());
        theirs.setStartTime(History::isoText(QDateTime(QDate(2026, 1, 5), QTime(9, 0, 1))));
        theirs.setStatus(u"running"_s);
        awaitTask(History::insert(theirs));
        _clock->run();
        // The selected connection's job runs as before.
        QTRY_VERIFY_WITH_TIMEOUT(!completed.isEmpty(), 20000);
        QCOMPARE(completed.first().at(0).toLongLong(), *own.id());
        // The switched job's task found it another connection's.
        QTRY_VERIFY(std::any_of(tasks.cbegin(), tasks.cend(), [&](const QList<QVariant> &t) {
            return t.at(0).toLongLong() == *switched.id() && !t.at(1).toBool();
        }));
        QVERIFY(skips.isEmpty()); // not before the other windows had their time
        _clock->hold();
        _clock->advance(TaskScheduler::kSkipCheckDelay);
        _clock->run();
        QTRY_COMPARE_WITH_TIMEOUT(skips.size(), 3, 20000);
        QSet<qint64> skippedIds;
        for (const QList<QVariant> &skip : std::as_const(skips))
            skippedIds << skip.at(0).toLongLong();
        QCOMPARE(skippedIds, QSet<qint64>({*skipped.id(), *switched.id(), batchId}));
        QCOMPARE(runsOf(switched).size(), 1);
        QVERIFY(!QFile::exists(_dir->filePath(u"switched"_s)));

        // The skipped job: one row, failed, saying why, in the minute it was due.
        const QList<History> rows = runsOf(skipped);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().status(), std::optional<QString>(u"error"_s));
        QCOMPARE(rows.first().failureDetails(), std::optional<QString>(reason));
        QCOMPARE(rows.first().executionType(), std::optional<qint64>(1));
        QVERIFY2(rows.first().startTime().value_or(QString()).startsWith(u"2026-01-05T09:00"_s),
                 qPrintable(rows.first().startTime().value_or(QString())));
        QVERIFY(!QFile::exists(_dir->filePath(u"skipped"_s)));
        // Its notices: the failure e-mail and the chat message, with the
        // reason (the switched job has its own).
        QTRY_COMPARE_WITH_TIMEOUT(_smtp->messages.size(), 2, 20000);
        QString mail;
        for (const FakeSmtpServer::Message &m : std::as_const(_smtp->messages))
            for (const QByteArray &line : m.data.split('\n'))
                mail += QString::fromUtf8(QByteArray::fromBase64(line.trimmed()));
        QVERIFY2(mail.contains(u"Unselected"_s) && mail.contains(u"Switched"_s) && mail.contains(reason),
                 qPrintable(mail));
        const auto chatAboutSkips = [this, &reason] {
            int n = 0;
            for (const QJsonObject &m : _telegram->sent)
                n += m.value(u"text"_s).toString().contains(reason);
            return n;
        };
        QTRY_COMPARE_WITH_TIMEOUT(chatAboutSkips(), 2, 20000);
        // The batch job the same: a failed run saying why, its end messages.
        const QList<BatchJobHistory> batchRows = awaitTask(BatchJobHistory::getHistoryOfBatchJob(batchId));
        QCOMPARE(batchRows.size(), 1);
        QCOMPARE(batchRows.first().status(), std::optional<QString>(u"failed"_s));
        QCOMPARE(batchRows.first().errorMessage(), std::optional<QString>(reason));
        QCOMPARE(batchReports.size(), 1);
        QVERIFY(!batchReports.first().success);
        QVERIFY2(batchReports.first().executionLog.join(u'\n').contains(reason),
                 qPrintable(batchReports.first().executionLog.join(u'\n')));
        QCOMPARE(batchRuns, 0);
        // The run another window started is not a skip; the selected one ran.
        QCOMPARE(runsOf(ranElsewhere).size(), 1);
        const QList<History> ownRows = runsOf(own);
        QCOMPARE(ownRows.size(), 1);
        QCOMPARE(ownRows.first().status(), std::optional<QString>(u"completed"_s));

        // The selection changes (the tasks are built again) and the check of
        // 09:00 comes once more: nothing new.
        TaskScheduler::instance().rescheduleTasks();
        QTRY_VERIFY(TaskScheduler::instance().isStarted());
        const QDateTime nine(QDate(2026, 1, 5), QTime(9, 0));
        QVERIFY(!awaitTask(JobRunner::recordSkippedRun(skipped, nine, reason)));
        QVERIFY(!awaitTask(BatchJobHistory::insertUnlessMinuteCovered(batchRows.first(), nine)));
        QCOMPARE(runsOf(skipped).size(), 1);
        QCOMPARE(awaitTask(BatchJobHistory::getHistoryOfBatchJob(batchId)).size(), 1);
        QCOMPARE(_smtp->messages.size(), 2);
        QCOMPARE(skips.size(), 3);
        TaskScheduler::resetInstance();
    }
};

TARN_TEST_MAIN(TestRefusedRuns)
#include "test_refused_runs.moc"
