/*
 * Runs each picker as one awaitable call: a test answer is returned at once if set, otherwise the
 * view's dialog is created, shown through DialogHost and awaited. The dialog's result comes back
 * as a QVariant, which each show() turns into its own type, an invalid one meaning no choice.
 */
#include "view/pickers/pickers.h"

#include "view/components/custom_dialog.h"
#include "view/components/dialog_host.h"
#include "view/pickers/browse_folder_select_dlg.h"
#include "view/pickers/browse_remote_folder_dlg.h"
#include "view/pickers/picker_widgets.h"
#include "view/pickers/select_remote_dlg.h"

namespace {
QWidget *pickerHostOf(QWidget *context)
{
    QWidget *host = context ? context : MainPageContext::get();
    // Without a context or a main page the dialog gets no host window.
    return host ? host->window() : nullptr;
}
} // namespace

PickerTestAnswers &PickerTestAnswers::instance()
{
    // One shared set, made on first use; answers stay until cleared, so tests have to reset them.
    static PickerTestAnswers answers;
    return answers;
}

QCoro::Task<FileItemPtr> BrowseRemoteFolderDialog::show(QWidget *context, BrowseRemoteFolderArgs args)
{
    if (const auto &answer = PickerTestAnswers::instance().browseRemoteFolder)
        co_return answer(args);
    CustomDialog *dialog = BrowseRemoteFolderView::create(std::move(args), pickerHostOf(context));
    const QVariant value = co_await DialogHost::show(dialog, false);
    // An invalid variant converts to a null pointer, so cancelling needs no test here.
    co_return value.value<FileItemPtr>();
}

QCoro::Task<std::optional<QString>> BrowseFolderSelectDialog::show(QWidget *context, QString remoteName,
                                                                  QString initPath)
{
    if (const auto &answer = PickerTestAnswers::instance().browseFolderSelect)
        co_return answer(remoteName, initPath);
    CustomDialog *dialog = BrowseFolderSelectView::create(std::move(remoteName), std::move(initPath), pickerHostOf(context));
    const QVariant value = co_await DialogHost::show(dialog, false);
    // An empty string is a real choice, the remote's root, so cancelling is told apart by
    // validity, not by emptiness.
    if (!value.isValid())
        co_return std::nullopt;
    co_return value.toString();
}

QCoro::Task<RemoteItemPtr> SelectRemoteDialog::show(QWidget *context)
{
    if (const auto &answer = PickerTestAnswers::instance().selectRemote)
        co_return answer();
    CustomDialog *dialog = SelectRemoteView::create(pickerHostOf(context));
    const QVariant value = co_await DialogHost::show(dialog, true);
    co_return value.value<RemoteItemPtr>();
}
