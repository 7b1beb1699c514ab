/*
 * Drives the job editor from opening to closing: steps are walked, fields edited, and the job is
 * then saved, dry run or run, with the result read from the job table, a captured job list or
 * folders on disk. init() gives each test a shown host window and sets the process-wide places the
 * editor reads; cleanup() closes leftover dialogs before that window goes. Tests that store jobs
 * create a DbFolderFixture first, and tasks the editor returns are finished with awaitTask before
 * anything is checked. Two tests start a real rclone and wait for its jobs to end before the
 * shared controllers are reset.
 */
#include "../controller/rc_test_helpers.h"
#include "../db/db_test_util.h"
#include "disk_tree.h"
#include "pixels.h"
#include "rclone_server.h"
#include "running_fake_clock.h"
#include "test_env.h"

#include "controller/jobs/job_editor_state.h"
#include "controller/jobs/job_manager_notifier.h"
#include "controller/jobs/job_run.h"
#include "controller/shared_state/job_status_notifier.h"
#include "db/history.h"
#include "l10n/localization_scope.h"
#include "util/clock.h"
#include "view/components/custom_buttons.h"
#include "view/components/dialog_host.h"
#include "view/jobs/filter_tree_view.h"
#include "view/jobs/job_dialog.h"
#include "view/jobs/job_manager_dialog.h"
#include "view/jobs/scheduling_widget.h"
#include "view/main/main_menu_openers.h"
#include "view/pickers/pickers.h"

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QScopeGuard>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace {
// Puts the action row into words so that one comparison covers which buttons exist and which are
// enabled: a button that is not there is left out, a disabled one gets "(off)". The order is that
// of the list here, not the order on screen.
QStringList shownButtons(JobDialog &d)
{
    QStringList names;
    for (const QString &n : {u"cancel"_s, u"saveToJobs"_s, u"dryRun"_s, u"previous"_s, u"next"_s, u"save"_s,
                             u"run"_s})
        if (d.button(n))
            names.append(n + (d.button(n)->isEnabledState() ? QString() : u"(off)"_s));
    return names;
}

// Searches only the page now shown, so the step that holds the widget must be open first. Most
// callers use the result without a null check; the warning then names the lookup that failed.
template <typename W>
W *child(JobDialog &d, const QString &name)
{
    W *w = d.page()->findChild<W *>(name);
    if (!w)
        qWarning() << "no widget" << name;
    return w;
}

// Closes every dialog left over the host window.
void closeDialogs(QWidget *host)
{
    // Asks for the top dialog again after each close, so dialogs stacked on one another go from
    // the top down. The loop relies on a closed dialog no longer being reported as the top one.
    for (QDialog *d = DialogHost::topDialog(host); d; d = DialogHost::topDialog(host))
        DialogHost::closeDialog(d);
}

FileItemPtr folderAt(const QString &remote, const QString &path)
{
    return FileItem::folder(remote, path);
}
} // namespace

class TestJobDialog : public QObject {
    Q_OBJECT
    std::unique_ptr<QWidget> _host;

private slots:
    // Runs before each test and each data row. The host is shown because dialogs are opened over
    // it and some tests need focus and visible windows.
    void init()
    {
        _host = std::make_unique<QWidget>();
        _host->resize(1280, 800);
        _host->show();
        MainPageContext::set(_host.get());
        // Panel 0 answers with the source folder and any other panel with the destination folder.
        // The source path has no leading slash here, while the tests expect /home/src, so the
        // editor has to add it.
        MainMenuOpeners::instance().currentRemoteAndPath = [](int panel) -> std::optional<std::pair<QString, QString>> {
            if (panel == 0)
                return std::pair(u"/"_s, u"home/src"_s);
            return std::pair(u"/"_s, u"/home/dst"_s);
        };
        // Drops a dry-run handler left by an earlier test. Such a handler can hold references to
        // that test's locals, and cleanup() does not clear it.
        JobDialog::hooks() = {};
    }
    // The order matters: dialogs are closed while their host still exists, and the page context
    // lets go of the host before it is destroyed, so no shared pointer to a dead window remains.
    void cleanup()
    {
        closeDialogs(_host.get());
        PickerTestAnswers::clear();
        MainMenuOpeners::instance().currentRemoteAndPath = nullptr;
        MainPageContext::set(nullptr);
        _host.reset();
    }

    // The step list and action row for each mode and type, and the moves.
    void stepsAndActionsFollowTypeAndMode()
    {
        JobDialog::hooks().dryRun = [](QWidget *, Job, QList<Job>) {};
        {
            JobDialog d(JobDialogMode::oneTime, JobDialogType::copy, std::nullopt, 0, {}, _host.get());
            QCOMPARE(d.title(), AppLocalizations::of().copy());
            QCOMPARE(d.stepTitles(), (QStringList{u"Configure Storage"_s, u"Advanced Settings"_s,
                                                  u"Filtering Settings"_s}));
            // On the first step Dry run and Previous are present but off. Leaving that step turns
            // both on, and on the last step Run takes the place of Next.
            QCOMPARE(shownButtons(d), (QStringList{u"cancel"_s, u"saveToJobs"_s, u"dryRun(off)"_s,
                                                   u"previous(off)"_s, u"next"_s}));
            d.goNext();
            QCOMPARE(shownButtons(d), (QStringList{u"cancel"_s, u"saveToJobs"_s, u"dryRun"_s, u"previous"_s,
                                                   u"next"_s}));
            d.goNext();
            QCOMPARE(shownButtons(d), (QStringList{u"cancel"_s, u"saveToJobs"_s, u"dryRun"_s, u"previous"_s,
                                                   u"run"_s}));
            // Locations come from two panels only when two are shown.
            QCOMPARE(d.state().places.source, std::optional<QString>(u"/"_s));
            QCOMPARE(d.state().places.sourcePath, u"/home/src"_s);
        }
        {
            JobDialog d(JobDialogMode::add, JobDialogType::move, std::nullopt, 0, {}, _host.get());
            QCOMPARE(d.title(), AppLocalizations::of().addJob());
            // A move job in add mode has three steps, without advanced and filtering settings, so
            // two moves forward from Job Setup reach Scheduling.
            QCOMPARE(d.stepTitles(), (QStringList{u"Job Setup"_s, u"Configure Storage"_s, u"Scheduling"_s}));
            QVERIFY(d.state().name.startsWith(u"Job_"_s));
            d.goNext();
            d.goNext();
            // The step is compared by its JobEditorState value, which is the same whether three or
            // five steps are shown.
            QCOMPARE(d.state().currentStep(), int(JobEditorState::scheduling));
            QVERIFY(d.button(u"save"_s));
        }
        {
            JobDialog d(JobDialogMode::add, JobDialogType::sync, std::nullopt, 0, {}, _host.get());
            QCOMPARE(shownButtons(d), (QStringList{u"cancel"_s, u"dryRun(off)"_s, u"previous(off)"_s, u"next"_s}));
            // Changing the type on the first step swaps the step list under the user: five steps
            // shrink to three and grow back, and the current step stays 0. The list is polled
            // because it may be rebuilt after the click returns.
            child<QRadioButton>(d, u"type_move"_s)->click();
            QTRY_COMPARE(d.stepTitles().size(), 3);
            QCOMPARE(d.state().currentStep(), 0);
            child<QRadioButton>(d, u"type_sync"_s)->click();
            QTRY_COMPARE(d.stepTitles().size(), 5);
            // Straight to Scheduling: Save shows although 1-3 were never visited.
            d.tapStep(JobEditorState::scheduling);
            QVERIFY(d.state().isVisited(JobEditorState::scheduling));
            QVERIFY(!d.state().isVisited(JobEditorState::storage));
            QVERIFY(d.button(u"save"_s));
        }
    }

    // The name field takes only its characters and at most 80 of them.
    void nameFieldFiltersItsInput()
    {
        JobDialog d(JobDialogMode::add, JobDialogType::sync, std::nullopt, 0, {}, _host.get());
        auto *name = child<QLineEdit>(d, u"jobName"_s);
        name->clear();
        QTest::keyClicks(name, u"My job (2).x_y-z"_s);
        // Of the characters typed, only the dot is dropped; letters, the digit, spaces, brackets,
        // underscore and hyphen stay.
        QCOMPARE(d.state().name, u"My job (2)x_y-z"_s);
        name->clear();
        QTest::keyClicks(name, QString(81, u'a'));
        // The 81st key is ignored and the 80 characters before it are kept.
        QCOMPARE(d.state().name.size(), 80);
    }

    // Storage: extra destinations from the picker, swap only without them,
    // Add Destination only one way, and the notice of the operation.
    void storageStepEditsLocations()
    {
        JobDialog d(JobDialogMode::add, JobDialogType::sync, std::nullopt, 1, {}, _host.get());
        d.tapStep(JobEditorState::storage);
        QVERIFY(child<QToolButton>(d, u"swap"_s));
        int asked = 0;
        // Answers in place of the folder picker: first a folder on a local drive, then one on a
        // cloud remote, told apart by the running count.
        PickerTestAnswers::instance().browseRemoteFolder = [&](const BrowseRemoteFolderArgs &) {
            ++asked;
            return asked == 1 ? folderAt(u"C:/"_s, u"Users"_s) : folderAt(u"cloud"_s, u"x"_s);
        };
        awaitTask(d.addDestination());
        awaitTask(d.addDestination());
        QCOMPARE(d.state().extraDestinations.size(), 2);
        QCOMPARE(d.state().extraDestinations[0].remote, u"C:/"_s);
        // A path on a local drive gains a leading slash, Users becoming /Users. The path on the
        // cloud remote stays as picked, as the x/sub check below shows.
        QCOMPARE(d.state().extraDestinations[0].path, u"/Users"_s);
        // Swapping would be ambiguous with several destinations, so the button is gone as soon as
        // there are extra ones.
        QVERIFY(!d.page()->findChild<QToolButton *>(u"swap"_s));
        const auto texts = d.page()->findChildren<QLabel *>(u"locationText"_s);
        // The shown text joins C:/ and /Users with a single slash.
        QVERIFY(std::any_of(texts.begin(), texts.end(), [](QLabel *l) { return l->text() == u"C:/Users"_s; }));
        // The second extra row's Select changes the entry at that row.
        PickerTestAnswers::instance().browseRemoteFolder = [](const BrowseRemoteFolderArgs &a) {
            return folderAt(u"other"_s, a.initPath.value_or(QString()) + u"/sub"_s);
        };
        // Rows count from the source at 0 and the main destination at 1, so row 3 is
        // extraDestinations[1]. The picker is opened at that entry's path x and answers x/sub.
        awaitTask(d.pickLocation(3));
        QCOMPARE(d.state().extraDestinations[1].remote, u"other"_s);
        QCOMPARE(d.state().extraDestinations[1].path, u"x/sub"_s);
        // Source from panel 1; two panels are not shown, so destination too.
        QCOMPARE(d.state().places.targetPath, u"/home/dst"_s);

        for (auto *remove : d.page()->findChildren<CustomContainerIconButton *>(u"removeDestination"_s))
            Q_UNUSED(remove);
        // The list is emptied in the state, not through the page, so the step is tapped again
        // before the page is read.
        d.state().extraDestinations.clear();
        d.tapStep(JobEditorState::storage);
        QVERIFY(child<QToolButton>(d, u"swap"_s));
        QCOMPARE(child<QLabel>(d, u"storageNotice"_s)->text(), AppLocalizations::of().noticeSync());
        // Two-way sync works between exactly two places: the notice changes and Add Destination is
        // disabled until the direction is set back.
        child<QRadioButton>(d, u"direction1"_s)->click();
        QTRY_COMPARE(child<QLabel>(d, u"storageNotice"_s)->text(), AppLocalizations::of().noticeBisync());
        QVERIFY(child<CustomContainerIconButton>(d, u"addDestination"_s)->isDisabledState());
        child<QRadioButton>(d, u"direction0"_s)->click();
        QTRY_VERIFY(!child<CustomContainerIconButton>(d, u"addDestination"_s)->isDisabledState());
        // For a move the same step shows the move warning and has no box for creating empty
        // folders.
        d.changeType(JobDialogType::move);
        QCOMPARE(child<QLabel>(d, u"storageNotice"_s)->text(), AppLocalizations::of().noticeMoveWarning());
        QVERIFY(!d.page()->findChild<QCheckBox *>(u"createEmptyDir"_s));
    }

    // Advanced settings: the arrows, Restore Default, the bidirectional rows
    // and the reason shown at a field that does not hold a whole number.
    void advancedStepNumbersAndErrors()
    {
        JobDialog d(JobDialogMode::add, JobDialogType::sync, std::nullopt, 0, {}, _host.get());
        d.tapStep(JobEditorState::advanced);
        // The resync row belongs to two-way sync and is absent while the direction is one way.
        QVERIFY(!d.page()->findChild<QCheckBox *>(u"resyncEnabled"_s));
        auto *transfers = child<QLineEdit>(d, u"transfers"_s);
        transfers->setText(u"1"_s);
        child<QToolButton>(d, u"transfers_down"_s)->click();
        child<QToolButton>(d, u"transfers_down"_s)->click();
        // The arrows do not stop at the lower bound: from 1, two clicks give 0 and then -1. The
        // value stays in the field and the error under it states the bound.
        QCOMPARE(d.state().transfersText, u"-1"_s);
        QCOMPARE(d.fieldErrorText(u"transfers"_s), AppLocalizations::of().jobFieldWholeNumberAtLeast(u"1"_s));
        transfers->setText(u"abc"_s);
        // With a text that is no number the arrows have nothing to count from, so they leave it as
        // it is.
        child<QToolButton>(d, u"transfers_up"_s)->click();
        QCOMPARE(transfers->text(), u"abc"_s);
        child<QLineEdit>(d, u"retries"_s)->setText(u"2.5"_s);
        QVERIFY(!d.fieldErrorText(u"retries"_s).isEmpty());
        // The flags field is checked like the number fields: setting the remote control address
        // here gives an error.
        child<QLineEdit>(d, u"customFlags"_s)->setText(u"--rc-addr :1"_s);
        QVERIFY(!d.fieldErrorText(u"customFlags"_s).isEmpty());
        // Set in the state while the page still shows the one-way rows. Restore Default must put
        // back the numbers and empty the flags but keep the direction and resync, so the resync
        // row appears once the page is rebuilt.
        d.state().config.syncDirection = 1;
        d.state().config.resyncEnabled = true;
        CustomFilledButton *restore = child<CustomFilledButton>(d, u"restoreDefault"_s);
        restore->click();
        QTRY_VERIFY(d.page()->findChild<QCheckBox *>(u"resyncEnabled"_s));
        QCOMPARE(d.state().transfersText, u"4"_s);
        QCOMPARE(d.state().retriesText, u"3"_s);
        QVERIFY(d.state().config.customFlags.isEmpty());
        QVERIFY(d.state().config.resyncEnabled);
        QVERIFY(d.fieldErrorText(u"transfers"_s).isEmpty());
    }

    // Filtering: own patterns once each, at the end of Others; ticking and
    // removing them.
    void filterStepTreeAndPatterns()
    {
        JobDialog d(JobDialogMode::add, JobDialogType::copy, std::nullopt, 0, {}, _host.get());
        d.tapStep(JobEditorState::filtering);
        FilterTreeView *tree = d.filterTree();
        QVERIFY(tree);
        // The seventh item, index 6, is Others, the parent of the user's own patterns.
        QCOMPARE(tree->topLevelItemCount(), 7);
        QCOMPARE(tree->topLevelItem(4)->checkState(0), Qt::Checked);
        auto *pattern = child<QLineEdit>(d, u"newPattern"_s);
        // Three entries make two patterns: the second is *.iso again once its spaces are trimmed,
        // so it is not added.
        for (const QString &p : {u"*.iso"_s, u"  *.iso "_s, u"/.git/"_s}) {
            pattern->setText(p);
            child<CustomFilledButton>(d, u"addPattern"_s)->click();
        }
        QCOMPARE(d.state().othersNode->children.size(), 2);
        QVERIFY(pattern->text().isEmpty());
        QVERIFY(tree->topLevelItem(6)->isExpanded());
        // A tap on the pattern's box ticks it and makes Others partly ticked.
        QTreeWidgetItem *iso = tree->itemFor(d.state().othersNode->children[0].get());
        // Its remove button is a red icon.
        auto *remove = qobject_cast<QToolButton *>(tree->itemWidget(iso, 1));
        QVERIFY(remove);
        QVERIFY(redPixels(remove) > 10);
        // One of the two patterns is now ticked, which is why their parent is partly ticked rather
        // than checked.
        iso->setCheckState(0, Qt::Checked);
        QCOMPARE(tree->topLevelItem(6)->checkState(0), Qt::PartiallyChecked);
        auto config = d.state().buildConfig();
        QVERIFY(config);
        // excludeRules lists the user's patterns whether ticked or not; a ticked one is also named
        // in excludeRulesEnabled.
        QCOMPARE(config->excludeRules, (QStringList{u"*.iso"_s, u"/.git/"_s}));
        QVERIFY(config->excludeRulesEnabled.contains(u"*.iso"_s));
        // Removing the ticked pattern drops it from both lists.
        tree->remove(d.state().othersNode->children[0]);
        config = d.state().buildConfig();
        QCOMPARE(config->excludeRules, QStringList{u"/.git/"_s});
        QVERIFY(!config->excludeRulesEnabled.contains(u"*.iso"_s));
        // A limit keeps its text while unticked; a bad one is shown only ticked.
        child<QLineEdit>(d, u"maxSize"_s)->setText(u"big"_s);
        QVERIFY(d.fieldErrorText(u"maxSize"_s).isEmpty());
        child<QCheckBox>(d, u"maxSizeEnabled"_s)->setChecked(true);
        QCOMPARE(d.fieldErrorText(u"maxSize"_s), AppLocalizations::of().jobFieldMaxSizeInvalid());
    }

    // The scheduling step: Simulate only while on; a field that does not
    // parse keeps its text and shows its error, and nothing is previewed;
    // the preview fills the tabs, the calendar and the table.
    void schedulingStepPreview()
    {
        // The preview starts from the current time, so a fixed clock, 20 November 2026 at 10:00,
        // makes the months and run times below predictable.
        FakeClock clock(QDateTime(QDate(2026, 11, 20), QTime(10, 0)));
        Clock::install(&clock);
        // The installed clock is a local object. The guard takes it out again even when a failed
        // check returns early, so later tests do not reach a dead one.
        const auto restore = qScopeGuard([] { Clock::install(nullptr); });
        JobDialog d(JobDialogMode::add, JobDialogType::sync, std::nullopt, 0, {}, _host.get());
        d.tapStep(JobEditorState::scheduling);
        SchedulingWidget *w = d.schedulingWidget();
        QVERIFY(!w->simulateButton()->isEnabledState());
        // Before any preview the tabs carry bare month numbers, counted from the clock's month
        // across the turn of the year. After Simulate they include the year.
        QCOMPARE(w->timeTable()->monthTabLabels(), (QStringList{u"11"_s, u"12"_s, u"01"_s}));
        w->enableBox()->setChecked(true);
        QVERIFY(d.state().config.enableScheduling);
        QVERIFY(w->simulateButton()->isEnabledState());
        // A letter cannot be typed; a list beyond the bounds neither.
        auto *hours = child<QLineEdit>(d, u"hours"_s);
        QTest::keyClicks(hours, u"1-5"_s);
        // The key 6 would make 1-56, beyond the last hour of the day, and x is no digit, so both
        // are refused.
        QTest::keyClicks(hours, u"6x"_s);
        QCOMPARE(hours->text(), u"1-5"_s);
        hours->setText(u"2"_s);
        child<QLineEdit>(d, u"minutes"_s)->setText(u"20"_s);
        // An unfinished range may stand in the field while it is being typed, but it does not
        // parse as a schedule.
        child<QLineEdit>(d, u"daysOfMonth"_s)->setText(u"1,5-"_s);
        w->simulateButton()->click();
        QCOMPARE(child<QLineEdit>(d, u"daysOfMonth"_s)->text(), u"1,5-"_s);
        // Errors are asked for by field position: 0 is minutes, 1 is hours and 3 is days of the
        // month. Only the field at fault shows one.
        QCOMPARE(w->fieldError(3), AppLocalizations::of().batchScheduleFieldInvalid());
        QCOMPARE(w->fieldError(1), QString());
        QVERIFY(d.state().runTimes.isEmpty());
        // Mended, the error goes at once; Simulate then previews.
        child<QLineEdit>(d, u"daysOfMonth"_s)->setText(QString());
        QCOMPARE(w->fieldError(3), QString());
        w->simulateButton()->click();
        // At 10:00 the run at 02:20 has already passed for that day, so the first one falls on 21
        // November. For the same reason the calendar below marks the 30th but not the 20th.
        QCOMPARE(d.state().runTimes.first(), QDateTime(QDate(2026, 11, 21), QTime(2, 20)));
        QCOMPARE(w->timeTable()->monthTabLabels(), (QStringList{u"2026-11"_s, u"2026-12"_s, u"2027-01"_s}));
        QCOMPARE(w->timeTable()->runTable()->item(0, 1)->text(), u"2026-11-21 02:20"_s);
        QVERIFY(w->timeTable()->calendar()->hasRunOn(QDate(2026, 11, 30)));
        QVERIFY(!w->timeTable()->calendar()->hasRunOn(QDate(2026, 11, 20)));
        // Choosing the third tab moves the focus to the first day of that month, and the calendar
        // follows.
        w->timeTable()->tapMonthTab(2);
        QCOMPARE(d.state().focusedDay, QDate(2027, 1, 1));
        QCOMPARE(w->timeTable()->calendar()->monthShown(), 1);
    }

    // Save: a new sync job with a schedule, reopened and changed; refusals
    // leave the dialog open and the store as it was.
    void saveNewJobThenEditIt()
    {
        DbFolderFixture fx;
        int refreshed = 0;
        auto *d = new JobDialog(JobDialogMode::add, JobDialogType::sync, std::nullopt, 0, [&] { ++refreshed; },
                                _host.get());
        QSignalSpy closed(d, &JobDialog::closed);
        d->state().name = u"Nightly"_s;
        d->state().config.enableScheduling = true;
        // Two faults at once, the minutes here and the checkers count below. The schedule is
        // reported first; the count comes up only after the minutes have been mended.
        d->state().config.minutes = u"x"_s;
        // The spaces are trimmed on the way to the store, where the hours read 3.
        d->state().config.hours = u" 3 "_s;
        d->state().checkersText = u"0"_s;
        awaitTask(d->save());
        // A schedule field that does not parse: shown at it, on its step,
        // as typed; nothing stored.
        QCOMPARE(d->state().currentStep(), int(JobEditorState::scheduling));
        QCOMPARE(d->schedulingWidget()->fieldError(0), AppLocalizations::of().batchScheduleFieldInvalid());
        QCOMPARE(d->state().config.minutes, u"x"_s);
        QCOMPARE(fx.sql(u"SELECT id FROM job"_s).size(), 0);
        // Empty minutes are valid and mean every minute. The schedule as a whole is not empty,
        // because the hours are still set.
        d->state().config.minutes.clear();
        awaitTask(d->save());
        // Bad count: shown at its field, on its step; nothing stored.
        QCOMPARE(d->state().currentStep(), int(JobEditorState::advanced));
        QVERIFY(!d->fieldErrorText(u"numEqualityCheckers"_s).isEmpty());
        QCOMPARE(fx.sql(u"SELECT id FROM job"_s).size(), 0);
        d->state().checkersText = u"8"_s;
        awaitTask(d->save());
        // Closed and refreshed exactly once: the two refused saves before it did neither.
        QCOMPARE(closed.size(), 1);
        QCOMPARE(refreshed, 1);
        const auto rows = fx.sql(u"SELECT id, type, title, srcPath, configJson FROM job"_s);
        QCOMPARE(rows.size(), 1);
        const qint64 id = rows[0].value(u"id"_s).toLongLong();
        QCOMPARE(rows[0].value(u"type"_s).toLongLong(), qint64(Job::syncType));
        const auto config = JobConfig::fromJson(rows[0].value(u"configJson"_s).toString());
        QVERIFY(config && config->enableScheduling);
        QCOMPARE(config->hours, u"3"_s);
        QCOMPARE(rows[0].value(u"srcPath"_s).toString(), u"/home/src"_s);
        delete d;

        // A second job may not take the name.
        {
            // The names are compared across job types: the stored job is a sync, this one a copy,
            // and the name is still refused.
            JobDialog other(JobDialogMode::add, JobDialogType::copy, std::nullopt, 0, {}, _host.get());
            other.state().name = u"Nightly"_s;
            awaitTask(other.save());
            QCOMPARE(JobDialog::lastErrorMessage(), AppLocalizations::of().jobNameAlreadyExists());
            other.state().name.clear();
            awaitTask(other.save());
            QCOMPARE(JobDialog::lastErrorMessage(), AppLocalizations::of().jobNameCannotBeEmpty());
            // Clears what the refusals may have left over the host before the editor is opened
            // again.
            closeDialogs(_host.get());
            QCOMPARE(fx.sql(u"SELECT id FROM job"_s).size(), 1);
        }

        // Reopened: the saved values come back; the change is saved in place.
        const Job saved = awaitTask(Job::get(id));
        JobDialog edit(JobDialogMode::edit, JobDialogType::sync, saved, 0, {}, _host.get());
        QCOMPARE(edit.title(), AppLocalizations::of().editJob());
        // A stored job is loaded after the constructor has returned, so its values are read only
        // once loading is done.
        QTRY_VERIFY(edit.isLoaded());
        QCOMPARE(edit.state().name, u"Nightly"_s);
        QCOMPARE(edit.state().config.hours, u"3"_s);
        // A job whose schedule is on gets its run times on opening, without a click on Simulate.
        QVERIFY(!edit.state().runTimes.isEmpty());
        edit.tapStep(JobEditorState::advanced);
        child<QLineEdit>(edit, u"transfers"_s)->setText(u"16"_s);
        edit.tapStep(JobEditorState::scheduling);
        // Going through another step and changing a field there must not lose the hours.
        QCOMPARE(child<QLineEdit>(edit, u"hours"_s)->text(), u"3"_s);
        awaitTask(edit.save());
        const auto after = fx.sql(u"SELECT id, configJson FROM job"_s);
        QCOMPARE(after.size(), 1);
        // Still one row with the same id: the edit updated the job instead of adding another.
        QCOMPARE(after[0].value(u"id"_s).toLongLong(), id);
        QCOMPARE(JobConfig::fromJson(after[0].value(u"configJson"_s).toString())->transfers, 16);
    }

    // A schedule field that does not parse is never emptied (an empty field
    // means every value): Save is refused, each such field shows its own
    // error under it with its text as typed, and nothing is stored until
    // every field parses. An empty schedule that is on is refused with the
    // alert.
    void unparsedScheduleFieldsStopTheSave_data()
    {
        QTest::addColumn<QString>("minutes");
        QTest::addColumn<QString>("hours");
        // Positions of the fields that must show an error, 0 for minutes and 1 for hours. The
        // others of the five must show none.
        QTest::addColumn<QList<int>>("bad");
        QTest::newRow("range not finished") << u"5-"_s << u"3"_s << QList<int>{0};
        QTest::newRow("every five minutes, cron style") << u"*/5"_s << u"3"_s << QList<int>{0};
        QTest::newRow("minute beyond the hour") << u"75"_s << u"3"_s << QList<int>{0};
        // Both numbers are within the hour, but a range from 30 to 10 holds no minute, so it
        // counts as not parsed.
        QTest::newRow("range that selects nothing") << u"30-10"_s << u"3"_s << QList<int>{0};
        QTest::newRow("both fields") << u"5,"_s << u"1-5/"_s << QList<int>{0, 1};
    }
    void unparsedScheduleFieldsStopTheSave()
    {
        QFETCH(QString, minutes);
        QFETCH(QString, hours);
        QFETCH(QList<int>, bad);
        DbFolderFixture fx;
        auto *d = new JobDialog(JobDialogMode::add, JobDialogType::copy, std::nullopt, 0, {}, _host.get());
        // Deletes the dialog on an early return too, when a check in the middle fails.
        const auto done = qScopeGuard([d] { delete d; });
        d->state().name = u"Nightly"_s;
        d->tapStep(JobEditorState::scheduling);
        d->schedulingWidget()->enableBox()->setChecked(true);
        const std::array<QString, 2> names{u"minutes"_s, u"hours"_s};
        // The text is set whole instead of typed, so it gets into the field without passing the
        // check of each key.
        child<QLineEdit>(*d, names[0])->setText(minutes);
        child<QLineEdit>(*d, names[1])->setText(hours);
        // Saving from another step shows that the refusal leads back to Scheduling with both texts
        // still as typed.
        d->tapStep(JobEditorState::storage);
        awaitTask(d->save());
        QCOMPARE(d->state().currentStep(), int(JobEditorState::scheduling));
        QCOMPARE(child<QLineEdit>(*d, names[0])->text(), minutes);
        QCOMPARE(child<QLineEdit>(*d, names[1])->text(), hours);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(d->schedulingWidget()->fieldError(i),
                     bad.contains(i) ? AppLocalizations::of().batchScheduleFieldInvalid() : QString());
        QCOMPARE(fx.sql(u"SELECT id FROM job"_s).size(), 0);
        // This refusal is shown at the fields alone, with no dialog over the window.
        QVERIFY(!DialogHost::topDialog(_host.get()));

        // Mended, the errors go as the fields change; then it saves as typed.
        child<QLineEdit>(*d, names[0])->setText(u"5"_s);
        child<QLineEdit>(*d, names[1])->setText(u"3"_s);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(d->schedulingWidget()->fieldError(i), QString());
        awaitTask(d->save());
        const auto rows = fx.sql(u"SELECT configJson FROM job"_s);
        QCOMPARE(rows.size(), 1);
        const auto config = JobConfig::fromJson(rows[0].value(u"configJson"_s).toString());
        QVERIFY(config && config->enableScheduling);
        QCOMPARE(config->minutes, u"5"_s);
        QCOMPARE(config->hours, u"3"_s);
    }

    void emptyScheduleIsRefusedWithTheAlert()
    {
        DbFolderFixture fx;
        JobDialog d(JobDialogMode::add, JobDialogType::copy, std::nullopt, 0, {}, _host.get());
        d.state().name = u"Nightly"_s;
        d.state().config.enableScheduling = true;
        // Scheduling is on while all fields are empty, so no single field is at fault and the
        // refusal comes as a dialog. The check asks for its presence and some labels, not for its
        // wording.
        awaitTask(d.save());
        QDialog *alert = DialogHost::topDialog(_host.get());
        QVERIFY(alert);
        QVERIFY(!alert->findChildren<QLabel *>().isEmpty());
        QCOMPARE(fx.sql(u"SELECT id FROM job"_s).size(), 0);
    }

    // A sync or copy opened from the ribbon with the other panel empty has
    // no destination, and every run of it would be refused: Save (and Save
    // to Jobs) asks for the missing side on the storage step and stores
    // nothing; once it is chosen, the job saves.
    void saveAsksForAMissingSide_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        // The message expected for the side that is asked for; with both sides absent it is the
        // one for the source.
        QTest::addColumn<QString>("asked");
        const AppLocalizations &l = AppLocalizations::of();
        const int add = int(JobDialogMode::add);
        QTest::newRow("copy without destination") << add << int(JobDialogType::copy) << u"/"_s << QString()
                                                  << l.jobSaveNeedsDestination();
        QTest::newRow("sync without destination") << add << int(JobDialogType::sync) << u"/"_s << QString()
                                                  << l.jobSaveNeedsDestination();
        QTest::newRow("move without source") << add << int(JobDialogType::move) << QString() << u"/"_s
                                             << l.jobSaveNeedsSource();
        QTest::newRow("neither: the source first") << add << int(JobDialogType::sync) << QString() << QString()
                                                   << l.jobSaveNeedsSource();
        // The one-time editor has no Save, so this row takes the way through Save to Jobs.
        QTest::newRow("one-time copy saved to jobs") << int(JobDialogMode::oneTime) << int(JobDialogType::copy)
                                                     << u"/"_s << QString() << l.jobSaveNeedsDestination();
    }
    void saveAsksForAMissingSide()
    {
        QFETCH(int, mode);
        QFETCH(int, type);
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(QString, asked);
        DbFolderFixture fx;
        const bool oneTime = JobDialogMode(mode) == JobDialogMode::oneTime;
        JobDialog d(JobDialogMode(mode), JobDialogType(type), std::nullopt, 0, {}, _host.get());
        QSignalSpy closed(&d, &JobDialog::closed);
        // An empty string in the data table stands for a side that was not chosen, which the state
        // holds as no value at all.
        const auto side = [](const QString &remote) {
            return remote.isEmpty() ? std::nullopt : std::optional<QString>(remote);
        };
        d.state().name = u"Nightly"_s;
        d.state().places.source = side(source);
        d.state().places.target = side(target);
        // Starts from the last step so that the jump back to the storage step is a real change.
        d.tapStep(d.state().shownSteps().last());
        // The two ways differ: save() stores the job itself, while saveToJobs() only opens the
        // prompt for a name, and storing waits for that name.
        const auto saving = [&] {
            if (oneTime)
                d.saveToJobs();
            else
                awaitTask(d.save());
        };
        saving();
        QCOMPARE(JobDialog::lastErrorMessage(), asked);
        QCOMPARE(d.state().currentStep(), int(JobEditorState::storage));
        // The places are checked before the name is asked for, so the prompt must not have opened.
        QVERIFY(!d.window()->findChild<QDialog *>(u"saveToJobsDialog"_s));
        closeDialogs(_host.get());
        QCOMPARE(fx.sql(u"SELECT id FROM job"_s).size(), 0);
        // A refused save leaves the editor open.
        QCOMPARE(closed.size(), 0);

        d.state().places.source = u"/"_s;
        d.state().places.sourcePath = u"/home/src"_s;
        d.state().places.target = u"/"_s;
        d.state().places.targetPath = u"/home/dst"_s;
        saving();
        // With both sides set the prompt is open now; giving the name stores the job and closes
        // the editor.
        if (oneTime)
            QVERIFY(awaitTask(d.saveToJobsWithName(u"Nightly"_s)));
        QCOMPARE(fx.sql(u"SELECT id FROM job"_s).size(), 1);
        QCOMPARE(closed.size(), 1);
    }

    // Save to Jobs: a name in use keeps the prompt open; a free one stores
    // the job, closes the editor and opens the job manager on that job over
    // the window the editor was opened from.
    void saveToJobsChecksTheName()
    {
        DbFolderFixture fx;
        // Takes the name beforehand, so that the first answer to the prompt collides with it.
        Job existing;
        existing.setTitle(u"Taken"_s);
        existing.setType(Job::copyType);
        awaitTask(Job::insert(existing));
        // Without an installed opener the editor could not bring up the job manager after storing.
        JobManager::installOpener();
        // Guarded pointers to the editor and its window turn null once these are deleted, which is
        // what the wait for the closed editor looks at.
        QPointer<JobDialog> d = JobDialog::show(_host.get(), JobDialogMode::oneTime, JobDialogType::copy);
        QVERIFY(d);
        QPointer<QWidget> editorWindow = d->window();
        d->saveToJobs();
        QVERIFY(d->window()->findChild<QDialog *>(u"saveToJobsDialog"_s));
        // False means nothing was stored, and the prompt stays open for another name.
        QVERIFY(!awaitTask(d->saveToJobsWithName(u"Taken"_s)));
        QVERIFY(d->window()->findChild<QDialog *>(u"saveToJobsDialog"_s));
        QVERIFY(awaitTask(d->saveToJobsWithName(u"Fresh"_s)));
        QTRY_VERIFY(!editorWindow); // closed and gone
        QDialog *manager = DialogHost::topDialog(_host.get());
        QVERIFY(manager);
        QCOMPARE(manager->objectName(), u"jobManagerWindow"_s);
        QVERIFY(manager->isVisible());
        auto *view = manager->findChild<JobManager *>();
        QVERIFY(view);
        // The selected id is looked up in the store, which proves that the manager stands on the
        // new job and not on the one named Taken.
        const Job stored = awaitTask(Job::get(view->selectedJobId()));
        QCOMPARE(stored.title(), std::optional<QString>(u"Fresh"_s));
        QCOMPARE(stored.type(), std::optional<qint64>(Job::copyType));
    }

    // Dry run hands the jobs over without storing them: one per extra
    // destination, then the main job; a move job is type 5.
    void dryRunHandsOverTransientJobs()
    {
        DbFolderFixture fx;
        QList<Job> handed;
        // Collects the jobs with the extra ones first and the main one last.
        JobDialog::hooks().dryRun = [&](QWidget *, Job main, QList<Job> extras) {
            handed = extras;
            handed.append(main);
        };
        JobDialog d(JobDialogMode::add, JobDialogType::move, std::nullopt, 0, {}, _host.get());
        // An extra destination is set on a move job. Only the main job is handed over below, since
        // a move does not go to several places.
        d.state().extraDestinations.append({u"cloud"_s, u"x"_s, std::nullopt});
        d.goNext();
        QVERIFY(d.button(u"dryRun"_s)->isEnabledState());
        d.dryRun();
        QCOMPARE(handed.size(), 1);
        QCOMPARE(handed[0].type(), std::optional<qint64>(Job::moveType));
        // The job has no id because it never went through the store.
        QVERIFY(!handed[0].id());
        QCOMPARE(fx.sql(u"SELECT id FROM job"_s).size(), 0);
    }

    // The ribbon's commands open the editor once the opener is installed.
    void ribbonOpenerOpensTheEditor()
    {
        JobDialog::installOpener();
        MainMenuOpeners::instance().jobDialog(_host.get(), JobDialogMode::oneTime, JobDialogType::sync, 0);
        QDialog *top = DialogHost::topDialog(_host.get());
        QVERIFY(top);
        auto *editor = top->findChild<JobDialog *>();
        QVERIFY(editor);
        QCOMPARE(editor->title(), AppLocalizations::of().sync());
        editor->button(u"cancel"_s)->click();
        // Polled, since the dialog may go only after the click has returned.
        QTRY_VERIFY(!DialogHost::topDialog(_host.get()));
        // A delete job has no editor.
        Job del;
        del.setId(5);
        del.setTitle(u"Clean"_s);
        del.setType(Job::deleteType);
        // Asking for sync does not help here: the stored job's own type decides, so show() returns
        // null and no window is left behind.
        QVERIFY(!JobDialog::show(_host.get(), JobDialogMode::edit, JobDialogType::sync, del));
        QVERIFY(!DialogHost::topDialog(_host.get()));
        // The opener is shared by the whole process and cleanup() does not reset it.
        MainMenuOpeners::instance().jobDialog = nullptr;
    }

    // Enter in the editor goes on, from its name field too: to the next
    // step, and on the last one it saves the job and closes the editor.
    void enterGoesOnAndSavesOnTheLastStep()
    {
        DbFolderFixture fx;
        JobDialog::installOpener();
        // Removes the opener on an early return as well, so a failed check here does not affect
        // later tests.
        const auto uninstall = qScopeGuard([] { MainMenuOpeners::instance().jobDialog = nullptr; });
        MainMenuOpeners::instance().jobDialog(_host.get(), JobDialogMode::add, JobDialogType::sync, 0);
        QDialog *top = DialogHost::topDialog(_host.get());
        QVERIFY(top);
        // Saving on the last step closes and deletes the editor. The guarded pointer lets the loop
        // and the final check notice that.
        QPointer<JobDialog> editor = top->findChild<JobDialog *>();
        QVERIFY(editor);
        // Keys sent to the window reach the widget in focus, so the window has to be on screen
        // first.
        QVERIFY(QTest::qWaitForWindowExposed(top));
        // (The field holds a proposed name, which the user replaces.)
        QCOMPARE(QApplication::focusWidget(), child<QLineEdit>(*editor, u"jobName"_s));
        // Selecting the proposed name makes the first key replace it instead of adding to it.
        child<QLineEdit>(*editor, u"jobName"_s)->selectAll();
        TarnTest::typeInto(top->windowHandle(), u"Nightly"_s);
        QCOMPARE(editor->state().name, u"Nightly"_s);
        QList<int> steps{editor->state().currentStep()};
        // Presses Enter until no step follows. Each press must change the step, or the loop would
        // fail at once instead of running on.
        while (editor && editor->state().hasNext()) {
            QTest::keyClick(top->windowHandle(), Qt::Key_Return);
            QVERIFY(editor->state().currentStep() != steps.last());
            steps << editor->state().currentStep();
        }
        // As many stops as shown steps: Enter skipped none. Nothing has been stored up to this
        // point.
        QCOMPARE(steps.size(), editor->state().shownSteps().size());
        QCOMPARE(fx.sql(u"SELECT id FROM job"_s).size(), 0);
        QTest::keyClick(top->windowHandle(), Qt::Key_Return);
        QTRY_COMPARE(fx.sql(u"SELECT title FROM job"_s).size(), 1);
        QCOMPARE(fx.sql(u"SELECT title FROM job"_s).first().value(u"title"_s).toString(), u"Nightly"_s);
        QTRY_VERIFY(!editor);
    }

    // The read-only schedule information dialog follows its month tabs.
    void schedulingDialogSelectsMonths()
    {
        SchedulePreview p;
        p.months = {QDate(2026, 11, 1), QDate(2026, 12, 1)};
        p.years = {QDate(2026, 1, 1)};
        p.runTimes = {QDateTime(QDate(2026, 11, 3), QTime(1, 0)), QDateTime(QDate(2026, 12, 3), QTime(1, 0))};
        p.focusedDay = p.months[0];
        int reported = -1;
        // The five fields agree with the run times given above: minute 0, hour 1, day 3 is 01:00
        // on 3 November and on 3 December.
        SchedulingDialog *dlg = SchedulingDialog::show(_host.get(), {u"0"_s, u"1"_s, u""_s, u"3"_s, u""_s}, p,
                                                       [&](int i) { reported = i; });
        QCOMPARE(dlg->timeTable()->monthTabLabels(), (QStringList{u"11"_s, u"12"_s}));
        dlg->timeTable()->tapMonthTab(1);
        QCOMPARE(reported, 1);
        QCOMPARE(dlg->focusedDay(), QDate(2026, 12, 1));
        // The December run is still the second row, so the table lists the runs of both months and
        // is not narrowed to the chosen tab.
        QCOMPARE(dlg->timeTable()->runTable()->item(1, 1)->text(), u"2026-12-03 01:00"_s);
    }
    // A stored sync job whose configuration text names other places than
    // its row (an export file edited by hand, or a store written that way):
    // the editor shows the row's places, the ones its runs use, and its dry
    // run takes them; saved unchanged, the job keeps them and its run by the
    // job manager writes and deletes there only. The folders the text named
    // stay byte for byte.
    void aJobKeepsTheStoredPlacesThroughEditorAndRun_data()
    {
        // Each flag says which place the configuration text names differently from the row. The
        // row itself names src and dst in all three cases.
        QTest::addColumn<bool>("otherSource");
        QTest::addColumn<bool>("otherDestination");
        QTest::newRow("the destination") << false << true;
        QTest::newRow("the source") << true << false;
        QTest::newRow("both") << true << true;
    }
    void aJobKeepsTheStoredPlacesThroughEditorAndRun()
    {
        QFETCH(bool, otherSource);
        QFETCH(bool, otherDestination);
        using DiskTree::kFolder;
        DbFolderFixture fx;
        RunningFakeClock clock(QDateTime(QDate(2026, 1, 5), QTime(9, 0)), 5.0);
        ClockOverride useClock(&clock);
        RcloneServer rclone;
        QVERIFY(rclone.start());
        selectConnection(rclone.address(), rclone.user(), rclone.password());
        // Declared after the server, so it runs before the server goes away: registered jobs get
        // up to 20 seconds to finish while rclone still answers, and only then are the monitor and
        // the connection reset.
        const auto reset = qScopeGuard([] {
            QTRY_COMPARE_WITH_TIMEOUT(JobStatusNotifier::instance().registeredJobCount(), 0, 20000);
            resetJobMonitor();
            ConnectionController::resetInstance();
        });
        QTemporaryDir dir;
        const QString src = dir.filePath(u"src"_s), dst = dir.filePath(u"dst"_s);
        const QString otherSrc = dir.filePath(u"other-src"_s), otherDst = dir.filePath(u"other-dst"_s);
        const DiskTree::Tree source{{u"a.txt"_s, "alpha"}, {u"b"_s, kFolder}, {u"b/c.txt"_s, "gamma"}};
        // The decoy has a file b/c.txt like the source but with other content. A run that reads
        // from or writes to the wrong folder therefore changes a snapshot, not just a file name.
        const DiskTree::Tree decoy{{u"keep.txt"_s, "named by the text only"}, {u"b"_s, kFolder},
                                   {u"b/c.txt"_s, "the decoy's own"}};
        QVERIFY(DiskTree::write(src, source));
        // A file the source lacks. The sync has to delete it here, which shows that deletion
        // happens in the row's destination.
        QVERIFY(DiskTree::write(dst, {{u"old.txt"_s, "not in the source"}}));
        QVERIFY(DiskTree::write(otherSrc, decoy));
        QVERIFY(DiskTree::write(otherDst, decoy));

        const QJsonObject text{{u"source"_s, u"/"_s},
                               {u"sourcePath"_s, otherSource ? otherSrc : src},
                               {u"target"_s, u"/"_s},
                               {u"targetPath"_s, otherDestination ? otherDst : dst},
                               {u"createEmptyDir"_s, true}};
        Job j;
        j.setTitle(u"Mirror"_s);
        j.setType(Job::syncType);
        j.setSrcRemote(u"/"_s);
        j.setSrcPath(src);
        j.setDstRemote(u"/"_s);
        j.setDstPath(dst);
        j.setConfigJson(QString::fromUtf8(QJsonDocument(text).toJson(QJsonDocument::Compact)));
        // The manager below is created for this connection name, so the job must be stored under
        // it.
        j.setConnectionName(ConnectionController::instance().selectedConnection()->displayName);
        j.setIsChildJob(u"false"_s);
        const qint64 id = awaitTask(Job::insert(j));
        // Reads the columns straight from the table, so the comparison does not depend on how Job
        // turns a row into places.
        const auto storedPlaces = [&] {
            return fx.sql(u"SELECT srcRemote, srcPath, dstRemote, dstPath FROM job WHERE id = ?"_s, {id});
        };
        const auto placesBefore = storedPlaces();

        // Opened: the storage step shows the row's places; the dry run gets them.
        QList<Job> handed;
        JobDialog::hooks().dryRun = [&](QWidget *, Job main, QList<Job>) { handed = {main}; };
        JobDialog edit(JobDialogMode::edit, JobDialogType::sync, awaitTask(Job::get(id)), 0, {}, _host.get());
        QTRY_VERIFY(edit.isLoaded());
        edit.tapStep(JobEditorState::storage);
        // Row 0 of the storage step is the source and row 1 the destination.
        const auto shown = [&](int row) {
            return edit.page()->findChild<QWidget *>(u"location%1"_s.arg(row))->findChild<QLabel *>(u"locationText"_s)->text();
        };
        QCOMPARE(shown(0), src);
        QCOMPARE(shown(1), dst);
        edit.dryRun();
        QCOMPARE(handed.size(), 1);
        QCOMPARE(handed[0].srcPath(), src);
        QCOMPARE(handed[0].dstPath(), dst);

        // Saved unchanged, then run by the job manager.
        awaitTask(edit.save());
        clock.run();
        // Watched from before the start, so a run that ends quickly is not missed.
        QSignalSpy completed(&JobRunner::instance(), &JobRunner::runCompleted);
        auto screen = makeScreen();
        JobManagerNotifier manager(j.connectionName(), id);
        // The selected job is dereferenced next, so loading has to be finished first.
        awaitTask(manager.load());
        QVERIFY(awaitTask(manager.run(*manager.state()->selectedJob(), {}, screen.get())));
        QTRY_VERIFY_WITH_TIMEOUT(!completed.isEmpty(), 20000);
        // The destination equals the source in full: b/c.txt has arrived and old.txt is gone. The
        // three snapshots after it show that nothing else was touched.
        QCOMPARE(DiskTree::snapshot(dst), source);
        QCOMPARE(DiskTree::snapshot(src), source);
        QCOMPARE(DiskTree::snapshot(otherSrc), decoy);
        QCOMPARE(DiskTree::snapshot(otherDst), decoy);

        // The row kept its places, and its text now repeats them.
        QCOMPARE(storedPlaces(), placesBefore);
        const QJsonObject saved =
            QJsonDocument::fromJson(awaitTask(Job::get(id)).configJson().value_or(QString()).toUtf8()).object();
        QCOMPARE(saved.value(u"sourcePath"_s).toString(), src);
        QCOMPARE(saved.value(u"targetPath"_s).toString(), dst);
    }

    // A one-time copy to two extra destinations starts three runs by a real
    // rclone and stores no job.
    void oneTimeRunStartsEveryDestinationAndStoresNothing()
    {
        DbFolderFixture fx;
        RcloneServer rclone;
        QVERIFY(rclone.start());
        selectConnection(rclone.address(), rclone.user(), rclone.password());
        // Runs before the server is destroyed, as it is declared later. Resetting while a job is
        // still registered would pull the notifier away from a run in progress.
        const auto reset = qScopeGuard([] {
            QTRY_COMPARE_WITH_TIMEOUT(JobStatusNotifier::instance().registeredJobCount(), 0, 20000);
            JobStatusNotifier::resetInstance();
            ConnectionController::resetInstance();
        });
        QTemporaryDir dir;
        QDir().mkpath(dir.filePath(u"a"_s));
        QFile f(dir.filePath(u"a/one.txt"_s));
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("content") == 7);
        f.close();
        JobDialog d(JobDialogMode::oneTime, JobDialogType::copy, std::nullopt, 0, {}, _host.get());
        d.state().places.source = u"/"_s;
        d.state().places.sourcePath = dir.filePath(u"a"_s);
        d.state().places.target = u"/"_s;
        d.state().places.targetPath = dir.filePath(u"b"_s);
        // Two extra destinations beside the main one, b, make the three runs expected below.
        for (const QString &extra : {u"c"_s, u"d"_s})
            d.state().extraDestinations.append({u"/"_s, dir.filePath(extra), std::nullopt});
        // Both spies are set up before the run, which may start jobs and close the dialog before
        // awaitTask returns.
        QSignalSpy accepted(&JobRunner::instance(), &JobRunner::runAccepted);
        QSignalSpy closed(&d, &JobDialog::closed);
        awaitTask(d.run());
        // The editor closes without waiting for the copies, which is why the accepted runs and the
        // files are polled afterwards.
        QCOMPARE(closed.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 3, 20000);
        // The content of the folder is copied, not the folder itself, so the file lands at
        // b/one.txt and not at b/a/one.txt.
        for (const QString &to : {u"b"_s, u"c"_s, u"d"_s})
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath(to + u"/one.txt"_s)), 20000);
        QCOMPARE(fx.sql(u"SELECT id FROM job"_s).size(), 0);
        // The runs leave their trace in the history alone: three rows there and none in the job
        // table.
        const auto runs = fx.sql(u"SELECT jobId FROM history ORDER BY id"_s);
        QCOMPARE(runs.size(), 3);
    }
};

TARN_TEST_MAIN(TestJobDialog)
#include "test_job_dialog.moc"
