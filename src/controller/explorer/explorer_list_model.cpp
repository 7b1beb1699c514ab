/*
 * Presents the rows of an ExplorerListState as a flat four-column Qt table. The model holds its
 * own copy of the row list and refreshes it when the state signals: replaced rows bring a full
 * reset, a new order brings a layout change, and a changed selection announces one role. The
 * selection itself stays in the state, which data() asks through a pointer that turns null once
 * the state is destroyed. Cells and headers both turn a position into an id through columnId().
 */
#include "controller/explorer/explorer_list_model.h"

#include "controller/explorer/explorer_list_state.h"
#include "l10n/localization_scope.h"

ColumnId ExplorerListModel::columnId(int column)
{
    switch (column) {
    case 0:
        return ColumnId::name;
    case 1:
        return ColumnId::dateModified;
    case 2:
        return ColumnId::size;
    // Every position other than 0 to 2 lands here, so callers must keep to 0 to 3 for a meaningful
    // id.
    default:
        return ColumnId::type;
    }
}

// The reverse of columnId(): size gives 2, and columnId(2) gives size again. The icon id has no
// column of its own, so it gives -1.
int ExplorerListModel::columnOf(ColumnId id)
{
    switch (id) {
    case ColumnId::name:
        return 0;
    case ColumnId::dateModified:
        return 1;
    case ColumnId::size:
        return 2;
    case ColumnId::type:
        return 3;
    case ColumnId::icon:
        break;
    }
    return -1;
}

int ExplorerListModel::columnWidth(ColumnId id)
{
    switch (id) {
    case ColumnId::name:
        return 278;
    case ColumnId::dateModified:
        return 143;
    case ColumnId::size:
        return 121;
    case ColumnId::type:
        return 99;
    case ColumnId::icon:
        break;
    }
    return 0;
}

ExplorerListModel::ExplorerListModel(ExplorerListState *state, QObject *parent)
    : QAbstractTableModel(parent), _state(state)
{
    // Rows the state already holds are taken over here, because rowsReplaced only tells of later
    // loads.
    _rows = state->children();
    connect(state, &ExplorerListState::rowsReplaced, this, &ExplorerListModel::reset);
    connect(state, &ExplorerListState::rowsReordered, this, [this] {
        // The row count is unchanged, so a layout change is enough and the view need not start
        // over as after a reset. The list is swapped between the two signals, as Qt requires.
        Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        _rows = _state->children();
        Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    });
    connect(state, &ExplorerListState::selectionChanged, this, [this] {
        // Without rows the last index would be row -1, which is not valid. Naming only
        // SelectedRole tells the view that texts and icons are still good.
        if (!_rows.isEmpty())
            Q_EMIT dataChanged(index(0, 0), index(int(_rows.size()) - 1, kColumns - 1), {SelectedRole});
    });
}

void ExplorerListModel::reset()
{
    beginResetModel();
    _rows = _state ? _state->children() : QList<FileItemPtr>();
    endResetModel();
}

void ExplorerListModel::retranslate()
{
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, kColumns - 1);
}

FileItemPtr ExplorerListModel::rowItem(int row) const
{
    return row >= 0 && row < _rows.size() ? _rows[row] : nullptr;
}

int ExplorerListModel::rowOf(const FileItemPtr &item) const
{
    // Pointers are compared, not paths: another object for the same file gives -1.
    return int(_rows.indexOf(item));
}

int ExplorerListModel::rowCount(const QModelIndex &parent) const
{
    // Qt asks for the children of a cell too; a table must answer 0 there, or it would look like a
    // tree.
    return parent.isValid() ? 0 : int(_rows.size());
}

int ExplorerListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant ExplorerListModel::data(const QModelIndex &index, int role) const
{
    // This guard must come before the row is dereferenced below.
    if (!index.isValid() || index.row() >= _rows.size())
        return QVariant();
    const FileItem &item = *_rows[index.row()];
    const ColumnId column = columnId(index.column());
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case ColumnId::name:
            return item.Name;
        case ColumnId::dateModified:
            return listingDateText(item);
        case ColumnId::size:
            return listingSizeText(item);
        case ColumnId::type:
            return listingTypeText(item);
        case ColumnId::icon:
            break;
        }
        return QVariant();
    case Qt::ToolTipRole:
        // The type column is narrow: a long type ("PowerPoint Document") is
        // cut short there and whole in its tooltip.
        return column == ColumnId::type ? QVariant(listingTypeText(item)) : QVariant();
    case Qt::TextAlignmentRole:
        if (column == ColumnId::size)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        if (column == ColumnId::type)
            return int(Qt::AlignCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    case SelectedRole:
        // The state looks the row up by its pointer, so this holds only while both sides share the
        // same row objects.
        return _state && _state->isSelected(_rows[index.row()]);
    case IconRole:
        return int(getDisplayIconData(item));
    case IconColorRole:
        return uint(getDisplayIconColor(item));
    case DotRowRole:
        return isDotRow(item);
    default:
        return QVariant();
    }
}

QVariant ExplorerListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QVariant();
    // Alignment is answered before the next check, which turns away all roles but the text.
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    if (role != Qt::DisplayRole)
        return QVariant();
    const AppLocalizations &t = AppLocalizations::of();
    switch (columnId(section)) {
    case ColumnId::name:
        return t.name();
    case ColumnId::dateModified:
        return t.dateModified();
    case ColumnId::size:
        return t.size();
    case ColumnId::type:
        return t.type();
    case ColumnId::icon:
        break;
    }
    return QVariant();
}

Qt::ItemFlags ExplorerListModel::flags(const QModelIndex &index) const
{
    // Rows are enabled but not selectable, so Qt's own selection stays out of the way and
    // SelectedRole is the one source.
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}
