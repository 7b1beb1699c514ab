#pragma once

#include "model/connection_info.h"
#include "model/job_group_info.h"
#include "model/stats_item.h"
#include "util/async_mutex.h"
#include "util/clock.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

class ClockTimer;

// A folder whose job has ended, as its starter named it; the explorer
// reloads a matching open folder. Each publication has a serial of its own,
// so a folder published again while an earlier notice of it is still listed
// is seen as new.
struct JobStatusItem {
    QString path;
    quint64 serial = 0;
    bool operator==(const JobStatusItem &o) const = default;
};

struct JobStatusState {
    QList<JobStatusItem> items;
};

// The latest core/stats reply of one monitored job.
struct JobStatsItemJobId {
    qint64 jobId = 0;
    StatsItem stats;
    bool isExpanded = true;
    // The job's group and the connection whose rclone runs it: rclones
    // number their jobs alike, so an id alone names no job.
    JobGroupInfoPtr group;
    QString connectionName;
};

struct CoreStatsState {
    QList<JobStatsItemJobId> items;
};

// The job groups of the transfer list, newest first.
struct CoreTransferredState {
    QList<JobGroupInfoPtr> items;
    // Why the stored groups of earlier runs could not be read; empty when
    // they were (the list then shows this instead of an empty history).
    QString loadError;
};

// The text of the notice a failed job opens: rclone's reason and where to
// read more (the job's row in the transfer tab, the application log).
QString jobFailedNotice(qint64 jobId, const QString &reason);

// What a starter may add to a job it registers.
struct JobFetchOptions {
    bool isDirectory = false;
    bool jobGroupVisible = true;
    std::optional<qint64> jobManagerJobId;
    QString jobName;
    // The run is a dry run (its group says so).
    bool isDryRun = false;
    // Awaited once the job has ended (rclone said so, or monitoring gave
    // up); receives the group, or nullptr when the group is missing.
    std::function<QCoro::Task<>(JobGroupInfoPtr)> onJobFinished;
    QString srcPath;
    // The group whose Retry started this job.
    JobGroupInfoPtr retryOf;
    // The files a delete of several chosen files named (its group keeps
    // them, so that a retry deletes exactly those again).
    QStringList deletedFilePaths;
    // The connection whose rclone runs the job: the connection of the
    // checked place(s) it was started with. Null: the selected one, read
    // once as the job is registered. Every question about the job goes to
    // that rclone until it says the job ended, whatever is selected
    // meanwhile.
    ConnectionInfoPtr connection;
};

// The statistics of the monitored jobs (coreStatsProvider). A job counts
// from its registration until its monitoring has ended, so queued jobs are
// counted as running too.
class CoreStatsNotifier : public QObject {
    Q_OBJECT
public:
    static CoreStatsNotifier &instance();
    static void resetInstance();

    std::shared_ptr<const CoreStatsState> state() const { return _state; }
    // Whether any registered job has not ended yet (asked at quit, by child
    // windows and by the job manager), on whichever connection it runs.
    bool hasJobsRunning() const { return !_monitored.isEmpty(); }
    // The rclone job ids of the registered jobs whose rclone is reached at
    // `address`.
    QList<qint64> runningJobIds(const QString &address) const;

    // Counts the job of `group` as running; its statistics are asked of
    // `connection`'s rclone (the selected one when null).
    void addJob(JobGroupInfoPtr group, ConnectionInfoPtr connection);
    void removeJob(const JobGroupInfoPtr &group);
    // Fetches and applies one core/stats reply of a monitored job.
    QCoro::Task<> coreStat(JobGroupInfoPtr group);
    void toggleExpand(const JobGroupInfo *group);
    // Collapses the entries of these groups (the transfer filter), one
    // publish.
    void selectedTransferJobFilter(const QList<const JobGroupInfo *> &groups);

Q_SIGNALS:
    void stateChanged();

private:
    void publish(QList<JobStatsItemJobId> items);
    struct Monitored {
        JobGroupInfoPtr group;
        ConnectionInfoPtr connection;
        // The request whose reply was applied last: an older reply that
        // comes later is dropped.
        quint64 applied = 0;
    };
    QHash<const JobGroupInfo *, Monitored> _monitored;
    quint64 _serial = 0;
    std::shared_ptr<const CoreStatsState> _state = std::make_shared<CoreStatsState>();
};

// The job groups shown in the transfer list (coreTransferredProvider): live
// groups and the finished groups stored by earlier runs.
class CoreTransferredNotifier : public QObject {
    Q_OBJECT
public:
    // The first instance starts reading the stored groups back.
    static CoreTransferredNotifier &instance();
    static void resetInstance();

    std::shared_ptr<const CoreTransferredState> state() const { return _state; }
    bool isLoading() const { return _loading; }
    bool isLoaded() const { return _loaded; }

    // Fetches one core/transferred reply of the job of `group` from
    // `connection`'s rclone (the selected one when null) and merges the
    // group into the list; the last call for a job (saveToDatabase) also
    // stores it.
    QCoro::Task<> coreTransferred(JobGroupInfoPtr group, ConnectionInfoPtr connection, bool saveToDatabase = false);
    // The same for the group this window holds under "job/<id>", asked of
    // the selected rclone.
    QCoro::Task<> coreTransferred(qint64 jobId, bool saveToDatabase = false);
    // Stores an ended group as it is and merges it into the list, without
    // asking rclone (whose job it no longer is).
    QCoro::Task<> storeEndedGroup(JobGroupInfoPtr group);
    void toggleExpand(qint64 jobId);
    // Collapses the listed groups of these ids (the transfer filter), one
    // publish.
    void selectedTransferJobFilter(const QStringList &jobGroupIds);
    // Empties the list (stored rows and the group map stay).
    void clearAllTransferredJobs();
    // Reads the stored groups back once per holder. A failure is logged,
    // kept as the state's loadError and raised as the global alert.
    QCoro::Task<> loadCompletedJobsFromDatabase();

Q_SIGNALS:
    void stateChanged();
    // A group's save has ended (stored or not).
    void groupStored();

private:
    void publish(QList<JobGroupInfoPtr> groups);
    QCoro::Task<> saveTransferredJobToDb(JobGroupInfoPtr group);
    AsyncMutex _lock;
    // The groups whose save is under way.
    QSet<const JobGroupInfo *> _saving;
    bool _loading = false;
    bool _loaded = false;
    std::shared_ptr<const CoreTransferredState> _state = std::make_shared<CoreTransferredState>();
};

// The job monitor (jobStatusProvider): watches every registered rclone job
// until its rclone says it ended, at most four at a time, calls its starter
// back and then publishes the folders the job changed. A job is its
// connection's: rclones number their jobs from 1 at every start, so a job is
// known by its rclone and its id, and every question about it (status,
// statistics, transfers, which rclone answers) goes to the connection it was
// started on, whichever connection is selected meanwhile.
class JobStatusNotifier : public QObject {
    Q_OBJECT
public:
    static JobStatusNotifier &instance();
    // Stops and drops the process's monitor (tests). Loops still running
    // end at their next step.
    static void resetInstance();

    static constexpr int kMaxMonitored = 4;
    static constexpr int kGiveUpAfter = 2; // failed polls in a row tolerated
    // How often a watched job's status is asked, a failed poll included.
    static constexpr Ms kPollInterval{1000};
    // How often the status of a job waiting in the queue is asked: well
    // within the time rclone keeps a finished job (one minute by default).
    static constexpr Ms kQueuedPollInterval{5000};
    // Why the outcome of a job is not known when its rclone was found
    // restarted (another process answers at its address) before the job's
    // end was seen: the job ended with its rclone, or just before.
    static inline const QString kRcloneRestarted =
        QStringLiteral("its rclone was restarted before the job's end was seen");
    // Why the outcome is not known when the job's rclone stopped answering
    // (after kGiveUpAfter failed polls in a row); the poll's error follows.
    static inline const QString kRcloneNotAnswering =
        QStringLiteral("its rclone stopped answering before the job's end was seen: ");

    std::shared_ptr<const JobStatusState> state() const { return _state; }

    // Registers a job and queues it for monitoring. A job id that is still
    // registered only gains the folders.
    QCoro::Task<> addJobStatusFetch(qint64 jobId, QStringList folders, QString dstRemote, JobGroupType type,
                                    QString srcRemote, JobFetchOptions options);
    // One second later, drops the published item of this serial.
    void removePublicationAfterDelay(quint64 serial);
    void dispose();

    // Jobs registered and not ended, queued ones included.
    int registeredJobCount() const { return int(_watches.size()); }
    int runningLoopCount() const { return _running; }
    int queuedJobCount() const { return int(_queue.size()); }
    // Jobs that have ended and whose run is still being recorded.
    int recordingJobCount() const { return _recording; }
    // The connection whose rclone runs the followed job of `group`; null
    // when the monitor follows no job of that group.
    ConnectionInfoPtr connectionOf(const JobGroupInfo *group) const;
    // The groups of the followed jobs of rclone id `jobId`, on every
    // connection (each rclone may run a job of that id).
    QList<JobGroupInfoPtr> followedGroups(qint64 jobId) const;

Q_SIGNALS:
    void stateChanged();

private:
    // One registration: a job of one rclone, known by the key it was
    // registered under (an id may be registered again for another rclone's
    // job of the same id).
    using Key = quint64;
    struct Watch {
        qint64 jobId = 0;
        // The connection it runs on and the rclone that answered there
        // ("<address>#<process id>").
        ConnectionInfoPtr connection;
        QString instance;
        QStringList folders;
        std::function<QCoro::Task<>(JobGroupInfoPtr)> callback;
        int failures = 0;
        // Null until the registration has its group.
        JobGroupInfoPtr group;
    };

    QCoro::Task<> queueStep();
    QCoro::Task<> runLoop(Key key);
    QCoro::Task<> monitorLoop(Key key);
    // `forgotten`: rclone no longer knows the job; its outcome comes from
    // its statistics.
    QCoro::Task<> finishJob(Key key, JobStatus status, bool forgotten = false);
    // true when monitoring gave up on the job.
    QCoro::Task<bool> failurePath(Key key, QString error);
    // Runs a starter's completion callback; a failure of it is logged.
    static QCoro::Task<> runCallback(qint64 jobId, std::function<QCoro::Task<>(JobGroupInfoPtr)> callback,
                                     JobGroupInfoPtr group);
    // Which rclone answers on `connection` now (nullopt when none does);
    // remembered per address.
    QCoro::Task<std::optional<QString>> probeInstance(ConnectionInfoPtr connection);
    // Asks every connection that runs followed jobs which rclone answers
    // there.
    void watchInstances();
    QCoro::Task<> watchInstance(ConnectionInfoPtr connection);
    // Ends every followed job at `address` whose rclone is not `current`
    // (it was restarted): its outcome is not known.
    QCoro::Task<> endJobsOfOtherInstances(QString address, QString current);
    // Ends a job whose end was not seen, its outcome not known for
    // `reason`: its group is stored as it is (its rclone is gone, or
    // another one answers there).
    QCoro::Task<> endUnseen(Key key, QString reason);
    // What a status that says the job ended (or is unknown to rclone)
    // means, checked against the rclone that answers at the job's
    // connection: the job's end, or its rclone restarted. false when no
    // rclone answered.
    QCoro::Task<bool> endFromStatus(Key key, JobStatus status);
    // Asks the status of the jobs waiting in the queue.
    QCoro::Task<> pollQueued();
    // The folders of an ended registration that no other registered job
    // names: a folder is published when the last job naming it has ended.
    // Under the monitor lock, once the registration is taken out.
    QStringList foldersToPublish(QStringList folders) const;
    void publishFolders(const QStringList &folders);
    void publish(QList<JobStatusItem> items);

    QHash<Key, Watch> _watches;
    Key _nextKey = 0;
    quint64 _nextPublication = 0;
    // The rclone last seen at each address, and the addresses asked now.
    QHash<QString, QString> _lastInstances;
    QSet<QString> _probing;
    bool _pollingQueued = false;
    QDateTime _lastQueuedPoll;
    QList<Key> _queue;
    int _running = 0;
    int _recording = 0;
    AsyncMutex _lock;
    QPointer<ClockTimer> _queueTimer;
    std::shared_ptr<const JobStatusState> _state = std::make_shared<JobStatusState>();
};
