#include "../controller/rc_test_helpers.h"
#include "../controller/rclone_front.h"
#include "../controller/stored_jobs.h"
#include "../db/db_test_util.h"
#include "rclone_server.h"
#include "controller/seen_errors.h"
#include "shown_errors.h"
#include "test_env.h"

#include "controller/api.h"
#include "controller/job_group_manager.h"
#include "controller/jobs/job_run.h"
#include "controller/shared_state/job_status_notifier.h"
#include "db/history.h"
#include "l10n/localization_scope.h"
#include "db/batch_job.h"
#include "util/clock.h"
#include "util/global.h"
#include "view/components/custom_buttons.h"
#include "view/components/dialog_host.h"
#include "view/components/dlg_util.h"
#include "view/jobs/job_run_actions.h"
#include "view/components/snack_bar.h"
#include "view/jobs/job_dry_run_dialog.h"
#include "view/jobs/job_history_dialog.h"
#include "view/jobs/job_manager_dialog.h"
#include "view/main/main_page.h"
#include "view/pickers/pickers.h"
#include "view/theme/app_theme.h"

#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>

using namespace Qt::StringLiterals;
using storedjobs::storeJob;

namespace {
void closeJobManagerDialogs(QWidget *host)
{
    for (QDialog *d = DialogHost::topDialog(host); d; d = DialogHost::topDialog(host))
        DialogHost::closeDialog(d);
}

QStringList nameColumn(const JobManager &m)
{
    QStringList out;
    for (int r = 0; r < m.table()->rowCount(); ++r)
        out.append(m.table()->item(r, 1)->text().trimmed());
    return out;
}

// The dialog over `host` named `name` once it is open (nullptr otherwise).
QDialog *waitForDialog(QWidget *host, const QString &name)
{
    for (int i = 0; i < 100; ++i) {
        if (QDialog *d = DialogHost::topDialog(host); d && d->objectName() == name)
            return d;
        QTest::qWait(50);
    }
    return nullptr;
}

// Every text an open dialog over `host` shows, joined.
QString openDialogTexts(QWidget *host)
{
    QStringList texts;
    for (QDialog *d : host->findChildren<QDialog *>())
        if (d->isVisible())
            for (QLabel *l : d->findChildren<QLabel *>())
                texts.append(l->text());
    return texts.join(u'\n');
}

void pressButton(QWidget *dialog, const QString &text)
{
    for (CustomFilledButton *b : dialog->findChildren<CustomFilledButton *>())
        if (b->text() == text) {
            b->click();
            return;
        }
    QFAIL(qPrintable(u"no button "_s + text));
}

QByteArray jobsFile(std::initializer_list<QJsonObject> jobs)
{
    QJsonArray a;
    for (const QJsonObject &o : jobs)
        a.append(o);
    return QJsonDocument(a).toJson();
}

int storedJobs(DbFolderFixture &fx)
{
    return int(fx.sql(u"SELECT id FROM job"_s).size());
}

void addRun(qint64 jobId, const QDateTime &start, const QString &status = u"completed"_s)
{
    History h;
    h.setJobId(jobId);
    h.setStartTime(History::isoText(start));
    h.setStatus(status);
    h.setExecutionType(0);
    awaitTask(History::insert(h));
}

// A job between two local folders (not stored).
Job localJob(const QString &title, qint64 type, const QString &from, const QString &to, const QString &config)
{
    Job j;
    j.setTitle(title);
    j.setType(type);
    j.setSrcRemote(u"/"_s);
    j.setSrcPath(from);
    j.setDstRemote(u"/"_s);
    j.setDstPath(to);
    j.setConnectionName(u"test"_s);
    j.setConfigJson(config);
    return j;
}
} // namespace

class TestJobManager : public QObject {
    Q_OBJECT
    std::unique_ptr<QWidget> _host;

private slots:
    void init()
    {
        _host = std::make_unique<QWidget>();
        _host->resize(1280, 800);
        _host->show();
        MainPageContext::set(_host.get());
        ConnectionController::resetInstance();
    }
    void cleanup()
    {
        closeJobManagerDialogs(_host.get());
        MainPageContext::set(nullptr);
        _host.reset();
    }

    // Rows of the connection (none selected: jobs without a name), batch
    // rows first, children under an expanded parent; selection rules and
    // the buttons that follow it.
    void rowsAndSelection()
    {
        DbFolderFixture fx;
        const qint64 child = storeJob(u"Kid"_s, u"elsewhere"_s, Job::syncType, {}, true);
        const qint64 parent = storeJob(u"Parent"_s, std::nullopt, Job::syncType, u"[%1, 404]"_s.arg(child));
        storeJob(u"Other"_s, u"elsewhere"_s);
        const qint64 del = storeJob(u"Remove"_s, std::nullopt, Job::deleteType);
        BatchJob b;
        b.setTitle(u"Batch"_s);
        awaitTask(BatchJob::insert(b));

        JobManager m(parent, _host.get());
        QSignalSpy loaded(&m, &JobManager::loaded);
        QVERIFY(m.isLoading());
        QVERIFY(loaded.wait(5000));
        QCOMPARE(nameColumn(m), (QStringList{u"Batch"_s, u"Parent"_s, u"Remove"_s}));
        // The small text under a batch job's title.
        QCOMPARE(m.table()->item(0, 1)->data(Qt::UserRole + 5).toString(), u"0 steps"_s);
        QCOMPARE(m.selectedJobId(), parent);
        QVERIFY(m.button(u"dryRun"_s)->isEnabledState());
        QCOMPARE(m.button(u"run"_s)->text(), AppLocalizations::of().run());

        m.toggleJobExpansion(parent);
        QCOMPARE(nameColumn(m), (QStringList{u"Batch"_s, u"Parent"_s, u"Kid"_s, u"Remove"_s}));
        m.clickRow(2); // the child row: selection unchanged
        QCOMPARE(m.selectedJobId(), parent);
        m.clickRow(0);
        QVERIFY(m.selectedBatchJobId().has_value());
        QCOMPARE(m.selectedJobId(), -1);
        QVERIFY(!m.button(u"dryRun"_s)->isEnabledState());
        QVERIFY(m.button(u"duplicate"_s)->isEnabledState());
        m.clickRow(3);
        QCOMPARE(m.selectedJobId(), del);
        QVERIFY(!m.selectedBatchJobId());
        QVERIFY(!m.button(u"editJob"_s)->isEnabledState()); // delete jobs have no editor
        QVERIFY(m.button(u"dryRun"_s)->isEnabledState());
    }

    // The job list names a place as the user knows it: a local folder by
    // its absolute path (not "/:<path>"), a remote's as "remote:path", and
    // a side without a place as nothing (not ":").
    void detailsNamePlacesPlainly()
    {
        DbFolderFixture fx;
        const auto store = [](const QString &title, const QString &srcRemote, const QString &srcPath,
                              const QString &dstRemote, const QString &dstPath) {
            Job j;
            j.setTitle(title);
            j.setType(Job::copyType);
            j.setSrcRemote(srcRemote);
            j.setSrcPath(srcPath);
            j.setDstRemote(dstRemote);
            j.setDstPath(dstPath);
            j.setConfigJson(u"{}"_s);
            return awaitTask(Job::insert(j));
        };
        store(u"A local source"_s, u"/"_s, u"home/me/photos"_s, u"right"_s, u"backup"_s);
        store(u"B no destination"_s, u"left"_s, u"docs"_s, QString(), QString());
        store(u"C local by absolute path"_s, u"/"_s, u"/srv/data"_s, u"/"_s, u"/srv/copy"_s);
        JobManager m(std::nullopt, _host.get());
        QSignalSpy loaded(&m, &JobManager::loaded);
        QVERIFY(loaded.wait(5000));
        QCOMPARE(nameColumn(m), (QStringList{u"A local source"_s, u"B no destination"_s, u"C local by absolute path"_s}));
        const auto details = [&m](int row) { return m.table()->item(row, 3)->text(); };
        QCOMPARE(details(0), u"/home/me/photos \u2192 right:backup"_s);
        QCOMPARE(details(1), u"left:docs \u2192 "_s);
        QCOMPARE(details(2), u"/srv/data \u2192 /srv/copy"_s);
    }

    // The history's time and speed of a run. Its time is stored in whole
    // seconds (what the run recorded: a 19 MB local copy well under a
    // second stores 0): such a run is not shown as taking no time at no
    // speed, but under a second at more than its size a second.
    void historyFigures_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("spent");
        QTest::addColumn<QString>("speed");
        const qint64 mb19 = 19 * 1024 * 1024;
        QTest::newRow("under a second") << qint64(0) << mb19 << u"< 00:00:01"_s << u"> 19 MB/s"_s;
        QTest::newRow("four seconds") << qint64(4) << mb19 << u"00:00:04"_s << u"4.8 MB/s"_s;
        QTest::newRow("nothing moved") << qint64(0) << qint64(0) << u"00:00:00"_s << u"0 B/s"_s;
    }
    void historyFigures()
    {
        QFETCH(qint64, seconds);
        QFETCH(qint64, bytes);
        QFETCH(QString, spent);
        QFETCH(QString, speed);
        DbFolderFixture fx;
        const qint64 id = storeJob(u"Quick copy"_s, std::nullopt, Job::copyType);
        History h;
        h.setJobId(id);
        h.setStartTime(History::isoText(QDateTime::currentDateTime()));
        h.setStatus(u"completed"_s);
        h.setExecutionType(0);
        h.setElapsedTime(seconds);
        h.setNumBytes(bytes);
        h.setNumFiles(1);
        awaitTask(History::insert(h));
        JobManager m(id, _host.get());
        QSignalSpy loaded(&m, &JobManager::loaded);
        QVERIFY(loaded.wait(5000));
        awaitTask(m.showJobHistory(awaitTask(Job::get(id))));
        auto *dlg = DialogHost::topDialog(_host.get())->findChild<JobHistoryDlg *>();
        QVERIFY(dlg);
        QTRY_COMPARE(dlg->tabs()[0]->rows().size(), 1);
        QTableWidget *table = dlg->tabs()[0]->table();
        QCOMPARE(table->item(0, 2)->text(), spent);
        QCOMPARE(table->item(0, 5)->text(), speed);
    }

    // The settings menu (export, import) has entries 48 pixels high, as
    // every menu of the application.
    void settingsMenuEntries()
    {
        DbFolderFixture fx;
        ThemeNotifier::instance().setTheme(createTheme(ThemeColorScheme::kBlue, Brightness::Light));
        JobManager m(std::nullopt, _host.get());
        auto *settings = m.findChild<QToolButton *>(u"jobManagerSettings"_s);
        QVERIFY(settings && settings->menu());
        QMenu *menu = settings->menu();
        menu->popup(_host->mapToGlobal(QPoint(10, 10)));
        QTRY_VERIFY(menu->isVisible());
        QCOMPARE(menu->actions().size(), 2);
        for (QAction *a : menu->actions())
            QCOMPARE(menu->actionGeometry(a).height(), 48);
        menu->close();
    }

    // The table and buttons follow a duplicate and a delete (what they
    // store is checked in the workflow's test).
    void duplicateAndDelete()
    {
        DbFolderFixture fx;
        const qint64 parent = storeJob(u"Backup"_s, std::nullopt, Job::syncType);
        JobManager m(parent, _host.get());
        QSignalSpy loaded(&m, &JobManager::loaded);
        QVERIFY(loaded.wait(5000));
        awaitTask(m.duplicateSelected());
        QCOMPARE(nameColumn(m), (QStringList{u"Backup"_s, u"Backup (1)"_s}));

        awaitTask(m.deleteSelected());
        QVERIFY(!m.button(u"delete"_s)->isEnabledState());
        QCOMPARE(nameColumn(m), QStringList{u"Backup (1)"_s});
    }

    // Duplicate, Delete (confirmed) and a history row's delete pressed while
    // the store refuses them: each failure is logged and shown over the
    // screen where it was pressed, and nothing changes.
    void refusedActionsAreShownWhereStarted()
    {
        DbFolderFixture fx;
        const AppLocalizations &l = AppLocalizations::of();
        const qint64 job = storeJob(u"Backup"_s, std::nullopt, Job::syncType);
        addRun(job, QDateTime(QDate(2026, 6, 15), QTime(8, 0)));
        JobManager *m = JobManager::show(_host.get(), job);
        QSignalSpy loaded(m, &JobManager::loaded);
        QVERIFY(loaded.wait(5000));
        const auto refused = [&](const QString &shown, const QString &title) {
            return shown.startsWith(title + u'|' + l.actionFailed(QString())) && shown.contains(u"disk says no"_s);
        };
        QString shown;
        const auto waitShown = [&] {
            return QTest::qWaitFor([&] { return !(shown = takeShownError(_host.get())).isEmpty(); }, 5000);
        };

        fx.sql(u"CREATE TRIGGER refuseInsert BEFORE INSERT ON job BEGIN SELECT RAISE(ABORT, 'disk says no'); END"_s);
        Global::logStore().clear();
        m->button(u"duplicate"_s)->click();
        QVERIFY(waitShown());
        QVERIFY2(refused(shown, l.duplicate()), qPrintable(shown));
        QVERIFY(errorLogged(u"disk says no"_s));
        QCOMPARE(nameColumn(*m), QStringList{u"Backup"_s});

        fx.sql(u"CREATE TRIGGER refuseDelete BEFORE DELETE ON job BEGIN SELECT RAISE(ABORT, 'disk says no'); END"_s);
        Global::logStore().clear();
        QDialog *managerWindow = DialogHost::topDialog(_host.get());
        m->button(u"delete"_s)->click();
        QTRY_VERIFY(DialogHost::topDialog(_host.get()) != managerWindow);
        pressButton(DialogHost::topDialog(_host.get()), l.delete_());
        QVERIFY(waitShown());
        QVERIFY2(refused(shown, l.delete_()), qPrintable(shown));
        QVERIFY(errorLogged(u"disk says no"_s));
        QCOMPARE(storedJobs(fx), 1);
        QCOMPARE(m->selectedJobId(), job);

        awaitTask(m->showJobHistory(*m->selectedJob()));
        auto *history = DialogHost::topDialog(_host.get())->findChild<JobHistoryDlg *>();
        QVERIFY(history);
        JobHistoryTab *tab = history->tabs().first();
        QTRY_COMPARE(tab->rows().size(), 1);
        fx.sql(u"CREATE TRIGGER refuseRun BEFORE DELETE ON history BEGIN SELECT RAISE(ABORT, 'disk says no'); END"_s);
        Global::logStore().clear();
        QTableWidget *table = tab->table();
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(table->item(0, 8)).center());
        QVERIFY(waitShown());
        QVERIFY2(refused(shown, l.delete_()), qPrintable(shown));
        QVERIFY(errorLogged(u"disk says no"_s));
        QCOMPARE(tab->rows().size(), 1);
    }

    // Run from the opened manager: the job starts (a real copy lands), the
    // manager closes and "Job … started." shows on the window beneath it,
    // not inside the manager.
    void runClosesTheManager()
    {
        DbFolderFixture fx;
        JobGroupManager::resetInstance();
        RcloneServer rclone;
        QVERIFY(rclone.start());
        selectConnection(rclone.address(), rclone.user(), rclone.password());
        const auto reset = qScopeGuard([] {
            QTRY_COMPARE_WITH_TIMEOUT(JobStatusNotifier::instance().registeredJobCount(), 0, 30000);
            JobStatusNotifier::resetInstance();
            ConnectionController::resetInstance();
        });
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath(u"src"_s)));
        QFile f(dir.filePath(u"src/a.txt"_s));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("a\n");
        f.close();
        Job j;
        j.setTitle(u"Quick copy"_s);
        j.setType(Job::copyType);
        j.setSrcRemote(u"/"_s);
        j.setSrcPath(dir.filePath(u"src"_s));
        j.setDstRemote(u"/"_s);
        j.setDstPath(dir.filePath(u"dst"_s));
        j.setConnectionName(u"test"_s);
        j.setConfigJson(u"{}"_s);
        const qint64 id = awaitTask(Job::insert(j));

        QPointer<JobManager> m = JobManager::show(_host.get(), id);
        QPointer<QDialog> managerWindow = qobject_cast<QDialog *>(m->window());
        QVERIFY(managerWindow && managerWindow->isVisible());
        QTRY_VERIFY(m->selectedJob() && m->selectedJob()->id() == id);
        m->button(u"run"_s)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!managerWindow || !managerWindow->isVisible(), 20000);
        QCOMPARE(shownSnackBarText(_host.get()), AppLocalizations::of().jobStartedMessage(u"Quick copy"_s));
        QVERIFY(!DialogHost::topDialog(_host.get()));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath(u"dst/a.txt"_s)), 20000);
    }

    // The next-run column leaves a minute once it has begun (the scheduler
    // runs that minute's jobs as it starts): at 09:05 an hourly ":05" job
    // shows 10:05, without the manager being reopened.
    void upcomingRunMovesOnAsTheMinuteBegins()
    {
        DbFolderFixture fx;
        FakeClock clock(QDateTime(QDate(2026, 1, 5), QTime(9, 4, 30)));
        ClockOverride use(&clock);
        Job j;
        j.setTitle(u"Hourly"_s);
        j.setType(Job::syncType);
        j.setSrcRemote(u"/"_s);
        j.setSrcPath(u"tmp/a"_s);
        j.setDstRemote(u"/"_s);
        j.setDstPath(u"tmp/b"_s);
        j.setConfigJson(uR"({"enableScheduling":true,"minutes":"5","hours":"","daysOfWeek":"","daysOfMonth":"","months":""})"_s);
        awaitTask(Job::insert(j));
        JobManager m(std::nullopt, _host.get());
        QSignalSpy loaded(&m, &JobManager::loaded);
        QVERIFY(loaded.wait(5000));
        const auto upcoming = [&m] { return m.table()->item(0, 4)->text(); };
        QCOMPARE(upcoming(), u"2026-01-05 09:05"_s);
        clock.advance(Ms(29'000));
        QCOMPARE(upcoming(), u"2026-01-05 09:05"_s);
        clock.advance(Ms(1'000)); // 09:05:00, the run starts
        QTRY_COMPARE(upcoming(), u"2026-01-05 10:05"_s);
        clock.advance(Ms(60'000 * 59)); // 10:04:00
        QCOMPARE(upcoming(), u"2026-01-05 10:05"_s);
        clock.advance(Ms(60'000));
        QTRY_COMPARE(upcoming(), u"2026-01-05 11:05"_s);
    }

    // The history of a group: a tab per job, the clicked child's tab first,
    // date buttons on a fake clock, Delete all of one tab only.
    void historyRanges()
    {
        DbFolderFixture fx;
        FakeClock clock(QDateTime(QDate(2026, 6, 15), QTime(12, 0)));
        ClockOverride over(&clock);
        const qint64 child = storeJob(u"Kid"_s, std::nullopt, Job::copyType, {}, true);
        const qint64 parent = storeJob(u"Main"_s, std::nullopt, Job::syncType, u"[%1]"_s.arg(child));
        awaitTask(Job::updateParentId(child, parent));
        addRun(parent, QDateTime(QDate(2026, 6, 15), QTime(8, 0)));
        addRun(parent, QDateTime(QDate(2026, 6, 14), QTime(23, 59, 59, 900)), u"error"_s);
        addRun(parent, QDateTime(QDate(2026, 6, 10), QTime(9, 0)));
        addRun(parent, QDateTime(QDate(2026, 5, 1), QTime(9, 0)));
        addRun(child, QDateTime(QDate(2026, 6, 15), QTime(9, 0)));

        JobManager m(parent, _host.get());
        QSignalSpy loaded(&m, &JobManager::loaded);
        QVERIFY(loaded.wait(5000));
        const Job kid = awaitTask(Job::get(child));
        awaitTask(m.showJobHistory(kid));
        auto *dlg = DialogHost::topDialog(_host.get())->findChild<JobHistoryDlg *>();
        QVERIFY(dlg);
        QCOMPARE(dlg->tabs().size(), 2);
        QCOMPARE(dlg->selectedTab(), 1);
        auto rowsOf = [&](int tab) { return dlg->tabs()[tab]->rows().size(); };
        QTRY_COMPARE(rowsOf(0), 4);
        QTRY_COMPARE(rowsOf(1), 1);
        QCOMPARE(dlg->tabs()[1]->table()->item(0, 7)->text(), u"Copy"_s);
        QCOMPARE(dlg->tabs()[0]->table()->item(0, 2)->text(), u"00:00:00"_s);

        const struct {
            void (JobHistoryDlg::*press)();
            int main;
        } cases[] = {{&JobHistoryDlg::today, 1}, {&JobHistoryDlg::yesterday, 1}, {&JobHistoryDlg::lastWeek, 3},
                     {&JobHistoryDlg::lastMonth, 3}};
        for (const auto &c : cases) {
            QSignalSpy reloaded(dlg->tabs()[0], &JobHistoryTab::reloaded);
            (dlg->*c.press)();
            QVERIFY(reloaded.wait(5000));
            QCOMPARE(rowsOf(0), c.main);
        }
        // Only one bound: the tables stay as they are.
        dlg->setRange(QDate(2026, 1, 1), std::nullopt);
        QCOMPARE(rowsOf(0), 3);
        awaitTask(dlg->deleteAllOfSelectedTab());
        QCOMPARE(rowsOf(1), 0);
        QCOMPARE(rowsOf(0), 4);
    }

    // A copy job and one extra destination previewed by a real rclone: one
    // block each, figures from the output; a failing source closes it.
    void dryRunAgainstRclone()
    {
        DbFolderFixture fx;
        RcloneServer rclone;
        QVERIFY(rclone.start());
        selectConnection(rclone.address(), rclone.user(), rclone.password());
        const auto reset = qScopeGuard([] { ConnectionController::resetInstance(); });
        QTemporaryDir dir;
        QDir().mkpath(dir.filePath(u"src"_s));
        for (const QString &name : {u"one.txt"_s, u"x{y.txt"_s}) {
            QFile f(dir.filePath(u"src/"_s + name));
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("12345") == 5);
        }
        Job main;
        main.setType(Job::copyType);
        main.setSrcRemote(u"/"_s);
        main.setSrcPath(dir.filePath(u"src"_s));
        main.setDstRemote(u"/"_s);
        main.setDstPath(dir.filePath(u"dst"_s));
        main.setConfigJson(u"{}"_s);
        Job extra = main;
        extra.setType(Job::deleteType);
        auto *d = JobDryRunDialog::show(_host.get(), main, {extra});
        QSignalSpy finished(d, &JobDryRunDialog::finished);
        QVERIFY(finished.wait(30000));
        QVERIFY(!d->isRunning());
        QVERIFY(!d->cancelButton()->isVisibleTo(d) && d->okButton()->isVisibleTo(d));
        const QList<jobmanager::DryRunResult> results = d->results();
        QCOMPARE(results.size(), 2);
        const jobmanager::DryRunResult &r = results.first();
        // One line per file at least (rclone adds its own notices).
        QVERIFY(r.logDetails.filter(u"one.txt"_s).size() == 1);
        QVERIFY(r.logDetails.filter(u"x{y.txt"_s).size() == 1);
        QCOMPARE(r.totalFiles, 2);
        QCOMPARE(r.bytes, 10);
        QVERIFY(!QFile::exists(dir.filePath(u"dst"_s)));
        // Enter closes the result (its OK is the default; the Cancel that
        // had the focus while it ran went with the run).
        QDialog *window = DialogHost::topDialog(_host.get());
        QCOMPARE(window->objectName(), u"jobDryRunWindow"_s);
        QSignalSpy shut(d, &JobDryRunDialog::closed);
        QTest::keyClick(window->windowHandle(), Qt::Key_Return);
        QCOMPARE(shut.count(), 1);
        closeJobManagerDialogs(_host.get());

        Job missing = main;
        missing.setType(Job::syncType);
        missing.setSrcPath(dir.filePath(u"nothing-here"_s));
        auto *failing = JobDryRunDialog::show(_host.get(), missing, {});
        QSignalSpy closed(failing, &JobDryRunDialog::closed);
        QVERIFY(closed.wait(30000));
        QVERIFY(failing->isCancelled());
        QTRY_VERIFY(DialogHost::topDialog(_host.get()));
        QVERIFY(DialogHost::topDialog(_host.get())->objectName() != u"jobDryRunWindow"_s);
    }

    // A command rclone refuses (its usage text, a non-zero exit) is a failed
    // dry run shown in rclone's words, never an empty successful one. A
    // bisync asks for empty folders only where rclone's bisync knows the
    // flag: 1.60 refuses the whole command otherwise.
    void dryRunsThatRcloneRefusesFail_data()
    {
        QTest::addColumn<qint64>("type");
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("refusal"); // a part of the text shown; empty: the run succeeds
        QTest::newRow("bisync with empty folders")
            << qint64(Job::bisyncType) << u"{\"createEmptyDir\":true,\"resyncEnabled\":true}"_s << QString();
        QTest::newRow("sync with empty folders")
            << qint64(Job::syncType) << u"{\"createEmptyDir\":true}"_s << QString();
        QTest::newRow("a flag value rclone refuses")
            << qint64(Job::copyType) << u"{\"customFlags\":\"--transfers abc\"}"_s << u"--transfers"_s;
        QTest::newRow("bisync flag value refused")
            << qint64(Job::bisyncType) << u"{\"createEmptyDir\":false,\"resyncEnabled\":true,\"customFlags\":\"--checkers x\"}"_s
            << u"--checkers"_s;
    }
    void dryRunsThatRcloneRefusesFail()
    {
        QFETCH(qint64, type);
        QFETCH(QString, config);
        QFETCH(QString, refusal);
        DbFolderFixture fx;
        RcloneServer rclone;
        QVERIFY(rclone.start());
        selectConnection(rclone.address(), rclone.user(), rclone.password());
        const auto reset = qScopeGuard([] { ConnectionController::resetInstance(); });
        QVERIFY(ConnectionController::instance().selectedConnection()->rcloneVersion.startsWith(u"v1.60"_s));
        QTemporaryDir dir;
        QDir().mkpath(dir.filePath(u"src"_s));
        QDir().mkpath(dir.filePath(u"dst"_s));
        for (const QString &name : {u"one.txt"_s, u"two.txt"_s}) {
            QFile f(dir.filePath(u"src/"_s + name));
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("12345") == 5);
        }
        const Job job = localJob(u"Preview"_s, type, dir.filePath(u"src"_s), dir.filePath(u"dst"_s), config);
        auto *d = JobDryRunDialog::show(_host.get(), job, {});
        QSignalSpy finished(d, &JobDryRunDialog::finished);
        QSignalSpy closed(d, &JobDryRunDialog::closed);
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty() || !closed.isEmpty(), 30000);
        if (refusal.isEmpty()) {
            QVERIFY2(!finished.isEmpty(), "the dry run failed");
            QCOMPARE(d->results().size(), 1);
            QCOMPARE(d->results().first().totalFiles, 2);
            QCOMPARE(d->results().first().bytes, 10);
        } else {
            // Failed: closed (and gone) without results.
            QVERIFY(finished.isEmpty());
            QCOMPARE(closed.size(), 1);
            QTRY_VERIFY(DialogHost::topDialog(_host.get())
                        && DialogHost::topDialog(_host.get())->objectName() != u"jobDryRunWindow"_s);
            const QString shown = openDialogTexts(_host.get());
            QVERIFY2(shown.contains(refusal) && shown.contains(u"exit status 1"_s), qPrintable(shown));
            QVERIFY(!shown.contains(u"Usage:"_s));
        }
        QVERIFY(QDir(dir.filePath(u"dst"_s)).isEmpty()); // a dry run changes nothing
        closeJobManagerDialogs(_host.get());
    }

    // Export puts every job of every connection (no batch job) into the
    // chosen folder under the typed name; a blank name ends it silently, a
    // failed copy is shown as the workflow's error.
    // Import lists the file's jobs and schedules before anything is stored;
    // Cancel there, a file that is no list or a job the store refuses
    // store nothing and the failures say why; a confirmed import is listed
    // for this connection only.
    void exportAndImport()
    {
        DbFolderFixture fx;
        RcloneServer rclone;
        QVERIFY(rclone.start());
        selectConnection(rclone.address(), rclone.user(), rclone.password());
        const auto reset = qScopeGuard([] {
            PickerTestAnswers::clear();
            ConnectionController::resetInstance();
        });
        const AppLocalizations &l = AppLocalizations::of();
        const qint64 kid = storeJob(u"Kid"_s, u"test"_s, Job::syncType, {}, true);
        const qint64 main = storeJob(u"Main"_s, u"test"_s, Job::syncType, u"[%1]"_s.arg(kid));
        awaitTask(Job::updateParentId(kid, main));
        storeJob(u"Elsewhere"_s, u"other"_s);
        BatchJob b;
        b.setTitle(u"Batch"_s);
        b.setConnectionName(u"test"_s);
        awaitTask(BatchJob::insert(b));
        QTemporaryDir dir;
        FileItemPtr chosen = FileItem::folder(u"/"_s, dir.path().mid(1));
        std::optional<BrowseRemoteFolderArgs> asked;
        PickerTestAnswers::instance().browseRemoteFolder = [&](const BrowseRemoteFolderArgs &a) {
            asked = a;
            return chosen;
        };
        JobManager m(std::nullopt, _host.get());
        QSignalSpy loaded(&m, &JobManager::loaded);
        QVERIFY(loaded.wait(5000));
        QCOMPARE(nameColumn(m), (QStringList{u"Batch"_s, u"Main"_s}));

        // Export: the folder is the picker's answer, the name typed.
        const auto exportAs = [&](const QString &typed) {
            auto task = m.exportData();
            QDialog *d = waitForDialog(_host.get(), u"exportFileNameDialog"_s);
            QVERIFY(d);
            d->findChild<QLineEdit *>(u"exportFileNameField"_s)->setText(typed);
            pressButton(d, l.ok());
            awaitTask(std::move(task));
        };
        for (const QString &typed : {u"   "_s, u" all jobs "_s})
            exportAs(typed);
        QCOMPARE(asked->title, l.selectExportLocation());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{u"all jobs.json"_s});
        QVERIFY(openDialogTexts(_host.get()).contains(u"File Name: all jobs.json"_s));
        closeJobManagerDialogs(_host.get());
        QCOMPARE(storedjobs::exportedTitles(dir.filePath(u"all jobs.json"_s)),
                 (QStringList{u"Elsewhere"_s, u"Kid"_s, u"Main"_s}));

        // On Linux "\" is a name character: the export lands in a remote's
        // folder under its own name.
        QVERIFY(rclone.writeFile(u"left"_s, u"exports/.keep"_s, QByteArray()));
        chosen = FileItem::folder(u"left"_s, u"exports"_s);
        exportAs(u"back\\slash"_s);
        const QDir exports(rclone.dataDir(u"left"_s) + u"/exports"_s);
        QCOMPARE(exports.entryList(QDir::Files), QStringList{u"back\\slash.json"_s});
        QVERIFY(openDialogTexts(_host.get()).contains(u"File Name: back\\slash.json"_s));
        closeJobManagerDialogs(_host.get());
        QCOMPARE(storedjobs::exportedTitles(exports.filePath(u"back\\slash.json"_s)).size(), 3);

        // A copy rclone refuses is the workflow's error, shown over the
        // manager; no success is claimed.
        chosen = FileItem::folder(u"nosuch"_s, u"exports"_s);
        exportAs(u"lost"_s);
        QVERIFY(waitForDialog(_host.get(), u"workflowError"_s));
        QVERIFY2(openDialogTexts(_host.get()).contains(l.jobExportCopyFailed(u"nosuch"_s, u"exports"_s)),
                 qPrintable(openDialogTexts(_host.get())));
        QVERIFY(!openDialogTexts(_host.get()).contains(u"File Name: lost.json"_s));
        closeJobManagerDialogs(_host.get());

        auto writeFile = [&](const QString &name, const QByteArray &content) {
            QFile f(dir.filePath(name));
            if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
                return false;
            chosen = FileItem::folder(u"/"_s, dir.filePath(name).mid(1));
            return true;
        };
        const QJsonObject scheduled{{u"enableScheduling"_s, true}, {u"minutes"_s, u"0"_s}, {u"hours"_s, u"2"_s}};
        const QByteArray good = jobsFile({
            {{u"title"_s, u"Nightly"_s}, {u"type"_s, 7}, {u"srcRemote"_s, u"/"_s}, {u"srcPath"_s, u"tmp/a"_s},
             {u"dstRemote"_s, u"/"_s}, {u"dstPath"_s, u"tmp/b"_s}, {u"isChildJob"_s, u"false"_s},
             {u"connectionName"_s, u"test"_s},
             {u"configJson"_s, QString::fromUtf8(QJsonDocument(scheduled).toJson(QJsonDocument::Compact))}},
            {{u"title"_s, u"Far"_s}, {u"type"_s, 9}, {u"srcRemote"_s, u"/"_s}, {u"srcPath"_s, u"tmp/a"_s},
             {u"dstRemote"_s, u"/"_s}, {u"dstPath"_s, u"tmp/c"_s}, {u"isChildJob"_s, u"false"_s},
             {u"connectionName"_s, u"other"_s}, {u"configJson"_s, u"{}"_s}},
        });
        QVERIFY(writeFile(u"in.json"_s, good));
        const int before = storedJobs(fx);
        for (const bool confirm : {false, true}) {
            auto task = m.importData();
            QDialog *d = waitForDialog(_host.get(), u"importSummaryDialog"_s);
            QVERIFY(d);
            const QString summary = d->findChild<QLabel *>(u"importSummaryText"_s)->text();
            QVERIFY2(summary.contains(u"Nightly"_s) && summary.contains(u"Far"_s), qPrintable(summary));
            QVERIFY2(summary.contains(l.scheduled()) && summary.contains(l.schedulingHour() + u" 2"_s),
                     qPrintable(summary));
            QCOMPARE(summary.count(l.scheduled()), 1);
            pressButton(d, confirm ? l.import() : l.cancel());
            awaitTask(std::move(task));
            QCOMPARE(storedJobs(fx), confirm ? before + 2 : before);
        }
        QVERIFY(asked->selectFile);
        QCOMPARE(asked->fileExtension, u".json"_s);
        QVERIFY(openDialogTexts(_host.get()).contains(u"File Name: in.json"_s));
        closeJobManagerDialogs(_host.get());
        QTRY_COMPARE(nameColumn(m), (QStringList{u"Batch"_s, u"Main"_s, u"Nightly"_s}));

        // Failures: a job the store refuses (after the summary), a file that
        // is no list, a file that is not there.
        const struct {
            QByteArray content;
            bool summary;
            QString shown;
        } failures[] = {
            {jobsFile({{{u"title"_s, u"Fine"_s}, {u"type"_s, 7}, {u"configJson"_s, u"{}"_s}},
                       {{u"title"_s, u"Odd"_s}, {u"type"_s, 42}}}),
             true, u"Error importing jobs"_s},
            {QJsonDocument(QJsonObject{{u"title"_s, u"Alone"_s}}).toJson(), false, u"Error importing jobs"_s},
            {QByteArray(), false, l.jobImportErrorMsg()},
        };
        for (const auto &f : failures) {
            if (f.content.isEmpty())
                chosen = FileItem::folder(u"/"_s, dir.filePath(u"missing.json"_s).mid(1));
            else
                QVERIFY(writeFile(u"bad.json"_s, f.content));
            auto task = m.importData();
            if (f.summary) {
                QDialog *d = waitForDialog(_host.get(), u"importSummaryDialog"_s);
                QVERIFY(d);
                pressButton(d, l.import());
            }
            awaitTask(std::move(task));
            QVERIFY2(openDialogTexts(_host.get()).contains(f.shown), qPrintable(openDialogTexts(_host.get())));
            closeJobManagerDialogs(_host.get());
            QCOMPARE(storedJobs(fx), before + 2);
        }
    }

    // A bisync job asks about --resync before its first run and after a
    // failed one, with the help link; after a completed run it starts at
    // once. Cancel starts nothing.
    void bisyncPrompts()
    {
        DbFolderFixture fx;
        JobGroupManager::resetInstance();
        RcloneServer rclone;
        QVERIFY(rclone.start());
        selectConnection(rclone.address(), rclone.user(), rclone.password());
        const auto reset = qScopeGuard([] {
            QTRY_COMPARE_WITH_TIMEOUT(JobStatusNotifier::instance().registeredJobCount(), 0, 30000);
            JobStatusNotifier::resetInstance();
            ConnectionController::resetInstance();
        });
        const AppLocalizations &l = AppLocalizations::of();
        QTemporaryDir dir;
        QDir().mkpath(dir.filePath(u"a"_s));
        QDir().mkpath(dir.filePath(u"b"_s));
        const qint64 id = awaitTask(Job::insert(localJob(u"Both ways"_s, Job::bisyncType, dir.filePath(u"a"_s),
                                                         dir.filePath(u"b"_s), u"{\"createEmptyDir\":false}"_s)));
        JobManager m(id, _host.get());
        QSignalSpy loaded(&m, &JobManager::loaded);
        QVERIFY(loaded.wait(5000));
        QSignalSpy accepted(&JobRunner::instance(), &JobRunner::runAccepted);

        const struct {
            std::optional<QString> lastStatus;
            QString prompt; // empty: no prompt
        } cases[] = {
            {std::nullopt, l.confirmRunBisyncJobWithResyncItIsFirstRun()},
            {u"error"_s, l.confirmRunBisyncJobWasFailedBefore()},
            {u"completed"_s, QString()},
        };
        for (const auto &c : cases) {
            if (c.lastStatus)
                addRun(id, Clock::get().now(), *c.lastStatus);
            auto task = m.handleRun(m.selectedJob(), {});
            if (c.prompt.isEmpty()) {
                awaitTask(std::move(task));
                QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, 20000);
                continue;
            }
            QDialog *d = waitForDialog(_host.get(), u"resyncPrompt"_s);
            QVERIFY(d);
            QCOMPARE(d->findChild<QLabel *>(u"resyncMessage"_s)->text(), c.prompt);
            QVERIFY(d->findChild<QLabel *>(u"resyncHelpLink"_s)->text().contains(u"--resync"_s));
            pressButton(d, l.cancel());
            awaitTask(std::move(task));
            QCOMPARE(accepted.size(), 0);
        }
    }

    // A run started from the manager keeps its record when the manager is
    // closed before rclone answers: rclone's refusal still reaches the
    // operation log and the error dialog, over the main page.
    void aRefusedStartIsRecordedAfterTheManagerClosed()
    {
        DbFolderFixture fx;
        installDialogHooks();
        installJobRunnerHooks();
        RcloneServer rclone;
        QVERIFY(rclone.start());
        RcloneFront front(rclone);
        QVERIFY(front.listen());
        // rclone's answer to the start comes late, after the manager closed.
        front.answer = [&rclone](const QString &endpoint, const QJsonObject &body) -> std::optional<FakeHttpServer::Response> {
            if (endpoint != QLatin1String("sync/copy"))
                return std::nullopt;
            const RcloneServer::Reply reply = rclone.call(endpoint, body);
            FakeHttpServer::Response r = FakeHttpServer::Response::text(reply.body, reply.status);
            r.delayBeforeStatusMs = 1500;
            return r;
        };
        selectConnection(front.address(), rclone.user(), rclone.password());
        const auto reset = qScopeGuard([] { ConnectionController::resetInstance(); });
        QTemporaryDir dir;
        const qint64 id = awaitTask(Job::insert(localJob(u"Refused"_s, Job::copyType, dir.filePath(u"src"_s),
                                                         dir.filePath(u"dst"_s), u"{\"customFlags\":\"--transfers abc\"}"_s)));
        auto *m = new JobManager(id, _host.get());
        QSignalSpy loaded(m, &JobManager::loaded);
        QVERIFY(loaded.wait(5000));
        APICallLogNotifier::instance().clearLogs();
        QSignalSpy notAccepted(&JobRunner::instance(), &JobRunner::runNotAccepted);
        awaitTask(m->handleRun(m->selectedJob(), {}));
        QTRY_COMPARE_WITH_TIMEOUT(front.count(u"sync/copy"_s), 1, 10000);
        QCOMPARE(notAccepted.size(), 0); // rclone has not answered yet
        delete m;
        QTRY_COMPARE_WITH_TIMEOUT(notAccepted.size(), 1, 20000);
        QStringList rows;
        for (const APICallLog &row : logRows())
            if (row.status == OperationStatus::failed)
                rows << row.message;
        QCOMPARE(rows.size(), 1);
        QVERIFY2(rows.first().contains(u"Status Code: 400"_s) && rows.first().contains(u"Transfers"_s),
                 qPrintable(rows.first()));
        // The refusal shows in the job alert, in rclone's words.
        QTRY_VERIFY(openDialogTexts(_host.get()).contains(AppLocalizations::of().jobNotStartedTitle()));
        QVERIFY2(openDialogTexts(_host.get()).contains(u"(status 400): "_s)
                     && openDialogTexts(_host.get()).contains(u"Transfers"_s),
                 qPrintable(openDialogTexts(_host.get())));
        QCOMPARE(awaitTask(History::getHistoryOfJob(id)).size(), 0); // the refused run left no "running" row
    }

    // Run, the Running label, Proceed (stop, wait, start again) by a real
    // rclone.
    void runStopAndProceed()
    {
        DbFolderFixture fx;
        JobGroupManager::resetInstance();
        CoreStatsNotifier::resetInstance();
        // The server itself is slowed: rclone 1.60 applies a bandwidth limit
        // given in a job's own options only to that job's config, not to the
        // shared bucket that actually holds transfers back.
        RcloneServer::Options o;
        o.extraArgs = {u"--bwlimit"_s, u"20k"_s};
        RcloneServer rclone(o);
        QVERIFY(rclone.start());
        selectConnection(rclone.address(), rclone.user(), rclone.password());
        const auto reset = qScopeGuard([] {
            QTRY_COMPARE_WITH_TIMEOUT(JobStatusNotifier::instance().registeredJobCount(), 0, 30000);
            JobStatusNotifier::resetInstance();
            ConnectionController::resetInstance();
        });
        QTemporaryDir dir;
        QDir().mkpath(dir.filePath(u"src"_s));
        QFile f(dir.filePath(u"src/big.bin"_s));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Takes minutes at the server's 20 KB/s.
        f.write(QByteArray(6 * 1024 * 1024, 'x'));
        f.close();
        const qint64 id = awaitTask(
            Job::insert(localJob(u"Slow"_s, Job::copyType, dir.filePath(u"src"_s), dir.filePath(u"dst"_s), u"{}"_s)));

        JobManager m(id, _host.get());
        QSignalSpy loaded(&m, &JobManager::loaded);
        QVERIFY(loaded.wait(5000));
        QCOMPARE(m.rows().size(), 1);
        QSignalSpy accepted(&JobRunner::instance(), &JobRunner::runAccepted);
        awaitTask(m.handleRun(m.selectedJob(), {}));
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!m.runningRuns().isEmpty(), 20000);
        QTRY_COMPARE(m.button(u"run"_s)->text(), AppLocalizations::of().running());
        const QList<JobGroupInfoPtr> running = m.runningRuns();
        const QList<qint64> ids{running.first()->rcloneJobId().value_or(-1)};
        // Run again: the question, then Proceed.
        auto again = m.handleRun(m.selectedJob(), running);
        QTRY_VERIFY(openDialogTexts(_host.get()).contains(AppLocalizations::of().jobAlreadyProgress()));
        pressButton(DialogHost::topDialog(_host.get()), AppLocalizations::of().proceed());
        awaitTask(std::move(again));
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 2, 20000);
        QVERIFY(accepted.at(1).at(1).toLongLong() != ids.first());
        const auto rows = fx.sql(u"SELECT status FROM history WHERE jobId = ? ORDER BY id"_s, {id});
        QCOMPARE(rows.size(), 2);
        // Stop the second run so the test ends quickly.
        awaitTask(API::cancelJob(accepted.at(1).at(1).toLongLong()));
    }
};

TARN_TEST_MAIN(TestJobManager)
#include "test_job_manager.moc"
