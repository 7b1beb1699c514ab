/*
 * Keeps the shown folder of one explorer tab and tells the path bar, tree and listing about it
 * through signals. A choice in the tree or listing goes through showFolder, while a submitted path
 * is first read as a Place and checked asynchronously before it becomes the shown folder.
 * Suggestions and path checks each have a generation counter, compared after the wait, so an
 * overtaken reply is dropped. Changes to the root folders raise the root version, by which the
 * tree can tell that its copy is old. Published job folders are matched against the shown folder
 * to decide on a reload, and the layout functions turn sizes and ratios into rectangles.
 */
#include "controller/explorer/explorer_view_state.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/shared_state/job_status_notifier.h"
#include "model/explorer/explorer_common.h"
#include "service/analytics/usage_data_collector.h"
#include "util/rclone_path.h"

#include <QHash>
#include <QPointer>

#include <algorithm>

namespace {
// `inner` is `outer` or lies below it, comparing whole path segments.
bool pathWithin(const QString &inner, const QString &outer)
{
    // An empty outer path is the top of the remote, so it holds everything.
    if (outer.isEmpty() || inner == outer)
        return true;
    // The added "/" keeps siblings with a common prefix apart: "ab" is not within "a", but "a/b"
    // is.
    return inner.startsWith(outer + QLatin1Char('/'));
}

// The rclone an entry of the tab belongs to: the one it was listed from,
// else the selected one (which the explorer lists through).
ConnectionInfoPtr connectionOf(const FileItem &item)
{
    return item.connection ? item.connection : ConnectionController::instance().selectedConnection();
}

// `path` typed below the remote of the shown folder, as its rclone reads it:
// "/x" stays "/x" (the remote's own "/" where it reads one, a local tab's
// absolute path), "x" stays below the remote's top.
std::optional<Place> typedPlace(const FileItem &shown, const QString &path)
{
    return Place::read(connectionOf(shown), shown.Remote.value_or(QString()), path);
}

// A published folder ("left:/x", a local one "/:home/x", a drive's
// "C:/:x") as the remote (or local root) and path of a place.
std::optional<std::pair<QString, QString>> publishedFolder(const QString &text)
{
    std::optional<Place> place;
    const ConnectionInfoPtr selected = ConnectionController::instance().selectedConnection();
    // A leading ":" belongs to the remote's own text, so the search for the separating colon
    // starts after it: in ":x:y" the colon found is at index 2.
    const qsizetype colon = text.indexOf(QLatin1Char(':'), text.startsWith(QLatin1Char(':')) ? 1 : 0);
    // The two local forms must be tried before the general parse. "/:home/x" gives root "/" and
    // path "home/x"; "C:/:x" has its colon at index 1, so left(3) gives root "C:/" and mid(4)
    // gives path "x".
    if (text.startsWith(QLatin1String("/:")))
        place = Place::read(selected, QStringLiteral("/"), text.mid(2));
    else if (colon >= 0 && text.mid(colon, 3) == QLatin1String(":/:"))
        place = Place::read(selected, text.left(colon + 2), text.mid(colon + 3));
    else
        place = Place::parse(selected, text);
    if (!place)
        return std::nullopt;
    return std::pair(place->remote(), place->path());
}
} // namespace

ExplorerViewState::ExplorerViewState(ExplorerViewLayout layout, QList<RemoteItemPtr> rootItems,
                                     RemoteItemPtr selectedRemoteItem, int panelIndex, int tabIndex, QObject *parent)
    : QObject(parent), _rootItems(std::move(rootItems)), _selectedRemoteItem(std::move(selectedRemoteItem)),
      _panelIndex(panelIndex), _tabIndex(tabIndex), _layout(layout)
{
    // These three are defaults that the setters can replace, so the logic below runs without the
    // job notifier or the API.
    _remover = [](quint64 serial) { JobStatusNotifier::instance().removePublicationAfterDelay(serial); };
    _suggestionLister = [](FileItemPtr parent) -> QCoro::Task<QList<FileItemPtr>> {
        return API::fetchChildFileItems(parent, true, false, std::nullopt, 1, true);
    };
    _folderChecker = [](Place place) { return API::checkFolderExists(std::move(place)); };

    initializeRootFolders();
    // The selected root is compared by remote name and path, not by pointer, so an equal record
    // from another list still matches.
    bool matching = false;
    if (_selectedRemoteItem) {
        for (const RemoteItemPtr &r : std::as_const(_rootItems)) {
            if (r->remoteName == _selectedRemoteItem->remoteName && r->path == _selectedRemoteItem->path) {
                matching = true;
                break;
            }
        }
    }
    // The empty check also protects firstRootStart, which takes the first root folder without
    // looking. With no selected root, the item built here has no remote.
    if (matching || _rootFolders.isEmpty())
        _selectedFolder = buildSelectedFolder(_selectedRemoteItem ? _selectedRemoteItem : nullptr);
    else
        _selectedFolder = firstRootStart();
}

FileItemPtr ExplorerViewState::buildRootFolder(const RemoteItemPtr &root)
{
    auto f = std::make_shared<FileItem>();
    f->ID = QString();
    f->IsDir = true;
    f->Size = -1;
    f->Name = root->isLocal ? root->remoteName : QStringLiteral("/");
    // This can differ from root->path: a drive's node stands for the whole drive while its root
    // may start at a folder below. firstRootStart relies on that difference.
    f->Path = rootFolderPath(*root);
    f->Remote = root->remoteName;
    f->remoteItem = root;
    f->DisplayName = root->displayName;
    const auto cloud = root->getOption(kLocalCloudFolderOption);
    if (cloud && cloud->toBool())
        f->MimeType = root->getOption(QStringLiteral("_localCloudRemoteType")).value_or(QJsonValue()).toString();
    return f;
}

FileItemPtr ExplorerViewState::buildSelectedFolder(const RemoteItemPtr &root)
{
    auto f = std::make_shared<FileItem>();
    f->ID = QString();
    f->IsDir = true;
    f->Size = -1;
    // Without a root the item keeps an unset Remote. The path bar methods test for that before
    // they read or list anything.
    if (!root)
        return f;
    // The last segment is the name: "a/b" gives "b".
    f->Name = root->path.isEmpty() ? QString() : root->path.section(QLatin1Char('/'), -1);
    f->Path = root->path;
    f->Remote = root->remoteName;
    f->remoteItem = root;
    return f;
}

void ExplorerViewState::initializeRootFolders()
{
    _rootFolders.clear();
    for (const RemoteItemPtr &r : std::as_const(_rootItems))
        _rootFolders << buildRootFolder(r);
    // Each change to _rootFolders must raise this, as ExplorerTreeState::updateRoots takes a new
    // list over only when the version differs.
    ++_rootVersion;
}

FileItemPtr ExplorerViewState::firstRootStart() const
{
    // A drive root's tab opens on its start folder (the home folder), below
    // the drive's own node.
    const FileItemPtr node = _rootFolders.first();
    const RemoteItemPtr &root = node->remoteItem;
    // When the root's path equals its node's path, the node itself is returned, so the shown
    // folder and the tree share one item.
    return root && root->path != node->Path ? buildSelectedFolder(root) : node;
}

RemoteItemPtr ExplorerViewState::shownRoot() const
{
    // The folder's own record comes first, because a tab can have several roots and the first one
    // need not be the one shown.
    if (_selectedFolder && _selectedFolder->remoteItem)
        return _selectedFolder->remoteItem;
    if (!_rootItems.isEmpty())
        return _rootItems.first();
    return _selectedRemoteItem;
}

// ---- Folder choice ------------------------------------------------------------------

void ExplorerViewState::showFolder(FileItemPtr folder)
{
    // Closing the popup also raises the suggestion generation, so a listing requested for the
    // former folder cannot open a popup over the new one.
    removePopup();
    // Set before the signals, so a slot that asks for selectedFolder() already gets the new
    // folder.
    _selectedFolder = folder;
    Q_EMIT pathTextChanged(folder->Path);
    Q_EMIT selectedFolderChanged(folder);
}

void ExplorerViewState::onFolderSelectedByTreeView(FileItemPtr folder)
{
    // Unlike the list view's handler, this does not emit treeFolderSelected, so the tree is not
    // asked to open down to the folder.
    showFolder(std::move(folder));
}

void ExplorerViewState::onFolderSelectedByListView(FileItemPtr folder)
{
    showFolder(folder);
    Q_EMIT treeFolderSelected(folder);
}

void ExplorerViewState::openShownRemoteRoot()
{
    if (_rootFolders.isEmpty() || !_selectedFolder)
        return;
    const RemoteItemPtr shown = shownRoot();
    FileItemPtr target;
    FileItemPtr own;
    // One pass looks for two candidates and keeps the first hit of each: the node of the whole
    // remote (same remote, empty path) and the node made from the shown root.
    for (const FileItemPtr &f : std::as_const(_rootFolders)) {
        if (!target && f->Remote == _selectedFolder->Remote && f->Path.isEmpty())
            target = f;
        if (!own && f->remoteItem && shown && *f->remoteItem == *shown)
            own = f;
    }
    // Without a node of the whole remote or drive: the top node of the shown root.
    if (!target)
        target = own ? own : _rootFolders.first();
    onFolderSelectedByListView(target);
}

void ExplorerViewState::onReload(FileItemPtr folder)
{
    UsageDataCollector::instance().logEvent(QStringLiteral("on_reload_folder"));
    // The tree needs the remote as well as the path because it may hold several roots; the listing
    // shows one folder, so the path is enough.
    Q_EMIT treeReloadRequested(folder->Remote.value_or(QString()), folder->Path);
    Q_EMIT listReloadRequested(folder->Path);
}

// ---- Layout -----------------------------------------------------------------------------

void ExplorerViewState::setLayout(ExplorerViewLayout layout)
{
    if (layout == _layout)
        return;
    _layout = layout;
    Q_EMIT layoutChanged();
}

int ExplorerViewState::availableLength(QSize size, ExplorerViewLayout layout)
{
    // The path bar takes height only, so it is subtracted just for the stacked layout. A body of
    // 1010 x 800 leaves 1000 when horizontal and 800 - 40 - 10 = 750 otherwise.
    return layout == ExplorerViewLayout::horizontal ? size.width() - kDividerThickness
                                                    : size.height() - kPathBarHeight - kDividerThickness;
}

void ExplorerViewState::dragDivider(double delta, QSize bodySize)
{
    const int available = availableLength(bodySize, _layout);
    // Also prevents a division by zero below.
    if (available <= 0)
        return;
    const double f = delta / available;
    // A drag of 50 pixels over 1000 adds 0.05, so 0.3 becomes 0.35. The list share is derived from
    // the clamped tree share, which keeps the two adding up to 1.
    _treeRatio = std::clamp(_treeRatio + f, 0.0, 1.0);
    _listRatio = 1.0 - _treeRatio;
    Q_EMIT ratiosChanged();
}

ExplorerViewState::Geometry ExplorerViewState::geometry(QSize size, ExplorerViewLayout layout, double treeRatio,
                                                        double listRatio)
{
    Geometry g;
    const int w = size.width();
    const int h = size.height();
    g.pathBar = QRect(0, 0, w, kPathBarHeight);
    if (layout == ExplorerViewLayout::horizontal) {
        const int aw = w - kDividerThickness;
        const int ah = h - kPathBarHeight;
        // Only a negative remainder counts as empty; at exactly zero the panes get no extent but
        // are still placed. When empty, the path bar's rectangle is the only one set.
        if (aw < 0 || ah < 0) {
            g.empty = true;
            return g;
        }
        // With 1010 pixels and ratios 0.3 and 0.7, the tree gets 300, the divider starts at 300
        // and the list at 310 with 700. Both shares are cut to whole pixels, so one pixel may stay
        // uncovered: 1001 shared pixels give 300 and 700.
        const int treeW = int(aw * treeRatio);
        const int listW = int(aw * listRatio);
        g.tree = QRect(0, kPathBarHeight, treeW, ah);
        g.divider = QRect(treeW, kPathBarHeight, kDividerThickness, ah);
        g.list = QRect(treeW + kDividerThickness, kPathBarHeight, listW, ah);
    } else {
        const int ah = h - kPathBarHeight - kDividerThickness;
        if (w < 0 || ah < 0) {
            g.empty = true;
            return g;
        }
        const int treeH = int(ah * treeRatio);
        const int listH = int(ah * listRatio);
        g.tree = QRect(0, kPathBarHeight, w, treeH);
        g.divider = QRect(0, kPathBarHeight + treeH, w, kDividerThickness);
        g.list = QRect(0, kPathBarHeight + treeH + kDividerThickness, w, listH);
    }
    return g;
}

// ---- Published folders --------------------------------------------------------------------

ExplorerViewState::PublishedMatch ExplorerViewState::matchPublished(const QString &text) const
{
    PublishedMatch m;
    if (!_selectedFolder)
        return m;
    const std::optional<std::pair<QString, QString>> published = publishedFolder(text);
    if (!published)
        return m;
    const auto &[fs, path] = *published;
    const QString shownRemote = _selectedFolder->Remote.value_or(QString());
    // A local tab accepts a folder of any local root, not just the shown one. A tab that is not
    // local accepts it only when its shown remote is that very root.
    if (isLocalFs(fs))
        m.onStorage = !_rootItems.isEmpty() && (isLocalTab() || fs == shownRemote);
    else
        m.onStorage = fs == shownRemote;
    if (!m.onStorage)
        return m;
    // The shown path is read by the same rules as the published one, so both sides are spelled
    // alike when compared. If it cannot be read, the raw path is used.
    const std::optional<Place> shownPlace = typedPlace(*_selectedFolder, _selectedFolder->Path);
    const QString shown = shownPlace ? shownPlace->path() : _selectedFolder->Path;
    // The shown folder lists again when the job touched it, a folder above
    // it (a sync of a parent) or a folder below it (new or changed entries).
    m.relist = pathWithin(shown, path) || pathWithin(path, shown);
    return m;
}

void ExplorerViewState::handlePublishedFolders(const QList<JobStatusItem> &items)
{
    QSet<quint64> present;
    for (const JobStatusItem &i : items)
        present.insert(i.serial);
    // Serials no longer published are forgotten, so the set cannot grow without end. Those still
    // present must stay, because removal is delayed and the same item can come in again before it
    // is gone.
    _handledPublished.intersect(present);
    for (const JobStatusItem &i : items) {
        if (_handledPublished.contains(i.serial))
            continue;
        const PublishedMatch m = matchPublished(i.path);
        // Not marked as handled: the item is matched anew on the next call, when the tab may show
        // another remote.
        if (!m.onStorage)
            continue;
        // Marked before the signals and the remover, so a call that comes back here from one of
        // them skips this item.
        _handledPublished.insert(i.serial);
        if (m.relist) {
            Q_EMIT treeReloadRequested(_selectedFolder->Remote.value_or(QString()), _selectedFolder->Path);
            Q_EMIT listReloadRequested(_selectedFolder->Path);
        }
        // Removal is asked for even when the shown folder was not touched; being on this tab's
        // storage is enough.
        if (_remover)
            _remover(i.serial);
    }
}

// ---- Local volumes ---------------------------------------------------------------------

void ExplorerViewState::addLocalVolume(const RemoteItemPtr &root)
{
    for (const FileItemPtr &f : std::as_const(_rootFolders)) {
        // Compared with rootFolderPath because that is the path buildRootFolder stores. A volume
        // already in the tree changes neither the version nor anything else.
        if (f->Remote == root->remoteName && f->Path == rootFolderPath(*root))
            return;
    }
    // Only the tree's root folders grow; _rootItems keeps the roots the tab was made with, and
    // isLocalTab goes by those.
    _rootFolders << buildRootFolder(root);
    ++_rootVersion;
    Q_EMIT rootsChanged();
}

void ExplorerViewState::removeLocalVolume(const RemoteItemPtr &root)
{
    bool onVolume = _selectedFolder && _selectedFolder->Remote == root->remoteName
        && pathWithin(_selectedFolder->Path, root->path);
    const qsizetype before = _rootFolders.size();
    _rootFolders.removeIf(
        [&](const FileItemPtr &f) { return f->Remote == root->remoteName && f->Path == rootFolderPath(*root); });
    // An unknown volume ends here, without a new version or a signal.
    if (_rootFolders.size() == before)
        return;
    ++_rootVersion;
    // When the last root folder goes, there is nowhere to move to and the shown folder stays.
    const bool move = onVolume && !_rootFolders.isEmpty();
    // Replaced before rootsChanged, so slots of that signal do not see a folder on the removed
    // volume. The folder signals follow afterwards, when the new roots are known.
    if (move)
        _selectedFolder = firstRootStart();
    Q_EMIT rootsChanged();
    if (move) {
        onFolderSelectedByTreeView(_selectedFolder);
        Q_EMIT treeScrollToTopRequested();
    }
}

// ---- Path bar -------------------------------------------------------------------------------

QString ExplorerViewState::fullPathWithRemote(const FileItem &shown, const QString &fieldText)
{
    if (!shown.Remote || shown.Remote->isEmpty())
        return fieldText;
    // The place the field names, written as one text as it is sent (a
    // leading "/" kept; blanks at the ends are part of a name).
    const std::optional<Place> place = typedPlace(shown, fieldText);
    if (!place)
        return fieldText;
    return API::preparedFs(*place) + place->rcPath();
}

std::pair<QString, QString> ExplorerViewState::suggestionQuery(const QString &text)
{
    // "docs/re" gives parent "docs" and fragment "re"; "docs/" gives "docs" and an empty fragment;
    // "re" alone gives an empty parent, the remote's top.
    const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {QString(), text};
    // The parent keeps a leading "/": "/x" and "x" are two folders of a
    // remote of type local.
    QString parent = slash == 0 ? QStringLiteral("/") : text.left(slash);
    // A doubled slash leaves one at the end of the parent: "docs//re" is cut to "docs/" and then
    // to "docs". A lone "/" is kept.
    if (parent.size() > 1 && parent.endsWith(QLatin1Char('/')))
        parent.chop(1);
    return {parent, text.mid(slash + 1)};
}

QList<FileItemPtr> ExplorerViewState::matchSuggestions(const QList<FileItemPtr> &folders, const QString &fragment)
{
    const QString f = fragment.toLower();
    QList<FileItemPtr> out;
    for (const FileItemPtr &i : folders) {
        // An empty fragment is contained in every name, so a text ending in "/" offers all
        // subfolders.
        if (i->Name.toLower().contains(f))
            out << i;
    }
    return out;
}

QString ExplorerViewState::suggestionTarget(const QString &text, const QString &name)
{
    // The text up to its last "/" stays as typed, a leading "/" with it.
    const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
    // "docs/re" with the name "reports" becomes "docs/reports/". Without a slash, lastIndexOf
    // gives -1 and left(0) is empty, so only the name and its "/" remain.
    return text.left(slash + 1) + name + QLatin1Char('/');
}

int ExplorerViewState::nextSuggestion(int index, int count)
{
    // Also keeps the modulo below from dividing by zero.
    if (count <= 0)
        return index;
    if (index < 0)
        return 0;
    // Down wraps around: with 3 entries the index goes -1, 0, 1, 2, 0.
    return (index + 1) % count;
}

int ExplorerViewState::previousSuggestion(int index)
{
    // Up does not wrap: from the first entry it goes to -1, meaning no choice, and stays there.
    return index <= 0 ? -1 : index - 1;
}

void ExplorerViewState::removePopup()
{
    // Raised before the early return, because a listing may still be running while no popup is
    // visible.
    ++_suggestionGeneration;
    if (!_popupVisible && _popupFolders.isEmpty())
        return;
    _popupVisible = false;
    _popupFolders.clear();
    _popupSelectedIndex = -1;
    Q_EMIT popupChanged();
}

void ExplorerViewState::arrowDown()
{
    _popupSelectedIndex = nextSuggestion(_popupSelectedIndex, int(_popupFolders.size()));
    Q_EMIT popupChanged();
}

void ExplorerViewState::forgetPopupChoice()
{
    if (_popupSelectedIndex < 0)
        return;
    _popupSelectedIndex = -1;
    Q_EMIT popupChanged();
}

void ExplorerViewState::arrowUp()
{
    _popupSelectedIndex = previousSuggestion(_popupSelectedIndex);
    Q_EMIT popupChanged();
}

QCoro::Task<> ExplorerViewState::showFolderPopup(QString text)
{
    // A call during a running listing is dropped, not queued.
    if (_fetchingSubfolders)
        co_return;
    _fetchingSubfolders = true;
    removePopup();
    // Read after removePopup, which raises the counter; read before it, the reply would look
    // outdated every time.
    const int generation = _suggestionGeneration;
    // The tab may be deleted during the wait, so no member may be touched after it until this
    // pointer has been checked.
    QPointer<ExplorerViewState> self = this;
    const auto [parentPath, fragment] = suggestionQuery(text);
    FileItemPtr parent;
    if (_selectedFolder && _selectedFolder->Remote) {
        if (const std::optional<Place> place = typedPlace(*_selectedFolder, parentPath)) {
            parent = folderItem(*place);
            // The tab's own texts: its remote as the tab names it.
            parent->Remote = _selectedFolder->Remote;
            parent->connection = _selectedFolder->connection;
            parent->remoteItem = _selectedFolder->remoteItem;
        }
    }
    if (!parent) {
        // Each exit while the object lives must clear the flag, or no later call would get past
        // the first check.
        _fetchingSubfolders = false;
        co_return;
    }
    const QList<FileItemPtr> listed = co_await _suggestionLister(parent);
    if (!self)
        co_return;
    // Cleared before the reply is judged, so a dropped reply does not block the next listing.
    _fetchingSubfolders = false;
    if (listed.isEmpty() || generation != _suggestionGeneration)
        co_return;
    // A folder with subfolders but no match still shows the popup, with an empty list; a folder
    // without subfolders shows none.
    _popupFolders = matchSuggestions(listed, fragment);
    _popupSelectedIndex = -1;
    _popupVisible = true;
    Q_EMIT popupChanged();
}

QCoro::Task<> ExplorerViewState::selectFolderFromPopup(FileItemPtr folder, QString text)
{
    const QString target = suggestionTarget(text, folder->Name);
    co_await handlePathChange(target);
}

QCoro::Task<> ExplorerViewState::handlePathChange(QString text)
{
    removePopup();
    if (!_selectedFolder || text.isEmpty() || text == _selectedFolder->Path)
        co_return;
    // Held across the wait, so the result gets the remote the path was read against even if the
    // shown folder changes meanwhile.
    const FileItemPtr shown = _selectedFolder;
    if (!shown->Remote || shown->Remote->isEmpty()) {
        Q_EMIT pathTextChanged(shown->Path);
        co_return;
    }
    // The typed path is read once, as rclone reads it below the shown
    // remote; that place is what is asked for and what the tab then shows.
    const std::optional<Place> typed = typedPlace(*shown, text);
    // Raised before the path is judged, so even an unreadable submission overtakes a check that is
    // still running.
    const int generation = ++_pathGeneration;
    if (!typed) {
        Q_EMIT pathTextChanged(shown->Path);
        Q_EMIT folderNotFound();
        co_return;
    }
    QPointer<ExplorerViewState> self = this;
    FileItemPtr folder = co_await _folderChecker(*typed);
    if (!self || generation != _pathGeneration)
        co_return;
    if (!folder) {
        // The field returns to the folder shown now, not to `shown`, since another may have been
        // chosen during the wait.
        Q_EMIT pathTextChanged(_selectedFolder->Path);
        Q_EMIT folderNotFound();
        co_return;
    }
    // The found item takes the tab's own remote name and the path as read, so it has the same key
    // (remote and path) as its node in the tree.
    folder->Remote = shown->Remote;
    folder->Path = typed->path();
    folder->connection = shown->connection;
    // A root record set by the checker is kept; otherwise the shown folder's is used, which
    // shownRoot then reports.
    if (!folder->remoteItem)
        folder->remoteItem = shown->remoteItem;
    folder->IsDir = true;
    _selectedFolder = folder;
    Q_EMIT pathTextChanged(folder->Path);
    Q_EMIT selectedFolderChanged(folder);
    Q_EMIT treeFolderSelected(folder);
}
