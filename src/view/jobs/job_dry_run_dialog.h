#pragma once

#include "controller/jobs/job_dry_run.h"

#include <QPointer>
#include <QTableWidget>
#include <QWidget>

#include <optional>

class QStackedWidget;
class QVBoxLayout;
class CustomFilledButton;

// The preview of what a job and its child jobs would do: it shows the state
// of their dry run (JobDryRun) and forwards Cancel. Errors close it and show
// what the dry run reports.
class JobDryRunDialog : public QWidget {
    Q_OBJECT
public:
    JobDryRunDialog(Job job, QList<Job> childJobs, QPointer<QObject> ref, QWidget *parent = nullptr);
    // Opens the dialog (a click outside does not close it) and starts the run.
    static JobDryRunDialog *show(QWidget *context, Job job, QList<Job> childJobs, QPointer<QObject> ref = {});

    const JobDryRun &workflow() const { return *_workflow; }
    bool isRunning() const { return _workflow->state().phase == JobDryRun::State::Phase::running; }
    bool isCancelled() const;
    // One result per previewed job (empty for a sentence), once done.
    QList<jobmanager::DryRunResult> results() const;
    QWidget *listBody() const { return _listBody; }
    CustomFilledButton *cancelButton() const { return _cancel; }
    CustomFilledButton *okButton() const { return _ok; }
    // Opens the table of one job's log lines.
    static QDialog *showDetails(QWidget *context, const QStringList &logDetails);

Q_SIGNALS:
    void finished();
    void closed();

private:
    void showState();
    void buildListBody();
    void close();

    Job _job;
    bool _hasChildren = false;
    JobDryRun *_workflow;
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
