#pragma once

#include "db/batch_job.h"
#include "db/history.h"
#include "db/job.h"
#include "controller/jobs/job_manager_logic.h"
#include "controller/workflow.h"
#include "model/file_item.h"
#include "model/job_group_info.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// What the job manager shows: the stored jobs and batch jobs, the rows of
// the connection it was opened for, the selection and the upcoming runs.
struct JobManagerState {
    // No read has ended since the manager opened or was refreshed.
    bool loading = true;
    // The connection the manager lists; none: jobs without a connection.
    std::optional<QString> connectionName;
    // Every stored job, every stored batch job, and the batch jobs of the
    // connection.
    QList<Job> jobs;
    QList<BatchJob> allBatchJobs;
    QList<BatchJob> batchJobs;
    // The listed job rows (top-level rows of the connection, the children of
    // expanded parents under them).
    QList<Job> rows;
    QList<qint64> expandedJobIds;
    // At most one of the two is set; -1: no job selected.
    qint64 selectedJobId = -1;
    std::optional<qint64> selectedBatchJobId;
    // The next run of each scheduled job (by id) and batch job (by -id - 1,
    // so the two kinds never share a key); nullopt: none within a month.
    QHash<qint64, std::optional<QDateTime>> nextRuns;
    // The jobs whose custom flags stop every run (by id), with why.
    QHash<qint64, QString> flagRefusals;

    // What a run started from the manager waits for the user to answer:
    // whether to stop the job's running rclone jobs and start it again, or
    // for a bisync that never ran or last failed, whether to resync.
    enum class RunQuestion { none, alreadyRunning, resyncFirstRun, resyncFailedBefore };
    RunQuestion runQuestion = RunQuestion::none;
    // The job whose run asks it.
    std::optional<Job> runQuestionJob;

    // What an import started from the manager would add, shown before
    // anything is stored; the user answers with answerImport.
    std::optional<jobmanager::ImportPreview> importQuestion;

    // The selected job (a record with every field unset for an id no longer
    // stored); nullopt when none is selected.
    std::optional<Job> selectedJob() const;
    std::optional<BatchJob> selectedBatchJob() const;
    // The stored child jobs of `job`, in list order (ids without a job skipped).
    QList<Job> childrenOf(const Job &job) const;
};

// The job manager's workflow, without widgets (see controller/workflow.h):
// reads the records, keeps the selection and the expanded rows, duplicates
// and deletes jobs and batch jobs, and reads and writes what running, the
// dry run, the history and export/import need. A read, copy or delete the
// store refuses is logged and reported through failed(); the rows stay as
// they were.
class JobManagerNotifier : public StateWorkflow<JobManagerState> {
    Q_OBJECT
public:
    JobManagerNotifier(std::optional<QString> connectionName, std::optional<qint64> selectedJobId,
                       QObject *parent = nullptr);

    // Reads every job and batch job (only the newest of overlapping reads
    // counts) and emits `loaded` after `changed`. A failed read ends the
    // loading with the rows it had.
    QCoro::Task<> load();
    // `load` again, the state back to loading meanwhile.
    QCoro::Task<> refresh();
    // Reads the jobs only (after a run stamped them).
    QCoro::Task<> reloadJobs();

    // A click on a job row: child rows cannot be selected.
    void selectJob(qint64 id);
    void selectBatchJob(qint64 id);
    void toggleExpansion(qint64 id);
    // The upcoming runs as of the clock's now, and the jobs whose custom
    // flags stop them.
    void refreshNextRuns();

    // Stores a copy of the selected job (with its children) or batch job,
    // titled with the next free copy name, then reads everything again.
    QCoro::Task<> duplicateSelected();
    // Deletes the selected job (its children and all their history) or batch
    // job, clears the selection and reads everything again.
    QCoro::Task<> deleteSelected();

    // The child jobs of `job` as stored now, in list order.
    static QCoro::Task<QList<Job>> storedChildren(Job job);

    // How long a stopped run may take to leave "running" before the new run
    // starts all the same (and is refused as already running).
    static constexpr qint64 kStopWaitMs = 30000;
    // Runs `job` as the manager's Run does, asking through the state's
    // runQuestion where the user must choose (answerRun):
    // - with `running` (the job's runs in this window), whether to proceed:
    //   their rclone jobs are stopped, each on the rclone it runs on, and,
    //   once the job's runs have left "running" (at most kStopWaitMs), the
    //   run goes on;
    // - a bisync that never ran or last failed: run with or without resync;
    // then starts the job (a manual run) and, except for a bisync, each of
    // its stored child jobs, whatever the first start gave. Whether the job
    // itself was started; false when the user cancelled.
    QCoro::Task<bool> run(Job job, QList<JobGroupInfoPtr> running, QPointer<QObject> ref);
    enum class RunAnswer { cancel, proceed, withoutResync, withResync };
    // The user's answer to the state's runQuestion.
    void answerRun(RunAnswer answer);
    // The job group whose history opens for a clicked job: its parent (read
    // when the clicked job is a child) and the parent's children; empty when
    // the parent is gone.
    QCoro::Task<QList<Job>> historyGroup(Job job);

    // Export: writes every stored job (read again for it) into a temporary
    // file named after `typedName` (jobmanager::exportFileName), copies it
    // through rclone into `folder` and removes it, whatever the copy gave.
    // The name of the file written; "" when nothing was typed, or when the
    // jobs could not be read or the file written or copied (reported through
    // failed()). `ref`: what the copy's operation-log row belongs to.
    QCoro::Task<QString> exportJobs(FileItemPtr folder, QString typedName, QPointer<QObject> ref);
    // Import: copies the export file `file` down through rclone into a
    // temporary file, reads it (at most kJobsFileLimit bytes), asks through
    // the state's importQuestion whether to add its jobs (answerImport), and
    // stores what was shown, rebuilds the schedule and reads everything
    // again. The temporary file is removed in every case. Whether jobs were
    // stored; a failed copy, a file too large, unreadable or not a list of
    // jobs, and a job the store refuses are reported through failed() and
    // store nothing. False at once while another import waits for its
    // answer.
    QCoro::Task<bool> importJobs(FileItemPtr file, QPointer<QObject> ref);
    // The user's answer to the state's importQuestion.
    void answerImport(bool confirmed);

Q_SIGNALS:
    void loaded();
    void runAnswered(int answer);
    void importAnswered(bool confirmed);

private:
    QCoro::Task<RunAnswer> ask(JobManagerState::RunQuestion question, Job job);
    // Stores the bytes of an export file; whether it was done (else
    // reported through failed()).
    QCoro::Task<bool> storeImport(QByteArray content, QString origin);
    // Stores a copy of the job or batch job selected in `at`; false when
    // none is selected.
    static QCoro::Task<bool> duplicateIn(std::shared_ptr<const JobManagerState> at, QString now);
    // Logs a refused read or write and reports it under `title`.
    void storeFailed(const QString &title, const QString &what, const std::exception &e);
    quint64 _readSerial = 0;
};

// One tab of the job history dialog: one job's runs in a date range.
struct JobHistoryState {
    std::optional<QDateTime> from, to;
    QList<History> rows;
};

// A read or delete the store refuses is logged and reported through
// failed(); the rows stay as they were.
class JobHistoryNotifier : public StateWorkflow<JobHistoryState> {
    Q_OBJECT
public:
    explicit JobHistoryNotifier(qint64 jobId, QObject *parent = nullptr);
    // Reads the job's runs in the range (only the newest read counts).
    QCoro::Task<> reload(std::optional<QDateTime> from, std::optional<QDateTime> to);
    // Deletes one run and reads the last asked range again.
    QCoro::Task<> deleteRow(qint64 historyId);
    // Deletes every run of the job; whether they were deleted.
    QCoro::Task<bool> deleteAll();

private:
    void storeFailed(const QString &title, const QString &what, const std::exception &e);
    qint64 _jobId;
    std::optional<QDateTime> _from, _to; // the range last asked for
    quint64 _readSerial = 0;
};
