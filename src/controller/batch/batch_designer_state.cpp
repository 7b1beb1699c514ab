/*
 * Holds the working copy of a batch job while it is edited and turns it into a record on request.
 * The constructor fills title, steps and schedule from the stored job, or adds a first step for a
 * new one. Removing and moving steps renumber the list, so that order follows position. A preview
 * derives run times, years, month tabs and the focused day from the five schedule fields together,
 * and recordToSave builds on the job as it was opened, with the edited values laid over it.
 */
#include "controller/batch/batch_designer_state.h"

#include "util/jobs/job_config.h"
#include "util/jobs/schedule_util.h"

#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace batch_designer_state {
// Stands each year for its 1 January and each month for its first day, so that contains() finds
// repeats: runs on 30 January, 31 January and 1 February of one year give one year and two months.
// Both lists are emptied first, so no times leave no tabs.
void addDistinctMonths(const QList<QDateTime> &times, QList<QDate> &years, QList<QDate> &months)
{
    years.clear();
    months.clear();
    for (const QDateTime &t : times) {
        const QDate d = t.date();
        const QDate year(d.year(), 1, 1);
        const QDate month(d.year(), d.month(), 1);
        if (!years.contains(year))
            years.append(year);
        if (!months.contains(month))
            months.append(month);
    }
}
} // namespace batch_designer_state

QString batchDesignerModeText(BatchDesignerMode mode)
{
    return mode == BatchDesignerMode::create ? u"BatchDesignerMode.create"_s : u"BatchDesignerMode.edit"_s;
}

BatchDesignerState::BatchDesignerState(std::optional<BatchJob> existingJob, const QDateTime &now)
    : _mode(existingJob ? BatchDesignerMode::edit : BatchDesignerMode::create), _existing(std::move(existingJob))
{
    focusedDay = now.date();
    if (_existing) {
        title = _existing->title().value_or(QString());
        const BatchStepList list = _existing->steps();
        steps = list.steps;
        _unreadableSteps = list.error;
    }
    // A new job starts with one step; that is no change of the user's, so
    // closing the untouched designer asks nothing.
    if (steps.isEmpty() && _mode == BatchDesignerMode::create) {
        addStep();
        hasChanges = false;
    }
    // Must come before the preview below, which replaces these three default months. With the
    // schedule off they stay.
    initializeDefaultCalendarMonths(now);
    if (_existing) {
        // A missing flag, or a value other than 1, counts as switched off.
        scheduleEnabled = _existing->scheduleEnabled().value_or(0) == 1;
        schedule = {_existing->scheduleMinutes().value_or(QString()), _existing->scheduleHours().value_or(QString()),
                    _existing->scheduleDaysOfWeek().value_or(QString()),
                    _existing->scheduleDaysOfMonth().value_or(QString()),
                    _existing->scheduleMonths().value_or(QString())};
        if (scheduleEnabled)
            previewSchedule();
    }
}

QString BatchDesignerState::nextStepId(const QList<BatchStep> &steps)
{
    // At most nine digits are accepted, so the number always fits; an id with more digits is
    // passed over like one of another form.
    static const QRegularExpression numbered(u"^step(\\d{1,9})$"_s);
    qint64 highest = 0;
    for (const BatchStep &s : steps) {
        const auto m = numbered.match(s.id());
        if (m.hasMatch())
            highest = std::max(highest, m.captured(1).toLongLong());
    }
    // Gaps are not filled: step1 and step3 give step4. With no numbered id the result is step1.
    return u"step"_s + QString::number(highest + 1);
}

void BatchDesignerState::addStep()
{
    // The size is taken before the append, so the new step's order is the index it lands on.
    steps.append(BatchStep(nextStepId(steps), BatchStepType::mkdir, {}, int(steps.size())));
    hasChanges = true;
}

void BatchDesignerState::removeStep(int index)
{
    if (index < 0 || index >= steps.size())
        return;
    steps.removeAt(index);
    renumber();
    hasChanges = true;
}

void BatchDesignerState::onReorder(int oldIndex, int newIndex)
{
    if (oldIndex < 0 || oldIndex >= steps.size())
        return;
    // Taking the row out shifts the later ones up by one. With three rows, moving row 0 to
    // insertion point 3 becomes index 2, the last place.
    if (oldIndex < newIndex)
        newIndex -= 1;
    // The upper bound is the list's end once the row is taken out; a negative target becomes the
    // first place.
    newIndex = std::clamp(newIndex, 0, int(steps.size()) - 1);
    const BatchStep moved = steps.takeAt(oldIndex);
    steps.insert(newIndex, moved);
    renumber();
    hasChanges = true;
}

void BatchDesignerState::updateStep(int index, const BatchStep &step)
{
    if (index < 0 || index >= steps.size())
        return;
    // Nothing is renumbered here: the step is stored with the order it carries.
    steps[index] = step;
    hasChanges = true;
}

void BatchDesignerState::renumber()
{
    // BatchJobRunner::execute sorts by order and not by list position, so the orders must follow
    // the indexes after a removal or a move, or the steps would run in their former sequence.
    for (int i = 0; i < steps.size(); ++i)
        steps[i] = steps.at(i).copyWith(std::nullopt, std::nullopt, i);
}

QList<QPair<QString, QString>> BatchDesignerState::getPreviousSteps(int index) const
{
    QList<QPair<QString, QString>> out;
    // An index past the end gives all steps; zero or less gives none.
    for (int i = 0; i < index && i < steps.size(); ++i)
        out.append({steps.at(i).id(), steps.at(i).typeText()});
    return out;
}

void BatchDesignerState::previewSchedule()
{
    nextRunTimes = getNextRunTimes(schedule[minutes], schedule[hours], schedule[daysOfWeek], schedule[daysOfMonth],
                                   schedule[months], 3);
    batch_designer_state::addDistinctMonths(nextRunTimes, years, monthTabs);
    // The kept month index may lie past the new tabs: index 2 with two tabs focuses the first
    // month. Without any run the focused day stays as it was.
    if (!monthTabs.isEmpty())
        focusedDay = monthTabs.value(selectedMonthIndex, monthTabs.first());
}

void BatchDesignerState::initializeDefaultCalendarMonths(const QDateTime &now)
{
    const QDate first(now.date().year(), now.date().month(), 1);
    // Starting from the first of the month keeps the additions exact. In November the tabs are
    // November, December and January, which gives two years.
    monthTabs = {first, first.addMonths(1), first.addMonths(2)};
    years.clear();
    for (const QDate &m : std::as_const(monthTabs))
        if (const QDate y(m.year(), 1, 1); !years.contains(y))
            years.append(y);
    focusedDay = first;
}

void BatchDesignerState::onSelectMonth(int index)
{
    // The index is stored even when no tab has it; previewSchedule falls back to the first month
    // in that case.
    selectedMonthIndex = index;
    if (index >= 0 && index < monthTabs.size())
        focusedDay = monthTabs.at(index);
}

QList<int> BatchDesignerState::invalidScheduleFields() const
{
    // The leading :: reaches the free function, which this method's own name would otherwise hide.
    return ::invalidScheduleFields(schedule);
}

bool BatchDesignerState::scheduleIsEmpty() const
{
    return std::all_of(schedule.cbegin(), schedule.cend(),
                       [](const QString &f) { return withoutBlanks(f).trimmed().isEmpty(); });
}

BatchJob BatchDesignerState::recordToSave(const QString &connectionName, const QDateTime &now) const
{
    BatchJob record = _existing.value_or(BatchJob());
    record.setTitle(title.trimmed());
    record.setSteps(steps);
    if (record.connectionName().value_or(QString()).isEmpty() && !connectionName.isEmpty())
        record.setConnectionName(connectionName);
    record.setScheduleEnabled(scheduleEnabled ? 1 : 0);
    // The fields are written even when the schedule is switched off, so their text is there when
    // the job is opened again.
    record.setScheduleMinutes(withoutBlanks(schedule[minutes]));
    record.setScheduleHours(withoutBlanks(schedule[hours]));
    record.setScheduleDaysOfWeek(withoutBlanks(schedule[daysOfWeek]));
    record.setScheduleDaysOfMonth(withoutBlanks(schedule[daysOfMonth]));
    record.setScheduleMonths(withoutBlanks(schedule[months]));
    if (_mode == BatchDesignerMode::create) {
        record.setCreated(now.toString(u"yyyy-MM-dd HH:mm:ss"_s));
    } else {
        // The update leaves both stamps as the database holds them: a run
        // that ended while the designer was open keeps its last execution.
        record.unset(u"created"_s);
        record.unset(u"lastExecution"_s);
    }
    return record;
}
