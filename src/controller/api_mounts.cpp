// The mount calls of API.

#include "controller/api.h"

#include "util/dprint.h"

#include <QJsonArray>

namespace {
const QString kMountInfo = QStringLiteral("INFO");
const QString kMountError = QStringLiteral("ERROR");
const QString kMountTypes = QStringLiteral("mountTypes");
}

QCoro::Task<QList<MountPoint>> API::fetchMountList()
{
    const std::optional<QList<MountPoint>> mounts = co_await fetchMountListIfAnswered();
    co_return mounts.value_or(QList<MountPoint>());
}

QCoro::Task<std::optional<QList<MountPoint>>> API::fetchMountListIfAnswered()
{
    const QString endpoint = QStringLiteral("mount/listmounts");
    const QByteArray body = QByteArrayLiteral("{}");
    const Reply reply = co_await post(endpoint, body, Timing::Short);
    QString error = reply.error;
    if (!reply.transportFailed()) {
        if (reply.status != 200) {
            appLogError(QStringLiteral("Failed to ") + endpoint + QStringLiteral(". Status Code: ")
                        + QString::number(reply.status));
            co_return std::nullopt;
        }
        if (const auto obj = decodeObject(reply.body, &error)) {
            const QJsonValue list = obj->value(QStringLiteral("mountPoints"));
            QList<MountPoint> mounts;
            bool valid = list.isArray();
            for (const QJsonValue &entry : list.toArray()) {
                const QJsonValue fs = entry.toObject().value(QStringLiteral("Fs"));
                const QJsonValue point = entry.toObject().value(QStringLiteral("MountPoint"));
                valid = valid && fs.isString() && point.isString();
                mounts.append({fs.toString(), point.toString()});
            }
            if (valid)
                co_return mounts;
            error = QStringLiteral("FormatException: \"mountPoints\" is not a list of mounts");
        }
    }
    appLogError(QStringLiteral("fetchMountList - Error: ") + error);
    co_return std::nullopt;
}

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
    if (!obj->contains(kMountTypes))
        obj->insert(kMountTypes, QJsonArray());
    co_return *obj;
}

QCoro::Task<QJsonObject> API::fetchMountOptions()
{
    const QString endpoint = QStringLiteral("options/get");
    // Both calls must reach the same rclone: when the selection changes in
    // between, the answer is dropped (the new selection loads its own).
    const QString asked = serverURL();
    const auto selectionChanged = [&asked]() {
        if (serverURL() == asked)
            return false;
        appLogInfo(QStringLiteral("fetchMountOptions: the selected connection changed meanwhile; answer dropped"));
        return true;
    };
    appLogDebug(QStringLiteral("fetchMountOptions : url = ") + asked + QLatin1Char('/') + endpoint);
    const QByteArray body = QByteArrayLiteral("{}");
    const Reply reply = co_await post(endpoint, body, Timing::Short);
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
    for (const QString &block : {QStringLiteral("mount"), QStringLiteral("vfs")}) {
        if (all->contains(block))
            options.insert(block, all->value(block));
    }
    const QJsonObject types = co_await fetchMountTypes();
    if (selectionChanged())
        co_return {};
    for (auto it = types.begin(); it != types.end(); ++it)
        options.insert(it.key(), *it);
    co_return options;
}

QCoro::Task<bool> API::mountCall(MountCall call, QByteArray body, QPointer<QObject> handle)
{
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
    const MountCall call{QStringLiteral("mount/mount"), QStringLiteral("mount"), true};
    co_return co_await mountCall(call, body.toJson(), handle);
}

QCoro::Task<bool> API::unmount(QString mountPoint, QPointer<QObject> handle)
{
    JsonMap body;
    body.insert(QStringLiteral("mountPoint"), mountPoint);
    const MountCall call{QStringLiteral("mount/unmount"), QStringLiteral("unmount"), false};
    co_return co_await mountCall(call, body.toJson(), handle);
}

QCoro::Task<bool> API::unmountAllActiveMounts(QPointer<QObject> handle)
{
    const MountCall call{QStringLiteral("mount/unmountall"), QStringLiteral("unmountAllActiveMounts"), true};
    const QByteArray body = QByteArrayLiteral("{}");
    co_return co_await mountCall(call, body, handle);
}
