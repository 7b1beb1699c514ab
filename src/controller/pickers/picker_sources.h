#pragma once

#include "model/file_item.h"
#include "model/remote_item.h"

#include <QList>

#include <functional>

// Where the location pickers take their lists from.
struct PickerSources {
    // Stands in for the first explorer panel's local roots (tests); unset,
    // the panel's own list is used.
    std::function<QList<RemoteItemPtr>()> localRootItems;

    static PickerSources &instance();

    // The entries the remote lists of the pickers offer, in order: the roots
    // of the first explorer panel's local-disk tab (none while that panel
    // does not exist), as copies with one leading "/" taken off their path,
    // then the configured remotes of the remote list.
    static QList<RemoteItemPtr> remoteItems();
};
