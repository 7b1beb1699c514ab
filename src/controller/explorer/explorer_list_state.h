#pragma once

#include "model/explorer/explorer_common.h"
#include "model/file_item.h"
#include "model/remote_item.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// The state of one tab's folder listing: the folder shown, its rows (the
// "." or ".." row first), the figures of the last load, the selection and
// the sort. Loads are numbered: only the newest one changes the rows and
// ends the loading state. A failed load keeps the rows it had and reports
// its fault; it never shows as an empty folder. Sorting reorders the rows in
// hand off the UI thread and never lists again.
class ExplorerListState : public QObject {
    Q_OBJECT
public:
    // One listing of a folder: the entries, or nothing and the fault.
    struct Listing {
        std::optional<QList<FileItemPtr>> items;
        QString error;
    };
    using Lister = std::function<QCoro::Task<Listing>(FileItemPtr folder)>;
    // rclone's listing of a folder (files and folders, three attempts, no cache).
    static QCoro::Task<Listing> listWithRclone(FileItemPtr folder);

    enum class HeaderTick { unticked, ticked, indeterminate };

    ExplorerListState(QList<RemoteItemPtr> rootItems, RemoteItemPtr selectedRoot, FileItemPtr folder,
                      int panelIndex, int tabIndex, QObject *parent = nullptr);

    // Another way to list (tests); set before the first load.
    void setLister(Lister lister) { _lister = std::move(lister); }

    RemoteItemPtr currentRemoteItem() const { return _currentRemoteItem; }
    FileItemPtr currentFolder() const { return _currentFolder; }
    int panelIndex() const { return _panelIndex; }
    int tabIndex() const { return _tabIndex; }

    const QList<FileItemPtr> &children() const { return _children; }
    const QList<FileItemPtr> &duplicateNames() const { return _duplicateNames; }
    int numFiles() const { return _numFiles; }
    int numFolders() const { return _numFolders; }
    qint64 totalSize() const { return _totalSize; }
    bool isLoading() const { return _loading; }
    // Whether any load has succeeded yet.
    bool hasLoaded() const { return _loaded; }
    // The fault of the newest load when it failed; "" otherwise.
    QString loadError() const { return _loadError; }
    int loadGeneration() const { return _generation; }

    // Loads the current folder afresh and shows it in the current order.
    // Ends when this load has ended (applied, dropped or failed).
    QCoro::Task<> loadListChildren();
    // Shows `path` of the current remote with an empty selection, loaded anew.
    void reloadRequired(const QString &path);
    void setLoading();
    // The tab body shows another folder (or root): a new folder is loaded
    // with an empty selection; the same folder of the same root changes nothing.
    void updateFolder(RemoteItemPtr selectedRoot, FileItemPtr folder);

    // The order of the rows: nothing for folders first and then names.
    std::optional<SortColumn> sortColumn() const { return _sort; }
    // Reorders the rows in hand; ignored while a load runs. Ends when the
    // new order is shown (or was overtaken).
    QCoro::Task<> sortBy(std::optional<SortColumn> sort);
    // The header's cycle on a column: not sorted, ascending, descending.
    static std::optional<SortColumn> nextSort(std::optional<SortColumn> current, ColumnId clicked);

    // Selection, in the order rows were added; held as the rows themselves.
    const QList<FileItemPtr> &selectedItems() const { return _selection; }
    bool isSelected(const FileItemPtr &row) const { return _selected.contains(row.get()); }
    FileItemPtr anchor() const { return _anchor; }

    // A click on a row with the held modifiers (Ctrl wins over Shift).
    void onDataRowSingleTap(const FileItemPtr &row, bool ctrl, bool shift);
    // A double click: a folder row opens it, a file row asks for its download.
    void onDataRowDoubleTap(const FileItemPtr &row);
    void setRowTicked(const FileItemPtr &row, bool ticked);
    HeaderTick headerTick() const;
    // A click on the header tick box: selects every entry row from
    // unticked, empties the selection otherwise.
    void onHeaderTickClicked();
    // Empties the selection (a paste from the context menu, the start of a drag box).
    void emptySelection() { clearSelection(); }
    // The rows a drag box picked become the selection, whatever was selected.
    void selectRows(const QList<FileItemPtr> &rows) { replaceSelection(rows); }
    // A primary press on the table that hit no entry row (above or below the
    // rows, or on the "." / ".." row): without Ctrl the selection empties.
    void pressOutsideRows(bool ctrl);

Q_SIGNALS:
    // The rows were replaced by a load.
    void rowsReplaced();
    // The same rows in another order.
    void rowsReordered();
    void selectionChanged();
    void loadingChanged(bool loading);
    // The newest load failed; the rows stay as they were.
    void loadFailed(const QString &message);
    // The user opened a folder in the listing.
    void folderOpened(FileItemPtr folder);
    void downloadRequested(QList<FileItemPtr> items);

private:
    void setLoadingFlag(bool on);
    void clearSelection();
    void select(const FileItemPtr &row);
    void deselect(const FileItemPtr &row);
    void replaceSelection(const QList<FileItemPtr> &rows);
    // After new rows: the selected rows and the anchor follow their paths.
    void remapSelection();
    QString rootPath() const;

    QList<RemoteItemPtr> _rootItems;
    RemoteItemPtr _currentRemoteItem;
    FileItemPtr _currentFolder;
    FileItemPtr _shownFolder; // the folder the tab body last gave
    int _panelIndex;
    int _tabIndex;
    Lister _lister;

    QList<FileItemPtr> _children;
    QList<FileItemPtr> _duplicateNames;
    int _numFiles = 0;
    int _numFolders = 0;
    qint64 _totalSize = 0;
    bool _loading = true;
    bool _loaded = false;
    QString _loadError;
    int _generation = 0;
    int _sortGeneration = 0;
    std::optional<SortColumn> _sort;

    QList<FileItemPtr> _selection;
    QSet<const FileItem *> _selected;
    FileItemPtr _anchor;
};
