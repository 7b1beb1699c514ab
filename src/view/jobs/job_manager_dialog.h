#pragma once

#include "controller/jobs/job_manager_notifier.h"

#include <QDate>
#include <QHash>
#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

class CustomFilledButton;
class QStackedWidget;
class QTableWidget;

// The saved jobs and batch jobs of the connection selected at opening, with
// every action on them: add, edit, duplicate, delete, dry run, run, history,
// schedule, export and import.
class JobManager : public QWidget {
    Q_OBJECT
public:
    // Screens of other features the manager opens for batch jobs; unset
    // ones leave their action without effect.
    struct Hooks {
        std::function<void(QWidget *context, std::optional<BatchJob> job, std::function<void()> onSaved)> batchDesigner;
        std::function<QCoro::Task<bool>(QWidget *context, BatchJob job)> batchRun;
        std::function<void(QWidget *context, BatchJob job)> batchHistory;
    };
    static Hooks &hooks();

    explicit JobManager(std::optional<qint64> jobId = std::nullopt, QWidget *parent = nullptr);
    static JobManager *show(QWidget *context, std::optional<qint64> jobId = std::nullopt);
    // Makes the ribbon command and the editor's "Save to Jobs" and dry run
    // open these screens.
    static void installOpener();

    // The workflow the screen shows, and its state, for the screen's own use
    // and its tests.
    JobManagerNotifier &notifier() const { return *_notifier; }
    bool isLoading() const { return st().loading; }
    QList<Job> jobs() const { return st().jobs; }
    QList<Job> rows() const { return st().rows; }
    QList<BatchJob> batchRows() const { return st().batchJobs; }
    qint64 selectedJobId() const { return st().selectedJobId; }
    std::optional<qint64> selectedBatchJobId() const { return st().selectedBatchJobId; }
    std::optional<Job> selectedJob() const { return st().selectedJob(); }
    std::optional<BatchJob> selectedBatchJob() const { return st().selectedBatchJob(); }
    QTableWidget *table() const { return _table; }
    CustomFilledButton *button(const QString &name) const;
    // The running jobs (their groups) of the selected job and its child
    // jobs in this window, on whichever connection each runs.
    QList<JobGroupInfoPtr> runningRuns() const;

    // Clicks on a row (index into the table, batch rows first) and its cells.
    void clickRow(int row);
    void toggleJobExpansion(qint64 id);
    void refreshJobs();
    QCoro::Task<> duplicateSelected();
    QCoro::Task<> deleteSelected();
    // Run: the workflow's run (JobManagerNotifier::run) of `job`, whose
    // jobs `running` run in this window; its questions are asked in
    // prompts whose answers go back to it.
    QCoro::Task<> handleRun(std::optional<Job> job, QList<JobGroupInfoPtr> running);
    void openDryRun();
    QCoro::Task<> showJobHistory(Job job);
    void showScheduleDialog(const Job &job);
    QCoro::Task<> exportData();
    QCoro::Task<> importData();

Q_SIGNALS:
    void loaded();
    void closed();
    void runFinished();

private:
    // The state shown now; a change replaces it (read it again after one).
    const JobManagerState &st() const { return *_notifier->state(); }
    void buildTable();
    void updateButtons();
    // Refreshes the next-run column when the next minute begins, then again
    // at every minute after.
    void armMinuteRefresh();
    void editSelected();
    void showRunQuestion();
    QCoro::Task<> askRunQuestion(JobManagerState::RunQuestion question);
    void showImportQuestion();
    QCoro::Task<> askImportQuestion(jobmanager::ImportPreview preview);
    QCoro::Task<> askDelete();
    QCoro::Task<> openDryRunFor(Job job);
    // A remote's icon for the line under job names (looked up once per read).
    struct RemoteIcon {
        QIcon icon;
        bool found = false;
        bool tint = false; // the one-colour stand-in for a remote without image
    };
    RemoteIcon remoteIcon(const QString &remote);

    JobManagerNotifier *_notifier;
    QHash<QString, RemoteIcon> _remoteIcons;
    bool _runPromptOpen = false;
    bool _importPromptOpen = false;
    int _scheduleIconRow = -1;
    int _monthTab = 0;
    QDate _focusedDay;

    QStackedWidget *_stack;
    QTableWidget *_table;
    QHash<QString, CustomFilledButton *> _buttons;
};
