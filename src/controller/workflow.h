#pragma once

#include "util/started_task.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <memory>
#include <utility>

// How a workflow is built
// -----------------------
// A workflow is what one screen does, without its widgets
// (MountEditorNotifier, MountManagerNotifier, BatchDesignerNotifier,
// BatchHistoryNotifier). The dialog shows its state and forwards the user's
// entries; the workflow checks, reads, writes and sequences. Every workflow
// has the same parts:
//
// 1. State: one plain struct holding everything the screen shows. The
//    workflow keeps it as std::shared_ptr<const State> (StateWorkflow); a
//    change copies it, edits the copy, puts the copy in its place and emits
//    changed(). A state in hand never changes under its reader, so a
//    coroutine may hold one across a co_await and compare it afterwards.
// 2. Actions: public methods, the long ones coroutines. Their result is only
//    what the dialog needs to go on (saved or not, the row written); a
//    refusal or failure is not returned as text.
// 3. Errors: a refusal or failure the user must see is one WorkflowError (a
//    title naming what the user was doing, a message saying why it did not
//    happen), emitted as failed(). Dialogs pass each one to
//    showWorkflowError (view/components/workflow_errors.h), the one way they
//    are shown; failures are also written to the application log.
//
// 4. Waits: a workflow that waits on a signal of its own (the user's answer
//    to a question in its state, the end of a call it started) waits with
//    awaitSignal (util/signal_latch.h), never a bare qCoro: when the dialog
//    that owns the workflow closes meanwhile, the wait ends as nullopt and
//    the action returns without touching the workflow again, instead of
//    staying suspended for good.
//
// A task nobody awaits (a button's action, a load when a screen opens) is
// started with startTask (util/started_task.h; in a dialog: startUserTask),
// never discarded and never through QCoro::connect with an empty callback: an
// exception out of a task nobody awaits is otherwise lost without a trace.

// A refusal or failure to show the user.
struct WorkflowError {
    // The action it concerns ("Delete", "Save Batch Job") or the kind of
    // refusal ("Validation error", "Error").
    QString title;
    // Why it did not happen, as the user reads it.
    QString message;
};
Q_DECLARE_METATYPE(WorkflowError)

// The signals every workflow has.
class Workflow : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    // The state was replaced.
    void changed();
    // A refusal or failure the user must see.
    void failed(const WorkflowError &error);

protected:
    void fail(const QString &title, const QString &message) { Q_EMIT failed(WorkflowError{title, message}); }
};

// A workflow with its state record (1. above). Derive from it as
// `class MountManagerNotifier : public StateWorkflow<MountManagerState>`.
template <typename State>
class StateWorkflow : public Workflow {
public:
    explicit StateWorkflow(std::shared_ptr<const State> initial, QObject *parent = nullptr)
        : Workflow(parent), _state(std::move(initial))
    {
    }
    explicit StateWorkflow(QObject *parent = nullptr) : StateWorkflow(std::make_shared<const State>(), parent) {}

    std::shared_ptr<const State> state() const { return _state; }

protected:
    // Replaces the state by a copy that `change(State &)` edited.
    template <typename F>
    void update(F &&change)
    {
        auto next = std::make_shared<State>(*_state);
        std::forward<F>(change)(*next);
        _state = std::move(next);
        Q_EMIT changed();
    }
    void setState(State next)
    {
        _state = std::make_shared<const State>(std::move(next));
        Q_EMIT changed();
    }

private:
    std::shared_ptr<const State> _state;
};
