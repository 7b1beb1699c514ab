/*
 * Puts together the list of remotes the pickers offer, local roots before configured remotes. It
 * is built anew on each call, from what both sources hold at that moment.
 */
#include "controller/pickers/picker_sources.h"

#include "controller/explorer/explorer_panel_state.h"
#include "controller/fetch_remote_list.h"

PickerSources &PickerSources::instance()
{
    static PickerSources sources;
    return sources;
}

QList<RemoteItemPtr> PickerSources::remoteItems()
{
    QList<RemoteItemPtr> roots;
    if (const auto &stand = instance().localRootItems)
        roots = stand();
    else if (ExplorerPanelState *first = ExplorerPanels::panel(0))
        roots = *first->localRootItems();

    QList<RemoteItemPtr> items;
    for (const RemoteItemPtr &root : std::as_const(roots)) {
        if (!root)
            continue;
        // A copy: the explorer's own records stay as they are.
        auto item = std::make_shared<RemoteItem>(*root);
        // One slash goes at most: "/x" becomes "x" and "//x" becomes "/x".
        if (item->path.startsWith(QLatin1Char('/')))
            item->path.remove(0, 1);
        items.append(item);
    }
    items.append(FetchRemoteList::instance().remoteItemList());
    return items;
}
