// The mount calls of API.

#include "controller/api.h"
#include "controller/api_listing.h"

#include "util/dprint.h"
#include "util/rclone_flags.h"

#include <QJsonArray>

namespace {
// rclone's "error" text of a refusal, else its status.
QString rcloneErrorOr(const API::Reply &reply)
{
    // With a status of 500 and no error text in the body this gives "Status Code: 500".
    return rcloneErrorText(reply).value_or(QStringLiteral("Status Code: %1").arg(reply.status));
}

const QString kMountInfo = QStringLiteral("INFO");
const QString kMountError = QStringLiteral("ERROR");
const QString kMountTypes = QStringLiteral("mountTypes");
}

// Folds a failed query into an empty list, so a caller cannot tell "no mounts" from "no answer".
// Code that acts on the absence of a mount needs fetchMountListIfAnswered instead.
QCoro::Task<QList<MountPoint>> API::fetchMountList()
{
    const std::optional<QList<MountPoint>> mounts = co_await fetchMountListIfAnswered();
    co_return mounts.value_or(QList<MountPoint>());
}

// An empty list means rclone answered and has no mounts; nullopt means there was no usable answer.
// `failure` may be null and is written only together with nullopt.
QCoro::Task<std::optional<QList<MountPoint>>> API::fetchMountListIfAnswered(ConnectionInfoPtr connection,
                                                                            QString *failure)
{
    const QString endpoint = QStringLiteral("mount/listmounts");
    const QByteArray body = QByteArrayLiteral("{}");
    const Reply reply = co_await postTo(connection, endpoint, body, Timing::Short);
    // Starts with the transport's error, and decodeObject or the shape check below replaces it, so
    // the log line at the end serves all three kinds of failure.
    QString error = reply.error;
    if (!reply.transportFailed()) {
        if (reply.status != 200) {
            appLogError(QStringLiteral("Failed to ") + endpoint + QStringLiteral(". Status Code: ")
                        + QString::number(reply.status));
            // The caller gets rclone's own words where it sent some, while the log above carries
            // just the status.
            if (failure)
                *failure = rcloneErrorOr(reply);
            co_return std::nullopt;
        }
        if (const auto obj = decodeObject(reply.body, &error)) {
            const QJsonValue list = obj->value(QStringLiteral("mountPoints"));
            QList<MountPoint> mounts;
            // toArray() yields an empty array for a value of another type, so the loop alone would
            // take a missing "mountPoints" for a list without mounts.
            bool valid = list.isArray();
            for (const QJsonValue &entry : list.toArray()) {
                const QJsonValue fs = entry.toObject().value(QStringLiteral("Fs"));
                const QJsonValue point = entry.toObject().value(QStringLiteral("MountPoint"));
                // One bad entry spoils the whole answer: a list with that entry left out would
                // make an existing mount look gone.
                valid = valid && fs.isString() && point.isString();
                mounts.append({fs.toString(), point.toString()});
            }
            if (valid)
                co_return mounts;
            error = QStringLiteral("FormatException: \"mountPoints\" is not a list of mounts");
        }
    }
    appLogError(QStringLiteral("fetchMountList - Error: ") + error);
    if (failure)
        *failure = error;
    co_return std::nullopt;
}

// Asks how many files rclone's cache for `fs` still has to upload. Every path without a
// trustworthy count goes through `unknown`, which records a reason, so that "not known" is never
// passed off as 0 pending.
QCoro::Task<API::VfsUploads> API::fetchVfsUploads(QString fs, ConnectionInfoPtr connection)
{
    const QString endpoint = QStringLiteral("vfs/stats");
    JsonMap body;
    body.insert(QStringLiteral("fs"), fs);
    const Reply reply = co_await postTo(connection, endpoint, body.toJson(), Timing::Short);
    VfsUploads out;
    // Works on `out` by reference and returns a copy of it, so fields set before the call, such as
    // noVfs, reach the caller too. `why` is taken by value because it is edited here.
    const auto unknown = [&out, &fs](QString why) {
        // rclone's errors quote the fs asked for.
        const QString shown = redactedPlace(fs);
        why.replace(fs, shown);
        // The two-argument arg() fills both places in one pass, so a "%1" or "%2" inside the error
        // text stays as it is.
        appLogWarning(QStringLiteral("What rclone still has to write of %1 is not known: %2").arg(shown, why));
        out.unknownReason = why;
        return out;
    };
    if (reply.transportFailed())
        co_return unknown(reply.error);
    if (reply.status != 200) {
        const std::optional<QString> refusal = rcloneErrorText(reply);
        // Must be set before unknown() copies `out`. The match rests on the wording of rclone's
        // message; any other refusal leaves just the reason.
        out.noVfs = refusal && refusal->startsWith(QLatin1String("no VFS found with name"));
        co_return unknown(refusal.value_or(QStringLiteral("Status Code: %1").arg(reply.status)));
    }
    QString error;
    const std::optional<QJsonObject> stats = decodeObject(reply.body, &error);
    if (!stats)
        co_return unknown(error);
    const QJsonValue cache = stats->value(QStringLiteral("diskCache"));
    if (cache.isUndefined()) {
        // Without a cache (mode "off") every write reaches the remote
        // before the file's close returns: nothing can wait.
        const QJsonValue mode = stats->value(QStringLiteral("opt")).toObject().value(QStringLiteral("CacheMode"));
        // toInt() also gives 0 for a missing or textual mode, so the type is tested first;
        // otherwise an absent "CacheMode" would read as "off" and report nothing pending.
        if (mode.isDouble() && mode.toInt() == 0) {
            out.pending = 0;
            co_return out;
        }
        co_return unknown(QStringLiteral("rclone's vfs/stats names no cache for it"));
    }
    const QJsonObject counts = cache.toObject();
    const QJsonValue inProgress = counts.value(QStringLiteral("uploadsInProgress"));
    const QJsonValue queued = counts.value(QStringLiteral("uploadsQueued"));
    // Both counts must be numbers, for the same reason: toInt() would turn a missing one into 0
    // and make waiting uploads look finished. A "diskCache" that is not an object ends here as
    // well.
    if (!inProgress.isDouble() || !queued.isDouble())
        co_return unknown(QStringLiteral("rclone's vfs/stats has no upload counts"));
    // Files being sent and files waiting both count: 2 in progress and 3 queued give 5 pending.
    out.pending = inProgress.toInt() + queued.toInt();
    // These fields are optional: a missing one becomes 0 or an empty text and does not make the
    // upload count unknown.
    out.errored = counts.value(QStringLiteral("erroredFiles")).toInt();
    out.cached = counts.value(QStringLiteral("files")).toInt();
    out.cachePath = counts.value(QStringLiteral("path")).toString();
    out.metaPath = counts.value(QStringLiteral("pathMeta")).toString();
    co_return out;
}

// Returns the names of rclone's active VFSes. An empty list is a valid answer, nullopt a failed
// one; each failure, a refusal included, leaves its text in `error` and is logged once at the end.
QCoro::Task<std::optional<QStringList>> API::fetchVfsNames(ConnectionInfoPtr connection)
{
    const QByteArray body = QByteArrayLiteral("{}");
    const Reply reply = co_await postTo(connection, QStringLiteral("vfs/list"), body, Timing::Short);
    QString error = reply.error;
    if (!reply.transportFailed()) {
        if (reply.status != 200) {
            error = rcloneErrorOr(reply);
        } else if (const auto obj = decodeObject(reply.body, &error)) {
            const QJsonValue list = obj->value(QStringLiteral("vfses"));
            QStringList names;
            bool valid = list.isArray();
            for (const QJsonValue &name : list.toArray()) {
                // Stays false after the first entry that is not a text, so a partly readable list
                // is refused as a whole.
                valid = valid && name.isString();
                names << name.toString();
            }
            if (valid)
                co_return names;
            error = QStringLiteral("FormatException: \"vfses\" is not a list of names");
        }
    }
    appLogWarning(QStringLiteral("vfs/list - Error: ") + error);
    co_return std::nullopt;
}

// Callers get an object with a "mountTypes" key on every path, failures included, and need not
// test for it.
QCoro::Task<QJsonObject> API::fetchMountTypes()
{
    const QByteArray body = QByteArrayLiteral("{}");
    const Reply reply = co_await post(QStringLiteral("mount/types"), body, Timing::Short);
    const QJsonObject none{{kMountTypes, QJsonArray()}};
    if (reply.transportFailed()) {
        appLogError(QStringLiteral("fetchMountTypes - Error: ") + reply.error);
        co_return none;
    }
    if (reply.status != 200) {
        appLogError(QStringLiteral("Failed to fetch fetchMountTypes. Status Code: ") + QString::number(reply.status));
        co_return none;
    }
    QString error;
    auto obj = decodeObject(reply.body, &error);
    if (!obj) {
        appLogError(QStringLiteral("fetchMountTypes - Error: ") + error);
        co_return none;
    }
    // Checks just that the key is present; its value is passed on as rclone sent it.
    if (!obj->contains(kMountTypes))
        obj->insert(kMountTypes, QJsonArray());
    co_return *obj;
}

// Joins two replies into one object: the "mount" and "vfs" blocks of options/get, and the mount
// types. A failed options/get or a changed selection gives an empty object; failed mount types
// merely leave an empty "mountTypes" list.
QCoro::Task<QJsonObject> API::fetchMountOptions()
{
    const QString endpoint = QStringLiteral("options/get");
    // Both calls must reach the same rclone: when the selection changes in
    // between, the answer is dropped (the new selection loads its own).
    const QString asked = serverURL();
    // Compares the URL of now with the one read before the first request, so it has to run after
    // each co_await, where the selection can have changed.
    const auto selectionChanged = [&asked]() {
        if (serverURL() == asked)
            return false;
        appLogInfo(QStringLiteral("fetchMountOptions: the selected connection changed meanwhile; answer dropped"));
        return true;
    };
    appLogDebug(QStringLiteral("fetchMountOptions : url = ") + asked + QLatin1Char('/') + endpoint);
    const QByteArray body = QByteArrayLiteral("{}");
    const Reply reply = co_await post(endpoint, body, Timing::Short);
    // Comes before the error checks, so a failure of the abandoned connection is not logged as an
    // error of this query.
    if (selectionChanged())
        co_return {};
    if (reply.transportFailed()) {
        appLogError(QStringLiteral("fetchMountOptions - Error: ") + reply.error);
        co_return {};
    }
    if (reply.status != 200) {
        appLogError(QStringLiteral("Failed to fetch mount options. Status Code: ") + QString::number(reply.status));
        co_return {};
    }
    QString error;
    const auto all = decodeObject(reply.body, &error);
    if (!all) {
        appLogError(QStringLiteral("fetchMountOptions - Error: ") + error);
        co_return {};
    }
    // Only the blocks a mount needs: others hold secrets (the rc block
    // carries the rc password in clear).
    QJsonObject options;
    // A block rclone did not send is left out, not added as null.
    for (const QString &block : {QStringLiteral("mount"), QStringLiteral("vfs")}) {
        if (all->contains(block))
            options.insert(block, all->value(block));
    }
    const QJsonObject types = co_await fetchMountTypes();
    // The second wait opens the same gap again; without this test the options of one rclone could
    // be joined with the mount types of another.
    if (selectionChanged())
        co_return {};
    for (auto it = types.begin(); it != types.end(); ++it)
        options.insert(it.key(), *it);
    co_return options;
}

// Shared path of mount, unmount and unmountAllActiveMounts: posts the body, logs the outcome and
// returns true for status 200 alone. The parameters are taken by value so that they live in the
// coroutine across the wait; the QPointer becomes null if its object is destroyed meanwhile.
QCoro::Task<bool> API::mountCall(MountCall call, QByteArray body, QPointer<QObject> handle)
{
    // Both mount/unmount and mount/unmountall are shown as "Unmount"; a new endpoint would be too
    // unless it is added here.
    const QString operation = call.endpoint == QLatin1String("mount/mount") ? QStringLiteral("Mount")
                                                                             : QStringLiteral("Unmount");
    const Reply reply = co_await post(call.endpoint, body, Timing::Short);
    if (reply.transportFailed()) {
        appLogError(call.method + QStringLiteral(" - Error: ") + reply.error);
        if (handle)
            addAPICallLog(handle, kMountError, operation, OperationStatus::exception, reply.error, true);
        co_return false;
    }
    if (reply.status != 200) {
        appLogError(QStringLiteral("Failed to ") + call.endpoint + QStringLiteral(". Status Code: ")
                    + QString::number(reply.status));
        const QString code = QString::number(reply.status);
        // For status 500 the entry reads "Status Code: 500" with the prefix and "500" without it.
        addAPICallLog(handle, kMountError, operation, OperationStatus::failed,
                      call.statusCodePrefix ? QStringLiteral("Status Code: ") + code : code);
        co_return false;
    }
    addAPICallLog(handle, kMountInfo, operation, OperationStatus::success, QString());
    co_return true;
}

QCoro::Task<bool> API::mount(QString fs, QString mountPoint, QString mountType, QJsonObject mountOpt,
                             QJsonObject vfsOpt, QPointer<QObject> handle)
{
    JsonMap body;
    body.insert(QStringLiteral("fs"), fs);
    body.insert(QStringLiteral("mountPoint"), mountPoint);
    body.insert(QStringLiteral("mountType"), mountType);
    body.insert(QStringLiteral("mountOpt"), mountOpt);
    body.insert(QStringLiteral("vfsOpt"), vfsOpt);
    // The fields are the endpoint, the method name used in the error log, and whether the call log
    // prefixes the status code.
    const MountCall call{QStringLiteral("mount/mount"), QStringLiteral("mount"), true};
    co_return co_await mountCall(call, body.toJson(), handle);
}

// The mount point alone identifies the mount, so it has to be the one rclone lists for it.
QCoro::Task<bool> API::unmount(QString mountPoint, QPointer<QObject> handle)
{
    JsonMap body;
    body.insert(QStringLiteral("mountPoint"), mountPoint);
    const MountCall call{QStringLiteral("mount/unmount"), QStringLiteral("unmount"), false};
    co_return co_await mountCall(call, body.toJson(), handle);
}

QCoro::Task<bool> API::unmountAllActiveMounts(QPointer<QObject> handle)
{
    // The request names no mount point, so it is not limited to mounts started through mount().
    const MountCall call{QStringLiteral("mount/unmountall"), QStringLiteral("unmountAllActiveMounts"), true};
    const QByteArray body = QByteArrayLiteral("{}");
    co_return co_await mountCall(call, body, handle);
}
