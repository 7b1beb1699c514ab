// The usage, size and link queries of API.

#include "controller/api.h"

#include "util/dprint.h"
#include "util/rclone_flags.h"
#include "util/rclone_path.h"

#include <QJsonDocument>

namespace {
// For log lines only: secret flag values are masked in this copy, while the request itself sends
// body.toJson() unmasked.
QString bodyText(const JsonMap &body)
{
    return QString::fromUtf8(redactSecretFlagValues(body.toJson()));
}
}

// Returns an object with exactly "bytes" and "count", or nullopt when the request, the decoding or
// a figure failed.
QCoro::Task<std::optional<QJsonObject>> API::getSize(Place folder)
{
    // operations/size takes the folder as its fs: the place's pair as one text.
    JsonMap body;
    body.insert(QStringLiteral("fs"), preparedFs(folder) + folder.rcPath());
    appLogDebug(QStringLiteral(">>> API: getSize: body = ") + bodyText(body));
    const Reply reply = co_await postTo(folder.connection(), QStringLiteral("operations/size"), body.toJson(), Timing::Long);
    QString error = reply.error;
    if (!reply.transportFailed()) {
        if (reply.status != 200) {
            appLogError(QStringLiteral("Failed to get size. Status Code: ") + QString::number(reply.status));
            co_return std::nullopt;
        }
        if (const auto obj = decodeObject(reply.body, &error)) {
            // A missing or null figure counts as 0, while one that jsonInteger refuses gives
            // nullopt and fails the query. So {"bytes": 2048, "count": null} becomes 2048 bytes
            // and 0 files.
            const auto figure = [&obj](const char *key) -> std::optional<qint64> {
                const QJsonValue v = obj->value(QLatin1String(key));
                if (v.isUndefined() || v.isNull())
                    return 0;
                return jsonInteger(v);
            };
            const auto bytes = figure("bytes");
            const auto count = figure("count");
            // Tests whether the figures were readable, not their values, so an empty folder with 0
            // and 0 is still a result.
            if (bytes && count)
                co_return QJsonObject{{QStringLiteral("bytes"), *bytes}, {QStringLiteral("count"), *count}};
            error = QStringLiteral("FormatException: \"bytes\" or \"count\" is not an integer");
        }
    }
    appLogError(QStringLiteral("getSize - Error: ") + error);
    co_return std::nullopt;
}

// Hands the file count to `addFileCount` and returns nothing. On failure the callback is not
// called, so a caller that keeps a running total just sees no addition.
QCoro::Task<> API::getTotalSize(QString fs, std::function<void(qint64)> addFileCount)
{
    JsonMap body;
    body.insert(QStringLiteral("fs"), fs);
    const Reply reply = co_await post(QStringLiteral("operations/size"), body.toJson(), Timing::Short);
    QString error = reply.error;
    if (!reply.transportFailed()) {
        if (reply.status != 200) {
            appLogError(QStringLiteral("Failed to getTotalSize. Status Code: ") + QString::number(reply.status));
            co_return;
        }
        if (const auto obj = decodeObject(reply.body, &error)) {
            // A count of 0 passes this test and is reported, because the optional is tested and
            // not the number.
            if (const auto count = jsonInteger(obj->value(QStringLiteral("count")))) {
                // Calling an empty std::function would throw std::bad_function_call.
                if (addFileCount)
                    addFileCount(*count);
                co_return;
            }
            error = QStringLiteral("FormatException: \"count\" is not an integer");
        }
    }
    appLogError(QStringLiteral("getTotalSize - Error: ") + error);
}

// Has three outcomes: `usage` filled, `unsupported` set when rclone answers 404, or neither after
// any other failure.
QCoro::Task<API::DiskUsageQuery> API::queryDiskUsage(QString dir)
{
    JsonMap body;
    body.insert(QStringLiteral("dir"), dir);
    const Reply reply = co_await post(QStringLiteral("core/du"), body.toJson(), Timing::Short);
    DiskUsageQuery out;
    QString error = reply.error;
    if (!reply.transportFailed()) {
        if (reply.status != 200) {
            appLogError(QStringLiteral("Failed to fetch stats. Status Code: ") + QString::number(reply.status));
            // Older rclone releases have no core/du at all.
            out.unsupported = reply.status == 404;
            co_return out;
        }
        if (const auto obj = decodeObject(reply.body, &error)) {
            // DiskUsage::fromJson reports a malformed record by throwing; it is caught here so
            // that it ends as a logged error and not as an exception in the awaiting caller.
            try {
                out.usage = DiskUsage::fromJson(*obj);
                co_return out;
            } catch (const RecordFormatError &e) {
                error = QStringLiteral("FormatException: ") + QString::fromStdString(e.what());
            }
        }
    }
    appLogError(QStringLiteral("getDiskUsage - Error: ") + error);
    co_return out;
}

// Drops the `unsupported` flag: a missing core/du and a failed request both give nullopt. Use
// queryDiskUsage where the difference matters.
QCoro::Task<std::optional<DiskUsage>> API::getDiskUsage(QString dir)
{
    const DiskUsageQuery query = co_await queryDiskUsage(dir);
    co_return query.usage;
}

// Asks for the remote's features first and for its usage only if "About" is among them. Time-outs
// are thrown as TimeoutFailure, so callers must catch it; other failures give an empty
// RemoteAbout, the same as a remote without "About".
QCoro::Task<RemoteAbout> API::fetchRemoteAbout(QString remote)
{
    // Either question running out of time is a time-out of the whole
    // measurement: a remote whose features did not come in time has not
    // been found to lack "About".
    const auto timeout = [remote] {
        return TimeoutFailure(QStringLiteral("Failed to fetch data for ") + remote
                              + QStringLiteral(" within the given time"));
    };
    bool fsInfoTimedOut = false;
    const std::optional<RemoteFsInfo> fsInfo = co_await getFsInfo(remote, &fsInfoTimedOut);
    // Tested before fsInfo is looked at, since missing info would otherwise lead to the "not
    // offered" answer below.
    if (fsInfoTimedOut)
        throw timeout();
    // Missing info, missing features and an absent "About" entry all count as not offered.
    const bool offersAbout = fsInfo && fsInfo->features && fsInfo->features->value(QStringLiteral("About"), false);
    if (!offersAbout)
        co_return RemoteAbout();
    JsonMap body;
    body.insert(QStringLiteral("fs"), prepareFs(remote));
    const Reply reply = co_await post(QStringLiteral("operations/about"), body.toJson(), Timing::Short);
    // Stands ahead of the general failure handling, which would turn a time-out into an empty
    // RemoteAbout.
    if (reply.timedOut) {
        appLogDebug(QStringLiteral("Timeout exception occurred: ") + reply.error);
        throw timeout();
    }
    QString error = reply.error;
    if (!reply.transportFailed()) {
        if (reply.status != 200) {
            appLogError(QStringLiteral("Failed to fetch about for %1. Status Code: %2, Response: %3")
                            .arg(remote)
                            .arg(reply.status)
                            .arg(reply.reason));
            co_return RemoteAbout();
        }
        if (const auto obj = decodeObject(reply.body, &error)) {
            // An "error" key in a reply with status 200 is taken as "not supported" and logged at
            // debug level only.
            if (obj->contains(QStringLiteral("error"))) {
                appLogDebug(remote + QStringLiteral(" doesn't support about"));
                co_return RemoteAbout();
            }
            try {
                co_return RemoteAbout::fromJson(*obj);
            } catch (const RecordFormatError &e) {
                error = QStringLiteral("FormatException: ") + QString::fromStdString(e.what());
            }
        }
    }
    appLogDebug(QStringLiteral("fetchRemoteAbout - Error: ") + error);
    co_return RemoteAbout();
}

// The two empty results differ: nullopt means rclone answered without a link, because "url" is
// missing or null; an empty string means the query failed, by transport, status or malformed
// reply.
QCoro::Task<std::optional<QString>> API::getPublicLink(Place item)
{
    const QString remote = item.remote();
    appLogDebug(QStringLiteral(">>> API: getPublicLink for remote: ") + redactedPlace(remote) + QStringLiteral(", path: ")
                + item.path());
    const JsonMap body = placeFields(item);
    const Reply reply = co_await postTo(item.connection(), QStringLiteral("operations/publiclink"), body.toJson(), Timing::Short);
    QString error = reply.error;
    if (!reply.transportFailed()) {
        if (reply.status != 200) {
            appLogError(QStringLiteral("Failed to fetch public link for %1. Status Code: %2")
                            .arg(remote)
                            .arg(reply.status));
            co_return QString();
        }
        if (const auto obj = decodeObject(reply.body, &error)) {
            if (!obj->contains(QStringLiteral("url"))) {
                appLogError(QStringLiteral("No public link found in the response for ") + remote);
                co_return std::nullopt;
            }
            const QJsonValue url = obj->value(QStringLiteral("url"));
            if (url.isNull())
                co_return std::nullopt;
            if (url.isString())
                co_return url.toString();
            error = QStringLiteral("FormatException: \"url\" is not a text");
        }
    }
    appLogError(QStringLiteral("getPublicLink - Error: ") + error);
    co_return QString();
}

// Returns a null pointer both when the folder is absent and when the query failed. Code that must
// tell these apart, for example before creating or overwriting something, should call statItem.
QCoro::Task<FileItemPtr> API::checkFolderExists(Place place)
{
    const std::optional<FileItemPtr> found = co_await statItem(std::move(place), true);
    co_return found.value_or(FileItemPtr());
}

// Three outcomes: an item, a null FileItemPtr when rclone says nothing is there, and nullopt when
// that could not be found out. Failures are not logged here, so the caller has to report them.
QCoro::Task<std::optional<FileItemPtr>> API::statItem(Place place, bool dirsOnly)
{
    JsonMap body = placeFields(place);
    body.insert(QStringLiteral("opt"), buildOptions(dirsOnly, false, false));
    const Reply reply =
        co_await postTo(place.connection(), QStringLiteral("operations/stat"), body.toJson(), Timing::Long);
    if (reply.transportFailed() || reply.status != 200)
        co_return std::nullopt;
    QString error;
    const auto obj = decodeObject(reply.body, &error);
    if (!obj)
        co_return std::nullopt;
    const QJsonValue found = obj->value(QStringLiteral("item"));
    // Only an explicit JSON null means "does not exist". A reply without the "item" key is
    // undefined, not null, and falls to the next test, which gives nullopt.
    if (found.isNull())
        co_return FileItemPtr();
    if (!found.isObject())
        co_return std::nullopt;
    FileItemPtr item = FileItem::fromJson(found.toObject(), &error);
    if (!item)
        co_return std::nullopt;
    // Has to run before Path is replaced below, because the substitute ID is the Path as rclone
    // sent it.
    if (!item->ID)
        item->ID = item->Path;
    // rclone's Path is relative to the fs: the item is the place asked for.
    item->Path = place.path();
    // Remote and connection come from the place asked for, so later calls on the item go to the
    // same rclone.
    item->Remote = place.remote();
    item->connection = place.connection();
    co_return item;
}
