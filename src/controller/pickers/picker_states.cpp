/*
 * Holds the selection and loading state of three pickers: a remote browser that picks a folder or
 * a file, a folder picker bound to one remote, and a plain choice of remote. The first two let a
 * FolderTree list and walk, then take the folder reached as their selection. In the remote browser
 * the tree's generation guards the walks and a separate counter guards the file list, so a new
 * file listing does not disturb a running walk.
 */
#include "controller/pickers/picker_states.h"

#include "controller/api.h"
#include "controller/pickers/picker_sources.h"
#include "util/dprint.h"
#include "util/started_task.h"

#include <QPointer>

// ---- Remote folder picker -------------------------------------------------------

RemoteFolderBrowserState::RemoteFolderBrowserState(BrowseRemoteFolderArgs args, QObject *parent)
    : QObject(parent), _args(std::move(args)), _remoteItems(PickerSources::remoteItems()),
      _selectedRemote(_args.remoteItem), _tree(new FolderTree(true, this))
{
    // This only sets up the top; nothing is listed until start() walks the initial path.
    _tree->reset(_selectedRemote ? std::optional<QString>(_selectedRemote->remoteName) : std::nullopt);
    // reset made a new root entry, so the remote has to be attached after it.
    _tree->root()->remoteItem = _selectedRemote;
}

int RemoteFolderBrowserState::indexOfRemote(const RemoteItemPtr &remote) const
{
    if (!remote)
        return -1;
    for (int i = 0; i < _remoteItems.size(); ++i) {
        // Compares the records and not the pointers, because the local roots in this list are
        // copies.
        if (*_remoteItems[i] == *remote)
            return i;
    }
    return -1;
}

std::optional<int> RemoteFolderBrowserState::initialRemoteListOffset() const
{
    const int index = indexOfRemote(_args.remoteItem);
    // Up to index 5 no scrolling is asked for. Index 8 gives three row heights, which leaves five
    // rows above the remote.
    if (index > 5)
        return (index - 5) * kRemoteRowHeight;
    return std::nullopt;
}

std::optional<int> RemoteFolderBrowserState::treeOffsetForSelection() const
{
    if (!_selectedFolder)
        return std::nullopt;
    // Rows below the first top's.
    const int index = _tree->visibleRow(_selectedFolder) - 1;
    // The index is -1 for the first top and -2 for a folder that is not visible, and both fail the
    // second test. Index 10 is the first that scrolls, by ten rows.
    if (index != -1 && index > 9)
        return index * kTreeRowHeight;
    return std::nullopt;
}

void RemoteFolderBrowserState::scrollToSelectedFolder()
{
    if (const auto offset = treeOffsetForSelection())
        Q_EMIT treeScrollRequested(*offset);
}

QCoro::Task<> RemoteFolderBrowserState::start()
{
    QPointer<RemoteFolderBrowserState> self(this);
    co_await loadPath(_args.initPath);
    if (self)
        scrollToSelectedFolder();
}

QCoro::Task<> RemoteFolderBrowserState::loadPath(std::optional<QString> path)
{
    QPointer<RemoteFolderBrowserState> self(this);
    const quint64 generation = _tree->generation();
    // Empty segments are skipped, so "" and "/" both lead to a top: "/" to
    // the backend's own where that is another folder.
    const QString text = path.value_or(QString());
    const FolderTree::WalkRules rules{true, true};
    // The walk runs without a path too, so the top gets listed although nothing is selected
    // afterwards.
    FileItemPtr reached = co_await _tree->walkPath(text, rules);
    // selectRemote resets the tree, so an unchanged generation means that the folder reached
    // belongs to the remote selected now.
    if (!self || _tree->generation() != generation || !reached)
        co_return;
    // Without a remote there is no folder to pick.
    if (path && _selectedRemote)
        onFolderSelected(reached, false);
}

QCoro::Task<> RemoteFolderBrowserState::selectRemote(RemoteItemPtr remote)
{
    if (!remote)
        co_return;
    _selectedRemote = remote;
    // Starts a new generation, and walks still running for the previous remote end without a
    // result.
    _tree->reset(remote->remoteName);
    _tree->root()->remoteItem = remote;
    _selectedFolder.reset();
    // What was chosen in the previous remote goes with it, and its file
    // listing, if one is still running, is dropped when it ends.
    _selectedFile.reset();
    _fileList.clear();
    _fileListFolder.clear();
    _fileListError.reset();
    // A dropped listing returns before it would clear this flag, so it is cleared here.
    _isFileListLoading = false;
    _isUserSelected = false;
    ++_fileListGeneration;
    Q_EMIT remoteChanged();
    Q_EMIT fileListChanged();
    Q_EMIT changed();

    QPointer<RemoteFolderBrowserState> self(this);
    const quint64 generation = _tree->generation();
    // The remote's own top where it has no path of its own ("/" only where
    // that is the same folder). Named first: g++ 12 destroys a
    // conditional's temporary twice when it is a coroutine's argument.
    const std::optional<QString> path = remote->path;
    co_await loadPath(path);
    // If another remote was selected during the walk, that call does its own scrolling.
    if (self && _tree->generation() == generation)
        scrollToSelectedFolder();
}

void RemoteFolderBrowserState::onFolderSelected(FileItemPtr folder, bool userSelected)
{
    if (!folder)
        return;
    appLogDebug(QStringLiteral("Selected folder: ") + folder->Name);
    appLogDebug(QStringLiteral("Selected folder path: ") + folder->Path);
    // Files are listed only for a folder the user picks; one reached through loadPath is selected
    // without its files.
    if (_args.selectFile && userSelected)
        startTask(loadListChildren(folder), QStringLiteral("Listing a folder"));
    // The entry may be handed out by result(), so it carries its remote with it.
    folder->remoteItem = _selectedRemote;
    _isUserSelected = userSelected;
    _selectedFolder = folder;
    Q_EMIT changed();
}

void RemoteFolderBrowserState::pressExpander(const FileItemPtr &folder)
{
    // A press during loading is ignored, which keeps the expander from starting a second listing
    // of the same folder.
    if (!folder || _tree->isLoading(folder->Path))
        return;
    if (!_tree->isListed(folder->Path)) {
        // loadChildren opens the folder once it is listed, so the first press needs no toggle.
        startTask(_tree->loadChildren(folder), QStringLiteral("Listing a folder"));
        return;
    }
    // A folder listed without subfolders has nothing to open.
    if (_tree->children(folder->Path).isEmpty())
        return;
    _tree->toggleExpanded(folder->Path);
}

void RemoteFolderBrowserState::chooseFile(FileItemPtr file)
{
    if (!file)
        return;
    file->remoteItem = _selectedRemote;
    _selectedFile = file;
    Q_EMIT changed();
    Q_EMIT fileListChanged();
}

QCoro::Task<> RemoteFolderBrowserState::sortFiles(FileRows::Sort sort)
{
    // A sort asked for during a listing is ignored, so that listing is not outdated by it and
    // _fileSort stays as it is.
    if (_isFileListLoading)
        co_return;
    _fileSort = sort;
    co_await loadListChildren(_selectedFolder, sort);
}

QCoro::Task<> RemoteFolderBrowserState::loadListChildren(FileItemPtr folder, std::optional<FileRows::Sort> sort)
{
    if (!folder) {
        appLogDebug(QStringLiteral("loadListChildren: selectedFolder is null"));
        co_return;
    }
    // Each listing takes its own number. A later listing or selectRemote raises the counter, and
    // this one then gives up after its wait.
    const quint64 generation = ++_fileListGeneration;
    // Picking a folder passes no sort, so the column chosen for the previous folder is forgotten.
    if (!sort)
        _fileSort.reset();
    _isFileListLoading = true;
    Q_EMIT fileListChanged();

    std::optional<QList<FileItemPtr>> rows;
    // Sorting the folder already shown reuses its rows without a fetch. An empty list or another
    // folder's rows are fetched anew.
    if (sort && !_fileList.isEmpty() && _fileListFolder == folder->Path) {
        rows = FileRows::withoutDotEntries(_fileList);
    } else {
        QPointer<RemoteFolderBrowserState> self(this);
        rows = co_await API::tryFetchChildFileItems(folder, false, true);
        if (!self || generation != _fileListGeneration)
            co_return; // a newer listing (another folder, a new sort or remote) counts
        // Dot entries leave the list only once a sort is given, here as in the branch above; an
        // unsorted listing keeps them.
        if (rows && sort)
            rows = FileRows::withoutDotEntries(*rows);
    }

    if (rows) {
        QList<FileItemPtr> shown = *rows;
        if (_args.selectFile && _args.fileExtension)
            shown = FileRows::filterByExtension(shown, *_args.fileExtension);
        // Filtered first and sorted after, and stored together with the folder's path, which the
        // reuse test above relies on.
        _fileList = FileRows::sorted(shown, sort);
        _fileListFolder = folder->Path;
        _fileListError.reset();
    } else {
        // The rows shown stay when they are this folder's; another folder's
        // rows go, so nothing suggests they are the failed folder's files.
        _fileListError = FolderTree::failureText(*folder);
        if (_fileListFolder != folder->Path) {
            _fileList.clear();
            _fileListFolder = folder->Path;
        }
    }
    _isFileListLoading = false;
    Q_EMIT fileListChanged();
}

bool RemoteFolderBrowserState::okEnabled() const
{
    // In file mode only the chosen file counts, whatever folder is selected.
    if (_args.selectFile)
        return bool(_selectedFile);
    return _selectedRemote && _selectedFolder;
}

FileItemPtr RemoteFolderBrowserState::result() const
{
    if (!okEnabled())
        return nullptr;
    return _args.selectFile ? _selectedFile : _selectedFolder;
}

// ---- Folder picker ------------------------------------------------------------------

FolderSelectState::FolderSelectState(QString remoteName, QString initPath, QObject *parent)
    : QObject(parent), _remoteName(std::move(remoteName)), _initPath(std::move(initPath)),
      _tree(new FolderTree(false, this))
{
    // This tree does not require a remote, so an empty remote name is walked as well, as a local
    // root.
    _tree->reset(_remoteName);
    // The top is selected from the beginning, so there is a selection even when the walk in
    // start() finds nothing.
    _selectedFolder = _tree->root();
}

QCoro::Task<> FolderSelectState::start()
{
    QPointer<FolderSelectState> self(this);
    const QString initPath = _initPath;
    // For "a/b" the top and "a" are listed, while "b" is selected but left unlisted. An empty path
    // leads to the top without listing it.
    const FolderTree::WalkRules rules{false, false};
    // This class resets its tree only in the constructor, so after the wait it is enough to check
    // that the object still exists.
    FileItemPtr reached = co_await _tree->walkPath(initPath, rules);
    if (self && reached)
        onFolderSelected(reached);
}

void FolderSelectState::onFolderSelected(FileItemPtr folder)
{
    if (!folder) {
        appLogDebug(QStringLiteral("selectedFolder is null"));
        return;
    }
    appLogDebug(QStringLiteral("Selected folder: ") + folder->Name);
    appLogDebug(QStringLiteral("Selected folder path: ") + folder->Path);
    _selectedFolder = folder;
    Q_EMIT changed();
}

void FolderSelectState::pressExpander(const FileItemPtr &folder)
{
    if (!folder || _tree->isLoading(folder->Path))
        return;
    // The first press lists the folder, which also opens it; later presses toggle it.
    if (!_tree->isListed(folder->Path)) {
        startTask(_tree->loadChildren(folder), QStringLiteral("Listing a folder"));
        return;
    }
    if (_tree->children(folder->Path).isEmpty())
        return;
    _tree->toggleExpanded(folder->Path);
}

// ---- Remote picker ----------------------------------------------------------------------

RemotePickerState::RemotePickerState(QObject *parent) : QObject(parent), _remoteItems(PickerSources::remoteItems())
{
}

void RemotePickerState::select(RemoteItemPtr remote)
{
    // A null remote leaves the earlier selection in place and sends no signal.
    if (!remote)
        return;
    _selectedRemote = std::move(remote);
    Q_EMIT changed();
}
