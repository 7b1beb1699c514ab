#pragma once

#include "controller/pickers/folder_tree.h"
#include "model/file_item.h"
#include "model/remote_item.h"

#include <QHash>
#include <QListWidget>
#include <QPixmap>
#include <QPointer>
#include <QTreeView>
#include <QWidget>

#include <functional>

class QLabel;
class QStandardItem;
class QStandardItemModel;
class QTimer;
class QToolButton;


namespace PickerPaint {
// A turning arc, `angle` degrees into its turn.
void spinner(QPainter &p, const QRectF &rect, int angle, const QColor &color, qreal stroke = 2);
// A chevron pointing right, or down when `down`.
void chevron(QPainter &p, const QRectF &rect, bool down, const QColor &color);
// The icon of a remote-list entry: a local cloud-sync folder's cloud icon,
// else the remote's own 30-px icon, else a grey question mark.
QPixmap remoteIcon(const RemoteItem &item);
QPixmap questionMarkIcon(int size);
constexpr unsigned kAmber = 0xFFFFC107;
} // namespace PickerPaint

// The title row of the pickers: the title and a close icon.
class PickerTitleRow : public QWidget {
    Q_OBJECT
public:
    PickerTitleRow(const QString &title, std::function<void()> onClose, QWidget *parent = nullptr);
    void setTitle(const QString &title);
    QLabel *label() const { return _label; }
    QToolButton *closeButton() const { return _close; }

private:
    QLabel *_label;
    QToolButton *_close;
};

// The folder tree of a picker over a FolderTree: rows of 24 px, each with
// its expander (a spinner while listing, an arrow to list or open, nothing
// for a folder without subfolders), a folder icon and the name, the
// selected folder's name shaded.
class PickerFolderTreeView : public QTreeView {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<bool(const QString &path)> isSelected;
        std::function<void(const FileItemPtr &)> onSelect;
        std::function<void(const FileItemPtr &)> onExpander;
    };
    static constexpr int kRowHeight = 24;
    static constexpr int kExpanderWidth = 24;

    PickerFolderTreeView(FolderTree *tree, int indent, int nameWidth, Callbacks callbacks, QWidget *parent = nullptr);

    FolderTree *folderTree() const { return _tree; }
    // The model index of a folder row, invalid when not shown.
    QModelIndex indexOfPath(const QString &path) const;
    FileItemPtr folderAt(const QModelIndex &index) const;
    // The areas of a row that react to clicks.
    QRect expanderRect(const QModelIndex &index) const;
    QRect nameRect(const QModelIndex &index) const;
    int nameWidth() const { return _nameWidth; }
    int spinnerAngle() const { return _angle; }
    bool isSelectedPath(const QString &path) const;

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void drawBranches(QPainter *, const QRect &, const QModelIndex &) const override {}

private:
    void rebuild();
    void onChildrenListed(const QString &path);
    void onExpansionChanged(const QString &path, bool expanded);
    void onLoadingChanged();
    QStandardItem *makeRow(const FileItemPtr &folder);
    void populate(QStandardItem *item, const QString &path);
    void forget(QStandardItem *item);

    FolderTree *_tree;
    int _nameWidth;
    Callbacks _callbacks;
    QStandardItemModel *_model;
    QHash<QString, QStandardItem *> _rows;
    QHash<QString, FileItemPtr> _folders;
    QTimer *_spin;
    int _angle = 0;
};

// The remote list of a picker: rows of 48 px with the entry's icon and its
// display name (else its remote name), the selected entry shaded.
class PickerRemoteList : public QListWidget {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 48;

    PickerRemoteList(QList<RemoteItemPtr> items, std::function<bool(const RemoteItem &)> isSelected,
                     std::function<void(const RemoteItemPtr &)> onSelect, QWidget *parent = nullptr);
    RemoteItemPtr itemAtRow(int row) const { return _items.value(row); }
    bool isSelectedRow(int row) const;
    // The row's label: the display name, else the remote name.
    static QString labelOf(const RemoteItem &item);
    void scrollToOffset(int offset);

private:
    QList<RemoteItemPtr> _items;
    std::function<bool(const RemoteItem &)> _isSelected;
};

// The framed column of a picker: a label with ":" over a framed box.
QWidget *pickerColumn(QLabel *label, QWidget *box);
// The red text that tells of a failed listing, hidden while there is none.
QLabel *pickerErrorLabel();
