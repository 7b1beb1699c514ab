#pragma once

#include "controller/batch/batch_run_session.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <qcoro6/qcoro/qcorotask.h>

class CustomFilledButton;
class ElidedLabel;
class ProgressSpinner;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

// The modal screen of a batch run started by hand: it starts the run as soon
// as it is drawn, shows each step's state and the run's log, and lets the
// user cancel the run and close the screen once the run has ended. The run
// itself (and its record) belongs to a BatchRunSession, which goes on when
// the screen closes early.
class BatchExecutionMonitor : public QWidget {
    Q_OBJECT
public:
    using StepStatus = BatchRunSession::StepStatus;

    explicit BatchExecutionMonitor(BatchJob job, QWidget *parent = nullptr);
    ~BatchExecutionMonitor() override;

    // Opens the monitor over `context`'s window and runs the job; answers,
    // when it closes, whether the run succeeded (false when it closed
    // without Close).
    static QCoro::Task<bool> show(QWidget *context, BatchJob job);
    // Makes the job manager's Run open this screen for batch jobs.
    static void installOpener();

    // The label of a step type in the step list.
    static QString stepTypeLabel(BatchStepType type);
    // How a log line is coloured, by the first mark it carries.
    enum class LineTone { success, error, started, plain };
    static LineTone lineTone(const QString &line);

    // Starts the run (the screen does so after its first frame); once.
    void startExecution();
    // The header's Cancel.
    void cancelExecution();
    // The footer's Close.
    void closeMonitor();

    // What the screen shows, for its tests.
    BatchRunSession *session() const { return _session; }
    StepStatus shownStatus(const QString &stepId) const;
    QStringList shownStepIds() const;
    QString titleText() const;
    QString statusText() const;
    QString footerText() const;
    QString entriesText() const;
    QString logText() const;
    bool isCancelShown() const;
    bool isCloseEnabled() const;
    bool isRunning() const;
    bool success() const { return _success; }
    const QStringList &logLines() const { return _logLines; }
    std::optional<QString> errorMessage() const { return _errorMessage; }

Q_SIGNALS:
    // Close was pressed; `success` is the run's result.
    void closeRequested(bool success);
    // The screen was brought up to date with the run.
    void refreshed();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildSteps();
    void refresh();
    void appendLogLines();
    void applyTheme();

    BatchJob _job;
    QList<BatchStep> _steps;
    QPointer<BatchRunSession> _session;
    bool _started = false;
    bool _ended = false;
    bool _success = false;
    int _shownLogLines = 0;
    QStringList _logLines;
    std::optional<QString> _errorMessage;
    QHash<QString, StepStatus> _shown;

    QFrame *_header;
    ProgressSpinner *_headerSpinner;
    QLabel *_headerIcon;
    QLabel *_title;
    QLabel *_status;
    QPushButton *_cancel;
    QVBoxLayout *_stepList;
    QList<QWidget *> _stepItems;
    QList<QWidget *> _connectors;
    QLabel *_entries;
    QPlainTextEdit *_log;
    QFrame *_badge;
    QLabel *_badgeIcon;
    ElidedLabel *_badgeText;
    CustomFilledButton *_close;
};
