#pragma once

#include "controller/explorer/explorer_tree_state.h"

#include <QAbstractListModel>
#include <QPointer>

// The tree's shown rows as a flat list (each row knows its depth), for a
// list view with uniform row heights. Expanding or collapsing a node inserts
// or removes just the rows below it, so the view keeps its scroll position.
class ExplorerTreeModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        DepthRole = Qt::UserRole + 1, // int
        ExpanderRole,                 // int: ExplorerTreeState::Expander
        MarkedExpandedRole,           // bool
        SelectedRole,                 // bool: the tab's shown folder
        IconTypeRole,                 // QString: a backend type for the icon; "" for a folder
    };

    explicit ExplorerTreeModel(ExplorerTreeState *state, QObject *parent = nullptr);

    FileItemPtr rowItem(int row) const;
    const QList<ExplorerTreeState::Row> &rows() const { return _rows; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    void refresh();
    QPointer<ExplorerTreeState> _state;
    QList<ExplorerTreeState::Row> _rows;
};
