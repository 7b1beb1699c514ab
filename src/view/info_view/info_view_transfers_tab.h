#pragma once

#include "controller/transfers/transfer_job.h"
#include "view/info_view/info_view_column_helper.h"

#include <QAbstractTableModel>
#include <QFrame>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>

#include <functional>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

class QLabel;
class QStackedLayout;

// The open-locations callback: source and destination remote names.
using OpenLocations = std::function<void(QString source, QString destination)>;

// The rows the transfer table shows. setRows() compares the new rows with
// the shown ones and signals only what changed: rows that stay get
// dataChanged when their figures moved, and only the rows that came or went
// are inserted or removed, so a running job's update once a second never
// rebuilds the table.
class TransferTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Expand, Job, Source, Destination, Status, Progress, Percentage, TimeLeft, Speed, Cancel, ColumnCount };

    TransferTableModel(QList<InfoViewColumn> columns, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void setRows(const QList<TransferJob> &rows);
    // Whether each job row names the connection it was started through
    // (more than one connection is known).
    void setShowsConnections(bool shows);
    bool showsConnections() const { return _showsConnections; }
    // The short text naming a job row's connection; "" when the list does
    // not name connections, for a file row and when it was not recorded.
    QString connectionText(const TransferJob &row) const;
    const QList<TransferJob> &rows() const { return _rows; }
    // The row at `row`; its status is worked out on it (a copy).
    TransferJob row(int row) const { return _rows.value(row); }
    const QList<InfoViewColumn> &columns() const { return _columns; }
    void setHoveredRow(int row);
    int hoveredRow() const { return _hovered; }

    // How often rows were reset, inserted, removed and changed (tests).
    struct Counts {
        int resets = 0, inserts = 0, removes = 0, changes = 0;
    };
    const Counts &counts() const { return _counts; }

    // Text of a simple cell (what the delegate draws for it, as text).
    static QString cellText(TransferJob row, int column);

private:
    QList<InfoViewColumn> _columns;
    bool _showsConnections = false;
    QList<TransferJob> _rows;
    int _hovered = -1;
    Counts _counts;
};

// Draws the cells that are more than text: the expand button, the job, the
// status chip with its explanation and retry link, the progress bar with its
// figures, the cancel button.
class TransferCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Where the parts a click can hit lie inside a cell rectangle.
    static QRect expandButtonRect(const QRect &cell);
    static QRect cancelButtonRect(const QRect &cell);
    static QRect statusChipRect(const QRect &cell, const QFont &font, const QString &label);
    static QRect retryRect(const QRect &cell, const QFont &font, const QString &label);
    static constexpr int kRowHeight = 66;
};

// The transfer table (or "No jobs" while there is no row at all). Rows
// show as soon as their jobs change; the row under the pointer stays under
// it (the list scrolls with it), and where it cannot, a click in the moment
// after the change is ignored rather than taken for another row. A job that
// came in meanwhile is scrolled into view when the pointer leaves.
class InfoViewTransfersTabView : public QWidget {
    Q_OBJECT
public:
    explicit InfoViewTransfersTabView(OpenLocations onOpenLocations, QWidget *parent = nullptr);

    TransferTableModel *model() const { return _model; }
    QTableView *table() const { return _table; }
    bool showsEmptyText() const;

    // The table's actions on a shown row (what its clicks do).
    void toggleExpand(int row);
    void showTransferCancellationDialog(qint64 jobId, const QString &groupId);
    void onRetryJob(const QString &groupId);
    void onTransferJobRowDoubleTap(int row);
    void showErrorDetails(int row);

    // The error details sheet: message, details and file, with "Copy error"
    // and "Close". Returns the sheet (it deletes itself when closed).
    static QDialog *showErrorSnackBar(QWidget *context, const QString &details, const QString &file,
                                      const QString &message);
    // The three lines "Copy error" puts on the clipboard.
    static QString errorClipboardText(const QString &details, const QString &file, const QString &message);

    // Shows the rows of the current groups under the current filter.
    void refresh();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void applyColours();
    void handleClick(const QPoint &pos);
    void revealNewRow();
    // "Cancel Job" answered: stops the job, or says why nothing stopped.
    static QCoro::Task<> cancelAnswered(QPointer<InfoViewTransfersTabView> tab, qint64 jobId, JobGroupInfoPtr group,
                                        QString name);

    OpenLocations _onOpenLocations;
    TransferTableModel *_model = nullptr;
    QTableView *_table = nullptr;
    QLabel *_empty = nullptr;
    QStackedLayout *_stack = nullptr;
    // How long a click is ignored after another row came under the pointer.
    static constexpr qint64 kRowsSettleMs = 1000;
    // Where the pointer is over the rows (viewport coordinates), if it is.
    std::optional<QPoint> _pointer;
    // Clicks before this time (Clock milliseconds) are ignored.
    qint64 _clicksIgnoredUntil = 0;
    // The newest job row that came while the pointer held the list.
    std::optional<TransferJob> _revealOnLeave;
};

// The info panel's Transferring tab: the table in a bordered box. Made once
// per panel and kept while other tabs are shown.
class InfoViewTransfersTab : public QFrame {
    Q_OBJECT
public:
    explicit InfoViewTransfersTab(OpenLocations onOpenLocations, QWidget *parent = nullptr);
    static QString label() { return QStringLiteral("Transferring"); }
    InfoViewTransfersTabView *view() const { return _view; }

private:
    void applyColours();
    InfoViewTransfersTabView *_view;
};
