#pragma once

#include "controller/batch/batch_designer_state.h"
#include "controller/workflow.h"

#include <QObject>

#include <array>
#include <memory>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// What a save of the batch designer came to.
struct BatchDesignerSave {
    enum class Outcome {
        saved,
        // A save was already under way.
        busy,
        // The title is missing or taken (the state's titleError says which).
        titleRefused,
        // (failed() said so.)
        noSteps,
        // Fields of a switched-on schedule that are not valid (in editor order).
        invalidSchedule,
        // A switched-on schedule without any field (failed() said so).
        emptySchedule,
        // The stored steps could not be read: the user must agree to replace
        // them (confirmReplaceSteps) before a save writes.
        replaceUnconfirmed,
        // Reading or writing failed (failed() said why).
        failed,
    };
    Outcome outcome = Outcome::busy;
    // saved: a new job (else the edited one was updated).
    bool created = false;
    QList<int> invalidFields;
};

// The workflow of the batch designer (shaped as controller/workflow.h says):
// holds what the designer edits (a BatchDesignerState, replaced on every
// change), applies the user's edits, previews the schedule, and checks and
// stores the job (the title unique among all batch jobs, at least one step,
// a valid schedule) before the scheduler rebuilds its tasks. The dialog
// shows the state and its errors and forwards the user's actions.
class BatchDesignerNotifier : public StateWorkflow<BatchDesignerState> {
    Q_OBJECT
public:
    // Edit mode for `existingJob`, else a new job.
    BatchDesignerNotifier(std::optional<BatchJob> existingJob, QObject *parent = nullptr);

    // A save is under way (from its checks to the end of its write).
    bool isSaving() const { return _saving; }

    // The title as typed: a change, and any title error goes.
    void editTitle(const QString &text);
    void addStep();
    void removeStep(int index);
    void reorder(int oldIndex, int newIndex);
    // The step of that id changed.
    void updateStep(const QString &stepId, const BatchStep &step);
    void selectTab(int tab);
    // A schedule field as typed (no change of the job by itself).
    void setScheduleField(int field, const QString &text);
    void setScheduleEnabled(bool on);
    void selectMonth(int index);
    // The coming run times of the schedule; false (nothing previewed, and
    // failed()) when every field is empty.
    bool previewSchedule();

    // The user agreed to replace stored steps that could not be read.
    void confirmReplaceSteps();
    // Checks and stores the job with `titleText` (trimmed) as its title; the
    // connection is the selected one for a new job. While a save runs, a
    // second one does nothing.
    QCoro::Task<BatchDesignerSave> save(QString titleText);

private:
    bool _saving = false;
    bool _replaceConfirmed = false;
};
