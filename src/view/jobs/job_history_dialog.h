#pragma once

#include "controller/jobs/job_manager_notifier.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <optional>

class QTableWidget;
class QTabBar;
class QStackedWidget;
class QLineEdit;

// The run history of one tab's job, filtered by the dialog's date range.
class JobHistoryTab : public QWidget {
    Q_OBJECT
public:
    JobHistoryTab(Job job, QWidget *parent = nullptr);
    QCoro::Task<> reload(std::optional<QDateTime> from, std::optional<QDateTime> to);
    QList<History> rows() const { return _notifier->state()->rows; }
    QTableWidget *table() const { return _table; }
    const Job &job() const { return _job; }
    QCoro::Task<> deleteRow(qint64 historyId);
    // Every run of the tab's job; whether they were deleted.
    QCoro::Task<bool> deleteAll();
    static void showErrorDetails(QWidget *context, const History &row);

Q_SIGNALS:
    void reloaded();

private:
    void fill();
    Job _job;
    JobHistoryNotifier *_notifier;
    QTableWidget *_table;
};

// The history of a job group: one tab per job, a date range shared by all.
class JobHistoryDlg : public QWidget {
    Q_OBJECT
public:
    JobHistoryDlg(QList<Job> jobs, int initialTab, QWidget *parent = nullptr);
    static JobHistoryDlg *show(QWidget *context, QList<Job> jobs, int initialTab);

    QList<JobHistoryTab *> tabs() const { return _tabs; }
    int selectedTab() const;
    // The date filter: both days set filters every tab; none shows all.
    void setRange(std::optional<QDate> from, std::optional<QDate> to);
    // A date picked in the From (or To) field: the other bound stays.
    void pickDate(bool from, const QDate &date);
    QLineEdit *fromField() const { return _fromField; }
    QLineEdit *toField() const { return _toField; }
    void today();
    void yesterday();
    void lastWeek();
    void lastMonth();
    QCoro::Task<> deleteAllOfSelectedTab();
    QCoro::Task<> confirmDeleteAll();
    static QString tabLabel(const Job &job);

Q_SIGNALS:
    void closed();

private:
    void applyRange();
    QList<Job> _jobs;
    QList<JobHistoryTab *> _tabs;
    QTabBar *_tabBar;
    QStackedWidget *_stack;
    QLineEdit *_fromField;
    QLineEdit *_toField;
    std::optional<QDate> _fromDate, _toDate;
};
