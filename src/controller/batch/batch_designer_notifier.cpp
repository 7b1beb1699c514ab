/*
 * Holds the editing state of one batch job and writes it to the job store. Edits go through
 * update() with a lambda that changes the BatchDesignerState, so readers of state() see only
 * finished changes. save() then checks the title, the steps and the schedule in that order, and
 * stores a record built from the same state. It suspends at the title check and at the write, and
 * the notifier may be destroyed during either wait.
 */
#include "controller/batch/batch_designer_notifier.h"

#include "controller/connection_controller.h"
#include "controller/jobs/task_scheduler.h"
#include "l10n/localization_scope.h"
#include "util/clock.h"
#include "util/dprint.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace {
// Fills in only the kind; save() adds invalidFields or created afterwards where they apply.
BatchDesignerSave outcome(BatchDesignerSave::Outcome kind)
{
    BatchDesignerSave result;
    result.outcome = kind;
    return result;
}
} // namespace

BatchDesignerNotifier::BatchDesignerNotifier(std::optional<BatchJob> existingJob, QObject *parent)
    : StateWorkflow(std::make_shared<const BatchDesignerState>(std::move(existingJob), Clock::get().now()), parent)
{
}

// Typing clears the title error that a refused save() left behind.
void BatchDesignerNotifier::editTitle(const QString &text)
{
    update([&text](BatchDesignerState &s) {
        s.title = text;
        s.hasChanges = true;
        s.titleError.reset();
    });
}

void BatchDesignerNotifier::addStep()
{
    update([](BatchDesignerState &s) { s.addStep(); });
}

void BatchDesignerNotifier::removeStep(int index)
{
    update([index](BatchDesignerState &s) { s.removeStep(index); });
}

void BatchDesignerNotifier::reorder(int oldIndex, int newIndex)
{
    update([oldIndex, newIndex](BatchDesignerState &s) { s.onReorder(oldIndex, newIndex); });
}

// Finds the step by id, so an editor opened before a reorder or removal still hits its own step.
// An id that is no longer in the list changes nothing.
void BatchDesignerNotifier::updateStep(const QString &stepId, const BatchStep &step)
{
    for (int i = 0; i < state()->steps.size(); ++i) {
        if (state()->steps.at(i).id() == stepId) {
            update([i, &step](BatchDesignerState &s) { s.updateStep(i, step); });
            return;
        }
    }
}

void BatchDesignerNotifier::selectTab(int tab)
{
    // Anything but 1 selects tab 0: both 2 and -1 give 0.
    update([tab](BatchDesignerState &s) { s.selectedTab = tab == 1 ? 1 : 0; });
}

void BatchDesignerNotifier::setScheduleField(int field, const QString &text)
{
    // Must come before the cast below, where -1 would turn into a huge index.
    if (field < 0 || field >= int(state()->schedule.size()))
        return;
    update([field, &text](BatchDesignerState &s) { s.schedule[size_t(field)] = text; });
}

void BatchDesignerNotifier::setScheduleEnabled(bool on)
{
    update([on](BatchDesignerState &s) {
        s.scheduleEnabled = on;
        s.hasChanges = true;
    });
}

void BatchDesignerNotifier::selectMonth(int index)
{
    update([index](BatchDesignerState &s) { s.onSelectMonth(index); });
}

bool BatchDesignerNotifier::previewSchedule()
{
    if (state()->scheduleIsEmpty()) {
        const AppLocalizations &l = AppLocalizations::of();
        fail(l.schedulingSimulate(), l.schedulingPleaseEnterValidValuesForScheduling());
        return false;
    }
    update([](BatchDesignerState &s) { s.previewSchedule(); });
    return true;
}

// Nothing here resets the flag, so one confirmation holds for later saves by this notifier too.
void BatchDesignerNotifier::confirmReplaceSteps()
{
    _replaceConfirmed = true;
}

QCoro::Task<BatchDesignerSave> BatchDesignerNotifier::save(QString titleText)
{
    using Outcome = BatchDesignerSave::Outcome;
    // Returned without done(), which would clear the flag the first save still holds.
    if (_saving)
        co_return outcome(BatchDesignerSave::Outcome::busy);
    const AppLocalizations &l = AppLocalizations::of();
    const QPointer<BatchDesignerNotifier> self(this);
    // Held for the whole save, so a second press cannot insert twice.
    _saving = true;
    // Each exit taken while the notifier lives goes through here; one that skipped it would leave
    // every later save() busy. Refusals come before isSaving is set, so they cause no extra state
    // change for it.
    const auto done = [self](BatchDesignerSave result) {
        if (self) {
            self->_saving = false;
            if (self->state()->isSaving)
                self->update([](BatchDesignerState &s) { s.isSaving = false; });
        }
        return result;
    };
    // A refusal or failure the dialog shows; a failure is also logged.
    const auto refuse = [this, &done, &l](Outcome kind, const QString &message) {
        fail(l.saveBatchJob(), message);
        return done(outcome(kind));
    };
    const auto failWith = [this, &done, &l](const QString &reason) {
        appLogError(u"Saving batch job failed: %1"_s.arg(reason));
        fail(l.error(), l.batchJobSaveFailed() + u": "_s + reason);
        return done(outcome(Outcome::failed));
    };
    const auto refuseTitle = [this, &done](const QString &why) {
        update([&why](BatchDesignerState &s) { s.titleError = why; });
        return done(outcome(Outcome::titleRefused));
    };

    const QString title = titleText.trimmed();
    if (title.isEmpty())
        co_return refuseTitle(l.pleaseEnterBatchJobTitle());
    // Lets the check tell the job from others: saving job 7 under its old title passes 7, a new
    // job passes nullopt.
    std::optional<qint64> ownId;
    if (state()->existingJob())
        ownId = state()->existingJob()->id();
    bool unique = false;
    // Kept until after the check of self, because failWith uses this.
    QString error;
    try {
        unique = co_await BatchJob::isTitleUnique(title, ownId);
    } catch (const std::exception &e) {
        error = exceptionText(e);
    }
    // From here to the next wait the notifier exists, so the lambdas capturing this may run.
    if (!self)
        co_return outcome(Outcome::failed);
    if (!error.isEmpty())
        co_return failWith(error);
    if (!unique)
        co_return refuseTitle(l.batchJobNameAlreadyExists());
    if (state()->steps.isEmpty())
        co_return refuse(Outcome::noSteps, l.pleaseAddAtLeastOneStep());
    // With the schedule switched off its fields are not checked, so bad values there do not block
    // the save.
    if (state()->scheduleEnabled) {
        if (const QList<int> bad = state()->invalidScheduleFields(); !bad.isEmpty()) {
            selectTab(1);
            BatchDesignerSave result = outcome(Outcome::invalidSchedule);
            result.invalidFields = bad;
            co_return done(result);
        }
        if (state()->scheduleIsEmpty()) {
            selectTab(1);
            co_return refuse(Outcome::emptySchedule, l.schedulingPleaseEnterValidValuesForScheduling());
        }
    }
    // No message is raised here: the caller gets replaceUnconfirmed, and a new save() passes once
    // confirmReplaceSteps() was called.
    if (!state()->unreadableStepsError().isEmpty() && !_replaceConfirmed)
        co_return done(outcome(Outcome::replaceUnconfirmed));

    // Stores the trimmed title before recordToSave() reads the state.
    update([&title](BatchDesignerState &s) {
        s.title = title;
        s.isSaving = true;
    });
    const bool create = state()->mode() == BatchDesignerMode::create;
    const auto connection = ConnectionController::instance().selectedConnection();
    // A local of the coroutine, so edits made during the write do not reach it.
    const BatchJob record = state()->recordToSave(connection ? connection->displayName : QString(), Clock::get().now());
    try {
        if (create)
            co_await BatchJob::insert(record);
        else
            co_await BatchJob::update(record);
        // Reached only when the write did not throw.
        TaskScheduler::instance().rescheduleTasks();
    } catch (const std::exception &e) {
        error = exceptionText(e);
    }
    if (!self)
        co_return outcome(Outcome::failed);
    if (!error.isEmpty())
        co_return failWith(error);
    BatchDesignerSave result = outcome(Outcome::saved);
    result.created = create;
    co_return done(result);
}
