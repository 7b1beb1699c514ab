#pragma once

#include "model/explorer/explorer_common.h"

#include <QAbstractTableModel>
#include <QPointer>

class ExplorerListState;

// The listing's rows as a table model for a view with uniform row heights:
// the columns Name, Date Modified, Size and Type over the state's rows, in
// the state's order (the view never sorts by itself). Cell texts are made
// only for the rows a view asks for.
class ExplorerListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Role {
        SelectedRole = Qt::UserRole + 1, // bool: the row is in the selection
        IconRole,                        // int: DisplayIcon
        IconColorRole,                   // QRgb (uint)
        DotRowRole,                      // bool: the "." or ".." row
    };
    static constexpr int kColumns = 4;
    // The column's id at a position (name, dateModified, size, type).
    static ColumnId columnId(int column);
    static int columnOf(ColumnId id);
    // Widths of the columns in pixels; the name column takes what is left.
    static int columnWidth(ColumnId id);

    explicit ExplorerListModel(ExplorerListState *state, QObject *parent = nullptr);

    FileItemPtr rowItem(int row) const;
    int rowOf(const FileItemPtr &item) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The header texts follow the interface language.
    void retranslate();

private:
    void reset();
    QPointer<ExplorerListState> _state;
    QList<FileItemPtr> _rows;
};
