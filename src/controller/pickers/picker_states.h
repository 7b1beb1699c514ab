#pragma once

#include "controller/pickers/file_rows.h"
#include "controller/pickers/folder_tree.h"
#include "model/file_item.h"
#include "model/remote_item.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// What a screen gives the remote folder picker. Every field is optional.
struct BrowseRemoteFolderArgs {
    // The remote selected at opening.
    RemoteItemPtr remoteItem;
    // The folder opened and selected at opening, its path below the
    // remote as stored (a leading "/" starts at the backend's own "/"
    // where that is another folder than the remote's top).
    std::optional<QString> initPath;
    // The dialog title; "Select Remote & Folder" (localised) when absent.
    std::optional<QString> title;
    // File mode: a file table beside the tree, and the result is a file.
    bool selectFile = false;
    // In file mode, only files whose names end with it (any letter case).
    std::optional<QString> fileExtension;
};

// The state of the remote folder picker: the remote list, the folder tree
// of the selected remote, the selected folder and, in file mode, the file
// table and the chosen file. Widget-free; the dialog draws it and calls the
// operations below for the user's actions.
class RemoteFolderBrowserState : public QObject {
    Q_OBJECT
public:
    static constexpr int kRemoteRowHeight = 48;
    static constexpr int kTreeRowHeight = 24;

    explicit RemoteFolderBrowserState(BrowseRemoteFolderArgs args, QObject *parent = nullptr);

    const BrowseRemoteFolderArgs &args() const { return _args; }
    bool fileMode() const { return _args.selectFile; }
    QList<RemoteItemPtr> remoteItems() const { return _remoteItems; }
    RemoteItemPtr selectedRemote() const { return _selectedRemote; }
    FolderTree *tree() const { return _tree; }
    FileItemPtr selectedFolder() const { return _selectedFolder; }
    bool isUserSelected() const { return _isUserSelected; }
    FileItemPtr selectedFile() const { return _selectedFile; }
    QList<FileItemPtr> fileList() const { return _fileList; }
    bool isFileListLoading() const { return _isFileListLoading; }
    std::optional<QString> fileListError() const { return _fileListError; }
    std::optional<FileRows::Sort> fileSort() const { return _fileSort; }
    // The file column is shown in file mode once the user clicked a folder.
    bool showsFileTable() const { return _args.selectFile && _isUserSelected; }

    // The index of the starting remote in the list, or -1.
    int indexOfRemote(const RemoteItemPtr &remote) const;
    // Where the remote list starts: (index - 5) rows down when the starting
    // remote lies below the sixth row.
    std::optional<int> initialRemoteListOffset() const;
    // Where the tree scrolls to show the selected folder, when it lies
    // below the tenth row.
    std::optional<int> treeOffsetForSelection() const;

    // Opening, after the first frame: the initial path is followed.
    QCoro::Task<> start();
    // A click in the remote list: the tree starts over on that remote, then
    // its own path is followed.
    QCoro::Task<> selectRemote(RemoteItemPtr remote);
    // A folder was selected (by a click: userSelected).
    void onFolderSelected(FileItemPtr folder, bool userSelected = false);
    // A click on a tree row's expander.
    void pressExpander(const FileItemPtr &folder);
    // A click in the file table.
    void chooseFile(FileItemPtr file);
    // A click on a file-table header (ignored while the table loads).
    QCoro::Task<> sortFiles(FileRows::Sort sort);
    // Fills the file table with the files of `folder`.
    QCoro::Task<> loadListChildren(FileItemPtr folder, std::optional<FileRows::Sort> sort = std::nullopt);

    // OK is enabled with a folder of a selected remote in folder mode, and
    // with a chosen file in file mode.
    bool okEnabled() const;
    // What OK gives: the selected folder, or in file mode the chosen file.
    FileItemPtr result() const;

Q_SIGNALS:
    void changed();
    void remoteChanged();
    void fileListChanged();
    // The tree should scroll so that this many pixels are above the view.
    void treeScrollRequested(int offset);

private:
    QCoro::Task<> loadPath(std::optional<QString> path);
    void scrollToSelectedFolder();

    BrowseRemoteFolderArgs _args;
    QList<RemoteItemPtr> _remoteItems;
    RemoteItemPtr _selectedRemote;
    FolderTree *_tree;
    FileItemPtr _selectedFolder;
    bool _isUserSelected = false;
    FileItemPtr _selectedFile;
    QList<FileItemPtr> _fileList;
    QString _fileListFolder; // the Path the rows belong to
    bool _isFileListLoading = false;
    std::optional<QString> _fileListError;
    std::optional<FileRows::Sort> _fileSort;
    quint64 _fileListGeneration = 0;
};

// The state of the folder picker inside one known remote or local root.
class FolderSelectState : public QObject {
    Q_OBJECT
public:
    FolderSelectState(QString remoteName, QString initPath, QObject *parent = nullptr);

    QString remoteName() const { return _remoteName; }
    QString initPath() const { return _initPath; }
    FolderTree *tree() const { return _tree; }
    // Never none: the root entry until another folder is selected.
    FileItemPtr selectedFolder() const { return _selectedFolder; }

    // Opening, after the first frame: the initial path is followed; only
    // the folders on the way are listed.
    QCoro::Task<> start();
    void onFolderSelected(FileItemPtr folder);
    void pressExpander(const FileItemPtr &folder);
    // What OK gives: the Path of the selected folder ("" for the root).
    QString result() const { return _selectedFolder->Path; }

Q_SIGNALS:
    void changed();

private:
    QString _remoteName;
    QString _initPath;
    FolderTree *_tree;
    FileItemPtr _selectedFolder;
};

// The state of the remote picker.
class RemotePickerState : public QObject {
    Q_OBJECT
public:
    explicit RemotePickerState(QObject *parent = nullptr);

    QList<RemoteItemPtr> remoteItems() const { return _remoteItems; }
    RemoteItemPtr selectedRemote() const { return _selectedRemote; }
    void select(RemoteItemPtr remote);
    bool okEnabled() const { return bool(_selectedRemote); }

Q_SIGNALS:
    void changed();

private:
    QList<RemoteItemPtr> _remoteItems;
    RemoteItemPtr _selectedRemote;
};
