#pragma once

#include "controller/shared_state/job_status_notifier.h"
#include "model/explorer_view_layout.h"
#include "model/file_item.h"
#include "model/place.h"
#include "model/remote_item.h"

#include <QList>
#include <QObject>
#include <QRect>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// The state of one tab body: the tab's roots and their root folders, the
// folder the tab shows (which the path bar, the tree and the listing
// follow), the shares of the tree and the listing, and the path bar's
// typing, suggestions and submitted paths.
class ExplorerViewState : public QObject {
    Q_OBJECT
public:
    ExplorerViewState(ExplorerViewLayout layout, QList<RemoteItemPtr> rootItems, RemoteItemPtr selectedRemoteItem,
                      int panelIndex, int tabIndex, QObject *parent = nullptr);

    // The folder item that stands for a root in the tree.
    static FileItemPtr buildRootFolder(const RemoteItemPtr &root);
    // The folder a tab starts on for a root: the root's own folder.
    static FileItemPtr buildSelectedFolder(const RemoteItemPtr &root);

    const QList<RemoteItemPtr> &rootItems() const { return _rootItems; }
    RemoteItemPtr selectedRemoteItem() const { return _selectedRemoteItem; }
    const QList<FileItemPtr> &rootFolders() const { return _rootFolders; }
    int rootVersion() const { return _rootVersion; }
    FileItemPtr selectedFolder() const { return _selectedFolder; }
    // The root the shown folder belongs to (its own record, else the tab's first root).
    RemoteItemPtr shownRoot() const;
    int panelIndex() const { return _panelIndex; }
    int tabIndex() const { return _tabIndex; }
    bool isLocalTab() const { return !_rootItems.isEmpty() && _rootItems.first()->isLocal; }
    bool isAliasTab() const
    {
        return !_rootItems.isEmpty() && _rootItems.first()->remoteType == QLatin1String("alias");
    }

    // ---- Folder choice --------------------------------------------------------------

    void onFolderSelectedByTreeView(FileItemPtr folder);
    // As above, then the tree opens down to the folder.
    void onFolderSelectedByListView(FileItemPtr folder);
    // The shown folder again, anew: tree node and listing.
    void onReload(FileItemPtr folder);
    // The crumb of the shown remote at the left of the path bar: the root
    // of that remote (or drive), the folder the tree's top node opens.
    void openShownRemoteRoot();

    // ---- Layout ---------------------------------------------------------------------

    ExplorerViewLayout layout() const { return _layout; }
    void setLayout(ExplorerViewLayout layout);
    double treeRatio() const { return _treeRatio; }
    double listRatio() const { return _listRatio; }
    // One drag step of the divider by `delta` pixels along the layout's axis
    // in a body `bodySize` big; ignored when no length is left to share.
    void dragDivider(double delta, QSize bodySize);

    struct Geometry {
        bool empty = false; // no room below the path bar
        QRect pathBar, tree, divider, list;
    };
    static constexpr int kPathBarHeight = 40;
    static constexpr int kDividerThickness = 10;
    // Where the path bar, tree, divider and listing go in a body of `size`.
    static Geometry geometry(QSize size, ExplorerViewLayout layout, double treeRatio, double listRatio);
    // The length the tree and listing share along the layout's axis.
    static int availableLength(QSize size, ExplorerViewLayout layout);

    // ---- Folders published after finished jobs -----------------------------------------

    // Whether a published folder ("remote:path", a local one "/:path") lies
    // on this tab's storage, and whether it makes the tab list again.
    struct PublishedMatch {
        bool onStorage = false;
        bool relist = false;
    };
    PublishedMatch matchPublished(const QString &text) const;
    // Goes through the published folders: re-lists the shown folder for each
    // one that touches it and asks for the removal of every one on this
    // tab's storage (each handled once per publication).
    void handlePublishedFolders(const QList<JobStatusItem> &items);
    // How a handled publication is removed (default: the job monitor's
    // removal after 1 s).
    void setPublishedRemover(std::function<void(quint64)> remover) { _remover = std::move(remover); }

    // ---- Local volumes --------------------------------------------------------------------

    void addLocalVolume(const RemoteItemPtr &root);
    void removeLocalVolume(const RemoteItemPtr &root);

    // ---- Path bar -----------------------------------------------------------------------------

    // What the field's context menu copies: the place the field names as
    // one text, as it is sent ("left:/x" for "/x", "left:x" for "x").
    static QString fullPathWithRemote(const FileItem &shown, const QString &fieldText);
    // The parent folder to list (a leading "/" kept) and the fragment to
    // match while typing.
    static std::pair<QString, QString> suggestionQuery(const QString &text);
    // Listed folders whose names contain the fragment (any case), in order.
    static QList<FileItemPtr> matchSuggestions(const QList<FileItemPtr> &folders, const QString &fragment);
    // The field's text after choosing `name` while it reads `text`.
    static QString suggestionTarget(const QString &text, const QString &name);
    static int nextSuggestion(int index, int count);
    static int previousSuggestion(int index);

    using SuggestionLister = std::function<QCoro::Task<QList<FileItemPtr>>(FileItemPtr parent)>;
    // The folder at a typed place, or nullptr (API::checkFolderExists).
    using FolderChecker = std::function<QCoro::Task<FileItemPtr>(Place place)>;
    void setSuggestionLister(SuggestionLister l) { _suggestionLister = std::move(l); }
    void setFolderChecker(FolderChecker c) { _folderChecker = std::move(c); }

    const QList<FileItemPtr> &popupFolders() const { return _popupFolders; }
    bool isPopupVisible() const { return _popupVisible; }
    int popupSelectedIndex() const { return _popupSelectedIndex; }
    bool isFetchingSubfolders() const { return _fetchingSubfolders; }
    void removePopup();
    void arrowDown();
    void arrowUp();
    // The text changed: a suggestion chosen before no longer counts (Enter
    // takes one only when the user chose it for the text as it is).
    void forgetPopupChoice();
    // Lists the typed parent's subfolders and shows the matches (one at a time).
    QCoro::Task<> showFolderPopup(QString text);
    // Goes to a submitted path: the shown folder changes when rclone finds
    // the folder; the newest submission wins.
    QCoro::Task<> handlePathChange(QString text);
    // Enter on a chosen suggestion while the field reads `text`.
    QCoro::Task<> selectFolderFromPopup(FileItemPtr folder, QString text);

Q_SIGNALS:
    // The shown folder changed (the tab holder remembers it).
    void selectedFolderChanged(FileItemPtr folder);
    // The tree should open down to the folder.
    void treeFolderSelected(FileItemPtr folder);
    // Reload requests for the tree node and the listing of a path.
    void treeReloadRequested(QString remote, QString path);
    void listReloadRequested(QString path);
    void rootsChanged();
    void layoutChanged();
    void ratiosChanged();
    // The tree should scroll back to its top.
    void treeScrollToTopRequested();
    void popupChanged();
    // The path field shows `text` (with the caret at the end).
    void pathTextChanged(QString text);
    // A submitted path named no folder.
    void folderNotFound();

private:
    void initializeRootFolders();
    // The folder the first root opens on.
    FileItemPtr firstRootStart() const;
    void showFolder(FileItemPtr folder);

    QList<RemoteItemPtr> _rootItems;
    RemoteItemPtr _selectedRemoteItem;
    int _panelIndex;
    int _tabIndex;
    QList<FileItemPtr> _rootFolders;
    int _rootVersion = 0;
    FileItemPtr _selectedFolder;
    ExplorerViewLayout _layout;
    double _treeRatio = 0.3;
    double _listRatio = 0.7;

    std::function<void(quint64)> _remover;
    QSet<quint64> _handledPublished;

    SuggestionLister _suggestionLister;
    FolderChecker _folderChecker;
    QList<FileItemPtr> _popupFolders;
    bool _popupVisible = false;
    int _popupSelectedIndex = -1;
    bool _fetchingSubfolders = false;
    int _pathGeneration = 0;
    // Raised whenever the popup is closed: suggestions that were asked for
    // before are dropped when they arrive.
    int _suggestionGeneration = 0;
};
