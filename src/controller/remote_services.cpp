/*
 * Wires the remote, provider, mount and drive services together through callbacks, so that the
 * classes receiving them need not call each other directly. joinRemoteServices installs the hooks,
 * listeners and signal connections; nothing is loaded until one of them fires. The two coroutines
 * above it supply the drive list: remoteDrives hands askDiskUsage to WindowsDrive as the probe for
 * a path.
 */
#include "controller/remote_services.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/fetch_remote_list.h"
#include "controller/main_page_tasks.h"
#include "controller/mount/mount_controller.h"
#include "controller/places/place_guard.h"
#include "model/provider_item.h"
#include "platform/windows_drive.h"
#include "util/started_task.h"

namespace {
// Turns the API's answer into the drive probe's. A query that is neither unsupported nor has usage
// keeps the kind a new DiskUsageAnswer starts with, and `free` is set only when rclone reports a
// "Free" entry.
QCoro::Task<WindowsDrive::DiskUsageAnswer> askDiskUsage(QString path)
{
    const API::DiskUsageQuery query = co_await API::queryDiskUsage(path);
    WindowsDrive::DiskUsageAnswer answer;
    if (query.unsupported) {
        answer.kind = WindowsDrive::DiskUsageAnswer::Unsupported;
    } else if (query.usage) {
        answer.kind = WindowsDrive::DiskUsageAnswer::Usage;
        const auto it = query.usage->info.constFind(QStringLiteral("Free"));
        if (it != query.usage->info.constEnd())
            answer.free = *it;
    }
    co_return answer;
}

// Reads the selection at the time of the call, so the drives follow the connection selected then;
// with no selection the probe gets an empty system name.
QCoro::Task<QList<WindowsDrive>> remoteDrives()
{
    const auto selected = ConnectionController::instance().selectedConnection();
    const QString os = selected ? selected->os() : QString();
    const WindowsDrive::DiskUsageProbe probe = askDiskUsage;
    co_return co_await WindowsDrive::probeDrives(os, probe);
}
}

void joinRemoteServices(ConnectionController &connections)
{
    connections.setRemoteListReloader([]() { return FetchRemoteList::instance().fetchAllRemoteDetails(); });
    // Asks the remote list at each call, so the answer follows the list as it is then.
    API::dropboxBusinessHook() = [](const QString &name) { return FetchRemoteList::instance().isDropboxBusiness(name); };
    Providers::instance().setFetcher([]() { return API::fetchProviders(); });
    // `connections` is sender and context at once, so the connection ends with it.
    QObject::connect(&connections, &ConnectionController::providersLoadRequested, &connections,
                     []() { startTask(Providers::instance().init(), QStringLiteral("Reading the providers")); });
    QObject::connect(&connections, &ConnectionController::mountDefaultsLoadRequested, &connections,
                     []() { startTask(MountController::instance().init(), QStringLiteral("Reading the mount defaults")); });
    WindowsDrive::setRemoteDriveSource(remoteDrives);

    // What the place checks need of an rclone is asked once its remote
    // list has loaded (every selection loads it), and the remotes'
    // configurations the list reads are theirs too: an action then waits
    // only for its own place.
    FetchRemoteList::setDetailsListener(PlaceGuard::knowRemoteConfig);
    FetchRemoteList::setLoadedListener([](const ConnectionInfoPtr &connection, quint64 generation) {
        // A list that finished loading for an earlier selection carries an older generation and
        // starts no place checks.
        if (generation == FetchRemoteList::generation())
            startTask(PlaceGuard::prepare(connection),
                      QStringLiteral("Asking what the place checks need of the rclone"));
    });

    // The main page's loads after a passing connection test.
    auto &page = MainPageTasks::hooks();
    page.loadProviders = []() { return Providers::instance().init(); };
    // A coroutine of its own gives the hook a plain Task<>, whatever the fetch itself returns.
    page.loadRemoteList = []() -> QCoro::Task<> { co_await FetchRemoteList::instance().fetchAllRemoteDetails(); };
    page.loadMountDefaults = []() { return MountController::instance().init(); };
    // Gives one type per remote, so two remotes of the same type appear twice.
    page.remoteTypes = []() {
        QStringList types;
        for (const RemoteItemPtr &r : FetchRemoteList::instance().remoteItemList())
            types << r->remoteType;
        return types;
    };
}
