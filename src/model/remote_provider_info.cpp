/*
 * Matches the backends that rclone reports with a fixed table of the remote kinds offered for
 * setup. The table is built once and holds how a kind is shown, grouped and asked for; several
 * kinds may stand on one backend. The join walks the table first and the reported backends second,
 * so known kinds come in table order and the others follow with a fallback row. Lookups by key
 * search the same table from its start. The join without a parameter reads the provider cache as
 * it stands, so the cache has to be loaded before that call.
 */
#include "model/remote_provider_info.h"

#include <QDebug>
#include <QSet>

// Gives the fixed English identifier of a category, not a translated label. In this code
// debugPrint() uses it for its "Provider info" line. A new enumerator needs its own case here, or
// it comes out as an empty text.
QString remoteCategoryName(RemoteCategory category)
{
    // There is no default branch, so a compiler that checks switches over enumerations can warn
    // when a category has no case. Adding a default would silence that warning.
    switch (category) {
    case RemoteCategory::personal:
        return QStringLiteral("personal");
    case RemoteCategory::s3_compatible:
        return QStringLiteral("s3_compatible");
    case RemoteCategory::servers:
        return QStringLiteral("servers");
    // The enumerator ends in an underscore because virtual is a C++ keyword; the text has none, so
    // the two spellings differ on purpose.
    case RemoteCategory::virtual_:
        return QStringLiteral("virtual");
    case RemoteCategory::business:
        return QStringLiteral("business");
    case RemoteCategory::unknown:
        return QStringLiteral("unknown");
    }
    // Reached for a value outside the cases above, such as an integer cast to the enumeration. It
    // also gives the function a return on every path.
    return {};
}

// Stands in for a table row when a name has none, so that callers get a usable pointer instead of
// null. The one name serves as display name, backend and key alike: fallback("foo") is shown as
// "foo" and refers to backend "foo". Each call creates a new object, so two fallbacks for the same
// name are different pointers and have to be compared by their fields.
RemoteProviderInfoPtr RemoteProviderInfo::fallback(const QString &name)
{
    // Fields not assigned below, such as the option lists and the two flags, keep the values of a
    // default-constructed row.
    auto row = std::make_shared<RemoteProviderInfo>();
    row->displayName = name;
    row->baseProvider = name;
    row->name = name;
    // No row of the fixed table uses this category, so it tells a fallback apart from a known
    // kind.
    row->category = RemoteCategory::unknown;
    return row;
}

namespace {
// Shortens the table below to one call per kind. The arguments are positional, and neighbours
// share types: the first three are all texts and the two flags are both bool, so exchanging two of
// them still compiles and gives a wrong row. For Amazon S3 the texts are "Amazon S3" (shown), "s3"
// (backend) and "AWS" (key).
RemoteProviderInfoPtr row(const QString &displayName, const QString &baseProvider, const QString &name,
                          RemoteCategory category, const QStringList &necessaryOptions, bool isCLIType,
                          bool hideAllOptions, const QStringList &remotePathOptions)
{
    // The braced list fills RemoteProviderInfo in the order it expects its values, so this order
    // has to change together with that type. The temporary is then moved or copied into the shared
    // object.
    return std::make_shared<RemoteProviderInfo>(RemoteProviderInfo{displayName, baseProvider, name, category,
                                                                   necessaryOptions, isCLIType, hideAllOptions,
                                                                   remotePathOptions});
}
} // namespace

// Row order matters, because the join emits known kinds in this order. Keys must be unique with
// letter case counted: "storj" is the native backend and "Storj" the S3 variant, and the same
// holds for "mega" and "Mega". In the s3 rows the key equals the value after "provider=", which
// lets RemoteItem::getIconPath() go from a stored provider to its display name. Options asked
// first are either a bare name such as "region" or a name with a value such as
// "shared_with_me=true". Options in the last column also appear among those asked first.
const QList<RemoteProviderInfoPtr> &remoteProviderInfoList()
{
    // Columns: display name, rclone backend, key, category, options asked
    // first, set up on the command line, all options hidden, remote-path options.
    static const QList<RemoteProviderInfoPtr> list{
        row(QStringLiteral("Alias"), QStringLiteral("alias"), QStringLiteral("alias"), RemoteCategory::virtual_, {QStringLiteral("remote")}, false, false, {QStringLiteral("remote")}),
        row(QStringLiteral("Crypt"), QStringLiteral("crypt"), QStringLiteral("crypt"), RemoteCategory::virtual_, {QStringLiteral("remote"), QStringLiteral("password")}, false, false, {QStringLiteral("remote")}),
        row(QStringLiteral("WebDAV"), QStringLiteral("webdav"), QStringLiteral("webdav"), RemoteCategory::servers, {QStringLiteral("url"), QStringLiteral("user"), QStringLiteral("pass")}, false, false, {}),
        row(QStringLiteral("SFTP"), QStringLiteral("sftp"), QStringLiteral("sftp"), RemoteCategory::servers, {QStringLiteral("host"), QStringLiteral("port"), QStringLiteral("user"), QStringLiteral("pass")}, false, false, {}),
        row(QStringLiteral("FTP"), QStringLiteral("ftp"), QStringLiteral("ftp"), RemoteCategory::servers, {QStringLiteral("host"), QStringLiteral("port"), QStringLiteral("user"), QStringLiteral("pass")}, false, false, {}),
        row(QStringLiteral("The local filesystem"), QStringLiteral("local"), QStringLiteral("local"), RemoteCategory::personal, {}, false, false, {}),
        row(QStringLiteral("SMB / CIFS"), QStringLiteral("smb"), QStringLiteral("smb"), RemoteCategory::servers, {QStringLiteral("host"), QStringLiteral("port"), QStringLiteral("user"), QStringLiteral("pass"), QStringLiteral("domain")}, false, false, {}),
        row(QStringLiteral("Google Drive"), QStringLiteral("drive"), QStringLiteral("drive"), RemoteCategory::personal, {}, false, true, {}),
        row(QStringLiteral("Google Drive Shared with me"), QStringLiteral("drive"), QStringLiteral("drive share with me"), RemoteCategory::personal, {QStringLiteral("shared_with_me=true")}, false, false, {}),
        row(QStringLiteral("Google Shared Drive"), QStringLiteral("drive"), QStringLiteral("google shared drive"), RemoteCategory::business, {}, true, false, {}),
        row(QStringLiteral("Microsoft OneDrive"), QStringLiteral("onedrive"), QStringLiteral("onedrive"), RemoteCategory::personal, {}, false, true, {}),
        row(QStringLiteral("Dropbox"), QStringLiteral("dropbox"), QStringLiteral("dropbox"), RemoteCategory::personal, {}, false, false, {}),
        row(QStringLiteral("Dropbox for Business"), QStringLiteral("dropbox"), QStringLiteral("dropbox business"), RemoteCategory::business, {QStringLiteral("dropbox_business=true")}, false, false, {}),
        row(QStringLiteral("iCloud Drive"), QStringLiteral("iclouddrive"), QStringLiteral("iclouddrive"), RemoteCategory::personal, {QStringLiteral("apple_id"), QStringLiteral("password"), QStringLiteral("trust_token")}, true, false, {}),
        row(QStringLiteral("Google Photos"), QStringLiteral("google photos"), QStringLiteral("google photos"), RemoteCategory::personal, {}, false, false, {}),
        row(QStringLiteral("Box"), QStringLiteral("box"), QStringLiteral("box"), RemoteCategory::personal, {}, false, true, {}),
        row(QStringLiteral("Box for Business"), QStringLiteral("box"), QStringLiteral("box business"), RemoteCategory::business, {QStringLiteral("box_sub_type=enterprise")}, false, false, {}),
        row(QStringLiteral("Amazon S3"), QStringLiteral("s3"), QStringLiteral("AWS"), RemoteCategory::s3_compatible, {QStringLiteral("provider=AWS"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("region"), QStringLiteral("no_check_bucket")}, false, false, {}),
        row(QStringLiteral("pCloud"), QStringLiteral("pcloud"), QStringLiteral("pcloud"), RemoteCategory::personal, {}, false, false, {}),
        row(QStringLiteral("Mega"), QStringLiteral("mega"), QStringLiteral("mega"), RemoteCategory::personal, {QStringLiteral("user"), QStringLiteral("pass")}, false, false, {}),
        row(QStringLiteral("IDrive e2"), QStringLiteral("s3"), QStringLiteral("IDrive"), RemoteCategory::s3_compatible, {QStringLiteral("provider=IDrive"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key")}, false, false, {}),
        row(QStringLiteral("GCS S3"), QStringLiteral("s3"), QStringLiteral("GCS"), RemoteCategory::s3_compatible, {QStringLiteral("provider=GCS"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("Microsoft Azure Blob Storage"), QStringLiteral("azureblob"), QStringLiteral("azureblob"), RemoteCategory::personal, {QStringLiteral("account"), QStringLiteral("key")}, false, false, {}),
        row(QStringLiteral("GCS"), QStringLiteral("google cloud storage"), QStringLiteral("google cloud storage"), RemoteCategory::personal, {QStringLiteral("project_number")}, false, false, {}),
        row(QStringLiteral("Wasabi"), QStringLiteral("s3"), QStringLiteral("Wasabi"), RemoteCategory::s3_compatible, {QStringLiteral("provider=Wasabi"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("Backblaze B2"), QStringLiteral("b2"), QStringLiteral("b2"), RemoteCategory::personal, {QStringLiteral("account"), QStringLiteral("key")}, false, false, {}),
        row(QStringLiteral("Synology C2"), QStringLiteral("s3"), QStringLiteral("Synology"), RemoteCategory::s3_compatible, {QStringLiteral("provider=Synology"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("Cloudflare R2"), QStringLiteral("s3"), QStringLiteral("Cloudflare"), RemoteCategory::s3_compatible, {QStringLiteral("provider=Cloudflare"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("DigitalOcean"), QStringLiteral("s3"), QStringLiteral("DigitalOcean"), RemoteCategory::s3_compatible, {QStringLiteral("provider=DigitalOcean"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("Linode"), QStringLiteral("s3"), QStringLiteral("Linode"), RemoteCategory::s3_compatible, {QStringLiteral("provider=Linode"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("Scaleway"), QStringLiteral("s3"), QStringLiteral("Scaleway"), RemoteCategory::s3_compatible, {QStringLiteral("provider=Scaleway"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("Alibaba"), QStringLiteral("s3"), QStringLiteral("Alibaba"), RemoteCategory::s3_compatible, {QStringLiteral("provider=Alibaba"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("Tencent"), QStringLiteral("s3"), QStringLiteral("TencentCOS"), RemoteCategory::s3_compatible, {QStringLiteral("provider=TencentCOS"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("Qiniu"), QStringLiteral("s3"), QStringLiteral("Qiniu"), RemoteCategory::s3_compatible, {QStringLiteral("provider=Qiniu"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint"), QStringLiteral("location_constraint")}, false, false, {}),
        row(QStringLiteral("Huawei OBS"), QStringLiteral("s3"), QStringLiteral("HuaweiOBS"), RemoteCategory::s3_compatible, {QStringLiteral("provider=HuaweiOBS"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("IBM COS"), QStringLiteral("s3"), QStringLiteral("IBMCOS"), RemoteCategory::s3_compatible, {QStringLiteral("provider=IBMCOS"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("China Mobile"), QStringLiteral("s3"), QStringLiteral("ChinaMobile"), RemoteCategory::s3_compatible, {QStringLiteral("provider=ChinaMobile"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint"), QStringLiteral("location_constraint")}, false, false, {}),
        row(QStringLiteral("IONOS"), QStringLiteral("s3"), QStringLiteral("IONOS"), RemoteCategory::s3_compatible, {QStringLiteral("provider=IONOS"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("Netease"), QStringLiteral("s3"), QStringLiteral("Netease"), RemoteCategory::s3_compatible, {QStringLiteral("provider=Netease"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("Selectel"), QStringLiteral("s3"), QStringLiteral("Selectel"), RemoteCategory::s3_compatible, {QStringLiteral("provider=Selectel"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("Outscale"), QStringLiteral("s3"), QStringLiteral("Outscale"), RemoteCategory::s3_compatible, {QStringLiteral("provider=Outscale"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("Arvan"), QStringLiteral("s3"), QStringLiteral("ArvanCloud"), RemoteCategory::s3_compatible, {QStringLiteral("provider=ArvanCloud"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("Minio"), QStringLiteral("s3"), QStringLiteral("Minio"), RemoteCategory::s3_compatible, {QStringLiteral("provider=Minio"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("Seagate Lyve"), QStringLiteral("s3"), QStringLiteral("LyveCloud"), RemoteCategory::s3_compatible, {QStringLiteral("provider=LyveCloud"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("Ceph"), QStringLiteral("s3"), QStringLiteral("Ceph"), RemoteCategory::s3_compatible, {QStringLiteral("provider=Ceph"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("Oracle Object Storage"), QStringLiteral("oracleobjectstorage"), QStringLiteral("oracleobjectstorage"), RemoteCategory::personal, {QStringLiteral("provider"), QStringLiteral("namespace"), QStringLiteral("region")}, false, false, {}),
        row(QStringLiteral("OpenStack Swift"), QStringLiteral("swift"), QStringLiteral("swift"), RemoteCategory::personal, {QStringLiteral("user"), QStringLiteral("key"), QStringLiteral("auth")}, false, false, {}),
        row(QStringLiteral("SeaweedFS"), QStringLiteral("s3"), QStringLiteral("SeaweedFS"), RemoteCategory::s3_compatible, {QStringLiteral("provider=SeaweedFS"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("HTTP"), QStringLiteral("http"), QStringLiteral("http"), RemoteCategory::servers, {QStringLiteral("url")}, false, false, {}),
        row(QStringLiteral("Citrix ShareFile"), QStringLiteral("sharefile"), QStringLiteral("sharefile"), RemoteCategory::personal, {QStringLiteral("root_folder_id")}, false, false, {}),
        row(QStringLiteral("Koofr"), QStringLiteral("koofr"), QStringLiteral("koofr"), RemoteCategory::personal, {QStringLiteral("provider"), QStringLiteral("endpoint"), QStringLiteral("user"), QStringLiteral("password")}, false, false, {}),
        row(QStringLiteral("Jottacloud"), QStringLiteral("jottacloud"), QStringLiteral("jottacloud"), RemoteCategory::personal, {}, true, false, {}),
        row(QStringLiteral("Yandex Disk"), QStringLiteral("yandex"), QStringLiteral("yandex"), RemoteCategory::personal, {}, false, false, {}),
        row(QStringLiteral("Zoho WorkDrive"), QStringLiteral("zoho"), QStringLiteral("zoho"), RemoteCategory::personal, {QStringLiteral("region")}, false, false, {}),
        row(QStringLiteral("HiDrive"), QStringLiteral("hidrive"), QStringLiteral("hidrive"), RemoteCategory::personal, {}, false, false, {}),
        row(QStringLiteral("Mail.ru Cloud"), QStringLiteral("mailru"), QStringLiteral("mailru"), RemoteCategory::personal, {QStringLiteral("client_id"), QStringLiteral("client_secret")}, false, false, {}),
        row(QStringLiteral("Seafile"), QStringLiteral("seafile"), QStringLiteral("seafile"), RemoteCategory::personal, {QStringLiteral("url"), QStringLiteral("user"), QStringLiteral("pass"), QStringLiteral("2fa")}, false, false, {}),
        row(QStringLiteral("Storj"), QStringLiteral("storj"), QStringLiteral("storj"), RemoteCategory::personal, {}, false, false, {}),
        row(QStringLiteral("Tardigrade"), QStringLiteral("tardigrade"), QStringLiteral("tardigrade"), RemoteCategory::personal, {}, false, false, {}),
        row(QStringLiteral("OpenDrive"), QStringLiteral("opendrive"), QStringLiteral("opendrive"), RemoteCategory::personal, {QStringLiteral("username"), QStringLiteral("password")}, false, false, {}),
        row(QStringLiteral("put.io"), QStringLiteral("putio"), QStringLiteral("putio"), RemoteCategory::personal, {}, false, false, {}),
        row(QStringLiteral("premiumize.me"), QStringLiteral("premiumizeme"), QStringLiteral("premiumizeme"), RemoteCategory::personal, {}, false, true, {}),
        row(QStringLiteral("PikPak"), QStringLiteral("pikpak"), QStringLiteral("pikpak"), RemoteCategory::personal, {QStringLiteral("user"), QStringLiteral("pass")}, false, false, {}),
        row(QStringLiteral("SugarSync"), QStringLiteral("sugarsync"), QStringLiteral("sugarsync"), RemoteCategory::personal, {}, true, false, {}),
        row(QStringLiteral("Files.com"), QStringLiteral("filescom"), QStringLiteral("filescom"), RemoteCategory::personal, {QStringLiteral("username"), QStringLiteral("password")}, false, false, {}),
        row(QStringLiteral("Enterprise File Fabric"), QStringLiteral("filefabric"), QStringLiteral("filefabric"), RemoteCategory::personal, {QStringLiteral("url"), QStringLiteral("permanent_token")}, false, false, {}),
        row(QStringLiteral("Cloudinary"), QStringLiteral("cloudinary"), QStringLiteral("cloudinary"), RemoteCategory::personal, {QStringLiteral("cloud_name"), QStringLiteral("api_key"), QStringLiteral("api_secret")}, false, false, {}),
        row(QStringLiteral("Internet Archive"), QStringLiteral("internetarchive"), QStringLiteral("internetarchive"), RemoteCategory::personal, {QStringLiteral("access_key_id"), QStringLiteral("secret_access_key")}, false, false, {}),
        row(QStringLiteral("ImageKit"), QStringLiteral("imagekit"), QStringLiteral("imagekit"), RemoteCategory::personal, {QStringLiteral("endpoint"), QStringLiteral("public_key"), QStringLiteral("private_key")}, false, false, {}),
        row(QStringLiteral("Gofile"), QStringLiteral("gofile"), QStringLiteral("gofile"), RemoteCategory::personal, {QStringLiteral("access_token")}, false, false, {}),
        row(QStringLiteral("Linkbox"), QStringLiteral("linkbox"), QStringLiteral("linkbox"), RemoteCategory::personal, {QStringLiteral("token")}, false, false, {}),
        row(QStringLiteral("Pixeldrain"), QStringLiteral("pixeldrain"), QStringLiteral("pixeldrain"), RemoteCategory::personal, {QStringLiteral("api_key")}, false, false, {}),
        row(QStringLiteral("Uptobox"), QStringLiteral("uptobox"), QStringLiteral("uptobox"), RemoteCategory::personal, {QStringLiteral("access_token")}, false, false, {}),
        row(QStringLiteral("Memory"), QStringLiteral("memory"), QStringLiteral("memory"), RemoteCategory::virtual_, {}, false, false, {}),
        row(QStringLiteral("Uloz.to"), QStringLiteral("ulozto"), QStringLiteral("ulozto"), RemoteCategory::personal, {QStringLiteral("app_token"), QStringLiteral("username"), QStringLiteral("password")}, true, false, {}),
        row(QStringLiteral("HDFS"), QStringLiteral("hdfs"), QStringLiteral("hdfs"), RemoteCategory::personal, {QStringLiteral("namenode"), QStringLiteral("username")}, false, false, {}),
        row(QStringLiteral("Quatrix by Maytech"), QStringLiteral("quatrix"), QStringLiteral("quatrix"), RemoteCategory::personal, {QStringLiteral("host"), QStringLiteral("api_key")}, false, false, {}),
        row(QStringLiteral("Microsoft Azure Files Storage"), QStringLiteral("azurefiles"), QStringLiteral("azurefiles"), RemoteCategory::personal, {QStringLiteral("account"), QStringLiteral("key"), QStringLiteral("share_name")}, false, false, {}),
        row(QStringLiteral("1Fichier"), QStringLiteral("fichier"), QStringLiteral("fichier"), RemoteCategory::personal, {QStringLiteral("api_key")}, false, false, {}),
        row(QStringLiteral("Cache"), QStringLiteral("cache"), QStringLiteral("cache"), RemoteCategory::virtual_, {QStringLiteral("remote"), QStringLiteral("plex_url"), QStringLiteral("plex_username"), QStringLiteral("plex_password")}, false, false, {QStringLiteral("remote")}),
        row(QStringLiteral("Chunker"), QStringLiteral("chunker"), QStringLiteral("chunker"), RemoteCategory::virtual_, {QStringLiteral("remote"), QStringLiteral("chunk_size")}, false, false, {QStringLiteral("remote")}),
        row(QStringLiteral("Combine"), QStringLiteral("combine"), QStringLiteral("combine"), RemoteCategory::virtual_, {QStringLiteral("upstreams")}, false, false, {QStringLiteral("upstreams")}),
        row(QStringLiteral("Sia"), QStringLiteral("sia"), QStringLiteral("sia"), RemoteCategory::personal, {QStringLiteral("api_url")}, false, false, {}),
        row(QStringLiteral("Hasher"), QStringLiteral("hasher"), QStringLiteral("hasher"), RemoteCategory::virtual_, {QStringLiteral("remote")}, false, false, {QStringLiteral("remote")}),
        row(QStringLiteral("QingStor"), QStringLiteral("qingstor"), QStringLiteral("qingstor"), RemoteCategory::personal, {QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("zone")}, false, false, {}),
        row(QStringLiteral("Dreamhost"), QStringLiteral("s3"), QStringLiteral("Dreamhost"), RemoteCategory::s3_compatible, {QStringLiteral("provider=Dreamhost"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("Akamai Netstorage"), QStringLiteral("netstorage"), QStringLiteral("netstorage"), RemoteCategory::personal, {QStringLiteral("host"), QStringLiteral("account"), QStringLiteral("secret")}, false, false, {}),
        row(QStringLiteral("Petabox"), QStringLiteral("s3"), QStringLiteral("Petabox"), RemoteCategory::s3_compatible, {QStringLiteral("provider=Petabox"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("Leviia"), QStringLiteral("s3"), QStringLiteral("Leviia"), RemoteCategory::s3_compatible, {QStringLiteral("provider=Leviia"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("Liara"), QStringLiteral("s3"), QStringLiteral("Liara"), RemoteCategory::s3_compatible, {QStringLiteral("provider=Liara"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("Magalu"), QStringLiteral("s3"), QStringLiteral("Magalu"), RemoteCategory::s3_compatible, {QStringLiteral("provider=Magalu"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("RackCorp"), QStringLiteral("s3"), QStringLiteral("RackCorp"), RemoteCategory::s3_compatible, {QStringLiteral("provider=RackCorp"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("Compress"), QStringLiteral("compress"), QStringLiteral("compress"), RemoteCategory::virtual_, {QStringLiteral("remote")}, false, false, {QStringLiteral("remote")}),
        row(QStringLiteral("StackPath"), QStringLiteral("s3"), QStringLiteral("StackPath"), RemoteCategory::s3_compatible, {QStringLiteral("provider=StackPath"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("Storj S3"), QStringLiteral("s3"), QStringLiteral("Storj"), RemoteCategory::s3_compatible, {QStringLiteral("provider=Storj"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("Rclone S3"), QStringLiteral("s3"), QStringLiteral("Rclone"), RemoteCategory::s3_compatible, {QStringLiteral("provider=Rclone"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("Mega S4"), QStringLiteral("s3"), QStringLiteral("Mega"), RemoteCategory::s3_compatible, {QStringLiteral("provider=Mega"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("Cubbit DS3"), QStringLiteral("s3"), QStringLiteral("Cubbit"), RemoteCategory::s3_compatible, {QStringLiteral("provider=Cubbit"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("Exaba"), QStringLiteral("s3"), QStringLiteral("Exaba"), RemoteCategory::s3_compatible, {QStringLiteral("provider=Exaba"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("FileLu S5"), QStringLiteral("s3"), QStringLiteral("FileLu"), RemoteCategory::s3_compatible, {QStringLiteral("provider=FileLu"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("FlashBlade"), QStringLiteral("s3"), QStringLiteral("FlashBlade"), RemoteCategory::s3_compatible, {QStringLiteral("provider=FlashBlade"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("Hetzner"), QStringLiteral("s3"), QStringLiteral("Hetzner"), RemoteCategory::s3_compatible, {QStringLiteral("provider=Hetzner"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("Intercolo"), QStringLiteral("s3"), QStringLiteral("Intercolo"), RemoteCategory::s3_compatible, {QStringLiteral("provider=Intercolo"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("OVHcloud"), QStringLiteral("s3"), QStringLiteral("OVHcloud"), RemoteCategory::s3_compatible, {QStringLiteral("provider=OVHcloud"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("Rabata"), QStringLiteral("s3"), QStringLiteral("Rabata"), RemoteCategory::s3_compatible, {QStringLiteral("provider=Rabata"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("Servercore"), QStringLiteral("s3"), QStringLiteral("Servercore"), RemoteCategory::s3_compatible, {QStringLiteral("provider=Servercore"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("Spectra Logic"), QStringLiteral("s3"), QStringLiteral("SpectraLogic"), RemoteCategory::s3_compatible, {QStringLiteral("provider=SpectraLogic"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("Zata"), QStringLiteral("s3"), QStringLiteral("Zata"), RemoteCategory::s3_compatible, {QStringLiteral("provider=Zata"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("Other S3"), QStringLiteral("s3"), QStringLiteral("Other"), RemoteCategory::s3_compatible, {QStringLiteral("provider=Other"), QStringLiteral("access_key_id"), QStringLiteral("secret_access_key"), QStringLiteral("endpoint")}, false, false, {}),
        row(QStringLiteral("Union"), QStringLiteral("union"), QStringLiteral("union"), RemoteCategory::virtual_, {QStringLiteral("upstreams")}, false, false, {QStringLiteral("upstreams")}),
        row(QStringLiteral("DOI"), QStringLiteral("doi"), QStringLiteral("doi"), RemoteCategory::personal, {QStringLiteral("doi")}, false, false, {}),
        row(QStringLiteral("FileLu"), QStringLiteral("filelu"), QStringLiteral("filelu"), RemoteCategory::personal, {QStringLiteral("key")}, false, false, {}),
        row(QStringLiteral("Archive"), QStringLiteral("archive"), QStringLiteral("archive"), RemoteCategory::virtual_, {QStringLiteral("remote")}, false, false, {QStringLiteral("remote")}),
    };
    // The list is a function-local static, built on the first call and, since C++11, initialised
    // once even when threads race for it. The reference therefore stays valid between calls. The
    // list is const, but callers that copy a pointer out of it share the row itself with everyone
    // else.
    return list;
}

// Gives a dialog its own item to edit. The options are new copies whose edit text starts from the
// default again, so text typed into this item is not carried over and changes to the clone do not
// reach it. The table row is not cloned: both items point to the same providerInfo.
NewRemoteProviderItem NewRemoteProviderItem::deepCloneForDialog() const
{
    NewRemoteProviderItem clone;
    // Assigning through a reference to the base class replaces just the ProviderItem part of the
    // clone. ProviderItem::copy() knows nothing of the derived class, which is why providerInfo
    // has to be carried over separately on the next line; without that the clone would lose its
    // link to the table.
    static_cast<ProviderItem &>(clone) = ProviderItem::copy(*this);
    clone.providerInfo = providerInfo;
    return clone;
}

// Builds a readable dump of the item, logs it and returns the same text. Where QT_NO_DEBUG is
// defined it does neither and returns an empty text, so the option values it would contain are not
// written and no caller may depend on the result.
QString NewRemoteProviderItem::debugPrint() const
{
#ifdef QT_NO_DEBUG
    return {};
#else
    // A missing providerInfo is allowed and leaves both of its parts blank, giving "Provider info:
    // ()". With the Amazon S3 row the line reads "Provider info: AWS (s3_compatible)": it shows
    // the key, not the display name.
    QStringList lines{QStringLiteral("Name: ") + name, QStringLiteral("Description: ") + description,
                      QStringLiteral("Prefix: ") + prefix,
                      QStringLiteral("Provider info: ") + (providerInfo ? providerInfo->name : QString()) + QStringLiteral(" (")
                          + (providerInfo ? remoteCategoryName(providerInfo->category) : QString()) + QLatin1Char(')')};
    for (const Option &o : options) {
        // All six values go into a single arg() call, which replaces the markers in one pass. With
        // chained calls, a value that itself contains "%2" would be taken for a marker and filled
        // with the next argument.
        lines << QStringLiteral("Option: name=%1, value=%2, required=%3, default=%4, advanced=%5, modified=%6")
                     .arg(o.name, o.controller, o.required ? QStringLiteral("true") : QStringLiteral("false"),
                          o.defaultStr, o.advanced ? QStringLiteral("true") : QStringLiteral("false"),
                          o.modified ? QStringLiteral("true") : QStringLiteral("false"));
    }
    const QString text = lines.join(QLatin1Char('\n'));
    // QDebug normally quotes a QString and escapes its line breaks; noquote() keeps the dump on
    // separate lines.
    qDebug().noquote() << text;
    return text;
#endif
}

// Works in two passes. The first gives one item for each table row whose backend is present, so a
// single "s3" entry yields as many items as there are s3 rows. The second adds backends that no
// row claimed. For the input s3, foo, protondrive, foo the result is the s3 kinds in table order,
// then one foo item with a fallback row. A table row whose backend was not reported yields
// nothing, and an empty input gives an empty result.
QList<NewRemoteProviderItem> getNewRemoteProviderItems(const QList<ProviderItem> &providers)
{
    // The copies start with fresh edit texts, so whatever the passed options hold in theirs does
    // not show up in the new items. Copying once up front also spares a copy for each matching
    // row.
    QList<ProviderItem> copies;
    copies.reserve(providers.size());
    for (const ProviderItem &p : providers)
        copies.append(ProviderItem::copy(p));

    QList<NewRemoteProviderItem> result;
    // Names already represented in the result. The first pass fills it and the second consults it,
    // so the passes cannot be swapped.
    QSet<QString> joinedBackends;
    // The table is the outer loop on purpose: with the providers outside, the kinds would come out
    // in the order of rclone's reply, and the break below would keep one kind per backend instead
    // of all of them.
    for (const RemoteProviderInfoPtr &info : remoteProviderInfoList()) {
        for (const ProviderItem &p : copies) {
            // The comparison is exact, letter case included, and uses the backend rather than the
            // key: "drive", "drive share with me" and "google shared drive" all match the entry
            // named "drive".
            if (p.name == info->baseProvider) {
                NewRemoteProviderItem item;
                // Items from the same backend start out equal but are separate values. Qt's lists
                // share their data until one is changed, so editing an option in one item leaves
                // the other kinds of that backend alone.
                static_cast<ProviderItem &>(item) = p;
                item.providerInfo = info;
                result.append(item);
                // The same name is inserted again for each further row of a backend, which a set
                // ignores.
                joinedBackends.insert(p.name);
                // One entry per row is enough. If the input names a backend twice, the first entry
                // wins here, and the second pass skips the other because its name is already
                // recorded.
                break;
            }
        }
    }
    // Picks up backends that the table does not know, for example ones that a different rclone
    // adds. They keep their order from the input and come after the known kinds.
    for (const ProviderItem &p : copies) {
        // The table has no row for "protondrive", so this test is what keeps it out of the result
        // entirely. Adding a table row for it would bring it back through the first pass, which
        // has no such test.
        if (p.name == QLatin1String("protondrive") || joinedBackends.contains(p.name))
            continue;
        NewRemoteProviderItem item;
        static_cast<ProviderItem &>(item) = p;
        // The backend name becomes key and display name too, so such an item is listed under
        // rclone's own name and in the unknown category.
        item.providerInfo = RemoteProviderInfo::fallback(p.name);
        result.append(item);
        // Recorded here as well, so a repeated unknown backend is added once.
        joinedBackends.insert(p.name);
    }
    return result;
}

// Takes whatever the cache holds at this moment and neither starts nor waits for a load. Before
// Providers::init() has filled the list, or after a load that gave nothing, the result is empty.
// The cached providers themselves are not changed, since the join works on copies, so repeated
// calls start from the defaults each time.
QList<NewRemoteProviderItem> getNewRemoteProviderItems()
{
    return getNewRemoteProviderItems(Providers::instance().providerItems);
}

// Expects a row's key, which for S3 kinds is the stored provider value: "AWS" gives "Amazon S3"
// and "LyveCloud" gives "Seagate Lyve". RemoteItem::getIconPath() uses the answer as a key into
// its provider icons, so a changed display name also affects which icon is found.
QString getDisplayNameRemoteProviderInfoList(const QString &provider)
{
    for (const RemoteProviderInfoPtr &info : remoteProviderInfoList()) {
        // Letter case has to count here: "FileLu" leads to "FileLu S5", while "filelu" leads to
        // the separate native backend.
        if (info->name == provider)
            return info->displayName;
    }
    // An unknown provider is handed back unchanged, so a caller cannot tell from the result
    // whether a row existed. An empty text comes back empty.
    return provider;
}

// Searches by key and not by backend. "drive" finds the Google Drive row because that row's key
// happens to equal its backend, but "s3" is no key and gives a fallback in the unknown category,
// although many rows use that backend. For a match the pointer is the table's own row, so writing
// through it would change that kind for all users.
RemoteProviderInfoPtr getRemoteProviderInfoByName(const QString &name)
{
    for (const RemoteProviderInfoPtr &info : remoteProviderInfoList()) {
        if (info->name == name)
            return info;
    }
    // Keeps the result non-null for any name, the empty one included. Unlike a table row, this
    // object is new for each call and belongs to the caller alone.
    return RemoteProviderInfo::fallback(name);
}
