#include "view/pickers/picker_join.h"

#include "controller/file_operation.h"
#include "controller/pickers/picker_sources.h"
#include "l10n/localization_scope.h"
#include "util/signal_latch.h"
#include "view/compare/sync_folder_compare_dlg.h"
#include "view/components/dialog_host.h"
#include "view/pickers/pickers.h"

#include <QDir>
#include <QFileDialog>
#include <QPointer>

namespace {
// The system's picker of local files or of a folder, over the main window,
// starting in `startFolder` (the home folder when none is given); what was
// picked, nothing when it was cancelled. It does not block: the caller waits
// for it as for any dialog.
QCoro::Task<QStringList> pickLocal(QString title, QString startFolder, QFileDialog::FileMode mode)
{
    QWidget *host = MainPageContext::get();
    QPointer<QFileDialog> dialog = new QFileDialog(host ? host->window() : nullptr, title,
                                                   startFolder.isEmpty() ? QDir::homePath() : startFolder);
    dialog->setFileMode(mode);
    if (mode == QFileDialog::Directory)
        dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto picked = std::make_shared<QStringList>();
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [picked](const QStringList &files) { *picked = files; });
    SignalLatch closed;
    closed.watch(dialog.data(), &QDialog::finished);
    closed.watch(dialog.data(), &QObject::destroyed);
    dialog->open();
    co_await closed.wait();
    co_return *picked;
}

// The pickers' own list entry of the local root `remoteName`, or nullptr.
RemoteItemPtr localEntry(const QString &remoteName)
{
    for (const RemoteItemPtr &item : PickerSources::remoteItems()) {
        if (item->isLocal && item->remoteName == remoteName)
            return item;
    }
    return nullptr;
}
} // namespace

void installPickerOpeners()
{
    SyncFolderCompareDlg::Hooks &compare = SyncFolderCompareDlg::hooks();
    // Not a coroutine itself: it hands back the picker's own task. A local
    // root is given as the list's entry of it, so that the list shows it
    // selected.
    compare.browseFolder = [](QWidget *parent, RemoteItemPtr remote, QString initPath) {
        BrowseRemoteFolderArgs args;
        if (remote && remote->isLocal) {
            if (RemoteItemPtr entry = localEntry(remote->remoteName))
                remote = entry;
        }
        args.remoteItem = std::move(remote);
        args.initPath = std::move(initPath);
        return BrowseRemoteFolderDialog::show(parent, std::move(args));
    };
    compare.localDiskRoot = localEntry;

    // Upload and Download without a default folder.
    FileOperation::pickFilesHook() = [](QString startFolder) {
        return pickLocal(AppLocalizations::of().upload(), startFolder, QFileDialog::ExistingFiles);
    };
    FileOperation::pickFolderHook() = []() -> QCoro::Task<QString> {
        const QStringList folder =
            co_await pickLocal(AppLocalizations::of().download(), QString(), QFileDialog::Directory);
        co_return folder.value(0);
    };
}
