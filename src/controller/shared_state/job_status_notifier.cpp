#include "controller/shared_state/job_status_notifier.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/job_group_manager.h"
#include "controller/shared_state/alert_notifier.h"
#include "controller/shared_state/api_call_log_notifier.h"
#include "controller/shared_state/job_alert.h"
#include "db/db_job_group_info.h"
#include "l10n/localization_scope.h"
#include "util/clock.h"
#include "util/dprint.h"
#include "util/rclone_path.h"
#include "util/rclone_place.h"
#include "util/signal_latch.h"
#include "util/started_task.h"

#include <algorithm>

namespace {
template <typename T>
T *&slot()
{
    static T *object = nullptr;
    return object;
}

template <typename T>
T &singleton()
{
    if (!slot<T>())
        slot<T>() = new T;
    return *slot<T>();
}

template <typename T>
void dropSingleton()
{
    delete std::exchange(slot<T>(), nullptr);
}

// A new immutable state holding `items`, in place of the old one.
template <typename State, typename List>
void replaceState(std::shared_ptr<const State> &state, List items)
{
    auto next = std::make_shared<State>();
    next->items = std::move(items);
    state = next;
}

QString groupKey(qint64 jobId)
{
    return QStringLiteral("job/%1").arg(jobId);
}

QString whatText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

// Reports the first error of a group once, in the job alert (no network
// error, and shown whatever that setting says): a cancelled job as such, a
// failed one with rclone's reason and where to read more (the job's row in
// the transfer tab, the application log in the settings).
void reportJobError(JobGroupInfo &group, qint64 jobId, const QString &lastError)
{
    if (group.isErrorNotified)
        return;
    group.isErrorNotified = true;
    group.lastError = lastError.isEmpty() ? QStringLiteral("Error") : lastError;
    QObject *ref = GlobalWidgetRef::get();
    const AppLocalizations &t = AppLocalizations::of();
    if (group.isCancelJob) {
        JobAlert::show(ref, t.jobCanceledTitle(), t.jobCanceledNotice(jobId));
        return;
    }
    JobAlert::show(ref, t.jobFailedTitle(), jobFailedNotice(jobId, group.lastError));
}

bool skipsTransferred(JobGroupType type)
{
    return type == JobGroupType::del || type == JobGroupType::rename || type == JobGroupType::newFolder;
}

// Marks the checked files of a finished sync that rclone deleted, as the
// sync's own rclone (`connection`) sees its destination.
QCoro::Task<> markDeletedFiles(JobGroupInfoPtr group, ConnectionInfoPtr connection)
{
    // rclone before 1.63 reports a file it deleted as it reports one it
    // checked and left alone; newer ones say which ("what"). For the
    // others the destination tells: a checked file that is gone from it
    // was deleted.
    const std::optional<Place> folder = Place::parse(connection, group->dstRemote);
    if (!folder)
        co_return;
    // A copy: the group may change while rclone answers.
    const QList<TransferredItem> items = group->transferredItemMap.values();
    QList<TransferredItem> marked;
    for (const TransferredItem &item : items) {
        if (!item.checked.value_or(false) || item.what || !item.error.value_or(QString()).isEmpty())
            continue;
        const std::optional<FileItemPtr> found = co_await API::statItem(folder->child(item.name.value_or(QString())));
        if (!found)
            continue; // no answer: left as rclone reported it
        TransferredItem known = item;
        known.what = *found ? QStringLiteral("checking") : QStringLiteral("deleting");
        marked.append(known);
    }
    for (const TransferredItem &item : std::as_const(marked))
        group->transferredItemMap.insert(item.name.value_or(QString()), item);
}
}

QString jobFailedNotice(qint64 jobId, const QString &reason)
{
    const AppLocalizations &t = AppLocalizations::of();
    // The way to the log as the window shows it: ribbon, command, tab, button.
    const QString step = QStringLiteral(" \u203A ");
    const QString logPlace =
        t.settings() + step + t.generalSettings() + step + t.networkAndMisc() + step + t.applicationLog();
    return t.jobFailedWhereToLook(int(jobId), reason, t.transfer(), logPlace);
}

// ---- CoreStatsNotifier ---------------------------------------------------------------------

CoreStatsNotifier &CoreStatsNotifier::instance()
{
    return singleton<CoreStatsNotifier>();
}

void CoreStatsNotifier::resetInstance()
{
    dropSingleton<CoreStatsNotifier>();
}

void CoreStatsNotifier::publish(QList<JobStatsItemJobId> items)
{
    replaceState(_state, std::move(items));
    Q_EMIT stateChanged();
}

QList<qint64> CoreStatsNotifier::runningJobIds(const QString &address) const
{
    QList<qint64> ids;
    for (const Monitored &m : _monitored) {
        const QString at = m.connection ? m.connection->remoteAddress : API::serverURL();
        const std::optional<qint64> id = m.group->rcloneJobId();
        if (id && at == address && !ids.contains(*id))
            ids.append(*id);
    }
    return ids;
}

void CoreStatsNotifier::addJob(JobGroupInfoPtr group, ConnectionInfoPtr connection)
{
    if (group)
        _monitored.insert(group.get(), Monitored{group, std::move(connection)});
}

void CoreStatsNotifier::removeJob(const JobGroupInfoPtr &group)
{
    // Statistics still on their way find the job gone and change nothing.
    _monitored.remove(group.get());
    QList<JobStatsItemJobId> items;
    for (const JobStatsItemJobId &item : _state->items) {
        if (item.group != group)
            items.append(item);
    }
    publish(items);
}

QCoro::Task<> CoreStatsNotifier::coreStat(JobGroupInfoPtr group)
{
    QPointer<CoreStatsNotifier> self(this);
    if (!group || !_monitored.contains(group.get()))
        co_return;
    // Not under a lock while rclone answers: a job whose rclone is slow to
    // answer holds up no other job's figures.
    const ConnectionInfoPtr connection = _monitored.value(group.get()).connection;
    const qint64 jobId = group->rcloneJobId().value_or(0);
    const quint64 serial = ++_serial;
    try {
        // The statistics of the job's own rclone: another one may run a
        // job of the same id.
        const StatsItem stats = co_await API::coreStatsJob(jobId, connection);
        if (!self)
            co_return;
        // Ended meanwhile (its last figures are in), or a later reply is
        // already applied.
        const auto monitored = _monitored.find(group.get());
        if (monitored == _monitored.end() || monitored->applied > serial)
            co_return;
        monitored->applied = serial;
        // The group takes the figures before they are published: the rows
        // made on the news show them.
        group->updateStats(stats);
        QList<JobStatsItemJobId> items = _state->items;
        JobStatsItemJobId entry{jobId, stats, true, group, group->connectionName};
        auto it = std::find_if(items.begin(), items.end(), [&](const auto &i) { return i.group == group; });
        if (it != items.end()) {
            entry.isExpanded = it->isExpanded;
            *it = entry;
        } else {
            items.append(entry);
        }
        publish(items);
        if (stats.errors.value_or(0) > 0)
            reportJobError(*group, jobId, stats.lastError.value_or(QString()));
    } catch (const std::exception &e) {
        appLogDebug(QStringLiteral("Error fetching job status for job %1: %2").arg(jobId).arg(whatText(e)));
    }
}

void CoreStatsNotifier::toggleExpand(const JobGroupInfo *group)
{
    QList<JobStatsItemJobId> items = _state->items;
    for (JobStatsItemJobId &item : items) {
        if (item.group.get() == group)
            item.isExpanded = !item.isExpanded;
    }
    publish(items);
}

void CoreStatsNotifier::selectedTransferJobFilter(const QList<const JobGroupInfo *> &groups)
{
    QList<JobStatsItemJobId> items = _state->items;
    for (JobStatsItemJobId &item : items) {
        if (groups.contains(item.group.get()))
            item.isExpanded = false;
    }
    publish(items);
}

// ---- CoreTransferredNotifier ------------------------------------------------------------------

CoreTransferredNotifier &CoreTransferredNotifier::instance()
{
    if (!slot<CoreTransferredNotifier>()) {
        startTask(singleton<CoreTransferredNotifier>().loadCompletedJobsFromDatabase(), QStringLiteral("Reading the ended transfers"));
    }
    return *slot<CoreTransferredNotifier>();
}

void CoreTransferredNotifier::resetInstance()
{
    dropSingleton<CoreTransferredNotifier>();
}

void CoreTransferredNotifier::publish(QList<JobGroupInfoPtr> groups)
{
    auto next = std::make_shared<CoreTransferredState>();
    next->items = std::move(groups);
    next->loadError = _state->loadError;
    _state = next;
    Q_EMIT stateChanged();
}

QCoro::Task<> CoreTransferredNotifier::coreTransferred(qint64 jobId, bool saveToDatabase)
{
    QPointer<CoreTransferredNotifier> self(this);
    const JobGroupInfoPtr group = co_await JobGroupManager::instance().getJobGroupInfo(groupKey(jobId));
    if (!self)
        co_return;
    if (!group) {
        appLogDebug(QStringLiteral("JobGroupInfo not found for jobId: %1").arg(jobId));
        co_return;
    }
    co_await coreTransferred(group, nullptr, saveToDatabase);
}

QCoro::Task<> CoreTransferredNotifier::coreTransferred(JobGroupInfoPtr group, ConnectionInfoPtr connection,
                                                       bool saveToDatabase)
{
    QPointer<CoreTransferredNotifier> self(this);
    if (!group)
        co_return;
    const qint64 jobId = group->rcloneJobId().value_or(0);
    const QList<TransferredItem> reply = co_await API::fetchTransferredJob(jobId, connection);
    if (!self)
        co_return;
    for (const TransferredItem &item : reply) {
        const QString name = item.name.value_or(QString());
        if (name.isEmpty())
            continue;
        group->transferredItemMap.remove(name);
        group->transferredItemMap.insert(name, item);
        while (group->transferredItemMap.size() > JobGroupInfo::kMaxTransferredItems)
            group->transferredItemMap.removeFirst();
    }
    const JobGroupType type = group->jobGroupType;
    if ((type == JobGroupType::del || type == JobGroupType::rename) && group->isFinished
        && group->transferredItemMap.size() == 1)
        group->transferredItemMap.clear();
    if (saveToDatabase && group->isFinished && reply.isEmpty()) {
        // A finished single-item job that reported no file: name the item in
        // the source so that a retry can address it (a copied folder's
        // source is the folder already).
        if (type == JobGroupType::download)
            group->srcRemote += QLatin1Char('/') + lastPathComponent(group->dstRemote);
        else if ((type == JobGroupType::copy || type == JobGroupType::upload) && !group->isDirectory)
            group->srcRemote += QLatin1Char('/') + lastPathComponent(group->srcPath);
    }
    if (saveToDatabase && group->isFinished && type == JobGroupType::sync && group->deletes > 0) {
        co_await markDeletedFiles(group, connection);
        if (!self)
            co_return;
    }
    if (saveToDatabase) {
        co_await saveTransferredJobToDb(group);
        if (!self)
            co_return;
    }
    auto guard = co_await _lock.scopedLock();
    if (!self)
        co_return;
    QList<JobGroupInfoPtr> groups = _state->items;
    auto it = std::find_if(groups.begin(), groups.end(), [&](const JobGroupInfoPtr &g) {
        return g == group || g->jobGroupIdString == group->jobGroupIdString;
    });
    if (it != groups.end()) {
        if (*it != group)
            group->isExpanded = (*it)->isExpanded;
        *it = group;
    } else {
        groups.prepend(group);
    }
    publish(groups);
}

QCoro::Task<> CoreTransferredNotifier::storeEndedGroup(JobGroupInfoPtr group)
{
    QPointer<CoreTransferredNotifier> self(this);
    co_await saveTransferredJobToDb(group);
    if (!self)
        co_return;
    auto guard = co_await _lock.scopedLock();
    if (!self)
        co_return;
    QList<JobGroupInfoPtr> groups = _state->items;
    auto it = std::find(groups.begin(), groups.end(), group);
    if (it == groups.end())
        groups.prepend(group);
    publish(groups);
}

QCoro::Task<> CoreTransferredNotifier::saveTransferredJobToDb(JobGroupInfoPtr group)
{
    QPointer<CoreTransferredNotifier> self(this);
    // A retry started before the save of the row it retried had landed took
    // no row to name. By its own end that row is known, or its save is still
    // on its way (a slow database, a quick retry): then the row id comes
    // with that save, which this one waits for.
    if (group->retryOfRowId <= 0) {
        JobGroupInfoPtr retried = group->retryOf.lock();
        while (retried && retried->storedRowId <= 0 && _saving.contains(retried.get())) {
            const auto stored = co_await awaitSignal(this, &CoreTransferredNotifier::groupStored);
            if (!stored || !self)
                co_return;
            retried = group->retryOf.lock();
        }
        if (retried)
            group->retryOfRowId = retried->storedRowId;
    }
    // The stored form is taken now: files merged while the save runs are
    // not stored.
    const JobGroupInfo snapshot = *group;
    _saving.insert(group.get());
    try {
        const qint64 rowId = co_await DbJobGroupInfo::saveJobGroup(snapshot);
        // (What a retry of it records as the row it retried.)
        if (rowId > 0)
            group->storedRowId = rowId;
    } catch (const std::exception &e) {
        appLogDebug(QStringLiteral("Error saving transferred job %1 to DB: %2\n").arg(snapshot.jobGroupIdString,
                                                                                     whatText(e)));
    }
    if (!self)
        co_return;
    _saving.remove(group.get());
    Q_EMIT groupStored();
}

void CoreTransferredNotifier::toggleExpand(qint64 jobId)
{
    const QString key = groupKey(jobId);
    for (const JobGroupInfoPtr &g : _state->items) {
        if (g->jobGroupIdString == key)
            g->isExpanded = !g->isExpanded;
    }
    publish(_state->items);
}

void CoreTransferredNotifier::selectedTransferJobFilter(const QStringList &jobGroupIds)
{
    const QSet<QString> ids(jobGroupIds.begin(), jobGroupIds.end());
    for (const JobGroupInfoPtr &g : _state->items) {
        if (ids.contains(g->jobGroupIdString))
            g->isExpanded = false;
    }
    publish(_state->items);
}

void CoreTransferredNotifier::clearAllTransferredJobs()
{
    publish({});
}

QCoro::Task<> CoreTransferredNotifier::loadCompletedJobsFromDatabase()
{
    if (_loading || _loaded)
        co_return;
    _loading = true;
    QPointer<CoreTransferredNotifier> self(this);
    try {
        QList<JobGroupInfoPtr> loaded = co_await DbJobGroupInfo::loadCompletedJobGroups();
        if (!self)
            co_return;
        QList<JobGroupInfoPtr> kept;
        for (const JobGroupInfoPtr &g : loaded) {
            // A live group of the same key stays (rclone's ids restart at
            // every start, so the stored one is another job).
            const bool added = co_await JobGroupManager::instance().addStoredJobGroupInfo(g);
            if (added)
                kept.append(g);
        }
        if (!self)
            co_return;
        auto guard = co_await _lock.scopedLock();
        if (!self)
            co_return;
        QList<JobGroupInfoPtr> groups = _state->items;
        bool changed = false;
        for (const JobGroupInfoPtr &g : std::as_const(kept)) {
            const bool present = std::any_of(groups.begin(), groups.end(), [&](const JobGroupInfoPtr &o) {
                return o->jobGroupIdString == g->jobGroupIdString;
            });
            if (!present) {
                groups.append(g);
                changed = true;
            }
        }
        if (changed) {
            std::stable_sort(groups.begin(), groups.end(),
                             [](const JobGroupInfoPtr &a, const JobGroupInfoPtr &b) { return a->startTime > b->startTime; });
            publish(groups);
        }
        _loaded = true;
    } catch (const std::exception &e) {
        const QString error = whatText(e);
        appLogError(QStringLiteral("Error loading completed jobs from DB: ") + error);
        // The user sees the failure, never an empty history in its place.
        if (self) {
            auto next = std::make_shared<CoreTransferredState>(*self->_state);
            next->loadError = QStringLiteral("Failed to load the transfer history: ") + error;
            self->_state = next;
            Q_EMIT self->stateChanged();
            AlertNotifier::instance().showAlert(next->loadError);
        }
    }
    if (self)
        _loading = false;
}

// ---- JobStatusNotifier -----------------------------------------------------------------------

JobStatusNotifier &JobStatusNotifier::instance()
{
    return singleton<JobStatusNotifier>();
}

void JobStatusNotifier::resetInstance()
{
    if (slot<JobStatusNotifier>())
        slot<JobStatusNotifier>()->dispose();
    dropSingleton<JobStatusNotifier>();
}

void JobStatusNotifier::publish(QList<JobStatusItem> items)
{
    replaceState(_state, std::move(items));
    Q_EMIT stateChanged();
}

QCoro::Task<> JobStatusNotifier::addJobStatusFetch(qint64 jobId, QStringList folders, QString dstRemote,
                                                   JobGroupType type, QString srcRemote, JobFetchOptions options)
{
    QPointer<JobStatusNotifier> self(this);
    const QString key = groupKey(jobId);
    // The connection the job was started on, taken before any wait: its
    // status, Retry, Cancel and the row's other actions go to it.
    const ConnectionInfoPtr connection =
        options.connection ? options.connection : ConnectionController::instance().selectedConnection();
    const QString connectionName = connection ? connection->displayName : QString();
    const QString address = connection ? connection->remoteAddress : API::serverURL();
    // The job runs on the rclone that answers there now. Jobs followed at
    // that address on an earlier rclone have lost theirs: they end before
    // this one, which may reuse one of their ids, is registered.
    const std::optional<QString> seen = co_await probeInstance(connection);
    if (!self)
        co_return;
    QString instance = seen.value_or(QString());
    if (seen) {
        co_await endJobsOfOtherInstances(address, instance);
    } else {
        // Known by its address at least: a job of another rclone with the
        // same id is another job.
        const QString last = _lastInstances.value(address);
        instance = last.isEmpty() ? address + QStringLiteral("#?") : last;
    }
    if (!self)
        co_return;
    std::optional<QCoro::Task<JobGroupInfoPtr>> added;
    Key registration = 0;
    {
        auto guard = co_await _lock.scopedLock();
        if (!self)
            co_return;
        // A job registered again keeps the group it is followed with (a new
        // one would take its statistics while the list shows the first).
        for (auto it = _watches.begin(); it != _watches.end(); ++it) {
            if (it->jobId != jobId || !sameRcloneInstance(it->instance, instance))
                continue;
            for (const QString &f : std::as_const(folders)) {
                if (!it->folders.contains(f))
                    it->folders.append(f);
            }
            co_return;
        }
        // Not awaited here: the manager's lock keeps it ahead of every later
        // read.
        added.emplace(JobGroupManager::instance().addOrUpdateJobGroupInfo(
            key, srcRemote, options.srcPath, dstRemote, type, Clock::get().now(), options.jobGroupVisible,
            options.isDirectory, options.jobManagerJobId, options.jobName, instance));
        Watch watch;
        watch.jobId = jobId;
        watch.connection = connection;
        watch.instance = instance;
        for (const QString &f : std::as_const(folders)) {
            if (!watch.folders.contains(f))
                watch.folders.append(f);
        }
        watch.callback = options.onJobFinished;
        registration = ++_nextKey;
        _watches.insert(registration, watch);
    }
    const JobGroupInfoPtr group = co_await *added;
    if (!self)
        co_return;
    group->isDryRun = options.isDryRun;
    group->connectionName = connectionName;
    if (!options.deletedFilePaths.isEmpty())
        group->deletedFilePaths = options.deletedFilePaths;
    if (options.retryOf) {
        group->retryOf = options.retryOf;
        group->retryOfRowId = options.retryOf->storedRowId;
    }
    {
        auto guard = co_await _lock.scopedLock();
        if (!self)
            co_return;
        const auto it = _watches.find(registration);
        // Ended while its group was made (its rclone was found restarted).
        if (it == _watches.end())
            co_return;
        it->group = group;
        CoreStatsNotifier::instance().addJob(group, connection);
        _queue.append(registration);
    }
    // Watched at once where fewer than the most are watched: a job that
    // ends as it starts (a delete, a new folder) is seen ended by its first
    // poll, not a tick of the queue timer later.
    startTask(queueStep(), QStringLiteral("Starting the queued job watches"));
    if (!_queueTimer) {
        _queueTimer = new ClockTimer(this);
        connect(_queueTimer, &ClockTimer::timeout, this, [this]() {
            startTask(queueStep(), QStringLiteral("Starting the queued job watches"));
            startTask(pollQueued(), QStringLiteral("Polling the queued jobs"));
            watchInstances();
        });
        _queueTimer->start(kPollInterval);
    }
}

ConnectionInfoPtr JobStatusNotifier::connectionOf(const JobGroupInfo *group) const
{
    for (const Watch &w : _watches) {
        if (group && w.group.get() == group)
            return w.connection;
    }
    return nullptr;
}

QList<JobGroupInfoPtr> JobStatusNotifier::followedGroups(qint64 jobId) const
{
    QList<JobGroupInfoPtr> groups;
    for (const Watch &w : _watches) {
        if (w.jobId == jobId && w.group)
            groups.append(w.group);
    }
    return groups;
}

QCoro::Task<> JobStatusNotifier::queueStep()
{
    QPointer<JobStatusNotifier> self(this);
    for (;;) {
        auto guard = co_await _lock.scopedLock();
        if (!self || _running >= kMaxMonitored || _queue.isEmpty())
            co_return;
        const Key key = _queue.takeFirst();
        ++_running;
        guard.unlock();
        startTask(runLoop(key), QStringLiteral("Watching a job"));
    }
}

QCoro::Task<> JobStatusNotifier::runLoop(Key key)
{
    QPointer<JobStatusNotifier> self(this);
    const qint64 jobId = _watches.value(key).jobId;
    try {
        co_await monitorLoop(key);
    } catch (const std::exception &e) {
        appLogDebug(QStringLiteral("Critical error while monitoring job %1: %2").arg(jobId).arg(whatText(e)));
    }
    if (!self)
        co_return;
    {
        auto guard = co_await _lock.scopedLock();
        if (!self)
            co_return;
        --_running;
    }
    startTask(queueStep(), QStringLiteral("Starting the queued job watches"));
}

QCoro::Task<> JobStatusNotifier::monitorLoop(Key key)
{
    QPointer<JobStatusNotifier> self(this);
    // The first pass asks at once: the row shows what rclone is doing from
    // the first poll on.
    std::optional<QDateTime> lastStatusCheck;
    const Watch watch = _watches.value(key);
    const JobGroupInfoPtr group = watch.group;
    const Ms pause = kPollInterval;
    for (;;) {
        if (!self || !_watches.contains(key))
            co_return;
        if (group && !skipsTransferred(group->jobGroupType))
            startTask(CoreTransferredNotifier::instance().coreTransferred(group, watch.connection, false),
                      QStringLiteral("Reading a job's transfers"));
        std::optional<QString> failure;
        if (!lastStatusCheck || lastStatusCheck->msecsTo(Clock::get().now()) >= Clock::get().scaled(pause).count()) {
            const JobStatus status = co_await API::getJobStatus(watch.jobId, watch.connection);
            if (!self || !_watches.contains(key))
                co_return;
            if (status.finished.value_or(false)) {
                const bool ended = co_await endFromStatus(key, status);
                if (ended)
                    co_return;
                if (!self || !_watches.contains(key))
                    co_return;
                failure = QStringLiteral("no rclone answers");
            } else if (!status.startTime) {
                // No reply from rclone (a reply always carries the start time).
                failure = status.error.value_or(QStringLiteral("no job status"));
            } else {
                startTask(CoreStatsNotifier::instance().coreStat(group), QStringLiteral("Reading a job's statistics"));
                lastStatusCheck = Clock::get().now();
                _watches[key].failures = 0;
            }
        }
        if (failure) {
            const bool gaveUp = co_await failurePath(key, *failure);
            if (gaveUp || !self)
                co_return;
        }
        co_await Clock::get().sleep(pause);
    }
}

QCoro::Task<> JobStatusNotifier::finishJob(Key key, JobStatus status, bool forgotten)
{
    QPointer<JobStatusNotifier> self(this);
    const Watch watch = _watches.value(key);
    const JobGroupInfoPtr group = watch.group;
    const qint64 jobId = watch.jobId;
    // The group counts as ended only once its outcome is in: the last
    // statistics are published while they are read, and a finished group
    // without its errors yet would show as a success meanwhile.
    co_await CoreStatsNotifier::instance().coreStat(group);
    // Ended another way meanwhile (its rclone found restarted).
    if (!self || !_watches.contains(key))
        co_return;
    if (group)
        group->isFinished = true;
    if (forgotten) {
        // rclone no longer knows the job: only errors its statistics
        // counted (reported by coreStat) say how it ended.
        if (group && group->errors == 0)
            group->isOutcomeUnknown = true;
    } else if (group && !status.success.value_or(false)) {
        // The outcome is job/status's: a failed job may show no errors in
        // its statistics.
        const QString error = status.error.value_or(QString());
        if (error == QLatin1String("context canceled"))
            group->isCancelJob = true;
        group->errors = std::max<qint64>(group->errors, 1);
        reportJobError(*group, jobId, error);
        if (!error.isEmpty())
            group->lastError = error;
    }
    std::function<QCoro::Task<>(JobGroupInfoPtr)> callback;
    QStringList folders;
    {
        auto guard = co_await _lock.scopedLock();
        if (!self)
            co_return;
        const auto it = _watches.find(key);
        if (it != _watches.end())
            callback = std::exchange(it->callback, {});
    }
    // Outside the lock: a callback may register jobs of its own.
    co_await runCallback(jobId, callback, group);
    if (!self)
        co_return;
    {
        auto guard = co_await _lock.scopedLock();
        if (!self)
            co_return;
        folders = foldersToPublish(_watches.take(key).folders);
        _queue.removeAll(key);
    }
    Clock::get().callLater(Ms(500), this, [this, folders]() { publishFolders(folders); });
    CoreStatsNotifier::instance().removeJob(group);
    // The job counts as ending until its group is stored: a quit that waits
    // for the jobs it stopped finds each of them recorded.
    ++_recording;
    co_await CoreTransferredNotifier::instance().coreTransferred(group, watch.connection, true);
    if (self)
        --_recording;
}

QCoro::Task<> JobStatusNotifier::runCallback(qint64 jobId, std::function<QCoro::Task<>(JobGroupInfoPtr)> callback,
                                             JobGroupInfoPtr group)
{
    if (!callback)
        co_return;
    // A starter's failure never keeps its job registered, unsaved or
    // unpublished. (The task is a named variable: g++ 12 destroys a
    // temporary awaited in a try block twice when it throws.)
    QCoro::Task<> running = callback(group);
    QString failure;
    try {
        co_await running;
    } catch (const std::exception &e) {
        failure = whatText(e);
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    if (!failure.isNull())
        appLogError(QStringLiteral("The completion of job %1 failed: %2").arg(jobId).arg(failure));
}

QCoro::Task<std::optional<QString>> JobStatusNotifier::probeInstance(ConnectionInfoPtr connection)
{
    QPointer<JobStatusNotifier> self(this);
    const QString address = connection ? connection->remoteAddress : API::serverURL();
    const std::optional<QString> seen = co_await API::getRcloneInstance(connection);
    if (self && seen)
        _lastInstances.insert(address, *seen);
    co_return seen;
}

void JobStatusNotifier::watchInstances()
{
    // One question per address, each on its own: an rclone slow to answer
    // holds up no other connection's.
    QHash<QString, ConnectionInfoPtr> asked;
    for (const Watch &w : std::as_const(_watches)) {
        const QString address = w.connection ? w.connection->remoteAddress : rcloneInstanceAddress(w.instance);
        if (!_probing.contains(address) && !asked.contains(address))
            asked.insert(address, w.connection);
    }
    for (auto it = asked.cbegin(); it != asked.cend(); ++it)
        startTask(watchInstance(it.value()), QStringLiteral("Watching an rclone"));
}

QCoro::Task<> JobStatusNotifier::watchInstance(ConnectionInfoPtr connection)
{
    const QString address = connection ? connection->remoteAddress : API::serverURL();
    if (_probing.contains(address))
        co_return;
    QPointer<JobStatusNotifier> self(this);
    _probing.insert(address);
    const std::optional<QString> seen = co_await probeInstance(connection);
    if (!self)
        co_return;
    // No answer says nothing: the jobs' own polls find out.
    if (seen)
        co_await endJobsOfOtherInstances(address, *seen);
    if (self)
        _probing.remove(address);
}

QCoro::Task<> JobStatusNotifier::endJobsOfOtherInstances(QString address, QString current)
{
    QPointer<JobStatusNotifier> self(this);
    const auto gone = [&](const Watch &w) {
        return rcloneInstanceAddress(w.instance) == address && !sameRcloneInstance(w.instance, current);
    };
    QList<Key> ended;
    for (auto it = _watches.cbegin(); it != _watches.cend(); ++it) {
        if (gone(it.value()))
            ended.append(it.key());
    }
    for (Key key : std::as_const(ended)) {
        if (!self)
            co_return;
        const auto it = _watches.constFind(key);
        if (it != _watches.cend() && gone(it.value()))
            co_await endUnseen(key, kRcloneRestarted);
    }
}

QCoro::Task<> JobStatusNotifier::endUnseen(Key key, QString reason)
{
    QPointer<JobStatusNotifier> self(this);
    std::function<QCoro::Task<>(JobGroupInfoPtr)> callback;
    QStringList folders;
    Watch watch;
    {
        auto guard = co_await _lock.scopedLock();
        if (!self || !_watches.contains(key))
            co_return;
        watch = _watches.take(key);
        folders = foldersToPublish(watch.folders);
        callback = std::exchange(watch.callback, {});
        _queue.removeAll(key);
    }
    const JobGroupInfoPtr group = watch.group;
    appLogWarning(QStringLiteral("Job %1 of %2: %3").arg(watch.jobId).arg(watch.instance, reason));
    // First, so that no statistics still on their way change the group.
    if (group)
        CoreStatsNotifier::instance().removeJob(group);
    if (group) {
        // Neither a success nor a failure is known: the job may have ended
        // either way before its end could be seen.
        group->isFinished = true;
        group->isOutcomeUnknown = true;
        group->lastError = reason;
    }
    co_await runCallback(watch.jobId, callback, group);
    if (!self)
        co_return;
    if (group)
        startTask(CoreTransferredNotifier::instance().storeEndedGroup(group), QStringLiteral("Storing an ended job"));
    Clock::get().callLater(Ms(500), this, [this, folders]() { publishFolders(folders); });
}

QCoro::Task<bool> JobStatusNotifier::endFromStatus(Key key, JobStatus status)
{
    QPointer<JobStatusNotifier> self(this);
    const Watch watch = _watches.value(key);
    // The answer counts only when it came from the job's own rclone: after
    // a restart another rclone may know a job of the same id.
    const std::optional<QString> seen = co_await probeInstance(watch.connection);
    if (!self || !_watches.contains(key))
        co_return true;
    if (!seen)
        co_return false;
    if (!sameRcloneInstance(watch.instance, *seen)) {
        co_await endUnseen(key, kRcloneRestarted);
        co_return true;
    }
    const bool forgotten = status.error == API::kJobNotFound;
    co_await finishJob(key, status, forgotten);
    co_return true;
}

QCoro::Task<> JobStatusNotifier::pollQueued()
{
    const QDateTime now = Clock::get().now();
    if (_pollingQueued || _queue.isEmpty()
        || (_lastQueuedPoll.isValid()
            && _lastQueuedPoll.msecsTo(now) < Clock::get().scaled(kQueuedPollInterval).count()))
        co_return;
    QPointer<JobStatusNotifier> self(this);
    _pollingQueued = true;
    // A job waiting for a monitor may end meanwhile: its status is asked
    // before rclone forgets it.
    const QList<Key> waiting = _queue;
    for (Key key : waiting) {
        if (!_queue.contains(key))
            continue;
        const Watch watch = _watches.value(key);
        const JobStatus status = co_await API::getJobStatus(watch.jobId, watch.connection);
        if (!self)
            co_return;
        if (!status.finished.value_or(false) || !_queue.contains(key) || !_watches.contains(key))
            continue;
        // Taken out of the queue: it needs no monitor any more.
        _queue.removeAll(key);
        const bool ended = co_await endFromStatus(key, status);
        if (!ended && self && _watches.contains(key) && !_queue.contains(key))
            _queue.prepend(key);
        if (!self)
            co_return;
    }
    _pollingQueued = false;
    _lastQueuedPoll = Clock::get().now();
}

QCoro::Task<bool> JobStatusNotifier::failurePath(Key key, QString error)
{
    QPointer<JobStatusNotifier> self(this);
    const auto it = _watches.find(key);
    if (it == _watches.end())
        co_return true;
    const int count = ++it->failures;
    appLogDebug(QStringLiteral("Error fetching job status for job %1: %2 (Error count: %3)")
                    .arg(it->jobId)
                    .arg(error)
                    .arg(count));
    if (count <= kGiveUpAfter)
        co_return false;
    // Its rclone stopped answering: the job may have ended either way, or
    // may still run there. The starter hears that it ended, its outcome
    // not known, and why.
    co_await endUnseen(key, kRcloneNotAnswering + error);
    co_return true;
}

QStringList JobStatusNotifier::foldersToPublish(QStringList folders) const
{
    // Several jobs into one folder (a paste of several files) end in any
    // order; the listing read after the first of them would show the others
    // half done, so the folder waits for the last one.
    for (const Watch &w : _watches) {
        for (const QString &f : w.folders)
            folders.removeAll(f);
    }
    return folders;
}

void JobStatusNotifier::publishFolders(const QStringList &folders)
{
    for (const QString &folder : folders) {
        QList<JobStatusItem> items = _state->items;
        items.append(JobStatusItem{folder, ++_nextPublication});
        publish(items);
    }
}

void JobStatusNotifier::removePublicationAfterDelay(quint64 serial)
{
    Clock::get().callLater(Ms(1000), this, [this, serial]() {
        QList<JobStatusItem> items = _state->items;
        items.removeIf([serial](const JobStatusItem &i) { return i.serial == serial; });
        if (items.size() != _state->items.size())
            publish(items);
    });
}

void JobStatusNotifier::dispose()
{
    if (_queueTimer)
        _queueTimer->stop();
}
