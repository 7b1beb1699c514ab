#pragma once

#include "controller/jobs/job_editor_state.h"

#include <QLineEdit>
#include <QMap>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;
class CustomFilledButton;
class FilterTreeView;
class SchedulingWidget;

// The job editor: a movable dialog of steps in which the user creates or
// edits a saved sync, copy or move job, or sets up a copy or sync run once.
// The state lives in JobEditorState; this view draws the step list, the page
// of the current step and the action row, and runs Save, Save to Jobs, Run
// and Dry run.
class JobDialog : public QWidget {
    Q_OBJECT
public:
    struct Hooks {
        // The dry-run preview of a job and its extra-destination jobs.
        std::function<void(QWidget *context, Job main, QList<Job> extras)> dryRun;
        // The job manager with one job selected (after Save to Jobs).
        std::function<void(QWidget *context, qint64 jobId)> jobManager;
    };
    static Hooks &hooks();

    // Opens the editor over `context`'s window; returns at once. A click
    // outside closes it without storing anything. Editing a job of a type
    // without an editor (delete, rename, new folder) opens nothing (nullptr).
    static JobDialog *show(QWidget *context, JobDialogMode mode, JobDialogType type, std::optional<Job> job = {},
                           int panelIndex = 0, std::function<void()> refreshJobs = {});
    // Makes the ribbon's Sync, Copy and Add Job commands open the editor.
    static void installOpener();

    JobDialog(JobDialogMode mode, JobDialogType type, std::optional<Job> job, int panelIndex,
              std::function<void()> refreshJobs, QWidget *parent = nullptr);

    JobEditorState &state() { return *_state; }
    const std::shared_ptr<JobEditorState> &statePtr() const { return _state; }
    QString title() const;
    // The shown step entries: (number, step, title).
    QStringList stepTitles() const;
    QWidget *page() const { return _page; }
    CustomFilledButton *button(const QString &name) const;
    // Whether the edited job finished loading (edit mode).
    bool isLoaded() const { return _loaded; }
    FilterTreeView *filterTree() const { return _filterTree; }
    SchedulingWidget *schedulingWidget() const { return _scheduling; }
    // The error line shown under a field, or empty.
    QString fieldErrorText(const QString &key) const;

    // Step list tap, Previous, Next.
    void tapStep(int step);
    void goPrevious();
    void goNext();
    // Changes the type (step 0).
    void changeType(JobDialogType type);

    // The action row's commands. Each completes when its work is done.
    QCoro::Task<> save();
    QCoro::Task<> run();
    void dryRun();
    void saveToJobs();
    // The Save to Jobs prompt's Save with the given name.
    QCoro::Task<bool> saveToJobsWithName(QString name);
    // The Simulate button of the scheduling step.
    void simulate();
    // The storage step's Select buttons: 0 source, 1 destination, 2 + i the
    // extra destination i; and Add Destination.
    QCoro::Task<> pickLocation(int row);
    QCoro::Task<> addDestination();

    // The last error dialog's message (tests).
    static QString lastErrorMessage();

Q_SIGNALS:
    void loaded();
    void closed();
    // A change of step, type or any field that redraws the frame.
    void refreshed();

private:
    void startLoad(Job job);
    QCoro::Task<> loadAndRefresh(Job job);
    // The workflow's save (JobEditorState::save), `name` for Save to Jobs;
    // shows why it did not save. The saved job's id.
    QCoro::Task<std::optional<qint64>> saveJob(std::optional<QString> name);
    // Field checks before Run and Dry run: false and the first step with an
    // error shown when one fails.
    bool checkFields();
    // Before Save to Jobs asks for a name: false, the storage step and a
    // message asking for it when the source or the destination is not
    // chosen.
    bool askForMissingSide();
    void showErrorDialog(const QString &message);
    void closeEditor();

    void refresh();
    void rebuildStepList();
    void rebuildPage();
    void rebuildActions();
    QWidget *buildJobSetup();
    QWidget *buildStorage();
    QWidget *buildAdvanced();
    QWidget *buildFiltering();
    QWidget *buildScheduling();
    QWidget *locationRow(const QString &label, const std::optional<QString> &remote, const QString &path, int row);
    QWidget *numberRow(const QString &key, const QString &title, const QString &subtitle, QString *text);
    QWidget *checkRow(const QString &title, const QString &subtitle, bool *value, const QString &name);
    QWidget *limitRow(const QString &name, bool *flag, const QString &label, QString *text, const QString &suffix,
                      const QString &key, int fieldWidth);
    QLabel *errorLabel(const QString &key);
    void updateFieldErrors();
    QString localisedFieldError(const QString &key) const;

    std::shared_ptr<JobEditorState> _state;
    std::optional<Job> _job;
    int _panelIndex;
    std::function<void()> _refreshJobs;
    QString _connectionName;
    bool _loaded = false;
    bool _showErrors = false;
    bool _busy = false;

    QLabel *_title = nullptr;
    QLabel *_notice = nullptr;
    QVBoxLayout *_stepList = nullptr;
    QScrollArea *_pageScroll = nullptr;
    QWidget *_page = nullptr;
    QWidget *_actions = nullptr;
    QMap<QString, CustomFilledButton *> _buttons;
    QMap<QString, QPointer<QLabel>> _errorLabels;
    FilterTreeView *_filterTree = nullptr;
    SchedulingWidget *_scheduling = nullptr;
    std::array<QLineEdit *, 5> _scheduleFields{};
    // A Simulate or Save checked the schedule: its field errors show from
    // then on.
    bool _scheduleChecked = false;
};
