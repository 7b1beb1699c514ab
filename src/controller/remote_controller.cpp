/*
 * Creates alias remotes in rclone and builds the target text they point at. createAlias settles
 * the final name, tests it against the loaded remote list and then against the names rclone
 * reports, copies the alias backend's entry from the provider list, fills in its target with
 * aliasTarget and sends it through the API. The class has no fields; the remote and provider lists
 * belong to their own singletons.
 */
#include "controller/remote_controller.h"

#include "controller/api.h"
#include "controller/fetch_remote_list.h"
#include "model/provider_item.h"
#include "service/analytics/usage_data_collector.h"
#include "util/dprint.h"

RemoteController &RemoteController::instance()
{
    static RemoteController controller;
    return controller;
}

bool RemoteController::remoteNameExists(const QString &name) const
{
    const QList<RemoteItemPtr> items = FetchRemoteList::instance().remoteItemList();
    return std::any_of(items.begin(), items.end(), [&name](const RemoteItemPtr &r) { return r->remoteName == name; });
}

QString RemoteController::aliasTarget(const QString &remoteName, const QString &path)
{
    // A name that is empty or ends in "/" is taken as a local root and gets no colon: "/" with
    // "home/a" gives "/home/a".
    if (remoteName.isEmpty() || remoteName.endsWith(QLatin1Char('/')))
        return remoteName + path;
    if (FetchRemoteList::instance().isDropboxBusiness(remoteName))
        return remoteName + QStringLiteral(":/") + path;
    return remoteName + QLatin1Char(':') + path;
}

QCoro::Task<bool> RemoteController::createAlias(QString aliasName, QString path, QString remoteName, bool *nameTaken)
{
    const QString name = QString(aliasName).replace(QLatin1Char(' '), QLatin1Char('_'));
    if (nameTaken)
        *nameTaken = false;
    // The loaded list can refuse a name without a call to rclone.
    if (remoteNameExists(name)) {
        if (nameTaken)
            *nameTaken = true;
        co_return false;
    }
    // config/create replaces a remote of the name with all its options: the
    // names as rclone has them now decide, not the list as it was loaded.
    const std::optional<QStringList> names = co_await API::tryFetchRemoteItems();
    if (!names)
        co_return false;
    if (names->contains(name)) {
        if (nameTaken)
            *nameTaken = true;
        co_return false;
    }
    std::optional<ProviderItem> alias;
    for (const ProviderItem &p : std::as_const(Providers::instance().providerItems)) {
        if (p.name == QLatin1String("alias")) {
            // The target is filled into a copy, not into the entry of the shared provider list.
            alias = ProviderItem::copy(p);
            break;
        }
    }
    if (!alias) {
        appLogDebug(QStringLiteral("Provider for alias '") + QStringLiteral("alias") + QStringLiteral("' not found."));
        co_return false;
    }
    for (Option &o : alias->options) {
        if (o.name == QLatin1String("remote")) {
            o.controller = aliasTarget(remoteName, path);
            o.modified = true;
            break;
        }
    }
    const ProviderItem description = *alias;
    const bool created = co_await API::createRemote(name, description);
    // Logged whether or not rclone accepted the remote; the name sent is the backend's, not the
    // one the user gave.
    UsageDataCollector::instance().logEvent(QStringLiteral("explorer_view_create_alias"),
                                            QJsonObject{{QStringLiteral("remote"), description.name}});
    co_return created;
}
