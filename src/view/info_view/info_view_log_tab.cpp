/*
 * Shows the logged API calls in a table, or a centred text while there are none. The notifier's
 * state is the source of the rows: each change runs showLog(), which hands the rows to the model,
 * and the model puts them in the chosen time order before the table reads them. A change of theme
 * or language goes through rebuild() instead, which makes a new model with new columns and so also
 * forgets the chosen order. The outer tab adds the frame around this view and its colours.
 */
#include "view/info_view/info_view_log_tab.h"

#include "l10n/localization_scope.h"
#include "view/theme/app_theme.h"

#include <QHeaderView>
#include <QLabel>
#include <QStackedLayout>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

// ---- Model ---------------------------------------------------------------------------------------

ApiCallLogTableModel::ApiCallLogTableModel(QList<InfoViewColumn> columns, QList<APICallLog> rows, QObject *parent)
    : QAbstractTableModel(parent), _columns(std::move(columns)), _rows(std::move(rows))
{
}

int ApiCallLogTableModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent would be a cell, and the cells of a flat table have no children, so only the
    // invisible root reports rows.
    return parent.isValid() ? 0 : int(_rows.size());
}

int ApiCallLogTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_columns.size());
}

QString ApiCallLogTableModel::timeText(const QDateTime &time)
{
    // Times carry milliseconds; microseconds would follow when not zero.
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QString ApiCallLogTableModel::messageText(const APICallLog &row)
{
    const AppLocalizations &t = AppLocalizations::of();
    switch (row.status) {
    case OperationStatus::success:
        return t.operationSuccess(row.jobGroupType);
    case OperationStatus::failed:
        return t.operationFail(row.jobGroupType);
    case OperationStatus::exception:
        return t.operationError(row.jobGroupType);
    }
    // Reached by a status other than the three above; the switch has no default, so a value must
    // still be returned here.
    return QString();
}

QVariant ApiCallLogTableModel::data(const QModelIndex &index, int role) const
{
    // at() below requires an index in range, so a row or column past the end gets an empty value
    // instead.
    if (!index.isValid() || index.row() >= _rows.size() || index.column() >= _columns.size())
        return {};
    const APICallLog &row = _rows.at(index.row());
    // The lambda runs only for the display and tooltip roles, so queries for alignment or colour
    // build no text.
    const auto text = [&]() -> QString {
        switch (index.column()) {
        case 0:
            return timeText(row.time);
        case 1:
            return row.level;
        case 2:
            return row.jobGroupType;
        case 3:
            return messageText(row);
        default:
            return row.message;
        }
    };
    switch (role) {
    case Qt::DisplayRole:
        return text();
    case Qt::ToolTipRole:
        // The columns from 3 on hold the longer texts, which the table does not wrap, so they are
        // repeated in full as a tooltip; an invalid QVariant shows none.
        return index.column() >= 3 ? QVariant(text()) : QVariant();
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(_columns.at(index.column()).cellAlignment);
    case Qt::BackgroundRole: {
        // Two shades by position; nothing depends on the level or status.
        const bool even = index.row() % 2 == 0;
        if (currentTheme().isDark())
            return QColor(even ? 0xFF424242 : 0xFF303030);
        return QColor(even ? 0xFFF5F5F5 : 0xFFE0E0E0);
    }
    default:
        return {};
    }
}

QVariant ApiCallLogTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= _columns.size())
        return {};
    if (role == Qt::DisplayRole)
        return _columns.at(section).title;
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(_columns.at(section).headerAlignment);
    return {};
}

void ApiCallLogTableModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= _columns.size() || !_columns.at(column).sortable)
        return;
    // The order is remembered as well as applied, so rows that setRows() brings later are sorted
    // the same way. The column is not kept: applyOrder() compares times whichever sortable column
    // was given.
    _timeOrder = order;
    beginResetModel();
    applyOrder();
    endResetModel();
}

void ApiCallLogTableModel::setRows(QList<APICallLog> rows)
{
    // Replacing and sorting lie within one reset, so a view does not read the new rows before they
    // are in order. A reset also makes views drop their selection.
    beginResetModel();
    _rows = std::move(rows);
    applyOrder();
    endResetModel();
}

void ApiCallLogTableModel::applyOrder()
{
    if (!_timeOrder)
        return; // the log's own order: newest first
    const bool ascending = *_timeOrder == Qt::AscendingOrder;
    // Calls with equal times keep the order in which they came, as the sort is stable. Both
    // comparisons are strict because the algorithm needs a comparator that is false for equal
    // elements.
    std::stable_sort(_rows.begin(), _rows.end(), [ascending](const APICallLog &a, const APICallLog &b) {
        return ascending ? a.time < b.time : a.time > b.time;
    });
}

// ---- Table view ------------------------------------------------------------------------------------

InfoViewLogTabView::InfoViewLogTabView(QWidget *parent) : QWidget(parent)
{
    _stack = new QStackedLayout(this);
    _table = new QTableView(this);
    _table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    _table->setSelectionBehavior(QAbstractItemView::SelectItems);
    _table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _table->verticalHeader()->setVisible(false);
    _table->setWordWrap(false);
    _empty = new QLabel(this);
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setAutoFillBackground(true);
    _stack->addWidget(_table);
    _stack->addWidget(_empty);

    // Fills the table and label and ends in showLog(), which picks a page of the stack, so all
    // three must exist by now.
    rebuild();
    connect(&APICallLogNotifier::instance(), &APICallLogNotifier::stateChanged, this, &InfoViewLogTabView::showLog);
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, &InfoViewLogTabView::rebuild);
    connect(&LocalizationScope::instance(), &LocalizationScope::localeChanged, this, &InfoViewLogTabView::rebuild);
}

bool InfoViewLogTabView::showsEmptyText() const
{
    return _stack->currentWidget() == _empty;
}

void InfoViewLogTabView::rebuild()
{
    const QList<InfoViewColumn> columns = InfoViewColumnHelper::initLogColumns();
    auto *model = new ApiCallLogTableModel(columns, _lastRows, this);
    _table->setModel(model);
    // The old model goes only after the table has its successor. On the first call there is none.
    if (_model)
        _model->deleteLater();
    _model = model;
    QHeaderView *header = _table->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false);
    for (int i = 0; i < columns.size(); ++i) {
        const InfoViewColumn &c = columns.at(i);
        // A stretched column takes the width the others leave over. The rest can be dragged by the
        // user, and a width of 0 or less among them keeps the header's default size.
        if (c.width == InfoViewColumn::kStretch) {
            header->setSectionResizeMode(i, QHeaderView::Stretch);
        } else {
            header->setSectionResizeMode(i, QHeaderView::Interactive);
            if (c.width > 0)
                header->resizeSection(i, c.width);
        }
    }
    // The header outlives each rebuild. Without this, a second connection would remain after a
    // theme change, and one click would run the handler twice, turning the order to descending and
    // straight back to ascending.
    disconnect(header, &QHeaderView::sectionClicked, this, nullptr);
    connect(header, &QHeaderView::sectionClicked, this, [this, header](int section) {
        if (!_model->columns().value(section).sortable)
            return;
        // The first click finds no indicator and sorts descending, the second finds descending and
        // sorts ascending, the third descending again. The indicator must be read here, before it
        // is set below.
        const Qt::SortOrder order = header->isSortIndicatorShown() && header->sortIndicatorOrder() == Qt::DescendingOrder
            ? Qt::AscendingOrder
            : Qt::DescendingOrder;
        header->setSortIndicatorShown(true);
        header->setSortIndicator(section, order);
        _model->sort(section, order);
    });
    _empty->setText(AppLocalizations::of().noLogs());
    applyColours();
    showLog();
}

void InfoViewLogTabView::showLog()
{
    const auto state = APICallLogNotifier::instance().state();
    if (state->logs.isEmpty()) {
        // An empty log only brings the label to the front; _lastRows and the model keep the rows
        // they had.
        _stack->setCurrentWidget(_empty);
        return;
    }
    _lastRows = state->logs;
    _model->setRows(_lastRows);
    _stack->setCurrentWidget(_table);
}

void InfoViewLogTabView::applyColours()
{
    InfoViewColumnHelper::applyTabColours(_empty, _table);
}

// ---- Tab ------------------------------------------------------------------------------------------------

InfoViewLogTab::InfoViewLogTab(QWidget *parent) : QFrame(parent)
{
    auto *layout = new QVBoxLayout(this);
    // One pixel on each side keeps the table from covering the 1px border drawn by the style
    // sheet.
    layout->setContentsMargins(1, 1, 1, 1);
    _view = new InfoViewLogTabView(this);
    layout->addWidget(_view);
    applyColours();
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, &InfoViewLogTab::applyColours);
}

void InfoViewLogTab::applyColours()
{
    const AppTheme &theme = currentTheme();
    setObjectName(QStringLiteral("infoViewLogTab"));
    // The selector names this one object, so the border and background do not spread to the child
    // widgets; it must match the object name set above.
    setStyleSheet(QStringLiteral("#infoViewLogTab { background: %1; border: 1px solid %2; }")
                      .arg(theme.surface.name(), theme.divider.name()));
}
