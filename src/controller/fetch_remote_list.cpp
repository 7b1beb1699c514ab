/*
 * Keeps the process's list of configured remotes, reloads it from rclone and answers lookups by
 * name. fetchAllRemoteDetails() queues a reload or joins one for the same connection; reload()
 * reads the names, then all details side by side, and replaces the list only when every read
 * succeeded. Filesystem information follows in a background task that the result does not wait
 * for. The coroutines that use members hold a QPointer to the list and test it after waiting,
 * because resetInstance() can destroy it meanwhile. The reload counter and both listeners are
 * static and so outlive an instance.
 */
#include "controller/fetch_remote_list.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "util/dprint.h"
#include "util/rclone_path.h"
#include "util/signal_latch.h"
#include "util/started_task.h"

#include <QPointer>

#include <algorithm>


namespace {
std::unique_ptr<FetchRemoteList> &instanceSlot()
{
    static std::unique_ptr<FetchRemoteList> slot;
    return slot;
}

// A detail that must be a text or absent.
std::optional<QString> detailText(const QJsonObject &details, const QString &key)
{
    // A missing key and a JSON null both count as absent. Another type, such as a number, throws,
    // which loadRemoteItem() turns into that remote's failure.
    const QJsonValue v = details.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isString())
        throw std::runtime_error(QStringLiteral("\"%1\" is not a text").arg(key).toStdString());
    return v.toString();
}

// "C:/" or "C:\" (and "C:/" only when `backslash` is false).
bool isDriveRoot(const QString &name, bool backslash)
{
    // Exactly three characters: "C:" and "C:/x" are no drive roots. The first character is not
    // checked.
    return name.size() == 3 && name.at(1) == QLatin1Char(':')
        && (name.at(2) == QLatin1Char('/') || (backslash && name.at(2) == QLatin1Char('\\')));
}
}

QString remoteListStateName(RemoteListState state)
{
    switch (state) {
    case RemoteListState::initial:
        return QStringLiteral("RemoteListState.initial");
    case RemoteListState::loading:
        return QStringLiteral("RemoteListState.loading");
    case RemoteListState::success:
        return QStringLiteral("RemoteListState.success");
    case RemoteListState::error:
        // Shares the final return, which also covers a value outside the enum.
        break;
    }
    return QStringLiteral("RemoteListState.error");
}

FetchRemoteList &FetchRemoteList::instance()
{
    auto &slot = instanceSlot();
    // The constructor is private, so std::make_unique could not call it.
    if (!slot)
        slot.reset(new FetchRemoteList());
    return *slot;
}

void FetchRemoteList::resetInstance()
{
    instanceSlot().reset();
}

void FetchRemoteList::setState(RemoteListState state)
{
    // A repeated state is silent except for loading, so that the start of a reload is always
    // announced.
    if (state == _state && state != RemoteListState::loading)
        return;
    _state = state;
    Q_EMIT changed();
}

QString FetchRemoteList::connectionKey()
{
    // The same server with another credential counts as another connection. The key contains the
    // credential, so keep it out of logs.
    return API::serverURL() + QLatin1Char('|') + API::getCredential();
}

QCoro::Task<> FetchRemoteList::nextReloadEnd()
{
    // Also settles when the list goes away, which ends no reload.
    SignalLatch latch;
    latch.watch(this, &FetchRemoteList::reloadEnded);
    latch.watch(this, &QObject::destroyed);
    co_await latch.wait();
}

QCoro::Task<bool> FetchRemoteList::fetchAllRemoteDetails()
{
    QPointer<FetchRemoteList> self(this);
    const QString key = connectionKey();
    for (const auto &running : std::as_const(_reloads)) {
        if (running->connection != key)
            continue;
        // The copy keeps the entry alive: the reload that owns it removes it from _reloads before
        // the waiters wake.
        const std::shared_ptr<Reload> joined = running;
        // A loop, because reloadEnded() is sent for every reload and the joined one may still be
        // queued behind another.
        while (self && !joined->done)
            co_await nextReloadEnd();
        co_return joined->result;
    }
    auto mine = std::make_shared<Reload>();
    mine->connection = key;
    // Queued before the first wait so that later calls can find it. While A runs, a first call for
    // B queues an entry and a second call for B joins it: three calls, two reloads.
    _reloads.append(mine);
    // One reload at a time: a reload of another connection ends first.
    while (self && _reloads.first() != mine)
        co_await nextReloadEnd();
    if (!self)
        co_return false;
    const bool ok = co_await reload();
    // Outcome first, then removal, then the signal. Joined callers test done when they wake, and
    // the next queued reload goes on only when its own entry is first.
    mine->done = true;
    mine->result = ok;
    if (!self)
        co_return ok;
    _reloads.removeOne(mine);
    Q_EMIT reloadEnded();
    co_return ok;
}

namespace {
quint64 &reloadsStarted()
{
    // Counts for the whole process, so numbers do not start again after resetInstance() and a
    // number kept elsewhere is not reused by a new instance.
    static quint64 n = 0;
    return n;
}
} // namespace

quint64 FetchRemoteList::generation()
{
    return reloadsStarted();
}

namespace {
struct Listeners {
    FetchRemoteList::DetailsListener details;
    FetchRemoteList::LoadedListener loaded;
};

Listeners &listeners()
{
    static Listeners all;
    return all;
}
} // namespace

void FetchRemoteList::setDetailsListener(DetailsListener listener)
{
    // Replaces the listener set before. An empty one turns the calls off, since it is tested
    // before each use.
    listeners().details = std::move(listener);
}

void FetchRemoteList::setLoadedListener(LoadedListener listener)
{
    listeners().loaded = std::move(listener);
}

QCoro::Task<bool> FetchRemoteList::reload()
{
    QPointer<FetchRemoteList> self(this);
    const quint64 generation = ++reloadsStarted();
    // Every detail of one list from the rclone its names came from.
    const ConnectionInfoPtr connection = ConnectionController::instance().selectedConnection();
    setState(RemoteListState::loading);
    try {
        // A list that cannot be read is a failure, not an empty list: the
        // list in hand stays and nothing that follows the list changes.
        QString failure;
        const std::optional<QStringList> listed = co_await API::tryFetchRemoteItems(&failure);
        if (!self)
            co_return false;
        if (!listed) {
            addAPICallLog(GlobalWidgetRef::get(), QStringLiteral("ERROR"), QStringLiteral("Remote List"),
                          OperationStatus::failed, failure);
            setState(RemoteListState::error);
            co_return false;
        }
        const QStringList names = *listed;
        // Every remote's details at once; the results keep the names' order.
        std::vector<QCoro::Task<RemoteLoad>> loads;
        for (const QString &name : names)
            loads.push_back(loadRemoteItem(name, connection, generation));
        QList<RemoteItemPtr> items;
        QStringList failures;
        // All loads are awaited even after one has failed, so the log entry names every remote
        // that could not be read.
        for (auto &load : loads) {
            RemoteLoad loaded = co_await load;
            // A load with neither failure nor item had details without a remote name: it is left
            // out and does not fail the list.
            if (loaded.failure)
                failures.append(*loaded.failure);
            else if (loaded.item)
                items.append(loaded.item);
        }
        if (!self)
            co_return false;
        // Details that cannot be read fail the list as listremotes does: the
        // list in hand stays, and nothing that follows it changes.
        if (!failures.isEmpty()) {
            addAPICallLog(GlobalWidgetRef::get(), QStringLiteral("ERROR"), QStringLiteral("Remote List"),
                          OperationStatus::failed, failures.join(QLatin1Char('\n')));
            setState(RemoteListState::error);
            co_return false;
        }
        sortRemoteItems(items);
        // Replaced as a whole, so lists handed out earlier keep their own items.
        _remoteItems = items;
        setState(RemoteListState::success);
        // The listener is told after changed() has gone out, with the new list already in place.
        // Without a selected connection it is not told.
        if (connection && listeners().loaded)
            listeners().loaded(connection, generation);
        // The task gets its own copy of the list, whose shared pointers keep the records alive
        // even if this object goes away.
        startTask(fetchAllRemoteFeatures(items), QStringLiteral("Reading the remotes' features"));
        co_return true;
    } catch (const std::exception &e) {
        appLogError(QStringLiteral("fetchAllRemoteDetails - Error: ") + QString::fromStdString(e.what()));
    }
    if (self)
        self->setState(RemoteListState::error);
    co_return false;
}

// Reads one remote and returns an unreadable one as a failure text, so reload() can collect the
// others too. The parameters are values because the coroutine still needs them after its wait.
QCoro::Task<FetchRemoteList::RemoteLoad> FetchRemoteList::loadRemoteItem(QString name, ConnectionInfoPtr connection,
                                                                        quint64 generation)
{
    QString failure;
    const std::optional<QJsonObject> details = co_await API::tryFetchRemoteDetails(name, &failure, connection);
    RemoteLoad out;
    if (!details) {
        out.failure = QStringLiteral("%1: %2").arg(name, failure);
        co_return out;
    }
    // Told before the record is made, so the listener also receives details that
    // createRemoteItem() then refuses, and those of a reload that ends in error.
    if (connection && listeners().details)
        listeners().details(connection, generation, name, *details);
    try {
        out.item = createRemoteItem(name, *details);
    } catch (const std::exception &e) {
        appLogError(QStringLiteral("fetchRemoteDetails - Error: %1: %2").arg(name, QString::fromUtf8(e.what())));
        out.failure = QStringLiteral("%1: %2").arg(name, QString::fromUtf8(e.what()));
    }
    co_return out;
}

QCoro::Task<> FetchRemoteList::fetchAllRemoteFeatures(QList<RemoteItemPtr> items)
{
    // The first loop starts every request and the second waits for them, so they run side by side.
    std::vector<QCoro::Task<>> fetches;
    for (const RemoteItemPtr &item : std::as_const(items))
        fetches.push_back(fetchFsInfo(item));
    for (auto &fetch : fetches)
        co_await fetch;
}

QCoro::Task<> FetchRemoteList::fetchFsInfo(RemoteItemPtr item)
{
    if (item->fsInfo)
        co_return;
    const QString name = item->remoteName;
    std::optional<RemoteFsInfo> info = co_await API::getFsInfo(name);
    // Tested again because another fetch may have filled the record during the wait; the value
    // that came first stays.
    if (!item->fsInfo)
        item->fsInfo = info;
}

RemoteItemPtr FetchRemoteList::createRemoteItem(const QString &, const QJsonObject &details)
{
    // All three texts are read before the name is tested, so a provider of the wrong type throws
    // even when the name is missing.
    const std::optional<QString> remoteName = detailText(details, QStringLiteral("remoteName"));
    const std::optional<QString> type = detailText(details, QStringLiteral("type"));
    const std::optional<QString> provider = detailText(details, QStringLiteral("provider"));
    if (!remoteName || remoteName->isEmpty())
        return nullptr;
    RemoteItem::Fields f;
    f.provider = provider.value_or(QString());
    // The options are the whole details object, remoteName and type included.
    f.options = details;
    return std::make_shared<RemoteItem>(*remoteName, type.value_or(QStringLiteral("unknown")), f);
}

void FetchRemoteList::sortRemoteItems(QList<RemoteItemPtr> &items)
{
    std::stable_sort(items.begin(), items.end(), [](const RemoteItemPtr &a, const RemoteItemPtr &b) {
        const bool aliasA = a->remoteType.toLower() == QLatin1String("alias");
        const bool aliasB = b->remoteType.toLower() == QLatin1String("alias");
        if (aliasA != aliasB)
            return aliasA;
        // Compares code units, so capitals come before small letters: alias "z", then "B", then
        // "a".
        return a->remoteName < b->remoteName;
    });
}

RemoteItemPtr FetchRemoteList::getRemoteItem(const QString &nameIn) const
{
    if (nameIn.isEmpty())
        return nullptr;
    QString name = nameIn;
    // Drops one colon only: "left:" finds "left", while "left::" looks for "left:".
    if (name.endsWith(QLatin1Char(':')))
        name.chop(1);
    // Local roots are answered before the list is searched, so they work even when no reload has
    // succeeded yet.
    if (name == QLatin1String("/"))
        return RemoteItem::localRoot(name, name);
    if (isDriveRoot(name, true))
        return RemoteItem::localRoot(name, name);
    for (const RemoteItemPtr &item : _remoteItems) {
        if (item->remoteName == name)
            return item;
    }
    return nullptr;
}

std::optional<QString> FetchRemoteList::getRemoteType(const QString &name) const
{
    const RemoteItemPtr item = getRemoteItem(name);
    if (!item)
        return std::nullopt;
    if (item->remoteType != QLatin1String("alias"))
        return item->remoteType;
    const auto target = item->getOption(QStringLiteral("remote"));
    if (!target || !target->isString())
        return std::nullopt;
    const QString fs = getFsAndPath(target->toString()).first;
    // Only the "C:/" form is taken as a drive here; "C:\" would go on to getRemoteItem(), which
    // knows both forms.
    if (fs.startsWith(QLatin1Char('/')) || isDriveRoot(fs, false))
        return QStringLiteral("local");
    const RemoteItemPtr targetItem = getRemoteItem(fs);
    if (!targetItem)
        return std::nullopt;
    // One level only: if a points to b and b is itself an alias, the answer for a is "alias".
    return targetItem->remoteType;
}

RemoteItemPtr FetchRemoteList::resolveRemoteItem(const QString &name) const
{
    if (name.isEmpty())
        return nullptr;
    const RemoteItemPtr item = getRemoteItem(name);
    if (!item || item->remoteType != QLatin1String("alias"))
        return item;
    const auto target = item->getOption(QStringLiteral("remote"));
    const QString text = target && target->isString() ? target->toString() : QString();
    // An alias without a usable target gives nullptr, the same answer as an unknown name.
    if (text.isEmpty())
        return nullptr;
    const auto [fs, path] = getFsAndPath(text);
    if (fs.startsWith(QLatin1Char('/'))) {
        // A local folder: the local root "/" with the folder below it, as
        // the local-disk tab shows a folder.
        RemoteItemPtr root = RemoteItem::localRoot(QStringLiteral("/"), QLatin1Char('/') + path);
        // Setting the path changes no listed remote, because localRoot() gives a fresh record.
        root->path = path;
        return root;
    }
    if (isDriveRoot(fs, true))
        return RemoteItem::localRoot(fs, path);
    // For an alias of an alias this is the inner alias itself. A listed remote comes back as the
    // list's shared record, so a change to it is seen by everyone who holds it.
    return getRemoteItem(fs);
}

bool FetchRemoteList::isDropboxBusiness(const QString &name) const
{
    const RemoteItemPtr item = getRemoteItem(name);
    if (!item || item->remoteType.toLower() != QLatin1String("dropbox"))
        return false;
    const auto flag = item->getOption(QStringLiteral("dropbox_business"));
    // The flag counts only as the text "true"; a JSON boolean gives false.
    return flag && flag->isString() && flag->toString() == QLatin1String("true");
}
