#pragma once

#include "controller/batch/batch_designer_notifier.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

class BatchStepCard;
class CustomFilledButton;
class QDialog;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class SchedulingWidget;
struct SchedulePreview;

// The dialog in which the user creates a batch job or edits a saved one:
// its title, its ordered steps (one card each, reordered by dragging) and its
// schedule. Nothing is stored before a successful save, which also has the
// scheduler rebuild its tasks. Shows the state and the errors of its
// BatchDesignerNotifier, which checks and stores the job.
class BatchDesignerDialog : public QWidget {
    Q_OBJECT
public:
    // Opens the designer modally over `context`'s window (create mode
    // without `existingJob`); a click outside does not close it. Returns the
    // designer at once; show() below waits until it has closed.
    static BatchDesignerDialog *open(QWidget *context, std::optional<BatchJob> existingJob = std::nullopt,
                                     std::function<void()> onSaved = {});
    static QCoro::Task<> show(QWidget *context, std::optional<BatchJob> existingJob = std::nullopt,
                              std::function<void()> onSaved = {});
    // Makes the job manager's batch entries and the ribbon's add-batch
    // command open the designer.
    static void installOpener();

    BatchDesignerDialog(std::optional<BatchJob> existingJob, std::function<void()> onSaved,
                        QWidget *parent = nullptr);
    ~BatchDesignerDialog() override;

    BatchDesignerNotifier *notifier() const { return _notifier; }
    // The notifier's current state (replaced by the next change).
    const BatchDesignerState &state() const { return *_notifier->state(); }
    BatchDesignerMode mode() const { return state().mode(); }

    // Widgets, for tests.
    QLineEdit *titleField() const { return _titleField; }
    QString titleErrorText() const;
    QString headerTitle() const;
    QList<BatchStepCard *> cards() const;
    BatchStepCard *card(const QString &stepId) const;
    bool showsEmptyState() const;
    QLabel *unreadableNotice() const { return _unreadable; }
    SchedulingWidget *schedulingWidget() const { return _scheduling; }
    std::array<QLineEdit *, 5> scheduleFields() const { return _scheduleFields; }
    CustomFilledButton *saveButton() const { return _save; }
    CustomFilledButton *cancelButton() const { return _cancel; }
    QLabel *stepsTitle() const { return _stepsTitle; }
    bool scheduleTabChecked() const;

    // The handlers behind the controls.
    void addStep();
    void removeStep(int index);
    void onReorder(int oldIndex, int newIndex);
    void updateStep(const QString &stepId, const BatchStep &step);
    void selectTab(int tab);
    void simulate();
    QCoro::Task<> save();
    // Whether the designer may close: at once without changes, else after
    // the discard question.
    QCoro::Task<bool> onWillPop();
    // Cancel and the close icon: close when onWillPop allows it.
    void requestClose();

Q_SIGNALS:
    void closed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class BatchDesignerWindow;
    QWidget *buildHeader();
    QWidget *buildTitleField();
    QWidget *buildTabStrip();
    QWidget *buildStepsTab();
    QWidget *buildSchedulingTab();
    QWidget *buildActions();
    void refreshTabStrip();
    void refreshSteps();
    void refreshTitleError();
    void refreshSaving();
    void closeNow();
    QCoro::Task<> closeRequested();
    SchedulePreview preview() const;
    // Dragging a card by its handle.
    void beginDrag(BatchStepCard *card, const QPoint &globalPos);
    void moveDrag(const QPoint &globalPos);
    void endDrag(const QPoint &globalPos);

    BatchDesignerNotifier *_notifier;
    std::function<void()> _onSaved;
    bool _closing = false;
    bool _askingToClose = false;

    QLabel *_header = nullptr;
    QLineEdit *_titleField = nullptr;
    QLabel *_titleError = nullptr;
    QHBoxLayout *_tabStrip = nullptr;
    QStackedWidget *_tabs = nullptr;
    QStackedWidget *_stepPages = nullptr;
    QLabel *_unreadable = nullptr;
    QLabel *_stepsTitle = nullptr;
    QScrollArea *_stepScroll = nullptr;
    QWidget *_stepList = nullptr;
    QVBoxLayout *_stepLayout = nullptr;
    QHash<QString, QPointer<BatchStepCard>> _cards;
    QHash<QString, QPointer<QWidget>> _rows;
    SchedulingWidget *_scheduling = nullptr;
    std::array<QLineEdit *, 5> _scheduleFields{};
    CustomFilledButton *_cancel = nullptr;
    CustomFilledButton *_save = nullptr;

    struct Drag {
        QPointer<BatchStepCard> card;
        QPoint pressGlobal;
        bool active = false;
        QPointer<QLabel> floating;
        int grabOffset = 0;
    };
    Drag _drag;
};
