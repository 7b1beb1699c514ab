#pragma once

#include "model/batch/batch_job.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

#include <array>
#include <optional>

enum class BatchDesignerMode { create, edit };
// "BatchDesignerMode.create", "BatchDesignerMode.edit".
QString batchDesignerModeText(BatchDesignerMode mode);

// What the batch designer edits, without widgets: the title, the working
// copy of the steps with the list operations, the schedule fields with their
// preview, and the checks and record of a save. Nothing reaches the database
// from here.
class BatchDesignerState {
public:
    // The schedule fields, in editor order.
    enum ScheduleField { minutes = 0, hours, daysOfWeek, daysOfMonth, months };

    // Opens for `existingJob` (edit mode) or a new job (create mode, which
    // starts with one Create Folder step). `now` is the moment the calendar
    // starts from.
    BatchDesignerState(std::optional<BatchJob> existingJob, const QDateTime &now);

    BatchDesignerMode mode() const { return _mode; }
    const std::optional<BatchJob> &existingJob() const { return _existing; }

    QString title;
    QList<BatchStep> steps;
    bool hasChanges = false;
    bool isSaving = false;
    std::optional<QString> titleError;
    int selectedTab = 0;
    bool scheduleEnabled = false;
    std::array<QString, 5> schedule;

    QList<QDate> years;
    QList<QDate> monthTabs;
    int selectedMonthIndex = 0;
    QDate focusedDay;
    QList<QDateTime> nextRunTimes;

    // Why the stored steps of the edited job could not be read; empty when
    // they could (or in create mode). Such a job opens with no steps, and a
    // save would replace what is stored.
    QString unreadableStepsError() const { return _unreadableSteps; }

    // Step list operations; each sets hasChanges.
    void addStep();
    void removeStep(int index);
    // `newIndex` is the insertion point among the rows as they were before
    // the move (a row dropped below the last one gives the row count).
    void onReorder(int oldIndex, int newIndex);
    void updateStep(int index, const BatchStep &step);
    // The steps above `index` as (id, stored type text).
    QList<QPair<QString, QString>> getPreviousSteps(int index) const;

    // The id for a step added to `steps`: "step" and one more than the
    // highest number among ids of that form, so an id still in use is never
    // given out again.
    static QString nextStepId(const QList<BatchStep> &steps);

    // The run times of the coming three months with runs (from the clock's
    // present moment), their years and months; the month index is kept.
    void previewSchedule();
    void initializeDefaultCalendarMonths(const QDateTime &now);
    void onSelectMonth(int index);

    // The schedule check of Simulate and of a save, for a schedule that is
    // switched on: the fields that are not valid fields within their bounds
    // (blanks removed). A field is not emptied here: an emptied field would
    // mean "every value".
    QList<int> invalidScheduleFields() const;
    // Whether every field (blanks removed) is empty.
    bool scheduleIsEmpty() const;

    // The record a save writes: the edited job changed, or a new one.
    // `connectionName` is used only when the record has none yet; `now`
    // stamps a new record's creation. An edited record leaves its creation
    // and last-execution stamps out, so the update keeps the stored ones.
    BatchJob recordToSave(const QString &connectionName, const QDateTime &now) const;

private:
    void renumber();

    BatchDesignerMode _mode;
    std::optional<BatchJob> _existing;
    QString _unreadableSteps;
};
