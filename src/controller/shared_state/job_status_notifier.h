#pragma once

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
    // windows and by the job manager).
    bool hasJobsRunning() const { return !_monitored.isEmpty(); }
    QList<qint64> runningJobIds() const { return _monitored.values(); }

    void addJob(qint64 jobId);
    QCoro::Task<> removeJob(qint64 jobId);
    // Fetches and applies one core/stats reply of a monitored job.
    QCoro::Task<> coreStat(qint64 jobId);
    void toggleExpand(qint64 jobId);
    // Collapses the entries of these jobs (the transfer filter), one publish.
    void selectedTransferJobFilter(const QList<qint64> &jobIds);

Q_SIGNALS:
    void stateChanged();

private:
    void publish(QList<JobStatsItemJobId> items);
    QSet<qint64> _monitored;
    AsyncMutex _lock;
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

    // Fetches one core/transferred reply of a job and merges its group into
    // the list; the last call for a job (saveToDatabase) also stores it.
    // `known` is the job's group when the caller holds it (the group under
    // "job/<id>" may by then be another rclone's job of the same id).
    QCoro::Task<> coreTransferred(qint64 jobId, bool saveToDatabase = false, JobGroupInfoPtr known = nullptr);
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
// until it ends, at most four at a time, calls its starter back and then
// publishes the folders the job changed.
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
    // The error of a job whose rclone went away (stopped or restarted)
    // before the job's end was seen.
    static inline const QString kRcloneStopped = QStringLiteral("rclone stopped");
    // Why the outcome of a job is unknown when another connection was
    // chosen while it ran: its rclone goes on with it, unwatched.
    static inline const QString kConnectionChanged = QStringLiteral("no longer watched: connection changed");

    std::shared_ptr<const JobStatusState> state() const { return _state; }

    // Registers a job and queues it for monitoring. A job id that is still
    // registered only gains the folders.
    QCoro::Task<> addJobStatusFetch(qint64 jobId, QStringList folders, QString dstRemote, JobGroupType type,
                                    QString srcRemote, JobFetchOptions options);
    // One second later, drops the published item of this serial.
    void removePublicationAfterDelay(quint64 serial);
    void dispose();

    // Jobs registered and not ended, queued ones included.
    int registeredJobCount() const { return int(_paths.size()); }
    int runningLoopCount() const { return _running; }
    int queuedJobCount() const { return int(_queue.size()); }
    // Jobs that have ended and whose run is still being recorded.
    int recordingJobCount() const { return _recording; }

Q_SIGNALS:
    void stateChanged();

private:
    QCoro::Task<> queueStep();
    QCoro::Task<> runLoop(qint64 jobId);
    QCoro::Task<> monitorLoop(qint64 jobId);
    // `forgotten`: rclone no longer knows the job; its outcome comes from
    // its statistics.
    QCoro::Task<> finishJob(qint64 jobId, JobGroupInfoPtr group, JobStatus status, bool forgotten = false);
    // true when monitoring gave up on the job.
    QCoro::Task<bool> failurePath(qint64 jobId, JobGroupInfoPtr group, QString error);
    // Runs a starter's completion callback; a failure of it is logged.
    static QCoro::Task<> runCallback(qint64 jobId, std::function<QCoro::Task<>(JobGroupInfoPtr)> callback,
                                     JobGroupInfoPtr group);
    // Which rclone answers now (nullopt when none does); remembered.
    QCoro::Task<std::optional<QString>> probeInstance();
    // Ends every registered job of an rclone other than `current`: failed
    // when its rclone went away at the same address, with an unknown
    // outcome when it runs at another address (another connection).
    QCoro::Task<> endJobsOfOtherInstances(QString current);
    // Ends, with an unknown outcome, every registered job of an address
    // other than the selected connection's (whether or not that answers).
    QCoro::Task<> endJobsOfOtherConnections();
    QCoro::Task<> endForGoneInstance(qint64 jobId, bool connectionChanged);
    // What a status that says the job ended (or is unknown to rclone)
    // means, checked against the rclone that answers: the job's end, or the
    // job's rclone gone. false when no rclone answered.
    QCoro::Task<bool> endFromStatus(qint64 jobId, JobGroupInfoPtr group, JobStatus status);
    // Asks the status of the jobs waiting in the queue.
    QCoro::Task<> pollQueued();
    QCoro::Task<> watchInstance();
    bool isCurrent(qint64 jobId, quint64 token) const { return _tokens.value(jobId) == token; }
    // Drops a job's registration of its folders and hands back those that
    // no other registered job names: a folder is published when the last
    // job naming it has ended. Under the monitor lock.
    QStringList takeFoldersToPublish(qint64 jobId);
    void publishFolders(const QStringList &folders);
    void publish(QList<JobStatusItem> items);

    QHash<qint64, QStringList> _paths;
    QHash<qint64, std::function<QCoro::Task<>(JobGroupInfoPtr)>> _callbacks;
    QHash<qint64, int> _failures;
    // Per registered job: its registration (a job id can be registered
    // again for another rclone's job), its rclone, its group.
    QHash<qint64, quint64> _tokens;
    QHash<qint64, QString> _instances;
    QHash<qint64, JobGroupInfoPtr> _groups;
    quint64 _nextToken = 0;
    quint64 _nextPublication = 0;
    QString _lastInstance;
    bool _probing = false;
    bool _pollingQueued = false;
    QDateTime _lastQueuedPoll;
    QList<qint64> _queue;
    int _running = 0;
    int _recording = 0;
    AsyncMutex _lock;
    QPointer<ClockTimer> _queueTimer;
    std::shared_ptr<const JobStatusState> _state = std::make_shared<JobStatusState>();
};
