#include "controller/batch/batch_designer_notifier.h"

#include "controller/connection_controller.h"
#include "controller/jobs/task_scheduler.h"
#include "db/sqlite_connection.h"
#include "l10n/localization_scope.h"
#include "util/clock.h"
#include "util/dprint.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace {
BatchDesignerSave outcome(BatchDesignerSave::Outcome kind, QString error = QString())
{
    BatchDesignerSave result;
    result.outcome = kind;
    result.error = std::move(error);
    return result;
}

QString failureText(const std::exception &e)
{
    if (const auto *db = dynamic_cast<const DbError *>(&e))
        return db->message();
    return QString::fromUtf8(e.what());
}
} // namespace

BatchDesignerNotifier::BatchDesignerNotifier(std::optional<BatchJob> existingJob, QObject *parent)
    : QObject(parent), _state(std::make_shared<BatchDesignerState>(std::move(existingJob), Clock::get().now()))
{
}

template <typename F>
void BatchDesignerNotifier::update(F change)
{
    auto next = std::make_shared<BatchDesignerState>(*_state);
    change(*next);
    _state = std::move(next);
    Q_EMIT changed();
}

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

void BatchDesignerNotifier::updateStep(const QString &stepId, const BatchStep &step)
{
    for (int i = 0; i < _state->steps.size(); ++i) {
        if (_state->steps.at(i).id() == stepId) {
            update([i, &step](BatchDesignerState &s) { s.updateStep(i, step); });
            return;
        }
    }
}

void BatchDesignerNotifier::selectTab(int tab)
{
    update([tab](BatchDesignerState &s) { s.selectedTab = tab == 1 ? 1 : 0; });
}

void BatchDesignerNotifier::setScheduleField(int field, const QString &text)
{
    if (field < 0 || field >= int(_state->schedule.size()))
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
    if (_state->scheduleIsEmpty())
        return false;
    update([](BatchDesignerState &s) { s.previewSchedule(); });
    return true;
}

void BatchDesignerNotifier::confirmReplaceSteps()
{
    _replaceConfirmed = true;
}

QCoro::Task<BatchDesignerSave> BatchDesignerNotifier::save(QString titleText)
{
    using Outcome = BatchDesignerSave::Outcome;
    if (_saving)
        co_return outcome(BatchDesignerSave::Outcome::busy);
    const AppLocalizations &l = AppLocalizations::of();
    const QPointer<BatchDesignerNotifier> self(this);
    // Held for the whole save, so a second press cannot insert twice.
    _saving = true;
    const auto done = [self](BatchDesignerSave result) {
        if (self) {
            self->_saving = false;
            if (self->_state->isSaving)
                self->update([](BatchDesignerState &s) { s.isSaving = false; });
        }
        return result;
    };
    const auto refuseTitle = [this, &done](const QString &why) {
        update([&why](BatchDesignerState &s) { s.titleError = why; });
        return done(outcome(Outcome::titleRefused));
    };

    const QString title = titleText.trimmed();
    if (title.isEmpty())
        co_return refuseTitle(l.pleaseEnterBatchJobTitle());
    std::optional<qint64> ownId;
    if (_state->existingJob())
        ownId = _state->existingJob()->id();
    bool unique = false;
    try {
        unique = co_await BatchJob::isTitleUnique(title, ownId);
    } catch (const std::exception &e) {
        co_return done(outcome(Outcome::failed, QString::fromUtf8(e.what())));
    }
    if (!self)
        co_return outcome(Outcome::failed);
    if (!unique)
        co_return refuseTitle(l.batchJobNameAlreadyExists());
    if (_state->steps.isEmpty())
        co_return done(outcome(Outcome::noSteps));
    if (_state->scheduleEnabled) {
        if (const QList<int> bad = _state->invalidScheduleFields(); !bad.isEmpty()) {
            selectTab(1);
            BatchDesignerSave result = outcome(Outcome::invalidSchedule);
            result.invalidFields = bad;
            co_return done(result);
        }
        if (_state->scheduleIsEmpty()) {
            selectTab(1);
            co_return done(outcome(Outcome::emptySchedule));
        }
    }
    if (!_state->unreadableStepsError().isEmpty() && !_replaceConfirmed)
        co_return done(outcome(Outcome::replaceUnconfirmed));

    update([&title](BatchDesignerState &s) {
        s.title = title;
        s.isSaving = true;
    });
    const bool create = _state->mode() == BatchDesignerMode::create;
    const auto connection = ConnectionController::instance().selectedConnection();
    const BatchJob record = _state->recordToSave(connection ? connection->displayName : QString(), Clock::get().now());
    BatchDesignerSave result = outcome(Outcome::saved);
    result.created = create;
    try {
        if (create)
            co_await BatchJob::insert(record);
        else
            co_await BatchJob::update(record);
        TaskScheduler::instance().rescheduleTasks();
    } catch (const std::exception &e) {
        result = outcome(Outcome::failed, failureText(e));
        appLogDebug(u"Saving batch job failed: %1"_s.arg(result.error));
    }
    co_return done(result);
}
