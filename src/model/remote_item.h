#pragma once

#include <QColor>
#include <QImage>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>

// An operations/fsinfo reply that does not have the expected shape.
class FsInfoFormatError : public std::runtime_error {
public:
    explicit FsInfoFormatError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// One metadata key a backend knows.
struct MetadataItem {
    std::optional<QString> help;
    std::optional<QString> type;
    std::optional<QString> example;

    bool operator==(const MetadataItem &o) const = default;
    // Throws FsInfoFormatError.
    static MetadataItem fromJson(const QJsonObject &map);
};

struct MetadataInfo {
    std::optional<QMap<QString, MetadataItem>> system;
    std::optional<QString> help;

    bool operator==(const MetadataInfo &o) const = default;
    // Throws FsInfoFormatError.
    static MetadataInfo fromJson(const QJsonObject &map);
};

// What a remote can do, as rclone's operations/fsinfo describes it.
struct RemoteFsInfo {
    std::optional<QMap<QString, bool>> features;
    std::optional<QStringList> hashes;
    std::optional<QString> name;
    std::optional<qint64> precision;
    std::optional<QString> root;
    std::optional<QString> string;
    std::optional<MetadataInfo> metadataInfo;

    bool operator==(const RemoteFsInfo &o) const = default;
    // Throws FsInfoFormatError when a value has another kind than expected.
    static RemoteFsInfo fromJson(const QJsonObject &map);
    QString toString() const;
};

class RemoteItem;
using RemoteItemPtr = std::shared_ptr<RemoteItem>;

// One configured remote of the selected rclone, or a local root ("/",
// "C:/", "C:\"). Shared by pointer between the remote list and its users.
class RemoteItem {
public:
    struct Fields {
        std::optional<QString> displayName;
        bool isLocal = false;
        std::optional<QJsonObject> options;
        QString path;
        std::optional<QString> provider;
    };
    RemoteItem(QString remoteName, QString remoteType);
    RemoteItem(QString remoteName, QString remoteType, Fields fields);

    QString remoteName;
    QString remoteType;
    bool isLocal = false;
    QString path;
    std::optional<QString> provider;
    // The remote's stored configuration (secrets included): never logged.
    std::optional<QJsonObject> options;
    std::optional<QString> displayName;
    QImage icon;
    std::optional<RemoteFsInfo> fsInfo;

    // Equal when remoteName, remoteType, path, isLocal and provider are.
    bool operator==(const RemoteItem &o) const;
    size_t hashCode() const;
    // Diagnostics; never shows the options.
    QString toString() const;

    // The value under `key` in options (undefined when absent).
    std::optional<QJsonValue> getOption(const QString &key) const;
    QString getIconPath() const;
    // `size` pixels square (aspect kept); the kind's badge without a logo.
    QImage getIconImage(int size) const;
    // The "PublicLink" feature of fsInfo.
    std::optional<bool> getFeature() const;
    QStringList getHashes() const;

    // A local-root record: type "local", options {"path": optionPath}.
    static RemoteItemPtr localRoot(const QString &name, const QString &optionPath);

    // The icon file of a backend type ("local.png" for an unknown one);
    // "iCloud Drive" is taken as "iclouddrive".
    static QString iconFileForType(const QString &typeName);
    // The 20-pixel icon of a backend type.
    static QImage getIcon(const QString &typeName);
    static QImage getLocalIconImage(int size);
    // ":/assets/images/remote_icons/<file>"
    static QString iconPath(const QString &file);
    // The image of an icon path at `size` pixels square: the shipped logo
    // when there is one, else a badge of the logo's kind (its file name
    // without extension: "GoogleDrive", "AWS", "local").
    static QImage iconImage(const QString &path, int size);
    // The badge of a kind: its initials ("GD", "AWS", "Lo") in white on a
    // rounded square whose colour comes from the kind's name, so one kind
    // always looks the same and kinds tell apart.
    static QString badgeInitials(const QString &kind);
    static QColor badgeColor(const QString &kind);
    static QImage badgeImage(const QString &kind, int size);
    static const QMap<QString, QString> &typeIcons();
    static const QMap<QString, QString> &providerIcons();
};

// For QHash / QSet.
size_t qHash(const RemoteItem &item, size_t seed = 0);
