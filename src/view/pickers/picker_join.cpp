#include "view/pickers/picker_join.h"

#include "controller/pickers/picker_sources.h"
#include "view/compare/sync_folder_compare_dlg.h"
#include "view/pickers/pickers.h"

namespace {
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
}
