/*
 * Builds a dialog for choosing one folder from a tree and closes it with the state's result. The
 * constructor makes the state and the widgets, then create() puts them into a CustomDialog,
 * becomes its child and starts the listing from a zero timer. Clicks in the tree go to the
 * FolderSelectState, whose changed signal repaints the tree, so the view holds no copy of the
 * selection. accept() and cancel() both close through the dialog pointer, which create() has to
 * set first.
 */
#include "view/pickers/browse_folder_select_dlg.h"

#include "l10n/localization_scope.h"
#include "view/components/custom_dialog.h"
#include "view/components/dialog_host.h"
#include "view/components/workflow_errors.h"
#include "view/pickers/picker_widgets.h"
#include "view/theme/app_theme.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

BrowseFolderSelectView::BrowseFolderSelectView(QString remoteName, QString initPath)
    : _state(new FolderSelectState(std::move(remoteName), std::move(initPath), this)),
      _titleRow(new PickerTitleRow(QString(), [this]() { cancel(); })), _cancel(new QPushButton),
      _ok(new QPushButton)
{
    _content = new QWidget;
    auto *l = new QVBoxLayout(_content);
    l->setContentsMargins(0, 0, 0, 0);
    _treeView = new PickerFolderTreeView(
        _state->tree(), kTreeIndent, kTreeNameWidth,
        PickerFolderTreeView::Callbacks{[this](const QString &path) { return _state->selectedFolder()->Path == path; },
                                        [this](const FileItemPtr &folder) { _state->onFolderSelected(folder); },
                                        [this](const FileItemPtr &folder) { _state->pressExpander(folder); }});
    _treeError = pickerErrorLabel();
    auto *pane = new QWidget;
    auto *paneLayout = new QVBoxLayout(pane);
    paneLayout->setContentsMargins(0, 0, 0, 0);
    paneLayout->addWidget(_treeView, 1);
    paneLayout->addWidget(_treeError);
    l->addWidget(new CustomContainerInDlg(pane, kBoxSize, kBoxSize, QMargins(6, 6, 6, 6)));

    // A focused auto-default button would take Enter for itself. With that off, Enter on a focused
    // Cancel goes to the dialog's default button, OK.
    for (QPushButton *b : {_cancel, _ok}) {
        b->setFlat(true);
        b->setCursor(Qt::PointingHandCursor);
        b->setAutoDefault(false);
    }
    _ok->setDefault(true); // Enter takes the selected folder
    DialogHost::setDefaultButton(_ok);
    styleButtons();
    connect(_cancel, &QPushButton::clicked, this, &BrowseFolderSelectView::cancel);
    connect(_ok, &QPushButton::clicked, this, &BrowseFolderSelectView::accept);
    // The tree scrolls, so its rows are painted on the viewport, and that is the widget to
    // repaint.
    connect(_state, &FolderSelectState::changed, _treeView->viewport(), qOverload<>(&QWidget::update));
    connect(_state->tree(), &FolderTree::loadFailed, this, &BrowseFolderSelectView::refreshTreeError);
    connect(_state->tree(), &FolderTree::childrenListed, this, &BrowseFolderSelectView::refreshTreeError);
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, &BrowseFolderSelectView::styleButtons);
    connect(&LocalizationScope::instance(), &LocalizationScope::localeChanged, this,
            &BrowseFolderSelectView::retranslate);
    retranslate();
}

CustomDialog *BrowseFolderSelectView::create(QString remoteName, QString initPath, QWidget *parent)
{
    auto *view = new BrowseFolderSelectView(std::move(remoteName), std::move(initPath));
    auto *dialog = new CustomDialog(view->_titleRow, view->_content, {view->_cancel, view->_ok}, 10, parent);
    // The dialog now owns the view and deletes it with itself. of() also relies on this direct
    // parent link.
    view->setParent(dialog);
    view->_dialog = dialog;
    // With the view as the timer's context, the listing is dropped if the dialog is deleted before
    // the event loop turns.
    QTimer::singleShot(0, view, [view]() {
        startUserTask(view->_dialog, QStringLiteral("List the folders"), view->_state->start());
    });
    return dialog;
}

BrowseFolderSelectView *BrowseFolderSelectView::of(QDialog *dialog)
{
    return dialog ? dialog->findChild<BrowseFolderSelectView *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void BrowseFolderSelectView::styleButtons()
{
    // HexArgb keeps the alpha in the colour text. The plain name() has none, and the hover
    // background would be opaque.
    const AppTheme &t = currentTheme();
    const QString style = QStringLiteral("QPushButton { color: %1; font-weight: bold; border: none; padding: 8px 16px;"
                                         " border-radius: 4px; }"
                                         " QPushButton:hover { background: %2; }")
                              .arg(t.firstAccent().name(), AppTheme::withAlpha(t.firstAccent(), 30).name(QColor::HexArgb));
    _cancel->setStyleSheet(style);
    _ok->setStyleSheet(style);
}

void BrowseFolderSelectView::retranslate()
{
    const AppLocalizations &t = AppLocalizations::of();
    _titleRow->setTitle(t.selectFolder());
    _cancel->setText(t.cancel());
    _ok->setText(t.ok());
}

void BrowseFolderSelectView::refreshTreeError()
{
    // Rereads the error after a failure and after a listing alike, so the label hides again once
    // the tree holds none.
    const auto error = _state->tree()->lastError();
    _treeError->setText(error.value_or(QString()));
    _treeError->setVisible(error.has_value());
}

void BrowseFolderSelectView::accept()
{
    // The result is read at the moment of closing, so the state's latest selection counts.
    DialogHost::closeDialog(_dialog, QVariant(_state->result()));
}

void BrowseFolderSelectView::cancel()
{
    DialogHost::closeDialog(_dialog);
}
