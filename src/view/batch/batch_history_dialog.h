#pragma once

#include "controller/batch/batch_history_notifier.h"

#include <QDate>
#include <QPointer>
#include <QWidget>

#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

class QDialog;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QTableWidget;

// The recorded runs of one batch job, narrowed to a range of days: each
// run's start, duration, status, steps and failed step, its log, and
// deleting one run or all of them. Shows the state of its
// BatchHistoryNotifier, which reads and deletes the runs.
class BatchJobHistoryDlg : public QWidget {
    Q_OBJECT
public:
    enum Column { cStart, cElapsed, cStatus, cSteps, cFailedStep, cLog, cDelete, cCount };

    explicit BatchJobHistoryDlg(BatchJob job, QWidget *parent = nullptr);
    ~BatchJobHistoryDlg() override;

    // Opens the dialog over `context`'s window (a click outside closes it)
    // and returns at once.
    static BatchJobHistoryDlg *show(QWidget *context, BatchJob job);
    // Makes the job manager's history button open this dialog.
    static void installOpener();

    // Cell texts.
    static QString formatDuration(std::optional<qint64> seconds);
    static QString startTimeText(const std::optional<QString> &startTime);
    static QString statusDisplayName(const QString &status);

    // The range of days (the two date fields and the range buttons); every
    // change reads the runs again.
    void pickFromDate(const QDate &date);
    void pickToDate(const QDate &date);
    void today();
    void lastWeek();
    void lastMonth();
    std::optional<QDate> fromDate() const { return _notifier->state()->fromDate; }
    std::optional<QDate> toDate() const { return _notifier->state()->toDate; }

    QCoro::Task<> loadHistory();
    QCoro::Task<> deleteRun(qint64 historyId);
    // Asks once, then deletes every run of the job.
    QCoro::Task<> confirmDeleteAll();
    // Deletes every run of the job and reads the list again; false (and the
    // list unchanged) when deleting fails.
    QCoro::Task<bool> deleteAllRuns();
    void sortByColumn(int column);
    void selectRow(int row);
    static QDialog *showExecutionLog(QWidget *context, const BatchJobHistory &row);
    static QDialog *showErrorDetails(QWidget *context, const BatchJobHistory &row);

    // State, for the screen's own use and its tests.
    BatchHistoryNotifier *notifier() const { return _notifier; }
    BatchJob job() const { return _notifier->state()->job; }
    bool isLoading() const { return _notifier->state()->loading; }
    QList<BatchJobHistory> histories() const { return _notifier->state()->histories; }
    std::optional<qint64> selectedHistoryId() const { return _selectedId; }
    QTableWidget *table() const { return _table; }
    QLineEdit *fromField() const { return _fromField; }
    QLineEdit *toField() const { return _toField; }
    // 0 spinner, 1 empty state, 2 table.
    int shownPage() const;
    QString loadError() const;
    // The title row (icon, title, close button), for the frame that shows
    // this view to place above it; it is this view's until a frame takes it.
    QWidget *titleRow() const { return _titleRow; }

Q_SIGNALS:
    void loaded();
    void closed();

private:
    void fill();
    void showLoaded();
    void setRange(std::optional<QDate> from, std::optional<QDate> to, bool writeFields);
    void applyTheme();

    BatchHistoryNotifier *_notifier;
    std::optional<qint64> _selectedId;
    int _sortColumn = -1;
    bool _sortAscending = true;

    QPointer<QWidget> _titleRow;
    QStackedWidget *_stack;
    QTableWidget *_table;
    QLabel *_error;
    QLineEdit *_fromField;
    QLineEdit *_toField;
};
