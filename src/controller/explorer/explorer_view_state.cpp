#include "controller/explorer/explorer_view_state.h"

#include "controller/api.h"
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
    if (outer.isEmpty() || inner == outer)
        return true;
    return inner.startsWith(outer + QLatin1Char('/'));
}
} // namespace

ExplorerViewState::ExplorerViewState(ExplorerViewLayout layout, QList<RemoteItemPtr> rootItems,
                                     RemoteItemPtr selectedRemoteItem, int panelIndex, int tabIndex, QObject *parent)
    : QObject(parent), _rootItems(std::move(rootItems)), _selectedRemoteItem(std::move(selectedRemoteItem)),
      _panelIndex(panelIndex), _tabIndex(tabIndex), _layout(layout)
{
    _remover = [](quint64 serial) { JobStatusNotifier::instance().removePublicationAfterDelay(serial); };
    _suggestionLister = [](FileItemPtr parent) -> QCoro::Task<QList<FileItemPtr>> {
        return API::fetchChildFileItems(parent, true, false, std::nullopt, 1, true);
    };
    _folderChecker = [](QString remote, QString path) { return API::checkFolderExists(remote, path); };

    initializeRootFolders();
    bool matching = false;
    if (_selectedRemoteItem) {
        for (const RemoteItemPtr &r : std::as_const(_rootItems)) {
            if (r->remoteName == _selectedRemoteItem->remoteName && r->path == _selectedRemoteItem->path) {
                matching = true;
                break;
            }
        }
    }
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
    if (!root)
        return f;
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
    ++_rootVersion;
}

FileItemPtr ExplorerViewState::firstRootStart() const
{
    // A drive root's tab opens on its start folder (the home folder), below
    // the drive's own node.
    const FileItemPtr node = _rootFolders.first();
    const RemoteItemPtr &root = node->remoteItem;
    return root && root->path != node->Path ? buildSelectedFolder(root) : node;
}

RemoteItemPtr ExplorerViewState::shownRoot() const
{
    if (_selectedFolder && _selectedFolder->remoteItem)
        return _selectedFolder->remoteItem;
    if (!_rootItems.isEmpty())
        return _rootItems.first();
    return _selectedRemoteItem;
}

// ---- Folder choice ------------------------------------------------------------------

void ExplorerViewState::showFolder(FileItemPtr folder)
{
    removePopup();
    _selectedFolder = folder;
    Q_EMIT pathTextChanged(folder->Path);
    Q_EMIT selectedFolderChanged(folder);
}

void ExplorerViewState::onFolderSelectedByTreeView(FileItemPtr folder)
{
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
    return layout == ExplorerViewLayout::horizontal ? size.width() - kDividerThickness
                                                    : size.height() - kPathBarHeight - kDividerThickness;
}

void ExplorerViewState::dragDivider(double delta, QSize bodySize)
{
    const int available = availableLength(bodySize, _layout);
    if (available <= 0)
        return;
    const double f = delta / available;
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
        if (aw < 0 || ah < 0) {
            g.empty = true;
            return g;
        }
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
    const auto [fs, path] = getFsAndPath(text);
    const QString shownRemote = _selectedFolder->Remote.value_or(QString());
    if (isLocalFs(fs))
        m.onStorage = !_rootItems.isEmpty() && (isLocalTab() || fs == shownRemote);
    else
        m.onStorage = fs == shownRemote;
    if (!m.onStorage)
        return m;
    const QString shown = _selectedFolder->Path;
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
    _handledPublished.intersect(present);
    for (const JobStatusItem &i : items) {
        if (_handledPublished.contains(i.serial))
            continue;
        const PublishedMatch m = matchPublished(i.path);
        if (!m.onStorage)
            continue;
        _handledPublished.insert(i.serial);
        if (m.relist) {
            Q_EMIT treeReloadRequested(_selectedFolder->Remote.value_or(QString()), _selectedFolder->Path);
            Q_EMIT listReloadRequested(_selectedFolder->Path);
        }
        if (_remover)
            _remover(i.serial);
    }
}

// ---- Local volumes ---------------------------------------------------------------------

void ExplorerViewState::addLocalVolume(const RemoteItemPtr &root)
{
    for (const FileItemPtr &f : std::as_const(_rootFolders)) {
        if (f->Remote == root->remoteName && f->Path == rootFolderPath(*root))
            return;
    }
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
    if (_rootFolders.size() == before)
        return;
    ++_rootVersion;
    const bool move = onVolume && !_rootFolders.isEmpty();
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
    const QString fs = API::prepareFs(*shown.Remote);
    // The path exactly as shown: blanks at the ends are part of a name.
    QString path = fieldText;
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    return path.isEmpty() ? fs : fs + path;
}

std::pair<QString, QString> ExplorerViewState::suggestionQuery(const QString &text)
{
    QString t = text;
    if (t.startsWith(QLatin1Char('/')))
        t.remove(0, 1);
    const qsizetype slash = t.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {QString(), t};
    QString parent = t.left(slash);
    if (parent.endsWith(QLatin1Char('/')))
        parent.chop(1);
    return {parent, t.mid(slash + 1)};
}

QList<FileItemPtr> ExplorerViewState::matchSuggestions(const QList<FileItemPtr> &folders, const QString &fragment)
{
    const QString f = fragment.toLower();
    QList<FileItemPtr> out;
    for (const FileItemPtr &i : folders) {
        if (i->Name.toLower().contains(f))
            out << i;
    }
    return out;
}

QString ExplorerViewState::suggestionTarget(const QString &text, const QString &name)
{
    if (text.endsWith(QLatin1Char('/')))
        return text + name + QLatin1Char('/');
    const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
    QString prefix = slash < 0 ? QString() : text.left(slash);
    if (prefix == QLatin1String("/"))
        prefix.clear();
    return prefix.isEmpty() ? name + QLatin1Char('/') : prefix + QLatin1Char('/') + name + QLatin1Char('/');
}

int ExplorerViewState::nextSuggestion(int index, int count)
{
    if (count <= 0)
        return index;
    if (index < 0)
        return 0;
    return (index + 1) % count;
}

int ExplorerViewState::previousSuggestion(int index)
{
    return index <= 0 ? -1 : index - 1;
}

void ExplorerViewState::removePopup()
{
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
    if (_fetchingSubfolders)
        co_return;
    _fetchingSubfolders = true;
    removePopup();
    const int generation = _suggestionGeneration;
    QPointer<ExplorerViewState> self = this;
    const auto [parentPath, fragment] = suggestionQuery(text);
    auto parent = std::make_shared<FileItem>();
    parent->IsDir = true;
    parent->Size = -1;
    parent->ID = QString();
    parent->Name = parentPath.section(QLatin1Char('/'), -1);
    parent->Path = parentPath;
    parent->Remote = _selectedFolder ? _selectedFolder->Remote : std::nullopt;
    parent->remoteItem = _selectedFolder ? _selectedFolder->remoteItem : nullptr;
    const QList<FileItemPtr> listed = co_await _suggestionLister(parent);
    if (!self)
        co_return;
    _fetchingSubfolders = false;
    if (listed.isEmpty() || generation != _suggestionGeneration)
        co_return;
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
    QString path = text;
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const FileItemPtr shown = _selectedFolder;
    if (!shown->Remote || shown->Remote->isEmpty()) {
        Q_EMIT pathTextChanged(shown->Path);
        co_return;
    }
    const int generation = ++_pathGeneration;
    QPointer<ExplorerViewState> self = this;
    FileItemPtr folder = co_await _folderChecker(*shown->Remote, path);
    if (!self || generation != _pathGeneration)
        co_return;
    if (!folder) {
        Q_EMIT pathTextChanged(_selectedFolder->Path);
        Q_EMIT folderNotFound();
        co_return;
    }
    folder->Remote = shown->Remote;
    if (!folder->remoteItem)
        folder->remoteItem = shown->remoteItem;
    folder->IsDir = true;
    _selectedFolder = folder;
    Q_EMIT pathTextChanged(folder->Path);
    Q_EMIT selectedFolderChanged(folder);
    Q_EMIT treeFolderSelected(folder);
}
