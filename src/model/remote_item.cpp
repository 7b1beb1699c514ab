/*
 * Decodes rclone's description of a remote into optional fields and gives a remote its icon. The
 * decoders share one rule: a missing or null key leaves its field empty, and a value of another
 * kind throws FsInfoFormatError. For icons, type and provider pick a file name from two fixed
 * tables, the name becomes a resource path, and the path becomes a scaled logo or, when none
 * loads, a drawn badge. The constructor runs this once and keeps the result, while badges come
 * from one process-wide cache.
 */
#include "model/remote_item.h"

#include "model/remote_provider_info.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QHashFunctions>
#include <QJsonArray>
#include <QMutex>
#include <QPainter>

#include <algorithm>

namespace {
// A missing key reads as undefined and is treated like an explicit null, so callers see one empty
// state. An empty text is kept as a present value.
std::optional<QString> optionalText(const QJsonObject &map, const QString &key)
{
    const QJsonValue v = map.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isString())
        throw FsInfoFormatError(QStringLiteral("\"%1\" is not a text").arg(key));
    return v.toString();
}

QString orNull(const std::optional<QString> &v)
{
    return v ? *v : QStringLiteral("null");
}
}

MetadataItem MetadataItem::fromJson(const QJsonObject &map)
{
    MetadataItem item;
    item.help = optionalText(map, QStringLiteral("Help"));
    item.type = optionalText(map, QStringLiteral("Type"));
    item.example = optionalText(map, QStringLiteral("Example"));
    return item;
}

// An absent "System" leaves system empty, while an empty map gives a present map without entries.
// One bad entry throws out of the whole call, so no partly filled info is returned.
MetadataInfo MetadataInfo::fromJson(const QJsonObject &map)
{
    MetadataInfo info;
    const QJsonValue system = map.value(QStringLiteral("System"));
    if (!system.isUndefined() && !system.isNull()) {
        if (!system.isObject())
            throw FsInfoFormatError(QStringLiteral("\"System\" is not a map"));
        QMap<QString, MetadataItem> items;
        const QJsonObject obj = system.toObject();
        for (auto it = obj.begin(); it != obj.end(); ++it) {
            if (!it->isObject())
                throw FsInfoFormatError(QStringLiteral("metadata \"%1\" is not a map").arg(it.key()));
            items.insert(it.key(), MetadataItem::fromJson(it->toObject()));
        }
        info.system = items;
    }
    info.help = optionalText(map, QStringLiteral("Help"));
    return info;
}

RemoteFsInfo RemoteFsInfo::fromJson(const QJsonObject &map)
{
    RemoteFsInfo info;
    const QJsonValue features = map.value(QStringLiteral("Features"));
    if (!features.isUndefined() && !features.isNull()) {
        if (!features.isObject())
            throw FsInfoFormatError(QStringLiteral("\"Features\" is not a map"));
        QMap<QString, bool> flags;
        const QJsonObject obj = features.toObject();
        for (auto it = obj.begin(); it != obj.end(); ++it) {
            if (!it->isBool())
                throw FsInfoFormatError(QStringLiteral("feature \"%1\" is not a flag").arg(it.key()));
            flags.insert(it.key(), it->toBool());
        }
        info.features = flags;
    }
    const QJsonValue hashes = map.value(QStringLiteral("Hashes"));
    if (!hashes.isUndefined() && !hashes.isNull()) {
        if (!hashes.isArray())
            throw FsInfoFormatError(QStringLiteral("\"Hashes\" is not a list"));
        QStringList names;
        for (const QJsonValue &h : hashes.toArray()) {
            if (!h.isString())
                throw FsInfoFormatError(QStringLiteral("a hash name is not a text"));
            names.append(h.toString());
        }
        info.hashes = names;
    }
    info.name = optionalText(map, QStringLiteral("Name"));
    info.root = optionalText(map, QStringLiteral("Root"));
    info.string = optionalText(map, QStringLiteral("String"));
    const QJsonValue precision = map.value(QStringLiteral("Precision"));
    if (!precision.isUndefined() && !precision.isNull()) {
        const double d = precision.toDouble();
        // JSON numbers arrive as doubles, so a whole number is recognised by a round trip through
        // qint64: 1.5 comes back as 1 and is rejected. A text gives d = 0, which passes the round
        // trip, hence the separate isDouble() check.
        if (!precision.isDouble() || d != static_cast<double>(static_cast<qint64>(d)))
            throw FsInfoFormatError(QStringLiteral("\"Precision\" is not an integer"));
        info.precision = static_cast<qint64>(d);
    }
    const QJsonValue metadata = map.value(QStringLiteral("MetadataInfo"));
    if (!metadata.isUndefined() && !metadata.isNull()) {
        if (!metadata.isObject())
            throw FsInfoFormatError(QStringLiteral("\"MetadataInfo\" is not a map"));
        info.metadataInfo = MetadataInfo::fromJson(metadata.toObject());
    }
    return info;
}

QString RemoteFsInfo::toString() const
{
    return QStringLiteral("RemoteFsInfo(name: %1, root: %2, hashes: %3)")
        .arg(orNull(name), orNull(root), hashes ? hashes->join(QLatin1Char(',')) : QStringLiteral("null"));
}

// ---- RemoteItem ------------------------------------------------------------

RemoteItem::RemoteItem(QString remoteName, QString remoteType) : RemoteItem(remoteName, remoteType, Fields{}) {}

RemoteItem::RemoteItem(QString remoteName_, QString remoteType_, Fields fields)
    : remoteName(std::move(remoteName_)), remoteType(std::move(remoteType_)), isLocal(fields.isLocal),
      path(std::move(fields.path)), provider(std::move(fields.provider)), options(std::move(fields.options)),
      displayName(std::move(fields.displayName))
{
    // Has to come after the initialisers, because getIconImage() reads remoteName, remoteType,
    // isLocal and provider. The image is taken once: changing those fields later leaves icon as it
    // was.
    icon = getIconImage(30);
}

// displayName, options, icon and fsInfo take no part, so a remote stays equal to itself after its
// details are loaded or its options change.
bool RemoteItem::operator==(const RemoteItem &o) const
{
    return remoteName == o.remoteName && remoteType == o.remoteType && path == o.path && isLocal == o.isLocal
        && provider == o.provider;
}

// Must use no field that operator== ignores, or equal items could get different hashes. The
// has_value() term separates a missing provider from an empty one, since value_or() turns both
// into the same text.
size_t RemoteItem::hashCode() const
{
    return qHashMulti(0, remoteName, remoteType, path, isLocal, provider.value_or(QString()), provider.has_value());
}

size_t qHash(const RemoteItem &item, size_t seed)
{
    return item.hashCode() ^ seed;
}

QString RemoteItem::toString() const
{
    return QStringLiteral("RemoteItem: remoteName: ") + remoteName + QStringLiteral(" (displayName: ")
        + orNull(displayName) + QStringLiteral(", remoteType: ") + remoteType + QStringLiteral(", path: ") + path
        + QStringLiteral(", provider: ") + orNull(provider) + QStringLiteral(", isLocal: ")
        + (isLocal ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(", fsInfo: ")
        + (fsInfo ? fsInfo->toString() : QStringLiteral("null")) + QStringLiteral(")");
}

// A key stored with a JSON null still gives a present value that holds null; only a missing key or
// missing options give an empty result.
std::optional<QJsonValue> RemoteItem::getOption(const QString &key) const
{
    if (!options || !options->contains(key))
        return std::nullopt;
    return options->value(key);
}

QString RemoteItem::iconPath(const QString &file)
{
    return QStringLiteral(":/assets/images/remote_icons/") + file;
}

// "iCloud Drive" needs its own case because lower-casing leaves a space that the table key
// "iclouddrive" lacks. Other names are only lower-cased: "Google Photos" finds "google photos".
QString RemoteItem::iconFileForType(const QString &typeName)
{
    const QString name = typeName == QLatin1String("iCloud Drive") ? QStringLiteral("iclouddrive") : typeName;
    return typeIcons().value(name.toLower(), typeIcons().value(QStringLiteral("local")));
}

// Local roots and unknown types get the local icon; s3 and koofr try their provider before the
// type's own icon. With type "s3", provider "AWS" resolves to the display name "Amazon S3" and so
// to AWS.png, while "Other" resolves to "Other S3", finds no row under either name and ends at
// S3.png.
QString RemoteItem::getIconPath() const
{
    const QString local = iconPath(typeIcons().value(QStringLiteral("local")));
    if (remoteName == QLatin1String("/") || remoteName.isEmpty() || isLocal)
        return local;
    const QString type = remoteType.toLower();
    const auto typeIt = typeIcons().constFind(type);
    if (typeIt == typeIcons().constEnd())
        return local;
    if ((type == QLatin1String("s3") || type == QLatin1String("koofr")) && provider && !provider->isEmpty()) {
        const QString display = getDisplayNameRemoteProviderInfoList(*provider);
        if (const auto it = providerIcons().constFind(display); it != providerIcons().constEnd())
            return iconPath(*it);
        if (const auto it = providerIcons().constFind(*provider); it != providerIcons().constEnd())
            return iconPath(*it);
    }
    return iconPath(*typeIt);
}

// Cuts the kind into words, then takes the first letters of the first two, or shortens a single
// word. "GoogleDrive" gives "GD", "1Fichier" gives "1F", and "Mega_S4" splits into Mega, S and 4
// but uses just the first two for "MS". A kind without letters or digits gives "?".
QString RemoteItem::badgeInitials(const QString &kind)
{
    // Words: split at separators, at a lower-case letter followed by an
    // upper-case one, and between letters and digits ("GoogleDrive",
    // "Yandex_Disk", "1Fichier", "b2").
    QStringList words;
    QString word;
    QChar previous;
    for (const QChar c : kind) {
        if (!c.isLetterOrNumber()) {
            if (!word.isEmpty())
                words << word;
            word.clear();
            previous = QChar();
            continue;
        }
        const bool boundary = !word.isEmpty()
                              && ((previous.isLower() && c.isUpper()) || (previous.isDigit() != c.isDigit()));
        if (boundary) {
            words << word;
            word.clear();
        }
        word += c;
        previous = c;
    }
    // The loop stores a word when a separator or the next word begins, so the last one can still
    // be pending here.
    if (!word.isEmpty())
        words << word;
    if (words.isEmpty())
        return QStringLiteral("?");
    if (words.size() > 1)
        return (words[0].left(1) + words[1].left(1)).toUpper();
    const QString only = words[0];
    // A short acronym stays whole ("AWS", "FTP"), a longer one gives its
    // first two letters ("SF"), a word its first two as a name ("Lo").
    if (only == only.toUpper())
        return only.size() <= 3 ? only : only.left(2);
    return only.left(1).toUpper() + only.mid(1, 1).toLower();
}

// Letter case has no effect, so "AWS" and "aws" share a colour. The hash picks the hue, with
// saturation and lightness fixed; an empty kind leaves the start value 2166136261, and 2166136261
// % 360 gives hue 61.
QColor RemoteItem::badgeColor(const QString &kind)
{
    // FNV-1a over the lower-cased name: the same colour in every run.
    quint32 hash = 2166136261u;
    for (const char byte : kind.toLower().toUtf8()) {
        // The cast keeps UTF-8 bytes above 127 from being sign-extended where char is signed,
        // which would make colours differ between platforms. The multiplication below wraps at 32
        // bits, as FNV-1a expects.
        hash ^= quint8(byte);
        hash *= 16777619u;
    }
    return QColor::fromHsl(int(hash % 360), 150, 95).toRgb();
}

// The lock is held through drawing, so concurrent calls for one badge draw it once. Entries are
// never evicted: there is one per kind and size, under keys such as "AWS/30".
QImage RemoteItem::badgeImage(const QString &kind, int size)
{
    static QMutex mutex;
    static QHash<QString, QImage> cache;
    const QString key = kind + QLatin1Char('/') + QString::number(size);
    QMutexLocker lock(&mutex);
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, which would otherwise show in the corners outside the
    // rounded square.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(badgeColor(kind));
    p.drawRoundedRect(QRectF(0, 0, size, size), size * 0.22, size * 0.22);
    // Text needs the toolkit's fonts: without a GUI application the badge
    // is the coloured square alone.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        const QString initials = badgeInitials(kind);
        QFont font;
        font.setBold(true);
        // Three initials need a smaller face to fit. At size 30, two give int(13.2) = 13 pixels
        // and three give int(10.2) = 10; at size 10, two would give 4 and are raised to 6.
        font.setPixelSize(std::max(6, int(size * (initials.size() > 2 ? 0.34 : 0.44))));
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, initials);
    }
    p.end();
    cache.insert(key, image);
    return image;
}

// An empty path or a size of zero or less gives a null image. A logo keeps its proportions, so 100
// by 50 pixels at size 20 becomes 20 by 10.
QImage RemoteItem::iconImage(const QString &path, int size)
{
    if (path.isEmpty() || size <= 0)
        return QImage();
    const QImage image(path);
    if (!image.isNull())
        return image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // No logo shipped for this kind: its badge.
    return badgeImage(QFileInfo(path).completeBaseName(), size);
}

QImage RemoteItem::getIconImage(int size) const
{
    return iconImage(getIconPath(), size);
}

QImage RemoteItem::getIcon(const QString &typeName)
{
    return iconImage(iconPath(iconFileForType(typeName)), 20);
}

QImage RemoteItem::getLocalIconImage(int size)
{
    return iconImage(iconPath(typeIcons().value(QStringLiteral("local"))), size);
}

// Empty means unknown: no fsInfo, no feature list, or a list without "PublicLink". Callers can
// tell that apart from a reported false.
std::optional<bool> RemoteItem::getFeature() const
{
    if (!fsInfo || !fsInfo->features)
        return std::nullopt;
    const auto it = fsInfo->features->constFind(QStringLiteral("PublicLink"));
    if (it == fsInfo->features->constEnd())
        return std::nullopt;
    return *it;
}

QStringList RemoteItem::getHashes() const
{
    return fsInfo && fsInfo->hashes ? *fsInfo->hashes : QStringList();
}

// The location goes into options alone and path stays empty, so it is read back with
// getOption("path"). isLocal makes getIconPath() choose the local icon whatever the name is.
RemoteItemPtr RemoteItem::localRoot(const QString &name, const QString &optionPath)
{
    Fields f;
    f.isLocal = true;
    f.options = QJsonObject{{QStringLiteral("path"), optionPath}};
    return std::make_shared<RemoteItem>(name, QStringLiteral("local"), f);
}

// Keys have to be lower case, because getIconPath() and iconFileForType() lower-case the type
// before the lookup. The "local" row is the fallback of both and must stay. If a named file cannot
// be loaded, iconImage() draws a badge from its base name.
const QMap<QString, QString> &RemoteItem::typeIcons()
{
    static const QMap<QString, QString> table = {
        {"alias", "Alias.png"}, {"azureblob", "AzureBlob.png"}, {"azurefiles", "AzureFile.png"}, {"b2", "b2.png"},
        {"box", "Box.png"}, {"cache", "Cache.png"}, {"chunker", "chunker.png"}, {"combine", "Combine.png"},
        {"compress", "Compress.png"}, {"crypt", "crypt.png"}, {"drive", "GoogleDrive.png"},
        {"dropbox", "Dropbox.png"}, {"filefabric", "filefabric.png"}, {"fichier", "1Fichier.png"},
        {"filescom", "filescom.png"}, {"ftp", "FTP.png"}, {"gofile", "gofile.png"},
        {"google cloud storage", "GoogleStorage.png"}, {"google photos", "GooglePhotos.png"},
        {"hasher", "Hasher.png"}, {"hdfs", "hdfs.png"}, {"hidrive", "HiDrive.png"}, {"http", "HTTP.png"},
        {"iclouddrive", "icloud.png"}, {"imagekit", "imagekit.png"}, {"internetarchive", "InternetArchive.png"},
        {"jottacloud", "Jottacloud.png"}, {"koofr", "Koofr.png"}, {"linkbox", "Linkbox.png"},
        {"local", "local.png"}, {"mailru", "Mailru.png"}, {"mega", "MEGA.png"}, {"memory", "memory.png"},
        {"netstorage", "netstorage.png"}, {"onedrive", "OneDrive.png"}, {"opendrive", "OpenDrive.png"},
        {"oracleobjectstorage", "oracleobjectstorage.png"}, {"pcloud", "pCloud.png"}, {"pikpak", "PikPak.png"},
        {"pixeldrain", "pixeldrain.png"}, {"premiumizeme", "premiumize.png"}, {"putio", "putio.png"},
        {"qingstor", "qingstor.png"}, {"quatrix", "Quatrix.png"}, {"s3", "S3.png"}, {"seafile", "Seafile.png"},
        {"sftp", "SFTP.png"}, {"sharefile", "Citrix.png"}, {"sia", "Sia.png"}, {"smb", "SMB.png"},
        {"storj", "Storj.png"}, {"sugarsync", "sugar.png"}, {"swift", "Swift.png"}, {"ulozto", "ulozto.png"},
        {"union", "union.png"}, {"uptobox", "uptobox.png"}, {"webdav", "WebDAV.png"},
        {"yandex", "Yandex_Disk.png"}, {"zoho", "Zoho.png"}, {"cloudinary", "Cloudinary.png"},
        {"tardigrade", "Tardigrade.png"}, {"doi", "doi.png"}, {"filelu", "filelu.png"},
        {"archive", "archive.png"},
    };
    return table;
}

// Keys are matched with letter case, first against the display name from the remote provider
// table, then against the stored provider value. Renaming a display name there without renaming
// the key here drops that provider to its type's icon, unless the stored value is itself a key.
const QMap<QString, QString> &RemoteItem::providerIcons()
{
    static const QMap<QString, QString> table = {
        {"Amazon S3", "AWS.png"}, {"Alibaba", "Alibaba.png"}, {"Arvan", "arvancloud.png"}, {"Ceph", "Ceph.png"},
        {"China Mobile", "ChinaMobile.png"}, {"Cloudflare R2", "cloudflare.png"},
        {"DigitalOcean", "DigitalOcean.png"}, {"Digistorage", "Koofr.png"}, {"Dreamhost", "Dreamhost.png"},
        {"GCS", "googleStorage.png"}, {"GCS S3", "googleStorage.png"}, {"Huawei OBS", "Huawei.png"},
        {"IBM COS", "ibmcos.png"}, {"IDrive e2", "idrive.png"}, {"IONOS", "IONOS.png"}, {"KOFR", "Koofr.png"},
        {"Leviia", "Leviia.png"}, {"Liara", "Liara.png"}, {"Linode", "Linode.png"},
        {"Seagate Lyve", "Seagate.png"}, {"Magalu", "Magalu.png"}, {"Minio", "MINIO.png"},
        {"Netease", "Netease.png"}, {"Petabox", "Petabox.png"}, {"Qiniu", "Kodo.png"},
        {"RackCorp", "RackCorp.png"}, {"Rclone S3", "Rclone.png"}, {"Scaleway", "Scaleway.png"},
        {"SeaweedFS", "SeaweedFS.png"}, {"StackPath", "StackPath.png"}, {"Storj S3", "Storj.png"},
        {"Synology C2", "Synology.png"}, {"Tencent", "Tencent.png"}, {"Wasabi", "Wasabi.png"},
        {"Outscale", "Outscale.png"}, {"Selectel", "Selectel.png"}, {"Mega S4", "Mega_S4.png"},
        {"Cubbit DS3", "Cubbit_DS3.png"}, {"Exaba", "Exaba.png"}, {"FileLu S5", "FileLu_S5.png"},
        {"FlashBlade", "FlashBlade.png"}, {"Hetzner", "Hetzner.png"}, {"Intercolo", "Intercolo.png"},
        {"OVHcloud", "OVHcloud.png"}, {"Rabata", "Rabata.png"}, {"Servercore", "Servercore.png"},
        {"Spectra Logic", "Spectra_Logic.png"}, {"Zata", "Zata.png"},
    };
    return table;
}
