/*
 * Runs stored batch jobs through the run monitor against a real rclone server and compares what
 * the screen shows with the files made, the history row, the claim on the job and the end message.
 * One server, held to a low transfer rate, serves the whole class; database, folders, message
 * recorder and host widget are made anew for every test. The monitor hands the work to a session
 * that can outlive it, so tests attach their spies to the session while the run is young and wait
 * for its finished signal. After that the history and the messages can be read.
 */
#include "../../controller/rc_test_helpers.h"
#include "../../db/db_test_util.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/job_group_manager.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "db/batch_job_history.h"
#include "db/batch_run_lock.h"
#include "l10n/localization_scope.h"
#include "util/clock.h"
#include "service/messaging/job_notice_senders.h"
#include "view/batch/batch_history_dialog.h"
#include "view/batch/batch_run_monitor.h"
#include "view/components/dialog_host.h"
#include "view/jobs/job_manager_dialog.h"
#include "view/main/main_page.h"
#include "view/theme/app_theme.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QScopeGuard>
#include <QSignalSpy>

using namespace Qt::StringLiterals;

namespace {
using S = BatchExecutionMonitor::StepStatus;

// The end messages as the chat service would get them, one line each.
struct BatchEndLines : JobChatSender {
    // One entry for each batch end message, such as "Slow cancelled 0/2". Comparing the whole list
    // also proves that an end was announced exactly once, or not at all.
    QStringList lines;
    QCoro::Task<NoticeSendResult> notifyJobStarted(JobStartNotice, SettingsSnapshot) override { co_return {}; }
    QCoro::Task<NoticeSendResult> notifyJobFinished(JobEndNotice, SettingsSnapshot) override { co_return {}; }
    QCoro::Task<NoticeSendResult> notifyBatchJobFinished(BatchEndNotice n, SettingsSnapshot) override
    {
        // Cancelled is asked first, because a run that was cancelled would otherwise be listed as
        // a success or a failure.
        const QString how = n.cancelled ? u"cancelled"_s : n.success ? u"success"_s : u"failed"_s;
        lines << u"%1 %2 %3/%4"_s.arg(n.batchName, how).arg(n.stepsCompleted).arg(n.totalSteps);
        co_return NoticeSendResult{true, {}};
    }
};

// Every state each step was shown in, in order (repeats left out).
struct ShownStates {
    // For each step id the states in the order they were seen, for instance pending, running,
    // completed.
    QHash<QString, QList<S>> byStep;
    // Has to be created before the run gets going, since a state that passed earlier is not
    // recorded. The connection ends with the monitor but the lambda writes into this object, so
    // the object must live until the last refresh.
    explicit ShownStates(BatchExecutionMonitor &m)
    {
        QObject::connect(&m, &BatchExecutionMonitor::refreshed, &m, [this, &m] {
            for (const QString &id : m.shownStepIds()) {
                QList<S> &seen = byStep[id];
                // A refresh also comes when nothing changed for this step; a state is added just
                // when it differs from the last one.
                if (seen.isEmpty() || seen.last() != m.shownStatus(id))
                    seen << m.shownStatus(id);
            }
        });
    }
};

// The order number decides when the step runs, not its place in the list handed to insertJob.
BatchStep step(const QString &id, BatchStepType type, QMap<QString, QString> params, int order)
{
    return BatchStep(id, type, std::move(params), order);
}

// Stores the job and returns its id. The tests then run the job as readJob gets it from the
// database, so saving and loading the steps is part of what is checked.
qint64 insertJob(const QString &title, const QList<BatchStep> &steps)
{
    BatchJob job;
    job.setTitle(title);
    job.setConnectionName(u"test"_s);
    job.setSteps(steps);
    return awaitTask(BatchJob::insert(job));
}

// Looks through the stored jobs for the id. An unknown id gives a default job without any steps,
// not an error.
BatchJob readJob(qint64 id)
{
    for (const BatchJob &j : awaitTask(BatchJob::getAll())) {
        if (j.id() == id)
            return j;
    }
    return BatchJob();
}
} // namespace

// The batch run monitor running batch jobs against a real rclone whose
// transfers are slowed down, so that a run can be cancelled mid-step.
class TestBatchRunMonitor : public QObject {
    Q_OBJECT

    std::unique_ptr<ScaledClock> _clock;
    // Points to _clock, so it must be gone before the clock is destroyed.
    std::unique_ptr<ClockOverride> _useClock;
    // Started once for the class; its folders and its rate limit therefore carry over from test to
    // test, and init sets them back.
    std::unique_ptr<RcloneServer> _rclone;
    std::unique_ptr<DbFolderFixture> _db;
    // Shared, because the registered sender and the test both use it: the run writes the lines and
    // the test reads them.
    std::shared_ptr<BatchEndLines> _chat;
    std::unique_ptr<QWidget> _host;

    // The path on the local disk of something in the remote "right", so that results can be
    // checked without asking rclone.
    QString right(const QString &rel) const { return _rclone->dataDir(u"right"_s) + u'/' + rel; }

    // Runs the job in a monitor until its session has stopped.
    std::unique_ptr<BatchExecutionMonitor> runToEnd(qint64 id)
    {
        auto m = std::make_unique<BatchExecutionMonitor>(readJob(id));
        m->startExecution();
        // The session exists as soon as startExecution returns. The spy is attached before the
        // event loop runs again, so a quick end is not missed.
        QSignalSpy finished(m->session(), &BatchRunSession::finished);
        // A run that takes longer than a minute gives just a warning here; the caller gets the
        // monitor back and its own checks then fail.
        if (!finished.wait(60000))
            qWarning() << "the run did not finish";
        return m;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Polls five times faster; a big file crawls through the limit.
        _clock = std::make_unique<ScaledClock>(0.2);
        _useClock = std::make_unique<ClockOverride>(_clock.get());
        RcloneServer::Options o;
        // At 64 KiB a second small files pass quickly while a file of some megabytes keeps its
        // step running for about a minute.
        o.extraArgs = {u"--bwlimit"_s, u"64k"_s};
        _rclone = std::make_unique<RcloneServer>(o);
        QVERIFY(_rclone->start());
    }
    void cleanupTestCase()
    {
        // The server is stopped while the scaled clock is still in force; the override is taken
        // away after it.
        _rclone.reset();
        _useClock.reset();
    }
    void init()
    {
        _db = std::make_unique<DbFolderFixture>();
        // Settings and job monitor live as long as the program. They are reset once the new
        // database is there, so that nothing from the previous test's database is carried along.
        SettingsController::resetInstance();
        resetJobMonitor();
        selectConnection(_rclone->address(), _rclone->user(), _rclone->password());
        // The limit a test may have lifted.
        QCOMPARE(_rclone->call(u"core/bwlimit"_s, {{"rate", "64k"}}).status, 200);
        // Emptied and made again, because the server keeps its folders between tests: a file left
        // by an earlier test could make a check for a copied file pass.
        for (const QString &remote : {u"left"_s, u"right"_s}) {
            QDir(_rclone->dataDir(remote)).removeRecursively();
            QDir().mkpath(_rclone->dataDir(remote));
        }
        // A new recorder for every test, so its lines start empty. It is registered for the
        // telegram channel, and that channel's notices are switched on to go with it.
        _chat = std::make_shared<BatchEndLines>();
        JobNoticeSenders::setChatSender(ChatChannel::telegram, _chat);
        SettingsController::instance().updateTelegramNotifyEnabled(true);
        _host = std::make_unique<QWidget>();
        _host->resize(1280, 800);
        _host->show();
        MainPageContext::set(_host.get());
    }
    void cleanup()
    {
        for (QDialog *d = DialogHost::topDialog(_host.get()); d; d = DialogHost::topDialog(_host.get()))
            DialogHost::closeDialog(d);
        MainPageContext::set(nullptr);
        _host.reset();
        // Dropped while the test's other parts are being taken down, so that no later run can
        // write into this test's recorder.
        JobNoticeSenders::clear();
        resetJobMonitor();
        ConnectionController::resetInstance();
        _db.reset();
    }

    void outputValues_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("shown");
        // Exactly at the limit: 100 characters are shown whole, while of 101 the first 100 stay
        // and "..." follows.
        const QString hundred(100, u'a');
        QTest::newRow("none") << QVariant() << u"null"_s;
        QTest::newRow("text of 100") << QVariant(hundred) << hundred;
        QTest::newRow("text of 101") << QVariant(hundred + u'b') << hundred + u"..."_s;
        // A size is added from 1025 upwards, so 1024 stands alone and 1025 becomes "1025 (1.0
        // KB)".
        QTest::newRow("1024 alone") << QVariant(qint64(1024)) << u"1024"_s;
        // A plain int here, where its neighbours are 64-bit; both kinds of number get the size.
        QTest::newRow("1025 with its size") << QVariant(1025) << u"1025 (1.0 KB)"_s;
        QTest::newRow("2048") << QVariant(qint64(2048)) << u"2048 (2.0 KB)"_s;
        // 5 × 1048576 + 524288 is 5767168, and divided by 1048576 that is 5.5.
        QTest::newRow("megabytes") << QVariant(qint64(5 * 1048576 + 524288)) << u"5767168 (5.5 MB)"_s;
        // Gigabytes have two decimals, the smaller units one.
        QTest::newRow("gigabytes") << QVariant(qint64(1073741824)) << u"1073741824 (1.00 GB)"_s;
        // The unit is chosen before rounding: 1048575 is still less than a megabyte, and 1048575 /
        // 1024 = 1023.999 is rounded to 1024.0 KB.
        QTest::newRow("just below a megabyte") << QVariant(qint64(1048575)) << u"1048575 (1024.0 KB)"_s;
        QTest::newRow("real") << QVariant(2.5) << u"2.5"_s;
        // The entries are shown one by one, separated by commas, inside square brackets.
        QTest::newRow("list") << QVariant(QVariantList{u"a"_s, 3}) << u"[a, 3]"_s;
    }
    void outputValues()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, shown);
        QCOMPARE(BatchRunSession::formatOutputValue(value), shown);
    }

    void lineColours_data()
    {
        using T = BatchExecutionMonitor::LineTone;
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("tone");
        QTest::newRow("completed") << u"[10:00:00] ✓ Completed step: a"_s << int(T::success);
        // The line has both marks, so it settles which one is looked for first.
        QTest::newRow("check wins over Error") << u"✓ Error"_s << int(T::success);
        QTest::newRow("failed") << u"[10:00:00] ✗ Failed step: a"_s << int(T::error);
        QTest::newRow("error line") << u"[10:00:00]   Error: gone"_s << int(T::error);
        QTest::newRow("started") << u"[10:00:00] ▶ Starting step: a"_s << int(T::started);
        QTest::newRow("outputs") << u"[10:00:00]     full_path: x"_s << int(T::plain);
    }
    void lineColours()
    {
        QFETCH(QString, line);
        QFETCH(int, tone);
        QCOMPARE(int(BatchExecutionMonitor::lineTone(line)), tone);
    }

    // New folder, wildcard copy into it, sync: each step shown running,
    // then completed; the end recorded once and announced once; Close
    // answers the success to the job manager.
    void threeStepsRunThroughTheMonitor()
    {
        for (const char *f : {"docs/a.txt", "docs/b.txt", "docs/c.md"})
            QVERIFY(_rclone->writeFile(u"left"_s, QString::fromLatin1(f), "hello"));
        // Listed as sync, folder, texts but numbered 2, 0, 1, so the run order has to come from
        // the numbers. The path {{folder.full_path}} is filled from the output of the first step
        // and becomes "backup".
        const qint64 id = insertJob(u"Nightly"_s, {
            step(u"sync"_s, BatchStepType::sync,
                 {{u"src_remote"_s, u"left"_s}, {u"src_path"_s, u"docs"_s}, {u"dst_remote"_s, u"right"_s},
                  {u"dst_path"_s, u"mirror"_s}}, 2),
            step(u"folder"_s, BatchStepType::mkdir,
                 {{u"remote"_s, u"right"_s}, {u"path"_s, QString()}, {u"folder_name"_s, u"backup"_s}}, 0),
            step(u"texts"_s, BatchStepType::copyFiles,
                 {{u"src_remote"_s, u"left"_s}, {u"src_path"_s, u"docs/*.txt"_s}, {u"dst_remote"_s, u"right"_s},
                  {u"dst_path"_s, u"{{folder.full_path}}"_s}}, 1),
        });

        JobManager::hooks() = {};
        BatchExecutionMonitor::installOpener();
        QVERIFY(JobManager::hooks().batchRun);
        // The task ends when the monitor is closed and then carries the answer for the job
        // manager, so it is kept until the end of the test.
        auto opened = JobManager::hooks().batchRun(_host.get(), readJob(id));
        QDialog *dialog = DialogHost::topDialog(_host.get());
        QVERIFY(dialog);
        auto *m = dialog->findChild<BatchExecutionMonitor *>();
        QVERIFY(m);
        // Before the first step: steps in run order, all pending.
        QCOMPARE(m->shownStepIds(), (QStringList{u"folder"_s, u"texts"_s, u"sync"_s}));
        QCOMPARE(m->titleText(), u"Nightly"_s);
        // The text is "Running step ", a name and "...". Before the first step "..." stands in for
        // the name as well, which makes six dots.
        QCOMPARE(m->statusText(), u"Running step ......"_s);
        QVERIFY(!m->isCloseEnabled());
        ShownStates states(*m);
        // While the run is live Escape and Enter leave the monitor (and its
        // Cancel) in place: neither closes it, nor cancels the run.
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(dialog->isVisible());
        QVERIFY(m->isCancelShown());
        // Sent to the window rather than to the dialog widget, so the key takes the way of real
        // typing and reaches whatever has the focus.
        QTest::keyClick(dialog->windowHandle(), Qt::Key_Return);
        QVERIFY(dialog->isVisible());
        QVERIFY(m->isCancelShown());

        // Through the opener the run starts a little later, so the session is polled for. The
        // spies go on it right afterwards, before the run can end.
        QTRY_VERIFY_WITH_TIMEOUT(m->session(), 10000);
        QSignalSpy recorded(m->session(), &BatchRunSession::recorded);
        QSignalSpy finished(m->session(), &BatchRunSession::finished);
        QVERIFY(finished.wait(60000));
        QCOMPARE(recorded.count(), 1);
        for (const QString &s : {u"folder"_s, u"texts"_s, u"sync"_s})
            QCOMPARE(states.byStep.value(s), (QList<S>{S::pending, S::running, S::completed}));
        QCOMPARE(m->statusText(), u"Completed successfully"_s);
        QCOMPARE(m->footerText(), u"All 3 steps completed"_s);
        QVERIFY(!m->isCancelShown());
        QVERIFY(m->isCloseEnabled());
        const QString log = m->logText();
        QVERIFY2(log.contains(u"▶ Starting step: texts"_s) && log.contains(u"    full_path: backup"_s), qPrintable(log));
        // Each step's outputs in the order its type gives them.
        const auto outputNames = [m](const QString &stepId) {
            // Cuts the time off each entry: "[10:00:00]   Outputs:" becomes "  Outputs:", with the
            // indentation kept because the checks below rely on it.
            QStringList lines;
            for (const QString &entry : m->logLines())
                lines << entry.section(u"] "_s, 1); // after the time
            QStringList names;
            qsizetype i = lines.indexOf(u"✓ Completed step: "_s + stepId);
            // No completed line, or no outputs under it, gives an empty list. The comparison then
            // fails with a readable difference instead of reading past the end.
            if (i < 0 || i + 1 >= lines.size() || lines[i + 1] != u"  Outputs:"_s)
                return names;
            // Output lines are indented by four spaces. From "    full_path: backup" the text
            // after them up to the first colon is kept, which is "full_path"; the first line
            // indented otherwise ends the block.
            for (i += 2; i < lines.size() && lines[i].startsWith(u"    "_s); ++i)
                names << lines[i].mid(4).section(u':', 0, 0);
            return names;
        };
        QCOMPARE(outputNames(u"folder"_s), BatchStepTypeExtension::outputVariables(BatchStepType::mkdir));
        QCOMPARE(outputNames(u"texts"_s), BatchStepTypeExtension::outputVariables(BatchStepType::copyFiles));
        QCOMPARE(outputNames(u"sync"_s), BatchStepTypeExtension::outputVariables(BatchStepType::sync));
        // The line break directly before the closing line shows that it carries no time, unlike
        // the entries above it.
        QVERIFY(log.endsWith(u"\n═══ Batch job completed successfully ═══"_s));
        QCOMPARE(m->entriesText(), u"%1 entries"_s.arg(m->logLines().size()));

        QVERIFY(QFile::exists(right(u"backup/a.txt"_s)) && QFile::exists(right(u"backup/b.txt"_s)));
        // A wildcard copy must leave out what does not match, and the mirror folder shows that the
        // file was there to be copied.
        QVERIFY(!QFile::exists(right(u"backup/c.md"_s)));
        QVERIFY(QFile::exists(right(u"mirror/c.md"_s)));

        const QList<BatchJobHistory> rows = awaitTask(BatchJobHistory::getHistoryOfBatchJob(id));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].status(), std::optional<QString>(u"success"_s));
        QCOMPARE(rows[0].stepsCompleted(), std::optional<qint64>(3));
        QCOMPARE(rows[0].totalSteps(), std::optional<qint64>(3));
        QCOMPARE(rows[0].failedStepId(), std::nullopt);
        // The history keeps the same lines the screen shows, joined by line breaks.
        QCOMPARE(rows[0].executionLog(), std::optional<QString>(m->logLines().join(u'\n')));
        QVERIFY(readJob(id).lastExecution().has_value());
        QCOMPARE(_chat->lines, QStringList{u"Nightly success 3/3"_s});

        // Once the run has ended Escape closes like Close: the success goes
        // back; the claim on the job is free again.
        QSignalSpy closed(m, &BatchExecutionMonitor::closeRequested);
        QTest::keyClick(dialog, Qt::Key_Escape);
        QCOMPARE(closed.count(), 1);
        QVERIFY(awaitTask(std::move(opened)));
        // The claim may be given back slightly after the dialog has closed, so its holder is read
        // again until there is none.
        QTRY_COMPARE_WITH_TIMEOUT(awaitTask(BatchRunLock::holder(id)), std::nullopt, 10000);
    }

    // Once the run has ended, Enter in the monitor closes it (Close is its
    // default): the outcome goes back to the job manager.
    void enterClosesTheEndedRun()
    {
        // No path is given for this step, so the folder is made at the top of the remote, where
        // the last check looks for it.
        const qint64 id = insertJob(u"Quick"_s, {step(u"folder"_s, BatchStepType::mkdir,
                                                       {{u"remote"_s, u"right"_s}, {u"folder_name"_s, u"q"_s}}, 0)});
        JobManager::hooks() = {};
        BatchExecutionMonitor::installOpener();
        auto opened = JobManager::hooks().batchRun(_host.get(), readJob(id));
        QDialog *dialog = DialogHost::topDialog(_host.get());
        QVERIFY(dialog);
        auto *m = dialog->findChild<BatchExecutionMonitor *>();
        QTRY_VERIFY_WITH_TIMEOUT(m->session(), 10000);
        QSignalSpy finished(m->session(), &BatchRunSession::finished);
        QVERIFY(finished.wait(60000));
        QVERIFY(m->isCloseEnabled());
        QSignalSpy closed(m, &BatchExecutionMonitor::closeRequested);
        // The key goes to the window, so it closes the monitor just when its default button takes
        // it.
        QTest::keyClick(dialog->windowHandle(), Qt::Key_Return);
        QCOMPARE(closed.count(), 1);
        QVERIFY(awaitTask(std::move(opened)));
        QVERIFY(QFileInfo(right(u"q"_s)).isDir());
    }

    // A failing step: the steps after it stay pending, the run is failed
    // with that step and its error.
    void aFailedStepEndsTheRun()
    {
        // The job has no title, so the heading and the end message fall back to "Batch Job". The
        // folder "missing" was never made, which is what lets the second step fail.
        const qint64 id = insertJob(QString(), {
            step(u"first"_s, BatchStepType::mkdir, {{u"remote"_s, u"right"_s}, {u"folder_name"_s, u"x"_s}}, 0),
            step(u"broken"_s, BatchStepType::sync,
                 {{u"src_remote"_s, u"left"_s}, {u"src_path"_s, u"missing"_s}, {u"dst_remote"_s, u"right"_s},
                  {u"dst_path"_s, u"m"_s}}, 1),
            step(u"never"_s, BatchStepType::mkdir, {{u"remote"_s, u"right"_s}, {u"folder_name"_s, u"y"_s}}, 2),
        });
        const auto m = runToEnd(id);
        QCOMPARE(m->titleText(), u"Batch Job"_s);
        QCOMPARE(m->statusText(), u"Failed"_s);
        QCOMPARE(m->shownStatus(u"first"_s), S::completed);
        QCOMPARE(m->shownStatus(u"broken"_s), S::failed);
        QCOMPARE(m->shownStatus(u"never"_s), S::pending);
        // The wording comes from the failed transfer, so the test does not fix it; it requires
        // footer, log and history row to carry the same text.
        const QString error = m->errorMessage().value_or(QString());
        QVERIFY(!error.isEmpty());
        QCOMPARE(m->footerText(), u"Failed: "_s + error);
        QVERIFY(m->logText().contains(u"  Error: "_s + error));
        QVERIFY(m->logText().endsWith(u"═══ Batch job failed at step broken ═══"_s));

        const QList<BatchJobHistory> rows = awaitTask(BatchJobHistory::getHistoryOfBatchJob(id));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].status(), std::optional<QString>(u"failed"_s));
        // One step is complete: the failed one does not count, and the third never started.
        QCOMPARE(rows[0].stepsCompleted(), std::optional<qint64>(1));
        QCOMPARE(rows[0].failedStepId(), std::optional<QString>(u"broken"_s));
        QCOMPARE(rows[0].errorMessage(), std::optional<QString>(error));
        QCOMPARE(_chat->lines, QStringList{u"Batch Job failed 1/3"_s});
    }

    // Cancel during a copy: the screen ends the run at once; one history
    // row "cancelled" without failed step or error, one end message; the
    // stopped copy's failure still shows in the list, log and footer.
    void cancelDuringAStep()
    {
        // 4 MiB at 64 KiB a second would take about 64 seconds, so the copy is still going when
        // the test cancels it.
        QVERIFY(_rclone->writeFile(u"left"_s, u"big/file.bin"_s, QByteArray(4 * 1024 * 1024, 'x')));
        const qint64 id = insertJob(u"Slow"_s, {
            step(u"copy"_s, BatchStepType::copyFolder,
                 {{u"src_remote"_s, u"left"_s}, {u"src_path"_s, u"big"_s}, {u"dst_remote"_s, u"right"_s},
                  {u"dst_path"_s, u"big"_s}}, 0),
            step(u"after"_s, BatchStepType::mkdir, {{u"remote"_s, u"right"_s}, {u"folder_name"_s, u"x"_s}}, 1),
        });
        BatchExecutionMonitor m(readJob(id));
        m.startExecution();
        BatchRunSession *session = m.session();
        QSignalSpy recorded(session, &BatchRunSession::recorded);
        QSignalSpy finished(session, &BatchRunSession::finished);
        QTRY_COMPARE_WITH_TIMEOUT(m.shownStatus(u"copy"_s), S::running, 20000);
        QCOMPARE(m.statusText(), u"Running step copy..."_s);
        // Wait until rclone is really copying.
        QTRY_VERIFY_WITH_TIMEOUT(
            !_rclone->call(u"core/stats"_s).json.value(u"transferring"_s).toArray().isEmpty(), 20000);

        // The checks that follow run before the event loop turns again, so they show what the
        // cancel alone changes on screen.
        m.cancelExecution();
        QVERIFY(!m.isRunning());
        QVERIFY(!m.isCancelShown());
        QVERIFY(m.isCloseEnabled());
        QCOMPARE(m.statusText(), u"Failed"_s);
        QCOMPARE(m.footerText(), u"Failed: Cancelled by user"_s);
        QVERIFY(m.logText().endsWith(u"═══ Batch job failed at step copy ═══"_s));
        // The step still counts as running, as nothing has been heard yet from the copy being
        // stopped. The state changes by the time the session has finished.
        QCOMPARE(m.shownStatus(u"copy"_s), S::running);

        QVERIFY(finished.wait(60000));
        QCOMPARE(recorded.count(), 1);
        QCOMPARE(m.shownStatus(u"copy"_s), S::failed);
        QCOMPARE(m.shownStatus(u"after"_s), S::pending);
        // The footer moves from "Cancelled by user" to the message of the stopped copy, while the
        // history row below keeps neither a failed step nor an error.
        const QString stepError = m.errorMessage().value_or(QString());
        QVERIFY(stepError != u"Cancelled by user"_s);
        QCOMPARE(m.footerText(), u"Failed: "_s + stepError);
        QVERIFY(m.logText().contains(u"✗ Failed step: copy"_s));

        const QList<BatchJobHistory> rows = awaitTask(BatchJobHistory::getHistoryOfBatchJob(id));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].status(), std::optional<QString>(u"cancelled"_s));
        QCOMPARE(rows[0].failedStepId(), std::nullopt);
        QCOMPARE(rows[0].errorMessage(), std::nullopt);
        QCOMPARE(rows[0].stepsCompleted(), std::optional<qint64>(0));
        // The record holds the log up to the cancel.
        QVERIFY(rows[0].executionLog()->endsWith(u"▶ Starting step: copy"_s));
        // One line although the copy also failed after the cancel: that failure is not announced
        // as a second end.
        QCOMPARE(_chat->lines, QStringList{u"Slow cancelled 0/2"_s});
        QVERIFY(!QFile::exists(right(u"x"_s)));
        // Read once without polling, so the claim has to be free by the time finished is
        // signalled.
        QCOMPARE(awaitTask(BatchRunLock::holder(id)), std::nullopt);
    }

    // Closing right after Cancel: the run is still recorded once, and the
    // screen that is gone hears nothing more.
    void closeRightAfterCancel()
    {
        QVERIFY(_rclone->writeFile(u"left"_s, u"big/file.bin"_s, QByteArray(4 * 1024 * 1024, 'x')));
        const qint64 id = insertJob(u"Gone"_s, {step(u"copy"_s, BatchStepType::copyFolder,
                                                      {{u"src_remote"_s, u"left"_s}, {u"src_path"_s, u"big"_s},
                                                       {u"dst_remote"_s, u"right"_s}, {u"dst_path"_s, u"big"_s}}, 0)});
        auto m = std::make_unique<BatchExecutionMonitor>(readJob(id));
        m->startExecution();
        // The session deletes itself in the end; the guarded pointer then turns null, which the
        // last check waits for.
        QPointer<BatchRunSession> session = m->session();
        QTRY_COMPARE_WITH_TIMEOUT(m->shownStatus(u"copy"_s), S::running, 20000);
        m->cancelExecution();
        // Destroyed straight after the cancel, with no turn of the event loop between them. The
        // session has to survive this and still write the history row and the end message.
        m.reset();
        QVERIFY(session);
        QSignalSpy finished(session.data(), &BatchRunSession::finished);
        QVERIFY(finished.wait(60000));
        QCOMPARE(awaitTask(BatchJobHistory::getHistoryOfBatchJob(id)).size(), 1);
        QCOMPARE(_chat->lines, QStringList{u"Gone cancelled 0/1"_s});
        // The session goes once it is done.
        QTRY_VERIFY(!session);
    }

    // A job already running (its claim held) is not run a second time:
    // nothing is recorded or announced.
    void aClaimedJobDoesNotRunTwice()
    {
        const qint64 id = insertJob(u"Busy"_s, {step(u"a"_s, BatchStepType::mkdir,
                                                      {{u"remote"_s, u"right"_s}, {u"folder_name"_s, u"a"_s}}, 0)});
        // Takes the claim the way another run of this job would, so the monitor finds it held.
        QVERIFY(awaitTask(BatchRunLock::acquire(id)));
        // The refused run also signals finished, so the usual wait works here too.
        const auto m = runToEnd(id);
        QCOMPARE(m->statusText(), u"Failed"_s);
        QCOMPARE(m->footerText(), u"Failed: This batch job is already running"_s);
        QCOMPARE(m->shownStatus(u"a"_s), S::pending);
        QVERIFY(!QFileInfo::exists(right(u"a"_s)));
        QVERIFY(awaitTask(BatchJobHistory::getHistoryOfBatchJob(id)).isEmpty());
        QVERIFY(_chat->lines.isEmpty());
        // The other run's claim stays.
        QVERIFY(awaitTask(BatchRunLock::holder(id)).has_value());
        awaitTask(BatchRunLock::release(id));
    }

    // The screen in English, German (its texts stay English) and dark,
    // grabbed while the second step runs and at the end; with
    // TARN_BATCH_SHOTS set the pictures are saved there.
    void looks_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("dark");
        QTest::newRow("en") << u"en"_s << false;
        QTest::newRow("de") << u"de"_s << false;
        QTest::newRow("dark") << u"en"_s << true;
    }
    void looks()
    {
        QFETCH(QString, language);
        QFETCH(bool, dark);
        LocalizationScope::instance().applyLocale(QLocale(language));
        ThemeNotifier::instance().setTheme(createTheme(ThemeColorScheme::kBlue, dark ? Brightness::Dark : Brightness::Light));
        // Sets the program-wide language and theme back even when a check fails half way, so the
        // tests that follow start in English and light.
        const auto restore = qScopeGuard([] {
            LocalizationScope::instance().applyLocale(QLocale(u"en"_s));
            ThemeNotifier::instance().setTheme(createTheme(ThemeColorScheme::kBlue, Brightness::Light));
        });
        const QString dir = qEnvironmentVariable("TARN_BATCH_SHOTS");
        const auto shot = [&](QWidget *w, const QString &name) {
            const QPixmap pm = w->grab();
            QVERIFY(!pm.isNull());
            if (!dir.isEmpty())
                QVERIFY(pm.save(dir + u'/' + name + u'_' + QString::fromLatin1(QTest::currentDataTag()) + u".png"_s));
        };
        for (const char *f : {"docs/a.txt", "docs/b.txt", "docs/c.md"})
            QVERIFY(_rclone->writeFile(u"left"_s, QString::fromLatin1(f), "hello"));
        QVERIFY(_rclone->writeFile(u"left"_s, u"docs/big.txt"_s, QByteArray(256 * 1024, 'x')));
        const qint64 id = insertJob(u"Nightly backup"_s, {
            step(u"step1"_s, BatchStepType::mkdir,
                 {{u"remote"_s, u"right"_s}, {u"path"_s, QString()}, {u"folder_name"_s, u"backup_{{current_date}}"_s}}, 0),
            step(u"step2"_s, BatchStepType::copyFiles,
                 {{u"src_remote"_s, u"left"_s}, {u"src_path"_s, u"docs/*.txt"_s}, {u"dst_remote"_s, u"right"_s},
                  {u"dst_path"_s, u"{{step1.full_path}}"_s}}, 1),
            step(u"step3"_s, BatchStepType::sync,
                 {{u"src_remote"_s, u"left"_s}, {u"src_path"_s, u"docs"_s}, {u"dst_remote"_s, u"right"_s},
                  {u"dst_path"_s, u"mirror"_s}}, 2),
        });
        auto opened = BatchExecutionMonitor::show(_host.get(), readJob(id));
        QDialog *dialog = DialogHost::topDialog(_host.get());
        QVERIFY(dialog);
        auto *m = dialog->findChild<BatchExecutionMonitor *>();
        // The first step just makes a folder and ends quickly, so the picture waits for the
        // second: one step done, one running, one pending.
        QTRY_COMPARE_WITH_TIMEOUT(m->shownStatus(u"step2"_s), S::running, 30000);
        QCOMPARE(m->findChild<QLabel *>(u"batchMonitorStatus"_s)->text(), u"Running step step2..."_s);
        shot(dialog, u"monitor_running"_s);
        // Seen running: the rest of the run need not crawl.
        QCOMPARE(_rclone->call(u"core/bwlimit"_s, {{"rate", "off"}}).status, 200);
        QTRY_VERIFY_WITH_TIMEOUT(!m->isRunning(), 60000);
        // Gives the screen a moment to draw its final state before the picture is taken.
        QTest::qWait(300);
        shot(dialog, u"monitor_done"_s);
        // Closes the monitor as its button would and so lets the waiting task end with the run's
        // success.
        m->closeMonitor();
        QVERIFY(awaitTask(std::move(opened)));
        QTRY_COMPARE_WITH_TIMEOUT(awaitTask(BatchRunLock::holder(id)), std::nullopt, 10000);

        // Then its history: the run just made.
        BatchJobHistoryDlg *history = BatchJobHistoryDlg::show(_host.get(), readJob(id));
        QTRY_VERIFY_WITH_TIMEOUT(!history->isLoading(), 5000);
        QCOMPARE(history->histories().size(), 1);
        shot(DialogHost::topDialog(_host.get()), u"history_after_run"_s);
    }

    // No steps: the run completes at once and is recorded as 0 of 0.
    void aJobWithoutSteps()
    {
        // With nothing to run there is still a session that signals finished, so runToEnd works as
        // for any other job.
        const qint64 id = insertJob(u"Empty"_s, {});
        const auto m = runToEnd(id);
        QVERIFY(m->shownStepIds().isEmpty());
        QCOMPARE(m->footerText(), u"All 0 steps completed"_s);
        QVERIFY(m->logText().endsWith(u"═══ Batch job completed successfully ═══"_s));
        const QList<BatchJobHistory> rows = awaitTask(BatchJobHistory::getHistoryOfBatchJob(id));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].status(), std::optional<QString>(u"success"_s));
        QCOMPARE(rows[0].totalSteps(), std::optional<qint64>(0));
    }
};

// The test class is declared in this source file, so the code moc makes from it has to be included
// here at the end.
TARN_TEST_MAIN(TestBatchRunMonitor)
#include "test_batch_run_monitor.moc"
