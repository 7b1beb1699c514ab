#pragma once

#include "controller/shared_state/api_call_log_notifier.h"
#include "view/info_view/info_view_column_helper.h"

#include <QAbstractTableModel>
#include <QFrame>
#include <QWidget>

#include <optional>

class QLabel;
class QStackedLayout;
class QTableView;

// The operation log's rows as a table: newest first unless sorted by time.
class ApiCallLogTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    ApiCallLogTableModel(QList<InfoViewColumn> columns, QList<APICallLog> rows, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

    void setRows(QList<APICallLog> rows);
    const QList<InfoViewColumn> &columns() const { return _columns; }
    // The row's time as shown: date, time and milliseconds.
    static QString timeText(const QDateTime &time);
    // The localised outcome text of a row.
    static QString messageText(const APICallLog &row);

private:
    void applyOrder();
    QList<InfoViewColumn> _columns;
    QList<APICallLog> _rows;
    std::optional<Qt::SortOrder> _timeOrder;
};

// The table of the operation log (or "No logs" while it is empty).
class InfoViewLogTabView : public QWidget {
    Q_OBJECT
public:
    explicit InfoViewLogTabView(QWidget *parent = nullptr);
    ApiCallLogTableModel *jobStateLogModel() const { return _model; }
    QTableView *table() const { return _table; }
    bool showsEmptyText() const;

private:
    // New columns and model from the rows last shown (theme or language).
    void rebuild();
    void showLog();
    void applyColours();
    QList<APICallLog> _lastRows;
    ApiCallLogTableModel *_model = nullptr;
    QTableView *_table = nullptr;
    QLabel *_empty = nullptr;
    QStackedLayout *_stack = nullptr;
};

// The info panel's Log tab: the log table in a bordered box.
class InfoViewLogTab : public QFrame {
    Q_OBJECT
public:
    explicit InfoViewLogTab(QWidget *parent = nullptr);
    // The fixed label by which the info panel recognises the tab.
    static QString label() { return QStringLiteral("Log"); }
    InfoViewLogTabView *view() const { return _view; }

private:
    void applyColours();
    InfoViewLogTabView *_view;
};
