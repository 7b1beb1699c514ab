#pragma once

#include "model/provider_item.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

enum class RemoteCategory { personal, s3_compatible, servers, virtual_, business, unknown };

// "personal", "s3_compatible", "servers", "virtual", "business", "unknown".
QString remoteCategoryName(RemoteCategory category);

// One kind of remote as the user sees it, built on one rclone backend.
struct RemoteProviderInfo {
    QString displayName;
    // The rclone backend, compared with ProviderItem::name.
    QString baseProvider;
    // The row's unique key; for S3-compatible kinds rclone's s3 "provider" value.
    QString name;
    RemoteCategory category = RemoteCategory::unknown;
    // Option names the remote form asks first, in this order; "name=value"
    // entries are filled in with that value and locked.
    QStringList necessaryOptions;
    // Set up through rclone's interactive configuration instead of the form.
    bool isCLIType = false;
    // The form shows none of the options up front.
    bool hideAllOptions = false;
    // Options whose value is a remote path ("remote" or "upstreams").
    QStringList remotePathOptions;

    // A row for a backend the catalogue lacks: every name is `name`.
    static std::shared_ptr<RemoteProviderInfo> fallback(const QString &name);
};

using RemoteProviderInfoPtr = std::shared_ptr<RemoteProviderInfo>;

// The built-in catalogue of 113 kinds, in display order. Built on first use;
// the rows are shared with every list made from it.
const QList<RemoteProviderInfoPtr> &remoteProviderInfoList();

// A backend of rclone's provider list together with the kind it is offered as.
struct NewRemoteProviderItem : ProviderItem {
    RemoteProviderInfoPtr providerInfo;

    // The same kind with fresh copies of every option, for one remote form.
    NewRemoteProviderItem deepCloneForDialog() const;
    // A developer listing of the item and its options (empty in release builds).
    QString debugPrint() const;
};

// The kinds the new-remote chooser offers: the catalogue's kinds whose backend
// rclone offers, in catalogue order, then rclone's other backends.
QList<NewRemoteProviderItem> getNewRemoteProviderItems(const QList<ProviderItem> &providers);
// The same over Providers::instance().providerItems.
QList<NewRemoteProviderItem> getNewRemoteProviderItems();

// The display name of the row named `provider` (exact match), else `provider`.
QString getDisplayNameRemoteProviderInfoList(const QString &provider);
// The row named `name` (exact match), else a new fallback row.
RemoteProviderInfoPtr getRemoteProviderInfoByName(const QString &name);
