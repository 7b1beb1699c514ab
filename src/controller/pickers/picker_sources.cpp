#include "controller/pickers/picker_sources.h"

#include "controller/connection_controller.h"
#include "controller/fetch_remote_list.h"

#include <QDir>
#include <QMimeDatabase>

PickerSources &PickerSources::instance()
{
    static PickerSources sources;
    return sources;
}

QList<RemoteItemPtr> PickerSources::remoteItems()
{
    const auto &hook = instance().localRootItems;
    const QList<RemoteItemPtr> roots = hook ? hook() : defaultLocalRootItems();
    QList<RemoteItemPtr> items;
    for (const RemoteItemPtr &root : roots) {
        if (!root)
            continue;
        // A copy: the explorer's own records stay as they are.
        auto item = std::make_shared<RemoteItem>(*root);
        if (item->path.startsWith(QLatin1Char('/')))
            item->path.remove(0, 1);
        items.append(item);
    }
    items.append(FetchRemoteList::instance().remoteItemList());
    return items;
}

QList<RemoteItemPtr> PickerSources::defaultLocalRootItems()
{
    const ConnectionInfoPtr selected = ConnectionController::instance().selectedConnection();
    QString home;
    if (selected && selected->isInternal) {
        home = QDir::fromNativeSeparators(qEnvironmentVariable("HOME"));
        while (home.startsWith(QLatin1Char('/')))
            home.remove(0, 1);
    }
    RemoteItem::Fields f;
    f.isLocal = true;
    f.path = home;
    return {std::make_shared<RemoteItem>(QStringLiteral("/"), QStringLiteral("local"), f)};
}

std::optional<QString> PickerSources::defaultDisplayFileType(const QString &extension, const QString &mimeType)
{
    QMimeDatabase db;
    QMimeType type = mimeType.isEmpty() ? QMimeType() : db.mimeTypeForName(mimeType);
    if ((!type.isValid() || type.isDefault()) && !extension.isEmpty())
        type = db.mimeTypeForFile(QStringLiteral("x.") + extension, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault() || type.comment().isEmpty())
        return std::nullopt;
    return type.comment();
}

void PickerSources::inject(QList<FileItemPtr> &listing, const FileItemPtr &folder)
{
    if (const auto &hook = instance().injectLocalCloudFolders)
        hook(listing, folder);
}

std::optional<QString> PickerSources::fileType(const QString &extension, const QString &mimeType)
{
    if (const auto &hook = instance().displayFileType)
        return hook(extension, mimeType);
    return defaultDisplayFileType(extension, mimeType);
}
