/*
 * Checks the history dialog of a batch job by filling a database with runs, opening the dialog and
 * reading back its table, page number and list of runs. Reads end asynchronously, so the tests
 * wait for the loaded signal before they look. The setup gives every test, and every data row, its
 * own database, a clock standing at noon on 15 January 2026 and a visible host widget on which
 * dialogs stack. The small helpers insert jobs and runs and fetch texts or widgets from the table.
 * The execution log doubles as a run's name, so a list of labels shows both which runs are listed
 * and in what order.
 */
#include "../../db/db_test_util.h"
#include "test_env.h"
#include "controller/seen_errors.h"
#include "view/shown_errors.h"

#include "db/batch_job_history.h"
#include "l10n/localization_scope.h"
#include "util/clock.h"
#include "view/batch/batch_history_dialog.h"
#include "view/components/custom_buttons.h"
#include "view/components/dialog_host.h"
#include "view/components/snack_bar.h"
#include "view/jobs/job_manager_dialog.h"
#include "view/main/main_page.h"
#include "view/theme/app_theme.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTableWidget>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace {
// A run whose label (its log) names it in the checks.
qint64 addRun(qint64 jobId, const QString &label, const std::optional<QString> &start, const QString &status = u"success"_s,
              std::optional<qint64> elapsed = 10, const QString &failedStep = QString(),
              const QString &error = QString())
{
    BatchJobHistory h;
    h.setBatchJobId(jobId);
    // Without a value the start time stays unset in the record, which is the case the "no start"
    // row of cellTexts needs.
    if (start)
        h.setStartTime(*start);
    h.setStatus(status);
    if (elapsed)
        h.setElapsedTime(*elapsed);
    // Fixed at 1 of 2 for every run; cellTexts expects the steps column to read "1 / 2" because of
    // this.
    h.setStepsCompleted(1);
    h.setTotalSteps(2);
    // An empty failed step or error is left unset rather than written as an empty text, so that
    // the run counts as having none and its cell gets the dash.
    if (!failedStep.isEmpty())
        h.setFailedStepId(failedStep);
    if (!error.isEmpty())
        h.setErrorMessage(error);
    h.setExecutionLog(label);
    // Waits for the insert to end, so the run is in the database before the caller opens a dialog
    // on it.
    return awaitTask(BatchJobHistory::insert(h));
}

// Stores a job that has just a title and returns its id, under which the test then files the runs.
qint64 addJob(const QString &title)
{
    BatchJob b;
    b.setTitle(title);
    return awaitTask(BatchJob::insert(b));
}

// Builds the job in memory with the id of a stored one. The dialog gets its job this way, without
// the test reading it back.
BatchJob jobWithId(qint64 id, const QString &title)
{
    BatchJob b;
    b.setId(id);
    b.setTitle(title);
    return b;
}

// Keeps the order of histories(), so a comparison with it also checks the sorting, newest start
// first after a load. A run without a log gives an empty text.
QStringList labels(const BatchJobHistoryDlg &d)
{
    QStringList out;
    for (const BatchJobHistory &h : d.histories())
        out << h.executionLog().value_or(QString());
    return out;
}

// Reads the texts from top to bottom as the table shows them. Fit for columns that hold a text
// item in every row, since item() is null where none was set; status and failed step sit in cell
// widgets and go through cell() instead.
QStringList column(const BatchJobHistoryDlg &d, int c)
{
    QStringList out;
    for (int r = 0; r < d.table()->rowCount(); ++r)
        out << d.table()->item(r, c)->text();
    return out;
}

// Finds a named child inside the widget of a cell. Null means either that the cell has no widget
// or that the widget has no such child, so it can also prove that something is not offered, as
// cellTexts does with the failed step link.
template <typename W>
W *cell(const BatchJobHistoryDlg &d, int row, int c, const QString &name)
{
    QWidget *w = d.table()->cellWidget(row, c);
    return w ? w->findChild<W *>(name) : nullptr;
}

bool waitLoaded(BatchJobHistoryDlg &d)
{
    // A read that has already ended does not signal again by itself, so waiting for the signal now
    // would use up the five seconds and report a failure.
    if (!d.isLoading())
        return true;
    QSignalSpy loaded(&d, &BatchJobHistoryDlg::loaded);
    return loaded.wait(5000);
}
} // namespace

class TestBatchHistoryDialog : public QObject {
    Q_OBJECT
    std::unique_ptr<QWidget> _host;
    std::unique_ptr<DbFolderFixture> _db;
    std::unique_ptr<FakeClock> _clock;
    // Holds a plain pointer to _clock and therefore has to go first. The declaration order gives
    // the same result when the members are destroyed in reverse.
    std::unique_ptr<ClockOverride> _useClock;

private Q_SLOTS:
    void init()
    {
        _db = std::make_unique<DbFolderFixture>();
        // The expected ranges follow from this date: today is the 15th, last week starts on 8
        // January and last month on 16 December.
        _clock = std::make_unique<FakeClock>(QDateTime(QDate(2026, 1, 15), QTime(12, 0)));
        _useClock = std::make_unique<ClockOverride>(_clock.get());
        _host = std::make_unique<QWidget>();
        _host->resize(1280, 800);
        _host->show();
        MainPageContext::set(_host.get());
    }
    void cleanup()
    {
        // Dialogs can lie on top of each other, so the topmost is closed until none is left. A
        // test that stopped at a failed check may have left several open.
        for (QDialog *d = DialogHost::topDialog(_host.get()); d; d = DialogHost::topDialog(_host.get()))
            DialogHost::closeDialog(d);
        // Cleared before the host is destroyed, so the context does not keep a pointer to a dead
        // widget.
        MainPageContext::set(nullptr);
        _host.reset();
        // The override goes before the clock it points to.
        _useClock.reset();
        _clock.reset();
        _db.reset();
    }

    // The range buttons and fields take whole days: from the first day's
    // midnight to before the midnight after the last, whatever precision
    // the stored start time has.
    void rangesTakeWholeDays_data()
    {
        // The action is a plain text that rangesTakeWholeDays turns into calls on the dialog;
        // shown holds the labels expected afterwards, newest first.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("all at opening") << u"none"_s
                                        << QStringList{u"C"_s, u"B"_s, u"A"_s, u"D"_s, u"E"_s, u"F"_s, u"G"_s, u"H"_s};
        // B starts half a second before midnight and is in; C starts at midnight of the 16th, the
        // first moment after the range, and is out.
        QTest::newRow("today, its last second included") << u"today"_s << QStringList{u"B"_s, u"A"_s};
        // Seven days before the 15th is the 8th. F starts exactly at that midnight and still
        // belongs to the range.
        QTest::newRow("last week from 00:00 seven days back")
            << u"lastWeek"_s << QStringList{u"B"_s, u"A"_s, u"D"_s, u"E"_s, u"F"_s};
        // The range begins 30 days back, on 16 December: G at 10:00 that day is in, H one
        // millisecond before that day's midnight is out.
        QTest::newRow("last month") << u"lastMonth"_s
                                    << QStringList{u"B"_s, u"A"_s, u"D"_s, u"E"_s, u"F"_s, u"G"_s};
        // C is stored without milliseconds. As text "2026-01-16T00:00:00" sorts before
        // "2026-01-16T00:00:00.000", so a lower bound that was compared as text with milliseconds
        // would lose it.
        QTest::newRow("one picked day") << u"pick 16..16"_s << QStringList{u"C"_s};
        // Without a last day there is no upper bound, so C from the following day stays in the
        // list.
        QTest::newRow("from only") << u"pick 15.."_s << QStringList{u"C"_s, u"B"_s, u"A"_s};
        // A first day after the last one gives an empty list and the empty page; the two dates are
        // not swapped.
        QTest::newRow("from after to") << u"pick 16..15"_s << QStringList{};
    }
    void rangesTakeWholeDays()
    {
        QFETCH(QString, action);
        QFETCH(QStringList, shown);
        const qint64 id = addJob(u"Nightly"_s);
        const qint64 other = addJob(u"Other"_s);
        addRun(id, u"A"_s, u"2026-01-15T00:00:00.000"_s);
        addRun(id, u"B"_s, u"2026-01-15T23:59:59.500"_s);
        addRun(id, u"C"_s, u"2026-01-16T00:00:00"_s);
        addRun(id, u"D"_s, u"2026-01-14T23:59:59.999"_s);
        addRun(id, u"E"_s, u"2026-01-09T08:00:00"_s);
        addRun(id, u"F"_s, u"2026-01-08T00:00:00.000"_s);
        addRun(id, u"G"_s, u"2025-12-16T10:00:00.000"_s);
        addRun(id, u"H"_s, u"2025-12-15T23:59:59.999"_s);
        addRun(other, u"other"_s, u"2026-01-15T10:00:00.000"_s);

        BatchJobHistoryDlg d(jobWithId(id, u"Nightly"_s));
        // The constructor starts the first read by itself. Page 0 is up while it runs; afterwards
        // it is page 1 for an empty list and page 2 for the table, as checked below.
        QVERIFY(d.isLoading());
        QCOMPARE(d.shownPage(), 0);
        QVERIFY(waitLoaded(d));
        // Created after the first load, so that it counts just the reads the range change starts.
        QSignalSpy loaded(&d, &BatchJobHistoryDlg::loaded);
        const QDate day15(2026, 1, 15), day16(2026, 1, 16);
        if (action == u"today"_s)
            d.today();
        else if (action == u"lastWeek"_s)
            d.lastWeek();
        else if (action == u"lastMonth"_s)
            d.lastMonth();
        else if (action == u"pick 16..16"_s) {
            d.pickFromDate(day16);
            d.pickToDate(day16);
        } else if (action == u"pick 15.."_s)
            d.pickFromDate(day15);
        else if (action == u"pick 16..15"_s) {
            d.pickFromDate(day16);
            d.pickToDate(day15);
        }
        // For "none" no further read starts and there is nothing to wait for. Otherwise a signal
        // has come and no read may still be running, which also covers the cases that pick two
        // dates one after the other.
        if (action != u"none"_s)
            QTRY_VERIFY(!loaded.isEmpty() && !d.isLoading());
        QCOMPARE(labels(d), shown);
        QCOMPARE(d.shownPage(), shown.isEmpty() ? 1 : 2);
        if (action == u"today"_s) {
            // Built with the same default locale as the running program, so the check does not
            // depend on the date format of the machine.
            const QString text = QLocale().toString(day15, QLocale().dateFormat(QLocale::ShortFormat));
            QCOMPARE(d.fromField()->text(), text);
            QCOMPARE(d.toField()->text(), text);
        }
    }

    // Two range changes in a row: only the newest read is shown, and the
    // older one does not end the loading.
    void onlyTheNewestReadIsShown()
    {
        // The two runs tell the reads apart: today would list one run, last month lists both, as
        // 20 December lies after its first day, the 16th.
        const qint64 id = addJob(u"Nightly"_s);
        addRun(id, u"today"_s, u"2026-01-15T09:00:00.000"_s);
        addRun(id, u"old"_s, u"2025-12-20T09:00:00.000"_s);
        BatchJobHistoryDlg d(jobWithId(id, u"Nightly"_s));
        QVERIFY(waitLoaded(d));
        QSignalSpy loaded(&d, &BatchJobHistoryDlg::loaded);
        // The event loop does not run between these two calls, so the second range is set while
        // the first read is still open.
        d.today();
        d.lastMonth();
        QVERIFY(loaded.wait(5000));
        QCOMPARE(labels(d), (QStringList{u"today"_s, u"old"_s}));
        // Gives a late result of the older read time to arrive; had it been taken over, a second
        // loaded signal would be counted.
        QTest::qWait(50);
        QCOMPARE(loaded.count(), 1);
    }

    void cellTexts_data()
    {
        QTest::addColumn<std::optional<QString>>("start");
        QTest::addColumn<std::optional<qint64>>("elapsed");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("startText");
        QTest::addColumn<QString>("elapsedText");
        QTest::addColumn<QString>("statusText");
        // The expected status texts come from the same localization as the dialog's, so the rows
        // hold no fixed wording for the three known statuses.
        const AppLocalizations &l = AppLocalizations::of();
        using OS = std::optional<QString>;
        using OI = std::optional<qint64>;
        // The milliseconds are dropped and the T becomes a space.
        QTest::newRow("success") << OS(u"2026-01-15T09:05:03.120"_s) << OI(59) << u"success"_s
                                 << u"2026-01-15 09:05:03"_s << u"00:00:59"_s << l.success();
        QTest::newRow("an hour, failed") << OS(u"2026-01-15T09:05:03"_s) << OI(3600) << u"failed"_s
                                         << u"2026-01-15 09:05:03"_s << u"01:00:00"_s << l.failed();
        // 90061 seconds are 25 hours (90000), one minute and one second. The hours run on past 24
        // instead of turning into days.
        QTest::newRow("hours past a day, cancelled") << OS(u"2026-01-15T09:05:03.000"_s) << OI(90061) << u"cancelled"_s
                                                     << u"2026-01-15 09:05:03"_s << u"25:01:01"_s << l.cancelled();
        // What cannot be understood is shown as stored: the start text and the unknown status
        // appear unchanged. A missing duration reads "0", not "00:00:00".
        QTest::newRow("unreadable start, other status") << OS(u"yesterday"_s) << OI() << u"odd"_s << u"yesterday"_s
                                                        << u"0"_s << u"odd"_s;
        QTest::newRow("no start") << OS() << OI(1) << u"success"_s << u"N/A"_s << u"00:00:01"_s << l.success();
    }
    void cellTexts()
    {
        QFETCH(std::optional<QString>, start);
        QFETCH(std::optional<qint64>, elapsed);
        QFETCH(QString, status);
        QFETCH(QString, startText);
        QFETCH(QString, elapsedText);
        QFETCH(QString, statusText);
        const qint64 id = addJob(u"Cells"_s);
        addRun(id, u"x"_s, start, status, elapsed);
        BatchJobHistoryDlg d(jobWithId(id, u"Cells"_s));
        QVERIFY(waitLoaded(d));
        // Checked before the cells are read, because item() on a missing row would give a null
        // pointer.
        QCOMPARE(d.table()->rowCount(), 1);
        QCOMPARE(d.table()->item(0, BatchJobHistoryDlg::cStart)->text(), startText);
        QCOMPARE(d.table()->item(0, BatchJobHistoryDlg::cElapsed)->text(), elapsedText);
        // The status is a label inside a cell widget and not a text item, so it has to be looked
        // up by its object name.
        QCOMPARE(cell<QLabel>(d, 0, BatchJobHistoryDlg::cStatus, u"statusText"_s)->text(), statusText);
        QCOMPARE(d.table()->item(0, BatchJobHistoryDlg::cSteps)->text(), u"1 / 2"_s);
        // No failed step: a dash, nothing to open.
        QVERIFY(cell<QLabel>(d, 0, BatchJobHistoryDlg::cFailedStep, u"noFailedStep"_s));
        QVERIFY(!cell<QPushButton>(d, 0, BatchJobHistoryDlg::cFailedStep, u"failedStepLink"_s));
    }

    // A job never run shows the empty state.
    void neverRun()
    {
        const qint64 id = addJob(u"Fresh"_s);
        BatchJobHistoryDlg d(jobWithId(id, u"Fresh"_s));
        QVERIFY(waitLoaded(d));
        QCOMPARE(d.shownPage(), 1);
        QVERIFY(d.histories().isEmpty());
    }

    // Deleting one run does not ask; deleting all asks once, Cancel keeps
    // everything, Delete removes only this job's runs.
    void deleteOneAndAll()
    {
        const qint64 id = addJob(u"Nightly"_s);
        const qint64 other = addJob(u"Other"_s);
        addRun(id, u"one"_s, u"2026-01-15T09:00:00.000"_s);
        addRun(id, u"two"_s, u"2026-01-14T09:00:00.000"_s);
        addRun(id, u"three"_s, u"2026-01-13T09:00:00.000"_s);
        addRun(other, u"other"_s, u"2026-01-15T10:00:00.000"_s);
        // The hooks are shared by the whole program; emptying them first makes sure that the call
        // below reaches the opener installed here.
        JobManager::hooks() = {};
        BatchJobHistoryDlg::installOpener();
        // Opens the dialog through the hook, the way it is wired for the job manager, and then
        // finds it as a child of the topmost window.
        JobManager::hooks().batchHistory(_host.get(), jobWithId(id, u"Nightly"_s));
        QDialog *window = DialogHost::topDialog(_host.get());
        QVERIFY(window);
        auto *d = window->findChild<BatchJobHistoryDlg *>();
        QVERIFY(d);
        QVERIFY(waitLoaded(*d));
        QCOMPARE(labels(*d), (QStringList{u"one"_s, u"two"_s, u"three"_s}));

        QSignalSpy loaded(d, &BatchJobHistoryDlg::loaded);
        // Row 1 is "two", since the newest run stands in row 0.
        cell<QToolButton>(*d, 1, BatchJobHistoryDlg::cDelete, u"deleteRun"_s)->click();
        QVERIFY(loaded.wait(5000));
        // The history window is still the topmost dialog, which proves that no question was put on
        // top of it.
        QCOMPARE(DialogHost::topDialog(_host.get()), window);
        QCOMPARE(labels(*d), (QStringList{u"one"_s, u"three"_s}));

        // The returned task stays open until the confirmation is answered, so the test goes on at
        // once and can press the buttons itself.
        auto asking = d->confirmDeleteAll();
        QDialog *confirm = DialogHost::topDialog(_host.get());
        QVERIFY(confirm && confirm != window);
        confirm->findChild<CustomFilledButton *>(u"confirmCancel"_s)->click();
        // The task has to end before the runs are counted, otherwise a delete still under way
        // could go unnoticed.
        awaitTask(std::move(asking));
        QCOMPARE(awaitTask(BatchJobHistory::getHistoryOfBatchJob(id)).size(), 2);

        asking = d->confirmDeleteAll();
        confirm = DialogHost::topDialog(_host.get());
        confirm->findChild<CustomFilledButton *>(u"confirmDelete"_s)->click();
        awaitTask(std::move(asking));
        // The list is refreshed asynchronously after the delete, so the empty page is polled for.
        QTRY_COMPARE(d->shownPage(), 1);
        QCOMPARE(DialogHost::topDialog(_host.get()), window);
        QVERIFY(awaitTask(BatchJobHistory::getHistoryOfBatchJob(id)).isEmpty());
        QCOMPARE(awaitTask(BatchJobHistory::getHistoryOfBatchJob(other)).size(), 1);
    }

    // Deletes the database refuses (a trigger raising, as a full or broken
    // disk would) are written to the log and shown where they were pressed;
    // the runs stay listed, and Delete all keeps its confirmation open.
    void failedDeletesAreShownAndLogged()
    {
        const qint64 id = addJob(u"Nightly"_s);
        addRun(id, u"one"_s, u"2026-01-15T09:00:00.000"_s);
        addRun(id, u"two"_s, u"2026-01-14T09:00:00.000"_s);
        BatchJobHistoryDlg *d = BatchJobHistoryDlg::show(_host.get(), jobWithId(id, u"Nightly"_s));
        QDialog *window = DialogHost::topDialog(_host.get());
        QVERIFY(waitLoaded(*d));
        // Put in place after the runs are loaded. In SQLite RAISE(ABORT) stops the delete
        // statement and undoes what it changed, so the rows stay, and its text is what the checks
        // look for on screen and in the log.
        _db->sql(u"CREATE TRIGGER refuse BEFORE DELETE ON batch_job_history "
                 "BEGIN SELECT RAISE(ABORT, 'disk says no'); END"_s);
        const AppLocalizations &l = AppLocalizations::of();
        // "<title>|The action could not be completed: <the database's words>"
        const auto says = [&l](const QString &shown, const QString &title) {
            // Formatting the message with no words leaves its fixed beginning, so the check
            // follows the localization instead of a copied sentence.
            return shown.startsWith(title + u'|' + l.actionFailed(QString())) && shown.contains(u"disk says no"_s);
        };

        // Emptied so that errorLogged can find nothing but what the next delete writes.
        Global::logStore().clear();
        cell<QToolButton>(*d, 1, BatchJobHistoryDlg::cDelete, u"deleteRun"_s)->click();
        QString shown;
        // Each poll fetches the error into shown and stops at the first text that is not empty;
        // the same variable is then used for the checks.
        QVERIFY(QTest::qWaitFor([&] { return !(shown = takeShownError(_host.get())).isEmpty(); }, 5000));
        QVERIFY2(says(shown, l.delete_()), qPrintable(shown));
        QVERIFY(errorLogged(u"disk says no"_s));
        QCOMPARE(DialogHost::topDialog(_host.get()), window);
        QCOMPARE(labels(*d), (QStringList{u"one"_s, u"two"_s}));

        // The first delete logged the same words, which would satisfy the second check without a
        // new entry.
        Global::logStore().clear();
        auto asking = d->confirmDeleteAll();
        QDialog *confirm = DialogHost::topDialog(_host.get());
        confirm->findChild<CustomFilledButton *>(u"confirmDelete"_s)->click();
        QVERIFY(QTest::qWaitFor([&] { return !(shown = takeShownError(_host.get())).isEmpty(); }, 5000));
        QVERIFY2(says(shown, l.deleteAll()), qPrintable(shown));
        QVERIFY(errorLogged(u"disk says no"_s));
        QCOMPARE(DialogHost::topDialog(_host.get()), confirm);
        // The failed delete left the question open and its task waiting. Closing it lets the task
        // end; without that the next line would wait for an answer nobody gives.
        DialogHost::closeDialog(confirm);
        awaitTask(std::move(asking));
        QCOMPARE(awaitTask(BatchJobHistory::getHistoryOfBatchJob(id)).size(), 2);
    }

    // The failed step opens the error details; the log button the log,
    // whose copy puts it on the clipboard.
    void errorDetailsAndLog()
    {
        const qint64 id = addJob(u"Nightly"_s);
        addRun(id, u"[09:00:00] ▶ Starting step: s1"_s, u"2026-01-15T09:00:00.000"_s, u"failed"_s, 5, u"s1"_s,
               u"directory not found"_s);
        // Created with the host as parent, because the detail dialogs it opens are looked up on
        // that host.
        BatchJobHistoryDlg d(jobWithId(id, u"Nightly"_s), _host.get());
        QVERIFY(waitLoaded(d));
        const AppLocalizations &l = AppLocalizations::of();
        cell<QPushButton>(d, 0, BatchJobHistoryDlg::cFailedStep, u"failedStepLink"_s)->click();
        QDialog *details = DialogHost::topDialog(_host.get());
        QVERIFY(details);
        QCOMPARE(details->findChild<QLabel *>(u"errorStep"_s)->text(), l.failedStep() + u": s1"_s);
        QCOMPARE(details->findChild<QLabel *>(u"errorMessage"_s)->text(), u"directory not found"_s);
        // Closed first, so that the topmost dialog after the next click is the log.
        DialogHost::closeDialog(details);

        cell<QToolButton>(d, 0, BatchJobHistoryDlg::cLog, u"viewLog"_s)->click();
        QDialog *log = DialogHost::topDialog(_host.get());
        QVERIFY(log && log != details);
        QCOMPARE(log->findChild<QPlainTextEdit *>(u"executionLogText"_s)->toPlainText(),
                 u"[09:00:00] ▶ Starting step: s1"_s);
        log->findChild<QToolButton *>(u"copyLog"_s)->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), u"[09:00:00] ▶ Starting step: s1"_s);
        QCOMPARE(shownSnackBarText(_host.get()), l.copiedToClipboard());

        // A row without log or error shows the placeholders.
        BatchJobHistory bare;
        // Never stored and without step, error or log. Both detail dialogs take a record directly,
        // so no table row is needed for it.
        bare.setBatchJobId(id);
        QDialog *empty = BatchJobHistoryDlg::showErrorDetails(_host.get(), bare);
        QCOMPARE(empty->findChild<QLabel *>(u"errorStep"_s)->text(), l.failedStep() + u": N/A"_s);
        QCOMPARE(empty->findChild<QLabel *>(u"errorMessage"_s)->text(), l.noDetailsAvailable());
        QDialog *noLog = BatchJobHistoryDlg::showExecutionLog(_host.get(), bare);
        QCOMPARE(noLog->findChild<QPlainTextEdit *>(u"executionLogText"_s)->toPlainText(), l.noLogAvailable());
    }

    // The dialog and its two detail dialogs in English, German and dark;
    // with TARN_BATCH_SHOTS set the pictures are saved there.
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
        // Language and theme belong to the whole program. The guard sets them back even when a
        // failed check leaves the test early; otherwise later tests would compare against the
        // wrong texts.
        const auto restore = qScopeGuard([] {
            LocalizationScope::instance().applyLocale(QLocale(u"en"_s));
            ThemeNotifier::instance().setTheme(createTheme(ThemeColorScheme::kBlue, Brightness::Light));
        });
        const QString dir = qEnvironmentVariable("TARN_BATCH_SHOTS");
        // The data row's name goes into the file name, as in "history_dark.png". A QVERIFY in here
        // leaves just the lambda: the failure is recorded and the test goes on to its next
        // picture.
        const auto shot = [&](QWidget *w, const QString &name) {
            // Lets pending layout and paint events run, so that the picture shows the finished
            // dialog.
            QCoreApplication::processEvents();
            const QPixmap pm = w->grab();
            QVERIFY(!pm.isNull());
            if (!dir.isEmpty())
                QVERIFY(pm.save(dir + u'/' + name + u'_' + QString::fromLatin1(QTest::currentDataTag()) + u".png"_s));
        };
        const qint64 id = addJob(u"Nightly backup"_s);
        const QString log = u"[09:00:00] ▶ Starting step: step1\n[09:00:01] ✓ Completed step: step1\n"
                            "[09:00:01]   Outputs:\n[09:00:01]     full_path: backup_2026-01-15"_s;
        // One run for each of four statuses, so that a single picture shows them together; the
        // failed one took 3725 seconds, which is 01:02:05.
        addRun(id, log, u"2026-01-15T09:00:00.000"_s, u"success"_s, 42);
        addRun(id, log, u"2026-01-14T09:00:00.000"_s, u"failed"_s, 3725, u"step2"_s,
               u"copyFiles failed: directory not found"_s);
        addRun(id, log, u"2026-01-13T09:00:00.000"_s, u"cancelled"_s, 8);
        addRun(id, log, u"2026-01-12T09:00:00.000"_s, u"interrupted"_s, 1);
        BatchJobHistoryDlg *d = BatchJobHistoryDlg::show(_host.get(), jobWithId(id, u"Nightly backup"_s));
        QVERIFY(waitLoaded(*d));
        d->selectRow(0);
        QDialog *window = DialogHost::topDialog(_host.get());
        shot(window, u"history"_s);
        QCOMPARE(d->findChild<CustomFilledButton *>(u"lastWeek"_s)->text(), AppLocalizations::of().lastWeek());
        // Row 1 is the failed run, the one here that has a failed step and so a link to press.
        cell<QPushButton>(*d, 1, BatchJobHistoryDlg::cFailedStep, u"failedStepLink"_s)->click();
        shot(DialogHost::topDialog(_host.get()), u"history_error"_s);
        DialogHost::popTop(_host.get());
        cell<QToolButton>(*d, 0, BatchJobHistoryDlg::cLog, u"viewLog"_s)->click();
        shot(DialogHost::topDialog(_host.get()), u"history_log"_s);
        DialogHost::popTop(_host.get());
        // The log was taken off just before; this one removes the history window itself.
        DialogHost::popTop(_host.get());
    }

    // Sorting by the shown texts of start, time and steps; status and
    // failed step do not order; the selected run stays selected.
    void sortingAndSelection()
    {
        // The durations are chosen so that their order differs from the order by start: newest
        // first gives 5, 4000, 70 seconds, shortest first gives 5, 70, 4000.
        const qint64 id = addJob(u"Nightly"_s);
        addRun(id, u"short"_s, u"2026-01-15T09:00:00.000"_s, u"success"_s, 5);
        addRun(id, u"long"_s, u"2026-01-14T09:00:00.000"_s, u"failed"_s, 4000);
        addRun(id, u"mid"_s, u"2026-01-13T09:00:00.000"_s, u"cancelled"_s, 70);
        BatchJobHistoryDlg d(jobWithId(id, u"Nightly"_s));
        QVERIFY(waitLoaded(d));
        // Row 1 is "long", which moves to another row when the table is sorted by duration.
        d.selectRow(1);
        const std::optional<qint64> selected = d.selectedHistoryId();
        QVERIFY(selected);

        // Emits the header's signal directly in place of a mouse click. The first time sorts
        // upwards, the second time on the same column downwards.
        d.table()->horizontalHeader()->sectionClicked(BatchJobHistoryDlg::cElapsed);
        QCOMPARE(column(d, BatchJobHistoryDlg::cElapsed), (QStringList{u"00:00:05"_s, u"00:01:10"_s, u"01:06:40"_s}));
        d.table()->horizontalHeader()->sectionClicked(BatchJobHistoryDlg::cElapsed);
        QCOMPARE(column(d, BatchJobHistoryDlg::cElapsed), (QStringList{u"01:06:40"_s, u"00:01:10"_s, u"00:00:05"_s}));
        // The order from the last click has to survive this one unchanged.
        d.table()->horizontalHeader()->sectionClicked(BatchJobHistoryDlg::cStatus);
        QCOMPARE(column(d, BatchJobHistoryDlg::cElapsed), (QStringList{u"01:06:40"_s, u"00:01:10"_s, u"00:00:05"_s}));

        // After a reload the same run is still the highlighted one.
        QSignalSpy loaded(&d, &BatchJobHistoryDlg::loaded);
        auto reading = d.loadHistory();
        QVERIFY(loaded.wait(5000));
        // The row number may differ after sorting and reloading, so the run is recognised by its
        // id, kept as user data on the start cell.
        const QList<QTableWidgetItem *> chosen = d.table()->selectedItems();
        QVERIFY(!chosen.isEmpty());
        QCOMPARE(d.table()->item(chosen.first()->row(), BatchJobHistoryDlg::cStart)->data(Qt::UserRole).toLongLong(),
                 *selected);
    }
};

TARN_TEST_MAIN(TestBatchHistoryDialog)
#include "test_batch_history_dialog.moc"
