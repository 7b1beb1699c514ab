/*
 * Presents the folder tree as a flat list model for a list view. At construction and on each
 * changed signal of the state it takes a fresh visibleRows list, finds the one span that differs
 * from its own copy, and announces that span as removed and inserted rows. Row lookups go through
 * that copy, while the selection is asked from the state at the moment of reading.
 */
#include "controller/explorer/explorer_tree_model.h"

ExplorerTreeModel::ExplorerTreeModel(ExplorerTreeState *state, QObject *parent)
    : QAbstractListModel(parent), _state(state)
{
    _rows = state->visibleRows();
    connect(state, &ExplorerTreeState::changed, this, &ExplorerTreeModel::refresh);
}

void ExplorerTreeModel::refresh()
{
    // The QPointer turns null when the state is destroyed; the model then keeps the rows it read
    // last.
    if (!_state)
        return;
    const QList<ExplorerTreeState::Row> next = _state->visibleRows();
    // The expander and the expansion mark are left out on purpose: a row where just these changed
    // stays in place and is updated at the end.
    auto same = [](const ExplorerTreeState::Row &a, const ExplorerTreeState::Row &b) {
        return a.item == b.item && a.depth == b.depth;
    };
    // The rows that stay at the top and at the bottom; what lies between
    // them changed (one node expanded, collapsed or reloaded).
    qsizetype head = 0;
    while (head < _rows.size() && head < next.size() && same(_rows[head], next[head]))
        ++head;
    qsizetype tail = 0;
    // Stopping at head keeps a row from being counted at both ends, which would make a middle
    // length negative.
    while (tail < _rows.size() - head && tail < next.size() - head
           && same(_rows[_rows.size() - 1 - tail], next[next.size() - 1 - tail]))
        ++tail;
    // Expanding B in A, B, C gives A, B, x, y, C: head is 2, tail 1, oldMiddle 0 and newMiddle 2,
    // so rows 2 to 3 are inserted.
    const qsizetype oldMiddle = _rows.size() - head - tail;
    const qsizetype newMiddle = next.size() - head - tail;
    if (oldMiddle > 0) {
        beginRemoveRows(QModelIndex(), int(head), int(head + oldMiddle - 1));
        _rows.remove(head, oldMiddle);
        endRemoveRows();
    }
    if (newMiddle > 0) {
        beginInsertRows(QModelIndex(), int(head), int(head + newMiddle - 1));
        for (qsizetype i = 0; i < newMiddle; ++i)
            _rows.insert(head + i, next[head + i]);
        endInsertRows();
    }
    _rows = next; // expanders and marks of the kept rows
    // A new selection or expander moves no row, so without this signal the view would not repaint
    // it.
    if (!_rows.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(_rows.size()) - 1));
}

FileItemPtr ExplorerTreeModel::rowItem(int row) const
{
    return row >= 0 && row < _rows.size() ? _rows[row].item : nullptr;
}

int ExplorerTreeModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant ExplorerTreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _rows.size())
        return QVariant();
    const ExplorerTreeState::Row &row = _rows[index.row()];
    const FileItem &item = *row.item;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: // the whole name of a row cut short
        // A root reads its remote's name as it is now (the local disk's
        // follows the language).
        if (row.depth == 0 && item.remoteItem && item.remoteItem->displayName && !item.remoteItem->displayName->isEmpty())
            return *item.remoteItem->displayName;
        return item.DisplayName && !item.DisplayName->isEmpty() ? *item.DisplayName : item.Name;
    case DepthRole:
        return row.depth;
    case ExpanderRole:
        return int(row.expander);
    case MarkedExpandedRole:
        return row.markedExpanded;
    case SelectedRole:
        return _state && _state->isSelectedFolder(item);
    case IconTypeRole:
        return !item.MimeType.isEmpty() && item.MimeType != QLatin1String("inode/directory") ? item.MimeType
                                                                                             : QString();
    default:
        return QVariant();
    }
}
