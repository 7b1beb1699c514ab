/*
 * Drives the batch designer dialog the way a user would, through its buttons, keys and fields, and
 * then compares the dialog's state with the jobs stored in the database. Each test starts from a
 * fresh host window, set up in init(), and cleanup() closes whatever dialogs are left before the
 * host goes away. Saving and closing can stop at a question dialog, so the tests wait for it by
 * object name, answer it and then wait for the outcome. Database work is asynchronous: awaitTask()
 * finishes a task in place, while eventually() polls for effects in the user interface.
 */
#include "../../db/db_test_util.h"
#include "controller/batch/stored_batch_jobs.h"
#include "test_env.h"
#include "controller/seen_errors.h"

#include "controller/batch/batch_designer_state.h"
#include "controller/connection_controller.h"
#include "l10n/localization_scope.h"
#include "db/batch_job.h"
#include "util/clock.h"
#include "view/batch/batch_designer_dialog.h"
#include "view/batch/batch_step_card.h"
#include "view/components/custom_buttons.h"
#include "view/components/dialog_host.h"
#include "view/components/snack_bar.h"
#include "view/jobs/scheduling_widget.h"
#include "view/theme/app_theme.h"

#include <QAction>
#include <QCheckBox>
#include <QScopeGuard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;

using namespace storedbatch;

namespace {
// The question dialog open over the designer, by its name.
QDialog *question(const QString &name)
{
    // Hidden dialogs are skipped, because a question that was answered may still exist as a widget
    // for a while. With no match the result is null, which callers also use to check that nothing
    // was asked.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible() && d->objectName() == name)
            return d;
    return nullptr;
}

// The buttons are found by object name and not by label, so this works in each language. A failed
// QVERIFY here records the failure but returns only from this helper; the calling test goes on.
void answer(QDialog *d, bool yes)
{
    QVERIFY(d);
    auto *b = d->findChild<QPushButton *>(yes ? u"yes"_s : u"no"_s);
    QVERIFY(b);
    b->click();
}

// Waits until `predicate` holds, running the event loop.
template <typename F>
bool eventually(F predicate, int ms = 5000)
{
    // Returns false on timeout instead of failing the test, so the result has to be checked
    // wherever the condition matters.
    return QTest::qWaitFor(predicate, ms);
}
} // namespace

class TestBatchDesigner : public QObject {
    Q_OBJECT
    std::unique_ptr<QWidget> _host;

    // Without a job the designer opens in create mode, with one for editing. Tests that outlive
    // the dialog hold the result in a QPointer, which turns null if the widget is deleted.
    BatchDesignerDialog *openDesigner(std::optional<BatchJob> job = std::nullopt, std::function<void()> onSaved = {})
    {
        return BatchDesignerDialog::open(_host.get(), std::move(job), std::move(onSaved));
    }
    // A deleted dialog counts as closed, and the null check has to come first.
    static bool isOpen(const QPointer<BatchDesignerDialog> &d) { return d && d->window()->isVisible(); }

private slots:
    void init()
    {
        _host = std::make_unique<QWidget>();
        _host->resize(1280, 800);
        _host->show();
        // The host must exist before it is published here; cleanup() takes it back before
        // destroying it, so the context does not keep a dangling pointer.
        MainPageContext::set(_host.get());
        ConnectionController::resetInstance();
    }
    void cleanup()
    {
        // The top dialog is looked up again on each pass, since closing one can uncover or delete
        // others.
        for (QDialog *d = DialogHost::topDialog(_host.get()); d; d = DialogHost::topDialog(_host.get())) {
            // A designer with changes asks before it closes: discard them.
            const auto *designer = d->findChild<BatchDesignerDialog *>();
            // Read before done(), after which the designer may no longer exist.
            const bool asks = designer && designer->state().hasChanges;
            d->done(0);
            QCoreApplication::processEvents();
            if (asks && eventually([] { return question(u"discardQuestion"_s) != nullptr; }))
                answer(question(u"discardQuestion"_s), true);
            // The QPointer covers both ways of closing: the dialog may be hidden or deleted while
            // the event loop runs.
            eventually([d = QPointer<QDialog>(d)] { return !d || !d->isVisible(); });
        }
        MainPageContext::set(nullptr);
        _host.reset();
    }

    // A new designer: title and one Create Folder step. Left untouched it
    // closes at once; once the user has changed something closing asks first.
    void newDesignerAsksBeforeClosing()
    {
        // The fixture comes first in each test, so that its database is in place before the
        // designer or a stored job needs it.
        DbFolderFixture fx;
        QPointer<BatchDesignerDialog> d = openDesigner();
        QCOMPARE(d->headerTitle(), AppLocalizations::of().createBatchJob());
        QCOMPARE(d->cards().size(), 1);
        QCOMPARE(d->cards().first()->step().id(), u"step1"_s);
        QCOMPARE(d->cards().first()->typeBox()->currentText(), u"Create Folder"_s);
        QVERIFY(!d->showsEmptyState());
        QCOMPARE(d->stepsTitle()->text(), AppLocalizations::of().stepsCount(1));
        d->findChild<QToolButton *>(u"closeIcon"_s)->click();
        QVERIFY(eventually([&] { return !isOpen(d); }));
        // Checked once the dialog is gone, when a question would have had its chance to appear.
        QVERIFY(!question(u"discardQuestion"_s));

        d = openDesigner();
        // Key events go through the field like real typing and also emit textEdited, which
        // setText() would not.
        QTest::keyClicks(d->findChild<QLineEdit *>(u"batchJobName"_s), u"Nightly"_s);
        d->findChild<QToolButton *>(u"closeIcon"_s)->click();
        QVERIFY(eventually([] { return question(u"discardQuestion"_s) != nullptr; }));
        answer(question(u"discardQuestion"_s), false);
        QVERIFY(eventually([] { return question(u"discardQuestion"_s) == nullptr; }));
        QVERIFY(isOpen(d));

        // Escape (any other close request) asks too, once the first question
        // has settled; Discard closes.
        QVERIFY(eventually([&] {
            // The key is pressed anew on each poll, because a press that comes while the first
            // question is still settling may have no effect.
            QTest::keyClick(d->window(), Qt::Key_Escape);
            return question(u"discardQuestion"_s) != nullptr;
        }));
        answer(question(u"discardQuestion"_s), true);
        QVERIFY(eventually([&] { return !isOpen(d); }));
        // Neither closing untouched nor discarding may leave a job behind.
        QVERIFY(awaitTask(BatchJob::getAll()).isEmpty());
    }

    // An unchanged saved job closes at once, also after edits of the five
    // schedule fields alone; a tab switch is no change either.
    void unchangedJobClosesAtOnce()
    {
        DbFolderFixture fx;
        const BatchJob job = storedJob(u"Saved"_s, {BatchStep(u"step1"_s, BatchStepType::sync)});
        QPointer<BatchDesignerDialog> d = openDesigner(job);
        QCOMPARE(d->headerTitle(), AppLocalizations::of().editBatchJob());
        d->selectTab(1);
        // Set after the tab switch, so one close covers both things that must not count as
        // changes.
        d->scheduleFields()[0]->setText(u"5"_s);
        d->cancelButton()->click();
        QVERIFY(eventually([&] { return !isOpen(d); }));
        QVERIFY(!question(u"discardQuestion"_s));
        // The typed "5" was dropped without a question and never reached the stored job.
        QCOMPARE(awaitTask(BatchJob::getAll()).first().scheduleMinutes().value_or(QString()), QString());
    }

    // The designer's own ids and orders through its buttons and by dragging
    // a card by its handle.
    void designerIdsAndDragging()
    {
        DbFolderFixture fx;
        BatchDesignerDialog *d = openDesigner();
        auto *add = d->findChild<QPushButton *>(u"addStep"_s);
        add->click();
        add->click();
        // After two additions the ids are step1, step2 and step3. Deleting the middle one and
        // adding again must give step4: the freed number is not reused, so a {{step2...}}
        // reference cannot come to mean another step.
        d->cards().at(1)->findChild<QToolButton *>(u"deleteStep"_s)->click();
        add->click();
        QStringList ids;
        for (BatchStepCard *c : d->cards())
            ids.append(c->step().id());
        QCOMPARE(ids, (QStringList{u"step1"_s, u"step3"_s, u"step4"_s}));
        // Ids stay with their steps, but orders are renumbered without gaps after each change. The
        // label on a card is the order plus one.
        QCOMPARE(ordersOf(d->state().steps), (QList<int>{0, 1, 2}));
        QCOMPARE(d->cards().at(1)->positionLabel()->text(), u"2"_s);

        // Drag the first card below the last one.
        QTRY_VERIFY(d->cards().last()->isVisible());
        QCoreApplication::processEvents();
        BatchStepCard *first = d->cards().first();
        BatchStepCard *last = d->cards().last();
        QWidget *handle = first->dragHandle();
        const QPoint start = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, start);
        // Mouse events go to the handle and use its coordinates, so the target is mapped from the
        // last card to the screen and back. Two pixels above the lower edge is far enough down for
        // the drop to land after that card.
        const QPoint below = handle->mapFromGlobal(last->mapToGlobal(QPoint(10, last->height() - 2)));
        // A small move comes before the long one, as in a real drag, and the floating label must
        // exist before the button is released.
        QTest::mouseMove(handle, start + QPoint(0, 5));
        QTest::mouseMove(handle, below);
        QVERIFY(d->findChild<QLabel *>(u"draggedStep"_s));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, below);
        ids.clear();
        for (BatchStepCard *c : d->cards())
            ids.append(c->step().id());
        QCOMPARE(ids, (QStringList{u"step3"_s, u"step4"_s, u"step1"_s}));
        QCOMPARE(ordersOf(d->state().steps), (QList<int>{0, 1, 2}));
        // The moved card is the same card, with its new position.
        QCOMPARE(d->card(u"step1"_s), first);
        QCOMPARE(first->positionLabel()->text(), u"3"_s);

        // Removing every step shows the empty state; its button adds step1 again.
        while (!d->cards().isEmpty())
            d->removeStep(0);
        QVERIFY(d->showsEmptyState());
        d->findChild<QPushButton *>(u"addFirstStep"_s)->click();
        QCOMPARE(d->cards().first()->step().id(), u"step1"_s);
    }

    // Title checks, the no-step notice and a create-mode save.
    void saveChecksAndCreate()
    {
        DbFolderFixture fx;
        // Stored under another connection, so the refusal below shows that titles must be unique
        // across connections.
        storedJob(u"Taken"_s, {BatchStep(u"step1"_s, BatchStepType::mkdir)}, u"Elsewhere"_s);
        int saved = 0;
        QPointer<BatchDesignerDialog> d = openDesigner(std::nullopt, [&saved] { ++saved; });
        const AppLocalizations &l = AppLocalizations::of();

        awaitTask(d->save());
        QCOMPARE(d->titleErrorText(), l.pleaseEnterBatchJobTitle());
        QTest::keyClicks(d->titleField(), u"Taken"_s);
        QCOMPARE(d->titleErrorText(), QString()); // a keystroke clears it
        awaitTask(d->save());
        QCOMPARE(d->titleErrorText(), l.batchJobNameAlreadyExists()); // of any connection

        d->titleField()->clear();
        // The spaces around the title are trimmed on saving: the job is looked up as "Morning run"
        // further down.
        QTest::keyClicks(d->titleField(), u"  Morning run  "_s);
        d->removeStep(0);
        awaitTask(d->save());
        QCOMPARE(shownSnackBarText(d), l.pleaseAddAtLeastOneStep());
        // Only the job stored at the start exists, so none of the three refused saves wrote
        // anything.
        QCOMPARE(awaitTask(BatchJob::getAll()).size(), 1);

        d->addStep();
        BatchStepCard *card = d->cards().first();
        card->field(u"remote"_s)->setText(u"/"_s);
        card->field(u"folder_name"_s)->setText(u"backup_{{current_date}}"_s);
        d->selectTab(1);
        d->scheduleFields()[1]->setText(u"2"_s); // stored as typed while the schedule is off
        awaitTask(d->save());
        QVERIFY(!isOpen(d));
        // save() ran four times, but the callback fires only for the one that succeeded.
        QCOMPARE(saved, 1);
        // The notice is now looked up on the host, since the dialog that showed the earlier one
        // has closed.
        QCOMPARE(shownSnackBarText(_host.get()), l.batchJobCreated());
        const auto job = jobTitled(u"Morning run"_s);
        QVERIFY(job);
        QCOMPARE(job->scheduleEnabled(), 0);
        QCOMPARE(job->scheduleHours(), u"2"_s);
        QVERIFY(!job->created().value_or(QString()).isEmpty());
        const QList<BatchStep> steps = job->steps().steps;
        QCOMPARE(steps.size(), 1);
        QCOMPARE(steps.first().id(), u"step1"_s);
        // The whole map is compared: the card's "path" field was left blank and must not appear as
        // an entry.
        QCOMPARE(steps.first().parameters(),
                 (QMap<QString, QString>{{u"remote"_s, u"/"_s}, {u"folder_name"_s, u"backup_{{current_date}}"_s}}));
    }

    // Editing keeps the own title, the stamps and the connection; a bad
    // schedule field is shown at the field and nothing is saved; an empty
    // schedule that is on is refused like Simulate refuses it.
    void editAndScheduleChecks()
    {
        DbFolderFixture fx;
        BatchJob job = storedJob(u"Weekly"_s, {BatchStep(u"step1"_s, BatchStepType::sync,
                                                         {{u"src_remote"_s, u"/"_s}})},
                                 u"Home"_s);
        const AppLocalizations &l = AppLocalizations::of();
        QPointer<BatchDesignerDialog> d = openDesigner(job);
        d->selectTab(1);
        d->schedulingWidget()->enableBox()->setChecked(true);
        QVERIFY(d->scheduleTabChecked());
        // Going back to the first tab makes the next check meaningful: a refused schedule has to
        // bring the schedule tab to the front by itself.
        d->selectTab(0);
        awaitTask(d->save());
        QCOMPARE(d->state().selectedTab, 1);
        QCOMPARE(shownSnackBarText(d), l.schedulingPleaseEnterValidValuesForScheduling());
        QVERIFY(isOpen(d));

        d->scheduleFields()[0]->setText(u"30"_s);
        // "5-" is a range without an end and 13 is not accepted in the fifth field, while the 30
        // before them is valid and must stay without an error.
        d->scheduleFields()[1]->setText(u"5-"_s);
        d->scheduleFields()[4]->setText(u"13"_s);
        awaitTask(d->save());
        QVERIFY(isOpen(d));
        // Every field that does not parse shows its own error.
        QCOMPARE(d->schedulingWidget()->fieldError(1), l.batchScheduleFieldInvalid());
        QCOMPARE(d->schedulingWidget()->fieldError(4), l.batchScheduleFieldInvalid());
        QCOMPARE(d->schedulingWidget()->fieldError(0), QString());
        QCOMPARE(d->scheduleFields()[1]->text(), u"5-"_s);
        // The switch was turned on in the dialog, yet the stored job still has it off: a refused
        // save writes no part of the job.
        QCOMPARE(awaitTask(BatchJob::getAll()).first().scheduleEnabled(), 0);
        // Mending a field takes its error away.
        d->scheduleFields()[1]->setText(u"5-6"_s);
        QCOMPARE(d->schedulingWidget()->fieldError(1), QString());
        QCOMPARE(d->schedulingWidget()->fieldError(4), l.batchScheduleFieldInvalid());
        // An empty field is valid as long as the schedule as a whole is not empty, so clearing it
        // is enough to remove the error.
        d->scheduleFields()[4]->setText(QString());
        QCOMPARE(d->schedulingWidget()->fieldError(4), QString());

        // A run that ended meanwhile keeps its stamp.
        fx.sql(u"UPDATE batch_job SET lastExecution = '2026-12-14 10:00:00' WHERE id = ?"_s, {*job.id()});
        awaitTask(d->save());
        QVERIFY(!isOpen(d));
        QCOMPARE(shownSnackBarText(_host.get()), l.batchJobUpdated());
        const auto saved = jobTitled(u"Weekly"_s);
        QVERIFY(saved);
        QCOMPARE(saved->scheduleEnabled(), 1);
        QCOMPARE(saved->scheduleMinutes(), u"30"_s);
        QCOMPARE(saved->scheduleHours(), u"5-6"_s);
        QCOMPARE(saved->connectionName(), u"Home"_s);
        QCOMPARE(saved->created(), u"2026-01-02 03:04:05"_s);
        QCOMPARE(saved->lastExecution(), u"2026-12-14 10:00:00"_s);
    }

    // Simulate keeps what does not parse as typed and shows each such
    // field's error (an emptied field would mean every value), previewing
    // nothing; an empty schedule is refused; choosing a month moves the
    // calendar.
    void simulate()
    {
        DbFolderFixture fx;
        BatchDesignerDialog *d = openDesigner();
        d->selectTab(1);
        d->schedulingWidget()->enableBox()->setChecked(true);
        const auto fields = d->scheduleFields();
        // Neither text parses: the list has an empty item, and the second puts a step on a single
        // number.
        fields[0]->setText(u"1,,2"_s);
        fields[1]->setText(u"5/10"_s);
        d->simulate();
        QCOMPARE(fields[0]->text(), u"1,,2"_s);
        QCOMPARE(fields[1]->text(), u"5/10"_s);
        QCOMPARE(d->schedulingWidget()->fieldError(0), AppLocalizations::of().batchScheduleFieldInvalid());
        QCOMPARE(d->schedulingWidget()->fieldError(1), AppLocalizations::of().batchScheduleFieldInvalid());
        // One bad field is enough to leave the preview empty, so no run times appear for a
        // schedule that differs from what was typed.
        QVERIFY(d->state().nextRunTimes.isEmpty());
        fields[0]->clear();
        fields[1]->clear();
        d->simulate();
        QCOMPARE(shownSnackBarText(d), AppLocalizations::of().schedulingPleaseEnterValidValuesForScheduling());
        QVERIFY(d->state().nextRunTimes.isEmpty());
        QVERIFY(!d->state().hasChanges || d->state().steps.size() == 1);

        // Minute 0, hour 12 and day 1 describe one run a month, so three run times fall into three
        // different months and give three month tabs.
        fields[0]->setText(u"0"_s);
        fields[1]->setText(u"12"_s);
        fields[3]->setText(u"1"_s);
        d->simulate();
        const QList<QDateTime> runs = d->state().nextRunTimes;
        QCOMPARE(runs.size(), 3);
        for (const QDateTime &t : runs)
            QCOMPARE(t.date().day(), 1);
        QCOMPARE(d->state().monthTabs.size(), 3);
        // Choosing a tab must update both the index and the focused day, which becomes the date
        // stored for that tab.
        d->schedulingWidget()->timeTable()->tapMonthTab(2);
        QCOMPARE(d->state().selectedMonthIndex, 2);
        QCOMPARE(d->state().focusedDay, d->state().monthTabs.at(2));
    }

    // A stored job whose steps cannot be read: a warning, the empty list,
    // and a save only after the user agrees to replace them.
    void unreadableStepsAreNotOverwrittenSilently()
    {
        DbFolderFixture fx;
        BatchJob job;
        job.setTitle(u"Broken"_s);
        // The text is well-formed JSON, but "order" holds a word where a number belongs, so the
        // list as a whole counts as unreadable.
        job.setStepsJson(u"[{\"id\": \"step1\", \"type\": \"mkdir\", \"parameters\": {}, \"order\": \"first\"}]"_s);
        // The id has to be put into the job, so that the designer treats it as a stored job and
        // updates it instead of adding a second one.
        job.setId(awaitTask(BatchJob::insert(job)));
        QPointer<BatchDesignerDialog> d = openDesigner(job);
        QVERIFY(d->unreadableNotice()->isVisibleTo(d));
        QVERIFY(d->unreadableNotice()->text().contains(u"Step 1"_s));
        QVERIFY(d->showsEmptyState());

        d->addStep();
        // The task is kept and not awaited yet: it cannot finish until the question is answered,
        // and the answer comes from this same test.
        auto saving = d->save();
        QVERIFY(eventually([] { return question(u"replaceStepsQuestion"_s) != nullptr; }));
        answer(question(u"replaceStepsQuestion"_s), false);
        awaitTask(std::move(saving));
        QVERIFY(isOpen(d));
        // After "no" the stored text must be unchanged to the letter, unreadable as it is.
        QCOMPARE(jobTitled(u"Broken"_s)->stepsJson(), job.stepsJson());

        saving = d->save();
        QVERIFY(eventually([] { return question(u"replaceStepsQuestion"_s) != nullptr; }));
        answer(question(u"replaceStepsQuestion"_s), true);
        awaitTask(std::move(saving));
        QVERIFY(!isOpen(d));
        const BatchStepList steps = jobTitled(u"Broken"_s)->steps();
        QVERIFY(steps.readable());
        // The step added before the refused save is still there and is what replaces the old
        // content.
        QCOMPARE(idsOf(steps.steps), QStringList{u"step1"_s});
    }

    // A failed write, saved by the button: logged, the notice shown, the
    // designer stays with its entries, both buttons working again.
    void failedSaveKeepsTheDialog()
    {
        DbFolderFixture fx;
        BatchDesignerDialog *d = openDesigner();
        QTest::keyClicks(d->titleField(), u"Doomed"_s);
        // The trigger makes SQLite abort each insert into the table with this message, which gives
        // a real write failure whose text can be followed to the notice and the log.
        fx.sql(u"CREATE TRIGGER refuse BEFORE INSERT ON batch_job BEGIN SELECT RAISE(ABORT, 'disk says no'); END"_s);
        // The button is used instead of save(), so the test covers how the click handles the
        // failure. There is no task to await, hence the polling for the notice.
        d->saveButton()->click();
        QString shown;
        // The text is stored while polling, so the checks below do not depend on the notice still
        // being visible.
        QVERIFY(eventually([&] { return !(shown = shownSnackBarText(d)).isEmpty(); }));
        QVERIFY(d->window()->isVisible());
        QVERIFY2(shown.startsWith(AppLocalizations::of().batchJobSaveFailed() + u": "_s), qPrintable(shown));
        QVERIFY(shown.contains(u"disk says no"_s));
        QVERIFY(errorLogged(u"disk says no"_s));
        // The buttons must leave their busy state after the failure, otherwise the user could
        // neither retry nor cancel.
        QVERIFY(d->saveButton()->isEnabledState());
        QCOMPARE(d->saveButton()->text(), AppLocalizations::of().saveBatchJob());
        QVERIFY(d->cancelButton()->isEnabledState());
        QCOMPARE(d->titleField()->text(), u"Doomed"_s);
    }

    // A three-step batch (new folder, copy files by wildcard, sync) built
    // through the cards and saved, in each language and theme; with
    // TARN_BATCH_SHOTS set the screens are saved there as pictures.
    void threeStepBatch_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("dark");
        QTest::newRow("en") << u"en"_s << false;
        QTest::newRow("de") << u"de"_s << false;
        QTest::newRow("dark") << u"en"_s << true;
    }
    void threeStepBatch()
    {
        QFETCH(QString, language);
        QFETCH(bool, dark);
        DbFolderFixture fx;
        LocalizationScope::instance().applyLocale(QLocale(language));
        ThemeNotifier::instance().setTheme(
            createTheme(ThemeColorScheme::kBlue, dark ? Brightness::Dark : Brightness::Light));
        // Runs on every way out, including the early return of a failed QVERIFY. Without it the
        // German or dark row would leak into tests that expect English texts such as "Create
        // Folder".
        const auto restore = qScopeGuard([] {
            LocalizationScope::instance().applyLocale(QLocale(u"en"_s));
            ThemeNotifier::instance().setTheme(createTheme(ThemeColorScheme::kBlue, Brightness::Light));
        });
        const QString dir = qEnvironmentVariable("TARN_BATCH_SHOTS");
        BatchDesignerDialog *d = nullptr;
        // Grabs the widget even when no folder is set, so painting is exercised on each run. The
        // row name ends the file name, for example designer_new_de.png, which keeps the rows from
        // overwriting each other.
        const auto shot = [&](QWidget *w, const QString &name) {
            QTest::qWait(50); // pending layouts settle
            const QPixmap pm = w->grab();
            QVERIFY(!pm.isNull());
            if (!dir.isEmpty())
                QVERIFY(pm.save(dir + u"/"_s + name + u"_"_s + QString::fromLatin1(QTest::currentDataTag()) + u".png"_s));
        };

        d = openDesigner();
        shot(d->window(), u"designer_new"_s);
        QTest::keyClicks(d->titleField(), u"Nightly backup"_s);
        // Qt emits activated() only for a choice made by the user, so it is emitted by hand after
        // setting the index. The entry is found by its enum value, which does not depend on the
        // language.
        const auto typeOf = [](BatchStepCard *c, BatchStepType t) {
            const int i = c->typeBox()->findData(int(t));
            c->typeBox()->setCurrentIndex(i);
            emit c->typeBox()->activated(i);
        };
        BatchStepCard *folder = d->cards().at(0);
        folder->field(u"remote"_s)->setText(u"/"_s);
        folder->field(u"path"_s)->setText(u"/srv/backups"_s);
        folder->field(u"folder_name"_s)->setText(u"backup_{{current_date}}"_s);
        d->addStep();
        BatchStepCard *copy = d->cards().at(1);
        typeOf(copy, BatchStepType::copyFiles);
        copy->field(u"src_remote"_s)->setText(u"/"_s);
        copy->field(u"src_path"_s)->setText(u"/srv/data/*.txt"_s);
        copy->field(u"dst_remote"_s)->setText(u"/"_s);
        copy->field(u"dst_path"_s)->setText(u"{{step1.full_path}}"_s);
        d->addStep();
        BatchStepCard *sync = d->cards().at(2);
        typeOf(sync, BatchStepType::sync);
        sync->field(u"src_remote"_s)->setText(u"/"_s);
        sync->field(u"src_path"_s)->setText(u"{{step1.full_path}}"_s);
        sync->field(u"dst_remote"_s)->setText(u"gdrive"_s);
        // step2 has no output called "nothing", so the field must show an error as soon as the
        // text is set; the valid path below takes it away again.
        sync->field(u"dst_path"_s)->setText(u"/backups/{{step2.nothing}}"_s);
        QVERIFY(!sync->fieldError(u"dst_path"_s).isEmpty());
        shot(d->window(), u"designer_steps"_s);
        sync->field(u"dst_path"_s)->setText(u"/backups"_s);
        QVERIFY(sync->fieldError(u"dst_path"_s).isEmpty());

        sync->field(u"src_path"_s)->setCursorPosition(0);
        QLineEdit *srcPath = sync->field(u"src_path"_s);
        // The button inside the field is an action, recognised by its object name and triggered
        // directly instead of clicked.
        for (QAction *a : srcPath->actions())
            if (a->objectName() == u"insertVariable"_s)
                a->trigger();
        // The picker is a window of its own that the designer does not hand out, so it is searched
        // for among the top-level widgets.
        QDialog *pickerWindow = nullptr;
        QVERIFY(eventually([&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->objectName() == u"variablePickerWindow"_s)
                    pickerWindow = qobject_cast<QDialog *>(w);
            return pickerWindow != nullptr;
        }));
        shot(pickerWindow, u"variable_picker"_s);
        DialogHost::closeDialog(pickerWindow);

        d->selectTab(1);
        d->schedulingWidget()->enableBox()->setChecked(true);
        d->scheduleFields()[0]->setText(u"30"_s);
        d->scheduleFields()[1]->setText(u"2"_s);
        d->simulate();
        // An unfinished range makes the save fail on purpose: the picture needs the field error,
        // and no job with this title may be stored yet.
        d->scheduleFields()[2]->setText(u"1-"_s);
        awaitTask(d->save());
        shot(d->window(), u"designer_schedule_error"_s);
        d->scheduleFields()[2]->setText(u"1-5"_s);
        d->selectTab(0);

        // The middle card goes first and then the top one twice, which empties a list of three.
        d->cards().at(1)->findChild<QToolButton *>(u"deleteStep"_s)->click();
        d->cards().first()->findChild<QToolButton *>(u"deleteStep"_s)->click();
        d->cards().first()->findChild<QToolButton *>(u"deleteStep"_s)->click();
        shot(d->window(), u"designer_empty"_s);
        QVERIFY(d->showsEmptyState());
        QTest::keyClick(d->window(), Qt::Key_Escape);
        QVERIFY(eventually([] { return question(u"discardQuestion"_s) != nullptr; }));
        shot(question(u"discardQuestion"_s), u"discard_question"_s);
        answer(question(u"discardQuestion"_s), true);
        // With no parent given, this waits until no dialog is left at all, so the second designer
        // opens on a clean screen.
        QVERIFY(eventually([] { return DialogHost::topDialog(nullptr) == nullptr; }));

        // The same three steps again, saved.
        d = openDesigner();
        QTest::keyClicks(d->titleField(), u"Nightly backup"_s);
        // Only the values checked below and a few typical ones are filled in; the other fields
        // stay blank and do not stop the save.
        d->cards().at(0)->field(u"folder_name"_s)->setText(u"backup_{{current_date}}"_s);
        d->addStep();
        typeOf(d->cards().at(1), BatchStepType::copyFiles);
        d->cards().at(1)->field(u"src_path"_s)->setText(u"/srv/data/*.txt"_s);
        d->addStep();
        typeOf(d->cards().at(2), BatchStepType::sync);
        d->cards().at(2)->field(u"dst_remote"_s)->setText(u"gdrive"_s);
        awaitTask(d->save());
        const auto job = jobTitled(u"Nightly backup"_s);
        QVERIFY(job);
        const QList<BatchStep> steps = job->steps().steps;
        // Ids, types and orders are read back from the database, so this covers the way through
        // the stored JSON and not just the state of the dialog.
        QCOMPARE(idsOf(steps), (QStringList{u"step1"_s, u"step2"_s, u"step3"_s}));
        QCOMPARE(steps.at(0).type(), BatchStepType::mkdir);
        QCOMPARE(steps.at(1).type(), BatchStepType::copyFiles);
        QCOMPARE(steps.at(1).parameters().value(u"src_path"_s), u"/srv/data/*.txt"_s);
        QCOMPARE(steps.at(2).type(), BatchStepType::sync);
        QCOMPARE(ordersOf(steps), (QList<int>{0, 1, 2}));
    }
};

TARN_TEST_MAIN(TestBatchDesigner)

#include "test_batch_designer.moc"
