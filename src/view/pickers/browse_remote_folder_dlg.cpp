/*
 * Builds a dialog with a remote list, a folder tree and a file table side by side, and closes it
 * with the item its state gives as the result. Clicks are passed to the RemoteFolderBrowserState,
 * and its signals bring the widgets up to date through refresh(), refreshFileColumn() and
 * refreshTreeError(). The table model keeps a copy of the state's file list, renewed by reload(),
 * but reads the highlighted file from the state whenever a cell is queried. create() ties the view
 * to its dialog first and leaves the first loading to the next turn of the event loop.
 */
#include "view/pickers/browse_remote_folder_dlg.h"

#include "l10n/localization_scope.h"
#include "view/components/custom_buttons.h"
#include "view/components/custom_dialog.h"
#include "view/components/dialog_host.h"
#include "view/components/workflow_errors.h"
#include "view/explorer/explorer_widgets.h"
#include "view/pickers/picker_widgets.h"
#include "view/theme/app_theme.h"

#include <QApplication>
#include <QBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>

// ---- File table ----------------------------------------------------------------------------

PickerFileTableModel::PickerFileTableModel(RemoteFolderBrowserState *state, QObject *parent)
    : QAbstractTableModel(parent), _state(state)
{
}

int PickerFileTableModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and the cells of a flat table have no children. The same holds for
    // columnCount().
    return parent.isValid() ? 0 : int(_rows.size());
}

int PickerFileTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : FileRows::kColumnCount;
}

QVariant PickerFileTableModel::data(const QModelIndex &index, int role) const
{
    // value() gives a null pointer for a row outside the list, such as the -1 of an invalid index,
    // and the cell is then empty.
    const FileItemPtr row = _rows.value(index.row());
    if (!row)
        return {};
    const auto column = FileRows::Column(index.column());
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case FileRows::Column::name:
            return row->Name;
        case FileRows::Column::dateModified:
            return FileRows::modTimeText(*row);
        case FileRows::Column::type:
            return FileRows::typeText(*row);
        case FileRows::Column::size:
            return FileRows::sizeText(*row);
        }
        break;
    case Qt::ToolTipRole:
        if (column == FileRows::Column::name)
            return row->Name;
        break;
    case Qt::DecorationRole:
        // The icon is drawn for the screen's pixel ratio, so its 20 pixels stay sharp on a scaled
        // display.
        if (column == FileRows::Column::name)
            return QIcon(explorerIcon(displayIconName(getDisplayIconData(*row)), 20,
                                      QColor::fromRgba(getDisplayIconColor(*row)), qApp->devicePixelRatio()));
        break;
    case Qt::TextAlignmentRole:
        if (column == FileRows::Column::type)
            return int(Qt::AlignCenter);
        if (column == FileRows::Column::size)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::BackgroundRole:
        // The chosen file is matched by path and remote, because two remotes can hold the same
        // path. Comparing values and not pointers keeps the mark when a new listing brings new
        // item objects. The name cell alone is highlighted.
        if (column == FileRows::Column::name && _state->selectedFile() && _state->selectedFile()->Path == row->Path
            && _state->selectedFile()->Remote == row->Remote)
            return currentTheme().secondary;
        break;
    case Qt::ForegroundRole:
        // Uses the same test as the background. The two must stay alike, or the chosen name would
        // be drawn in a text colour meant for the other background.
        if (column == FileRows::Column::name && _state->selectedFile() && _state->selectedFile()->Path == row->Path
            && _state->selectedFile()->Remote == row->Remote)
            return currentTheme().onSecondary;
        return currentTheme().text;
    default:
        break;
    }
    return {};
}

QVariant PickerFileTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    if (role != Qt::DisplayRole)
        return {};
    const AppLocalizations &t = AppLocalizations::of();
    switch (FileRows::Column(section)) {
    case FileRows::Column::name:
        return t.name();
    case FileRows::Column::dateModified:
        return t.dateModified();
    case FileRows::Column::type:
        return t.type();
    case FileRows::Column::size:
        return t.size();
    }
    return {};
}

void PickerFileTableModel::reload()
{
    // The rows have to change between the two reset calls, since views may hold indexes into the
    // old list. A full reset allows the new list to have another length or order.
    beginResetModel();
    _rows = _state->fileList();
    endResetModel();
}

void PickerFileTableModel::retranslate()
{
    // headerData() looks the texts up on each call, so the view just has to ask again. The last
    // section is inclusive, hence the count minus one.
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, FileRows::kColumnCount - 1);
}

// ---- The dialog ----------------------------------------------------------------------------------

BrowseRemoteFolderView::BrowseRemoteFolderView(BrowseRemoteFolderArgs args)
    : _state(new RemoteFolderBrowserState(std::move(args), this)),
      _titleRow(new PickerTitleRow(QString(), [this]() { cancel(); })),
      _cancel(new CustomFilledButton(QString(), [this]() { cancel(); })),
      _ok(new CustomFilledButton(QString(), [this]() { accept(); }, false))
{
    // The content comes first, because the calls below use the labels, stacks and model it
    // creates. They also show the state's starting values, as no signal is connected yet.
    _content = buildContent();
    retranslate();
    refresh();
    refreshFileColumn();
    refreshTreeError();

    connect(_state, &RemoteFolderBrowserState::changed, this, &BrowseRemoteFolderView::refresh);
    connect(_state, &RemoteFolderBrowserState::fileListChanged, this, &BrowseRemoteFolderView::refreshFileColumn);
    // A scroll bar limits a value to its current range. Set at once, an offset of 900 with a
    // maximum of 300 would end at 300, so the inner timer waits for the range to grow.
    connect(_state, &RemoteFolderBrowserState::treeScrollRequested, this, [this](int offset) {
        // After the rows just listed have been laid out.
        QTimer::singleShot(0, _treeView, [view = _treeView, offset]() { view->verticalScrollBar()->setValue(offset); });
    });
    FolderTree *tree = _state->tree();
    connect(tree, &FolderTree::loadFailed, this, &BrowseRemoteFolderView::refreshTreeError);
    connect(tree, &FolderTree::childrenListed, this, &BrowseRemoteFolderView::refreshTreeError);
    // After a reset the label follows whatever error the tree then holds, just as it does after a
    // listing.
    connect(tree, &FolderTree::wasReset, this, &BrowseRemoteFolderView::refreshTreeError);
    connect(&LocalizationScope::instance(), &LocalizationScope::localeChanged, this,
            &BrowseRemoteFolderView::retranslate);
}

CustomDialog *BrowseRemoteFolderView::create(BrowseRemoteFolderArgs args, QWidget *parent)
{
    auto *view = new BrowseRemoteFolderView(std::move(args));
    DialogHost::setDefaultButton(view->_ok);
    auto *dialog = new CustomDialog(view->_titleRow, view->_content, {view->_cancel, view->_ok}, 10, parent);
    // Makes the dialog the owner of the view, and so of the state below it. of() finds the view as
    // a direct child of the dialog.
    view->setParent(dialog);
    view->_dialog = dialog;
    // The task needs _dialog, which is set by now. The remote list is scrolled before the loading
    // starts, and stays where it is if the state has no offset. If the dialog is deleted earlier,
    // the view goes with it and the timer does nothing.
    QTimer::singleShot(0, view, [view]() {
        if (const auto offset = view->_state->initialRemoteListOffset())
            view->_remoteList->scrollToOffset(*offset);
        startUserTask(view->_dialog, QStringLiteral("List the folders"), view->_state->start());
    });
    return dialog;
}

BrowseRemoteFolderView *BrowseRemoteFolderView::of(QDialog *dialog)
{
    return dialog ? dialog->findChild<BrowseRemoteFolderView *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

QWidget *BrowseRemoteFolderView::buildContent()
{
    auto *content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);

    // Remote list.
    _remoteList = new PickerRemoteList(
        _state->remoteItems(),
        [this](const RemoteItem &item) { return _state->selectedRemote() && *_state->selectedRemote() == item; },
        [this](const RemoteItemPtr &item) {
            // _dialog is still null while the content is being built. The lambda captures the
            // view, so it reads the pointer at the click.
            startUserTask(_dialog, QStringLiteral("Open the remote"), _state->selectRemote(item));
        });
    _remoteLabel = new QLabel;
    auto *remoteColumn = pickerColumn(_remoteLabel, new CustomContainerInDlg(_remoteList, kRemoteBoxWidth, kBoxHeight,
                                                                             QMargins(4, 4, 4, 4)));
    // The three columns share this height and are aligned to the top, so their boxes line up. Of
    // the 520 pixels the box takes 480, which leaves 40 for the label and the spacing.
    remoteColumn->setFixedHeight(kColumnHeight);
    row->addWidget(remoteColumn, 0, Qt::AlignTop);

    // Folder tree, or the hint to choose a remote first.
    _treeView = new PickerFolderTreeView(
        _state->tree(), kTreeIndent, kTreeNameWidth,
        PickerFolderTreeView::Callbacks{
            [this](const QString &path) { return _state->selectedFolder() && _state->selectedFolder()->Path == path; },
            [this](const FileItemPtr &folder) { _state->onFolderSelected(folder, true); },
            [this](const FileItemPtr &folder) { _state->pressExpander(folder); }});
    _treeError = pickerErrorLabel();
    auto *treePane = new QWidget;
    auto *treeLayout = new QVBoxLayout(treePane);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    treeLayout->addWidget(_treeView, 1);
    treeLayout->addWidget(_treeError);
    _placeholder = new QLabel;
    _placeholder->setTextFormat(Qt::PlainText);
    _placeholder->setAlignment(Qt::AlignCenter);
    // The order of adding matters: refresh() picks index 0 for the hint and index 1 for the tree.
    _folderStack = new QStackedWidget;
    _folderStack->addWidget(_placeholder);
    _folderStack->addWidget(treePane);
    _folderLabel = new QLabel;
    auto *folderColumn = pickerColumn(_folderLabel, new CustomContainerInDlg(_folderStack, kFolderBoxWidth, kBoxHeight,
                                                                             QMargins(6, 6, 6, 6)));
    folderColumn->setFixedHeight(kColumnHeight);
    row->addWidget(folderColumn, 0, Qt::AlignTop);

    // File table (file mode).
    _fileModel = new PickerFileTableModel(_state, this);
    _fileTable = new QTableView;
    _fileTable->setModel(_fileModel);
    // The state holds the chosen file and the model colours it. Qt's own selection would be a
    // second mark that could disagree with it.
    _fileTable->setSelectionMode(QAbstractItemView::NoSelection);
    _fileTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _fileTable->setFocusPolicy(Qt::NoFocus);
    _fileTable->setShowGrid(false);
    _fileTable->setFrameShape(QFrame::NoFrame);
    _fileTable->setWordWrap(false);
    _fileTable->setMouseTracking(true);
    _fileTable->verticalHeader()->hide();
    _fileTable->verticalHeader()->setDefaultSectionSize(30);
    // The sections below add up to 450 + 150 + 130 + 100 = 830 pixels in a box 450 wide, so the
    // table scrolls sideways. Scrolling by item would jump over the whole name column in one step.
    _fileTable->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    _fileTable->viewport()->setCursor(Qt::PointingHandCursor);
    QHeaderView *header = _fileTable->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(false);
    header->resizeSection(int(FileRows::Column::name), 450);
    header->resizeSection(int(FileRows::Column::dateModified), 150);
    header->resizeSection(int(FileRows::Column::type), 130);
    header->resizeSection(int(FileRows::Column::size), 100);
    header->setSectionsClickable(true);
    // No arrow is shown until the state reports a sort, see refreshFileColumn().
    header->setSortIndicatorShown(false);
    connect(header, &QHeaderView::sectionClicked, this, &BrowseRemoteFolderView::onHeaderClicked);
    // The item comes from the model's own copy of the list, so the click gets the file shown in
    // that row.
    connect(_fileTable, &QTableView::clicked, this,
            [this](const QModelIndex &index) { _state->chooseFile(_fileModel->rowAt(index.row())); });
    // The colour is written into the style text as a fixed value, so the style has to be built
    // again after each theme change.
    const auto styleTable = [this]() {
        const AppTheme &t = currentTheme();
        _fileTable->setStyleSheet(QStringLiteral("QTableView { background: transparent; }"
                                                 " QTableView::item:hover { background: %1; }")
                                      .arg(t.isDark() ? QStringLiteral("#424242") : QStringLiteral("#BDBDBD")));
    };
    styleTable();
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, _fileTable, styleTable);

    _fileError = pickerErrorLabel();
    auto *tablePane = new QWidget;
    auto *tableLayout = new QVBoxLayout(tablePane);
    tableLayout->setContentsMargins(0, 0, 0, 0);
    tableLayout->addWidget(_fileError);
    tableLayout->addWidget(_fileTable, 1);
    _fileBusy = new ProgressSpinner(36);
    // Index 0 is the spinner and index 1 the table with its error. refreshFileColumn() relies on
    // this order.
    _fileStack = new QStackedWidget;
    _fileStack->addWidget(_fileBusy);
    _fileStack->addWidget(tablePane);
    _fileLabel = new QLabel;
    _fileColumn = pickerColumn(_fileLabel, new CustomContainerInDlg(_fileStack, kFileBoxWidth, kBoxHeight,
                                                                    QMargins(4, 4, 4, 4)));
    _fileColumn->setFixedHeight(kColumnHeight);
    // An explicit hide() keeps the column hidden when the dialog is shown. refresh() reveals it
    // once the state asks for the file table.
    _fileColumn->hide();
    row->addWidget(_fileColumn, 0, Qt::AlignTop);
    return content;
}

void BrowseRemoteFolderView::retranslate()
{
    const AppLocalizations &t = AppLocalizations::of();
    // A title given by the caller wins and stays the same in each language. The localized one is
    // the fallback.
    _titleRow->setTitle(_state->args().title.value_or(t.selectRemoteAndFolder()));
    _remoteLabel->setText(t.remote() + QLatin1Char(':'));
    _folderLabel->setText(t.folder() + QLatin1Char(':'));
    _fileLabel->setText(t.file() + QLatin1Char(':'));
    _placeholder->setText(t.pleaseSelectARemote());
    _cancel->setText(t.cancel());
    _ok->setText(t.ok());
    // The buttons keep their size when the dialog is squeezed on a small screen.
    for (CustomFilledButton *b : {_cancel, _ok})
        b->setMinimumSize(b->sizeHint());
    _fileModel->retranslate();
}

void BrowseRemoteFolderView::refresh()
{
    // Runs on each change of the state and also once from the constructor, so it has to work
    // before there is a dialog.
    _ok->setEnabledState(_state->okEnabled());
    _folderStack->setCurrentIndex(_state->selectedRemote() ? 1 : 0);
    _remoteList->viewport()->update();
    _treeView->viewport()->update();
    const bool showFiles = _state->showsFileTable();
    // The two are equal exactly when the column must switch: files wanted while it is hidden, or
    // not wanted while it is shown. isHidden() is used because isVisible() is also false as long
    // as the dialog itself is not on screen.
    if (showFiles == _fileColumn->isHidden()) {
        _fileColumn->setVisible(showFiles);
        if (_dialog) {
            // The file column widens the dialog to the right: it must not
            // push OK and Cancel off the screen.
            _dialog->adjustSize();
            keepOnScreen(_dialog);
        }
    }
}

void BrowseRemoteFolderView::refreshFileColumn()
{
    const bool loading = _state->isFileListLoading();
    // While loading, the spinner covers the table, but the model still takes the state's current
    // rows.
    _fileStack->setCurrentIndex(loading ? 0 : 1);
    _fileModel->reload();
    // Stops header clicks during a load. onHeaderClicked() checks the same condition itself.
    _fileTable->horizontalHeader()->setSectionsClickable(!loading);
    // The arrow is taken from the state's sort and not from the click, so it shows the order the
    // state reports.
    if (const auto sort = _state->fileSort()) {
        _fileTable->horizontalHeader()->setSortIndicatorShown(true);
        _fileTable->horizontalHeader()->setSortIndicator(int(sort->column),
                                                         sort->ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    } else {
        _fileTable->horizontalHeader()->setSortIndicatorShown(false);
    }
    const auto error = _state->fileListError();
    _fileError->setText(error.value_or(QString()));
    _fileError->setVisible(error.has_value());
    // fileListChanged is a signal of its own, so OK is updated here too and does not depend on
    // changed being sent with it.
    _ok->setEnabledState(_state->okEnabled());
}

void BrowseRemoteFolderView::refreshTreeError()
{
    const auto error = _state->tree()->lastError();
    _treeError->setText(error.value_or(QString()));
    _treeError->setVisible(error.has_value());
}

void BrowseRemoteFolderView::onHeaderClicked(int section)
{
    // The section is checked before it is turned into a column, so a number outside the table
    // never reaches the sort.
    if (_state->isFileListLoading() || section < 0 || section >= FileRows::kColumnCount)
        return;
    // A new column starts ascending, and a click on the current one turns the order round.
    // Clicking size, size, then name gives size ascending, size descending, name ascending.
    FileRows::Sort sort{FileRows::Column(section), true};
    if (const auto current = _state->fileSort(); current && current->column == sort.column)
        sort.ascending = !current->ascending;
    // Nothing is reordered here. The table takes the new order when the state emits
    // fileListChanged.
    startUserTask(_dialog, QStringLiteral("Sort the files"), _state->sortFiles(sort));
}

void BrowseRemoteFolderView::accept()
{
    // Without a result the dialog stays open, whatever led here. Otherwise the item travels in a
    // QVariant under its own pointer type, and the receiver has to take it out as FileItemPtr.
    const FileItemPtr result = _state->result();
    if (!result)
        return;
    DialogHost::closeDialog(_dialog, QVariant::fromValue(result));
}

void BrowseRemoteFolderView::cancel()
{
    // Reached from the Cancel button and from the title row. It passes no item, unlike accept().
    DialogHost::closeDialog(_dialog);
}
