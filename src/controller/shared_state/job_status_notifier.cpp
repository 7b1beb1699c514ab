#include "controller/shared_state/job_status_notifier.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/file_operation.h"
#include "controller/job_group_manager.h"
#include "controller/shared_state/alert_notifier.h"
#include "controller/shared_state/api_call_log_notifier.h"
#include "controller/shared_state/job_alert.h"
#include "db/db_job_group_info.h"
#include "l10n/localization_scope.h"
#include "util/clock.h"
#include "util/dprint.h"
#include "util/rclone_path.h"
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

// Marks the checked files of a finished sync that rclone deleted.
QCoro::Task<> markDeletedFiles(JobGroupInfoPtr group)
{
    // rclone before 1.63 reports a file it deleted as it reports one it
    // checked and left alone; newer ones say which ("what"). For the
    // others the destination tells: a checked file that is gone from it
    // was deleted.
    const std::optional<Place> folder =
        Place::parse(ConnectionController::instance().selectedConnection(), group->dstRemote);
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

void CoreStatsNotifier::addJob(qint64 jobId)
{
    _monitored.insert(jobId);
}

QCoro::Task<> CoreStatsNotifier::removeJob(qint64 jobId)
{
    QPointer<CoreStatsNotifier> self(this);
    auto guard = co_await _lock.scopedLock();
    if (!self)
        co_return;
    _monitored.remove(jobId);
    QList<JobStatsItemJobId> items;
    for (const JobStatsItemJobId &item : _state->items) {
        if (item.jobId != jobId)
            items.append(item);
    }
    publish(items);
}

QCoro::Task<> CoreStatsNotifier::coreStat(qint64 jobId)
{
    QPointer<CoreStatsNotifier> self(this);
    auto guard = co_await _lock.scopedLock();
    if (!self || !_monitored.contains(jobId))
        co_return;
    try {
        const StatsItem stats = co_await API::coreStatsJob(jobId);
        if (!self)
            co_return;
        // The group takes the figures before they are published: the rows
        // made on the news show them.
        const JobGroupInfoPtr group = co_await JobGroupManager::instance().getJobGroupInfo(groupKey(jobId));
        if (!self)
            co_return;
        if (group)
            group->updateStats(stats);
        QList<JobStatsItemJobId> items = _state->items;
        JobStatsItemJobId entry{jobId, stats, true};
        auto it = std::find_if(items.begin(), items.end(), [&](const auto &i) { return i.jobId == jobId; });
        if (it != items.end()) {
            entry.isExpanded = it->isExpanded;
            *it = entry;
        } else {
            items.append(entry);
        }
        publish(items);
        if (group && stats.errors.value_or(0) > 0)
            reportJobError(*group, jobId, stats.lastError.value_or(QString()));
    } catch (const std::exception &e) {
        appLogDebug(QStringLiteral("Error fetching job status for job %1: %2").arg(jobId).arg(whatText(e)));
    }
}

void CoreStatsNotifier::toggleExpand(qint64 jobId)
{
    QList<JobStatsItemJobId> items = _state->items;
    for (JobStatsItemJobId &item : items) {
        if (item.jobId == jobId)
            item.isExpanded = !item.isExpanded;
    }
    publish(items);
}

void CoreStatsNotifier::selectedTransferJobFilter(const QList<qint64> &jobIds)
{
    QList<JobStatsItemJobId> items = _state->items;
    for (JobStatsItemJobId &item : items) {
        if (jobIds.contains(item.jobId))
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

QCoro::Task<> CoreTransferredNotifier::coreTransferred(qint64 jobId, bool saveToDatabase, JobGroupInfoPtr known)
{
    QPointer<CoreTransferredNotifier> self(this);
    const QList<TransferredItem> reply = co_await API::fetchTransferredJob(jobId);
    JobGroupInfoPtr group = known;
    if (!group)
        group = co_await JobGroupManager::instance().getJobGroupInfo(groupKey(jobId));
    if (!self)
        co_return;
    if (!group) {
        appLogDebug(QStringLiteral("JobGroupInfo not found for jobId: %1").arg(jobId));
        co_return;
    }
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
        co_await markDeletedFiles(group);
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
    // The connection the job was just started through, taken before any
    // wait: Retry, Cancel and the row's other actions go to it.
    const ConnectionInfoPtr connection = ConnectionController::instance().selectedConnection();
    const QString connectionName = connection ? connection->displayName : QString();
    // The job runs on the rclone that answers now. Jobs watched on another
    // rclone have lost theirs: they end before this one, which may reuse
    // one of their ids, is registered.
    const std::optional<QString> seen = co_await probeInstance();
    if (!self)
        co_return;
    QString instance = seen.value_or(QString());
    if (seen)
        co_await endJobsOfOtherInstances(instance);
    else if (sameRcloneInstance(_lastInstance, API::serverURL() + QStringLiteral("#?")))
        instance = _lastInstance;
    if (!self)
        co_return;
    std::optional<QCoro::Task<JobGroupInfoPtr>> added;
    {
        auto guard = co_await _lock.scopedLock();
        if (!self)
            co_return;
        // A job registered again keeps the group it is watched with (a new
        // one would take its statistics while the list shows the first).
        if (_paths.contains(jobId)) {
            QStringList &known = _paths[jobId];
            for (const QString &f : std::as_const(folders)) {
                if (!known.contains(f))
                    known.append(f);
            }
            co_return;
        }
        // Not awaited here: the manager's lock keeps it ahead of every later
        // read.
        added.emplace(JobGroupManager::instance().addOrUpdateJobGroupInfo(
            key, srcRemote, options.srcPath, dstRemote, type, Clock::get().now(), options.jobGroupVisible,
            options.isDirectory, options.jobManagerJobId, options.jobName, instance));
        QStringList unique;
        for (const QString &f : std::as_const(folders)) {
            if (!unique.contains(f))
                unique.append(f);
        }
        _paths.insert(jobId, unique);
        if (options.onJobFinished)
            _callbacks.insert(jobId, options.onJobFinished);
        _tokens.insert(jobId, ++_nextToken);
        _instances.insert(jobId, instance);
    }
    const JobGroupInfoPtr group = co_await *added;
    if (!self)
        co_return;
    group->isDryRun = options.isDryRun;
    group->connectionName = connectionName;
    if (options.retryOf) {
        group->retryOf = options.retryOf;
        group->retryOfRowId = options.retryOf->storedRowId;
    }
    _groups.insert(jobId, group);
    CoreStatsNotifier::instance().addJob(jobId);
    {
        auto guard = co_await _lock.scopedLock();
        if (!self)
            co_return;
        _queue.append(jobId);
    }
    if (!_queueTimer) {
        _queueTimer = new ClockTimer(this);
        connect(_queueTimer, &ClockTimer::timeout, this, [this]() {
            startTask(queueStep(), QStringLiteral("Starting the queued job watches"));
            startTask(pollQueued(), QStringLiteral("Polling the queued jobs"));
            startTask(watchInstance(), QStringLiteral("Watching the rclone instance"));
        });
        _queueTimer->start(kPollInterval);
    }
}

QCoro::Task<> JobStatusNotifier::queueStep()
{
    QPointer<JobStatusNotifier> self(this);
    for (;;) {
        auto guard = co_await _lock.scopedLock();
        if (!self || _running >= kMaxMonitored || _queue.isEmpty())
            co_return;
        const qint64 jobId = _queue.takeFirst();
        ++_running;
        guard.unlock();
        startTask(runLoop(jobId), QStringLiteral("Watching a job"));
    }
}

QCoro::Task<> JobStatusNotifier::runLoop(qint64 jobId)
{
    QPointer<JobStatusNotifier> self(this);
    try {
        co_await monitorLoop(jobId);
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

QCoro::Task<> JobStatusNotifier::monitorLoop(qint64 jobId)
{
    QPointer<JobStatusNotifier> self(this);
    // The first pass asks at once: the row shows what rclone is doing from
    // the first poll on.
    std::optional<QDateTime> lastStatusCheck;
    const quint64 token = _tokens.value(jobId);
    const JobGroupInfoPtr group = _groups.value(jobId);
    const Ms pause = kPollInterval;
    for (;;) {
        if (!self || !_paths.contains(jobId) || !isCurrent(jobId, token))
            co_return;
        if (!group || !skipsTransferred(group->jobGroupType))
            startTask(CoreTransferredNotifier::instance().coreTransferred(jobId, false, group), QStringLiteral("Reading a job's transfers"));
        std::optional<QString> failure;
        if (!lastStatusCheck || lastStatusCheck->msecsTo(Clock::get().now()) >= Clock::get().scaled(pause).count()) {
            const JobStatus status = co_await API::getJobStatus(jobId);
            if (!self || !isCurrent(jobId, token))
                co_return;
            if (status.finished.value_or(false)) {
                const bool ended = co_await endFromStatus(jobId, group, status);
                if (ended)
                    co_return;
                if (!self || !isCurrent(jobId, token))
                    co_return;
                failure = QStringLiteral("no rclone answers");
            } else if (!status.startTime) {
                // No reply from rclone (a reply always carries the start time).
                failure = status.error.value_or(QStringLiteral("no job status"));
            } else {
                startTask(CoreStatsNotifier::instance().coreStat(jobId), QStringLiteral("Reading a job's statistics"));
                lastStatusCheck = Clock::get().now();
                _failures.remove(jobId);
            }
        }
        if (failure) {
            const bool gaveUp = co_await failurePath(jobId, group, *failure);
            if (gaveUp || !self)
                co_return;
        }
        co_await Clock::get().sleep(pause);
    }
}

QCoro::Task<> JobStatusNotifier::finishJob(qint64 jobId, JobGroupInfoPtr group, JobStatus status, bool forgotten)
{
    QPointer<JobStatusNotifier> self(this);
    // The group counts as ended only once its outcome is in: the last
    // statistics are published while they are read, and a finished group
    // without its errors yet would show as a success meanwhile.
    co_await CoreStatsNotifier::instance().coreStat(jobId);
    if (group)
        group->isFinished = true;
    if (!self)
        co_return;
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
        callback = _callbacks.take(jobId);
    }
    // Outside the lock: a callback may register jobs of its own.
    co_await runCallback(jobId, callback, group);
    if (!self)
        co_return;
    {
        auto guard = co_await _lock.scopedLock();
        if (!self)
            co_return;
        folders = takeFoldersToPublish(jobId);
        _callbacks.remove(jobId);
        _failures.remove(jobId);
        _tokens.remove(jobId);
        _instances.remove(jobId);
        _groups.remove(jobId);
    }
    Clock::get().callLater(Ms(500), this, [this, folders]() { publishFolders(folders); });
    startTask(CoreStatsNotifier::instance().removeJob(jobId), QStringLiteral("Forgetting a job's statistics"));
    // The job counts as ending until its group is stored: a quit that waits
    // for the jobs it stopped finds each of them recorded.
    ++_recording;
    co_await CoreTransferredNotifier::instance().coreTransferred(jobId, true, group);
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

QCoro::Task<std::optional<QString>> JobStatusNotifier::probeInstance()
{
    QPointer<JobStatusNotifier> self(this);
    const std::optional<QString> seen = co_await API::getRcloneInstance();
    if (self && seen)
        _lastInstance = *seen;
    co_return seen;
}

QCoro::Task<> JobStatusNotifier::watchInstance()
{
    if (_probing || _paths.isEmpty())
        co_return;
    QPointer<JobStatusNotifier> self(this);
    _probing = true;
    const std::optional<QString> seen = co_await probeInstance();
    if (!self)
        co_return;
    if (seen) {
        const QString current = *seen;
        co_await endJobsOfOtherInstances(current);
    } else if (self) {
        co_await endJobsOfOtherConnections();
    }
    if (self)
        _probing = false;
}

QCoro::Task<> JobStatusNotifier::endJobsOfOtherInstances(QString current)
{
    QPointer<JobStatusNotifier> self(this);
    QList<qint64> gone;
    for (auto it = _instances.cbegin(); it != _instances.cend(); ++it) {
        if (!sameRcloneInstance(it.value(), current))
            gone.append(it.key());
    }
    for (qint64 jobId : std::as_const(gone)) {
        if (!self)
            co_return;
        const QString instance = _instances.value(jobId);
        if (_instances.contains(jobId) && !sameRcloneInstance(instance, current))
            co_await endForGoneInstance(jobId, rcloneInstanceAddress(instance) != rcloneInstanceAddress(current));
    }
}

QCoro::Task<> JobStatusNotifier::endJobsOfOtherConnections()
{
    QPointer<JobStatusNotifier> self(this);
    const QString address = API::serverURL();
    const auto elsewhere = [&](qint64 jobId) {
        const QString instance = _instances.value(jobId);
        return !instance.isEmpty() && rcloneInstanceAddress(instance) != address;
    };
    QList<qint64> gone;
    for (auto it = _instances.cbegin(); it != _instances.cend(); ++it) {
        if (elsewhere(it.key()))
            gone.append(it.key());
    }
    for (qint64 jobId : std::as_const(gone)) {
        if (!self)
            co_return;
        if (elsewhere(jobId))
            co_await endForGoneInstance(jobId, true);
    }
}

QCoro::Task<> JobStatusNotifier::endForGoneInstance(qint64 jobId, bool connectionChanged)
{
    QPointer<JobStatusNotifier> self(this);
    std::function<QCoro::Task<>(JobGroupInfoPtr)> callback;
    QStringList folders;
    JobGroupInfoPtr group;
    {
        auto guard = co_await _lock.scopedLock();
        if (!self || !_paths.contains(jobId))
            co_return;
        folders = takeFoldersToPublish(jobId);
        callback = _callbacks.take(jobId);
        group = _groups.take(jobId);
        _failures.remove(jobId);
        _tokens.remove(jobId);
        _instances.remove(jobId);
        _queue.removeAll(jobId);
    }
    if (connectionChanged)
        appLogWarning(QStringLiteral("Job %1 is no longer watched: another connection was chosen").arg(jobId));
    else
        appLogWarning(QStringLiteral("Job %1 ended: its rclone went away").arg(jobId));
    // First, so that no statistics still on their way change the group,
    // and before a job of the next rclone can take its id.
    co_await CoreStatsNotifier::instance().removeJob(jobId);
    if (!self)
        co_return;
    if (group) {
        group->isFinished = true;
        if (connectionChanged) {
            // Its rclone did not stop: the job may still succeed or fail
            // there, so neither is claimed.
            group->isOutcomeUnknown = true;
            group->lastError = kConnectionChanged;
        } else {
            group->errors = std::max<qint64>(group->errors, 1);
            group->lastError = kRcloneStopped;
        }
    }
    co_await runCallback(jobId, callback, group);
    if (!self)
        co_return;
    if (group)
        startTask(CoreTransferredNotifier::instance().storeEndedGroup(group), QStringLiteral("Storing an ended job"));
    Clock::get().callLater(Ms(500), this, [this, folders]() { publishFolders(folders); });
}

QCoro::Task<bool> JobStatusNotifier::endFromStatus(qint64 jobId, JobGroupInfoPtr group, JobStatus status)
{
    QPointer<JobStatusNotifier> self(this);
    const quint64 token = _tokens.value(jobId);
    // The answer counts only when it came from the job's own rclone: after
    // a restart or a switch another rclone may know a job of the same id.
    const std::optional<QString> seen = co_await probeInstance();
    if (!self || !isCurrent(jobId, token))
        co_return true;
    if (!seen)
        co_return false;
    const QString instance = _instances.value(jobId);
    if (!sameRcloneInstance(instance, *seen)) {
        co_await endForGoneInstance(jobId, rcloneInstanceAddress(instance) != rcloneInstanceAddress(*seen));
        co_return true;
    }
    const bool forgotten = status.error == API::kJobNotFound;
    co_await finishJob(jobId, group, status, forgotten);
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
    const QList<qint64> waiting = _queue;
    for (qint64 jobId : waiting) {
        if (!_queue.contains(jobId))
            continue;
        const quint64 token = _tokens.value(jobId);
        const JobStatus status = co_await API::getJobStatus(jobId);
        if (!self)
            co_return;
        if (!status.finished.value_or(false) || !_queue.contains(jobId) || !isCurrent(jobId, token))
            continue;
        // Taken out of the queue: it needs no monitor any more.
        _queue.removeAll(jobId);
        const JobGroupInfoPtr group = _groups.value(jobId);
        const bool ended = co_await endFromStatus(jobId, group, status);
        if (!ended && self && isCurrent(jobId, token) && !_queue.contains(jobId))
            _queue.prepend(jobId);
        if (!self)
            co_return;
    }
    _pollingQueued = false;
    _lastQueuedPoll = Clock::get().now();
}

QCoro::Task<bool> JobStatusNotifier::failurePath(qint64 jobId, JobGroupInfoPtr group, QString error)
{
    QPointer<JobStatusNotifier> self(this);
    const int count = ++_failures[jobId];
    appLogDebug(QStringLiteral("Error fetching job status for job %1: %2 (Error count: %3)")
                    .arg(jobId)
                    .arg(error)
                    .arg(count));
    if (count <= kGiveUpAfter)
        co_return false;
    if (group) {
        group->isFinished = true;
        group->errors += 1;
        if (group->lastError.isEmpty())
            group->lastError = QStringLiteral("Job monitoring failed after %1 retries").arg(count);
    }
    std::function<QCoro::Task<>(JobGroupInfoPtr)> callback;
    QStringList folders;
    {
        auto guard = co_await _lock.scopedLock();
        if (!self)
            co_return true;
        // Published as at any end: the other jobs into its folders waited
        // for this one.
        folders = takeFoldersToPublish(jobId);
        callback = _callbacks.take(jobId);
        _failures.remove(jobId);
        _tokens.remove(jobId);
        _instances.remove(jobId);
        _groups.remove(jobId);
    }
    startTask(CoreStatsNotifier::instance().removeJob(jobId), QStringLiteral("Forgetting a job's statistics"));
    startTask(CoreTransferredNotifier::instance().coreTransferred(jobId, true, group), QStringLiteral("Reading a job's transfers"));
    // The starter still hears that its job ended, as failed.
    co_await runCallback(jobId, callback, group);
    if (self)
        Clock::get().callLater(Ms(500), this, [this, folders]() { publishFolders(folders); });
    co_return true;
}

QStringList JobStatusNotifier::takeFoldersToPublish(qint64 jobId)
{
    QStringList folders = _paths.take(jobId);
    // Several jobs into one folder (a paste of several files) end in any
    // order; the listing read after the first of them would show the others
    // half done, so the folder waits for the last one.
    for (auto it = _paths.cbegin(); it != _paths.cend(); ++it) {
        for (const QString &f : it.value())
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
