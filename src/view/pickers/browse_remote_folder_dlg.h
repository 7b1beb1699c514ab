#pragma once

#include "controller/pickers/picker_states.h"

#include <QAbstractTableModel>
#include <QObject>


class ProgressSpinner;
class CustomDialog;
class CustomFilledButton;
class PickerFolderTreeView;
class PickerRemoteList;
class PickerTitleRow;
class QLabel;
class QStackedWidget;
class QTableView;
class QWidget;

// The rows of the file table.
class PickerFileTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit PickerFileTableModel(RemoteFolderBrowserState *state, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // Takes the state's rows again.
    void reload();
    void retranslate();
    FileItemPtr rowAt(int row) const { return _rows.value(row); }

private:
    RemoteFolderBrowserState *_state;
    QList<FileItemPtr> _rows;
};

// The remote folder picker's screen over its state: the remote list, the
// folder tree and, in file mode once a folder was clicked, the file table;
// Cancel and OK. It lives inside the dialog it builds (create()).
class BrowseRemoteFolderView : public QObject {
    Q_OBJECT
public:
    static constexpr int kColumnHeight = 520;
    static constexpr int kBoxHeight = 480;
    static constexpr int kRemoteBoxWidth = 250;
    static constexpr int kFolderBoxWidth = 450;
    static constexpr int kFileBoxWidth = 450;
    static constexpr int kTreeIndent = 20;
    static constexpr int kTreeNameWidth = 300;

    // The dialog; its loading starts on the next turn of the event loop.
    static CustomDialog *create(BrowseRemoteFolderArgs args, QWidget *parent);
    static BrowseRemoteFolderView *of(QDialog *dialog);

    RemoteFolderBrowserState *state() const { return _state; }
    PickerTitleRow *titleRow() const { return _titleRow; }
    PickerRemoteList *remoteList() const { return _remoteList; }
    PickerFolderTreeView *treeView() const { return _treeView; }
    QLabel *placeholder() const { return _placeholder; }
    QLabel *treeError() const { return _treeError; }
    QWidget *fileColumn() const { return _fileColumn; }
    QTableView *fileTable() const { return _fileTable; }
    PickerFileTableModel *fileModel() const { return _fileModel; }
    ProgressSpinner *fileBusy() const { return _fileBusy; }
    QLabel *fileError() const { return _fileError; }
    CustomFilledButton *okButton() const { return _ok; }
    CustomFilledButton *cancelButton() const { return _cancel; }

    // What OK does: closes with the state's result.
    void accept();
    void cancel();

private:
    explicit BrowseRemoteFolderView(BrowseRemoteFolderArgs args);
    QWidget *buildContent();
    void retranslate();
    void refresh();
    void refreshFileColumn();
    void refreshTreeError();
    void onHeaderClicked(int section);

    RemoteFolderBrowserState *_state;
    QDialog *_dialog = nullptr;
    PickerTitleRow *_titleRow;
    QWidget *_content = nullptr;
    QLabel *_remoteLabel = nullptr;
    QLabel *_folderLabel = nullptr;
    QLabel *_fileLabel = nullptr;
    PickerRemoteList *_remoteList = nullptr;
    QStackedWidget *_folderStack = nullptr;
    QLabel *_placeholder = nullptr;
    PickerFolderTreeView *_treeView = nullptr;
    QLabel *_treeError = nullptr;
    QWidget *_fileColumn = nullptr;
    QStackedWidget *_fileStack = nullptr;
    ProgressSpinner *_fileBusy = nullptr;
    QTableView *_fileTable = nullptr;
    PickerFileTableModel *_fileModel = nullptr;
    QLabel *_fileError = nullptr;
    CustomFilledButton *_cancel;
    CustomFilledButton *_ok;
};
