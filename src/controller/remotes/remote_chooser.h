#pragma once

#include "model/remote_provider_info.h"

#include <QList>
#include <QString>

// The tabs of the new-remote chooser, in order.
enum class RemoteTabCategory { all, personal, s3_compatible, servers, virtual_, business };

namespace RemoteChooser {
// The six tabs in order.
QList<RemoteTabCategory> tabCategories();
// "all", "personal", "s3_compatible", "servers", "virtual", "business".
QString tabName(RemoteTabCategory tab);
// The tab shows the entry: "all" every entry, the others their category.
bool tabShows(RemoteTabCategory tab, const NewRemoteProviderItem &item);
// The entries whose backend type or display name holds `text` (any case);
// every entry for an empty text.
QList<NewRemoteProviderItem> filterSearchResults(const QList<NewRemoteProviderItem> &items, const QString &text);
// The text cut into lines of 65 characters, each ending in a line break.
QString wrapText(const QString &text);
} // namespace RemoteChooser

// The remote manager's remembered view ("remote_manager_view_mode": 1 the
// list, anything else the grid).
namespace RemoteManagerViewPref {
inline constexpr const char *kKey = "remote_manager_view_mode";
bool loadIsList();
void save(bool list);
} // namespace RemoteManagerViewPref
