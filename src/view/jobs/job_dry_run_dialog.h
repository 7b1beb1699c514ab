#pragma once

#include "controller/jobs/job_manager_logic.h"

#include <QPointer>
#include <QTableWidget>
#include <QWidget>

#include <optional>

class QStackedWidget;
class QVBoxLayout;
class CustomFilledButton;

// The preview of what a job and its child jobs would do: one rclone dry run
// per copy, move, sync or bisync job (one after the other), one sentence per
// delete, rename or new-folder job. Errors close it and show rclone's log.
class JobDryRunDialog : public QWidget {
    Q_OBJECT
public:
    // Longest wait for one job's dry run before it counts as failed.
    static constexpr qint64 kRunLimitMs = 30 * 60 * 1000;

    JobDryRunDialog(Job job, QList<Job> childJobs, QPointer<QObject> ref, QWidget *parent = nullptr);
    // Opens the dialog (a click outside does not close it) and starts the run.
    static JobDryRunDialog *show(QWidget *context, Job job, QList<Job> childJobs, QPointer<QObject> ref = {});

    bool isRunning() const { return _isRunning; }
    bool isCancelled() const { return _isCancelled; }
    const QList<jobmanager::DryRunResult> &results() const { return _allStats; }
    const QList<jobmanager::DryRunSetup> &setups() const { return _allSyncSetup; }
    QWidget *listBody() const { return _listBody; }
    CustomFilledButton *cancelButton() const { return _cancel; }
    CustomFilledButton *okButton() const { return _ok; }
    // Opens the table of one job's log lines.
    static QDialog *showDetails(QWidget *context, const QStringList &logDetails);

Q_SIGNALS:
    void finished();
    void closed();
    // One job's rclone call ended (or ran out of time).
    void callDone();

private:
    QCoro::Task<> startDryRun();
    QCoro::Task<bool> dryRunSingleJob(Job job);
    void fail(const QList<AnsiSpan> &spans);
    void buildListBody();
    void close();

    Job _job;
    QList<Job> _childJobs;
    QPointer<QObject> _ref;
    bool _isRunning = true;
    bool _isCancelled = false;
    QList<jobmanager::DryRunResult> _allStats;
    QList<jobmanager::DryRunSetup> _allSyncSetup;
    QStackedWidget *_stack;
    QWidget *_listBody = nullptr;
    QVBoxLayout *_listLayout;
    CustomFilledButton *_cancel;
    CustomFilledButton *_ok;
};

// A table whose last column takes the width the others leave, less 5.
class AutoFillTable : public QTableWidget {
    Q_OBJECT
public:
    using QTableWidget::QTableWidget;
    std::optional<int> availableWidth() const { return _availableWidth; }
    // Recomputes the width (normally on resize) and schedules the stretch.
    void updateAvailableWidth(std::optional<int> offered);
    // Runs a pending stretch now (after the next frame otherwise).
    void stretchTrailingColumn();

protected:
    void resizeEvent(QResizeEvent *e) override;

private:
    void scheduleFill();
    void columnResized();
    std::optional<int> _availableWidth;
    bool _fillScheduled = false;
    bool _isAdjusting = false;
    bool _listening = false;
};
