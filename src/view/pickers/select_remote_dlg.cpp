/*
 * Lets the user pick one remote and hands it back as the dialog's result. A choice in the list
 * goes to the RemotePickerState, whose changed signal then updates the OK button and the list.
 * Instances come from create(), because the private constructor leaves the dialog pointer null;
 * accept() and cancel() close that dialog through DialogHost, the first with the selected item,
 * the second without a value.
 */
#include "view/pickers/select_remote_dlg.h"

#include "l10n/localization_scope.h"
#include "view/components/custom_buttons.h"
#include "view/components/custom_dialog.h"
#include "view/components/dialog_host.h"
#include "view/pickers/picker_widgets.h"

#include <QBoxLayout>
#include <QLabel>

SelectRemoteView::SelectRemoteView()
    : _state(new RemotePickerState(this)), _titleRow(new PickerTitleRow(QString(), [this]() { cancel(); })),
      _cancel(new CustomFilledButton(QString(), [this]() { cancel(); })),
      _ok(new CustomFilledButton(QString(), [this]() { accept(); }, false))
{
    _list = new PickerRemoteList(
        _state->remoteItems(),
        [this](const RemoteItem &item) { return _state->selectedRemote() && *_state->selectedRemote() == item; },
        [this](const RemoteItemPtr &item) { _state->select(item); });
    _label = new QLabel;
    _content = pickerColumn(_label, new CustomContainerInDlg(_list, kBoxWidth, kBoxHeight, QMargins(4, 4, 4, 4)));
    connect(_state, &RemotePickerState::changed, this, [this]() {
        _ok->setEnabledState(_state->okEnabled());
        _list->viewport()->update();
    });
    connect(&LocalizationScope::instance(), &LocalizationScope::localeChanged, this, &SelectRemoteView::retranslate);
    retranslate();
}

CustomDialog *SelectRemoteView::create(QWidget *parent)
{
    auto *view = new SelectRemoteView;
    DialogHost::setDefaultButton(view->_ok);
    auto *dialog = new CustomDialog(view->_titleRow, view->_content, {view->_cancel, view->_ok}, 10, parent);
    // As a direct child the view is deleted with the dialog and can be found by of(), which looks
    // no deeper than direct children.
    view->setParent(dialog);
    view->_dialog = dialog;
    return dialog;
}

SelectRemoteView *SelectRemoteView::of(QDialog *dialog)
{
    return dialog ? dialog->findChild<SelectRemoteView *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void SelectRemoteView::retranslate()
{
    const AppLocalizations &t = AppLocalizations::of();
    _titleRow->setTitle(t.selectRemote());
    _label->setText(t.remote() + QLatin1Char(':'));
    _cancel->setText(t.cancel());
    _ok->setText(t.ok());
    // The buttons keep their size when the dialog is squeezed on a small screen.
    for (CustomFilledButton *b : {_cancel, _ok})
        b->setMinimumSize(b->sizeHint());
}

void SelectRemoteView::accept()
{
    // accept() is public, so it checks the state itself and does not rely on the button being
    // disabled.
    if (!_state->okEnabled())
        return;
    DialogHost::closeDialog(_dialog, QVariant::fromValue(_state->selectedRemote()));
}

void SelectRemoteView::cancel()
{
    DialogHost::closeDialog(_dialog);
}
